#!/usr/bin/env bash
# Checks that the C++ sources are laid out as .clang-format says, naming
# each file that is not. The layout is clang-format 14's: another version
# may lay the same file out differently, so the check is skipped (exit 77)
# without it. To lay a tree out: scripts/check-format.sh --fix
#   scripts/check-format.sh [--fix] [source-root]
set -euo pipefail
fix=
if [[ ${1:-} == --fix ]]; then fix=1; shift; fi
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
tool=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z $tool ]] || ! "$tool" --version | grep -q 'version 14\.'; then
  echo "clang-format 14 not found: layout not checked"
  exit 77
fi
cd "$root"
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h' | grep -v '^./build')
if [[ -n $fix ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P 4 -n 20 "$tool" -i
  exit 0
fi
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -P 4 -n 8 sh -c '
  tool=$0
  for f in "$@"; do
    "$tool" --dry-run -Werror "$f" >/dev/null 2>&1 || echo "not laid out as .clang-format says: $f"
  done' "$tool")
if [[ -n $bad ]]; then
  echo "$bad"
  exit 1
fi

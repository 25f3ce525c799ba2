#!/usr/bin/env bash
# Installs what is missing, builds the product and starts the demo: the
# reference application server on its demo database and the host shell with
# the plug-in loaded (unattended and offscreen when there is no display).
#   scripts/demo.sh [--reiniciar]   --reiniciar: a new demo database first
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  ""|--reiniciar) ;;
  *) echo "usage: scripts/demo.sh [--reiniciar]" >&2; exit 2 ;;
esac
scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBP_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
exec scripts/run-demo.sh "$build" "$@"

#!/usr/bin/env bash
# Checks that the product's code includes across layers only the way the
# layers allow (tests and benchmarks may include anything):
#   platform  -> platform (its shared parts core, sql, wire and data -> only themselves)
#   host      -> platform
#   library   -> host, platform
#   process   -> library, host, platform
#   plugin    -> everything but the host shell
#   server    -> platform's shared parts
#   hostapp   -> the plug-in's public headers (the C entries plugin/qbpdico.h
#                and the form's interface plugin/qbpform.h), platform
#   viewer    -> platform
# Every layer may include the wire contract (proto), which includes nothing
# of ours. Prints each include that breaks the rule; exit status 1 if any.
#   scripts/check-layers.sh [source-root]
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)

# Sets `layer` to the layer of a path relative to the root; empty for what
# is not ours.
layer_of() {
  case $1 in
    platform/core/* | platform/sql/* | platform/wire/* | platform/data/*) layer=platform-shared ;;
    platform/*) layer=platform ;;
    proto/*) layer=proto ;;
    host/*) layer=host ;;
    library/*) layer=library ;;
    process/*) layer=process ;;
    plugin/qbpdico.h | plugin/qbpform.h) layer=plugin-api ;;
    plugin/*) layer=plugin ;;
    server/*) layer=server ;;
    hostapp/*) layer=hostapp ;;
    viewer/*) layer=viewer ;;
    *) layer= ;;
  esac
}

declare -A may=(
  [platform-shared]="platform-shared"
  [platform]="platform platform-shared"
  [host]="host platform platform-shared"
  [library]="library host platform platform-shared"
  [process]="process library host platform platform-shared"
  [plugin-api]="plugin-api"
  [plugin]="plugin plugin-api process library host platform platform-shared server viewer"
  [server]="server platform-shared"
  [hostapp]="hostapp plugin-api platform platform-shared"
  [viewer]="viewer platform platform-shared"
  [proto]="proto"
)

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'
violations=0
while IFS= read -r -d '' file; do
  rel=${file#"$root"/}
  layer_of "$rel"
  from=$layer
  [ -n "$from" ] || continue
  dir=$(dirname "$rel")
  n=0
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    [[ $line =~ $include_re ]] || continue
    inc=${BASH_REMATCH[1]}
    # Beside the file when it is there, else from the root.
    target=$inc
    if [ -f "$root/$dir/$inc" ]; then
      target=$(realpath -m --relative-to="$root" "$root/$dir/$inc")
    fi
    layer_of "$target"
    to=$layer
    [ -n "$to" ] || continue
    [ "$to" = proto ] && continue
    case " ${may[$from]} " in
      *" $to "*) ;;
      *)
        echo "$rel:$n: includes \"$inc\": $from may not include $to"
        violations=$((violations + 1))
        ;;
    esac
  done <"$file"
done < <(cd "$root" && for d in platform proto host library process plugin server hostapp viewer; do
           [ -d "$d" ] && find "$root/$d" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) -print0
         done)

if [ "$violations" -gt 0 ]; then
  echo "$violations include(s) across the layers the wrong way" >&2
  exit 1
fi

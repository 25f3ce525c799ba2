#!/usr/bin/env bash
# The layer check on a small tree of its own: every include the layers allow
# passes, and each include planted the wrong way fails, named with its file,
# line and the two layers.
#   layers_test.sh <check-layers.sh>
set -uo pipefail
check=$1
work=$(mktemp -d /tmp/qbp-capas.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree with one header in each place the cases name.
make_tree() {
  rm -rf "$work/tree"
  local f
  for f in platform/core/valor.h platform/data/paquete.h platform/rpc/cliente.h platform/report/informe.h \
           platform/ui/fuentes.h proto/statements.h host/data/consulta.h library/util/fechas.h library/log/bitacora.h \
           process/forma.h plugin/qbpdico.h plugin/qbpform.h plugin/ucrearproceso.h server/rpc/metodos.h hostapp/cargador.h \
           viewer/vista.h; do
    mkdir -p "$work/tree/$(dirname "$f")"
    echo '#pragma once' >"$work/tree/$f"
  done
}

# file, include: the include written into the file of the tree.
plant() {
  mkdir -p "$work/tree/$(dirname "$1")"
  [ -f "$work/tree/$1" ] || echo '// planted' >"$work/tree/$1"
  printf '#include <QString>\n#include "%s"\n' "$2" >>"$work/tree/$1"
}

allowed=(
  "platform/report/informe.h platform/core/valor.h"
  "platform/rpc/cliente.h platform/data/paquete.h"
  "platform/data/paquete.h proto/qbp.pb.h"
  "host/data/consulta.h platform/rpc/cliente.h"
  "library/log/bitacora.h host/data/consulta.h"
  "library/log/bitacora.h library/util/fechas.h"
  "process/forma.h library/log/bitacora.h"
  "process/forma.h proto/statements.h"
  "plugin/ucrearproceso.h process/forma.h"
  "server/rpc/metodos.h platform/core/valor.h"
  "server/rpc/metodos.h platform/data/paquete.h"
  "server/rpc/metodos.cpp metodos.h"
  "hostapp/cargador.h plugin/qbpdico.h"
  "hostapp/guion.cpp plugin/qbpform.h"
  "plugin/qbpform.h plugin/qbpdico.h"
  "hostapp/cargador.h platform/ui/fuentes.h"
  "viewer/vista.h platform/report/informe.h"
  "tests/server/prueba.cpp host/data/consulta.h"
  "bench/server/medida.cpp library/log/bitacora.h"
)
wrong=(
  "platform/core/valor.h host/data/consulta.h platform-shared may not include host"
  "platform/data/paquete.h platform/rpc/cliente.h platform-shared may not include platform"
  "platform/report/informe.h library/util/fechas.h platform may not include library"
  "host/data/consulta.h library/util/fechas.h host may not include library"
  "library/util/fechas.h process/forma.h library may not include process"
  "process/forma.h plugin/ucrearproceso.h process may not include plugin"
  "plugin/ucrearproceso.h hostapp/cargador.h plugin may not include hostapp"
  "server/rpc/metodos.h host/data/consulta.h server may not include host"
  "server/rpc/metodos.h platform/rpc/cliente.h server may not include platform"
  "server/rpc/metodos.cpp ../../platform/report/informe.h server may not include platform"
  "hostapp/cargador.h plugin/ucrearproceso.h hostapp may not include plugin"
  "plugin/qbpform.h process/forma.h plugin-api may not include process"
  "hostapp/cargador.h process/forma.h hostapp may not include process"
  "viewer/vista.h host/data/consulta.h viewer may not include host"
)

make_tree
out=$("$check" "$work/tree" 2>&1) || { echo "FALLA: the tree without includes fails: $out" >&2; failures=$((failures + 1)); }

for c in "${allowed[@]}"; do
  read -r file inc <<<"$c"
  make_tree
  plant "$file" "$inc"
  out=$("$check" "$work/tree" 2>&1) || { echo "FALLA: $file including $inc is refused: $out" >&2; failures=$((failures + 1)); }
done

for c in "${wrong[@]}"; do
  read -r file inc says <<<"$c"
  make_tree
  plant "$file" "$inc"
  out=$("$check" "$work/tree" 2>&1)
  status=$?
  if [ "$status" -ne 1 ]; then
    echo "FALLA: $file including $inc passes (status $status)" >&2
    failures=$((failures + 1))
  elif ! grep -qF "$file:3: includes \"$inc\": $says" <<<"$out"; then
    echo "FALLA: $file including $inc is not named as expected: $out" >&2
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] && echo "layer check: ${#allowed[@]} allowed and ${#wrong[@]} wrong-way includes as expected"
exit $((failures > 0))

#!/usr/bin/env bash
# Refreshes the README's screenshots under Xvfb from a build:
#   scripts/screenshots.sh [build-dir] [out-dir]
# QBP_SHOTS_EXPORTS=<folder> keeps the exported report files there.
# Each picture comes from a run of the host shell on a fresh copy of the demo
# database (Colombian Spanish, process date 30/06/2019): the form after the
# search (and wide, with the grid's dates and amounts), the first page of the
# PDF and DOCX exports (the DOCX when LibreOffice is installed), the preview's
# outline; and, when xdotool is installed to click as a user does, the
# progress page, the summary, the error report's preview and its export
# dialog.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/test}" && pwd)
out=$(mkdir -p "${2:-docs}" && cd "${2:-docs}" && pwd)
work=$(mktemp -d /tmp/qbp-shots.XXXXXX)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export LANG=es_CO.UTF-8 LC_ALL=
unset LC_ALL
fecha=2019-06-30

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1800x1100x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb
sleep 1

# A fresh installation folder with the demo database made once.
home_for() { # name [pause-ms]
  local home=$work/$1
  mkdir -p "$home"
  cp server/demo/servidor.ini "$home/servidor.ini"; chmod 600 "$home/servidor.ini"
  [ -f "$work/qbpdico.db" ] && cp "$work/qbpdico.db" "$home/qbpdico.db"
  local user password
  user=$(awk -F= '/^\[Demo\]/{s=1} s&&$1=="Usuario"{print $2; exit}' "$home/servidor.ini")
  password=$(awk -F= '/^\[Demo\]/{s=1} s&&$1=="Clave"{print $2; exit}' "$home/servidor.ini")
  (umask 077; printf '[Conexion]\nProtocolo=DCOM\nAlias=QUELVO\nServidor=127.0.0.1\n[Sesion]\nUsuario=%s\nClave=%s\nEmpresa=1\n' \
    "$user" "$password" > "$home/qbp-host.ini")
  echo "$home"
}

start_server() { # home pause-ms
  QBP_HOME=$1 "$build/server/qbp-server" --port 0 --pause-ms "$2" > "$1/server.log" 2>&1 &
  server=$!
  for _ in $(seq 1 900); do
    grep -q escuchando "$1/server.log" && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.2
  done
  cat "$1/server.log" >&2
  exit 1
}

stop_server() {
  kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true
  server=
}

# shot NAME STEP PAUSE-MS REPORT [host options]: a run of the host shell,
# pictured after STEP.
shot() {
  local name=$1 step=$2 pause=$3 report=$4
  shift 4
  set -- "$name" "$step" "$pause" "$report" "$@"
  local home
  home=$(home_for "$1")
  start_server "$home" "$3"
  [ -f "$work/qbpdico.db" ] || cp "$home/qbpdico.db" "$work/qbpdico.db"
  QBP_HOME=$home "$build/hostapp/qbp-host" --guion --empresa 1 --fecha "$fecha" \
    --biblioteca "$build/plugin/libQBpPdico.so" --captura "$out/$1.png" --captura-tras "$2" \
    --reporte "$4" "${@:5}" > "$home/host.log" 2>&1 || true
  stop_server
  [ -f "$out/$1.png" ] || { cat "$home/host.log" >&2; exit 1; }
  echo "$out/$1.png"
}

shot screenshot-form buscar 0 "$work/reporte.pdf"
# The grid's dates and amounts, in a window as wide as the grid.
shot screenshot-grilla buscar 0 "$work/reporte.txt" --tamano 1720x571
shot proceso-guion esperar 0 "$work/reporte.docx" >/dev/null
shot reporte-guardado esperar 0 "$work/reporte.qbpr" >/dev/null
rm -f "$out/proceso-guion.png" "$out/reporte-guardado.png"
"$build/viewer/qbp-vista" "$work/reporte.qbpr" --esquema --pagina 2 --captura "$out/reporte-errores-esquema.png"
echo "$out/reporte-errores-esquema.png"

# The run as a user makes it, clicking at the form's 96-dpi positions.
window() { # title: waits for a window and prints its id
  local id
  for _ in $(seq 1 480); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { sleep 1; echo "$id"; return 0; }
    sleep 0.25
  done
  echo "screenshots: no window '$1'" >&2
  return 1
}
form() { import -window root -crop 698x571+0+0 +repage "$out/$1.png"; echo "$out/$1.png"; }
interactive() {
  local home host
  home=$(home_for interactivo)
  start_server "$home" 20
  QBP_HOME=$home "$build/hostapp/qbp-host" --biblioteca "$build/plugin/libQBpPdico.so" > "$home/host.log" 2>&1 &
  host=$!
  window '^Quelvo - ' >/dev/null
  sleep 3
  xdotool mousemove 60 137 click 1 sleep 0.3 key ctrl+a type --delay 30 '30/06/2019'
  xdotool key Tab sleep 0.5 mousemove 344 455 click 1         # Buscar
  local search
  search=$(window 'squeda$')                                   # over its window, wherever that is:
  xdotool mousemove --window "$search" 30 30 key Return sleep 3 # the search dialog's Buscar
  xdotool mousemove 242 455 click 1                            # Procesar
  window '^Procesando Cr' >/dev/null
  xdotool key Return sleep 6 mousemove 348 328 click 1 sleep 1 # Actualizar
  form proceso-progreso
  window '^Cr' >/dev/null
  form proceso-resumen
  xdotool key Return sleep 1 mousemove 457 455 click 1         # Errores
  local preview dialog
  preview=$(window '^Vista previa')
  import -window "$preview" "$out/reporte-errores.png"; echo "$out/reporte-errores.png"
  xdotool mousemove --window "$preview" 118 18 click 1 sleep 1 key Down Return # Exportar, PDF
  dialog=$(window '^Exportar a')
  import -window "$dialog" "$out/dialogo-exportar.png"; echo "$out/dialogo-exportar.png"
  xdotool key Escape
  kill "$host" 2>/dev/null; wait "$host" 2>/dev/null || true
  stop_server
}
if command -v xdotool >/dev/null; then
  interactive
else
  echo "screenshots: xdotool is not installed; the run's pictures are left as they are" >&2
fi

if [ -n "${QBP_SHOTS_EXPORTS:-}" ]; then
  mkdir -p "$QBP_SHOTS_EXPORTS"
  cp "$work"/reporte.* "$QBP_SHOTS_EXPORTS/"
fi
pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$work/reporte.pdf" "$out/exportacion-pdf"
echo "$out/exportacion-pdf.png"
if command -v soffice >/dev/null; then
  soffice --headless --convert-to pdf --outdir "$work/docx" "$work/reporte.docx" >/dev/null 2>&1
  pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$work/docx/reporte.pdf" "$out/exportacion-docx"
  echo "$out/exportacion-docx.png"
fi

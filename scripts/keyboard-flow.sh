#!/usr/bin/env bash
# The README's flow by keyboard alone, as a user without a mouse does it:
#   scripts/keyboard-flow.sh [build-dir] [screen WxH] [scale] [shots-dir]
# On a screen of the size (1366x768 by default) at the scale
# (QT_SCALE_FACTOR, 1 by default); with a shots folder the host window is
# maximised and the screen pictured after the search and with the preview
# (teclado-<WxH>-<scale>-*.png).
# Under Xvfb with a window manager, xdotool presses keys only: the date, the
# search, the run and its question, its summary, the error report's preview and its export
# to PDF. Fails when a step's window does not appear or the export is not
# written. Needs xdotool and openbox (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/test}" && pwd)
screen=${2:-1366x768}
export QT_SCALE_FACTOR=${3:-1}
shots=${4:-}
[ -n "$shots" ] && shots=$(mkdir -p "$shots" && cd "$shots" && pwd)
. scripts/flow-common.sh
flow_start qbp-keys "$screen" 200

step() { echo "teclado: $*"; }
fail() {
  echo "teclado: $*" >&2
  cat "$home/host.log" >&2
  exit 1
}
keys() { xdotool key --delay 150 "$@"; sleep 0.7; }
shot() { # name
  [ -n "$shots" ] || return 0
  import -window root "$shots/teclado-$screen-$QT_SCALE_FACTOR-$1.png"
  echo "$shots/teclado-$screen-$QT_SCALE_FACTOR-$1.png"
}

"$build/hostapp/qbp-host" --biblioteca "$build/plugin/libQBpPdico.so" > "$home/host.log" 2>&1 &
host=$!
main=$(window '^Quelvo - ')
[ -n "$shots" ] && { xdotool windowstate --add MAXIMIZED_VERT,MAXIMIZED_HORZ "$main" 2>/dev/null || xdotool windowmove "$main" 0 0 windowsize "$main" 100% 100%; sleep 1; }
sleep 2

step "la fecha (Alt+F) y la búsqueda (Alt+B, Enter)"
keys alt+f ctrl+a
xdotool type --delay 60 '30-06-2019'
keys Tab alt+b
window 'squeda$' >/dev/null
keys Return
sleep 3
shot grilla

step "el proceso (Alt+P), Sí a su pregunta (Alt+S) y su resumen (Enter)"
keys alt+p
window '^Confirmar Proceso' >/dev/null
keys alt+s
window '^Procesando Cr' >/dev/null
keys Return
window '^Cr' >/dev/null
keys Return

step "el reporte de errores (Alt+O), su exportación a PDF (Ctrl+Shift+E)"
keys alt+o
window '^Vista previa' >/dev/null
sleep 2
shot vista
keys F11
[ "$(xdotool getactivewindow getwindowgeometry | awk '/Geometry/{print $2}')" = "$screen" ] \
  || { echo "teclado: F11 did not fill the screen" >&2; exit 1; }
keys Escape
xdotool search --onlyvisible --name '^Vista previa' >/dev/null || { echo "teclado: Escape closed the preview" >&2; exit 1; }
keys ctrl+shift+e Down Return
window '^Exportar a' >/dev/null
keys Return
sleep 3
pdf=$(find "$home" -name '*.pdf' -newer "$home/qbp-host.ini" | head -n 1)
[ -n "$pdf" ] || { echo "teclado: the export wrote no PDF" >&2; exit 1; }
head -c 5 "$pdf" | grep -q '%PDF-' || { echo "teclado: $pdf is not a PDF" >&2; exit 1; }
step "exportado: ${pdf#"$home"/}"
keys Escape
sleep 1
xdotool search --onlyvisible --name '^Vista previa' >/dev/null 2>&1 && { echo "teclado: the preview stayed open" >&2; exit 1; }
step "listo: todo el recorrido con el teclado"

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
work=$(mktemp -d /tmp/qbp-keys.XXXXXX)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export LANG=es_CO.UTF-8
unset LC_ALL

display=:$((200 + RANDOM % 100))
Xvfb "$display" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
server= host= wm=
cleanup() {
  for p in $host $server $wm $xvfb; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb
sleep 1
openbox >/dev/null 2>&1 &
wm=$!
sleep 1

home=$work/home
mkdir -p "$home/Documentos"
cp server/demo/servidor.ini "$home/servidor.ini"; chmod 600 "$home/servidor.ini"
user=$(awk -F= '/^\[Demo\]/{s=1} s&&$1=="Usuario"{print $2; exit}' "$home/servidor.ini")
password=$(awk -F= '/^\[Demo\]/{s=1} s&&$1=="Clave"{print $2; exit}' "$home/servidor.ini")
(umask 077; printf '[Conexion]\nProtocolo=DCOM\nAlias=QUELVO\nServidor=127.0.0.1\n[Sesion]\nUsuario=%s\nClave=%s\nEmpresa=1\n' \
  "$user" "$password" > "$home/qbp-host.ini")
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DOCUMENTS_DIR=$home/Documentos QBP_HOME=$home

QBP_HOME=$home "$build/server/qbp-server" --port 0 --pause-ms 20 > "$home/server.log" 2>&1 &
server=$!
for _ in $(seq 1 900); do grep -q escuchando "$home/server.log" && break; sleep 0.2; done

step() { echo "teclado: $*"; }
window() { # title: waits for a window, gives it the focus and prints its id
  local id
  for _ in $(seq 1 480); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1 || true)
    if [ -n "$id" ]; then
      sleep 1
      xdotool windowactivate --sync "$id" 2>/dev/null || true
      echo "$id"
      return 0
    fi
    sleep 0.25
  done
  echo "teclado: no window '$1'" >&2
  cat "$home/host.log" >&2
  return 1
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

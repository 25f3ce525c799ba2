#!/usr/bin/env bash
# The clerk's run with the mouse, from the simulation to the reversal:
#   scripts/click-flow.sh [build-dir] [shots-dir]
# Under Xvfb with a window manager, xdotool clicks the form at its places in
# its window (698x571 at 96 dpi): the date and the search, "Simular", then
# "Procesar" and "Sí" to its question; during the run it leaves (Proceso >
# Descargar, "Sí") and loads the process again, which follows the run until
# its summary shows; then the history page, the run's error report from its
# row, and "Reversar" with "Sí". Message boxes are closed with Enter. Fails
# when a step's window does not show, or when the loans and their records
# (BP_EMPRE, BP_DICOB) differ from before the run. With a shots folder the
# confirmation and the history page are pictured there
# (proceso-confirmacion.png, proceso-historial.png). Needs xdotool, openbox,
# ImageMagick and sqlite3 (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/test}" && pwd)
shots=${2:-}
[ -n "$shots" ] && shots=$(mkdir -p "$shots" && cd "$shots" && pwd)
work=$(mktemp -d /tmp/qbp-clicks.XXXXXX)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export LANG=es_CO.UTF-8
unset LC_ALL QT_SCALE_FACTOR

display=:$((300 + RANDOM % 100))
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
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

# 20 ms a loan: the demo's run lasts long enough to be left and followed.
"$build/server/qbp-server" --port 0 --pause-ms 20 > "$home/server.log" 2>&1 &
server=$!
for _ in $(seq 1 900); do grep -q escuchando "$home/server.log" && break; sleep 0.2; done

step() { echo "clics: $*"; }
fail() {
  echo "clics: $*" >&2
  import -window root "$work/../qbp-clicks-fallo.png" 2>/dev/null && echo "clics: la pantalla en /tmp/qbp-clicks-fallo.png" >&2
  cat "$home/host.log" >&2
  exit 1
}
window() { # title [except-id]: waits for a window other than the one excepted and prints its id
  local id
  for _ in $(seq 1 480); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "${2:-none}" | tail -n 1 || true)
    if [ -n "$id" ]; then
      sleep 1
      xdotool windowactivate --sync "$id" 2>/dev/null || true
      echo "$id"
      return 0
    fi
    sleep 0.25
  done
  fail "no window '$1'"
}
click() { # window x y: a click at a place of a window
  xdotool mousemove --window "$1" "$2" "$3" sleep 0.2 click 1
  sleep 0.8
}
yes_in() { # question window: clicks its "Sí" (left of "No", at its bottom right)
  local w h
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
  w=$WIDTH h=$HEIGHT
  click "$1" $((w - 137)) $((h - 22))
}
enter_in() { xdotool windowactivate --sync "$1" key Return; sleep 0.8; }
shot() { # window name
  [ -n "$shots" ] || return 0
  import -window "$1" "$shots/$2.png"
  echo "$shots/$2.png"
}
records() { sqlite3 "$home/qbpdico.db" ".dump BP_EMPRE" ".dump BP_DICOB" | sha256sum; }
load_host() {
  "$build/hostapp/qbp-host" --biblioteca "$build/plugin/libQBpPdico.so" >> "$home/host.log" 2>&1 &
  host=$!
}

load_host
main=$(window '^Quelvo - ')
sleep 2

step "la fecha y la búsqueda"
click "$main" 60 137
xdotool key ctrl+a type --delay 30 '30/06/2019'
xdotool key Tab
click "$main" 344 456                                  # Buscar
window 'squeda$' >/dev/null
xdotool key Return                                     # the search dialog's own Buscar
sleep 3

step "Simular"
before=$(records)
click "$main" 475 201
enter_in "$(window '^SIMULACI')"
[ "$(records)" = "$before" ] || fail "the simulation changed the loans"

step "Procesar y la confirmación"
click "$main" 242 456
question=$(window '^Confirmar Proceso')
shot "$question" proceso-confirmacion
yes_in "$question"
enter_in "$(window '^Procesando Cr')"

step "dejar el proceso en ejecución (Proceso > Descargar) y cargarlo de nuevo"
click "$main" 33 9
click "$main" 60 52                                    # Descargar
yes_in "$(window '^Quelvo - ' "$main")"
sleep 1
click "$main" 33 9
click "$main" 60 31                                    # Cargar
sleep 3
step "el formulario sigue la corrida hasta su resumen"
enter_in "$(window '^Cr.*ditos Dif' "$main")"

step "el historial y el reporte de la corrida"
click "$main" 207 180                                  # Historial de Procesos
click "$main" 66 224                                   # the newest run
if [ -n "$shots" ]; then
  xdotool windowsize --sync "$main" 1240 600; sleep 1.5
  shot "$main" proceso-historial
  xdotool windowsize --sync "$main" 698 571; sleep 1.5
fi
click "$main" 541 405                                  # Detalle de errores
preview=$(window '^Vista previa')
xdotool windowactivate --sync "$preview" key Escape
sleep 1

step "Reversar"
click "$main" 634 405
yes_in "$(window '^Reversar Corrida')"
enter_in "$(window '^Reversar Corrida')"
[ "$(records)" = "$before" ] || fail "the loans and their records differ from before the run"
step "listo: la base de datos está como antes de la corrida"

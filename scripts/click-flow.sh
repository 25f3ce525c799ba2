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
. scripts/flow-common.sh
unset QT_SCALE_FACTOR
flow_start qbp-clicks 1366x768 300

step() { echo "clics: $*"; }
fail() {
  echo "clics: $*" >&2
  import -window root "$work/../qbp-clicks-fallo.png" 2>/dev/null && echo "clics: la pantalla en /tmp/qbp-clicks-fallo.png" >&2
  cat "$home/host.log" >&2
  exit 1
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

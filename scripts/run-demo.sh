#!/usr/bin/env bash
# Runs the demo from a build: the reference application server on its demo
# database and the host shell with the plug-in loaded.
#   scripts/run-demo.sh <build-dir> [--reiniciar]
# --reiniciar deletes the demo database (and the last error report) first,
# so the server makes it again and the run is seen as the first time.
# With a display the host shell opens as a window. Without one it runs the
# process unattended (offscreen) and says where the error report went.
# The installation folder is QBP_HOME, or ~/.local/share/qbpdico.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/run-demo.sh <build-dir>}
build=$(cd "$build" && pwd)
reset=0
case "${2:-}" in
  "") ;;
  --reiniciar) reset=1 ;;
  *) echo "usage: scripts/run-demo.sh <build-dir> [--reiniciar]" >&2; exit 2 ;;
esac
home=${QBP_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/qbpdico}
mkdir -p "$home"
export QBP_HOME="$home"
if [ "$reset" = 1 ]; then
  rm -f "$home/qbpdico.db" "$home/qbpdico.db-wal" "$home/qbpdico.db-shm" "$home/reporte-errores.pdf"
  echo "Demo database deleted: the server makes it again on this start."
fi

for f in "$build/server/qbp-server" "$build/hostapp/qbp-host" "$build/plugin/libQBpPdico.so"; do
  [ -e "$f" ] || { echo "run-demo: $f is missing; build first" >&2; exit 1; }
done

# The server's settings (with the demo user) come with the server; the host
# shell logs in as that user. Both files hold the password: owner-only.
if [ ! -f "$home/servidor.ini" ]; then
  cp server/demo/servidor.ini "$home/servidor.ini"
  chmod 600 "$home/servidor.ini"
fi
ini_value() { # section key file
  awk -F= -v s="[$1]" -v k="$2" '
    /^\[/ { in_s = ($0 == s) } in_s && $1 == k { sub(/^[^=]*=/, ""); sub(/\r$/, ""); print; exit }' "$3"
}
user=$(ini_value Demo Usuario "$home/servidor.ini")
password=$(ini_value Demo Clave "$home/servidor.ini")
if [ ! -f "$home/qbp-host.ini" ]; then
  (umask 077; cat > "$home/qbp-host.ini") <<EOF
[Conexion]
Protocolo=DCOM
Alias=QUELVO
Servidor=127.0.0.1
[Sesion]
Usuario=$user
Clave=$password
Empresa=1
EOF
fi

# The product speaks Spanish: without a locale of the user's own, dates and
# month names follow Colombian Spanish (Qt carries the locale data itself).
case "${LC_ALL:-${LANG:-C}}" in
  C|C.*|POSIX) export LANG=es_CO.UTF-8; unset LC_ALL ;;
esac

interactive=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then interactive=1; fi

# A free port each time; the server writes it into the server registry that
# the plug-in reads. Without a user watching, no pause per loan.
server_log=$(mktemp /tmp/qbp-server.XXXXXX.log)
server_args=(--port 0)
[ "$interactive" = 1 ] || server_args+=(--pause-ms 0)
scripts/run-server.sh "$build" "${server_args[@]}" > "$server_log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; rm -f "$server_log"' EXIT
echo "Starting the reference application server (the first start creates the demo database)..."
for _ in $(seq 1 600); do
  grep -q "escuchando" "$server_log" && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$server_log" >&2; exit 1; }
  sleep 0.2
done
grep -q "escuchando" "$server_log" || { echo "run-demo: the server did not start" >&2; cat "$server_log" >&2; exit 1; }
sed -n '/escuchando/p' "$server_log"

if [ "$interactive" = 1 ]; then
  echo "Opening the host shell (user $user, company 1)."
  "$build/hostapp/qbp-host" --biblioteca "$build/plugin/libQBpPdico.so"
  exit $?
fi

report="$home/reporte-errores.pdf"
date=${QBP_DEMO_FECHA:-2019-06-30}
echo "No display: running the process unattended for company 1 with process date $date."
status=0
QT_QPA_PLATFORM=offscreen "$build/hostapp/qbp-host" --guion --empresa 1 --fecha "$date" \
  --biblioteca "$build/plugin/libQBpPdico.so" --reporte "$report" || status=$?
if [ -f "$report" ]; then
  echo "The error report went to $report"
  [ "$status" -eq 0 ] || echo "The run ended with errors: the report lists them."
  exit 0
fi
exit "$status"

#!/usr/bin/env bash
# The whole click, end to end: the host shell's unattended run for company 1
# (search into the grid, the run, the error report to PDF) against the
# application server on a scaled demo database, beside the floor of the same
# work done by the database's own shell (the same SELECT; one set-based
# UPDATE and one INSERT ... SELECT for the marking and the records; on
# SQLite, when bench_server is built, also SQLite's own cost for one
# transaction per loan). Project and floor are interleaved, each repetition
# on a fresh copy of the database. The database's side is in
# backend-sqlite.sh, or backend-pg.sh with QBP_E2E_DB=pg.
#
#   bench/e2e/e2e.sh [build-dir] [loans...]
#   REPS=7 bench/e2e/e2e.sh build/rel 10000 100000 1000000
#   QBP_E2E_DB=pg QBP_PG_PORT=54343 bench/e2e/e2e.sh build/rel 10000 100000
#
# REPS repetitions (7), medians. NO_REPORT=1 leaves the report out (for the
# largest scale). QBP_E2E_DIR keeps the scaled databases between calls
# (default /tmp/qbp-e2e). Prints one table per scale.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${1:-build/rel}
shift || true
build=$(cd "$build" && pwd)
scales=("$@")
reps=${REPS:-7}
fecha=2030-07-01    # the process date of the run
corte=2030-01-01    # FEC_CAPI limit: company 1 counts 6 months back
export QT_QPA_PLATFORM=offscreen LANG=es_CO.UTF-8
unset LC_ALL

case ${QBP_E2E_DB:-sqlite} in
  sqlite) source "$root/bench/e2e/backend-sqlite.sh"; [ ${#scales[@]} -gt 0 ] || scales=(10000 100000 1000000) ;;
  pg) source "$root/bench/e2e/backend-pg.sh"; [ ${#scales[@]} -gt 0 ] || scales=(10000 100000) ;;
  *) echo "e2e: QBP_E2E_DB is sqlite or pg, not ${QBP_E2E_DB}" >&2; exit 1 ;;
esac
mkdir -p "$work"

for f in "$build/server/qbp-server" "$build/hostapp/qbp-host" "$build/plugin/libQBpPdico.so"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "e2e: $f is missing; build $build first" >&2; exit 1; }
done

# The stored selection, word for word as the wire contract has it.
select_sql() {
  awk '/selectionLines\(\)/ { on = 1 } on && /QStringLiteral\("/ {
         s = $0; sub(/^[^"]*"/, "", s); sub(/"\),?[[:space:]]*$/, "", s); print s }
       on && /return lines;/ { exit }' "$root/proto/statements.h"
}
# The floor selects what the host shell's grid shows: with or without a
# condition on the company, whichever gives the grid's row count.
company_cond=
selection=
choose_selection() {
  local loans=$1 home=$2 rows=$3 cond
  for cond in "" "  AND PR.COD_EMPR = 1"; do
    selection="$(select_sql | sed "s/:P_FEC_CAPI/'$corte 00:00:00.000'/")$cond"
    if [ "$(count_selection "$loans" "$home")" = "$rows" ]; then
      company_cond=$cond
      return 0
    fi
  done
  echo "e2e: no floor SELECT gives the grid's $rows rows" >&2
  exit 1
}

now_ms() { date +%s%N | awk '{ printf "%.1f", $1 / 1e6 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { awk -v k="$1" '$1 == k { print $2 }' "${@:2}"; }

# The server's demo settings for a scale, owner-only.
server_ini() {
  local home=$1 loans=$2
  sed -e "s/^Prestamos=.*/Prestamos=$loans/" -e "s/^PausaPorPrestamoMs=.*/PausaPorPrestamoMs=0/" \
      -e "s/^IteracionesClave=.*/IteracionesClave=1000/" "$root/server/demo/servidor.ini" > "$home/servidor.ini"
  chmod 600 "$home/servidor.ini"
}

server_pid=
start_server() {
  local home=$1
  QBP_HOME="$home" "$build/server/qbp-server" --port 0 --pause-ms 0 > "$home/server.log" 2>&1 &
  server_pid=$!
  # Up to 30 minutes: the first start makes the demo database, which at
  # the largest scale takes more than ten minutes on a busy machine.
  for _ in $(seq 1 9000); do
    grep -q "escuchando" "$home/server.log" && return 0
    kill -0 "$server_pid" 2> /dev/null || break
    sleep 0.2
  done
  cat "$home/server.log" >&2
  echo "e2e: the server did not start" >&2
  exit 1
}
# Keeps the server's peak resident memory in KB (server_kb), then stops it.
server_kb=0
stop_server() {
  [ -n "$server_pid" ] || return 0
  server_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$server_pid/status" 2> /dev/null || echo 0)
  kill "$server_pid" 2> /dev/null || true
  wait "$server_pid" 2> /dev/null || true
  server_pid=
}
stop_all() {
  stop_server
  backend_cleanup
}
trap stop_all EXIT
backend_init

# One folder per scale: the database made once and kept, the host shell's
# settings with the demo user.
prepare_scale() {
  local loans=$1 home="$work/$1"
  mkdir -p "$home"
  prepare_db "$loans" "$home"
  local user password
  user=$(awk -F= '/^\[Demo\]/ { d = 1 } d && $1 == "Usuario" { print $2; exit }' "$home/servidor.ini")
  password=$(awk -F= '/^\[Demo\]/ { d = 1 } d && $1 == "Clave" { print $2; exit }' "$home/servidor.ini")
  (umask 077; printf '[Conexion]\nProtocolo=DCOM\nAlias=QUELVO\nServidor=127.0.0.1\n[Sesion]\nUsuario=%s\nClave=%s\nEmpresa=1\n' \
    "$user" "$password" > "$home/qbp-host.ini")
}

# One run of the project: the host shell's unattended run.
project_once() {
  local loans=$1 home=$2 out=$3
  fresh_db "$loans" "$home"
  start_server "$home"
  local report=()
  [ "${NO_REPORT:-0}" = 1 ] || report=(--reporte "$home/errores.pdf")
  local t0 t1 status=0
  t0=$(now_ms)
  QBP_HOME="$home" QBP_GUION_TIEMPOS=1 /usr/bin/time -f "peak_kb %M" "$build/hostapp/qbp-host" --guion --empresa 1 \
    --fecha "$fecha" --biblioteca "$build/plugin/libQBpPdico.so" "${report[@]}" > "$home/host.out" 2> "$home/host.err" || status=$?
  t1=$(now_ms)
  stop_server
  if ! grep -q "Registros a procesar" "$home/host.out"; then
    cat "$home/host.out" "$home/host.err" >&2
    echo "e2e: the host shell's run failed (status $status)" >&2
    exit 1
  fi
  {
    echo "whole $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')"
    awk '$1 == "tiempo" { print $2, $3 }' "$home/host.err"
    echo "run_server $(run_ms "$loans" "$home")"
    awk '$1 == "peak_kb" { print "host_kb", $2 }' "$home/host.err"
    echo "server_kb $server_kb"
    awk -F': ' '/Registros a procesar/ { print "rows", $2 }' "$home/host.out"
  } > "$out"
}

# One run of the floor on a fresh copy: the SELECT alone, then the marking
# and the records in one transaction.
floor_once() {
  local loans=$1 home=$2 out=$3
  fresh_db "$loans" "$home"
  local t0 t1 t2
  t0=$(now_ms)
  floor_select "$loans" "$home"
  t1=$(now_ms)
  floor_mark "$loans" "$home" <<SQL
BEGIN;
INSERT INTO BP_DICOB (COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CON_DICO, FEC_PROC, VAL_SALD, RMT_LOGP, ACT_USUA, ACT_HORA, ACT_ESTA)
  SELECT PR.COD_EMPR, PR.RMT_PRES, PR.COD_EMPL, PR.COD_PRES, MA.CON_DICO, '$fecha 00:00:00.000', PR.VAL_PRES - PR.CAP_PAGA, 1,
         'DEMO', '$fecha 00:00:00.000', 'A'
  FROM BP_EMPRE PR JOIN BP_MAPRE MA ON MA.COD_EMPR = PR.COD_EMPR AND MA.COD_PRES = PR.COD_PRES
  WHERE PR.EST_PRES IN ('A', 'R')$company_cond AND PR.FEC_CAPI <= '$corte 00:00:00.000' AND MA.CON_DICO > 0
    AND PR.VAL_PRES >= PR.CAP_PAGA;
UPDATE BP_EMPRE SET EST_PRES = 'D', ACT_USUA = 'DEMO', ACT_HORA = '$fecha 00:00:00.000'
  WHERE (COD_EMPR, RMT_PRES) IN (SELECT COD_EMPR, RMT_PRES FROM BP_DICOB);
COMMIT;
SQL
  t2=$(now_ms)
  local perloan
  perloan=$(perloan_floor "$loans" "$home")
  {
    echo "select $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')"
    echo "mark $(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.1f", b - a }')"
    echo "rows $(count_selection "$loans" "$home")"
    echo "perloan $perloan"
    echo "db_kb $(db_kb "$loans" "$home")"
  } > "$out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "-") printf "%.2f×", a / b; else print "—" }'; }
s() { awk -v v="$1" 'BEGIN { if (v == "-") print "—"; else printf "%.2f s", v / 1000 }'; }
mb() { awk -v v="$1" 'BEGIN { printf "%.1f MB", v / 1024 }'; }
m() { field "$1" "${@:2}" | median; }

for loans in "${scales[@]}"; do
  home="$work/$loans"
  echo "== $loans loans$scale_label: preparing the database" >&2
  prepare_scale "$loans"
  rm -f "$home"/p.* "$home"/f.*
  selection=
  for r in $(seq 1 "$reps"); do
    echo "   repetition $r of $reps" >&2
    project_once "$loans" "$home" "$home/p.$r"
    [ -n "$selection" ] || choose_selection "$loans" "$home" "$(field rows "$home/p.$r")"
    floor_once "$loans" "$home" "$home/f.$r"
  done
  P=("$home"/p.*)
  F=("$home"/f.*)
  whole=$(m whole "${P[@]}"); search=$(m buscar "${P[@]}"); run=$(m run_server "${P[@]}")
  first=$(m primeras_filas "${P[@]}")
  report=$(m reporte "${P[@]}"); host=$(m host_kb "${P[@]}"); srv=$(m server_kb "${P[@]}")
  sel=$(m select "${F[@]}"); mark=$(m mark "${F[@]}"); perloan=$(m perloan "${F[@]}")
  rows=$(field rows "${P[0]}"); frows=$(field rows "${F[0]}"); db=$(field db_kb "${F[0]}")
  floor_whole=$(awk -v a="$sel" -v b="$mark" 'BEGIN { printf "%.1f", a + b }')
  echo
  echo "### $loans loans$scale_label ($rows selected by the host shell, $frows by the floor's SELECT; medians of $reps)"
  echo
  echo "| step | project | floor | ratio |"
  echo "|---|---|---|---|"
  echo "| whole run: start-up, search, run, report | $(s "$whole") | $(s "$floor_whole") | $(ratio "$whole" "$floor_whole") |"
  echo "| search into the grid (after start-up) | $(s "$search") | $(s "$sel") ($select_tool) | $(ratio "$search" "$sel") |"
  echo "| first rows in the grid (from the search's start) | $(s "$first") | — | — |"
  echo "| the run (server side, GN_LOGPR start to end) | $(s "$run") | $(s "$mark") (UPDATE + INSERT … SELECT) | $(ratio "$run" "$mark") |"
  [ "$perloan" = - ] ||
    echo "| the run, beside SQLite's own per-loan commits | $(s "$run") | $(s "$perloan") (bench_server --per-loan-floor) | $(ratio "$run" "$perloan") |"
  echo "| error report to PDF | $(s "$report") | — | — |"
  echo "| peak memory, host shell / server | $(mb "$host") / $(mb "$srv") | $db_label $(mb "$db") | $(ratio "$host" "$db") / $(ratio "$srv" "$db") |"
  echo
done

# The SQLite side of bench/e2e/e2e.sh: one installation folder per scale,
# the database made once by the server and kept as pristine.db, a fresh
# copy of it for every repetition. Sourced; uses e2e.sh's variables.
select_tool="sqlite3 SELECT"
db_label="database file"
scale_label=""
work=${QBP_E2E_DIR:-/tmp/qbp-e2e}

backend_init() {
  command -v sqlite3 > /dev/null || { echo "e2e: sqlite3 is missing" >&2; exit 1; }
}
backend_cleanup() { :; }

prepare_db() {
  local loans=$1 home=$2
  [ ! -f "$home/pristine.db" ] || return 0
  rm -f "$home"/qbpdico.db*
  server_ini "$home" "$loans"
  start_server "$home"
  stop_server
  sqlite3 "$home/qbpdico.db" "PRAGMA wal_checkpoint(TRUNCATE);" > /dev/null
  cp "$home/qbpdico.db" "$home/pristine.db"
}

fresh_db() {
  local home=$2
  rm -f "$home"/qbpdico.db-wal "$home"/qbpdico.db-shm
  cp "$home/pristine.db" "$home/qbpdico.db"
}

count_selection() { sqlite3 "$2/pristine.db" "SELECT COUNT(*) FROM ($selection)"; }
run_ms() {
  sqlite3 "$2/qbpdico.db" "SELECT ROUND((JULIANDAY(FEC_FINA) - JULIANDAY(FEC_INIC)) * 86400000, 1)
    FROM GN_LOGPR WHERE COD_EMPR = 1 ORDER BY RMT_LOGP DESC LIMIT 1"
}
floor_select() { sqlite3 "$2/qbpdico.db" "$selection" > /dev/null; }
floor_mark() { sqlite3 "$2/qbpdico.db" > /dev/null; }
db_kb() { echo $(( $(stat -c %s "$2/pristine.db") / 1024 )); }

# SQLite's own cost for one transaction per loan (bench_server's per-loan
# floor), on another fresh copy; "-" when bench_server is not built.
perloan_floor() {
  [ -x "$build/bench/bench_server" ] || { echo -; return; }
  fresh_db "$1" "$2"
  "$build/bench/bench_server" --per-loan-floor "$2/qbpdico.db" 1 "$fecha 00:00:00.000" "$corte 00:00:00.000" |
    awk '$1 == "per_loan_ms" { print $2 }'
}

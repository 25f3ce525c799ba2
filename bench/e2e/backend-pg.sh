# The PostgreSQL side of bench/e2e/e2e.sh (QBP_E2E_DB=pg): a throw-away
# cluster (scripts/pg-test.sh, fsync off) on QBP_PG_PORT (54329), kept in
# QBP_E2E_DIR/pg; one database per scale filled once by the server and kept
# as a template, copied afresh for every repetition (CREATE DATABASE ...
# TEMPLATE). The floor runs through psql, its SELECT with the planner's
# defaults, as the server's fetch runs it. QBP_E2E_KEEP_PG=1 leaves the cluster
# running for the next call (stop it with scripts/pg-test.sh stop
# QBP_E2E_DIR/pg/cluster). Sourced; uses e2e.sh's variables.
select_tool="psql SELECT"
db_label="database"
scale_label=" on PostgreSQL"
work=${QBP_E2E_DIR:-/tmp/qbp-e2e}/pg
port=${QBP_PG_PORT:-54329}
cluster=$work/cluster

pg() { LC_ALL=C psql -h 127.0.0.1 -p "$port" -U qbp -X -q -v ON_ERROR_STOP=1 "$@"; }

backend_init() {
  command -v psql > /dev/null || { echo "e2e: psql is missing" >&2; exit 1; }
  mkdir -p "$work"
  if ! pg -d postgres -tAc "SELECT 1" > /dev/null 2>&1; then
    LC_ALL=C scripts/pg-test.sh start "$cluster" "$port"
  fi
}
backend_cleanup() {
  [ "${QBP_E2E_KEEP_PG:-0}" = 1 ] || LC_ALL=C scripts/pg-test.sh stop "$cluster"
}

# The server's settings, for database $3 (the run's copy unless told).
pg_ini() {
  local home=$1 loans=$2 db=${3:-e2e_run}
  server_ini "$home" "$loans"
  sed -i -e "s/^Tipo=.*/Tipo=PG/" -e "s/^Puerto=5432$/Puerto=$port/" -e "s/^Base=.*/Base=$db/" "$home/servidor.ini"
}

prepare_db() {
  local loans=$1 home=$2
  if [ "$(pg -d postgres -tAc "SELECT COUNT(*) FROM pg_database WHERE datname = 'e2e_$loans'")" != 1 ]; then
    pg -d postgres -c "CREATE DATABASE e2e_${loans}_fill"
    pg_ini "$home" "$loans" "e2e_${loans}_fill"
    start_server "$home"
    stop_server
    pg -d postgres -c "ALTER DATABASE e2e_${loans}_fill RENAME TO e2e_$loans"
  fi
  pg_ini "$home" "$loans"
}

fresh_db() { pg -d postgres -c "DROP DATABASE IF EXISTS e2e_run" -c "CREATE DATABASE e2e_run TEMPLATE e2e_$1"; }

count_selection() { pg -d "e2e_$1" -tAc "SELECT COUNT(*) FROM ($selection) S"; }
run_ms() {
  pg -d e2e_run -tAc "SELECT ROUND(CAST(EXTRACT(EPOCH FROM FEC_FINA - FEC_INIC) * 1000 AS NUMERIC), 1)
    FROM GN_LOGPR WHERE COD_EMPR = 1 ORDER BY RMT_LOGP DESC LIMIT 1"
}
floor_select() { pg -d e2e_run -A -t -o /dev/null -c "$selection"; }
floor_mark() { pg -d e2e_run > /dev/null; }
db_kb() { echo $(( $(pg -d postgres -tAc "SELECT pg_database_size('e2e_$1')") / 1024 )); }
perloan_floor() { echo -; }

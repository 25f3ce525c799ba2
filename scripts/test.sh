#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers (warnings
# are errors; the benchmarks are built, not run) and runs every test: unit,
# integration (SQLite and a PostgreSQL cluster started here) and end-to-end.
# QBP_PG_PORT chooses the cluster's port; by default a free one is taken.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# A port on 127.0.0.1 where nothing answers.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "no free port found" >&2
  return 1
}

# The cluster first, so that a port in use is told before the build.
pgdir=$(mktemp -d /tmp/qbp-pg.XXXXXX)
finish() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -f "$pgdir/server.log" ]; then
    local kept
    kept=$(mktemp /tmp/qbp-pg-log.XXXXXX)
    cat "$pgdir/initdb.log" "$pgdir/server.log" >"$kept" 2>/dev/null || true
    echo "PostgreSQL's log: $kept" >&2
  fi
  scripts/pg-test.sh stop "$pgdir"
  exit "$status"
}
trap finish EXIT
if [ -n "${QBP_PG_PORT:-}" ]; then
  pgport=$QBP_PG_PORT
  scripts/pg-test.sh start "$pgdir" "$pgport"
else
  # Another program may take the port between the look and the start.
  for attempt in 1 2 3; do
    pgport=$(free_port)
    scripts/pg-test.sh start "$pgdir" "$pgport" && break
    [ "$attempt" -eq 3 ] && exit 1
  done
fi
export QBP_PG_HOST=127.0.0.1 QBP_PG_PORT=$pgport QBP_PG_USER=qbp QBP_PG_DATABASE=qbp_test

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQBP_SANITIZE=ON -DQBP_BENCH=ON -DQBP_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j 2 "$@"

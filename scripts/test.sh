#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs
# every test: unit, integration (SQLite and a PostgreSQL cluster started
# here) and end-to-end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQBP_SANITIZE=ON -DQBP_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

pgdir=$(mktemp -d /tmp/qbp-pg.XXXXXX)
pgport=${QBP_PG_PORT:-54329}
trap 'scripts/pg-test.sh stop "$pgdir"' EXIT
scripts/pg-test.sh start "$pgdir" "$pgport"
export QBP_PG_HOST=127.0.0.1 QBP_PG_PORT=$pgport QBP_PG_USER=qbp QBP_PG_DATABASE=qbp_test

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j 2 "$@"

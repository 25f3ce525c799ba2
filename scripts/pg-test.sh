#!/usr/bin/env bash
# Starts or stops a throw-away PostgreSQL cluster for the tests:
#   scripts/pg-test.sh start <dir> <port>   prints nothing, leaves it running
#   scripts/pg-test.sh stop  <dir>
#   scripts/pg-test.sh crash <dir>          stops it at once, as a crash does
#   scripts/pg-test.sh resume <dir> <port>  starts it again after a crash
# initdb refuses to run as root, so under root the cluster belongs to the
# "postgres" system user that the Debian package creates.
set -euo pipefail
cmd=$1 dir=$2 port=${3:-54329}
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/initdb" ] || { echo "PostgreSQL server binaries not found" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

serve() {
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" start >/dev/null
}

case "$cmd" in
  start)
    rm -rf "$dir"; mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    as_owner "$bindir/initdb" -D "$dir/data" -U qbp --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
    serve
    as_owner "$bindir/createdb" -h 127.0.0.1 -p "$port" -U qbp qbp_test
    ;;
  crash)
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null
    ;;
  resume)
    serve
    ;;
  stop)
    [ -d "$dir/data" ] && as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *) echo "usage: $0 start|stop|crash|resume <dir> [port]" >&2; exit 2 ;;
esac

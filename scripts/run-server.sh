#!/usr/bin/env bash
# Starts the reference application server on the demo database in the
# installation folder (QBP_HOME, or ~/.local/share/qbpdico):
#   scripts/run-server.sh [build-dir] [qbp-server options...]
# The first start creates the database with its demo data. The server writes
# its identities into the installation's server registry and runs in the
# foreground until it is stopped (Ctrl+C or SIGTERM).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ $# -gt 0 ] && shift
home=${QBP_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/qbpdico}
mkdir -p "$home"
if [ ! -f "$home/servidor.ini" ]; then
  cp server/demo/servidor.ini "$home/servidor.ini"
  chmod 600 "$home/servidor.ini"
fi
export QBP_HOME="$home"
exec "$build/server/qbp-server" "$@"

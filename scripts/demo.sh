#!/usr/bin/env bash
# Installs what is missing, builds the product and starts the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBP_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ -x "$build/hostapp/qbp-host" ]; then
  exec scripts/run-demo.sh "$build"
fi
echo "The host shell and the plug-in are not built yet: this build holds the run-time"
echo "layer and the shared library's routines. Their benchmarks:"
if [ -x "$build/bench/qbp-bench" ]; then
  "$build/bench/qbp-bench" --benchmark_min_time=0.05
fi

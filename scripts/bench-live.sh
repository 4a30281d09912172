#!/usr/bin/env bash
# Measures `kvhost live` through a real JACK server: for each shipped module
# (packaging/modules.txt) at 64 and 256 frames a period (48,000 Hz, dummy
# backend, real-time, asynchronous), the added latency in frames against
# `kvhost run`, the xruns while 1,000 events a cycle flood the module, and
# the worst and median time of one process callback as a share of the
# period. Release build (preset `bench`).
#
#   BENCH_LIVE_SECONDS  length of each flood (default 30)
#   JOBS                build jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
seconds="${BENCH_LIVE_SECONDS:-30}"
cmake --preset bench >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target kv_bench_live kvhost >/dev/null

# One row per run, printed as it ends; bench_table.py fails when a run failed.
for module in $(cut -f1 "$build/packaging/modules.txt"); do
  for period in 64 256; do
    "$build/bench/live/kv_bench_live" "$build/kvhost" "$module" "$period" "$seconds" ||
      echo "error $module $period"
  done
done | python3 scripts/bench_table.py live "$seconds"

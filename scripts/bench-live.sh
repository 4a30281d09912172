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

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "$cpu, $(nproc) CPUs, load average $(cut -d' ' -f1 /proc/loadavg) at the start;"
echo "jackd dummy backend at 48000 Hz, real-time, asynchronous;"
echo "a flood of 1,000 events a cycle for $seconds s per row"
printf '| %-13s | %6s | %21s | %15s | %15s | %16s | %7s |\n' module period "added latency, frames" \
  "xruns in flood" "worst callback" "median callback" dropped
echo "|---------------|--------|-----------------------|-----------------|-----------------|------------------|---------|"
status=0
for module in $(cut -f1 "$build/packaging/modules.txt"); do
  for period in 64 256; do
    if line=$("$build/bench/live/kv_bench_live" "$build/kvhost" "$module" "$period" "$seconds"); then
      read -r _ name frames latency xruns worst median dropped _ <<<"$line"
      printf '| %-13s | %6s | %21s | %15s | %14s%% | %15s%% | %7s |\n' "$name" "$frames" \
        "$latency" "$xruns" "$worst" "$median" "$dropped"
    else
      printf '| %-13s | %6s | %21s | %15s | %15s | %16s | %7s |\n' "$module" "$period" error \
        "" "" "" ""
      status=1
    fi
  done
done
echo "(worst and median callback: kvhost's JACK process callback as a share of the period)"
exit $status

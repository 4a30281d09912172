#!/usr/bin/env bash
# Builds the benchmarks (preset `bench`: release, native, no tests), runs them
# and prints one table: module, case, nanoseconds per event and the ratio to
# the pass-through module measured in the same run. The repetitions of all
# cases run interleaved in random order, so a change in the machine's load
# during the run falls on the modules and the floor alike.
#
#   BENCH_REPETITIONS  repetitions of each case; the table shows the median (default 5)
#   BENCH_MIN_TIME     minimum seconds per repetition (default 0.2)
#   BENCH_FILTER       a regular expression choosing cases (default all)
#   JOBS               build jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake --preset bench >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target kv_bench >/dev/null

json="$build/bench-results.json"
log="$build/bench-console.txt"
"$build/bench/kv_bench" \
  --benchmark_filter="${BENCH_FILTER:-.}" \
  --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" \
  --benchmark_out="$json" --benchmark_out_format=json >"$log" 2>&1 || {
  cat "$log" >&2
  exit 1
}
grep '^left out:' "$log" >&2 || true

python3 scripts/bench_table.py bench "$json"

#!/usr/bin/env bash
# Measures each LV2 plug-in of the bundle and its x42 midifilter counterpart
# (Debian x42-plugins) through the same liblilv host, in one run with their
# repetitions interleaved: ns per event (256-frame blocks at 48,000 Hz over a
# mixed stream), how many times cheaper ours is, allocations per run(), and
# the heap an instance holds once instantiated and activated.
# Release build (preset `bench`).
#
#   BENCH_REPETITIONS  repetitions of each case; the table shows the median (default 5)
#   BENCH_MIN_TIME     minimum seconds per repetition (default 0.5)
#   JOBS               build jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake --preset bench >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target kv_bench_lv2 >/dev/null
json="$build/bench-lv2-results.json"
LV2_PATH="$PWD/$build/lv2:/usr/lib/lv2" "$build/bench/lv2/kv_bench_lv2" \
  --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.5}" \
  --benchmark_out="$json" --benchmark_out_format=json >"$build/bench-lv2-console.txt" 2>&1 || {
  cat "$build/bench-lv2-console.txt" >&2
  exit 1
}
python3 scripts/bench_table.py lv2 "$json"

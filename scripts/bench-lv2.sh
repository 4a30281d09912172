#!/usr/bin/env bash
# Measures each LV2 plug-in of the bundle and its x42 midifilter counterpart
# (Debian x42-plugins) through the same liblilv host, in one run with their
# repetitions interleaved: ns per event (256-frame blocks at 48,000 Hz over a
# mixed stream, and for rv_Keyrange over its notes alone), allocations per
# run(), the heap an instance holds once instantiated and activated, and
# then, for each case, the instructions per event of its run() calls under
# callgrind (one pass over the stream after one to warm up): a figure the
# machine's load does not move. x42's passthru, which only copies each
# event, is the host's own cost. scripts/bench_table.py lv2 prints the table
# and the goal lines.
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
bench="$build/bench/lv2/kv_bench_lv2"
export LV2_PATH="$PWD/$build/lv2:/usr/lib/lv2"
json="$build/bench-lv2-results.json"
"$bench" \
  --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.5}" \
  --benchmark_out="$json" --benchmark_out_format=json >"$build/bench-lv2-console.txt" 2>&1 || {
  cat "$build/bench-lv2-console.txt" >&2
  exit 1
}

# Instructions per event: "<case> <instructions> <events>" a line.
counts="$build/bench-lv2-instructions.txt"
callgrind="$build/bench-lv2-callgrind.out"
: >"$counts"
"$bench" --benchmark_list_tests=true | while IFS= read -r name; do
  rm -f "$callgrind"
  events=$(valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*countedRun(*' \
    --callgrind-out-file="$callgrind" "$bench" --instructions="$name" </dev/null 2>/dev/null |
    sed -n 's/^events //p') || true
  instructions=$(sed -n 's/^summary: //p' "$callgrind" 2>/dev/null) || true
  echo "$name ${instructions:-0} ${events:-0}" >>"$counts"
done
python3 scripts/bench_table.py lv2 "$json" "$counts"

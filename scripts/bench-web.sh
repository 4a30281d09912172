#!/usr/bin/env bash
# `make bench-web`: the web engine's cost per event in WebAssembly (Node)
# against the same driver built natively (bench/web/bench_web.cpp): the same
# stream through every module, by the module's event entry alone and through
# the live player a page plays on. The two builds run in turns, the order
# swapped every round, so a change in the machine's load falls on both; the
# table shows each figure's median over the rounds and the machine's load.
# Then the page in headless Chromium (bench/web/page_timing.mjs): the time
# until it is ready, and a 1 MB MIDI file through each module.
#
#   BENCH_ROUNDS       rounds of both builds (default 5)
#   BENCH_REPETITIONS  repetitions in each run, of which it reports the median (default 9)
#   JOBS               build jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_PATH=/usr/share/nodejs
cmake --preset bench >/dev/null
cmake --build build/bench -j"${JOBS:-2}" --target kv_bench_web >/dev/null
cmake --preset wasm >/dev/null
cmake --build build/wasm -j"${JOBS:-2}" --target kv_bench_web >/dev/null

native=(build/bench/bench/web/kv_bench_web)
wasm=(node build/wasm/bench/web/kv_bench_web.js)
repetitions="${BENCH_REPETITIONS:-9}"
results="build/bench/bench-web-results.txt"
: >"$results"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "${BENCH_ROUNDS:-5}"); do
  if [ $((round % 2)) -eq 1 ]; then order=(native wasm); else order=(wasm native); fi
  for build in "${order[@]}"; do
    if [ "$build" = native ]; then
      "${native[@]}" "$repetitions"
    else
      "${wasm[@]}" "$repetitions"
    fi | grep -v '^#' | sed "s/^/$build\t/" >>"$results"
  done
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

python3 scripts/bench_table.py web "$results" "$load_before" "$load_after"

# The page itself in headless Chromium: ready time and a 1 MB MIDI file.
./scripts/web.sh >/dev/null
node bench/web/page_timing.mjs build/web "${BENCH_ROUNDS:-5}" | python3 scripts/bench_table.py page

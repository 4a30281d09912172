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
python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))
rows = {}
for run in results["benchmarks"]:
    if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
        continue
    name = run.get("run_name", run["name"])
    if run.get("error_occurred"):
        rows[name] = (None, None, None)
        continue
    rows[name] = (1e9 / run["items_per_second"], run.get("allocations_per_run"),
                  run.get("instance_kib"))
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
load = results["context"].get("load_avg", ["?"])[0]
print(f"{cpu}, load average {load:.2f} at the start; 256-frame blocks at 48000 Hz; "
      "median of the repetitions")
floor = rows.get("x42 passthru|floor", (None, None, None))[0]
# Beside the plain ratio, the ratio of what each plug-in adds to the host's
# own cost (x42's passthru, which only copies each event): the plug-ins'
# own work, which the host's cost hides in the plain figures.
print("| plug-in | ns/event | x42 counterpart | its ns/event | ours cheaper by "
      "| by, above the host's cost | allocations per run() | KiB per instance | its KiB |")
print("|---|---|---|---|---|---|---|---|---|")
goal_met = True
for name, (ns, allocs, kib) in rows.items():
    module, counterpart = name.split("|")
    if counterpart in ("-", "floor"):
        continue
    theirs, _, their_kib = rows.get(f"x42 {counterpart}|-", (None, None, None))
    if not (ns and theirs):
        print(f"| {module} | error | {counterpart} | | | | | | |")
        goal_met = False
        continue
    net = f"{(theirs - floor) / (ns - floor):.1f}x" if floor and ns > floor else "n/a"
    if theirs / ns < 3.0 or allocs != 0:
        goal_met = False
    print(f"| {module} | {ns:.1f} | {counterpart} | {theirs:.1f} | {theirs / ns:.1f}x | {net} "
          f"| {allocs:.2f} | {kib:.0f} | {their_kib:.0f} |")
if floor:
    print(f"The host's own cost with x42's passthru, which only copies each event: {floor:.1f} ns/event")
print("Goal, each plug-in at least 3x cheaper per event than its counterpart, 0 allocations:",
      "met" if goal_met else "missed")
PY

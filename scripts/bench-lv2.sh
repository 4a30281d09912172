#!/usr/bin/env bash
# Measures each LV2 plug-in of the bundle and its x42 midifilter counterpart
# (Debian x42-plugins) through the same liblilv host, in one run with their
# repetitions interleaved: ns per event (256-frame blocks at 48,000 Hz over a
# mixed stream, and for rv_Keyrange over its notes alone), allocations per
# run(), the heap an instance holds once instantiated and activated, and
# then, for each case, the instructions per event of its run() calls under
# callgrind (one pass over the stream after one to warm up): a figure the
# machine's load does not move. x42's passthru, which only copies each
# event, is the host's own cost.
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
: >"$counts"
"$bench" --benchmark_list_tests=true | while IFS= read -r name; do
  out="$build/bench-lv2-callgrind.out"
  events=$(valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*countedRun(*' \
    --callgrind-out-file="$out" "$bench" --instructions="$name" 2>/dev/null | sed -n 's/^events //p')
  instructions=$(sed -n 's/^summary: //p' "$out")
  echo "$name ${instructions:-0} ${events:-0}" >>"$counts"
done

python3 - "$json" "$counts" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))
rows = {}
for run in results["benchmarks"]:
    if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
        continue
    name = run.get("run_name", run["name"])
    if run.get("error_occurred"):
        rows[name] = {}
        continue
    rows[name] = {"ns": 1e9 / run["items_per_second"], "allocs": run.get("allocations_per_run"),
                  "kib": run.get("instance_kib")}
for line in open(sys.argv[2]):
    name, instructions, events = line.rsplit(" ", 2)
    if int(events) > 0 and name in rows:
        rows[name]["ins"] = int(instructions) / int(events)
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
load = results["context"].get("load_avg", ["?"])[0]
print(f"{cpu}, load average {load:.2f} at the start; 256-frame blocks at 48000 Hz; "
      "ns: median of the repetitions; instructions: callgrind, one pass over the stream")

def fmt(value, digits=1):
    return "?" if value is None else f"{value:.{digits}f}"

# For each measure (ns, instructions): the plug-in against the host's own
# cost (x42's passthru on the same stream), and what it adds to that as a
# share of what its counterpart adds.
def against(ours, theirs, floor):
    if None in (ours, theirs, floor) or theirs <= floor:
        return None, None
    return ours / floor, (ours - floor) / (theirs - floor)

print("| plug-in | stream | ns/event | instructions/event | x42 counterpart | its ns/event "
      "| its instructions/event | vs passthru, ns / instructions "
      "| cost above passthru, share of its counterpart's, ns / instructions "
      "| allocations per run() | KiB per instance | its KiB |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|")
goal = {"ns": True, "ins": True}
for name, row in sorted(rows.items()):
    module, counterpart, stream = name.split("|")
    if counterpart in ("-", "floor"):
        continue
    theirs = rows.get(f"x42 {counterpart}|-|{stream}", {})
    floor = rows.get(f"x42 passthru|floor|{stream}", {})
    if "ns" not in row or "ns" not in theirs:
        print(f"| {module} | {stream} | error | | {counterpart} | | | | | | | |")
        goal = {"ns": False, "ins": False}
        continue
    shown = {}
    for measure in ("ns", "ins"):
        ratio, share = against(row.get(measure), theirs.get(measure), floor.get(measure))
        shown[measure] = (ratio, share)
        # rv_Keyrange sends each controller to five zones: its goal is on notes.
        counts = stream == "notes" or module != "rv_Keyrange"
        if counts and (ratio is None or ratio > 1.25 or share > 1 / 3 or row["allocs"] != 0):
            goal[measure] = False
    print(f"| {module} | {stream} | {fmt(row['ns'])} | {fmt(row.get('ins'), 0)} | {counterpart} "
          f"| {fmt(theirs['ns'])} | {fmt(theirs.get('ins'), 0)} "
          f"| {fmt(shown['ns'][0], 2)}x / {fmt(shown['ins'][0], 2)}x "
          f"| {fmt(shown['ns'][1], 2)} / {fmt(shown['ins'][1], 2)} "
          f"| {fmt(row['allocs'], 2)} | {fmt(row['kib'], 0)} | {fmt(theirs.get('kib'), 0)} |")
for name, row in sorted(rows.items()):
    if name.startswith("x42 passthru|"):
        print(f"x42 passthru, which only copies each event ({name.split('|')[2]} stream): "
              f"{fmt(row.get('ns'))} ns/event, {fmt(row.get('ins'), 0)} instructions/event")
print("Goal, each plug-in within 1.25x of passthru, its cost above passthru at most a third of "
      "its counterpart's (rv_Keyrange: on notes), 0 allocations:",
      f"by ns {'met' if goal['ns'] else 'missed'}; "
      f"by instructions {'met' if goal['ins'] else 'missed'}")
PY

#!/usr/bin/env python3
"""Prints the benchmark table from Google Benchmark's JSON output (scripts/bench.sh):
module, case, nanoseconds per event and the ratio to the pass-through module."""
import json
import platform
import sys

with open(sys.argv[1]) as f:
    results = json.load(f)

# Medians of the repetitions (or the single run when there is only one).
rows = {}
order = []
# Registration order, whatever order the interleaved repetitions ended in.
runs = sorted(results["benchmarks"], key=lambda run: run.get("family_index", 0))
for run in runs:
    if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
        continue
    name = run.get("run_name", run["name"])
    module, case, floor_case = name.split("|")
    if name not in rows:
        order.append(name)
    if run.get("error_occurred"):
        rows[name] = (module, case, floor_case, None, None)
        continue
    ns = 1e9 / run["items_per_second"]
    rows[name] = (module, case, floor_case, ns, run.get("sent_per_event"))

floor = {case: ns for (module, case, _, ns, _) in rows.values() if module == "pass-through"}

def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"

context = results["context"]
repetitions = max(run.get("repetitions", 1) for run in results["benchmarks"])
load = context.get("load_avg") or ["?"]
print(f"{cpu_model()}, {context.get('num_cpus', '?')} CPUs at "
      f"{context.get('mhz_per_cpu', '?')} MHz, load average {load[0]:.2f} at the start; "
      f"ns per event from CPU time, median of {repetitions} runs")
header = ("module", "case", "ns/event", "vs pass-through", "sent/event")
table = []
misses = []
for name in order:
    module, case, floor_case, ns, sent = rows[name]
    if ns is None:
        table.append((module, case, "error", "", ""))
        continue
    base = floor.get(floor_case)
    ratio = f"{ns / base:.2f}x" if base else "n/a"
    if base and module.startswith("rv_") and ns / base > 2.0:
        ratio += " (over 2x)"
        misses.append(f"{module} {case}")
    table.append((module, case, f"{ns:.2f}", ratio, f"{sent:.2f}" if sent is not None else ""))

widths = [max(len(str(row[i])) for row in [header] + table) for i in range(len(header))]
def line(row):
    cells = []
    for i, cell in enumerate(row):
        cells.append(str(cell).rjust(widths[i]) if i >= 2 else str(cell).ljust(widths[i]))
    return "| " + " | ".join(cells) + " |"
print(line(header))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for row in table:
    print(line(row))
print()
# Flatness: each module's cost at the most objects against its cost at one.
growth = {}
for module, case, floor_case, ns, sent in rows.values():
    if ns is None or not floor_case.endswith(("object", "objects")):
        continue
    count = int(floor_case.split()[0])
    growth.setdefault(module, {})[count] = ns
parts = []
for module, by_count in growth.items():
    if len(by_count) > 1:
        low, high = min(by_count), max(by_count)
        parts.append(f"{module} {by_count[high] / by_count[low]:.2f}x")
if parts:
    low_high = sorted({c for by_count in growth.values() for c in by_count})
    print(f"Cost at {low_high[-1]} objects against {low_high[0]}: " + ", ".join(parts))
print("Goal, every module within 2x the pass-through module:",
      "met in every case" if not misses else "missed by " + "; ".join(misses))

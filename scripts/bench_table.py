#!/usr/bin/env python3
"""The benchmarks' tables, one writer for every bench script:

  bench_table.py bench RESULTS.json   make bench: module, case, nanoseconds per event and the
                                      ratio to the pass-through module (Google Benchmark's JSON)
  bench_table.py lv2 RESULTS.json INSTRUCTIONS
                                      make bench-lv2: each LV2 plug-in against x42's passthru
                                      and its x42 counterpart, in ns (Google Benchmark's JSON)
                                      and instructions per event (INSTRUCTIONS: "<case>
                                      <instructions> <events>" lines from callgrind)
  bench_table.py web RESULTS BEFORE AFTER
                                      make bench-web: native against WebAssembly, the medians
                                      of the rounds in RESULTS ("build module path ns" lines)
                                      and the load averages before and after them
  bench_table.py page                 make bench-web: the page's timings from page_timing.mjs on
                                      standard input, each module's row printed as it comes
  bench_table.py live SECONDS         make bench-live: a row for each line of kv_bench_live on
                                      standard input ("result MODULE PERIOD ..." or "error
                                      MODULE PERIOD"), printed as it comes; fails on an error
"""
import json
import os
import platform
import statistics
import sys


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def table_line(cells, widths, align):
    """One row of a Markdown table; `align` holds "l" or "r" for each column."""
    padded = [str(cell).ljust(w) if a == "l" else str(cell).rjust(w)
              for cell, w, a in zip(cells, widths, align)]
    return "| " + " | ".join(padded) + " |"


def table_rule(widths):
    return "|" + "|".join("-" * (w + 2) for w in widths) + "|"


def print_table(header, rows, align):
    """A Markdown table with every column as wide as its widest cell."""
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    print(table_line(header, widths, align))
    print(table_rule(widths))
    for row in rows:
        print(table_line(row, widths, align))


def print_rows_as_they_come(header, rows, align, first_width):
    """A Markdown table printed a row at a time as `rows` gives them, so its
    widths are fixed beforehand: the headers', and for the first column at
    least `first_width` (the longest module name)."""
    widths = [max(len(title), first_width if i == 0 else 0) for i, title in enumerate(header)]
    print(table_line(header, widths, align))
    print(table_rule(widths), flush=True)
    for row in rows:
        print(table_line(row, widths, align), flush=True)


def input_lines():
    """Standard input's lines as words, each as soon as it is written."""
    return (line.split() for line in iter(sys.stdin.readline, ""))


def load_benchmark_json(path):
    """Google Benchmark's results: the context, and for each case in the order
    it was registered (whatever order interleaved repetitions ended in) the
    median of its repetitions, or its one run, or None when it failed."""
    with open(path) as f:
        results = json.load(f)
    cases = {}
    for run in sorted(results["benchmarks"], key=lambda run: run.get("family_index", 0)):
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        cases[run.get("run_name", run["name"])] = None if run.get("error_occurred") else run
    return results, cases


def ns_per_event(run):
    return 1e9 / run["items_per_second"]


def start_load(results):
    load = results["context"].get("load_avg") or ["?"]
    return f"{load[0]:.2f}" if isinstance(load[0], (int, float)) else str(load[0])


def bench(path):
    results, cases = load_benchmark_json(path)
    # Names are "<module>|<case>|<the pass-through case it is set against>".
    rows = {}
    for name, run in cases.items():
        module, case, floor_case = name.split("|")
        rows[name] = (module, case, floor_case,
                      ns_per_event(run) if run else None, run.get("sent_per_event") if run else None)
    floor = {case: ns for (module, case, _, ns, _) in rows.values() if module == "pass-through"}

    context = results["context"]
    repetitions = max(run.get("repetitions", 1) for run in results["benchmarks"])
    print(f"{cpu_model()}, {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz, load average {start_load(results)} at the start; "
          f"ns per event from CPU time, median of {repetitions} runs")
    table = []
    misses = []
    for module, case, floor_case, ns, sent in rows.values():
        if ns is None:
            table.append((module, case, "error", "", ""))
            continue
        base = floor.get(floor_case)
        ratio = f"{ns / base:.2f}x" if base else "n/a"
        if base and module.startswith("rv_") and ns / base > 2.0:
            ratio += " (over 2x)"
            misses.append(f"{module} {case}")
        table.append((module, case, f"{ns:.2f}", ratio, f"{sent:.2f}" if sent is not None else ""))
    print_table(("module", "case", "ns/event", "vs pass-through", "sent/event"), table, "llrrr")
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


def read_instructions(path):
    """Instructions per event for each case, from "<case> <instructions> <events>" lines
    (scripts/bench-lv2.sh's callgrind runs); a case with no events is left out."""
    counted = {}
    with open(path) as f:
        for line in f:
            name, instructions, events = line.rstrip("\n").rsplit(" ", 2)
            if int(events) > 0:
                counted[name] = int(instructions) / int(events)
    return counted


def lv2(path, instructions_path):
    results, cases = load_benchmark_json(path)
    counted = read_instructions(instructions_path)
    # Names are "<plug-in>|<counterpart>|<stream>", "x42 <counterpart>|-|<stream>" and
    # "x42 passthru|floor|<stream>"; each measure is "ns" or "ins" (instructions).
    def figures(name):
        run = cases.get(name)
        if not run:
            return None
        return {"ns": ns_per_event(run), "ins": counted.get(name),
                "allocs": run.get("allocations_per_run"), "kib": run.get("instance_kib")}

    def fmt(value, digits):
        return "?" if value is None else f"{value:.{digits}f}"

    print(f"{cpu_model()}, load average {start_load(results)} at the start; "
          "256-frame blocks at 48000 Hz; ns: median of the repetitions; "
          "instructions: callgrind, one pass over the stream after one to warm up")
    # Against the host's own cost (x42's passthru, which only copies each event,
    # on the same stream): the plug-in's cost over it, and what the plug-in costs
    # above it as a share of what its counterpart costs above it.
    def against(ours, theirs, floor):
        if None in (ours, theirs, floor):
            return None, None
        share = (ours - floor) / (theirs - floor) if theirs > floor else None
        return ours / floor, share

    def shown_share(ours, floor, share):
        if ours is not None and floor is not None and ours < floor:
            return "below passthru"
        return fmt(share, 2)

    table = []
    misses = {"ns": [], "ins": []}
    for name in cases:
        module, counterpart, stream = name.split("|")
        if counterpart in ("-", "floor"):
            continue
        ours = figures(name)
        theirs = figures(f"x42 {counterpart}|-|{stream}")
        floor = figures(f"x42 passthru|floor|{stream}") or {}
        # rv_Keyrange sends each controller to five zones: its goal is on notes.
        judged = stream == "notes" or module != "rv_Keyrange"
        if not (ours and theirs):
            table.append((module, stream, "error", "", counterpart) + ("",) * 7)
            if judged:
                misses["ns"].append(f"{module} ({stream}: error)")
                misses["ins"].append(f"{module} ({stream}: error)")
            continue
        ratios, shares = [], []
        for measure in ("ns", "ins"):
            ratio, share = against(ours[measure], theirs[measure], floor.get(measure))
            ratios.append("?" if ratio is None else f"{ratio:.2f}x")
            shares.append(shown_share(ours[measure], floor.get(measure), share))
            missed = (ratio is None or ratio > 1.25 or ours[measure] > floor[measure] and
                      (share is None or share > 1 / 3) or ours["allocs"] != 0)
            if judged and missed:
                misses[measure].append(f"{module} ({stream})")
        table.append((module, stream, fmt(ours["ns"], 1), fmt(ours["ins"], 0), counterpart,
                      fmt(theirs["ns"], 1), fmt(theirs["ins"], 0), " / ".join(ratios),
                      " / ".join(shares), fmt(ours["allocs"], 2), fmt(ours["kib"], 0),
                      fmt(theirs["kib"], 0)))
    for name in cases:
        if name.startswith("x42 passthru|"):
            floor = figures(name)
            stream = name.split("|")[2]
            if floor:
                table.append(("x42 passthru", stream, fmt(floor["ns"], 1), fmt(floor["ins"], 0))
                             + ("",) * 8)
            else:
                table.append(("x42 passthru", stream, "error") + ("",) * 9)
                misses["ns"].append(f"passthru ({stream}: error)")
                misses["ins"].append(f"passthru ({stream}: error)")
    print_table(("plug-in", "stream", "ns/event", "instructions/event", "x42 counterpart",
                 "its ns/event", "its instructions/event", "vs passthru, ns / instructions",
                 "share, ns / instructions", "allocations per run()", "KiB per instance",
                 "its KiB"), table, "llrrlrrrrrrr")
    print("Goal, each plug-in within 1.25x of passthru per event and its cost above passthru "
          "at most a third of its counterpart's (rv_Keyrange: on notes), 0 allocations:")
    for measure, label in (("ns", "by ns"), ("ins", "by instructions")):
        print(f"  {label}: " + ("met" if not misses[measure]
                                else "missed by " + ", ".join(misses[measure])))


def web(path, load_before, load_after):
    figures = {}
    with open(path) as f:
        for line in f:
            build, module, case, ns = line.rstrip("\n").split("\t")
            figures.setdefault((module, case), {}).setdefault(build, []).append(float(ns))
    table = []
    for (module, case), builds in sorted(figures.items()):
        native = statistics.median(builds["native"])
        wasm = statistics.median(builds["wasm"])
        table.append((module, case, f"{native:.1f}", f"{wasm:.1f}", f"{wasm / native:.2f}x"))
    print_table(("module", "path", "native ns/event", "wasm ns/event", "wasm/native"), table,
                "llrrr")
    print(f"load average (1, 5, 15 min): {load_before} before, {load_after} after")


def page():
    lines = input_lines()
    modules = (tuple(words[1:]) for words in lines if words[:1] == ["module"] and len(words) == 5)
    for words in lines:
        if words[:1] == ["ready"] and len(words) == 3:
            print(f"page ready (request to modules listed), median of {words[1]}: {words[2]} ms")
        elif words[:1] == ["song"] and len(words) == 3:
            print(f"a {int(words[1]) / 1048576:.2f} MB MIDI file ({words[1]} bytes), "
                  f"median of {words[2]}:")
            print_rows_as_they_come(("module", "messages out", "engine ms", "drawn ms"), modules,
                                    "lrrr", 13)


def live(seconds):
    print(f"{cpu_model()}, {len(os.sched_getaffinity(0))} CPUs, "
          f"load average {os.getloadavg()[0]:.2f} at the start;")
    print("jackd dummy backend at 48000 Hz, real-time, asynchronous;")
    print(f"a flood of 1,000 events a cycle for {seconds} s per row")
    failed = False

    def rows():
        nonlocal failed
        for words in input_lines():
            if words[:1] == ["result"] and len(words) >= 8:
                module, period, latency, xruns, worst, median, dropped = words[1:8]
                yield module, period, latency, xruns, worst + "%", median + "%", dropped
            elif words[:1] == ["error"] and len(words) == 3:
                failed = True
                yield words[1], words[2], "error", "", "", "", ""

    print_rows_as_they_come(("module", "period", "added latency, frames", "xruns in flood",
                             "worst callback", "median callback", "dropped"), rows(), "lrrrrrr", 13)
    print("(worst and median callback: kvhost's JACK process callback as a share of the period)")
    return 1 if failed else 0


def main(argv):
    commands = {"bench": (bench, 1), "lv2": (lv2, 2), "web": (web, 3), "page": (page, 0),
                "live": (live, 1)}
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][1]:
        sys.exit(__doc__)
    function, _ = commands[argv[1]]
    return function(*argv[2:]) or 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

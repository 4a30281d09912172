#!/usr/bin/env python3
"""Runs the tests of a build directory under valgrind memcheck, each as CTest
runs it: the same program with the same arguments, in the test's working
directory with its environment.

    memcheck.py BUILD_DIR LOG_DIR JOBS

Reads `ctest --show-only=json-v1` on standard input. Every distinct command
(program, arguments, working directory, environment) runs once, JOBS at a
time. Tests whose program is not an ELF executable of the build directory
(the scripts CTest runs through bash or cmake) are left out. A command fails
when valgrind reports a memory error or a definite, indirect or possible
leak, or when the test itself fails. Each command's valgrind log and output
go to LOG_DIR. Exits 1 when any command failed.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time

VALGRIND = [
    "valgrind", "--tool=memcheck", "--error-exitcode=99",
    # Allocation functions that a test program replaces stay its own (the
    # allocation-counting suites rely on them); memcheck still sees every
    # block through the C library's malloc and free below them.
    "--soname-synonyms=somalloc=nouserintercepts",
    "--leak-check=full", "--show-leak-kinds=definite,indirect,possible",
    "--errors-for-leak-kinds=definite,indirect,possible", "--track-origins=yes",
]


def is_build_program(program, build):
    if not os.path.realpath(program).startswith(build + os.sep):
        return False
    try:
        with open(program, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def commands(tests, build):
    """(name, command, working directory, environment) for each distinct command."""
    seen = set()
    for test in tests:
        command = test.get("command") or []
        if not command or not is_build_program(command[0], build):
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        workdir = properties.get("WORKING_DIRECTORY", build)
        environment = tuple(properties.get("ENVIRONMENT", []))
        key = (tuple(command), workdir, environment)
        if key in seen:
            continue
        seen.add(key)
        # A parameterised test's name ends in "  # GetParam() = ...".
        yield test["name"].split("  #")[0], command, workdir, environment


def run(name, command, workdir, environment, logs):
    base = os.path.join(logs, re.sub(r"[^A-Za-z0-9_.-]", "_", name))
    env = dict(os.environ)
    for setting in environment:
        key, _, value = setting.partition("=")
        env[key] = value
    start = time.monotonic()
    with open(base + ".out", "wb") as out:
        status = subprocess.call(VALGRIND + ["--log-file=" + base + ".log"] + command, cwd=workdir,
                                 env=env, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT)
    return name, status, time.monotonic() - start, base


def tail(path, count, skip_blank_valgrind_lines=False):
    try:
        with open(path, errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return ""
    if skip_blank_valgrind_lines:
        lines = [line for line in lines if not re.fullmatch(r"==\d+== *", line)]
    return "\n".join(lines[-count:])


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    build, logs, jobs = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2]), int(sys.argv[3])
    os.makedirs(logs, exist_ok=True)
    todo = list(commands(json.load(sys.stdin).get("tests", []), build))
    if not todo:
        sys.exit(f"memcheck: no test programs found in {build}")
    failed = []
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        futures = [pool.submit(run, *each, logs) for each in todo]
        for future in concurrent.futures.as_completed(futures):
            name, status, seconds, base = future.result()
            if status == 0:
                print(f"clean  {seconds:6.1f} s  {name}", flush=True)
                continue
            failed.append(name)
            what = "memcheck errors" if status == 99 else f"exit status {status}"
            print(f"FAILED {seconds:6.1f} s  {name}: {what}", flush=True)
            print(tail(base + ".out", 30))
            print(tail(base + ".log", 60, skip_blank_valgrind_lines=True), flush=True)
    minutes = (time.monotonic() - start) / 60
    if failed:
        print(f"memcheck: {len(failed)} of {len(todo)} test commands failed:")
        for name in sorted(failed):
            print(f"  {name}")
        sys.exit(1)
    print(f"memcheck: all {len(todo)} test commands clean ({minutes:.1f} min)")


if __name__ == "__main__":
    main()

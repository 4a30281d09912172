#!/usr/bin/env python3
"""Runs the tests of a build directory under valgrind memcheck, each as CTest
runs it: the same program with the same arguments, in the test's working
directory with its environment.

    memcheck.py BUILD_DIR LOG_DIR JOBS

Reads `ctest --show-only=json-v1` on standard input. The tests CTest runs
one by one from a GoogleTest program (`--gtest_filter=ONE`) run here in one
process per program, working directory and environment, with every one of
their names in its filter: valgrind takes seconds to start a program, and
a program's tests together are what it runs anyway. Every other distinct
command (program, arguments, working directory, environment) runs once, JOBS
at a time. Tests whose program is not an ELF executable of the build directory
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
    "--errors-for-leak-kinds=definite,indirect,possible",
]
# Where an uninitialised value came from: the same errors are found without
# it at little more than half the cost, so only a command that failed runs
# again with it, for its report.
ORIGINS = ["--track-origins=yes"]

# Programs whose tests drive another program, in processes of their own that
# valgrind does not follow: under valgrind only the driver would be checked.
# kvhost's own code is checked in-process by host_tests and by the kvhost
# command CTest runs itself.
DRIVERS = {"kvhost_test"}


def is_build_program(program, build):
    if not os.path.realpath(program).startswith(build + os.sep):
        return False
    try:
        with open(program, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def commands(tests, build):
    """(name, command, working directory, environment) for each command to run."""
    groups = {}  # (program and other arguments, directory, environment) -> names
    for test in tests:
        command = test.get("command") or []
        if not command or not is_build_program(command[0], build):
            continue
        if os.path.basename(command[0]) in DRIVERS:
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        workdir = properties.get("WORKING_DIRECTORY", build)
        environment = tuple(properties.get("ENVIRONMENT", []))
        filters = [a for a in command[1:] if a.startswith("--gtest_filter=")]
        rest = tuple(a for a in command if not a.startswith("--gtest_filter="))
        key = (rest, workdir, environment)
        names = groups.setdefault(key, [])
        if len(filters) == 1:
            pattern = filters[0].partition("=")[2]
            if pattern not in names:
                names.append(pattern)
        elif None not in names:
            names.append(None)  # the command as it stands, once
    for (rest, workdir, environment), names in groups.items():
        program = os.path.basename(rest[0])
        patterns = [n for n in names if n is not None]
        if patterns:
            label = f"{program} ({len(patterns)} tests)"
            yield label, [rest[0], "--gtest_filter=" + ":".join(patterns)] + list(rest[1:]), \
                workdir, environment
        if None in names:
            yield program, list(rest), workdir, environment


def test_count(command):
    """How many tests a command runs: the names in its filter, or one."""
    for argument in command[1:]:
        if argument.startswith("--gtest_filter="):
            return argument.count(":") + 1
    return 1


def run(name, command, workdir, environment, logs, extra=()):
    base = os.path.join(logs, re.sub(r"[^A-Za-z0-9_.-]", "_", name))
    env = dict(os.environ)
    for setting in environment:
        key, _, value = setting.partition("=")
        env[key] = value
    start = time.monotonic()
    with open(base + ".out", "wb") as out:
        status = subprocess.call(VALGRIND + list(extra) + ["--log-file=" + base + ".log"] + command, cwd=workdir,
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
    # The programs with the most tests first: they take longest.
    todo = sorted(commands(json.load(sys.stdin).get("tests", []), build),
                  key=lambda each: -test_count(each[1]))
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
            if status == 99:
                command, workdir, environment = next(
                    (c, w, e) for n, c, w, e in todo if n == name)
                name, status, _, base = run(name, command, workdir, environment, logs, ORIGINS)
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

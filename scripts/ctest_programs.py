#!/usr/bin/env python3
"""Reads `ctest --show-only=json-v1` on standard input and prints one line per test
program of the build directory given as the argument, fields split by '|':
working directory, environment (comma-joined NAME=VALUE), program. Scripts
and programs from outside the build directory are left out; each program once."""
import json, os, sys
build = os.path.realpath(sys.argv[1])
seen = set()
for test in json.load(sys.stdin).get("tests", []):
    command = test.get("command") or []
    if not command:
        continue
    program = command[0]
    if not os.path.realpath(program).startswith(build + os.sep):
        continue
    try:
        with open(program, "rb") as f:
            if f.read(4) != b"\x7fELF":
                continue
    except OSError:
        continue
    if program in seen:
        continue
    seen.add(program)
    workdir, env = ".", []
    for prop in test.get("properties", []):
        if prop["name"] == "WORKING_DIRECTORY":
            workdir = prop["value"]
        elif prop["name"] == "ENVIRONMENT":
            env = prop["value"]
    print(workdir + "|" + ",".join(env) + "|" + program)

#!/usr/bin/env bash
# Builds the linux-x86 flavour and runs its tests under valgrind memcheck
# (32-bit programs; valgrind needs Debian's libc6-dbg:i386 for them) as CTest
# runs them: each program with its arguments, working directory and
# environment, a GoogleTest program's tests together in one process
# (scripts/memcheck.py). Fails
# on any memcheck error, on any definite, indirect or possible leak and on
# any failing test.
#
# MEMCHECK_BUILD_DIR  build directory (default build/linux-x86)
# JOBS                build parallelism and commands run at once (default 2)
set -u
cd "$(dirname "$0")/.."
build="${MEMCHECK_BUILD_DIR:-build/linux-x86}"
jobs="${JOBS:-2}"

cmake --preset linux-x86 -B "$build" >/dev/null || exit 1
cmake --build "$build" -j"$jobs" >/dev/null || exit 1

rm -rf "$build/memcheck"
tests="$(ctest --test-dir "$build" --show-only=json-v1)" || exit 1
python3 scripts/memcheck.py "$build" "$build/memcheck" "$jobs" <<<"$tests"

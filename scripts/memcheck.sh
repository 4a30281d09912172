#!/usr/bin/env bash
# Runs every test executable of the linux-x86 build once under valgrind
# memcheck (32-bit programs; valgrind needs Debian's libc6-dbg:i386 for them).
# Fails on any memcheck error and on any definite, indirect or possible leak.
# The executables are the ones CTest knows, each run once as a whole, in the
# working directory and environment its tests have in CTest.
#
# MEMCHECK_BUILD_DIR  build directory (default build/linux-x86)
# JOBS                build parallelism (default 2)
set -u
cd "$(dirname "$0")/.."
build="${MEMCHECK_BUILD_DIR:-build/linux-x86}"
jobs="${JOBS:-2}"

cmake --preset linux-x86 -B "$build" >/dev/null || exit 1
cmake --build "$build" -j"$jobs" || exit 1

# One line per executable, fields split by '|': working directory,
# environment (comma-joined NAME=VALUE), program. Scripts that CTest runs
# and programs from outside the build directory are skipped.
list="$(ctest --test-dir "$build" --show-only=json-v1 | python3 scripts/ctest_programs.py "$build")" || exit 1
if [ -z "$list" ]; then
  echo "no test executables found in $build"
  exit 1
fi

logs="$build/memcheck"
mkdir -p "$logs"
failed=()
while IFS='|' read -r workdir env program; do
  name="$(basename "$program")"
  log="$PWD/$logs/$name.log"
  echo "=== $name"
  environment=()
  if [ -n "$env" ]; then IFS=, read -r -a environment <<<"$env"; fi
  # Allocation functions that a test program replaces stay its own (the
  # allocation-counting suites rely on them); memcheck still sees every
  # block through the C library's malloc and free below them.
  (cd "$workdir" && env "${environment[@]}" valgrind --tool=memcheck --error-exitcode=99 \
    --soname-synonyms=somalloc=nouserintercepts \
    --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
    --log-file="$log" "$program" </dev/null >"$log.out" 2>&1)
  status=$?
  summary="$(grep -E 'ERROR SUMMARY' "$log" | tail -n 1 | sed 's/^==[0-9]*== //')"
  if [ $status -ne 0 ]; then
    tail -n 30 "$log.out"
    grep -v '^==[0-9]*== *$' "$log" | tail -n 60
    failed+=("$name")
    echo "$name: FAILED (exit $status) $summary"
  else
    echo "$name: clean, $summary"
  fi
done <<<"$list"

if [ "${#failed[@]}" -ne 0 ]; then
  echo "memcheck found errors in: ${failed[*]}"
  exit 1
fi
echo "memcheck: every linux-x86 test executable clean"

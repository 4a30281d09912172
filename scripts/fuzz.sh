#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset) and runs each one for
# FUZZ_SECONDS (default 60) from its seed corpus in fuzz/corpus/<target>.
# New inputs go to a working corpus in the build directory, never into the
# tree. Fails when any target finds a crash, a leak, a hang, a broken host
# invariant or a sanitizer report; the input that did it is kept as
# <build>/fuzz/artifacts/<target>/crash-* (rerun: <target binary> <that file>).
#
# FUZZ_BUILD_DIR  build directory (default build/fuzz)
# FUZZ_TARGETS    space-separated subset of the targets (default: all)
# JOBS            build parallelism (default 2)
set -u
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD_DIR:-build/fuzz}"
jobs="${JOBS:-2}"

cmake --preset fuzz -B "$build" >/dev/null || exit 1
cmake --build "$build" -j"$jobs" --target kv_fuzz_targets || exit 1

targets="${FUZZ_TARGETS:-$(cat "$build/fuzz/targets.txt")}"
if [ -z "${targets//[[:space:]]/}" ]; then
  echo "no fuzz targets were built"
  exit 1
fi

failed=()
summary=()
for target in $targets; do
  binary="$build/fuzz/bin/$target"
  work="$build/fuzz/corpus/$target"
  artifacts="$build/fuzz/artifacts/$target"
  log="$build/fuzz/logs/$target.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  echo "=== $target: ${seconds} s"
  # One process on one core; a single input running over 10 s is a hang, and
  # one allocation over 64 MB is a fault (no input of 4 KB justifies it).
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$work" "${seeds[@]}" >"$log" 2>&1
  status=$?
  runs="$(sed -n 's/^Done \([0-9]*\) runs in .*/\1/p' "$log" | tail -n 1)"
  if [ $status -ne 0 ]; then
    tail -n 60 "$log"
    failed+=("$target")
    summary+=("$target: FAILED (exit $status, log $log)")
  else
    summary+=("$target: ${runs:-?} runs in ${seconds} s, clean")
  fi
done
printf '%s\n' "${summary[@]}"
if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi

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
# JOBS            build parallelism, and how many targets run at once (default 2)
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

# fuzz_one TARGET: one target for `seconds`, its verdict in its own result
# file; JOBS targets run at once, each a process on one core.
fuzz_one() {
  local target="$1"
  local binary="$build/fuzz/bin/$target"
  local work="$build/fuzz/corpus/$target"
  local artifacts="$build/fuzz/artifacts/$target"
  local log="$build/fuzz/logs/$target.log"
  local result="$build/fuzz/logs/$target.result"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  local seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  echo "=== $target: ${seconds} s"
  # A single input running over 10 s is a hang, and one allocation over
  # 64 MB is a fault (no input of 4 KB justifies it).
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$work" "${seeds[@]}" >"$log" 2>&1
  local status=$?
  local runs
  runs="$(sed -n 's/^Done \([0-9]*\) runs in .*/\1/p' "$log" | tail -n 1)"
  if [ $status -ne 0 ]; then
    echo "$target: FAILED (exit $status, log $log)" >"$result"
  else
    echo "$target: ${runs:-?} runs in ${seconds} s, clean" >"$result"
  fi
}

running=0
for target in $targets; do
  rm -f "$build/fuzz/logs/$target.result"
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=()
summary=()
for target in $targets; do
  line="$(cat "$build/fuzz/logs/$target.result" 2>/dev/null || echo "$target: FAILED (no result)")"
  summary+=("$line")
  if [[ "$line" == *FAILED* ]]; then
    tail -n 60 "$build/fuzz/logs/$target.log"
    failed+=("$target")
  fi
done
printf '%s\n' "${summary[@]}"
if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi

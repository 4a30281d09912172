#!/usr/bin/env bash
# `make test`: configures, builds and tests each flavour named on the command
# line, then runs the checks that live outside CTest (scripts/test-extra-*.sh).
#
# The work runs in two lanes at once, each a chain of steps that one after
# the other use build trees no step of the other lane touches, so that a
# core is never idle while the other waits on a link, a JACK test or a
# fuzzer:
#   lane 1: native -> the web tests (they compare with the native kvhost) ->
#           the fuzz targets -> the formatting
#   lane 2: windows-x86 -> linux-x86 -> memcheck (on linux-x86's build) ->
#           the release (it ships windows-x86's binaries) -> the Debian
#           package (of the release's Linux build)
# A flavour not named is left out of its lane. Every step runs even when an
# earlier one failed; each step's output is printed whole when it ends, with
# its time. The exit status is non-zero when any step failed.
set -u
cd "$(dirname "$0")/.."
jobs="${JOBS:-2}"
logs="build/test-all"
rm -rf "$logs"
mkdir -p "$logs"

named() {
  local flavour
  for flavour in "${flavours[@]}"; do [ "$flavour" = "$1" ] && return 0; done
  return 1
}
flavours=("$@")

flavour() {  # configure, build and test one flavour
  local flavour="$1"
  echo "configure and build"
  cmake --preset "$flavour" >/dev/null && cmake --build "build/$flavour" -j"$jobs" || return 1
  echo "test"
  if ! ctest --test-dir "build/$flavour" --output-on-failure -j"$jobs"; then
    # The whole log of a failing run is kept apart: the next run of CTest
    # writes its own over it, and a fault seen once must stay readable.
    local kept
    kept="build/failed-tests/$flavour-$(date -u +%Y%m%dT%H%M%SZ).log"
    mkdir -p build/failed-tests
    cp "build/$flavour/Testing/Temporary/LastTest.log" "$kept" && echo "the whole log: $kept"
    return 1
  fi
}

extra() { bash "scripts/test-extra-$1.sh"; }

# step LANE NAME COMMAND...: runs one step, its output in its own log, and
# prints that log with the step's wall-clock time when it ends.
step() {
  local lane="$1" name="$2"
  shift 2
  local log="$logs/$name.log" started status
  started=$(date +%s)
  "$@" >"$log" 2>&1
  status=$?
  {
    echo "=== $name (lane $lane, $(($(date +%s) - started)) s)$([ "$status" -ne 0 ] && echo ": FAILED")"
    cat "$log"
  } | flock "$logs/.print" cat
  [ "$status" -eq 0 ] || echo "$name" >>"$logs/failed"
  return 0
}

lane1() {
  if named native; then step 1 native flavour native; fi
  step 1 web extra web
  step 1 fuzz extra fuzz
  step 1 format extra format
}
lane2() {
  if named windows-x86; then step 2 windows-x86 flavour windows-x86; fi
  if named linux-x86; then step 2 linux-x86 flavour linux-x86; fi
  step 2 memcheck extra memcheck
  step 2 dist extra dist
  step 2 deb extra deb
}

started=$(date +%s)
lane1 &
lane1_pid=$!
lane2 &
lane2_pid=$!
wait "$lane1_pid" "$lane2_pid"
echo "=== every step done in $(($(date +%s) - started)) s"
if [ -s "$logs/failed" ]; then
  echo "FAILED: $(tr '\n' ' ' <"$logs/failed")"
  exit 1
fi
echo "all flavours passed"

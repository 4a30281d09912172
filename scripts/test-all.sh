#!/usr/bin/env bash
# Configures, builds and tests each flavour named on the command line, then
# runs the extra checks that live outside CTest. Every step runs even when an
# earlier one failed; the exit status is non-zero when any failed.
set -u
cd "$(dirname "$0")/.."
jobs="${JOBS:-2}"
failed=()
for flavour in "$@"; do
  echo "=== $flavour: configure and build"
  if ! { cmake --preset "$flavour" >/dev/null && cmake --build "build/$flavour" -j"$jobs"; }; then
    failed+=("$flavour build")
    continue
  fi
  echo "=== $flavour: test"
  if ! ctest --test-dir "build/$flavour" --output-on-failure -j"$jobs"; then
    failed+=("$flavour tests")
    # The whole log of a failing run is kept apart: the next run of CTest
    # writes its own over it, and a fault seen once must stay readable.
    kept="build/failed-tests/$flavour-$(date -u +%Y%m%dT%H%M%SZ).log"
    mkdir -p build/failed-tests
    cp "build/$flavour/Testing/Temporary/LastTest.log" "$kept" && echo "the whole log: $kept"
  fi
done
for extra in scripts/test-extra-*.sh; do
  [ -e "$extra" ] || continue
  echo "=== $(basename "$extra" .sh)"
  bash "$extra" || failed+=("$(basename "$extra" .sh)")
done
if [ "${#failed[@]}" -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all flavours passed"

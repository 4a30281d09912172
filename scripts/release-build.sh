#!/usr/bin/env bash
# The release build of one preset: optimised, no sanitizers, reproducible,
# the shipped targets only. `make dist` and `make deb` both build through it,
# so the Debian package holds the very binaries of the Linux tarball.
#   release-build.sh windows-x86   kvhost.exe and the .kvm modules
#   release-build.sh dist-linux    kvhost, the .so modules and the LV2 bundle
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-}"
case "$preset" in
  windows-x86) targets=(kv_deliverables) ;;
  dist-linux) targets=(kv_deliverables kv_lv2_bundle) ;;
  *)
    echo "release-build: '$preset' is not a release preset (windows-x86, dist-linux)" >&2
    exit 2
    ;;
esac
echo "=== release build: $preset"
cmake --preset "$preset" >/dev/null
cmake --build "build/$preset" -j"${JOBS:-2}" --target "${targets[@]}" >/dev/null

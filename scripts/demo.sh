#!/usr/bin/env bash
# Runs kvhost's built-in example phrase (a bass line, chords and a melody on
# three channels) through each shipped module (the build's
# packaging/modules.txt) and prints what leaves each pin.
# Usage: scripts/demo.sh [BUILD_DIR] (default build/dist-linux, as `make demo` builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/dist-linux}"
kvhost="$build/kvhost"
if [ ! -x "$kvhost" ]; then
  echo "demo: $kvhost is not built; run 'make demo'" >&2
  exit 1
fi
for module in $(cut -f1 "$build/packaging/modules.txt"); do
  echo "\$ kvhost run $module"
  "$kvhost" run "$module"
  echo
done

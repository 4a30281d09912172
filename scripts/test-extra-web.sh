#!/usr/bin/env bash
# The web engine's tests in `make test`: builds the site (`make web`) and
# runs tests/web in Node against it, comparing with the native kvhost, which
# the native flavour's build left in build/native (built here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/web.sh >/dev/null
if [ ! -x build/native/kvhost ] || [ ! -f build/native/modules/rv_Solonote.so ]; then
  cmake --preset native >/dev/null
  cmake --build build/native -j"${JOBS:-2}" --target kv_deliverables >/dev/null
fi
export KV_WEB_DIR="$PWD/build/web" KVHOST="$PWD/build/native/kvhost"
exec node --test tests/web/*.test.mjs

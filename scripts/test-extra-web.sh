#!/usr/bin/env bash
# The web engine's tests in `make test`: builds the site (`make web`), runs
# tests/web in Node against it, comparing with the native kvhost, which the
# native flavour's build left in build/native (built here when missing), and
# drives the site's page in headless Chromium (tests/web/page).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/web.sh >/dev/null
if [ ! -x build/native/kvhost ] || [ ! -f build/native/packaging/modules.txt ]; then
  cmake --preset native >/dev/null
  cmake --build build/native -j"${JOBS:-2}" --target kv_deliverables >/dev/null
fi
export KV_WEB_DIR="$PWD/build/web" KVHOST="$PWD/build/native/kvhost"
status=0
node --test tests/web/*.test.mjs || status=1
node --test tests/web/page/ || status=1
exit "$status"

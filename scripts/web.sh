#!/usr/bin/env bash
# `make web`: builds the web engine (preset wasm: emscripten, the three
# modules and the host library in one WebAssembly binary) and writes the
# static site to build/web/ (engine.js, rv-modules.js, rv-modules.wasm and
# every file of adapters/web/site/, the service worker's cache named after
# the build), then prints each file's size, as it is and gzipped.
set -euo pipefail
cd "$(dirname "$0")/.."
# emcc's JavaScript optimiser finds Debian's node modules (acorn) here.
export NODE_PATH=/usr/share/nodejs
# One build of the web tree at a time: the release and the web tests both
# ask for it, and `make test` may run them at once. A caller that holds the
# lock already (the release, while it copies the site) says so.
if [ -z "${KV_WEB_LOCKED:-}" ]; then
  mkdir -p build
  exec 9>build/.wasm.lock
  flock 9
fi
cmake --preset wasm >/dev/null
cmake --build build/wasm -j"${JOBS:-2}" --target kv_web >/dev/null
rm -rf build/web
cp -R build/wasm/web build/web
find build/web -type f -exec chmod 0644 {} +
# The service worker's cache is named after the site's files, by a hash of
# them all (its own aside): a build that changes any file replaces the copy
# browsers keep for use offline, and the same files give the same name.
version="$(cd build/web && find . -type f ! -path ./sw.js -printf '%P\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum -- | sha256sum | cut -c1-16)"
sed -i "s/^const VERSION = 'dev';\$/const VERSION = '$version';/" build/web/sw.js
grep -q "^const VERSION = '$version';\$" build/web/sw.js
total=0
total_gz=0
printf '%-28s %10s %10s\n' file bytes gzipped
while IFS= read -r file; do
  bytes=$(stat -c %s "$file")
  gz=$(gzip -9 -n -c "$file" | wc -c)
  total=$((total + bytes))
  total_gz=$((total_gz + gz))
  printf '%-28s %10d %10d\n' "${file#build/web/}" "$bytes" "$gz"
done < <(find build/web -type f | LC_ALL=C sort)
printf '%-28s %10d %10d\n' total "$total" "$total_gz"

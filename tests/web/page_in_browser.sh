#!/usr/bin/env bash
# The site in a real browser: serves SITE over http on a free port (its own
# server, stopped by its process id) and loads index.html in headless
# Chromium, which must show every module the engine lists (MODULE...):
# engine.js, the loader and the .wasm load in a browser as they do in Node.
#
#   page_in_browser.sh SITE MODULE...
set -euo pipefail
site="$1"
shift
log="$(mktemp)"
profile="$(mktemp -d)"
python3 -u -m http.server --bind 127.0.0.1 --directory "$site" 0 >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$log" "$profile"' EXIT
port=""
for _ in $(seq 100); do
  port="$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$log")"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "page_in_browser: the server did not start"; cat "$log"; exit 1; }
page="$(timeout 120 chromium --headless=new --no-sandbox --disable-gpu --no-first-run \
  --user-data-dir="$profile" --virtual-time-budget=20000 --dump-dom \
  "http://127.0.0.1:$port/" 2>/dev/null)"
status=0
grep -q '<p id="status">The modules, running in this page:</p>' <<<"$page" ||
  { echo "page_in_browser: the engine did not load"; grep 'id="status"' <<<"$page"; status=1; }
for module in "$@"; do
  grep -q "<li>$module: " <<<"$page" || { echo "page_in_browser: $module not listed"; status=1; }
done
[ "$status" -eq 0 ] && echo "page_in_browser: index.html lists $* in Chromium"
exit "$status"

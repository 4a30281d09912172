#!/usr/bin/env bash
# Runs a Windows program under wine, quietly, with a wine prefix of the
# project's own so that tests never depend on the user's.
export WINEPREFIX="${WINEPREFIX:-${KV_WINEPREFIX:-$HOME/.cache/kvmodules-wine}}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers: nothing here needs them, and there is no network.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Tests start in parallel: one at a time makes the prefix, and then the
# server, where either is missing.
#
# A program that starts while the wine server is exiting finds its connection
# reset and fails before it runs ("wine client error:0: recvmsg"). The server
# wine starts on its own exits three seconds after the last program ends,
# which the gaps between tests reach; the one started here stays thirty
# seconds, so a run of tests keeps one server. The programs that start first
# on a new server (services, devices, the desktop) live as long as it does
# and keep what they inherit, so wineboot starts them here with no output
# of the test's to hold open. Where a server runs already, this does nothing.
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.kv-ready" ]; then
    wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w >/dev/null 2>&1 9>&- || true
    touch "$WINEPREFIX/.kv-ready"
  fi
  if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
    wine wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"

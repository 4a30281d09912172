#!/usr/bin/env bash
# Runs a Windows program under wine, quietly, with a wine prefix of the
# project's own so that tests never depend on the user's.
export WINEPREFIX="${WINEPREFIX:-${KV_WINEPREFIX:-$HOME/.cache/kvmodules-wine}}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers: nothing here needs them, and there is no network.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/.kv-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Tests start in parallel: only one of them creates the prefix.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.kv-ready" ]; then
      wineboot --init >/dev/null 2>&1 || true
      wineserver -w >/dev/null 2>&1 || true
      touch "$WINEPREFIX/.kv-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"

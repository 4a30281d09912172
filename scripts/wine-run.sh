#!/usr/bin/env bash
# Runs a Windows program under wine, quietly, with a wine prefix of the
# build's own so that tests never depend on the user's.
export WINEPREFIX="${WINEPREFIX:-${KV_WINEPREFIX:-$HOME/.cache/kvmodules-wine}}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -d "$WINEPREFIX" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot --init >/dev/null 2>&1 || true
fi
exec wine "$@"

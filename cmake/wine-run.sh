#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, quietly. Uses $WINEPREFIX when set
# (the test scripts make one with mktemp -d); otherwise a prefix of its own for this one run.
set -euo pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
# No prompts to install the .NET and HTML engines when a prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="$(mktemp -d)"
  export WINEPREFIX
  trap 'wineserver -w >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
  status=0
  wine "$@" || status=$?
  exit "$status"
fi
exec wine "$@"

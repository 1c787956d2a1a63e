#!/usr/bin/env bash
# The plugin's UI module against a stand-in editor and the real one, under a display of its own.
# Usage: lv2_ui_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$2/tests/support/script_lib.sh"
for tool in Xvfb xdotool; do command -v $tool >/dev/null || fail "$tool is missing"; done
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$T/display" >"$T/xvfb.log" 2>&1 &
PIDS+=($!)
within 10 test -s "$T/display" || fail "Xvfb did not start: $(cat "$T/xvfb.log")"
export DISPLAY=":$(head -1 "$T/display")"
"$1/tests/lv2/copper-lv2-ui-tests" >"$T/out" 2>&1 || { cat "$T/out"; fail "the UI module's tests failed"; }
grep -q "SKIPPED" "$T/out" && { cat "$T/out"; fail "a UI test was skipped under the display"; }
check "UI module: $(grep -c '^\[       OK \]' "$T/out") tests passed"

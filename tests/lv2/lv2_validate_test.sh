#!/usr/bin/env bash
# The bundle's data against the LV2 schemas: lv2_validate (sord_validate) must find no error.
# Usage: lv2_validate_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$2/tests/support/script_lib.sh"
bundle="$1/lv2/path/copper-lanterns.lv2"
[ -f "$bundle/manifest.ttl" ] || fail "no bundle at $bundle"
command -v sord_validate >/dev/null || fail "sord_validate is missing (Debian package sordi)"
lv2_validate "$bundle"/*.ttl >"$T/out" 2>&1 || { cat "$T/out"; fail "lv2_validate rejected the bundle"; }
grep -q "Found 0 errors" "$T/out" || { cat "$T/out"; fail "lv2_validate reported errors"; }
check "lv2_validate: $(grep 'Found' "$T/out")"
# Broken data must fail, or the check above proves nothing.
sed 's/lv2:index 2 ;/lv2:index "two" ;/' "$bundle/copper_lanterns.ttl" >"$T/broken.ttl"
if lv2_validate "$bundle/manifest.ttl" "$T/broken.ttl" >"$T/bad" 2>&1 && grep -q "Found 0 errors" "$T/bad"; then
  fail "lv2_validate accepted a port index that is not an integer"
fi
check "a broken port index is rejected"

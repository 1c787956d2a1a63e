#!/usr/bin/env bash
# docs/reference.md is what songc --reference makes from the compiler's tables; a meaning or a
# conversion changed in the tables without regenerating the document fails here.
set -euo pipefail
BUILD="$1"
SRC="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"
"$BUILD/tools/songc/songc" --reference > "$T/reference.md"
if ! diff -u "$SRC/docs/reference.md" "$T/reference.md" > "$T/diff.txt"; then
  head -40 "$T/diff.txt"
  fail "docs/reference.md differs from the tables: regenerate it with songc --reference > docs/reference.md"
fi
check "docs/reference.md matches the compiler's tables"

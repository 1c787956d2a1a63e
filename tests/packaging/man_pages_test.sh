#!/usr/bin/env bash
# Every installed program has a manual page in section 1, and every option its --help lists
# is in that page: a page left behind by a new option fails here.
# Usage: man_pages_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"

cmake --install "$BUILD" --prefix "$T/inst" >"$T/install.log" 2>&1 || fail "cmake --install: $(tail "$T/install.log")"
PROGRAMS=$(ls "$T/inst/bin")
[ -n "$PROGRAMS" ] || fail "nothing installed in bin"
MAN="$T/inst/share/man/man1"

for p in $PROGRAMS; do
  page="$MAN/$p.1.gz"
  [ -f "$page" ] || fail "$p has no manual page $p.1.gz"
  # The page as plain text: roff's escaped hyphens and font changes removed.
  zcat "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(em/-/g' >"$T/$p.txt"
  grep -q "^\.TH \"*${p^^}\"* \"*1\"* " "$T/$p.txt" || fail "$p.1.gz is not a section 1 page: $(grep -m1 '^\.TH' "$T/$p.txt")"
  "$T/inst/bin/$p" --help >"$T/$p.help" 2>"$T/$p.err" || fail "$p --help failed: $(cat "$T/$p.err")"
  # Long options anywhere in the text, short ones where an option line starts.
  options=$( (grep -oE -- '--[a-z0-9][a-z0-9-]*' "$T/$p.help"; grep -oE -- '^ +-[A-Za-z0-9]\b' "$T/$p.help" | tr -d ' ') |
    sort -u)
  [ -n "$options" ] || fail "$p --help lists no options"
  for o in $options; do
    grep -qE -- "(^|[^a-z0-9-])$o([^a-z0-9-]|$)" "$T/$p.txt" || fail "$p(1) does not mention $o, which $p --help lists"
  done
  version=$("$T/inst/bin/$p" --version | head -1)
  grep -qF -- "${version##* }" "$T/$p.txt" || fail "$p(1) does not carry the version of \"$version\""
  check "$p(1): $(echo $options | wc -w) options of --help, version ${version##* }"
done

# The terminal player's keys and the sound system's variables are in copper-render(1).
R="$T/copper-render.txt"
[ -f "$R" ] || fail "no copper-render(1)"
for section in KEYS ENVIRONMENT; do
  grep -q "^\.SH \"*$section\"*$" "$R" || fail "copper-render(1) has no $section section"
done
for word in space left right Escape SDL_AUDIODRIVER AUDIODEV --list-devices; do
  grep -qw -- "$word" "$R" || fail "copper-render(1) does not mention $word"
done
check "copper-render(1) lists the player's keys and the sound environment"

#!/usr/bin/env bash
# Installs the Debian package on this machine, starts the desktop entry's Exec line under a
# virtual display with a window manager as a menu would, sees the window open with the class
# the entry names, quits it with Escape and removes the package again. Needs root, and is
# skipped (77) where copper-lanterns is already installed, so a user's own install is never
# replaced or removed.
# Usage: deb_install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' copper-lanterns 2>/dev/null | grep -q "ok installed"; then
  echo "skipped: copper-lanterns is already installed here and is left as it is"
  exit 77
fi

APP_ID=example.velmoth.CopperLanterns
DESKTOP=/usr/share/applications/$APP_ID.desktop

mkdir "$T/out"
cpack --config "$BUILD/CPackConfig.cmake" -B "$T/out" >"$T/cpack.log" 2>&1 || fail "cpack: $(tail -20 "$T/cpack.log")"
DEB=$(ls "$T"/out/copper-lanterns_*_amd64.deb | head -1)

remove_package() {
  if dpkg-query -W -f='${Status}' copper-lanterns 2>/dev/null | grep -q "ok installed"; then
    dpkg -r copper-lanterns >"$T/remove.log" 2>&1 || echo "FAIL: dpkg -r: $(cat "$T/remove.log")" >&2
  fi
}
trap 'remove_package; cleanup' EXIT

dpkg -i "$DEB" >"$T/install.log" 2>&1 || fail "dpkg -i: $(cat "$T/install.log")"
for p in copper-lanterns copper-render songc songinspect; do
  [ "$(command -v "$p")" = "/usr/bin/$p" ] || fail "$p is not /usr/bin/$p after the install"
  [ "$(man -w "$p" 2>/dev/null)" = "/usr/share/man/man1/$p.1.gz" ] || fail "man does not find $p(1)"
done
[ -f "$DESKTOP" ] || fail "no $DESKTOP"
check "dpkg -i $(basename "$DEB"): the programs on the path, man finds their pages"

desktop 1024 768

# The Exec line as a launcher runs it: field codes dropped, the rest split into words, found on
# the path.
EXEC=$(sed -n 's/^Exec=//p' "$DESKTOP" | head -1)
read -r -a WORDS <<<"$(echo "$EXEC" | sed 's/ *%[fFuUdDnNickvm]//g')"
mkdir "$T/home" "$T/cwd"
(cd "$T/cwd" && exec env -i PATH=/usr/bin:/bin HOME="$T/home" DISPLAY="$DISPLAY" SDL_AUDIODRIVER=dummy \
  "${WORDS[@]}" >"$T/app.log" 2>&1) &
APP_PID=$!
PIDS+=($APP_PID)
WM_CLASS=$(sed -n 's/^StartupWMClass=//p' "$DESKTOP")
WID=$(timeout 10 xdotool search --sync --class "^$WM_CLASS\$" | head -1) ||
  fail "no window of class $WM_CLASS appeared: $(cat "$T/app.log")"
within 5 sh -c "xwininfo -id $WID | grep -q IsViewable" || fail "the window is not shown"
[ "$(readlink "/proc/$APP_PID/exe")" = /usr/bin/copper-lanterns ] ||
  fail "the Exec line started $(readlink "/proc/$APP_PID/exe"), not /usr/bin/copper-lanterns"
CLASS=$(xprop -id "$WID" WM_CLASS)
[ "$CLASS" = "WM_CLASS(STRING) = \"copper-lanterns\", \"$WM_CLASS\"" ] || fail "the window's class is $CLASS"
NAME=$(xprop -id "$WID" WM_NAME)
[[ "$NAME" == *'"Copper_Lanterns - velmoth"'* ]] || fail "the window's name is $NAME"
import -window root "$BUILD/deb_install_window.png" 2>/dev/null || true
check "\"$EXEC\" opened the installed window: $CLASS, $NAME"

xdotool key Escape
within 2 sh -c "! kill -0 $APP_PID 2>/dev/null" || fail "the window did not end on Escape"
rc=0
wait "$APP_PID" || rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc after Escape: $(cat "$T/app.log")"
[ -z "$(ls -A "$T/cwd")" ] || fail "the program left files in its directory: $(ls -A "$T/cwd")"
check "Escape ended it with 0"

dpkg -r copper-lanterns >"$T/remove.log" 2>&1 || fail "dpkg -r: $(cat "$T/remove.log")"
for p in copper-lanterns copper-render songc songinspect; do
  [ ! -e "/usr/bin/$p" ] || fail "/usr/bin/$p is still there after dpkg -r"
done
[ ! -e "$DESKTOP" ] || fail "$DESKTOP is still there after dpkg -r"
check "dpkg -r removed the programs and the desktop entry"

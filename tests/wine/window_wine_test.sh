#!/usr/bin/env bash
# The Win32 window under Wine in a virtual display with a window manager, driven with the
# mouse and the keyboard; window-probe.exe reads back what the window system holds (class,
# styles, rectangles, texts, font, progress range and position). Sound goes through
# DirectSound to an ALSA file device, so what the device played can be read; a second run has
# no sound driver at all. What the static text says is read back: a Render click during Play,
# the whole folder after Render Wave, no sound device.
# Usage: window_wine_test.sh WINDOWS_BUILD_DIR SOURCE_DIR LINUX_BUILD_DIR
set -euo pipefail
WIN=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
LINUX=$(cd "$3" && pwd)
source "$SRC/tests/support/script_lib.sh"
source "$SRC/tests/wine/wine_lib.sh"

APP="$WIN/app/copper-lanterns.exe"
PROBE="$WIN/tests/window-probe.exe"
RENDER="$LINUX/tools/render/copper-render"
WAVE="Copper_Lanterns - velmoth.wav"
TITLE="Copper_Lanterns - velmoth"
[ -f "$APP" ] && [ -f "$PROBE" ] || fail "$APP or $PROBE is not built"

AUDIO="$T/played.raw"
alsa_file_device "$AUDIO"

SCREEN_W=1023 SCREEN_H=767  # odd, to show the centring's integer division
desktop ${SCREEN_W} ${SCREEN_H}
wine_boot

# Drive R: is the scratch directory, so the folder Render Wave names is short enough to be
# shown whole: R:\run\.
ln -s "$T" "$WINEPREFIX/dosdevices/r:"
RUN="$T/run"
mkdir -p "$RUN"
(cd "$RUN" && exec wine "$APP" >"$T/app.log" 2>&1) &
APP_PID=$!
PIDS+=($APP_PID)
WID=$(timeout 30 xdotool search --sync --name "^$TITLE\$" | head -1) || fail "the window did not appear"
within 10 sh -c "xwininfo -id $WID | grep -q IsViewable" || fail "the window is not shown"

probe() { winerun "$PROBE" >"$T/probe.txt" || fail "window-probe found no window: $(cat "$T/probe.txt")"; }
field() {  # field LINE_PATTERN NAME: the NAME=value of the first probe line matching
  awk -v pat="$1" -v name="$2" '$0 ~ pat {for (i = 1; i <= NF; i++) if (index($i, name "=") == 1) {print substr($i, length(name) + 2); exit}}' "$T/probe.txt"
}
text_of() { grep -F "$1" "$T/probe.txt" | sed -n 's/.* text="\(.*\)"$/\1/p' | head -1; }

# The window: class, styles, size, centred position, title; what the window manager sees.
probe
EX=$(((SCREEN_W - 280) / 2)) EY=$(((SCREEN_H - 66) / 2))
LINE=$(grep '^window ' "$T/probe.txt")
# The system adds WS_CLIPSIBLINGS (0x04000000) to every top-level window and drops
# WS_EX_WINDOWEDGE (0x100) from one without a caption or a sizing frame.
[ "$LINE" = "window class=a0 style=94880000 exstyle=00000208 x=$EX y=$EY w=280 h=66 text=\"$TITLE\"" ] ||
  fail "window: $LINE"
check "window class 0xA0, style 0x90880000 (+ clip siblings), topmost and client edge, 280 x 66 at $EX,$EY, title \"$TITLE\""
read -r X Y W H < <(xwininfo -id "$WID" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
  /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
[ "$X $Y $W $H" = "$EX $EY 280 66" ] || fail "the X window is $W x $H at $X,$Y"
xprop -id "$WID" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "not above: $(xprop -id "$WID" _NET_WM_STATE)"
xprop -id "$WID" _NET_FRAME_EXTENTS | grep -q '0, 0, 0, 0' || fail "decorated: $(xprop -id "$WID" _NET_FRAME_EXTENTS)"
check "on the X display: 280 x 66 at $X,$Y, kept above, no frame from the window manager"

# The four controls in their order of creation, from the window's client corner.
grep '^control ' "$T/probe.txt" | sed 's/ cx=[0-9]* cy=[0-9]*//' >"$T/controls.txt"
cat >"$T/controls.want" <<WANT
control class=Button style=50008000 x=10 y=9 w=100 h=21 font=default text="Play"
control class=Static style=58020001 x=118 y=10 w=149 h=17 font=stock text="www.velmoth.example"
control class=Button style=50008000 x=10 y=33 w=100 h=21 font=default text="Render Wave"
control class=msctls_progress32 style=50000001 x=118 y=37 w=150 h=12 font=default text=""
WANT
diff "$T/controls.want" "$T/controls.txt" >&2 || fail "the controls differ (above)"
[ "$(grep '^progress' "$T/probe.txt")" = "progress min=0 max=100 pos=0" ] || fail "$(grep '^progress' "$T/probe.txt")"
check "Play, the static text in the stock font, Render Wave and the bar (0 to 100, at 0) as created"

# DirectSound runs: the device plays, silence until Play.
within 10 sh -c "[ \$(stat -c %s '$AUDIO' 2>/dev/null || echo 0) -gt 200000 ]" || fail "the sound device plays nothing"
silent() {  # silent FROM TO: the bytes the device played in that range are all zero
  /usr/bin/python3 - "$AUDIO" "$1" "$2" <<'PY'
import sys
path, a, b = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "rb") as f:
    f.seek(a)
    data = f.read(b - a)
sys.exit(0 if len(data) == b - a and data.count(0) == len(data) else 1)
PY
}
BEFORE=$(size "$AUDIO")
silent 0 "$BEFORE" || fail "the device played sound before Play"
check "DirectSound streams to the ALSA device: $BEFORE bytes of silence before Play"

click() {  # click TEXT: a left click in the middle of the control showing TEXT
  probe
  local line cx cy
  line=$(grep -F "text=\"$1\"" "$T/probe.txt" | head -1)
  [ -n "$line" ] || fail "no control shows \"$1\""
  cx=$(sed -n 's/.* cx=\([0-9]*\).*/\1/p' <<<"$line")
  cy=$(sed -n 's/.* cy=\([0-9]*\).*/\1/p' <<<"$line")
  xdotool mousemove "$cx" "$cy" click 1
}
button_is() { probe; grep -qF "y=$1 w=100 h=21 cx=" "$T/probe.txt" && [ "$(grep -F " y=$1 w=100 " "$T/probe.txt" | sed -n 's/.* text="\(.*\)"$/\1/p')" = "$2" ]; }

# Play: the button reads Stop and the device gets sound; Render Wave is ignored meanwhile.
static_is() { probe; [ "$(grep '^control class=Static' "$T/probe.txt" | sed -n 's/.* text="\(.*\)"$/\1/p')" = "$1" ]; }
click Play
within 5 button_is 9 Stop || fail "the Play button did not change to Stop"
PLAY_AT=$(size "$AUDIO")
sleep 1.5
click "Render Wave"
within 3 static_is "Playing: Stop, then Render" || fail "a Render click while playing: $(grep '^control class=Static' "$T/probe.txt")"
sleep 1.5
[ ! -e "$RUN/$WAVE" ] || fail "Render Wave was not ignored while playing"
check "Render Wave while playing: nothing rendered, the static text says \"Playing: Stop, then Render\""
click Stop
within 5 button_is 9 Play || fail "the button did not return to Play after Stop"
static_is www.velmoth.example || fail "the message did not give way at the Stop click: $(grep '^control class=Static' "$T/probe.txt")"
STOP_AT=$(size "$AUDIO")
! silent "$PLAY_AT" "$STOP_AT" || fail "no sound reached the device between Play and Stop ($PLAY_AT..$STOP_AT)"
sleep 1.5
QUIET_FROM=$(size "$AUDIO")
sleep 1
QUIET_TO=$(size "$AUDIO")
((QUIET_TO > QUIET_FROM)) || fail "the device stopped playing after Stop"
silent "$QUIET_FROM" "$QUIET_TO" || fail "sound after Stop ($QUIET_FROM..$QUIET_TO)"
check "Play: the button read Stop and $((STOP_AT - PLAY_AT)) bytes with sound were played; Stop: Play again, then silence"

# A press on the window's background drags it.
probe
read -r X Y < <(awk '/^window / {for (i = 1; i <= NF; i++) {if ($i ~ /^x=/) x = substr($i, 3); if ($i ~ /^y=/) y = substr($i, 3)} print x, y}' "$T/probe.txt")
xdotool mousemove $((X + 8)) $((Y + 60))
sleep 0.2
xdotool mousedown 1
sleep 0.3
xdotool mousemove $((X + 18)) $((Y + 65))
sleep 0.2
xdotool mousemove $((X + 48)) $((Y + 90))
sleep 0.3
xdotool mouseup 1
moved() { probe; grep -q "^window .* x=$((X + 40)) y=$((Y + 30)) " "$T/probe.txt"; }
within 5 moved || fail "the window did not follow the drag: $(head -1 "$T/probe.txt")"
check "a press on the background dragged the window by 40,30"

# Render Wave: the same file as the Linux renderer's, the bar at 100, the text back.
T0=$(now_ms)
click "Render Wave"
complete() {
  [ -f "$RUN/$WAVE" ] || return 1
  local n data
  n=$(size "$RUN/$WAVE")
  ((n >= 44)) || return 1
  data=$(od -An -tu4 -j40 -N4 "$RUN/$WAVE" | tr -d ' ')
  [ "$data" != 40000 ] && [ $((data + 44)) -eq "$n" ]
}
within 900 complete || fail "no complete \"$WAVE\" (size $(size "$RUN/$WAVE"))"
TOOK=$(($(now_ms) - T0))
# The static text says where the file went, the whole folder, until the next click.
within 3 static_is 'Saved in R:\run\' || fail "after the export: $(grep '^control class=Static' "$T/probe.txt")"
within 10 button_is 33 "Render Wave" || fail "the Render button does not read Render Wave after the export"
[ "$(grep '^progress' "$T/probe.txt")" = "progress min=0 max=100 pos=100" ] || fail "after the export: $(grep '^progress' "$T/probe.txt")"
mkdir "$T/linux"
(cd "$T/linux" && "$RENDER" >"$T/render.log" 2>&1) || fail "copper-render failed: $(cat "$T/render.log")"
cmp "$RUN/$WAVE" "$T/linux/$WAVE" || fail "the window's file differs from the Linux copper-render's"
check "Render Wave wrote \"$WAVE\" in $TOOK ms, identical to the Linux copper-render's ($(size "$RUN/$WAVE") bytes); bar at 100"

sleep 6
static_is 'Saved in R:\run\' || fail "the message went before the next click: $(grep '^control class=Static' "$T/probe.txt")"
check "the static text said \"Saved in R:\\run\\\" and still did 6 s later"
# An export that cannot write says why and leaves what is in the way.
rm "$RUN/$WAVE"
mkdir "$RUN/$WAVE"
click "Render Wave"
within 60 static_is 'Not saved: see the message' || fail "a failed export says: $(grep '^control class=Static' "$T/probe.txt")"
[ -d "$RUN/$WAVE" ] && [ "$(ls -A "$RUN")" = "$WAVE" ] || fail "the failed export left: $(ls -A "$RUN")"
check "an export onto a folder said \"Not saved: see the message\" (too long with the folder) and left only the folder"

# The system keyboard command closes the window, and that ends the program as Escape does.
xdotool windowactivate --sync "$WID" key alt+F4
within 5 sh -c "! kill -0 $APP_PID 2>/dev/null" || fail "the program still runs 5 s after Alt+F4"
rc=0
wait "$APP_PID" || rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc after Alt+F4"
gone() { ! winerun "$PROBE" >/dev/null 2>&1; }
gone || fail "a window is still there after Alt+F4"
check "Alt+F4 closed the window and ended the program with 0"

# No sound driver at all: Play says so and stays "Play"; Render Wave still writes the file.
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d "" /f >"$T/reg.log" 2>&1 || fail "reg: $(cat "$T/reg.log")"
RUN="$T/mute"
mkdir -p "$RUN"
(cd "$RUN" && exec wine "$APP" >"$T/app2.log" 2>&1) &
APP_PID=$!
PIDS+=($APP_PID)
WID=$(timeout 30 xdotool search --sync --name "^$TITLE\$" | head -1) || fail "the window did not appear without a sound driver"
within 10 sh -c "xwininfo -id $WID | grep -q IsViewable" || fail "the window is not shown"
click Play
within 3 static_is "No sound device to play on" || fail "Play without a sound driver: $(grep '^control class=Static' "$T/probe.txt")"
button_is 9 Play || fail "the button turned to Stop without a sound driver"
click "Render Wave"
within 900 complete || fail "no complete \"$WAVE\" without a sound driver"
within 10 static_is 'Saved in R:\mute\' || fail "after the export without a sound driver: $(grep '^control class=Static' "$T/probe.txt")"
cmp "$RUN/$WAVE" "$T/linux/$WAVE" || fail "the file rendered without a sound driver differs"
check "no sound driver: Play said \"No sound device to play on\" and stayed Play; Render Wave wrote the same file"

# Escape pressed in another program's window ends it, with exit code 0.
wine notepad >"$T/notepad.log" 2>&1 &
PIDS+=($!)
NOTEPAD=$(timeout 30 xdotool search --sync --name 'Notepad' | head -1) || fail "no Notepad window"
xdotool windowactivate --sync "$NOTEPAD"
T0=$(now_ms)
xdotool key Escape
within 3 sh -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running 3 s after Escape"
TOOK=$(($(now_ms) - T0))
rc=0
wait "$APP_PID" || rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc after Escape"
check "Escape pressed in Notepad's window ended the program with 0 within $TOOK ms"
xdotool windowactivate --sync "$NOTEPAD" key alt+F4

#!/usr/bin/env bash
# The window under a virtual display with a window manager, driven as a user would with
# the mouse and the keyboard: placement, title and always-on-top, Play and Stop with the disk
# audio driver, Render Wave against the command-line renderer (a double click runs it once),
# dragging, Escape pressed while another window has the focus, the window manager's close and
# SIGTERM (both quit), and a Render Wave that cannot write (the window says so) or is ended by
# SIGTERM (the previous file stays). What the window says: where the file went (the whole
# folder, home as ~) until the next click, a Render click during Play, no sound device (Render
# Wave still writes), a current directory that cannot be written (the file goes to the music
# folder). Tab and Space work the buttons. At Xft.dpi 192 the window and its text are twice the
# size. Nothing is left in home.
# Usage: window_e2e_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
APP="$BUILD/app/copper-lanterns"
RENDER="$BUILD/tools/render/copper-render"
WAVE="Copper_Lanterns - velmoth.wav"
TITLE="Copper_Lanterns - velmoth"
SHOTS="$BUILD/window_e2e"
mkdir -p "$SHOTS"

source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"
# The program's home, apart from the test tools' own: what it leaves there is checked at the end.
APPHOME="$T/home"
mkdir -p "$APPHOME"

[ -x "$APP" ] || fail "$APP is not built"

# Without a display the program says so and fails, leaving nothing behind.
mkdir "$T/nodisplay"
rc=0
(cd "$T/nodisplay" && env -u DISPLAY SDL_AUDIODRIVER=dummy "$APP" >"$T/nodisplay.out" 2>"$T/nodisplay.err") || rc=$?
[ "$rc" -eq 1 ] || fail "without a display the exit code is $rc, not 1"
grep -qi display "$T/nodisplay.err" || fail "without a display nothing about it on stderr: $(cat "$T/nodisplay.err")"
[ -z "$(ls -A "$T/nodisplay")" ] || fail "without a display files were left: $(ls -A "$T/nodisplay")"
check "no display: exit 1 with \"$(head -1 "$T/nodisplay.err")\""

# An odd screen size shows the centring's integer division.
SCREEN_W=1023 SCREEN_H=767
desktop ${SCREEN_W} ${SCREEN_H}
xterm -geometry 40x5+0+0 -title focus-thief >/dev/null 2>&1 &
PIDS+=($!)
THIEF=$(timeout 10 xdotool search --sync --name '^focus-thief$' | head -1) || fail "no xterm"

# Starts the program in its own working directory, with any VAR=value after it (the disk
# audio driver unless one says otherwise); sets APP_PID and WID.
start_app() {
  local dir=$1
  shift
  mkdir -p "$dir"
  (cd "$dir" && exec env HOME="$APPHOME" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$dir/audio.raw" "$@" "$APP" >"$dir/app.log" 2>&1) &
  APP_PID=$!
  PIDS+=($APP_PID)
  WID=$(timeout 10 xdotool search --sync --name "^$TITLE\$" | head -1) || fail "the window did not appear"
  within 5 sh -c "xwininfo -id $WID | grep -q 'IsViewable'" || fail "the window is not shown"
}

# What the static text's place says, as the window publishes it.
status() { xprop -id "$WID" _COPPER_LANTERNS_STATUS | sed -n 's/^[^=]*= "\(.*\)"$/\1/p'; }
status_is() { [ "$(status)" = "$1" ]; }

geometry() {  # prints "x y width height" of the window on the screen
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

# Holds the keyboard grabbed, as a menu or a screen lock does, until it is ended (by its id:
# python takes the place of the subshell, so the id is its own). Prints
# "grabbed" once the server granted the grab.
grab_keyboard() {
  exec /usr/bin/python3 -u -c '
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(None)
if not d or x.XGrabKeyboard(d, x.XDefaultRootWindow(d), 0, 1, 1, 0) != 0:
    sys.exit("cannot grab the keyboard")
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XSync(d, 0)
print("grabbed")
while True:
    time.sleep(1)
'
}

# The program ends within a second of the key with exit code 0. With "grabbed", another
# client holds the keyboard grab while the key is pressed.
expect_exit_on_escape() {
  xdotool windowactivate --sync "$THIEF"
  local active
  active=$(xdotool getactivewindow)
  [ "$active" = "$THIEF" ] || fail "the xterm did not take the focus"
  local how="with the xterm focused"
  if [ "${1:-}" = grabbed ]; then
    grab_keyboard >"$T/grab.out" 2>&1 &
    GRAB_PID=$!
    PIDS+=($GRAB_PID)
    within 5 grep -q grabbed "$T/grab.out" || fail "the keyboard grab failed: $(cat "$T/grab.out")"
    how="$how and the keyboard grabbed by another client"
  fi
  local t0
  t0=$(now_ms)
  xdotool key Escape
  within 1 sh -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running a second after Escape"
  local took=$(($(now_ms) - t0)) rc=0
  ((took <= 1000)) || fail "ended $took ms after Escape"
  wait "$APP_PID" || rc=$?
  [ "$rc" -eq 0 ] || fail "exit code $rc after Escape"
  check "Escape $how ended the program with 0 within $took ms"
  if [ -n "${GRAB_PID:-}" ]; then
    kill "$GRAB_PID" 2>/dev/null || true
    wait "$GRAB_PID" 2>/dev/null || true
    GRAB_PID=""
  fi
}

# Crop of the window from a screenshot of the whole screen, as raw pixels (for comparing).
crop() {  # crop NAME X Y W H
  import -window root "$T/screen.png"
  convert "$T/screen.png" -crop "$4x$5+$2+$3" +repage "$T/$1.png"
}
pixels_md5() { convert "$T/$1.png" rgb:- | md5sum | cut -d' ' -f1; }

RUN="$APPHOME/run1"
start_app "$RUN"
read -r X Y W H < <(geometry "$WID")
EX=$(((SCREEN_W - 280) / 2)) EY=$(((SCREEN_H - 66) / 2))
[ "$W x $H" = "280 x 66" ] || fail "size $W x $H, not 280 x 66"
[ "$X,$Y" = "$EX,$EY" ] || fail "at $X,$Y, not centred at $EX,$EY"
check "280 x 66 at $X,$Y on a $SCREEN_W x $SCREEN_H screen"
xprop -id "$WID" WM_NAME | grep -qF "\"$TITLE\"" || fail "title: $(xprop -id "$WID" WM_NAME)"
check "title \"$TITLE\""
xprop -id "$WID" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "not above: $(xprop -id "$WID" _NET_WM_STATE)"
xprop -id "$WID" _NET_FRAME_EXTENTS | grep -q '0, 0, 0, 0' || fail "decorated: $(xprop -id "$WID" _NET_FRAME_EXTENTS)"
xdotool windowactivate --sync "$THIEF"
xdotool windowraise "$THIEF"
top=$(xprop -root _NET_CLIENT_LIST_STACKING | awk '{print $NF}')
[ $((top)) -eq $((WID)) ] || fail "the focused xterm went above the window"
check "no caption bar, and kept above the focused xterm"

crop window "$((X - 10))" "$((Y - 10))" 300 86
cp "$T/window.png" "$SHOTS/window.png"
crop playface "$((X + 10))" "$((Y + 9))" 100 21
# The Play button's label, inside the dotted frame that marks the focus once it was clicked.
play_face() { crop "$1" "$((X + 13))" "$((Y + 12))" 94 15; pixels_md5 "$1"; }
PLAY_FACE=$(play_face playlabel)
crop textstart "$((X + 118))" "$((Y + 10))" 149 17

# Play, then Render Wave (ignored while playing), then Stop.
SONG_MS=$("$RENDER" --info | awk '$1 == "length" {print $2}')
[[ "$SONG_MS" =~ ^[0-9]+$ ]] && ((SONG_MS >= 10000)) || fail "the built-in song should last 10 s or more: \"$SONG_MS\" ms"
AUDIO="$RUN/audio.raw"
xdotool mousemove $((X + 60)) $((Y + 19)) click 1
PLAY_AT=$(size "$AUDIO")
sleep 0.5
[ "$(play_face stopface)" != "$PLAY_FACE" ] || fail "the Play button did not change to Stop"
xdotool mousemove $((X + 60)) $((Y + 43)) click 1
within 3 status_is "Playing: Stop, then Render" || fail "a Render click while playing says \"$(status)\""
sleep 1.5
[ ! -e "$RUN/$WAVE" ] || fail "Render Wave was not ignored while playing"
crop textbusy "$((X + 118))" "$((Y + 10))" 149 17
[ "$(pixels_md5 textbusy)" != "$(pixels_md5 textstart)" ] || fail "the window shows nothing for the Render click while playing"
check "Render Wave while playing: nothing rendered, the window says \"$(status)\""
xdotool mousemove $((X + 60)) $((Y + 19)) click 1
STOP_AT=$(size "$AUDIO")
sleep 0.5
[ "$(play_face playface2)" = "$PLAY_FACE" ] || fail "the button did not return to Play after Stop"
within 2 status_is www.velmoth.example || fail "the message did not give way to the address at the Stop click: \"$(status)\""
check "the Play button read Stop while playing and Play again after the second click"
sleep 1.5
END_AT=$(size "$AUDIO")

# Render Wave, clicked twice: the second click queues while the export runs and must not
# start another. The export is complete once its header holds the data size.
xdotool mousemove $((X + 60)) $((Y + 43)) click --repeat 2 --delay 120 1
complete() {
  [ -f "$RUN/$WAVE" ] || return 1
  local n
  n=$(size "$RUN/$WAVE")
  ((n >= 44)) || return 1
  local data
  data=$(od -An -tu4 -j40 -N4 "$RUN/$WAVE" | tr -d ' ')
  [ "$data" != 40000 ] && [ $((data + 44)) -eq "$n" ]
}
within 900 complete || fail "no complete \"$WAVE\" (size $(size "$RUN/$WAVE"))"
sleep 0.3
BYTES=$(size "$RUN/$WAVE")
SONG_FRAMES=$("$RENDER" --info | awk '$1 == "length" {print $4}')
[ "$BYTES" -eq $((44 + 4 * SONG_FRAMES)) ] || fail "$BYTES bytes, not the header and $SONG_FRAMES stereo frames"
check "Render Wave wrote \"$WAVE\", $BYTES bytes: the header and $SONG_FRAMES stereo frames"
within 10 grep -q "wrote $RUN/$WAVE" "$RUN/app.log" || fail "the export's message is not in the log: $(cat "$RUN/app.log")"
crop textsaved "$((X + 118))" "$((Y + 10))" 149 17
cp "$T/textsaved.png" "$SHOTS/render_saved_message.png"
[ "$(pixels_md5 textsaved)" != "$(pixels_md5 textstart)" ] || fail "the window does not say where the file went"
status_is "Saved in ~/run1/" || fail "after Render Wave the window says \"$(status)\", not \"Saved in ~/run1/\""
check "the window says \"$(status)\": the whole folder, home as ~"
sleep 1
[ "$(grep -c "wrote " "$RUN/app.log")" -eq 1 ] && [ -z "$(find "$RUN" -name '.*.part-*')" ] ||
  fail "a second export ran after the double click: $(cat "$RUN/app.log"; ls -A "$RUN")"
check "a double click on Render Wave ran one export"
mkdir "$T/render"
(cd "$T/render" && "$RENDER" >"$T/render.log" 2>&1) || fail "copper-render failed: $(cat "$T/render.log")"
cmp "$RUN/$WAVE" "$T/render/$WAVE" || fail "the window's file differs from copper-render's"
check "identical to copper-render's file"
crop after "$X" "$Y" 280 66
# The export ends with the bar at 100: filled from its left end to its right end.
BAR_RIGHT=$(convert "$T/after.png" -crop 1x1+265+43 -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1)
BAR_LEFT=$(convert "$T/after.png" -crop 1x1+121+43 -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1)
[ "$BAR_RIGHT" = "$BAR_LEFT" ] && [ "$BAR_LEFT" != "#C0C0C0" ] || fail "the bar is not full after the export ($BAR_LEFT .. $BAR_RIGHT)"
check "the progress bar is full after the export"
sleep 5
crop textlater "$((X + 118))" "$((Y + 10))" 149 17
status_is "Saved in ~/run1/" && [ "$(pixels_md5 textlater)" = "$(pixels_md5 textsaved)" ] ||
  fail "the message went before the next click: \"$(status)\""
check "the message still stands more than 6 s later, with the bar full"

# Sound: the disk driver's file holds what the device played. It must have sound between
# the Play and the Stop click, and silence from shortly after Stop.
python3 - "$AUDIO" "$PLAY_AT" "$STOP_AT" "$END_AT" <<'PY' || fail "Play and Stop: see above"
import struct, sys
audio, play_at, stop_at, end_at = sys.argv[1], *map(int, sys.argv[2:5])
raw = open(audio, "rb").read()
def loud(b):
    n = len(b) // 2
    return max((abs(v) for v in struct.unpack(f"<{n}h", b[: n * 2])), default=0)
latency = 44100 * 4 * 8 // 10  # the device buffer (372 ms) and SDL's own, with room to spare
played = loud(raw[play_at: stop_at + latency])
after = loud(raw[stop_at + latency: end_at])
print(f"peak while playing {played}, after Stop {after}")
if end_at - stop_at <= latency:
    sys.exit("too little audio after Stop to judge it")
if played == 0:
    sys.exit("Play produced silence")
if after != 0:
    sys.exit("sound went on after Stop")
PY
check "Play and Stop as heard through the disk audio driver"

# A press on the background drags the window; clicks on the buttons did not move it.
read -r X2 Y2 _ _ < <(geometry "$WID")
[ "$X2,$Y2" = "$X,$Y" ] || fail "the window moved to $X2,$Y2 on button clicks"
xdotool mousemove $((X + 200)) $((Y + 58)) mousedown 1
for i in $(seq 10); do xdotool mousemove $((X + 200 + 10 * i)) $((Y + 58 + 5 * i)); sleep 0.02; done
xdotool mouseup 1
sleep 0.2
read -r X3 Y3 _ _ < <(geometry "$WID")
[ "$X3,$Y3" = "$((X + 100)),$((Y + 50))" ] || fail "dragged to $X3,$Y3, not $((X + 100)),$((Y + 50))"
check "a press on the background dragged the window by 100,50"

expect_exit_on_escape

# The window manager's close quits as Escape does (the window gone and the sound going on would
# leave Escape as the only way out).
RUN="$T/run3"
start_app "$RUN"
xdotool windowactivate --sync "$WID"
xdotool key alt+F4
within 2 sh -c "! kill -0 $APP_PID 2>/dev/null" ||
  fail "the program went on after Alt+F4 ($(xwininfo -id "$WID" 2>&1 | grep -E "Map State|error"); active $(xdotool getactivewindow))"
rc=0
wait "$APP_PID" || rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc after Alt+F4"
check "Alt+F4 ended the program with 0"

RUN="$T/run2"
start_app "$RUN"
expect_exit_on_escape grabbed

# SIGTERM while playing: the program ends at once, the sound stops with it.
RUN="$T/run4"
start_app "$RUN"
read -r X Y _ _ < <(geometry "$WID")
xdotool mousemove $((X + 60)) $((Y + 19)) click 1
within 5 sh -c "[ \$(stat -c %s '$RUN/audio.raw' 2>/dev/null || echo 0) -gt 400000 ]" || fail "Play made no sound"
kill -TERM "$APP_PID"
within 1 sh -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running a second after SIGTERM"
rc=0
wait "$APP_PID" || rc=$?
[ "$rc" -eq 143 ] || fail "exit code $rc after SIGTERM, not 143"
check "SIGTERM while playing ended the program (exit 143) within a second"

# A second copy started while the first is on top (a double click in a menu): it comes up as
# well, above the others, and ends at SIGTERM like the first. Mapped under the always-on-top
# first window it gets no expose until it is above too.
start_app "$T/run4b"
FIRST_PID=$APP_PID
mkdir -p "$T/run4c"
(cd "$T/run4c" && exec env HOME="$APPHOME" SDL_AUDIODRIVER=dummy "$APP" >"$T/run4c/app.log" 2>&1) &
SECOND_PID=$!
PIDS+=($SECOND_PID)
SECOND_WID=$(timeout 10 xdotool search --sync --all --pid "$SECOND_PID" --name "^$TITLE\$" | head -1) || fail "the second copy shows no window"
within 5 sh -c "xprop -id $SECOND_WID _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE" ||
  fail "the second copy is not kept above: $(xprop -id "$SECOND_WID" _NET_WM_STATE)"
within 5 sh -c "xprop -id $SECOND_WID _COPPER_LANTERNS_STATUS | grep -q www.velmoth.example" ||
  fail "the second copy did not get to its loop: $(xprop -id "$SECOND_WID" _COPPER_LANTERNS_STATUS)"
for pid in "$SECOND_PID" "$FIRST_PID"; do
  kill -TERM "$pid"
  within 1 sh -c "! kill -0 $pid 2>/dev/null" || fail "a copy ($pid) still runs a second after SIGTERM"
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" -eq 143 ] || fail "exit code $rc after SIGTERM, not 143"
done
check "a second copy came up above the first and both ended at SIGTERM with 143"

# Render Wave that cannot write: the window says so, and the previous file stays.
MOUNTS=()
# The programs end first: a mount they work in cannot be taken away.
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null || true; done; cleanup' EXIT
RUN="$APPHOME/run5"
mkdir -p "$RUN"
cp "$APPHOME/run1/$WAVE" "$T/previous.wav"
if mount -t tmpfs -o size=45m tmpfs "$RUN" 2>/dev/null; then
  MOUNTS+=("$RUN")
  cp "$T/previous.wav" "$RUN/$WAVE"  # the rest of the 45 MiB cannot hold a second take
  start_app "$RUN"
  how="a full tmpfs"
else
  cp "$T/previous.wav" "$RUN/$WAVE"
  (cd "$RUN" && trap '' XFSZ && ulimit -f 20000 && exec env HOME="$APPHOME" SDL_AUDIODRIVER=dummy "$APP" >"$RUN/app.log" 2>&1) &
  APP_PID=$!
  PIDS+=($APP_PID)
  WID=$(timeout 10 xdotool search --sync --name "^$TITLE\$" | head -1) || fail "the window did not appear"
  how="a file size limit"
fi
read -r X Y _ _ < <(geometry "$WID")
crop textbefore "$((X + 118))" "$((Y + 10))" 149 17
xdotool mousemove $((X + 60)) $((Y + 43)) click 1
within 120 grep -q "cannot write" "$RUN/app.log" || fail "no message for the failed export: $(cat "$RUN/app.log")"
sleep 0.3
crop textfailed "$((X + 118))" "$((Y + 10))" 149 17
cp "$T/textfailed.png" "$SHOTS/render_failed_message.png"
[ "$(pixels_md5 textfailed)" != "$(pixels_md5 textbefore)" ] || fail "the window shows nothing about the failed export"
grep -q "the previous $RUN/$WAVE is untouched" "$RUN/app.log" || fail "the message: $(cat "$RUN/app.log")"
cmp -s "$RUN/$WAVE" "$T/previous.wav" || fail "the failed export changed the previous file"
[ -z "$(find "$RUN" -name '.*.part-*')" ] || fail "the failed export left its temporary file"
FAILED_TEXT=$(status)
[[ "$FAILED_TEXT" == "Not saved in ~/run5/: "* ]] || fail "a failed export says \"$FAILED_TEXT\""
sleep 5
status_is "$FAILED_TEXT" || fail "the failure message went by itself: \"$(status)\""
xdotool mousemove $((X + 60)) $((Y + 19)) click 1
within 10 sh -c "convert '$T/textbefore.png' rgb:- | md5sum | cut -d' ' -f1 > '$T/m1'; \
  import -window root '$T/screen.png'; convert '$T/screen.png' -crop 149x17+$((X + 118))+$((Y + 10)) +repage rgb:- |
  md5sum | cut -d' ' -f1 | cmp -s - '$T/m1'" || fail "the message did not give way to the static text at the next click"
check "Render Wave on $how: \"$(grep "cannot write" "$RUN/app.log")\"; the window said \"Not saved in ~/run5/: ...\" until the next click; the previous file intact"
kill -TERM "$APP_PID"
wait "$APP_PID" || true
for m in "${MOUNTS[@]}"; do umount "$m"; done
MOUNTS=()

# SIGTERM in the middle of Render Wave: the temporary file goes, the previous file stays.
RUN="$T/run6"
mkdir -p "$RUN"
cp "$T/previous.wav" "$RUN/$WAVE"
start_app "$RUN"
read -r X Y _ _ < <(geometry "$WID")
xdotool mousemove $((X + 60)) $((Y + 43)) click 1
within 30 sh -c "[ -n \"\$(find '$RUN' -name '.*.part-*' -size +1M)\" ]" || fail "Render Wave did not start writing"
kill -TERM "$APP_PID"
within 2 sh -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running 2 s after SIGTERM during Render Wave"
rc=0
wait "$APP_PID" || rc=$?
[ "$rc" -eq 143 ] || fail "exit code $rc after SIGTERM during Render Wave"
cmp -s "$RUN/$WAVE" "$T/previous.wav" || fail "SIGTERM during Render Wave changed the previous file"
[ -z "$(find "$RUN" -name '.*.part-*')" ] || fail "SIGTERM during Render Wave left the temporary file"
check "SIGTERM during Render Wave: exit 143, the temporary file removed, the previous file intact"

# Escape or the window manager's close while Render Wave runs: the export finishes (the window
# takes no input until then), then the program ends with 0, leaving the whole file and no
# temporary one.
for key in Escape alt+F4; do
  RUN="$T/run6-$key"
  mkdir -p "$RUN"
  cp "$T/previous.wav" "$RUN/$WAVE"
  start_app "$RUN"
  read -r X Y _ _ < <(geometry "$WID")
  xdotool mousemove $((X + 60)) $((Y + 43)) click 1
  within 30 sh -c "[ -n \"\$(find '$RUN' -name '.*.part-*' -size +1M)\" ]" || fail "Render Wave did not start writing"
  xdotool key "$key"
  within 60 sh -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running a minute after $key during Render Wave"
  rc=0
  wait "$APP_PID" || rc=$?
  [ "$rc" -eq 0 ] || fail "exit code $rc after $key during Render Wave"
  cmp -s "$RUN/$WAVE" "$T/render/$WAVE" || fail "after $key during Render Wave the file is not the whole render"
  [ -z "$(find "$RUN" -name '.*.part-*')" ] || fail "$key during Render Wave left the temporary file"
  check "$key during Render Wave: the export finished, exit 0, the whole file and no temporary one"
done
# No sound device: Play says so and the button stays "Play"; Render Wave needs no device and
# still writes the file.
RUN="$APPHOME/run7"
start_app "$RUN" SDL_AUDIODRIVER=bogus
read -r X Y _ _ < <(geometry "$WID")
xdotool mousemove $((X + 60)) $((Y + 19)) click 1
within 3 status_is "No sound device to play on" || fail "Play without a sound device says \"$(status)\""
sleep 0.5
[ "$(play_face nosoundface)" = "$PLAY_FACE" ] || fail "the button turned to Stop without a sound device"
crop textnosound "$((X + 118))" "$((Y + 10))" 149 17
cp "$T/textnosound.png" "$SHOTS/no_sound_message.png"
[ "$(pixels_md5 textnosound)" != "$(pixels_md5 textstart)" ] || fail "the window shows nothing for Play without a sound device"
grep -q "Audio target 'bogus' not available" "$RUN/app.log" || fail "the reason is not on stderr: $(cat "$RUN/app.log")"
xdotool mousemove $((X + 60)) $((Y + 43)) click 1
within 900 complete || fail "no complete \"$WAVE\" without a sound device (size $(size "$RUN/$WAVE"))"
within 10 status_is "Saved in ~/run7/" || fail "after Render Wave without a sound device: \"$(status)\""
cmp "$RUN/$WAVE" "$T/render/$WAVE" || fail "the file rendered without a sound device differs from copper-render's"
check "no sound device: Play said \"No sound device to play on\" and stayed Play; Render Wave wrote the same file and said \"$(status)\""
kill -TERM "$APP_PID"
wait "$APP_PID" || true

# From the keyboard alone: the focused window's first button is Play, Tab moves to Render
# Wave, Space presses the button that has the focus (drawn with a dotted frame).
RUN="$APPHOME/run8"
start_app "$RUN" SDL_AUDIODRIVER=bogus
read -r X Y _ _ < <(geometry "$WID")
crop unfocused "$X" "$Y" 280 66
xdotool windowactivate --sync "$WID"
sleep 0.3
crop focused "$X" "$Y" 280 66
[ "$(pixels_md5 focused)" != "$(pixels_md5 unfocused)" ] || fail "the focus on Play is not drawn"
xdotool key space
within 3 status_is "No sound device to play on" || fail "Space on Play says \"$(status)\""
xdotool key Tab space
within 900 complete || fail "Tab and Space rendered nothing (size $(size "$RUN/$WAVE"))"
within 10 status_is "Saved in ~/run8/" || fail "after Tab and Space: \"$(status)\""
check "from the keyboard: the focus drawn on Play, Space on it said \"No sound device to play on\", Tab and Space rendered the file"
kill -TERM "$APP_PID"
wait "$APP_PID" || true

# Started in a directory it cannot write (a desktop menu may start it in /): the file goes to
# the music folder that user-dirs.dirs names, and the window says so.
RO="$T/readonly"
mkdir -p "$RO" "$APPHOME/.config" "$APPHOME/Music"
if mount -t tmpfs -o ro tmpfs "$RO" 2>/dev/null; then
  MOUNTS+=("$RO")
else
  chmod 555 "$RO"
fi
printf '%s\n' '# the desktop'"'"'s folders' 'XDG_MUSIC_DIR="$HOME/Music"' >"$APPHOME/.config/user-dirs.dirs"
(cd "$RO" && exec env HOME="$APPHOME" SDL_AUDIODRIVER=dummy "$APP" >"$T/readonly.log" 2>&1) &
APP_PID=$!
PIDS+=($APP_PID)
WID=$(timeout 10 xdotool search --sync --name "^$TITLE\$" | head -1) || fail "the window did not appear"
within 5 sh -c "xwininfo -id $WID | grep -q 'IsViewable'" || fail "the window is not shown"
read -r X Y _ _ < <(geometry "$WID")
xdotool mousemove $((X + 60)) $((Y + 43)) click 1
RUN="$APPHOME/Music"
within 900 complete || fail "nothing in ~/Music from a directory that cannot be written: $(cat "$T/readonly.log")"
within 10 status_is "Saved in ~/Music/" || fail "from a directory that cannot be written the window says \"$(status)\""
grep -q "the current folder $RO cannot be written" "$T/readonly.log" || fail "stderr: $(cat "$T/readonly.log")"
[ -z "$(ls -A "$RO")" ] || fail "something was written into the read-only directory"
check "from a directory it cannot write: the file went to ~/Music and the window said \"$(status)\""
kill -TERM "$APP_PID"
wait "$APP_PID" || true
for m in "${MOUNTS[@]}"; do umount "$m"; done
MOUNTS=()

# At Xft.dpi 192 (a 4K desktop) every size is doubled: the window, its controls and its text.
set_resources() {
  /usr/bin/python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
d = x.XOpenDisplay(None)
data = sys.argv[1].encode()
x.XChangeProperty(d, x.XDefaultRootWindow(d), x.XInternAtom(d, b"RESOURCE_MANAGER", 0), 31, 8, 0, data, len(data))
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
x.XCloseDisplay(d)
PY
}
# Height of what is drawn inside a crop, its frame shaved off.
ink_height() { convert "$T/$1.png" -shave "$2x$2" -fuzz 25% -trim -format '%h' info:; }
set_resources $'Xft.dpi:\t192\n'
RUN="$APPHOME/run9"
start_app "$RUN"
read -r X Y W H < <(geometry "$WID")
EX2=$(((SCREEN_W - 560) / 2)) EY2=$(((SCREEN_H - 132) / 2))
[ "$W x $H" = "560 x 132" ] && [ "$X,$Y" = "$EX2,$EY2" ] || fail "at Xft.dpi 192: $W x $H at $X,$Y, not 560 x 132 at $EX2,$EY2"
crop window192 "$((X - 10))" "$((Y - 10))" 580 152
cp "$T/window192.png" "$SHOTS/window-192dpi.png"
crop play2x "$((X + 20))" "$((Y + 18))" 200 42
crop text2x "$((X + 236))" "$((Y + 20))" 298 34
H1=$(ink_height playface 3) H2=$(ink_height play2x 6)
T1=$(ink_height textstart 1) T2=$(ink_height text2x 2)
((H2 * 10 >= H1 * 17 && H2 * 10 <= H1 * 23)) || fail "the Play label is $H2 px high at 192 dpi, $H1 px at 96"
((T2 * 10 >= T1 * 17 && T2 * 10 <= T1 * 23)) || fail "the static text is $T2 px high at 192 dpi, $T1 px at 96"
check "at Xft.dpi 192: 560 x 132, centred at $X,$Y; the Play label $H1 -> $H2 px high, the static text $T1 -> $T2 px"
kill -TERM "$APP_PID"
wait "$APP_PID" || true
set_resources ""

# Every run had this home: the program left nothing in it but the folders the test made.
LEFT=$(cd "$APPHOME" && find . -mindepth 1 -maxdepth 1 ! -name 'run*' ! -name Music ! -name .config)
[ -z "$LEFT" ] || fail "left in the home directory: $LEFT"
[ "$(cd "$APPHOME/.config" && ls -A)" = user-dirs.dirs ] || fail "left in ~/.config: $(ls -A "$APPHOME/.config")"
check "nothing left in the home directory (no toolkit preferences)"
echo "window end to end: all checks passed"

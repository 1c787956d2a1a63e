#!/usr/bin/env bash
# songc --player --platform windows end to end: the Linux songc joins songs to the Windows
# player program; each player runs under Wine in a virtual display, window-probe.exe reads its
# window name and static text back, Render Wave is clicked and the wave file compared with the
# Linux copper-render's. A player whose song was changed after it was made says "damaged" in its
# static text, plays and writes nothing, and exits with 1.
# Usage: player_wine_test.sh WINDOWS_BUILD_DIR SOURCE_DIR LINUX_BUILD_DIR
set -euo pipefail
WIN=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
LINUX=$(cd "$3" && pwd)
source "$SRC/tests/support/script_lib.sh"
source "$SRC/tests/wine/wine_lib.sh"

SONGC="$LINUX/tools/songc/songc"
RENDER="$LINUX/tools/render/copper-render"
PROBE="$WIN/tests/window-probe.exe"
FIRST="$SRC/examples/first_song.song"
[ -x "$SONGC" ] && [ -x "$RENDER" ] && [ -f "$PROBE" ] || fail "the Linux songc and copper-render, or $PROBE, are not built"

# The Windows player songc finds for itself (the small player's cross build first), and its
# song as songc compiles it.
"$SONGC" --player "$T/first.exe" --platform windows "$FIRST" >"$T/make.out" || fail "songc --player failed"
cat "$T/make.out"
TEMPLATE=$(sed -n 's/.* from \(.*\), song image .*/\1/p' "$T/make.out")
TS=$(size "$TEMPLATE")
"$SONGC" "$FIRST" --image "$T/first.img" >/dev/null
cmp -n "$TS" "$TEMPLATE" "$T/first.exe" || fail "the player's program is not $TEMPLATE"
tail -c +$((TS + 1)) "$T/first.exe" | head -c "$(size "$T/first.img")" | cmp - "$T/first.img" ||
  fail "the song inside is not songc's image"
check "a Windows player of first_song.song: $TEMPLATE ($TS bytes) and the image ($(size "$T/first.img") bytes)"
"$SONGC" --player "$T/groove.exe" --platform windows --bank "$SRC/data/copper_lanterns.song" \
  "$SRC/examples/lantern_groove.mid" >/dev/null 2>"$T/midi.err" || fail "no player of the MIDI file: $(cat "$T/midi.err")"
"$SONGC" --player "$T/lanterns.exe" --platform windows "$SRC/data/copper_lanterns.song" >/dev/null
cp "$T/first.exe" "$T/damaged.exe"
printf '\x55' | dd of="$T/damaged.exe" bs=1 seek=$((TS + 200)) conv=notrunc status=none

alsa_file_device "$T/played.raw"
desktop 1024 768
wine_boot

# start PROGRAM DIR NAME: runs the player in DIR under Wine; sets APP_PID and WID.
start() {
  NAME=$3
  mkdir -p "$2"
  (cd "$2" && exec wine "$1" >"$2/app.log" 2>&1) &
  APP_PID=$!
  PIDS+=($APP_PID)
  WID=$(timeout 30 xdotool search --sync --name "^$NAME\$" | head -1) || fail "no window named \"$NAME\""
  within 10 sh -c "xwininfo -id $WID | grep -q IsViewable" || fail "the window \"$NAME\" is not shown"
}
probe() { winerun "$PROBE" "$NAME" >"$T/probe.txt" || fail "window-probe found no window \"$NAME\": $(cat "$T/probe.txt")"; }
static_text() { probe; grep '^control class=Static' "$T/probe.txt" | sed -n 's/.* text="\(.*\)"$/\1/p'; }
click() {  # click TEXT: a left click in the middle of the control showing TEXT
  probe
  local line
  line=$(grep -F "text=\"$1\"" "$T/probe.txt" | head -1)
  [ -n "$line" ] || fail "no control shows \"$1\""
  xdotool mousemove "$(sed -n 's/.* cx=\([0-9]*\).*/\1/p' <<<"$line")" "$(sed -n 's/.* cy=\([0-9]*\).*/\1/p' <<<"$line")" click 1
}
complete() {  # complete FILE: a wave file whose header holds its data size
  [ -f "$1" ] || return 1
  local n data
  n=$(size "$1")
  ((n >= 44)) || return 1
  data=$(od -An -tu4 -j40 -N4 "$1" | tr -d ' ')
  [ "$data" != 40000 ] && [ $((data + 44)) -eq "$n" ]
}
quit() {  # quit CODE: Escape in the player's own window (Wine sees keys only in its windows)
  xdotool windowactivate --sync "$WID" key Escape
  within 5 sh -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running 5 s after Escape"
  local rc=0
  wait "$APP_PID" || rc=$?
  [ "$rc" -eq "$1" ] || fail "exit code $rc after Escape, not $1"
}
# render DIR WAVE REFERENCE_ARGS...: Render Wave, then the file against the Linux copper-render's.
render() {
  local dir=$1 wave=$2
  shift 2
  click "Render Wave"
  within 600 complete "$dir/$wave" || fail "no complete \"$wave\" in $dir ($(ls -A "$dir"))"
  "$RENDER" -q "$@" -o "$T/reference.wav" || fail "copper-render $* failed"
  cmp "$dir/$wave" "$T/reference.wav" || fail "\"$wave\" differs from the Linux copper-render $*"
}

start "$T/first.exe" "$T/run1" "First Song"
probe
grep -q '^window class=a0 .* text="First Song"$' "$T/probe.txt" || fail "the window: $(grep '^window' "$T/probe.txt")"
[ "$(static_text)" = "First Song" ] || fail "the static text reads \"$(static_text)\""
render "$T/run1" "First Song.wav" --song "$FIRST"
quit 0
check "the first song's player under Wine: window and static text \"First Song\"; \"First Song.wav\" identical to the Linux copper-render --song first_song.song"

start "$T/groove.exe" "$T/run2" "lantern_groove"
render "$T/run2" "lantern_groove.wav" --song "$SRC/examples/lantern_groove.mid" --bank "$SRC/data/copper_lanterns.song"
quit 0
check "the player of lantern_groove.mid over the built-in bank: \"lantern_groove.wav\" identical to the Linux copper-render's"

# The built-in song, every part of the synthesizer at work, through the player made of its source.
start "$T/lanterns.exe" "$T/run4" "Copper_Lanterns - velmoth"
[ "$(static_text)" = "Copper_Lanterns - velmoth" ] || fail "the static text reads \"$(static_text)\""
T0=$(now_ms)
render "$T/run4" "Copper_Lanterns - velmoth.wav" --song "$SRC/data/copper_lanterns.song"
quit 0
check "the built-in song's player: \"Copper_Lanterns - velmoth.wav\" in $(($(now_ms) - T0)) ms, identical to the Linux copper-render's"

# Random songs (the bit-identity check's generator): odd modes, routes and tempos.
for seed in 1 2 3 4 5 6; do
  "$LINUX/tests/copper-randsong" "$seed" "$T/random$seed.img" >/dev/null
  "$SONGC" --player "$T/random$seed.exe" --platform windows "$T/random$seed.img" >/dev/null
  start "$T/random$seed.exe" "$T/random-run$seed" "random$seed"
  render "$T/random-run$seed" "random$seed.wav" --song "$T/random$seed.img"
  quit 0
done
check "six random songs' players: each wave file identical to the Linux copper-render's"

start "$T/damaged.exe" "$T/run3" "damaged song"
[ "$(static_text)" = "damaged: nothing to play" ] || fail "the damaged player's static text reads \"$(static_text)\""
click Play
sleep 1
probe
grep -q 'text="Play"' "$T/probe.txt" || fail "Play stayed on Stop with nothing to play: $(grep Button "$T/probe.txt")"
click "Render Wave"
sleep 2
[ -z "$(find "$T/run3" -name '*.wav')" ] || fail "the damaged player wrote $(find "$T/run3" -name '*.wav')"
quit 1
check "a changed byte: static text \"damaged: nothing to play\", Play went back by itself, no file written, exit 1"
echo "player under Wine: all checks passed"

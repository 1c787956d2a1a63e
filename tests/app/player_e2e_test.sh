#!/usr/bin/env bash
# songc --player end to end on Linux: players made from a song source, an image and a MIDI file
# over a bank, run under a virtual display and driven with the mouse: the window's name and
# static text are the song's, Render Wave writes "TITLE.wav" with the very samples of
# copper-render --song, Play sounds. A player whose song was changed after it was made says
# "damaged", plays and writes nothing and exits with 1; a song that does not compile or that the
# player would refuse makes no player and leaves the previous file at OUT as it was.
# Usage: player_e2e_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
SONGC="$BUILD/tools/songc/songc"
RENDER="$BUILD/tools/render/copper-render"
TEMPLATE="$BUILD/app/copper-player"
FIRST="$SRC/examples/first_song.song"
source "$SRC/tests/support/script_lib.sh"
[ -x "$SONGC" ] && [ -x "$TEMPLATE" ] && [ -x "$RENDER" ] || fail "songc, copper-player or copper-render is not built"

# What cannot be a player: each case leaves the previous file at OUT as it was, and no
# temporary file beside it.
printf 'old player\n' >"$T/previous"
cp "$T/previous" "$T/out"
printf 'ticksPerBeat 96\nendTick 2\ntempp 1 500000 4 4 8\n' >"$T/typo.song"
"$SONGC" "$FIRST" --image "$T/first.img" >/dev/null
head -c 300 "$T/first.img" >"$T/cut.img"
while IFS='|' read -r what args expect; do
  rc=0
  # shellcheck disable=SC2086
  (cd "$T" && "$SONGC" --player out $args >"$T/bad.out" 2>"$T/bad.err") || rc=$?
  [ "$rc" -eq 1 ] || fail "$what: exit $rc, not 1 ($(cat "$T/bad.err"))"
  grep -qF -- "$expect" "$T/bad.err" || fail "$what: the message does not say \"$expect\": $(cat "$T/bad.err")"
  grep -q "no player was written" "$T/bad.err" || fail "$what: the message does not say nothing was written"
  cmp -s "$T/out" "$T/previous" || fail "$what: the previous file at OUT changed"
  [ -z "$(find "$T" -maxdepth 1 -name '.out.part-*')" ] || fail "$what: a temporary file was left"
  check "$what: \"$(head -1 "$T/bad.err")\", exit 1, the previous file kept"
done <<CASES
a source that does not compile|typo.song|typo.song:3: unknown statement 'tempp'
an image the player refuses|cut.img|the player would refuse the song
a title no window can show|--title=caf$(printf '\303\251') $FIRST|the title holds a character outside printable ASCII
no player program to copy|--template=$T/none $FIRST|no Linux player program to copy
a Linux program for Windows|--platform=windows --template=$TEMPLATE $FIRST|is not a Windows program
CASES

# The players: the program unchanged, then the compiled image as the player will read it.
"$SONGC" --player "$T/out" "$FIRST" >"$T/make.out" || fail "songc --player failed"
cat "$T/make.out"
[ -x "$T/out" ] || fail "the player is not executable"
TS=$(size "$TEMPLATE")
cmp -n "$TS" "$TEMPLATE" "$T/out" || fail "the player's program is not the template's"
tail -c +$((TS + 1)) "$T/out" | head -c "$(size "$T/first.img")" | cmp - "$T/first.img" ||
  fail "the song inside is not songc's image of $FIRST"
check "a Linux player of first_song.song replaced the previous file: the program ($TS bytes) and the song image ($(size "$T/first.img") bytes) as songc compiles it"
"$SONGC" --player "$T/lanterns" "$SRC/data/copper_lanterns.song" >/dev/null
tail -c +$((TS + 1)) "$T/lanterns" | head -c "$(size "$BUILD/data/copper_lanterns.img")" |
  cmp - "$BUILD/data/copper_lanterns.img" || fail "the built-in song's player does not hold the built-in image"
check "a player of the built-in song's source holds the built-in image"
"$SONGC" --player "$T/image-player" --title "First Song" "$T/first.img" >/dev/null
"$SONGC" --player "$T/other-player" --title "Other Song" --artist "Someone" "$T/first.img" >/dev/null
"$SONGC" --player "$T/midi-player" --bank "$SRC/data/copper_lanterns.song" "$SRC/examples/lantern_groove.mid" \
  >"$T/midi.out" 2>"$T/midi.err" || fail "no player of the MIDI file: $(cat "$T/midi.err")"
# Damaged after it was made: a changed note byte (checksum), and the trailer cut off.
cp "$T/out" "$T/flipped"
printf '\x55' | dd of="$T/flipped" bs=1 seek=$((TS + 200)) conv=notrunc status=none
head -c -1 "$T/out" >"$T/cut"
chmod +x "$T/flipped" "$T/cut"

desktop 1024 768

# start PROGRAM DIR NAME: runs the player in DIR; sets APP_PID, WID, X and Y.
start() {
  mkdir -p "$2"
  (cd "$2" && exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$2/audio.raw" "$1" >"$2/app.log" 2>&1) &
  APP_PID=$!
  PIDS+=($APP_PID)
  WID=$(timeout 10 xdotool search --sync --name "^$3\$" | head -1) || fail "no window named \"$3\" ($(cat "$2/app.log"))"
  within 5 sh -c "xwininfo -id $WID | grep -q IsViewable" || fail "the window \"$3\" is not shown"
  read -r X Y < <(xwininfo -id "$WID" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
  sleep 0.3
}
# quit CODE: Escape, then the exit code must be CODE.
quit() {
  xdotool key Escape
  within 2 sh -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running after Escape"
  local rc=0
  wait "$APP_PID" || rc=$?
  [ "$rc" -eq "$1" ] || fail "exit code $rc after Escape, not $1"
}
text_md5() {  # the static text's pixels
  import -window root "$T/screen.png"
  convert "$T/screen.png" -crop "149x17+$((X + 118))+$((Y + 10))" +repage rgb:- | md5sum | cut -d' ' -f1
}
complete() {  # complete FILE: a wave file whose header holds its data size
  [ -f "$1" ] || return 1
  local n data
  n=$(size "$1")
  ((n >= 44)) || return 1
  data=$(od -An -tu4 -j40 -N4 "$1" | tr -d ' ')
  [ "$data" != 40000 ] && [ $((data + 44)) -eq "$n" ]
}
# render DIR WAVE REFERENCE_ARGS...: Render Wave, then the file against copper-render's.
render() {
  local dir=$1 wave=$2
  shift 2
  xdotool mousemove $((X + 60)) $((Y + 43)) click 1
  within 300 complete "$dir/$wave" || fail "no complete \"$wave\" in $dir ($(ls -A "$dir"))"
  "$RENDER" -q "$@" -o "$T/reference.wav" || fail "copper-render $* failed"
  cmp "$dir/$wave" "$T/reference.wav" || fail "\"$wave\" differs from copper-render $*"
}

start "$T/out" "$T/run1" "First Song"
FIRST_TEXT=$(text_md5)
render "$T/run1" "First Song.wav" --song "$FIRST"
check "the first song's player: window \"First Song\"; Render Wave wrote \"First Song.wav\", identical to copper-render --song first_song.song ($(size "$T/run1/First Song.wav") bytes)"
quit 0

# The static text shows the title: the same pixels for the same title from an image, others
# for another title.
start "$T/image-player" "$T/run2" "First Song"
[ "$(text_md5)" = "$FIRST_TEXT" ] || fail "the same title from an image shows another static text"
quit 0
start "$T/other-player" "$T/run3" "Other Song - Someone"
[ "$(text_md5)" != "$FIRST_TEXT" ] || fail "another title shows the same static text"
render "$T/run3" "Other Song - Someone.wav" --song "$T/first.img"
quit 0
check "the static text follows the title (same pixels for \"First Song\" from the image, others for \"Other Song - Someone\", whose file is \"Other Song - Someone.wav\")"
start "$T/lanterns" "$T/run4" "Copper_Lanterns - velmoth"
quit 0
# A name too long for the static text is drawn smaller and shortened, inside its box: the
# Play button and the gap beside it look as they do under a short name.
beside_play() {  # the Play button and the gap to the static text, no tooltip over them
  xdotool mousemove 0 0
  sleep 0.2
  import -window root "$T/screen.png"
  convert "$T/screen.png" -crop "108x23+$((X + 9))+$((Y + 8))" +repage rgb:- | md5sum | cut -d' ' -f1
}
LONG="Lanterns over the Harbour at Night, Extended - The Velmoth Chamber Orchestra"
"$SONGC" --player "$T/long-player" --title "${LONG% - *}" --artist "${LONG#* - }" "$T/first.img" >/dev/null
start "$T/image-player" "$T/run6" "First Song"
SHORT_BESIDE=$(beside_play)
quit 0
start "$T/long-player" "$T/run7" "$LONG"
[ "$(beside_play)" = "$SHORT_BESIDE" ] || fail "the long name is drawn over the Play button"
[ "$(text_md5)" != "$FIRST_TEXT" ] || fail "the long name shows nothing of its own"
xprop -id "$WID" _COPPER_LANTERNS_STATUS | grep -qF "\"$LONG\"" || fail "the status: $(xprop -id "$WID" _COPPER_LANTERNS_STATUS)"
quit 0
check "the built-in song's source makes a player named \"Copper_Lanterns - velmoth\"; a name of ${#LONG} characters stays inside the static text's box"

# The MIDI file over its bank: Play sounds, Render Wave as copper-render.
start "$T/midi-player" "$T/run5" "lantern_groove"
xdotool mousemove $((X + 60)) $((Y + 19)) click 1
within 10 sh -c "[ \$(stat -c %s '$T/run5/audio.raw' 2>/dev/null || echo 0) -gt 400000 ]" || fail "Play made no sound"
python3 -c "import sys; d = open(sys.argv[1], 'rb').read(); sys.exit(0 if d.count(0) < len(d) else 1)" "$T/run5/audio.raw" ||
  fail "Play played silence"
xdotool mousemove $((X + 60)) $((Y + 19)) click 1
sleep 0.5
render "$T/run5" "lantern_groove.wav" --song "$SRC/examples/lantern_groove.mid" --bank "$SRC/data/copper_lanterns.song"
quit 0
check "the player of lantern_groove.mid over the built-in bank played sound, and its \"lantern_groove.wav\" is copper-render's"

# Damaged players: the window says so, and says it again at a click on Play or Render Wave,
# which do nothing; exit 1.
for case in flipped cut; do
  dir="$T/damaged-$case"
  start "$T/$case" "$dir" "damaged song"
  grep -q "damaged" "$dir/app.log" || fail "$case: nothing about the damage on standard error: $(cat "$dir/app.log")"
  for button in 19 43; do
    xdotool mousemove $((X + 60)) $((Y + button)) click 1
    within 3 sh -c "xprop -id $WID _COPPER_LANTERNS_STATUS | grep -qF '\"The song is damaged\"'" ||
      fail "$case: a click at y $button says $(xprop -id "$WID" _COPPER_LANTERNS_STATUS)"
    sleep 1
  done
  [ ! -e "$dir/audio.raw" ] || [ "$(tr -d '\0' <"$dir/audio.raw" | wc -c)" -eq 0 ] || fail "$case: the damaged player made sound"
  [ -z "$(find "$dir" -name '*.wav')" ] || fail "$case: the damaged player wrote $(find "$dir" -name '*.wav')"
  quit 1
  check "$case: window \"damaged song\", \"$(head -1 "$dir/app.log")\"; no sound, no file; exit 1"
done
echo "player end to end: all checks passed"

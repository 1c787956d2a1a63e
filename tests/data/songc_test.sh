#!/usr/bin/env bash
# The song compiler and inspector: same source, same bytes; refusals leave no output behind;
# a small song decoded back through the inspector.
set -euo pipefail
BUILD="$1"
SOURCE="$2"
SONGC="$BUILD/tools/songc/songc"
INSPECT="$BUILD/tools/songinspect/songinspect"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# Same source, same bytes, and the same bytes the build embedded.
"$SONGC" "$SOURCE/data/copper_lanterns.song" --image "$WORK/a.img" --cpp "$WORK/a.cpp" --symbol builtinSong
"$SONGC" "$SOURCE/data/copper_lanterns.song" --image "$WORK/b.img" --cpp "$WORK/b.cpp" --symbol builtinSong
cmp -s "$WORK/a.img" "$WORK/b.img" || fail "two compilations differ"
cmp -s "$WORK/a.cpp" "$WORK/b.cpp" || fail "two generated sources differ"
cmp -s "$WORK/a.img" "$BUILD/data/copper_lanterns.img" || fail "the embedded image is not the source's"

# A small song: delta-coded notes, chord tones, a held note, a curve by points, one long gap.
cat > "$WORK/small.song" <<'SONG'
ticksPerBeat 96
tempo 1 500000 4 4 8
endTick 3:1
patch 0 "p"
  voiceLimit 9
  env1 attack 0 gain 100
  route cc7 127 volume
end
chord Am A1 : C4 E4 A4
harmony 1 Am:2
pattern up step 1/4 vel 90
  ^1 ^2:100 ^3' -
end
channel 2
  program 0
end
play 2 up 1 x1
cc 2 7 1 to 2 points 4 ramp 0 120
SONG
"$SONGC" "$WORK/small.song" --image "$WORK/small.img" --report > "$WORK/report.txt"
"$INSPECT" "$WORK/small.img" > "$WORK/inspect.txt"
# Notes C4 E4 A5 (the third tone an octave up, held two steps); the last note ends at tick 384.
expect_line() {
  grep -qE "$2" "$1" || fail "$(basename "$1") lacks: $2"
}
expect_line "$WORK/inspect.txt" '^ +0 +1:1\+0 +C4 +\( 60\) on  90$'
expect_line "$WORK/inspect.txt" '^ +96 +1:2\+0 +E4 +\( 64\) on  100$'
expect_line "$WORK/inspect.txt" '^ +192 +1:3\+0 +A5 +\( 81\) on  90$'
expect_line "$WORK/inspect.txt" '^ +384 +2:1\+0 +A5 +\( 81\) off$'
expect_line "$WORK/inspect.txt" '^  controller 7  4 events$'
expect_line "$WORK/inspect.txt" '^ +288 +1:4\+0 +90$'
expect_line "$WORK/inspect.txt" 'route 0: cc7 +\(  7\) amount 127 \(\+0.9844\) -> volume'
expect_line "$WORK/inspect.txt" '^channel 3: empty$'
expect_line "$WORK/inspect.txt" '^speech block: none'
# 500000 us per beat at 44100 Hz: 229.6875 samples per tick; last event tick 384.
expect_line "$WORK/report.txt" '^length +0:02.000 \(88200 frames at 44100 Hz; the player counts 2000 ms\)$'
expect_line "$WORK/report.txt" '^longest tick +9 of 4095 bytes at bar 1 \(tick 0\)$'
expect_line "$WORK/report.txt" '^ +2 +3 +1 +0 +0 +0 +0 +0 +0 +0 +4 +0  0 p$'
expect_line "$WORK/report.txt" "^peak +0\.[0-9]{3} \(0\.[0-9]{3} of full scale at Play's level\)$"
expect_line "$WORK/report.txt" '^voices +at most 2 of 64 at once, 0 held voices stolen$'
[ "$(wc -l < "$WORK/report.txt")" -le 40 ] || fail "the report of a small song is longer than a screen"

# Refusals: a message naming the fault, a failing exit code, and no output file.
refuse() {
  local expect="$1" body="$2"
  printf 'ticksPerBeat 96\nendTick 5:1\npatch 0\n  voiceLimit 1\nend\n%s\n' "$body" > "$WORK/bad.song"
  rm -f "$WORK/bad.img" "$WORK/bad.cpp"
  if "$SONGC" "$WORK/bad.song" --image "$WORK/bad.img" --cpp "$WORK/bad.cpp" --symbol s 2> "$WORK/err.txt"; then
    fail "accepted: $body"
  elif ! grep -q "$expect" "$WORK/err.txt"; then
    fail "for '$body' expected '$expect', got: $(cat "$WORK/err.txt")"
  fi
  [ -e "$WORK/bad.img" ] || [ -e "$WORK/bad.cpp" ] && fail "output left behind for: $body"
  ls "$WORK" | grep -q '\.tmp$' && fail "temporary file left behind for: $body"
  return 0
}
notes=$'pattern n step 1/4\n  C4 . . .\nend\nplay 0 n 1 x1'
refuse "two events at tick 96" "$notes"$'\ncc 0 7 at 1:2 10\ncc 0 7 1 to 2 step 24 hold 5'
refuse "has controller events but no notes" $'cc 4 1 at 1 10'
refuse "unknown patch parameter 'osc1.colr'" $'patch 1\n  voiceLimit 1\n  osc1 colr 3\nend'
refuse "bad.song:10: channel 0 has an event at bar 6, tick 1920, after the end (bar 5, tick 1536)" "$notes"$'\ncc 0 7 at 6 1'
refuse "starts twice at tick 0" $'pattern two step 1/4\n  C4+C4\nend\nplay 0 two 1 x1'
refuse "outside keys 0..127" $'pattern n step 1/4\n  A27777777777777777 . . .\nend\nplay 0 n 1 x1'
refuse "has no chord" $'pattern c step 1/4\n  ^1\nend\nplay 0 c 1 x1'
refuse "bad.song:10: patch 2 is defined but patch 1 is not: programs are numbered 0, 1, 2 ... without gaps" "$notes"$'\npatch 2\n  voiceLimit 1\nend'
refuse "bad.song:6: usage: tempo POS BPMbpm" $'tempo 1 500000'
refuse "bad.song:6: unknown statement 'tempi' (did you mean 'tempo'?)" $'tempi 1 126bpm'
# 11 channels of 128 keys struck on one tick: 2828 bytes of stream with running status, but the
# player's validation counts three bytes a message, 4224, more than the 4095 it takes in a tick.
chordline=$(python3 -c "
names=['C','C#','D','D#','E','F','F#','G','G#','A','A#','B']
print('+'.join(names[k%12]+str(k//12-1) for k in range(128)))")
body=$'pattern all step 1/4\n  '"$chordline"$'\nend'
for c in $(seq 0 10); do body+=$'\n'"play $c all 1 x1"; done
refuse "bad.song:19: the messages at bar 1, tick 0 take 4224 bytes, more than the 4095 the player takes in one tick" "$body"

if ((fails)); then
  echo "$fails failure(s)" >&2
  exit 1
fi
echo "songc and songinspect: all checks passed"

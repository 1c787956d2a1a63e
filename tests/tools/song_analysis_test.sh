#!/usr/bin/env bash
# The built-in song against its release targets: the analysis renders the mix, the 16-bit
# export and every channel alone and fails when a target is missed. A small song that misses
# them on purpose shows that the check does fail.
set -euo pipefail
BUILD="$1"
SOURCE="$2"
PY=/usr/bin/python3
ANALYSIS="$SOURCE/tools/analyze/song_analysis.py"
RENDER="$BUILD/tools/render/copper-render"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

"$PY" "$ANALYSIS" --render "$RENDER" --image "$BUILD/data/copper_lanterns.img" --builtin \
  --source "$SOURCE/data/copper_lanterns.song" --check || fail "the built-in song misses a target"

# Too loud, still sounding at the last tick, and a mono lead whose held note is taken by the
# next one.
cat > "$WORK/bad.song" <<'SONG'
ticksPerBeat 96
tempo 1 500000 4 4 8
endTick 4:1
master
  reverb decay 38 damping 113 lowCut 56 input 66
  lowCut 15 highCut 115
  comp mode 1 stereo 1 autoGain 1 lookahead 1 threshold 88 ratio 21 attack 63 release 73 gain 99
end
patch 0 "p"
  voiceLimit 9
end
patch 1 "p"
  voiceLimit 9
end
patch 2 "p"
  voiceLimit 9
end
patch 3 "lead"
  voiceLimit 1
  transpose 76
  osc1 mode 3 gain 120
  env1 attack 0 sustain 120 release 40 gain 120
  route cc7 127 volume
end
channel 3
  program 3
end
pattern held step 1/4 vel 90
  A4 - - - - - - - - - - -
end
pattern over step 1/4 vel 90
  . C5 - - - - - - - - - -
end
play 3 held 1 x1
play 3 over 1 x1
SONG
"$BUILD/tools/songc/songc" "$WORK/bad.song" --image "$WORK/bad.img"
set +e
"$PY" "$ANALYSIS" --render "$RENDER" --image "$WORK/bad.img" --check >"$WORK/bad.out" 2>&1
code=$?
set -e
[ "$code" -eq 1 ] || fail "a song that misses its targets gave exit code $code, not 1"
for miss in "MISS  peak" "MISS  integrated loudness" "MISS  the last" \
            "MISS  held lead voices stolen on channel 3: 1"; do
  grep -q "$miss" "$WORK/bad.out" || fail "no '$miss' line for the bad song"
done
grep -q "^  ok    held bass voices stolen on channel 9: 0" "$WORK/bad.out" ||
  fail "a channel without steals is not reported as such"
if [ "$fails" -ne 0 ]; then
  cat "$WORK/bad.out" >&2
  exit 1
fi
echo "song analysis: all checks passed"

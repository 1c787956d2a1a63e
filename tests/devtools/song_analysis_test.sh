#!/usr/bin/env bash
# The built-in song against its release targets: the analysis renders the mix, the 16-bit
# export and every channel alone and fails when a target is missed. A small song that misses
# the release targets on purpose, and a spoilt copy of the built-in song that misses every
# production target, show that the checks do fail.
set -euo pipefail
BUILD="$1"
SOURCE="$2"
PY=/usr/bin/python3
ANALYSIS="$SOURCE/devtools/analyze/song_analysis.py"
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

# The built-in song made to miss every production target at once: each substitution spoils one
# part of the mix, and each must still find its line in the source.
SUBS=(
  's/send.reverb 8 send.delay 4/send.reverb 90 send.delay 40/'   # the pad drowned in reverb and echo
  # a slow pad that hangs over every change
  's/env1 attack 48 decay 90 sustain 112 release 70/env1 attack 96 decay 90 sustain 112 release 100/'
  's/0\.04 48/0.7 48/'   # a gate that hardly closes
  's/^play 3  hook .*$//'   # no lead in the drop
  's/^play 3  themeC .*$/play 3  theme      97   x2/'   # the climax a replay of the theme
  's/^play 3  themeD .*$//'
  's/^play 9  bassRoll   97   to 129/play 9  bass8      97   to 129/'
  's/^play 2  chordHigh  97/play 2  chordBar   97/'
  's/hold 127 pump 1\/4 0.5 48 gate/hold 40 pump 1\/4 0.5 48 gate/'   # and quiet gated chords in the climax
  's/bassBoost 110/bassBoost 0/'   # no lift of the bass's lows
  's/pump 1\/4 0.92 64/pump 1\/4 0.1 64/'   # no ducking
  's/env1 attack 0 decay 36/env1 attack 0 decay 76/'   # a long kick
  's/^  cc7 52$/  cc7 127/'   # loud hats and clap
  's/osc1 mode 3 transpose 76 gain 0/osc1 mode 3 transpose 86 gain 40/'   # a sour bell
  's/bassBoost 48/bassBoost 0/'   # nor of the kick's
  's/route cc7 75 volume/route cc7 68 volume/'   # the choir and the kick quieter
  's/route cc7 72 volume/route cc7 66 volume/'   # the bass quieter
  's/release 44 gain 20/release 44 gain 100/'   # and the hats and clap louder still
)
for sub in "${SUBS[@]}"; do
  [ "$(sed -n "${sub}p" "$SOURCE/data/copper_lanterns.song" | wc -l)" -ge 1 ] ||
    fail "'$sub' no longer changes the song"
  printf '%s\n' "$sub"
done >"$WORK/spoil.sed"
sed -f "$WORK/spoil.sed" "$SOURCE/data/copper_lanterns.song" >"$WORK/spoilt.song"
"$BUILD/tools/songc/songc" "$WORK/spoilt.song" --image "$WORK/spoilt.img"
set +e
"$PY" "$ANALYSIS" --render "$RENDER" --image "$WORK/spoilt.img" --source "$WORK/spoilt.song" \
  --check >"$WORK/spoilt.out" 2>&1
code=$?
set -e
[ "$code" -eq 1 ] || fail "the spoilt song gave exit code $code, not 1"
for miss in "MISS  the silent beat at 88:4" "MISS  best-fit triad .* right after a chord change" \
            "MISS  best-fit triad .* of all" "MISS  the drop (bars 89-96)" "MISS  the break" \
            "MISS  bars 97-128 against the main theme" "MISS  Main theme: .* below 100 Hz" \
            "MISS  Climax: .* below 100 Hz" "MISS  Main theme: the bass ducks" \
            "MISS  Climax: the bass ducks" "MISS  kick tails" "MISS  channel 2 gate, bars 33-64" \
            "MISS  channel 2 gate, bars 89-134" "MISS  Main theme: the hats and clap" \
            "MISS  the bell"; do
  grep -q "$miss" "$WORK/spoilt.out" || fail "no '$miss' line for the spoilt song"
done
if [ "$fails" -ne 0 ]; then
  cat "$WORK/bad.out" "$WORK/spoilt.out" >&2
  exit 1
fi
echo "song analysis: all checks passed"

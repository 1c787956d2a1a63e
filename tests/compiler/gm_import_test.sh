#!/usr/bin/env bash
# General MIDI import end to end, on a file written as a DAW writes one (make_gm_song.py): every
# MIDI channel plays the patch the program map gives its program, the drums of MIDI channel 10
# spread over free channels by the drum map, each drum stem percussive (peak to median of its
# envelope at least 20 dB), and neither the file nor a careless loud mix of it clips at Play's
# level. Map files override the maps; a bad map line names its file and line.
# Usage: gm_import_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"
SONGC="$BUILD/tools/songc/songc"
RENDER="$BUILD/tools/render/copper-render"
PY=/usr/bin/python3
GEN="$SRC/tests/compiler/make_gm_song.py"

"$PY" "$GEN" "$T/gm.mid" --print-map > "$T/parts.txt"
"$SONGC" --midi "$T/gm.mid" -o "$T/gm.img" 2> "$T/report.txt" || { cat "$T/report.txt"; fail "import of the GM file"; }
grep -q "^bank: the General MIDI bank" "$T/report.txt" || fail "the GM file was not taken as General MIDI"
grep -qE "^levels: peak [0-9.]+ \([0-9.]+ of full scale at Play's level\), no clipping at Play's level$" "$T/report.txt" \
  || fail "the report does not give the peak at Play's level"

# Every melodic part: its MIDI channel, counted from 1, beside its song channel, and the family
# patch of its program (programs 1 to 8 patch 0, ... 121 to 128 patch 15).
while read -r channel program name; do
  [ "$program" = 0 ] && continue
  patch=$(((program - 1) / 8))
  grep -qE "^MIDI channel $channel \(song channel $((channel - 1))\) \"$name\": program $program .* -> patch $patch GM " \
    "$T/report.txt" || { cat "$T/report.txt"; fail "MIDI channel $channel (program $program) does not play patch $patch"; }
done < "$T/parts.txt"
grep -qE '^MIDI channel 2 \(song channel 1\) "Finger Bass": patch 4 GM Bass; 32 notes, 1 program change' "$T/report.txt" \
  || fail "the import's channel lines do not name the patch"
grep -q '^markers: Intro at bar 1 beat 1, Verse at bar 5 beat 1' "$T/report.txt" || fail "the markers are not reported"
check "every melodic channel plays its program's family patch, channels counted 1 to 16"

# Drums: the kick stays on song channel 9, the other pieces on channels the file leaves free.
grep -qE '^MIDI channel 10 \(song channel 9\) "Drums": drums' "$T/report.txt" || fail "no drum line for MIDI channel 10"
drum_channel() {  # patch -> song channel, from the report
  sed -nE "s/^  patch $1 GM [A-Za-z ]+ on song channel ([0-9]+).*/\1/p" "$T/report.txt"
}
kick=$(drum_channel 16); snare=$(drum_channel 17); hats=$(drum_channel 18); toms=$(drum_channel 19); cymbals=$(drum_channel 20)
[ "$kick" = 9 ] || fail "the kick is on song channel '$kick', not 9"
for c in "$snare" "$hats" "$toms" "$cymbals"; do
  [ -n "$c" ] || { cat "$T/report.txt"; fail "a drum piece has no channel"; }
  grep -q "^$((c + 1)) " "$T/parts.txt" && fail "drum channel $c is used by the file"
done
[ "$(printf '%s\n' "$kick" "$snare" "$hats" "$toms" "$cymbals" | sort -u | wc -l)" = 5 ] || fail "drum pieces share a channel"
grep -q "keys 42 Closed Hi-Hat, 46 Open Hi-Hat" "$T/report.txt" || fail "the hats do not play keys 42 and 46"
check "drums: kick on song channel 9, snare $snare, hats $hats, toms $toms, cymbals $cymbals"

# Stems: the drums percussive, peak to median envelope (10 ms peaks) at least 20 dB.
"$RENDER" --song "$T/gm.img" --format f32 --stems "$T/stems" > /dev/null
"$PY" - "$T/stems" "$kick" "$snare" "$hats" "$toms" "$cymbals" <<'PY' || fail "a drum stem is not percussive"
import glob, sys
import numpy as np
def load(path):
    d = open(path, 'rb').read()
    i = 12
    while i < len(d):
        n = int.from_bytes(d[i + 4:i + 8], 'little')
        if d[i:i + 4] == b'data':
            return np.frombuffer(d[i + 8:i + 8 + n], dtype='<f4').reshape(-1, 2)
        i += 8 + n + (n & 1)
    raise SystemExit(path + ': no data chunk')
bad = 0
for c in sys.argv[2:]:
    files = glob.glob(f'{sys.argv[1]}/*{int(c):02d}*.wav') or glob.glob(f'{sys.argv[1]}/*{c}*.wav')
    if not files:
        print('no stem for channel', c, sorted(glob.glob(sys.argv[1] + '/*')))
        bad = 1
        continue
    x = np.abs(load(files[0])).max(axis=1)
    env = x[: len(x) // 441 * 441].reshape(-1, 441).max(axis=1)
    ratio = 20 * np.log10(env.max() / max(np.median(env), 1e-9))
    print(f'channel {c}: peak {env.max():.3f}, peak to median {ratio:.1f} dB')
    bad |= int(ratio < 20)
sys.exit(bad)
PY
check "every drum stem is percussive"

# A player made of the file holds the very image songc --midi makes: the same bank choice, the
# same mapping and levels.
TEMPLATE="$BUILD/app/copper-player"
if [ -x "$TEMPLATE" ]; then
  "$SONGC" --player "$T/gm-player" --template "$TEMPLATE" "$T/gm.mid" > /dev/null 2> "$T/player.txt" \
    || { cat "$T/player.txt"; fail "no player of the GM file"; }
  tail -c +$(($(stat -c %s "$TEMPLATE") + 1)) "$T/gm-player" | head -c "$(stat -c %s "$T/gm.img")" | cmp -s - "$T/gm.img" \
    || fail "the player of the GM file does not hold songc --midi's image ($(head -1 "$T/player.txt"))"
  check "a player made of the GM file holds songc --midi's image"
fi

# Play's level: nothing beyond 16 bits, for the file and for a loud mix of it (every velocity and
# volume at 127), and the report says the peak there.
"$PY" "$GEN" "$T/loud.mid" --loud
"$SONGC" --midi "$T/loud.mid" -o "$T/loud.img" 2> "$T/loud.txt" || { cat "$T/loud.txt"; fail "import of the loud file"; }
for song in gm loud; do
  "$RENDER" --song "$T/$song.img" --device-gain -o "$T/$song.wav" > "$T/$song.render.txt"
  grep -qE '^clipped +0 samples' "$T/$song.render.txt" \
    || { cat "$T/$song.render.txt"; fail "$song.mid clips at Play's level"; }
done
grep -qE "^levels: peak 0\.[0-9]+ \(1\.[0-9]+ of full scale at Play's level\); every channel's controller 7 scaled by 0\.[0-9]+: peak now" \
  "$T/loud.txt" || { cat "$T/loud.txt"; fail "the loud mix was not brought down"; }
check "neither the file nor its loud mix clips at Play's level"

# Map files: a program to another patch, a key left out, a snare played higher; bad lines.
printf '# the piano plays the organ\n1 2\n' > "$T/programs.map"
printf '42 none\n38 "GM Snare" 70\n' > "$T/drums.map"
"$SONGC" --midi "$T/gm.mid" --program-map "$T/programs.map" --drum-map "$T/drums.map" -o "$T/mapped.img" \
  2> "$T/mapped.txt" || { cat "$T/mapped.txt"; fail "import with map files"; }
grep -qE '^MIDI channel 1 \(song channel 0\) "Grand Piano": program 1 .* -> patch 2 GM Organ \(.*programs.map:2\)' \
  "$T/mapped.txt" || { cat "$T/mapped.txt"; fail "the program map was not applied"; }
grep -qE '^  left out: [0-9]+ notes of key 42 Closed Hi-Hat' "$T/mapped.txt" || fail "key 42 was not left out"
refuse_map() {  # option content expected
  printf '%s\n' "$2" > "$T/bad.map"
  rm -f "$T/bad.img"
  if "$SONGC" --midi "$T/gm.mid" "$1" "$T/bad.map" -o "$T/bad.img" 2> "$T/bad.txt"; then fail "accepted the map: $2"; fi
  grep -qF "$3" "$T/bad.txt" || fail "for the map '$2' expected '$3', got: $(cat "$T/bad.txt")"
  [ ! -e "$T/bad.img" ] || fail "an image was left behind for the map: $2"
}
refuse_map --program-map $'# fine\n129 3' "bad.map:2: bad program '129'"
refuse_map --program-map '1 "No Such Patch"' 'bad.map:1: the bank has no patch "No Such Patch"'
refuse_map --drum-map '36 16 128' "bad.map:1: bad played key '128'"
refuse_map --drum-map '36' "bad.map:1: expected KEY[-KEY] PATCH [PLAYED-KEY]"
check "map files override the maps; a bad line names its file and line"

# A file for the built-in song's patches stays with them.
"$SONGC" --midi "$SRC/examples/lantern_groove.mid" -o "$T/groove.img" 2> "$T/groove.txt"
grep -q "copper_lanterns.song$" "$T/groove.txt" || { cat "$T/groove.txt"; fail "the MIDI example was taken as General MIDI"; }
cmp -s "$T/groove.img" "$BUILD/examples/lantern_groove.img" || fail "the MIDI example compiles differently"
check "the MIDI example keeps the built-in song's patches"

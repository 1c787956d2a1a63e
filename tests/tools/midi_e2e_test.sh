#!/usr/bin/env bash
# MIDI end to end. Round trips: the export of an image, imported over that image's own source,
# compiles to the very same image (built-in song, speech demo, MIDI example, random songs), and
# renders the same floats. The MIDI example: every channel alone sounds where its track has
# notes, starts each isolated note within one synthesizer frame of its time, and the lead and
# the bass play the pitches their tracks hold. copper-render takes sources and MIDI files as
# --song, and the first song of the walkthrough renders.
# Usage: midi_e2e_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"
SONGC="$BUILD/tools/songc/songc"
INSPECT="$BUILD/tools/songinspect/songinspect"
RENDER="$BUILD/tools/render/copper-render"

roundtrip() {  # name image bank
  "$INSPECT" --midi "$T/$1.mid" "$2" 2>"$T/$1.export.log" || { cat "$T/$1.export.log"; fail "export of $1"; }
  "$SONGC" --midi "$T/$1.mid" --bank "$3" -o "$T/$1.back.img" 2>"$T/$1.import.log" \
    || { cat "$T/$1.import.log"; fail "import of $1"; }
  cmp -s "$2" "$T/$1.back.img" || fail "$1: the image back from MIDI differs from the original"
  if grep -q "not held\|merged" "$T/$1.import.log"; then cat "$T/$1.import.log"; fail "$1: the import dropped or merged events"; fi
}
roundtrip builtin "$BUILD/data/copper_lanterns.img" "$SRC/data/copper_lanterns.song"
roundtrip speech "$BUILD/examples/speech_demo.img" "$SRC/examples/speech_demo.song"
roundtrip groove "$BUILD/examples/lantern_groove.img" "$SRC/data/copper_lanterns.song"
check "built-in song, speech demo and MIDI example: MIDI and back gives the same image"
# Random songs carry their own bank: the image itself serves as it.
if [ -x "$BUILD/tests/copper-randsong" ]; then
  for seed in 1 2 3 4 5; do
    "$BUILD/tests/copper-randsong" "$seed" "$T/random$seed.img"
    roundtrip "random$seed" "$T/random$seed.img" "$T/random$seed.img"
  done
  check "five random songs: MIDI and back gives the same image"
fi
"$RENDER" --format f32 -o "$T/builtin.wav" >/dev/null
"$RENDER" --song "$T/builtin.mid" --bank "$SRC/data/copper_lanterns.song" --format f32 -o "$T/builtin.back.wav" \
  >/dev/null 2>"$T/render.log" || { cat "$T/render.log"; fail "copper-render --song FILE.mid"; }
cmp -s "$T/builtin.wav" "$T/builtin.back.wav" || fail "the built-in song through MIDI renders different floats"
check "the built-in song through MIDI, compiled in memory by copper-render, renders the same floats"

# Refusals: a file that is not MIDI, a bank that is missing; a message and no image.
printf 'RIFF....' > "$T/not.mid"
if "$SONGC" --midi "$T/not.mid" -o "$T/not.img" 2>"$T/not.log"; then fail "songc took a file that is not MIDI"; fi
grep -q "not.mid: not a Standard MIDI File" "$T/not.log" || { cat "$T/not.log"; fail "no message for a file that is not MIDI"; }
if "$SONGC" --midi "$T/builtin.mid" --bank "$T/missing.song" -o "$T/not.img" 2>"$T/bank.log"; then fail "songc took a missing bank"; fi
grep -q "cannot read $T/missing.song" "$T/bank.log" || { cat "$T/bank.log"; fail "no message for a missing bank"; }
[ ! -e "$T/not.img" ] || fail "a refused import left an image"
check "songc --midi refuses a file that is not MIDI and a missing bank, leaving no image"

# A source given to --song is compiled in memory: the same floats as its compiled image.
"$RENDER" --song "$SRC/examples/first_song.song" --format f32 -o "$T/first.wav" >"$T/first.log"
"$RENDER" --song "$BUILD/examples/first_song.img" --format f32 -o "$T/first.img.wav" >/dev/null
cmp -s "$T/first.wav" "$T/first.img.wav" || fail "--song SOURCE renders differently from its image"
grep -Eq '^peak +0\.[1-4]' "$T/first.log" || { cat "$T/first.log"; fail "the first song's peak is not between 0.1 and 0.45"; }
check "the first song renders from its source, peak $(sed -n 's/^peak *\([0-9.]*\).*/\1/p' "$T/first.log")"
# A source error names the file and the line, and leaves no output.
printf 'ticksPerBeat 96\nendTick 2:1\ntempp 1 500000 4 4 8\n' > "$T/bad.song"
if "$RENDER" --song "$T/bad.song" -o "$T/bad.wav" 2>"$T/bad.log"; then fail "a bad source rendered"; fi
grep -q "bad.song:3: unknown statement 'tempp' (did you mean 'tempo'?)" "$T/bad.log" || { cat "$T/bad.log"; fail "no file:line message"; }
[ ! -e "$T/bad.wav" ] || fail "a failed compile left a wave file"
check "a source error: file:line, a suggestion, no output"

# The MIDI example, channel by channel: over the built-in bank every channel sounds at its
# notes; over a bank of plain sines without effects, with no release, every note starts within
# one synthesizer frame of its time and sounds at its key's pitch (each tone of a chord too).
cat > "$T/sines.song" <<'SONG'
ticksPerBeat 96
endTick 2:1
SONG
for p in $(seq 0 11); do
  printf 'patch %d\n  voiceLimit 16\n  transpose 76\n  osc1 mode 3 gain 100\n  env1 attack 0 decay 0 sustain 128 release 0 gain 100\n  volume 100\nend\n' "$p" >> "$T/sines.song"
done
"$SONGC" --midi "$SRC/examples/lantern_groove.mid" --bank "$T/sines.song" -o "$T/sines.img" 2>/dev/null
CHANNELS="2 3 6 7 9 10"
for c in $CHANNELS; do
  "$RENDER" --song "$BUILD/examples/lantern_groove.img" --solo "$c" --format f32 -o "$T/solo$c.wav" >/dev/null &
  PIDS+=($!)
  "$RENDER" --song "$T/sines.img" --solo "$c" --format f32 -o "$T/sine$c.wav" >/dev/null &
  PIDS+=($!)
done
for p in "${PIDS[@]}"; do wait "$p" || fail "a solo render failed"; done
PIDS=()
/usr/bin/python3 - "$SRC/examples/lantern_groove.mid" "$T" $CHANNELS <<'EOF' || fail "the MIDI example's notes did not arrive"
import struct, sys
import numpy as np

RATE, FRAME = 44100, 128
path, work, channels = sys.argv[1], sys.argv[2], [int(c) for c in sys.argv[3:]]

# An independent reading of the file: every channel event and tempo change, notes per channel.
data = open(path, 'rb').read()
assert data[:4] == b'MThd'
ppq = struct.unpack('>H', data[12:14])[0]
pos, events, tempo, tempo_ticks = 14, [], 500000, []
while pos < len(data):
    length = struct.unpack('>I', data[pos + 4:pos + 8])[0]
    body, i, tick, status = data[pos + 8:pos + 8 + length], 0, 0, 0
    pos += 8 + length
    while i < len(body):
        delta = 0
        while True:
            b = body[i]; i += 1
            delta = (delta << 7) | (b & 0x7F)
            if b < 0x80:
                break
        tick += delta
        if body[i] == 0xFF:
            kind, n = body[i + 1], body[i + 2]
            if kind == 0x51:
                tempo = int.from_bytes(body[i + 3:i + 6], 'big')
                tempo_ticks.append(tick)
            i += 3 + n
            continue
        if body[i] >= 0x80:
            status = body[i]; i += 1
        d = body[i:i + (1 if status & 0xF0 in (0xC0, 0xD0) else 2)]
        i += len(d)
        events.append((tick, status, bytes(d)))
notes = {c: [] for c in range(16)}
open_notes = {}
for tick, status, d in sorted(events, key=lambda e: e[0]):
    ch, kind = status & 15, status & 0xF0
    if kind == 0x90 and d[1] > 0:
        open_notes.setdefault((ch, d[0]), []).append(tick)
    elif kind in (0x80, 0x90):
        notes[ch].append((open_notes[(ch, d[0])].pop(0), tick, d[0]))

# The player's own clock: whole samples per span between event ticks, the remainders carried
# only through the 32-bit wrap of their sum.
ticks = sorted({t for t, _, _ in events} | set(tempo_ticks))
divisor, factor = ppq * 10000, (RATE // 100) * tempo
at, remainder, clock = 0, 0, {}
for a, b in zip(ticks, ticks[1:] + [None]):
    clock[a] = at
    if b is None:
        break
    q, r = divmod((b - a) * factor, divisor)
    remainder += r
    if remainder >= 2 ** 32:
        remainder -= 2 ** 32
        q += 1
    at += q

def read(name):
    raw = open(f'{work}/{name}.wav', 'rb').read()
    p = 12
    while p < len(raw):
        tag, size = raw[p:p + 4], struct.unpack('<I', raw[p + 4:p + 8])[0]
        if tag == b'data':
            return np.frombuffer(raw[p + 8:p + 8 + size], '<f4').reshape(-1, 2).mean(axis=1).astype(np.float64)
        p += 8 + size
    raise SystemExit('no data chunk')

def level(x, key):
    """Magnitude of the key's frequency in a Hann-windowed stretch."""
    w = (x - x.mean()) * np.hanning(len(x))
    f = 440 * 2 ** ((key - 69) / 12)
    return abs(np.dot(w, np.exp(-2j * np.pi * f * np.arange(len(x)) / RATE)))

failures = 0
def bad(msg):
    global failures
    failures += 1
    print('  ' + msg)

for c in channels:
    ns = sorted(notes[c])
    assert ns, f'channel {c} has no notes in the file'
    # The built-in bank: silence before the first note, sound in the first 100 ms of every note.
    x = read(f'solo{c}')
    if np.sqrt(np.mean(x[:max(1, clock[ns[0][0]] - 256)] ** 2)) > 1e-4:
        bad(f'channel {c}: sound before its first note')
    quiet = sum(1 for s, e, k in ns
                if np.sqrt(np.mean(x[clock[s]:min(clock[e], clock[s] + RATE // 10) + FRAME] ** 2)) < 1e-3)
    if quiet:
        bad(f'channel {c}: {quiet} of {len(ns)} notes silent with the built-in bank')
    # The sines.
    y = read(f'sine{c}')
    loud = np.abs(y) > 1e-3
    late, timed, wrong, pitched = [], 0, 0, 0
    chords = {}
    for s, e, k in ns:
        chords.setdefault(s, []).append((e, k))
    ends = sorted(clock[e] for s, e, k in ns)
    for s, group in chords.items():
        t = clock[s]
        # Onset: only after at least two frames of silence, so the previous note has stopped.
        if t >= 2 * FRAME and not loud[t - 2 * FRAME:t].any():
            timed += 1
            hits = np.flatnonzero(loud[t:t + 4 * FRAME])
            late.append(int(hits[0]) if hits.size else None)
        # Pitch: from the second frame of the note to its end or 150 ms.
        end = min(clock[e] for e, k in group)
        a, b = t + 2 * FRAME, min(end, t + RATE * 3 // 20)
        if b - a < 1024:
            continue
        for e, k in group:
            pitched += 1
            mine = level(y[a:b], k)
            if not (mine > level(y[a:b], k - 1) and mine > level(y[a:b], k + 1) and mine > 1e-3 * (b - a)):
                wrong += 1
                if wrong <= 5:
                    bad(f'channel {c}: key {k} at {t / RATE:.3f} s is not the sounding pitch')
    found = [l for l in late if l is not None]
    if len(found) < len(late):
        bad(f'channel {c}: {len(late) - len(found)} of {len(late)} onsets not found')
    elif found and (min(found) < 0 or max(found) > FRAME):
        bad(f'channel {c}: onsets {min(found)} to {max(found)} samples after their notes, more than one frame')
    if timed < 2 or pitched < 4:
        bad(f'channel {c}: only {timed} onsets and {pitched} pitches could be checked')
    print(f'channel {c:2d}: {len(ns)} notes sound; {timed} onsets '
          f'{min(found) if found else "-"} to {max(found) if found else "-"} samples after their notes; '
          f'{pitched - wrong} of {pitched} pitches right')
sys.exit(1 if failures else 0)
EOF
check "the MIDI example: every channel sounds at its notes, on time within one frame, at its pitches"

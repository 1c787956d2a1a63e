#!/usr/bin/env bash
# The composing loop through SDL's disk audio driver: copper-render --play --watch on a song
# source that is rewritten while it plays. The new version is heard from the bar being played
# (not from the song's start), a version that does not compile is reported with its file and
# line while the last good one plays on, and a passage loops with --loop.
# Usage: watch_e2e_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
RENDER="$BUILD/tools/render/copper-render"
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=5  # about 2.3 times real time

# Bar n holds one sine note; version A plays key 50 + 2n, version B key 51 + 2n, so every
# second of sound tells which version and which bar it is.
song() {  # offset
  {
    printf 'ticksPerBeat 96\nbeatsPerBar 4\ntempo 1 500000 4 4 8\nendTick 25:1\n'
    printf 'patch 0\n  voiceLimit 2\n  transpose 76\n  osc1 mode 3 gain 100\n'
    printf '  env1 attack 0 decay 0 sustain 128 release 0 gain 100\n  volume 100\nend\n'
    printf 'channel 0\n  program 0\nend\n'
    for n in $(seq 1 24); do
      printf 'pattern p%d step 1bar\n  %s\nend\nplay 0 p%d %d x1\n' "$n" \
        "$(python3 -c "n=['C','C#','D','D#','E','F','F#','G','G#','A','A#','B'];k=$1+2*$n;print(n[k%12]+str(k//12-1))")" "$n" "$n"
    done
  } > "$2"
}
song 50 "$T/a.song"
song 51 "$T/b.song"
cp "$T/a.song" "$T/s.song"

{
  sleep 3          # about 7 s of song: bar 4
  cp "$T/b.song" "$T/s.song.new" && mv "$T/s.song.new" "$T/s.song"
  sleep 2
  printf 'tempp 1 2\n' >> "$T/s.song"
  sleep 2
  # Sources whose arithmetic used to wrap or run out of memory: refused, and the session plays on.
  printf 'ticksPerBeat 262144\nendTick 2\npatch 0\n  voiceLimit 1\nend\npattern p step 16384b\n  C4\nend\n' \
    > "$T/s.song.new" && mv "$T/s.song.new" "$T/s.song"
  sleep 1.5
  printf 'ticksPerBeat 96\nendTick 2\npatch 0\n  voiceLimit 1\nend\npattern p step 1/4\n  C4\nend\nplay 0 p 1 x1\ncc 0 1 1 to @4000000000 points 4000000000 ramp 0 1\n' \
    > "$T/s.song.new" && mv "$T/s.song.new" "$T/s.song"
  sleep 1.5
  printf q
} | SDL_DISKAUDIOFILE="$T/watch.raw" timeout 60 "$RENDER" --play --watch --song "$T/s.song" >"$T/watch.out" 2>"$T/watch.err" \
  || { cat "$T/watch.err"; fail "--play --watch did not exit 0 after q"; }
grep -q "reloaded (compiled in [0-9]* ms): playing the new version from bar" "$T/watch.err" || { cat "$T/watch.err"; fail "no reload reported"; }
grep -q "s.song:[0-9]*: unknown statement 'tempp' (did you mean 'tempo'?)" "$T/watch.err" \
  || { cat "$T/watch.err"; fail "the compile error was not reported with file and line"; }
grep -q "still playing the last version that compiled" "$T/watch.err" || { cat "$T/watch.err"; fail "no word on playing on"; }
grep -q "s.song:6: duration 16384b is 4294967296 ticks, more than a song holds" "$T/watch.err" \
  || { cat "$T/watch.err"; fail "a duration past 32 bits was not refused with its line"; }
grep -q "s.song:10: this curve would make 4000000000 events; a song holds at most 8388608" "$T/watch.err" \
  || { cat "$T/watch.err"; fail "a curve of 4e9 points was not refused before allocating"; }

/usr/bin/python3 - "$T/watch.raw" <<'EOF' || fail "the played sound does not show the reload at the bar being played"
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype='<i2').reshape(-1, 2).mean(axis=1)
win = 4096
keys = []
for i in range(0, len(x) - win, win):
    w = x[i:i + win]
    if np.abs(w).max() < 1000:
        keys.append(None)
        continue
    spectrum = np.abs(np.fft.rfft(w * np.hanning(win), 8 * win))
    f = np.argmax(spectrum) * 44100 / (8 * win)
    keys.append(int(round(69 + 12 * np.log2(f / 440))))
# Windows that straddle two notes can read between them: keep those that agree with both neighbours.
keys = [k for i, k in enumerate(keys) if 0 < i < len(keys) - 1 and keys[i - 1] == k == keys[i + 1]]
heard = [k for k in keys if k is not None]
# (version, bar) of every window: A is even keys 52.., B odd keys 53..
seq = [('A' if k % 2 == 0 else 'B', (k - 50) // 2) for k in heard]
print('heard (version, bar):', ' '.join(f'{v}{b}' for i, (v, b) in enumerate(seq) if i == 0 or seq[i - 1] != (v, b)))
first_b = next((i for i, (v, b) in enumerate(seq) if v == 'B'), None)
if first_b is None:
    sys.exit('version B never played')
last_a_bar = seq[first_b - 1][1] if first_b else 0
if last_a_bar < 3:
    sys.exit(f'the reload came too early to tell a restart from the start (bar {last_a_bar})')
if any(v == 'A' for v, b in seq[first_b:]):
    sys.exit('version A came back after the reload (the failed compile replaced the good version?)')
b_bar = seq[first_b][1]
if not last_a_bar <= b_bar <= last_a_bar + 1:
    sys.exit(f'version A was at bar {last_a_bar}, version B began at bar {b_bar}')
bars = [b for v, b in seq[first_b:]]
if bars != sorted(bars):
    sys.exit('version B did not play on in order')
print(f'version A up to bar {last_a_bar}, version B from bar {b_bar} on, up to bar {bars[-1]}')
EOF
check "--watch: the new version plays from the bar being heard; a failed compile keeps the last good one"

# --loop: bars 2 and 3 of version A over and over (keys 54 and 56 only).
{ sleep 4; printf q; } | SDL_DISKAUDIOFILE="$T/loop.raw" timeout 60 "$RENDER" --play --loop --start bar2 --end bar4 \
  --song "$T/a.song" >"$T/loop.out" 2>"$T/loop.err" || { cat "$T/loop.err"; fail "--play --loop did not exit 0 after q"; }
/usr/bin/python3 - "$T/loop.raw" <<'EOF' || fail "--loop did not repeat bars 2 and 3"
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype='<i2').reshape(-1, 2).mean(axis=1)
win = 4096
keys = []
for i in range(0, len(x) - win, win):
    w = x[i:i + win]
    if np.abs(w).max() < 1000:
        continue
    spectrum = np.abs(np.fft.rfft(w * np.hanning(win), 8 * win))
    keys.append(int(round(69 + 12 * np.log2(np.argmax(spectrum) * 44100 / (8 * win) / 440))))
keys = [k for i, k in enumerate(keys) if 0 < i < len(keys) - 1 and keys[i - 1] == k == keys[i + 1]]
runs = [k for i, k in enumerate(keys) if i == 0 or keys[i - 1] != k]
print('keys heard in order:', runs)
if set(keys) - {54, 56}:
    sys.exit(f'keys outside the passage: {sorted(set(keys) - {54, 56})}')
if runs[:4] != [54, 56, 54, 56]:
    sys.exit('the passage did not come round twice')
EOF
check "--loop --start bar2 --end bar4 repeats the passage"

# Keys: right arrow three times at once jumps three bar lines ahead, 0 mutes channel 0 and 0
# again brings it back, space pauses and goes on where it paused.
{ sleep 2; printf '\033[C\033[C\033[C'; sleep 1.5; printf 0; sleep 1; printf 0; sleep 1.5; printf ' '; sleep 1.5
  printf ' '; sleep 1.5; printf q; } \
  | SDL_DISKAUDIOFILE="$T/keys.raw" timeout 60 "$RENDER" --play --song "$T/a.song" >"$T/keys.out" 2>"$T/keys.err" \
  || { cat "$T/keys.err"; fail "--play with keys did not exit 0 after q"; }
/usr/bin/python3 - "$T/keys.raw" <<'EOF' || fail "the seek and mute keys did not act"
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype='<i2').reshape(-1, 2).mean(axis=1)
win = 4096
seq = []  # bar per window, or None for silence
for i in range(0, len(x) - win, win):
    w = x[i:i + win]
    if np.abs(w).max() < 1000:
        seq.append(None)
        continue
    spectrum = np.abs(np.fft.rfft(w * np.hanning(win), 8 * win))
    k = int(round(69 + 12 * np.log2(np.argmax(spectrum) * 44100 / (8 * win) / 440)))
    seq.append((k - 50) // 2)
seq = [b for i, b in enumerate(seq) if 0 < i < len(seq) - 1 and seq[i - 1] == b == seq[i + 1]]
start = next(i for i, b in enumerate(seq) if b is not None)
seq = seq[start:]
runs = [b for i, b in enumerate(seq) if i == 0 or seq[i - 1] != b]
print('bars heard in order (None: silence):', runs)
sounding = [b for b in runs if b is not None]
jumps = [b2 - b1 for b1, b2 in zip(sounding, sounding[1:])]
if not any(j >= 2 for j in jumps):
    sys.exit('no jump of two bars or more')
if any(j < 0 for j in jumps):
    sys.exit('the song went backwards')
inner = runs[1:-1]
if None not in inner:
    sys.exit('no silence while channel 0 was muted')
gaps = [i for i, b in enumerate(runs) if b is None]
if len(gaps) < 2 or gaps[-1] == len(runs) - 1:
    sys.exit('expected a silence for the mute and one for the pause, each followed by sound')
before, after = runs[gaps[-1] - 1], runs[gaps[-1] + 1]
if not before - 1 <= after <= before + 1:
    sys.exit(f'paused at bar {before}, went on at bar {after}')
EOF
check "keys: right arrow steps by bar, 0 mutes and unmutes channel 0, space pauses and goes on"

#!/usr/bin/env bash
# copper-render --play through SDL's disk audio driver, which writes what the device plays:
# from the first sounding frame on, the bytes are the player's float output converted with the
# gain 2.2 and the +-32600 limits, for more than two seconds of music, from the start and from
# a minute in. Also the song's end (exit 0 without a key), Ctrl-C (a clean close) and no sound
# device (a message, exit 1).
# Usage: disk_driver_e2e_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
RENDER="$BUILD/tools/render/copper-render"
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"

[ -x "$RENDER" ] || fail "$RENDER is not built"

# The disk driver at the player's 512 frames per callback with 5 ms between callbacks: about
# 2.3 times real time, and every frame in order.
export SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=5
SPEED=2.2  # a little below the driver's pace, so waits are long enough

LENGTH_MS=$("$RENDER" --info | sed -n 's/^length *\([0-9]*\) ms.*/\1/p')
[ -n "$LENGTH_MS" ] && [ "$LENGTH_MS" -ge 5000 ] || fail "the song's length is not known or under 5 s: '$LENGTH_MS'"
TOTAL=$(printf "%d:%02d" $((LENGTH_MS / 60000)) $((LENGTH_MS / 1000 % 60)))

# The reference: the synthesizer's exact float samples of the song from its start.
"$RENDER" --format f32 -o "$T/ref.wav" >"$T/render.log" 2>&1 || { cat "$T/render.log"; fail "float render"; }

# First frame that is not silent once converted, and how long to play to get 2.5 s past it.
FIRST_S=$(/usr/bin/python3 - "$T/ref.wav" <<'EOF'
import sys, struct, numpy as np
data = open(sys.argv[1], 'rb').read()
pos, floats = 12, None
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if tag == b'data':
        floats = np.frombuffer(data[pos + 8:pos + 8 + size], dtype='<f4')
    pos += 8 + size + (size & 1)
gain = np.float32(2.2) * np.float32(32768.0)
with np.errstate(invalid='ignore', over='ignore'):
    v = np.rint(floats.astype(np.float32) * gain)
nz = np.flatnonzero(np.nan_to_num(v).reshape(-1, 2).any(axis=1))
print(f"{nz[0] / 44100:.3f}" if nz.size else "none")
EOF
)
[ "$FIRST_S" != none ] || fail "the song renders only silence: nothing to compare"
WAIT=$(/usr/bin/python3 -c "print(f'{($FIRST_S + 0.4 + 2.5) / $SPEED + 0.5:.2f}')")

# 1. Play, then q after enough music.
(sleep "$WAIT"; printf q) | SDL_DISKAUDIOFILE="$T/played.raw" timeout 120 "$RENDER" --play >"$T/play.log" 2>&1 \
  || { cat "$T/play.log"; fail "--play did not exit 0 after q"; }
grep -q "/ $TOTAL" "$T/play.log" || { cat "$T/play.log"; fail "no status line with the song's length"; }
check "--play stops on q and exits 0"

# compare REF.wav PLAYED.raw: from the first sounding frame of each, the same bytes for 2 s or more.
compare() {
/usr/bin/python3 - "$1" "$2" <<'EOF'
import sys, struct, numpy as np
data = open(sys.argv[1], 'rb').read()
pos, floats = 12, None
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if tag == b'data':
        floats = np.frombuffer(data[pos + 8:pos + 8 + size], dtype='<f4')
    pos += 8 + size + (size & 1)
# The conversion of the feeding thread, in single precision: round half to even, +-32600,
# out of range to its own sign's limit, NaN to 0.
gain = np.float32(2.2) * np.float32(32768.0)
assert gain == np.float32(72089.6015625)
with np.errstate(invalid='ignore', over='ignore'):
    v = np.rint(floats.astype(np.float32) * gain)
v = np.clip(np.nan_to_num(v, nan=0.0, posinf=32600, neginf=-32600), -32600, 32600).astype(np.int16)
ref = v.reshape(-1, 2)
played = np.fromfile(sys.argv[2], dtype='<i2').reshape(-1, 2)

def first_sound(frames):
    nz = np.flatnonzero(frames.any(axis=1))
    return int(nz[0]) if nz.size else None

r0, p0 = first_sound(ref), first_sound(played)
if p0 is None:
    sys.exit(f"the device played only silence ({len(played)} frames)")
n = min(len(ref) - r0, len(played) - p0)
print(f"reference sounds from frame {r0}, the device from frame {p0}; comparing {n} frames ({n / 44100:.2f} s)")
if n < 2 * 44100:
    sys.exit("less than two seconds of music were played")
diff = np.flatnonzero((ref[r0:r0 + n] != played[p0:p0 + n]).any(axis=1))
if diff.size:
    i = int(diff[0])
    sys.exit(f"{diff.size} frames differ, first at music frame {i}: "
             f"device {played[p0 + i].tolist()} against {ref[r0 + i].tolist()}")
clipped = int(np.count_nonzero(np.abs(ref[r0:r0 + n]) == 32600))
print(f"all {n} frames equal; {clipped} samples at the +-32600 limits")
EOF
}
compare "$T/ref.wav" "$T/played.raw" || fail "the played bytes differ from the converted float output"
check "the device played the converted float output to the byte"

# 1b. From a minute in: what the renderer gives from there (all before it applied silently).
if [ "$LENGTH_MS" -ge 65000 ]; then
  (sleep "$(/usr/bin/python3 -c "print(f'{3.0 / $SPEED + 0.5:.2f}')")"; printf q) \
    | SDL_DISKAUDIOFILE="$T/from.raw" timeout 120 "$RENDER" --play --from 60000 >"$T/from.log" 2>&1 \
    || { cat "$T/from.log"; fail "--play --from 60000 did not exit 0 after q"; }
  "$RENDER" --format f32 --start 60 --end 65 -o "$T/from.wav" >"$T/render.log" 2>&1 || { cat "$T/render.log"; fail "float render from 60 s"; }
  compare "$T/from.wav" "$T/from.raw" || fail "from 60 s the played bytes differ from the render from 60 s"
  check "--play --from 60000 plays the render from 60 s to the byte"
fi

# 2. From four seconds before the end it stops by itself at the end of the song.
SDL_DISKAUDIOFILE="$T/end.raw" timeout 60 "$RENDER" --play --from $((LENGTH_MS - 4000)) </dev/null >"$T/end.log" 2>&1 \
  || { cat "$T/end.log"; fail "--play did not end by itself with exit 0 at the song's end"; }
check "--play ends by itself at the song's end"

# 3. Ctrl-C: the device is closed and the program exits with the interrupt's code.
SDL_DISKAUDIOFILE="$T/int.raw" "$RENDER" --play </dev/null >"$T/int.log" 2>&1 &
PIDS+=($!)
sleep 1
kill -INT "${PIDS[-1]}"
set +e
wait "${PIDS[-1]}"
code=$?
set -e
unset 'PIDS[-1]'
[ "$code" = 130 ] || { cat "$T/int.log"; fail "Ctrl-C gave exit code $code, not 130"; }
grep -q "interrupted; the sound device is closed" "$T/int.log" || { cat "$T/int.log"; fail "Ctrl-C did not close"; }
check "Ctrl-C closes and exits 130"

# 4. No sound device: the disk driver cannot create its file.
set +e
SDL_DISKAUDIOFILE="$T/missing/dir/out.raw" timeout 30 "$RENDER" --play </dev/null >"$T/none.log" 2>&1
code=$?
set -e
[ "$code" = 1 ] || { cat "$T/none.log"; fail "no device gave exit code $code, not 1"; }
grep -q "no sound device" "$T/none.log" || { cat "$T/none.log"; fail "no message about the missing device"; }
check "no sound device: a message and exit 1"

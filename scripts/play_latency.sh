#!/usr/bin/env bash
# Key-to-sound latency of the terminal player (copper-render --play) through SDL's disk audio
# driver, which writes what the device plays to a file at the pace of real time: each run
# plays the built-in song, presses space (pause) after a while, and looks for the first played
# frame that differs from the song's own samples; the latency is the time from the key press
# to the moment that frame reached the file (the file's size is watched meanwhile). Also the
# time from launch to the first sounding frame. A benchmark, not a test: it prints figures.
#   scripts/play_latency.sh [BUILD]   (default build/); RUNS=N (default 7)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
render="$build/tools/render/copper-render"
[ -x "$render" ] || { echo "play_latency: no $render" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$render" -q --threads 1 --end 0:10 --format f32 -o "$work/ref.wav"

/usr/bin/python3 - "$render" "$work" "${RUNS:-7}" <<'PY'
import os, random, statistics, struct, subprocess, sys, time
import numpy as np

render, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])


def reference():
    data = open(os.path.join(work, "ref.wav"), "rb").read()
    pos = 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if tag == b"data":
            floats = np.frombuffer(data[pos + 8:pos + 8 + size], dtype="<f4")
            break
        pos += 8 + size + (size & 1)
    # The feeding thread's conversion: gain 2.2, round half to even, +-32600.
    gain = np.float32(2.2) * np.float32(32768.0)
    v = np.rint(floats.astype(np.float32) * gain)
    return np.clip(np.nan_to_num(v), -32600, 32600).astype(np.int16).reshape(-1, 2)


ref = reference()
ref_first = int(np.flatnonzero(ref.any(axis=1))[0])
env = dict(os.environ, SDL_AUDIODRIVER="disk")
env.pop("SDL_DISKAUDIODELAY", None)  # the driver's own pace: one callback's length, real time
keys, starts = [], []
for run in range(runs):
    raw = os.path.join(work, f"played{run}.raw")
    env["SDL_DISKAUDIOFILE"] = raw
    launched = time.monotonic()
    p = subprocess.Popen([render, "--play"], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    sizes = []  # (time, bytes in the file)
    press_after = 1.5 + random.random()  # seconds after launch, away from any callback's rhythm
    pressed = None
    while time.monotonic() - launched < press_after + 0.6:
        now = time.monotonic()
        if pressed is None and now - launched >= press_after:
            pressed = time.monotonic()
            p.stdin.write(b" ")
            p.stdin.flush()
        try:
            sizes.append((time.monotonic(), os.path.getsize(raw)))
        except FileNotFoundError:
            pass
        time.sleep(0.0005)
    p.stdin.write(b"q")
    p.stdin.close()
    if p.wait(timeout=30) != 0:
        sys.exit("play_latency: the player did not exit 0")
    played = np.fromfile(raw, dtype="<i2")
    played = played[: len(played) // 2 * 2].reshape(-1, 2)
    sounding = np.flatnonzero(played.any(axis=1))
    if sounding.size == 0:
        sys.exit("play_latency: the device played only silence")
    first = int(sounding[0])
    n = min(len(played) - first, len(ref) - ref_first)
    differ = np.flatnonzero((played[first:first + n] != ref[ref_first:ref_first + n]).any(axis=1))
    if differ.size == 0:
        sys.exit("play_latency: the pause was never heard")

    def reached(frame):  # when the file first held the frame
        need = 4 * (frame + 1)
        return next(t for t, size in sizes if size >= need)

    keys.append(reached(first + int(differ[0])) - pressed)
    starts.append(reached(first) - launched)
    print(f"run {run + 1}: key to sound {1000 * keys[-1]:6.1f} ms, launch to first sound {1000 * starts[-1]:6.1f} ms")
print(f"key to sound: median {1000 * statistics.median(keys):.1f} ms, most {1000 * max(keys):.1f} ms "
      f"(the driver's file grows by 1024 frames, 23 ms, at a time: two of the player's device reads)")
print(f"launch to first sound: median {1000 * statistics.median(starts):.1f} ms")
PY

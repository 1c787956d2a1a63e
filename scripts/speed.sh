#!/usr/bin/env bash
# Whole-song export speed, side by side: copper-render of the built-in song on 1, 2, 4, 8 and
# every processor's thread, and FluidSynth rendering the same notes (the song written out as
# a MIDI file) with the General MIDI sound font, in the same run under hyperfine. Each
# threaded render is compared with the one-thread render first.
#   scripts/speed.sh [BUILD]   (default build/); RUNS=N sets hyperfine's runs (default 5)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-5}
render="$build/tools/render/copper-render"
inspect="$build/tools/songinspect/songinspect"
font=/usr/share/sounds/sf2/FluidR3_GM.sf2
# Only this script needs these, so it installs them itself (the missing ones) rather than setup.sh.
missing=()
for p in hyperfine fluidsynth fluid-soundfont-gm; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "speed: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
[ -r "$font" ] || { echo "speed: no sound font at $font" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

all=$(nproc)
counts="1 2 4 8 $all"
"$render" -q --threads 1 --format f32 -o "$work/one.wav"
for t in $counts; do
  "$render" -q --threads "$t" --format f32 -o "$work/t$t.wav"
  cmp "$work/one.wav" "$work/t$t.wav" || { echo "speed: $t threads differ from one" >&2; exit 1; }
done
"$inspect" "$build/data/copper_lanterns.img" --midi="$work/song.mid" >/dev/null
seconds=$("$render" --info 2>/dev/null | sed -n 's/^ *length *\([0-9]*\) ms.*/\1/p')

commands=()
for t in $counts; do commands+=("$render -q --threads $t -o $work/out.wav"); done
commands+=("fluidsynth -ni -q -g 0.5 -r 44100 -F $work/fluid.wav $font $work/song.mid")
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/times.json" "${commands[@]}" >&2

/usr/bin/python3 - "$work/times.json" "$seconds" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
song = int(sys.argv[2]) / 1000.0
print(f"song length {song:.1f} s")
print(f"{'command':<40} {'mean s':>8} {'min s':>8} {'x real time':>12}")
for r in results:
    name = r["command"].split(" -o ")[0].split("/")[-1] if "fluidsynth" not in r["command"] else "fluidsynth (same notes, GM font)"
    print(f"{name:<40} {r['mean']:8.3f} {r['min']:8.3f} {song / r['mean']:12.1f}")
fluid = results[-1]["mean"]
best = min(results[:-1], key=lambda r: r["mean"])
print(f"fastest copper-render / fluidsynth: {fluid / best['mean']:.2f}x")
PY

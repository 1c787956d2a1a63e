#!/usr/bin/env bash
# The page's figures in headless Chromium: Render Wave's speed on the built-in song (the module
# renders on one thread, the worker's), 60 s of Play through the AudioWorklet with the page's
# count of underruns, and the bytes a server sends compressed (gzip -9) for the page.
# Usage: web/tools/page_bench.sh [BUILD_DIR]   (default web/build, built first)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
"$here/../build.sh" "$build" >/dev/null
site="$build/site"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/page_run.py" "$site" "$work" export:s16 export:s16 export:s16 "play:${PLAY_SECONDS:-60}" |
  python3 -c '
import json, sys
steps = [json.loads(l) for l in sys.stdin]
speeds = [s["speed"] for s in steps if s["step"].startswith("export")]
print("render: %s x real time (best %.1f) for the 234 s song" % (", ".join("%.1f" % v for v in speeds), max(speeds)))
play = [s for s in steps if s["step"].startswith("play")][0]
print("play: %.1f s of the song in %.1f s through the worklet, %d underruns" % (play["played_seconds"], play["seconds"], play["underruns"]))
'
total=0
for f in index.html style.css page.js worker.js worklet.js copper.js copper.wasm; do
  n=$(gzip -9c "$site/$f" | wc -c)
  total=$((total + n))
  printf "%-12s %8d bytes, %7d gzip -9\n" "$f" "$(stat -c %s "$site/$f")" "$n"
done
echo "page, compressed: $total bytes"

#!/usr/bin/env bash
# The song in a web page, in headless Chromium, the page served from 127.0.0.1: Render Wave of
# the built-in song, of the first song dropped on the page and of the MIDI example chosen with
# its bank (the file button) downloads the very bytes of the Linux export, 16-bit and float; a song
# with a fault shows its file and line; Play of a one-bar song plays through the AudioWorklet
# (a Render click meanwhile says why it renders nothing) and the button reads Play again by
# itself; a browser without WebAssembly or AudioWorklet is told so. And the module's reverb empties itself after an underflow where the native one does.
# Skipped (77) without emscripten or Chromium, and in a sanitizer build.
# Usage: page_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"
RENDER="$BUILD/tools/render/copper-render"
# The page is compared with the plain build's exports; a sanitizer build's would only be slower.
if grep -qE "^COPPER_(ASAN|FUZZ|TSAN):BOOL=ON" "$BUILD/CMakeCache.txt" 2>/dev/null; then
  echo "skip: a sanitizer build (the page is checked against the plain build)"
  exit 77
fi
command -v emcmake >/dev/null || { echo "skip: no emscripten (Debian's emscripten package)"; exit 77; }
command -v chromium >/dev/null || command -v chromium-browser >/dev/null || command -v google-chrome >/dev/null \
  || { echo "skip: no chromium"; exit 77; }

# scripts/test.sh has built it already; this only brings it up to date.
"$SRC/web/build.sh" "$BUILD/web" >"$T/web-build.log" 2>&1 || { tail -30 "$T/web-build.log"; fail "the web build"; }
SITE="$BUILD/web/site"

# The Linux exports: the built-in song, the first song, the MIDI example over the built-in source.
linux() {  # name song-args...
  local name=$1; shift
  "$RENDER" -q "$@" -o "$T/$name.s16.wav" && "$RENDER" -q "$@" --format f32 -o "$T/$name.f32.wav"
}
linux builtin
linux first --song "$SRC/examples/first_song.song"
linux groove --song "$SRC/examples/lantern_groove.mid" --bank "$SRC/data/copper_lanterns.song"

sed '7s/.*/tempo fast/' "$SRC/examples/first_song.song" >"$T/broken.song"
# One bar (two seconds) of the first song's parts.
sed -e 's/^endTick .*/endTick 2:1/' -e '/^play /d' -e '/^cc /d' "$SRC/examples/first_song.song" >"$T/short.song"
printf 'play 0 strum 1 x1\nplay 1 bassline 1 x1\nplay 2 beat 1 x1\nplay 3 strum 1 x1\n' >>"$T/short.song"

python3 "$SRC/web/tools/page_run.py" "$SITE" "$T/page" \
  export:s16@builtin.s16 "text:#address" export:f32@builtin.f32 \
  "drop:$SRC/examples/first_song.song" export:s16@first.s16 export:f32@first.f32 \
  "choose:$SRC/examples/lantern_groove.mid,$SRC/data/copper_lanterns.song" export:s16@groove.s16 export:f32@groove.f32 \
  "choose:$T/broken.song" "text:#message" \
  "choose:$T/short.song" "click:#play" "wait:copperStats.played > 0@20" \
  "click:#render" "text:#address" \
  "wait:(a => copperStats.exports === 6 && a.className === 'failed' && a.scrollWidth <= a.clientWidth)(document.getElementById('address'))@1" \
  "wait:document.getElementById('play').textContent === 'Play'@20" \
  "wait:copperStats.played >= 44100@1" \
  >"$T/page.log" 2>"$T/page.err" || { cat "$T/page.log" "$T/page.err"; fail "the page run"; }

# Each download lands in page/SONG.FORMAT/, beside the Linux export SONG.FORMAT.wav.
same() {  # song format what
  cmp "$T/page/$1.$2/Copper_Lanterns - velmoth.wav" "$T/$1.$2.wav" || fail "$3: the page's $2 file differs from the Linux export"
}
same builtin s16 "built-in song"
same builtin f32 "built-in song"
check "built-in song: the page's Render Wave downloads the Linux export's bytes, 16-bit and float"
same first s16 "first song"
same first f32 "first song"
check "first song dropped on the page: the same bytes, 16-bit and float"
same groove s16 "MIDI example over its bank"
same groove f32 "MIDI example over its bank"
check "MIDI example chosen with its bank: the same bytes, 16-bit and float"

python3 - "$T/page.log" <<'PY' || fail "the page's answers"
import json, sys
steps = [json.loads(line) for line in open(sys.argv[1])]
exports = [s for s in steps if s["step"].startswith("export:")]
assert all(s["progress"] == "100" for s in exports), "the progress bar ends below 100"
loads = [s for s in steps if s["step"].startswith(("choose:", "drop:"))]
assert [s["ok"] for s in loads] == [True, True, False, True], [(s["step"], s["message"]) for s in loads]
notices = [s["text"] for s in steps if s["step"] == "text:#address"]
assert notices == ["offered as a download", "Playing: Stop, then Render"], notices
fault = [s for s in steps if s["step"] == "text:#message"][0]["text"]
assert fault.startswith("broken.song:7: usage: tempo POS BPMbpm"), fault
PY
check "the progress bar reaches 100 and the address line says the file is offered; a fault in a chosen song shows its file and line; Render Wave while playing says \"Playing: Stop, then Render\" and renders nothing"
check "Play of a one-bar song plays through the worklet and the button reads Play again by itself"

# The reverb empties itself after an underflow in its block: in the module the products are
# checked one by one, natively the processor's flag tells. Both on the same random blocks.
g++ -std=c++20 -O2 -ffp-contract=off -I"$SRC" -I"$SRC/tests" "$SRC/web/tools/reverb_check.cpp" "$BUILD/synth/libcopper_synth.a" \
  -lpthread -o "$T/reverb-check" || fail "the native reverb check does not build"
"$T/reverb-check" >"$T/reverb.native"
node "$BUILD/web/reverb-check.js" >"$T/reverb.wasm"
cmp -s "$T/reverb.native" "$T/reverb.wasm" || { diff "$T/reverb.native" "$T/reverb.wasm" | head; fail "the module's reverb empties itself elsewhere"; }
check "the module's reverb empties itself on the same blocks as the processor's flag says ($(tail -1 "$T/reverb.native"))"

# What Play feeds the worklet: the samples of the device-gain export, at Play's level.
node "$SRC/web/tools/node_play.js" "$SITE" "$T/play.raw" 441000 || fail "the module's Play under node"
"$RENDER" -q --device-gain --end 10 -o "$T/device.wav"
tail -c +45 "$T/device.wav" | cmp -s - "$T/play.raw" || fail "Play's first ten seconds differ from the device-gain export"
check "Play's first ten seconds are the samples of the device-gain export, at Play's level"

lacking() {  # what the page is without, the words it must show
  PAGE_RUN_PRELOAD="delete window.$1" python3 "$SRC/web/tools/page_run.py" "$SITE" "$T/without-$1" \
    "text:#unsupported" "text:#play" >"$T/without-$1.log" 2>&1 || { cat "$T/without-$1.log"; fail "the page without $1"; }
  grep -q "$2" "$T/without-$1.log" || { cat "$T/without-$1.log"; fail "without $1 the page does not say so"; }
}
lacking WebAssembly "lacks WebAssembly"
lacking AudioWorkletNode "lacks AudioWorklet. Render Wave still works."
check "without WebAssembly or AudioWorklet the page says so in plain words"

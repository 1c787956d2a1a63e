#!/usr/bin/env bash
# The Windows programs under Wine against the Linux build: the song compiler's images and the
# renderer's exports (float and 16-bit, the built-in song at two rates, the demonstration song
# and random test songs that reach every unit) must be the same bytes.
# Usage: export_wine_test.sh WINDOWS_BUILD_DIR SOURCE_DIR LINUX_BUILD_DIR
set -euo pipefail
WIN=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
LINUX=$(cd "$3" && pwd)
source "$SRC/tests/support/script_lib.sh"
source "$SRC/tests/wine/wine_lib.sh"

RENDER_EXE="$WIN/tools/render/copper-render.exe"
RENDER="$LINUX/tools/render/copper-render"
[ -f "$RENDER_EXE" ] || fail "$RENDER_EXE is not built"
[ -x "$RENDER" ] || fail "$RENDER is not built (the Linux build to compare with)"

# songc.exe made the Windows build's images: the same bytes as songc on Linux.
for img in data/copper_lanterns.img examples/speech_demo.img; do
  cmp "$WIN/$img" "$LINUX/$img" || fail "$img differs between songc.exe and songc"
done
check "songc.exe and songc compile the same images"

render_both() {  # render_both NAME ARGS...: renders with both programs and compares
  local name=$1
  shift
  mkdir -p "$T/$name/win" "$T/$name/linux"
  (cd "$T/$name/win" && winerun "$RENDER_EXE" "$@" -o out.wav >"$T/$name/win.log" 2>&1) ||
    fail "copper-render.exe $* failed: $(tail -3 "$T/$name/win.log")"
  (cd "$T/$name/linux" && "$RENDER" "$@" -o out.wav >"$T/$name/linux.log" 2>&1) ||
    fail "copper-render $* failed: $(tail -3 "$T/$name/linux.log")"
  local bytes
  bytes=$(stat -c %s "$T/$name/linux/out.wav")
  ((bytes > 1000000)) || fail "$name: only $bytes bytes rendered"
  cmp "$T/$name/win/out.wav" "$T/$name/linux/out.wav" || fail "$name: the .exe's export differs from Linux's"
  check "$name: copper-render.exe $* equals the Linux export ($bytes bytes)"
  rm -rf "${T:?}/$name"
}

render_both builtin-f32 --format f32
render_both builtin-s16
render_both builtin-f32-48k --format f32 --rate 48000
render_both speech-demo-f32 --format f32 --song "$WIN/examples/speech_demo.img"
RANDSONG="$LINUX/tests/copper-randsong"
[ -x "$RANDSONG" ] || fail "$RANDSONG is not built"
for seed in 1 2 3 4 5 6; do
  "$RANDSONG" "$seed" "$T/random$seed.img"
  render_both "random$seed-f32" --format f32 --song "$T/random$seed.img"
done

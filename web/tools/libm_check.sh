#!/usr/bin/env bash
# Builds libm_check.cpp natively and for node and compares what the two print (a few minutes).
# Usage: web/tools/libm_check.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
flags=(-std=c++20 -O2 -ffp-contract=off -fno-fast-math)
g++ "${flags[@]}" "$here/libm_check.cpp" -o "$work/native"
# As the module is built: its SIMD and link-time optimisation, so its C library is the one linked.
em++ "${flags[@]}" -O3 -msimd128 -flto -include "$here/../compat.h" -sENVIRONMENT=node -sWASM_ASYNC_COMPILATION=0 "$here/libm_check.cpp" -o "$work/wasm.js"
"$work/native" >"$work/native.txt" &
node "$work/wasm.js" >"$work/wasm.txt"
wait $!
if cmp -s "$work/native.txt" "$work/wasm.txt"; then
  echo "libm_check: the same results natively and in WebAssembly ($(wc -l <"$work/native.txt") stretches)"
  grep end "$work/native.txt"
else
  echo "libm_check: the results differ:" >&2
  diff "$work/native.txt" "$work/wasm.txt" | head -20 >&2
  exit 1
fi

#!/usr/bin/env bash
# Builds the page's static folder with Debian's emscripten: BUILD_DIR/site (default web/build).
# Usage: web/build.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/build}
# emscripten's tools need Debian's acorn, which a node from elsewhere does not look for.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
if [ ! -f "$build/CMakeCache.txt" ]; then
  emcmake cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build"

#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds.
# Usage: scripts/setup.sh [--play] [build-dir]
#   --play   only what building and playing need: no tests, benchmarks, manual pages or package
#   default  everything, for the tests and the Debian package as well
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and playing: the compiler, the build tools and the libraries the programs link.
PLAY_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libsdl2-dev libsndfile1-dev libfltk1.3-dev libx11-dev libxi-dev libxft-dev libfontconfig-dev
  libxinerama-dev libxcursor-dev libxfixes-dev libxext-dev libxrender-dev lv2-dev libasound2-dev
)
# The tests, the benchmarks, the manual pages, the icons and the package, on top of those.
TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev liblilv-dev sordi jalv lilv-utils jackd2 clang libclang-rt-14-dev
  xvfb xauth openbox xdotool x11-utils x11-apps imagemagick xterm
  python3 python3-numpy python3-scipy python3-matplotlib ffmpeg sox
  help2man librsvg2-bin dpkg-dev file lintian desktop-file-utils appstream man-db
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64
)

MODE=test
if [ "${1:-}" = "--play" ]; then
  MODE=play
  shift
fi
BUILD="${1:-build}"

PACKAGES=("${PLAY_PACKAGES[@]}")
if [ "$MODE" = test ]; then PACKAGES+=("${TEST_PACKAGES[@]}"); fi
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The play build leaves out what needs the test packages; it turns nothing off in a build
# directory that the test command already configured.
if [ "$MODE" = test ]; then
  PARTS="-DCOPPER_TESTS=ON -DCOPPER_PACKAGING=ON"
elif [ ! -f "$BUILD/CMakeCache.txt" ]; then
  PARTS="-DCOPPER_TESTS=OFF -DCOPPER_PACKAGING=OFF"
else
  PARTS=""
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release $PARTS ${COPPER_CMAKE_ARGS:-}
cmake --build "$BUILD"

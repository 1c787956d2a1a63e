#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds.
# Usage: scripts/setup.sh [--play | --package] [build-dir]
#   --play     only what building and playing need: no tests, benchmarks, manual pages or package
#   --package  what building the Debian package needs on top: manual pages, icons, dpkg tools
#   default    everything, for the tests and the Debian package as well
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and playing: the compiler, the build tools and the libraries the programs link.
PLAY_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libsdl2-dev libsndfile1-dev libfltk1.3-dev libx11-dev libxi-dev libxft-dev libfontconfig-dev
  libxinerama-dev libxcursor-dev libxfixes-dev libxext-dev libxrender-dev lv2-dev libasound2-dev
)
# The manual pages, the icons and the Debian package (CPack asks dpkg-shlibdeps and file for
# the dependencies), on top of those.
PACKAGE_PACKAGES=(help2man librsvg2-bin dpkg-dev file)
# The tests, the benchmarks and the checks of the package, on top of all those.
TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev liblilv-dev sordi jalv lilv-utils jackd2 clang libclang-rt-14-dev
  xvfb xauth openbox xdotool x11-utils x11-apps imagemagick xterm tmux
  python3 python3-numpy python3-scipy python3-matplotlib ffmpeg sox
  lintian desktop-file-utils appstream man-db
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64
  emscripten chromium
)

MODE=test
case "${1:-}" in
  --play) MODE=play; shift ;;
  --package) MODE=package; shift ;;
esac
BUILD="${1:-build}"

PACKAGES=("${PLAY_PACKAGES[@]}")
if [ "$MODE" != play ]; then PACKAGES+=("${PACKAGE_PACKAGES[@]}"); fi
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

# The play and package builds leave out what needs the test packages; neither turns anything
# off in a build directory that the test command already configured.
if [ "$MODE" = test ]; then
  PARTS="-DCOPPER_TESTS=ON -DCOPPER_PACKAGING=ON"
elif [ "$MODE" = package ]; then
  PARTS="-DCOPPER_PACKAGING=ON"
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then PARTS="$PARTS -DCOPPER_TESTS=OFF"; fi
elif [ ! -f "$BUILD/CMakeCache.txt" ]; then
  PARTS="-DCOPPER_TESTS=OFF -DCOPPER_PACKAGING=OFF"
else
  PARTS=""
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release $PARTS ${COPPER_CMAKE_ARGS:-}
cmake --build "$BUILD"

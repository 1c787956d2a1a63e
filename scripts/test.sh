#!/usr/bin/env bash
# Builds the project with warnings as errors (installing what is missing) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
COPPER_CMAKE_ARGS="-DCOPPER_WERROR=ON" scripts/setup.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"

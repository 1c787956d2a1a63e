#!/usr/bin/env bash
# Builds the project (installing what is missing) and starts the player.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
if [ -x build/app/copper-lanterns ]; then
  exec build/app/copper-lanterns
fi
exec build/tools/render/copper-render

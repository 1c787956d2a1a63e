#!/usr/bin/env bash
# Builds the project (installing what is missing) and starts the player. Without a display
# (or before the window program exists) it renders the song with the headless renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --play build
if [ -x build/app/copper-lanterns ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/app/copper-lanterns
fi
exec build/tools/render/copper-render

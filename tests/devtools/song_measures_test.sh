#!/usr/bin/env bash
# The song analysis's measures on synthetic signals that meet and that miss each target.
set -euo pipefail
SOURCE="$2"
exec /usr/bin/python3 "$SOURCE/tests/devtools/song_measures_test.py" -v

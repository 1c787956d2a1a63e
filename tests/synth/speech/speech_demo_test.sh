#!/usr/bin/env bash
# Renders the speech demonstration song and checks the formants of its sustained IY.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/render/copper-render" --song "$build/examples/speech_demo.img" -o "$work/demo.wav" >/dev/null
/usr/bin/python3 "$source/examples/analyze_speech_demo.py" "$work/demo.wav"

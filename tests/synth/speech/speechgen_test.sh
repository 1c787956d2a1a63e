#!/usr/bin/env bash
# The committed stored frame table is what the generator makes from the readable table, and
# the generator leaves no file behind when it cannot write.
set -euo pipefail
build=$1
source=$2
gen="$build/devtools/speechgen/copper-speechgen"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$gen" "$work/stored.cpp"
if ! diff -u "$source/synth/speech/speech_frames_stored.cpp" "$work/stored.cpp"; then
  echo "synth/speech/speech_frames_stored.cpp is stale: regenerate it with copper-speechgen" >&2
  exit 1
fi

# A directory in the way of the output: the rename fails after the whole text was written.
mkdir "$work/out" "$work/out/stored.cpp"
if "$gen" "$work/out/stored.cpp" 2>"$work/err"; then
  echo "the generator reported success with a directory in place of its output" >&2
  exit 1
fi
grep -q "cannot write" "$work/err"
test "$(ls -A "$work/out")" = "stored.cpp"
test -z "$(ls -A "$work/out/stored.cpp")"
if "$gen" 2>/dev/null; then
  echo "the generator accepted a missing argument" >&2
  exit 1
fi
echo ok

#!/usr/bin/env bash
# End to end: copper-render on one thread and on every processor gives the same float file,
# for the built-in song, the example and random songs at two rates; the built-in song's
# threaded render is then repeated, since a race need not show on the first run, and a
# stretch of it (a silent seek, an end inside a frame) is compared in 16 bits with the
# device's gain.
set -euo pipefail
BUILD="$1"
SOURCE="$2"
RENDER="$BUILD/tools/render/copper-render"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
all=$(nproc)
[ "$all" -ge 2 ] || all=4  # helpers still run beside the caller on one processor

SEEDS="1 2 3 4 5 6 7 8" RATES="44100 48000" BEFORE_ARGS="--threads 1" AFTER_ARGS="--threads $all" \
  bash "$SOURCE/scripts/bitcheck.sh" "$BUILD" "$BUILD"

"$RENDER" -q --threads 1 --format f32 -o "$WORK/plain.wav"
for run in 1 2 3; do
  threads=$([ "$run" = 2 ] && echo 3 || echo "$all")
  "$RENDER" -q --threads "$threads" --format f32 -o "$WORK/threaded.wav"
  cmp "$WORK/plain.wav" "$WORK/threaded.wav" || fail "run $run on $threads threads differs from one thread"
done

for threads in 2 5; do
  for args in "--format f32" "--format s16 --device-gain"; do
    # shellcheck disable=SC2086
    "$RENDER" -q --threads 1 --start 1:01.3 --end 1:09.77 $args -o "$WORK/plain-range.wav"
    # shellcheck disable=SC2086
    "$RENDER" -q --threads "$threads" --start 1:01.3 --end 1:09.77 $args -o "$WORK/threaded-range.wav"
    cmp "$WORK/plain-range.wav" "$WORK/threaded-range.wav" || fail "range ($args) on $threads threads differs"
  done
done

# A thread count outside 1..64 is refused before anything is written.
if "$RENDER" -q --threads 0 -o "$WORK/none.wav" 2>"$WORK/err"; then fail "--threads 0 accepted"; fi
grep -q -- "--threads needs a count from 1 to 64" "$WORK/err" || fail "no message for --threads 0"
[ ! -e "$WORK/none.wav" ] || fail "--threads 0 left a file"
echo "threads bitcheck: all identical"

#!/usr/bin/env bash
# songc interrupted while it writes: the image complete in its temporary file, the C++ source
# stalled on a pipe whose reader never reads. SIGINT or SIGTERM then ends songc by that signal,
# the previous image stays as it was and no temporary file is left beside it.
# Usage: songc_interrupt_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
source "$SRC/tests/support/script_lib.sh"
SONGC="$BUILD/tools/songc/songc"
IMAGE_BYTES=$(stat -c %s "$BUILD/data/copper_lanterns.img")

# The image written out in full, and songc asleep: in the write to the stalled pipe.
stalled() {  # pid
  local temp
  temp=$(find "$T" -maxdepth 1 -name '.song.img.part-*' -size "${IMAGE_BYTES}c" | head -1)
  [ -n "$temp" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = S ]
}

for sig in INT TERM; do
  printf 'previous\n' >"$T/song.img"
  rm -f "$T/pipe"
  mkfifo "$T/pipe"
  exec 3<>"$T/pipe"
  "$SONGC" "$SRC/data/copper_lanterns.song" --image "$T/song.img" --cpp "$T/pipe" --symbol builtinSong \
    >/dev/null 2>"$T/err" &
  pid=$!
  PIDS+=("$pid")
  within 30 stalled "$pid" || fail "SIG$sig: songc did not reach the stalled write: $(cat "$T/err")"
  sleep 0.1
  kill -"$sig" "$pid"
  rc=0
  wait "$pid" || rc=$?
  exec 3<&-
  want=$((128 + $(kill -l "$sig")))
  [ "$rc" -eq "$want" ] || fail "SIG$sig: exit $rc, not $want ($(cat "$T/err"))"
  [ "$(cat "$T/song.img")" = previous ] || fail "SIG$sig: the previous image changed"
  left=$(find "$T" -maxdepth 1 -name '.song.img.part-*')
  [ -z "$left" ] || fail "SIG$sig: the temporary image was left: $left"
  check "SIG$sig while the C++ source waits on its reader: exit $rc, \"$(head -1 "$T/err")\", the previous image kept, no temporary file"
done

#!/usr/bin/env bash
# Faults around an export, each with its exit code, its message, and the checks that the
# previous file of the name survived and that no partial file took the name: a full
# filesystem, a read-only directory, a symbolic link, signals in the middle, two renders to one
# name at once, a reader that goes away, inputs that are no images, the output naming the input.
# A small tmpfs stands for the full and the read-only filesystem where mounting is allowed;
# elsewhere a file size limit makes the writes fail and the read-only case is skipped.
# Usage: fault_injection_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
RENDER="$BUILD/tools/render/copper-render"
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"

MOUNTS=()
unmount_all() {
  local m
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null || true; done
}
trap 'unmount_all; cleanup' EXIT
cd "$T"

# What a run leaves: exit code in RC, standard error in $T/err.
run() {
  RC=0
  "$@" >"$T/out" 2>"$T/err" || RC=$?
}
expect() {  # expect CODE TEXT WHAT
  [ "$RC" -eq "$1" ] || fail "$3: exit code $RC, not $1 ($(cat "$T/err"))"
  grep -qF -- "$2" "$T/err" || fail "$3: the message lacks \"$2\": $(cat "$T/err")"
}
# No temporary file of ours is left in the directory.
no_leftovers() {
  local left
  left=$(find "$1" -maxdepth 1 -name '.*.part-*' | head -3)
  [ -z "$left" ] || fail "$2: temporary files left: $left"
}

# A previous good take: 2 s of the song.
"$RENDER" -q --end 2 -o good.wav || fail "the first take failed"
cp good.wav reference.wav
SONG_IMG="$BUILD/data/copper_lanterns.img"

# 1. A full filesystem.
# Where no tmpfs may be mounted, a file size limit stands in for the full disk.
mkdir full
LIMITED=()
if mount -t tmpfs -o size=1m tmpfs full 2>/dev/null; then
  MOUNTS+=("$T/full")
  how="tmpfs of 1 MiB"
else
  LIMITED=(bash -c 'trap "" XFSZ; ulimit -f 1024; exec "$@"' _)
  how="file size limit of 1 MiB"
fi
cp good.wav full/take.wav
run "${LIMITED[@]}" "$RENDER" --end 10 -o full/take.wav
[ "$RC" -eq 1 ] || fail "full filesystem: exit code $RC"
grep -qE "No space left on device|File too large" "$T/err" || fail "full filesystem: $(cat "$T/err")"
grep -qF "the previous full/take.wav is untouched" "$T/err" || fail "full filesystem: $(cat "$T/err")"
cmp -s full/take.wav reference.wav || fail "full filesystem: the previous take changed"
no_leftovers full "full filesystem"
check "full filesystem ($how): exit 1, \"$(cat "$T/err")\", the previous take intact"

# The same through a symbolic link: the link stays a link, its target keeps the previous take.
ln -s full/take.wav link.wav
run "${LIMITED[@]}" "$RENDER" --end 10 -o link.wav
[ "$RC" -eq 1 ] && [ -L link.wav ] && cmp -s full/take.wav reference.wav ||
  fail "failure through a link: exit $RC, link $(stat -c %F link.wav), $(cat "$T/err")"
no_leftovers full "failure through a link"
check "failed render through a symbolic link: exit 1, \"$(cat "$T/err")\", link and target intact"
if [ ${#MOUNTS[@]} -gt 0 ]; then umount full; MOUNTS=(); fi

# A successful render through a link writes the target and keeps the link.
mkdir takes
cp good.wav takes/real.wav
ln -sfn takes/real.wav link.wav
run "$RENDER" -q --end 3 -o link.wav
[ "$RC" -eq 0 ] || fail "render through a link: $(cat "$T/err")"
[ -L link.wav ] || fail "the link was replaced by a file"
[ "$(stat -c %s takes/real.wav)" -eq $((44 + 3 * 44100 * 4)) ] || fail "the link's target does not hold the new take"
no_leftovers takes "render through a link"
check "render through a symbolic link: exit 0, the link kept, its target holds the new take"

# 2. A read-only directory (root writes through permission bits, so a read-only mount).
mkdir ro
if mount -t tmpfs -o size=1m tmpfs ro 2>/dev/null; then
  MOUNTS+=("$T/ro")
  cp good.wav ro/take.wav
  mount -o remount,ro ro
  run "$RENDER" --end 1 -o ro/take.wav
  expect 1 "Read-only file system; the previous ro/take.wav is untouched" "read-only directory"
  cmp -s ro/take.wav reference.wav || fail "read-only directory: the previous take changed"
  run "$RENDER" --end 1 -o ro/new.wav
  expect 1 "no file was written" "read-only directory, new name"
  [ ! -e ro/new.wav ] || fail "read-only directory: a new file appeared"
  check "read-only directory: exit 1, \"$(cat "$T/err")\""
  umount ro
  MOUNTS=()
elif [ "$(id -u)" -ne 0 ]; then
  chmod 500 ro
  run "$RENDER" --end 1 -o ro/new.wav
  expect 1 "Permission denied; no file was written" "read-only directory"
  chmod 700 ro
  check "read-only directory (permissions): exit 1, \"$(cat "$T/err")\""
else
  check "read-only directory skipped: no mount allowed, and root ignores permission bits"
fi

# 3. Signals in the middle of a render over a previous take. The temporary file shows that
#    rendering is under way.
for sig in INT TERM HUP KILL USR1 PIPE; do
  cp good.wav sig.wav
  "$RENDER" -q -o sig.wav 2>"$T/err" &
  pid=$!
  PIDS+=("$pid")
  for _ in $(seq 500); do
    [ -n "$(find . -maxdepth 1 -name '.sig.wav.part-*' -size +100k)" ] && break
    sleep 0.01
  done
  [ -n "$(find . -maxdepth 1 -name '.sig.wav.part-*')" ] || fail "SIG$sig: the render did not start writing"
  kill -s "$sig" "$pid"
  RC=0
  wait "$pid" || RC=$?
  case $sig in
    INT) want=130 ;; TERM) want=143 ;; HUP) want=129 ;; KILL) want=137 ;; USR1) want=138 ;; PIPE) want=0 ;;
  esac
  if [ "$sig" = PIPE ]; then
    # A closed pipe becomes a write error; a stray SIGPIPE is ignored and the render completes.
    [ "$RC" -eq 0 ] || fail "SIGPIPE: exit $RC: $(cat "$T/err")"
    [ "$(stat -c %s sig.wav)" -eq 41299676 ] || fail "SIGPIPE: the render did not complete"
    no_leftovers . "SIGPIPE"
    check "SIGPIPE mid-render: ignored, the render completed (exit 0)"
    continue
  fi
  [ "$RC" -eq "$want" ] || fail "SIG$sig: exit code $RC, not $want"
  cmp -s sig.wav reference.wav || fail "SIG$sig: the previous take changed"
  case $sig in
    INT | TERM | HUP)
      grep -qF "interrupted; the previous sig.wav is untouched" "$T/err" || fail "SIG$sig: $(cat "$T/err")"
      no_leftovers . "SIG$sig"
      check "SIG$sig mid-render: exit $RC, \"$(cat "$T/err")\", the previous take intact, no temporary file"
      ;;
    *)
      # Nothing runs on these: the temporary file stays, but never under the take's name.
      left=$(find . -maxdepth 1 -name '.sig.wav.part-*' | wc -l)
      rm -f .sig.wav.part-*
      check "SIG$sig mid-render: exit $RC, the previous take intact ($left hidden temporary file left)"
      ;;
  esac
done

# 4. Two renders to one name at once: each completes, and the file is one of them whole.
"$RENDER" -q --end 20 -o loud.wav
"$RENDER" -q --end 20 --gain -6 -o quiet.wav
"$RENDER" -q --end 20 -o both.wav &
a=$!
"$RENDER" -q --end 20 --gain -6 -o both.wav &
b=$!
PIDS+=("$a" "$b")
ra=0 rb=0
wait "$a" || ra=$?
wait "$b" || rb=$?
[ "$ra" -eq 0 ] && [ "$rb" -eq 0 ] || fail "concurrent renders: exit codes $ra and $rb"
cmp -s both.wav loud.wav || cmp -s both.wav quiet.wav || fail "concurrent renders left a mixed file"
no_leftovers . "concurrent renders"
check "two renders to one name at once: both exit 0, the file is one complete take"

# An interrupted second render leaves the first one's finished file.
"$RENDER" -q --end 20 -o first.wav &
a=$!
"$RENDER" -q -o first.wav 2>"$T/err" &
b=$!
PIDS+=("$a" "$b")
wait "$a" || fail "the first render failed"
kill -INT "$b"
RC=0
wait "$b" || RC=$?
[ "$RC" -eq 130 ] || fail "the interrupted second render: exit $RC"
cmp -s first.wav loud.wav || fail "the interrupted second render changed the first one's file"
no_leftovers . "interrupted second render"
check "a second render to the name, interrupted: exit 130, the first one's file intact"

# 5. A reader that goes away: a clear message and a failing exit, never a hang.
RC=0
set +o pipefail
timeout 60 "$RENDER" -o - 2>"$T/err" | head -c 100000 >/dev/null
RC=${PIPESTATUS[0]}
set -o pipefail
expect 1 "the reader of standard output went away" "reader that exits"
check "a reader that exits: exit 1, \"$(cat "$T/err")\""

# 6. Inputs that are no song image, refused before being read.
truncate -s 2G sparse.img
cp "$SOURCE/data/copper_lanterns.song" source.img
for input in /dev/zero sparse.img "$T" source.img; do
  start=$(date +%s%N)
  run timeout 10 "$RENDER" --song "$input" -o x.wav
  took=$((($(date +%s%N) - start) / 1000000))
  [ "$RC" -eq 1 ] || fail "--song $input: exit $RC: $(cat "$T/err")"
  [ ! -e x.wav ] || fail "--song $input left x.wav"
  ((took < 5000)) || fail "--song $input took $took ms"
  check "--song $input: exit 1 in $took ms, \"$(cat "$T/err")\""
done
grep -qF "is a song source, not an image: compile it with songc" "$T/err" || fail "the source: $(cat "$T/err")"
# Named as a source, the same text is compiled in memory and played.
run "$RENDER" --song "$SOURCE/data/copper_lanterns.song" --end 2 -o x.wav
[ "$RC" -eq 0 ] || fail "--song SOURCE.song: exit $RC: $(cat "$T/err")"
[ -s x.wav ] || fail "--song SOURCE.song wrote nothing"
check "--song SOURCE.song: compiled in memory, exit 0"

# 7. The output naming the input, directly or through a link (--format, or the .img name is
# refused before the input is looked at).
cp "$SONG_IMG" song.img
ln -s song.img song-link.wav
for out in song.img song-link.wav ./song.img; do
  run "$RENDER" --song song.img --format s16 -o "$out"
  expect 1 "is the input" "-o $out naming the input"
  cmp -s song.img "$SONG_IMG" || fail "-o $out changed the input"
done
check "-o naming the input: exit 1, \"$(cat "$T/err")\", the image intact"

echo "fault injection: all checks passed"

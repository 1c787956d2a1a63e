#!/usr/bin/env bash
# What files from outside and odd outputs do to the programs: names of 243 to 255 bytes, a
# temporary left by a killed render, a stem that fails among others, a MIDI file without tracks,
# standard output closed or full, a named pipe nobody reads, and control characters in a speech
# text or a MIDI track name on their way to a terminal.
# Usage: untrusted_output_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
RENDER="$BUILD/tools/render/copper-render"
SONGC="$BUILD/tools/songc/songc"
INSPECT="$BUILD/tools/songinspect/songinspect"
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"
cd "$T"

# A one-second song whose speech text carries an escape sequence and a bell.
TINY_SONG="$SOURCE/tests/tools" python3 - <<'PY'
import os, sys
sys.path.insert(0, os.environ['TINY_SONG'])
import tiny_song
open('song.img', 'wb').write(tiny_song.image(192, [0, 96, 192], [60, 60, 64], [100, 0, 90],
                                             b'\x1b[2J\x1b]0;owned\x07 DHAX\0'))
PY

# Legal names of every length up to the longest one.
for n in 243 250 255; do
  name=$(printf 'n%.0s' $(seq 1 $((n - 4)))).wav
  [ ${#name} = "$n" ] || fail "the test made a name of ${#name} bytes"
  "$RENDER" --song song.img -q -o "$name" 2>err || fail "a name of $n bytes: $(cat err)"
  [ -s "$name" ] || fail "a name of $n bytes: no file"
  "$RENDER" --song song.img -q -o "$name" 2>err || fail "replacing a name of $n bytes: $(cat err)"
  [ "$(ls -A | grep -c '\.part-')" = 0 ] || fail "a temporary is left: $(ls -A)"
  rm "$name"
done
check "names of 243 to 255 bytes are written and replaced"

# A render killed in the middle leaves its temporary; the next write to the name removes it, and
# only it: another target's temporary and a temporary a live writer holds stay. The name is long
# enough for the temporaries to take a shortened form.
long=$(printf 'k%.0s' $(seq 1 240)).wav
"$RENDER" -q -o "$long" &
pid=$!
PIDS+=("$pid")
within 60 sh -c 'ls -A | grep -q "\.part-"' || fail "no temporary appeared"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
stale=$(ls -A | grep '\.part-')
[ -n "$stale" ] || fail "the killed render left nothing to clean"
: > ".other.wav.part-abcdef"
touch -d '1 hour ago' -- "$stale" ".other.wav.part-abcdef"
python3 -c "
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)
fcntl.flock(fd, fcntl.LOCK_EX)
os.utime(sys.argv[1], (0, 0))
open('locked', 'w').close()
time.sleep(60)
" "${stale%??????}live00" &
PIDS+=($!)
within 10 test -e locked || fail "the lock holder did not start"
"$RENDER" --song song.img -q -o "$long" 2>err || fail "the render after the kill: $(cat err)"
[ ! -e "$stale" ] || fail "the killed render's temporary $stale is still there"
[ -e ".other.wav.part-abcdef" ] || fail "another target's temporary was removed"
[ -e "${stale%??????}live00" ] || fail "a temporary in use was removed"
check "a killed render's temporary is cleaned on the next write to its name"

# One stem fails (its name is taken by a directory); the others say nothing of a refusal.
mkdir -p stems/channel-00-lantern-pad.wav
RC=0
"$RENDER" --end 2 --threads 1 --stems stems -q 2>err || RC=$?
[ "$RC" = 1 ] || fail "a failing stem: exit code $RC"
grep -q "channel-00-lantern-pad.wav" err || fail "the failing stem is not named: $(cat err)"
! grep -q "refused" err || fail "the stems after the failure speak of a refusal: $(cat err)"
check "a failing stem is reported alone"

# A MIDI file of no tracks.
printf 'MThd\0\0\0\6\0\1\0\0\0\x60' > empty.mid
RC=0
"$RENDER" --song empty.mid -o empty.wav 2>err || RC=$?
[ "$RC" = 1 ] || fail "a MIDI file without tracks: exit code $RC"
grep -q "no tracks" err || fail "a MIDI file without tracks: $(cat err)"
! grep -q -- "--start" err || fail "a MIDI file without tracks speaks of --start: $(cat err)"
[ ! -e empty.wav ] || fail "a MIDI file without tracks left a file"
check "a MIDI file without tracks says so"

# Standard output closed or full: an error, said on standard error.
RC=0
"$RENDER" --song song.img -o closed.wav >&- 2>err || RC=$?
[ "$RC" = 1 ] && grep -q "standard output is closed" err || fail "standard output closed: exit $RC, $(cat err)"
[ ! -e closed.wav ] || fail "standard output closed: a file was written anyway"
RC=0
"$RENDER" --song song.img -o - >&- 2>err || RC=$?
[ "$RC" = 1 ] && grep -q "standard output is closed" err || fail "-o - with it closed: exit $RC, $(cat err)"
"$RENDER" --song song.img -q -o quiet.wav >&- 2>err || fail "-q with standard output closed: $(cat err)"
RC=0
"$RENDER" --song song.img -o full.wav >/dev/full 2>err || RC=$?
[ "$RC" = 1 ] && grep -q "cannot write to standard output" err || fail "standard output full: exit $RC, $(cat err)"
RC=0
"$RENDER" --song song.img --info >/dev/full 2>err || RC=$?
[ "$RC" = 1 ] && grep -q "cannot write to standard output" err || fail "--info to a full device: exit $RC, $(cat err)"
check "standard output closed or full is an error with a message"

# A named pipe that nobody reads is refused at once, its reader's absence named.
mkfifo pipe
RC=0
timeout 20 "$RENDER" --song song.img -q -o pipe 2>err || RC=$?
[ "$RC" = 1 ] || fail "a pipe without a reader: exit code $RC ($(cat err))"
grep -q "no process reads the pipe" err || fail "a pipe without a reader: $(cat err)"
# With a reader it is written.
cat pipe > piped.wav &
PIDS+=($!)
"$RENDER" --song song.img -q -o pipe 2>err || fail "a pipe with a reader: $(cat err)"
within 10 test -s piped.wav || fail "nothing came through the pipe"
check "a pipe without a reader is refused, one with a reader written"

# Control characters from files reach no terminal as they are.
has_control() { LC_ALL=C grep -q "$(printf '[\001-\010\013-\037\177]')" "$1"; }
"$RENDER" --song song.img --info > info.txt 2>&1 || fail "--info: $(cat info.txt)"
! has_control info.txt || fail "--info prints the text's control characters"
grep -qF '\x1B[2J' info.txt || fail "--info does not show the escaped text: $(cat info.txt)"
"$INSPECT" song.img > inspect.txt 2>&1 || fail "songinspect: $(cat inspect.txt)"
! has_control inspect.txt || fail "songinspect prints the text's control characters"
grep -qF '\x1B]0;owned\x07' inspect.txt || fail "songinspect does not show the escaped text"
python3 - <<'PY'
import struct
name = b'\x1b[31mlead\x1b[0m\x9b'
track = (b'\x00\xff\x03' + bytes([len(name)]) + name + b'\x00\x90\x3c\x64\x60\x80\x3c\x00\x00\xff\x2f\x00')
open('named.mid', 'wb').write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 96) + b'MTrk' +
                              struct.pack('>I', len(track)) + track)
PY
"$SONGC" --midi named.mid --bank "$SOURCE/examples/first_song.song" -o named.img --report > report.txt 2>&1 ||
  fail "songc --midi: $(cat report.txt)"
! has_control report.txt || fail "songc prints the track name's control characters"
LC_ALL=C grep -q "$(printf '\233')" report.txt && fail "songc prints a raw 8-bit control byte"
grep -qF '\x1B[31mlead' report.txt || fail "songc does not show the escaped track name: $(cat report.txt)"
"$RENDER" --song named.mid --bank "$SOURCE/examples/first_song.song" --info > midiinfo.txt 2>&1 ||
  fail "--info of a MIDI file: $(cat midiinfo.txt)"
! has_control midiinfo.txt || fail "the import report of copper-render prints control characters"
check "control characters from files are escaped"

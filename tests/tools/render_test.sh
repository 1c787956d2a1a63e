#!/usr/bin/env bash
# End to end: copper-render on a small image file, both formats read back by other tools,
# the built-in song by default, and every refusal without an output file left behind.
set -euo pipefail
BUILD="$1"
RENDER="$BUILD/tools/render/copper-render"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
TINY_SONG="$(cd "$(dirname "$0")" && pwd)"
export TINY_SONG
cd "$WORK"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A one-second song: 96 ticks per beat at the default tempo, notes at ticks 0, 96 and 192.
python3 - <<'PY'
import os, sys
sys.path.insert(0, os.environ['TINY_SONG'])
import tiny_song
open('song.img', 'wb').write(tiny_song.image(192, [0, 96, 192], [60, 60, 64], [100, 0, 90], b'!DHAX_ \0'))
PY

# 16-bit file.
"$RENDER" --song song.img -o s16.wav > summary.txt 2> err.txt || fail "render of song.img failed: $(cat err.txt)"
grep -q "44100 frames" summary.txt || fail "summary lacks the length: $(cat summary.txt)"
grep -q "real time" summary.txt || fail "summary lacks the speed"
grep -q "clipped" summary.txt || fail "summary lacks the clipping count"
grep -q "^peak .*dBFS" summary.txt || fail "summary lacks the peak or the song is silent: $(cat summary.txt)"
! grep -q "rendering \[" err.txt || fail "progress bar drawn although standard error is not a terminal"
python3 - <<'PY' || fail "s16.wav does not read back"
import wave
w = wave.open('s16.wav')
assert w.getnchannels() == 2 and w.getsampwidth() == 2 and w.getframerate() == 44100, w.getparams()
assert w.getnframes() == 44100, w.getnframes()
PY

# Float file: read by struct and by sox; its conversion gives the 16-bit file exactly.
"$RENDER" --song song.img --format f32 -o f32.wav > /dev/null || fail "f32 render failed"
# The song as a plain argument, as other players take it.
"$RENDER" song.img -o plain.wav > /dev/null || fail "copper-render SONG failed"
cmp plain.wav s16.wav || fail "copper-render SONG differs from --song SONG"
python3 - <<'PY' || fail "f32.wav is not the float form of s16.wav"
import struct
f = open('f32.wav', 'rb').read()
assert f[0:4] == b'RIFF' and f[8:16] == b'WAVEfmt ', f[:16]
size, tag, ch, rate, byterate, align, bits, cb = struct.unpack('<IHHIIHHH', f[16:38])
assert (size, tag, ch, rate, byterate, align, bits, cb) == (18, 3, 2, 44100, 352800, 8, 32, 0)
assert f[38:42] == b'fact' and struct.unpack('<II', f[42:50]) == (4, 44100)
assert f[50:54] == b'data' and struct.unpack('<I', f[54:58])[0] == 44100 * 8
assert struct.unpack('<I', f[4:8])[0] == len(f) - 8
def to16(x):
    if x != x:
        return 0
    # x * 32767 is exact in double; packing rounds it to the float product, round() ties to even.
    p = struct.unpack('<f', struct.pack('<f', x * 32767.0))[0] if abs(x) < 1e30 else x
    return max(-32767, min(32767, round(p))) if abs(p) != float('inf') else (32767 if p > 0 else -32767)
n = (len(f) - 58) // 4
xs = struct.unpack('<%df' % n, f[58:])
s = open('s16.wav', 'rb').read()
assert len(s) == 44 + 44100 * 4
assert any(x != 0 for x in xs), "the float file is silent"
assert list(struct.unpack('<%dh' % n, s[44:])) == [to16(x) for x in xs]
PY
sox --i f32.wav > sox.txt 2>&1 || fail "sox cannot read f32.wav: $(cat sox.txt)"
grep -q "32-bit Floating Point PCM" sox.txt || fail "sox does not see float samples: $(cat sox.txt)"
sox f32.wav -n stat 2> soxstat.txt || fail "sox cannot decode f32.wav"
grep -q "Samples read: *88200" soxstat.txt || fail "sox read a different length: $(cat soxstat.txt)"

# Another rate.
"$RENDER" --song song.img --rate 22050 -o r.wav > /dev/null || fail "render at 22050 Hz failed"
python3 -c "
import wave; w = wave.open('r.wav'); assert w.getframerate() == 22050 and w.getnframes() == 22050, w.getparams()" \
  || fail "r.wav has the wrong rate or length"

"$RENDER" --song song.img --info > info.txt || fail "--info failed"
grep -q "1000 ms, 44100 frames" info.txt || fail "--info length: $(cat info.txt)"
grep -q '0: "!DHAX_ "' info.txt || fail "--info texts: $(cat info.txt)"
[ ! -e "Copper_Lanterns - velmoth.wav" ] || fail "--info rendered a file"

# Refusals: a message, a non-zero exit code and no output file.
refuse() {  # refuse EXPECTED-TEXT ARGS...
  local want="$1"; shift
  rm -f out.wav
  if "$RENDER" "$@" > /dev/null 2> err.txt; then fail "accepted: $*"; fi
  grep -q -- "$want" err.txt || fail "message for '$*' lacks '$want': $(cat err.txt)"
  [ ! -e out.wav ] || fail "'$*' left out.wav behind"
  [ ! -e "Copper_Lanterns - velmoth.wav" ] || fail "'$*' left the default file behind"
}
size=$(stat -c %s song.img)
for n in 0 5 12 30 $((size - 20)) $((size - 1)); do
  head -c "$n" song.img > cut.img
  refuse "at byte offset" --song cut.img -o out.wav
done
python3 -c "
d = bytearray(open('song.img','rb').read()); d[0:4] = bytes(4); open('zero.img','wb').write(d)"
refuse "header at byte offset 0: ticksPerBeat is 0" --song zero.img -o out.wav
python3 -c "
d = bytearray(open('song.img','rb').read()); d[12 + 4 + 9 + 1] = 100; open('note.img','wb').write(d)"
refuse "channel 0 note lane" --song note.img -o out.wav
refuse "cannot read" --song missing.img -o out.wav
refuse "cannot create" --song song.img -o "$WORK/no/such/dir/out.wav"
refuse "--rate" --rate 7999 --song song.img -o out.wav
refuse "--rate" --rate 96001 -o out.wav
refuse "--rate" --rate fast -o out.wav
refuse "--rate" --rate " 44100" -o out.wav
refuse "--rate" --rate +44100 -o out.wav
refuse "--gain" --gain 1e2 -o out.wav
refuse "--gain" --gain 41 -o out.wav
refuse "--start" --start 1:75 -o out.wav
refuse "--start" --start bar0 -o out.wav
refuse "--mute" --mute 3,,4 -o out.wav
refuse "Opus takes" --rate 44100 -o out.opus
refuse "one song at a time" -o out.wav song.img extra
refuse "the song is given twice" --song song.img -o out.wav song.img
refuse "at or before the start" --song song.img --start 1 --end 0.5 -o out.wav
refuse "unknown format" --format mp3 -o out.wav
refuse "unknown option" --bogus
refuse "-o needs" -o
refuse "--from goes with --play" --from 100
chmod 500 "$WORK" 2>/dev/null
if [ "$(id -u)" -ne 0 ]; then
  refuse "cannot create" --song song.img
fi
chmod 700 "$WORK"

# The forms of the peers: --opt=value, -r, --, and a range in seconds, M:SS or bars and beats.
frames_of() { python3 -c "import wave, sys; print(wave.open(sys.argv[1]).getnframes())" "$1"; }
"$RENDER" --song=song.img --rate=48000 -q -o eq.wav -- || fail "--opt=value and -- refused"
"$RENDER" --song song.img -r 48000 -qo short.wav || fail "-r and bundled -qo refused"
cmp -s eq.wav short.wav || fail "--rate=48000 and -r 48000 differ"
[ "$(frames_of eq.wav)" -eq 48000 ] || fail "--rate=48000 gave $(frames_of eq.wav) frames"
# (past the one-second song's end its tails sound on: 60.75 s - 0.5 s)
for range in "--start 0.5 --end 1:00.75|2657025" "--start bar1:2 --end bar1:3|22050" "--end 0.25|11025"; do
  args=${range%|*} want=${range#*|}
  # shellcheck disable=SC2086
  "$RENDER" --song song.img $args -q -o range.wav || fail "$args refused"
  [ "$(frames_of range.wav)" -eq "$want" ] || fail "$args: $(frames_of range.wav) frames, not $want"
done
"$RENDER" --song song.img --mute 0 -o muted.wav > muted.txt || fail "--mute refused"
# (what is left is the master chain's own floor, far below any note)
awk '$1 == "peak" {exit !($2 < 0.0001)}' muted.txt || fail "--mute 0 left sound: $(cat muted.txt)"
grep -q "^muted .*channels 0" muted.txt || fail "the summary does not name the muted channels"
# Sound is not written onto a terminal.
if command -v script > /dev/null; then
  rc=0
  script -qec "'$RENDER' --song song.img -o -" /dev/null > tty.txt 2>&1 || rc=$?
  [ "$rc" -eq 1 ] && grep -q "standard output is a terminal" tty.txt || fail "-o - onto a terminal: exit $rc, $(head -c 300 tty.txt)"
fi
"$RENDER" --song song.img -q -o - > /dev/null 2> quiet.txt && [ ! -s quiet.txt ] || fail "-q printed: $(cat quiet.txt)"

# Every program answers --help on standard output and --version with the project's version,
# and neither writes a file or opens a window.
mkdir helpdir
for prog in "$RENDER" "$BUILD/tools/songc/songc" "$BUILD/tools/songinspect/songinspect" \
  "$BUILD/devtools/speechgen/copper-speechgen" "$BUILD/app/copper-lanterns"; do
  name=$(basename "$prog")
  [ -x "$prog" ] || continue
  (cd helpdir && env -u DISPLAY "$prog" --help > ../help.txt 2> ../help.err) || fail "$name --help failed"
  grep -q "^usage: $name " help.txt && [ ! -s help.err ] || fail "$name --help: $(cat help.txt help.err)"
  (cd helpdir && env -u DISPLAY "$prog" --version > ../version.txt) || fail "$name --version failed"
  grep -qE "^$name [0-9]+\.[0-9]+\.[0-9]+$" version.txt || fail "$name --version: $(cat version.txt)"
  [ -z "$(ls -A helpdir)" ] || fail "$name --help or --version left $(ls -A helpdir)"
done

# songc SOURCE alone writes SOURCE.img, the bytes the build made.
cp "$2/examples/speech_demo.song" demo.song
"$BUILD/tools/songc/songc" demo.song || fail "songc SOURCE alone failed"
cmp demo.img "$BUILD/examples/speech_demo.img" || fail "songc SOURCE alone did not write demo.img"

# Stems: one file per sounding channel, each that channel alone, equal to its --solo render.
"$RENDER" --end 3 --stems stems > stems.txt || fail "--stems failed"
[ "$(ls stems | wc -l)" -eq "$("$RENDER" --info | grep '^ch ' | grep -vc empty)" ] || fail "stems: $(ls stems)"
# Named by channel number and the name of the patch the channel plays.
for stem in 03-copper-lead 09-pulse-bass; do
  c=${stem%%-*}
  "$RENDER" --end 3 --solo $((10#$c)) -q -o solo.wav
  cmp solo.wav "stems/channel-$stem.wav" || fail "the stem of channel $c is not its solo render: $(ls stems)"
done
"$RENDER" --end 3 --stems stems2/ --mute 0,1 > stems2.txt
[ ! -e stems2/channel-00-lantern-pad.wav ] && [ ! -e stems2/channel-01-glass-bell.wav ] &&
  [ -e stems2/channel-02-gate-chords.wav ] || fail "--mute with --stems: $(ls stems2)"
! grep -q '//' stems2.txt || fail "a doubled slash in the stems' names: $(cat stems2.txt)"
# An image names no patches: the channel number alone.
"$RENDER" --song song.img --stems stems3 -q
[ "$(ls stems3)" = "channel-00.wav" ] || fail "stems of an image: $(ls stems3)"

# songinspect checks every image as the player does and never crashes on one.
INSPECT="$BUILD/tools/songinspect/songinspect"
python3 - <<'PY'
import random
d = open('song.img', 'rb').read()
r = random.Random(12)
for i in range(60):
    b = bytearray(d[:r.randrange(len(d) + 1)] if i % 3 == 0 else d)
    for _ in range(r.randrange(1, 6)):
        if b:
            b[r.randrange(len(b))] = r.randrange(256)
    open('fuzz%02d.img' % i, 'wb').write(b)
PY
for f in fuzz*.img; do
  rc=0
  "$INSPECT" "$f" > /dev/null 2> inspect.err || rc=$?
  { [ "$rc" -eq 0 ] || [ "$rc" -eq 1 ]; } || fail "songinspect $f: exit $rc $(cat inspect.err)"
  rrc=0
  "$RENDER" --song "$f" --info > /dev/null 2>&1 || rrc=$?
  { [ "$rc" -eq 0 ] && [ "$rrc" -eq 0 ]; } || { [ "$rc" -ne 0 ] && [ "$rrc" -ne 0 ]; } ||
    fail "songinspect and the player disagree on $f ($rc, $rrc)"
done

# No arguments: the built-in song into the default name in the current directory.
mkdir default && cd default
"$RENDER" > summary.txt || fail "default render failed"
[ -f "Copper_Lanterns - velmoth.wav" ] || fail "no default file"
python3 -c "
import wave; w = wave.open('Copper_Lanterns - velmoth.wav')
assert w.getnchannels() == 2 and w.getsampwidth() == 2 and w.getframerate() == 44100" \
  || fail "the default file is not 16-bit stereo 44100 Hz"
if [ "$("$RENDER" --info | awk '/^song/ {print $3}')" = "(422754" ]; then
  [ "$(stat -c %s "Copper_Lanterns - velmoth.wav")" -eq 41299676 ] || fail "the built-in song's file is not 41299676 bytes"
fi

# An interrupted render removes its partial file. The samples go to a temporary file beside the
# target until the end, so the interrupt comes once that one holds some: twenty minutes of tails
# keep the render busy well past it, however fast the threads render the song.
rm -f "Copper_Lanterns - velmoth.wav"
"$RENDER" --end 20:00 -o partial.wav > /dev/null 2>&1 &
pid=$!
started=""
for _ in $(seq 200); do
  for part in .partial.wav.part-*; do [ -s "$part" ] && started=yes; done
  [ -n "$started" ] && break
  sleep 0.01
done
[ -n "$started" ] || fail "the render wrote nothing into its temporary file within two seconds"
kill -INT "$pid" 2>/dev/null || true
wait "$pid" && fail "the interrupted render reported success" || true
[ ! -e partial.wav ] || fail "the interrupted render left partial.wav"
! ls .partial.wav.part-* > /dev/null 2>&1 || fail "the interrupted render left its temporary file"

# Interrupted while writing into something other than a regular file (here a named pipe):
# that is left in place.
mkfifo pipe.wav
cat pipe.wav > /dev/null &
reader=$!
"$RENDER" -o pipe.wav > /dev/null 2>&1 &
pid=$!
sleep 0.3
kill -0 "$pid" 2>/dev/null || fail "the render into the pipe ended before it could be interrupted"
kill -INT "$pid"
wait "$pid" && fail "the interrupted render into the pipe reported success" || true
kill "$reader" 2>/dev/null || true  # it may still wait for a writer to open the pipe
wait "$reader" 2>/dev/null || true
[ -p pipe.wav ] || fail "the interrupted render removed the named pipe it wrote into"
echo "render_test: ok"

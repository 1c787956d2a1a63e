#!/usr/bin/env bash
# The renderer's outputs read back by other tools: standard output through ffmpeg against a file
# render, FLAC decoded against the 16-bit wave, Ogg Vorbis and Opus decodable, the format taken
# from the name, and a song long enough that its float output passes 4 GiB, written as RF64
# and read back by ffmpeg with the right length.
# Usage: formats_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
RENDER="$BUILD/tools/render/copper-render"
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"
TINY_SONG="$(cd "$(dirname "$0")" && pwd)"
export TINY_SONG
cd "$T"
FF=(ffmpeg -nostdin -hide_banner -loglevel error)

# Sample bytes of a wave file's data chunk (RIFF or RF64).
data_of() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
at = 12
while at + 8 <= len(d):
    tag, size = d[at:at + 4], struct.unpack('<I', d[at + 4:at + 8])[0]
    if tag == b'data':
        open(sys.argv[2], 'wb').write(d[at + 8:])
        break
    at += 8 + size + (size & 1)
else:
    sys.exit('no data chunk')
PY
}

# Standard output through ffmpeg equals a file render, sample for sample.
"$RENDER" -q --end 30 --format f32 -o file.wav
data_of file.wav file.f32
"$RENDER" -q --end 30 --format f32 -o - 2>pipe.err | "${FF[@]}" -f wav -i - -f f32le - >pipe.f32
[ ! -s pipe.err ] || fail "-o - wrote to standard error: $(cat pipe.err)"
[ -s pipe.f32 ] || fail "ffmpeg decoded nothing from the pipe"
cmp pipe.f32 file.f32 || fail "ffmpeg's samples from -o - differ from the file render"
check "copper-render -o - | ffmpeg -i - -f f32le -: $(stat -c %s pipe.f32) bytes, equal to the file render"
"$RENDER" -q --end 30 --format f32 -o /dev/stdout | "${FF[@]}" -f wav -i - -f f32le - >devstdout.f32
cmp devstdout.f32 file.f32 || fail "-o /dev/stdout into ffmpeg differs from the file render"
check "-o /dev/stdout into ffmpeg: equal to the file render"

# The summary moves to standard error when the sound goes to standard output.
"$RENDER" --end 1 -o - >stdout.wav 2>summary.txt
grep -q "^wrote  *standard output" summary.txt || fail "no summary on standard error: $(cat summary.txt)"
[ "$(head -c 4 stdout.wav)" = RIFF ] && [ "$(stat -c %s stdout.wav)" -eq $((44 + 44100 * 4)) ] ||
  fail "standard output redirected to a file does not hold the wave alone"
check "-o - into a redirected file: the wave alone, the summary on standard error"

# FLAC decodes to the 16-bit wave's samples exactly; by --format and by the name.
"$RENDER" -q --end 30 -o s16.wav
data_of s16.wav s16.raw
"$RENDER" -q --end 30 -o take.flac
"$RENDER" -q --end 30 --format flac -o - >piped.flac
for f in take.flac piped.flac; do
  "${FF[@]}" -i "$f" -f s16le - >"$f.raw"
  cmp "$f.raw" s16.raw || fail "$f does not decode to the 16-bit wave's samples"
done
check "FLAC (from the name and on standard output) decodes to the 16-bit wave exactly: $(stat -c %s take.flac) bytes"

for f in take.ogg take.opus; do
  "$RENDER" -q --end 30 -o "$f"
  codec=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$f")
  seconds=$("${FF[@]}" -i "$f" -ar 48000 -f f32le - | wc -c | awk '{printf "%.2f", $1 / 8 / 48000}')
  case $f in
    *.ogg) [ "$codec" = "vorbis,44100,2" ] || fail "$f: $codec" ;;
    *.opus) [ "$codec" = "opus,48000,2" ] || fail "$f: $codec" ;;
  esac
  awk -v s="$seconds" 'BEGIN {exit !(s >= 29.9 && s <= 30.1)}' || fail "$f decodes to $seconds s, not 30"
  check "$f: $codec, $seconds s, $(stat -c %s "$f") bytes"
done

# A song of 5600 s: its float samples at 96000 Hz take 4.3 GB, past the 32-bit RIFF sizes.
/usr/bin/python3 - <<'PY'
import os, sys
sys.path.insert(0, os.environ['TINY_SONG'])
import tiny_song
end_tick = 1075200  # 5600 s at 500000 us per beat and 96 ticks per beat
open('long.img', 'wb').write(tiny_song.image(end_tick, [0, 96, end_tick], [60, 60, 60], [100, 0, 0]))
PY
frames=$("$RENDER" --song long.img --rate 96000 --info | awk '$1 == "length" {print $4}')
((frames * 8 > 4294967295)) || fail "the long song is too short: $frames frames"
"$RENDER" --song long.img --rate 96000 --format f32 -o - 2>long.err |
  tee -p >(head -c 128 >long.head) | "${FF[@]}" -f wav -i - -f f32le - | wc -c >long.bytes
[ "$(head -c 4 long.head)" = RF64 ] || fail "the long render is not RF64: $(head -c 4 long.head | od -c)"
grep -q "RF64, 32-bit float" long.err || fail "the summary does not name RF64: $(cat long.err)"
[ "$(cat long.bytes)" -eq $((frames * 8)) ] || fail "ffmpeg read $(cat long.bytes) bytes, not $((frames * 8))"
check "a $frames-frame song in float at 96000 Hz: RF64, read back by ffmpeg with all $(cat long.bytes) bytes"

echo "formats: all checks passed"

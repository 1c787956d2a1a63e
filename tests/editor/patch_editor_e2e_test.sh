#!/usr/bin/env bash
# The patch editor under a virtual display, driven with the keyboard as a musician would: a file
# that does not parse (nothing opens, the message names its line), then the
# built-in song's bank, "Copper Lead" chosen, filter1.cutoff turned down five steps, a key held,
# the bank saved under a name typed into the Save dialog; a save into a missing folder or onto
# a full disk says why and keeps the previous file; closing with a change asks; a signal
# leaves the unsaved edit in the autosave. The saved source compiles to the
# built-in bank with exactly that byte changed, and the disk audio driver got a note of the
# key's pitch after the key went down (and nothing before).
# Usage: patch_editor_e2e_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
EDITOR="$BUILD/editor/copper-patch"
SONGC="$BUILD/tools/songc/songc"
BANK_BYTES="$BUILD/editor/copper-bank-bytes"
BUILTIN_IMAGE="$BUILD/data/copper_lanterns.img"

source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"

for tool in Xvfb xdotool openbox xwininfo; do
  command -v "$tool" >/dev/null || { echo "skip: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import numpy' 2>/dev/null || { echo "skip: python3-numpy is not installed"; exit 77; }
for f in "$EDITOR" "$SONGC" "$BANK_BYTES" "$BUILTIN_IMAGE"; do [ -e "$f" ] || fail "$f is not built"; done

desktop 1600 1000

mkdir -p "$T/home" "$T/work"

# A file that does not parse opens nothing: its file, line and message on stderr and in the
# window's message, exit code 1 once the message is closed.
printf 'endTick 1\npatch 0 "x"\n  voiceLimit 4\n  filter1.cutof 3\nend\n' >"$T/work/bad.song"
(cd "$T/work" && exec env HOME="$T/home" SDL_AUDIODRIVER=dummy "$EDITOR" bad.song >"$T/bad.out" 2>"$T/bad.err") &
BAD_PID=$!
PIDS+=($BAD_PID)
ALERT=$(timeout 10 xdotool search --sync --name '^copper-patch: nothing opened$' | head -1) || fail "no message for a bad file: $(cat "$T/bad.err")"
grep -q '^copper-patch: bad.song:4: ' "$T/bad.err" || fail "the message does not name bad.song line 4: $(cat "$T/bad.err")"
xdotool windowactivate --sync "$ALERT" key Return
rc=0
within 5 sh -c "! kill -0 $BAD_PID 2>/dev/null" || fail "still running after the message was closed"
wait "$BAD_PID" || rc=$?
[ "$rc" -eq 1 ] || fail "a bad file: exit code $rc, not 1"
[ "$(ls "$T/work")" = "bad.song" ] || fail "a bad file left files: $(ls "$T/work")"
check "a bad file: \"$(head -1 "$T/bad.err")\" in a message, exit 1"
AUDIO="$T/work/audio.raw"
(cd "$T/work" && exec env HOME="$T/home" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$AUDIO" "$EDITOR" >"$T/editor.log" 2>&1) &
APP_PID=$!
PIDS+=($APP_PID)
WID=$(timeout 10 xdotool search --sync --name '^built-in song - copper-patch$' | head -1) || fail "the window did not appear: $(cat "$T/editor.log")"
within 5 sh -c "xwininfo -id $WID | grep -q IsViewable" || fail "the window is not shown"
xdotool windowactivate --sync "$WID"
check "the window shows the built-in song"

within 5 sh -c "[ \$(stat -c %s '$AUDIO' 2>/dev/null || echo 0) -gt 0 ]" || fail "the disk audio driver wrote nothing"

xdotool key ctrl+f
xdotool type --delay 20 "Copper Lead"
xdotool key Return
xdotool key ctrl+f
xdotool type --delay 20 "filter1.cutoff"
xdotool key Return
xdotool key --delay 30 Left Left Left Left Left
within 5 sh -c "xdotool getwindowname $WID | grep -q '^\*'" || fail "the title does not show a change: $(xdotool getwindowname "$WID")"
check "Copper Lead chosen and filter1.cutoff turned: \"$(xdotool getwindowname "$WID")\""

sleep 0.3
BEFORE=$(size "$AUDIO")
xdotool keydown q
sleep 0.6
xdotool keyup q
sleep 0.4
AFTER=$(size "$AUDIO")

xdotool key ctrl+s
timeout 10 xdotool search --sync --name '^Save the bank as$' >/dev/null || fail "Save asked for no file name"
sleep 0.2
SAVED="$T/work/edited.song"
xdotool type --delay 10 "$SAVED"
xdotool key Return
within 10 test -s "$SAVED" || fail "nothing saved at $SAVED: $(cat "$T/editor.log")"
within 5 sh -c "xdotool getwindowname $WID | grep -q '^$SAVED - copper-patch\$'" ||
  fail "after Save the title is \"$(xdotool getwindowname "$WID")\""
check "saved $SAVED; the title names it and shows no change"

# A save that fails says so in a message that names the file and the reason; the change stays
# unsaved, a previous file there stays as it was, no temporary file is left. A full disk is a
# small tmpfs where mounting is allowed.
xdotool key Right
within 5 sh -c "xdotool getwindowname $WID | grep -q '^\*'" || fail "the change before the failing saves is not shown"
FAILS="missing folder|$T/work/no-such-folder/bank.song|No such file or directory"
FULL="$T/full"
mkdir -p "$FULL"
if mount -t tmpfs -o size=4k tmpfs "$FULL" 2>/dev/null; then
  trap 'umount "$FULL" 2>/dev/null || true; cleanup' EXIT
  printf 'the previous bank\n' >"$FULL/bank.song"
  FAILS+=$'\n'"full disk|$FULL/bank.song|No space left on device"
fi
while IFS='|' read -r what target reason; do
  xdotool key ctrl+shift+s
  timeout 10 xdotool search --sync --name '^Save the bank as$' >/dev/null || fail "$what: Save As asked for no file name"
  sleep 0.2
  xdotool key ctrl+a
  xdotool type --delay 10 "$target"
  xdotool key Return
  if [ -e "$target" ]; then
    ASK=$(timeout 10 xdotool search --sync --name '^copper-patch: replace the file\?$' | head -1) || fail "$what: no question before replacing"
    xdotool windowactivate --sync "$ASK" key Return
  fi
  ALERT=$(timeout 10 xdotool search --sync --name '^copper-patch: not saved$' | head -1) ||
    fail "$what: no message for the failed save: $(cat "$T/editor.log")"
  grep -qF "not saved: cannot " "$T/editor.log" && grep -qF "$target: $reason" "$T/editor.log" ||
    fail "$what: the message does not name $target and \"$reason\": $(cat "$T/editor.log")"
  xdotool windowactivate --sync "$ALERT" key Return
  within 5 sh -c "! xwininfo -id $ALERT 2>/dev/null | grep -q IsViewable" || fail "$what: the message did not close"
  xdotool windowactivate --sync "$WID"
  within 5 sh -c "xdotool getwindowname $WID | grep -q '^\*$SAVED - copper-patch\$'" ||
    fail "$what: after the failed save the title is \"$(xdotool getwindowname "$WID")\""
  [ -z "$(find "$(dirname "$target")" -name '.*.part-*' 2>/dev/null)" ] || fail "$what: a temporary file was left"
  check "$what: a message \"$(grep "not saved" "$T/editor.log" | tail -1)\"; the change still unsaved"
done <<<"$FAILS"
if mountpoint -q "$FULL"; then
  [ "$(cat "$FULL/bank.song")" = "the previous bank" ] || fail "the failed save on a full disk changed the previous file"
  umount "$FULL"
  check "the previous file on the full disk is as it was"
fi
xdotool key ctrl+z
within 5 sh -c "xdotool getwindowname $WID | grep -q '^$SAVED - copper-patch\$'" ||
  fail "undo after the failed saves: the title is \"$(xdotool getwindowname "$WID")\""

# Closing with a change not saved asks; Escape keeps the editor open; undone, it closes at once.
xdotool key Right
within 5 sh -c "xdotool getwindowname $WID | grep -q '^\*'" || fail "the change after saving is not shown"
xdotool key ctrl+q
ASK=$(timeout 10 xdotool search --sync --name '^copper-patch: unsaved changes$' | head -1) || fail "closing with a change did not ask"
xdotool windowactivate --sync "$ASK" key Escape
sleep 0.3
kill -0 "$APP_PID" 2>/dev/null || fail "Escape in the question closed the editor"
check "closing with a change not saved asks, and Escape there keeps the editor open"
xdotool windowactivate --sync "$WID"
xdotool key ctrl+z
within 5 sh -c "xdotool getwindowname $WID | grep -q '^$SAVED - copper-patch\$'" ||
  fail "after undo the title is \"$(xdotool getwindowname "$WID")\""
xdotool key ctrl+q
within 5 sh -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running after Ctrl+Q with everything saved"
rc=0
wait "$APP_PID" || rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc after Ctrl+Q"
check "undo back to the saved bank, then Ctrl+Q closed the editor with 0 without asking"

# Ended by a signal with an edit not saved: the edit is in the autosave beside the bank, exit 1.
(cd "$T/work" && exec env HOME="$T/home" SDL_AUDIODRIVER=dummy "$EDITOR" "$SAVED" >"$T/second.log" 2>&1) &
SECOND_PID=$!
PIDS+=($SECOND_PID)
WID2=$(timeout 10 xdotool search --sync --name "^$SAVED - copper-patch\$" | head -1) || fail "the saved bank did not open"
xdotool windowactivate --sync "$WID2"
xdotool key ctrl+f
xdotool type --delay 20 "osc1.gain"
xdotool key Return Home
within 5 sh -c "xdotool getwindowname $WID2 | grep -q '^\*'" || fail "the edit of the saved bank is not shown"
kill -TERM "$SECOND_PID"
rc=0
within 5 sh -c "! kill -0 $SECOND_PID 2>/dev/null" || fail "SIGTERM did not end the editor"
wait "$SECOND_PID" || rc=$?
[ "$rc" -eq 1 ] || fail "SIGTERM with an unsaved edit: exit code $rc, not 1"
AUTOSAVE="$T/work/.edited.autosave.song"
[ -s "$AUTOSAVE" ] || fail "no autosave at $AUTOSAVE: $(cat "$T/second.log")"
"$BANK_BYTES" "$AUTOSAVE" "$T/autosave.bank" >/dev/null
"$BANK_BYTES" "$SAVED" "$T/saved.bank" >/dev/null
AUTODIFF=$(cmp -l "$T/saved.bank" "$T/autosave.bank" | wc -l || true)
[ "$AUTODIFF" -ge 1 ] || fail "the autosave does not hold the edit"
check "SIGTERM with an unsaved edit: exit 1, the edit in $(basename "$AUTOSAVE") ($AUTODIFF byte(s) from the saved bank)"

# An autosave that cannot be written (a folder in its place) says why on stderr, and a signal
# then says the edits are lost.
rm "$AUTOSAVE"
mkdir "$AUTOSAVE"
(cd "$T/work" && exec env HOME="$T/home" SDL_AUDIODRIVER=dummy "$EDITOR" "$SAVED" >"$T/third.log" 2>&1) &
THIRD_PID=$!
PIDS+=($THIRD_PID)
WID3=$(timeout 10 xdotool search --sync --name "^$SAVED - copper-patch\$" | head -1) || fail "the saved bank did not open again"
xdotool windowactivate --sync "$WID3"
xdotool key ctrl+f
xdotool type --delay 20 "osc1.gain"
xdotool key Return Home
within 5 sh -c "xdotool getwindowname $WID3 | grep -q '^\*'" || fail "the edit of the saved bank is not shown"
within 30 grep -q "autosave failed: cannot write .*\.edited\.autosave\.song: it is a directory" "$T/third.log" ||
  fail "a failed autosave said nothing: $(cat "$T/third.log")"
kill -TERM "$THIRD_PID"
rc=0
within 5 sh -c "! kill -0 $THIRD_PID 2>/dev/null" || fail "SIGTERM did not end the editor"
wait "$THIRD_PID" || rc=$?
[ "$rc" -eq 1 ] || fail "SIGTERM with an unsaved edit and no autosave: exit code $rc, not 1"
grep -q "the unsaved edits are lost: cannot write" "$T/third.log" || fail "the lost edits are not said: $(cat "$T/third.log")"
check "a failed autosave: \"$(grep -m1 "autosave failed" "$T/third.log")\"; at a signal the edits are said lost"
rmdir "$AUTOSAVE"

# The saved source compiles to the built-in bank with byte 21 of program 3 changed, 70 to 65.
"$SONGC" "$SAVED" --image "$T/edited.img" >"$T/songc.log" 2>&1 || fail "songc refused the saved bank: $(cat "$T/songc.log")"
"$BANK_BYTES" "$T/edited.img" "$T/edited.bank" >"$T/edited.offsets"
"$BANK_BYTES" "$BUILTIN_IMAGE" "$T/builtin.bank" >"$T/builtin.offsets"
cmp -s "$T/edited.offsets" "$T/builtin.offsets" || fail "the patches moved: $(diff "$T/builtin.offsets" "$T/edited.offsets")"
LEAD=$(awk '$1 == 3 {print $2}' "$T/builtin.offsets")
CUTOFF_AT=$((LEAD + 21 + 1))  # cmp counts from 1
DIFF=$(cmp -l "$T/builtin.bank" "$T/edited.bank" | awk '{print $1, $2, $3}' || true)
[ "$DIFF" = "$(printf '%d %o %o' "$CUTOFF_AT" 70 65)" ] || fail "the banks differ by: \"$DIFF\", not byte $CUTOFF_AT 70 -> 65"
check "the saved bank compiles to the built-in one with only Copper Lead's filter1.cutoff changed (70 -> 65)"

# The sound: 16-bit stereo at 44100 Hz. Silence (a few steps at most) up to the key press, then C4 (261.6 Hz: Copper
# Lead sounds keys at their names) soon after.
/usr/bin/python3 - "$AUDIO" "$BEFORE" "$AFTER" <<'PY' || fail "the sound of the key is wrong"
import sys
import numpy as np
path, before, after = sys.argv[1], int(sys.argv[2]) // 4, int(sys.argv[3]) // 4
pcm = np.fromfile(path, dtype="<i2").reshape(-1, 2).astype(np.float64)
mono = pcm.mean(axis=1)
# At rest the synthesizer's output settles to a step or two of 16-bit offset: far below any note.
quiet = np.abs(pcm[:before]).max() if before else 0
if quiet > 4:
    sys.exit(f"sound before the key press ({quiet:.0f} at frame {np.argmax(np.abs(pcm[:before]).max(axis=1) > 4)}, key at {before})")
loud = np.nonzero(np.abs(mono[before:after]) > 30)[0]
if len(loud) == 0:
    sys.exit(f"no sound between frames {before} and {after}")
onset = before + loud[0]
# The file position is read by this script between its writes: the bound is the disk driver's
# pacing, not the editor's latency (the benchmark measures that).
if onset - before > 0.25 * 44100:
    sys.exit(f"the sound began {1000 * (onset - before) / 44100:.1f} ms after the key press was seen in the file")
part = mono[onset + 2048: onset + 2048 + 8192]
part = part - part.mean()
ac = np.correlate(part, part, "full")[len(part) - 1:]
lo, hi = int(44100 / 1000), int(44100 / 100)
lag = lo + int(np.argmax(ac[lo:hi]))
f = 44100 / lag
# Between neighbouring semitones the lag is about 6 % apart: 3 % holds the note.
if abs(f / 261.63 - 1) > 0.03:
    sys.exit(f"the note sounds at {f:.1f} Hz, not 261.6 Hz")
print(f"ok: silence before the key, sound from {1000 * (onset - before) / 44100:.1f} ms after the file position "
      f"at the key press, pitch {f:.1f} Hz (C4 261.6 Hz)")
PY

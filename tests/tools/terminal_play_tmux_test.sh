#!/usr/bin/env bash
# The terminal player as a user sees it, in an 80 x 24 tmux pane with bash and SDL's disk audio
# driver: after 5 s the screen holds the key help and exactly one status line that fits; h
# lists the keys again; Right moves one bar at each press, paused and playing (a slow song, so
# the song itself does not cross a bar meanwhile); after Ctrl-Z and fg the keys work without
# Enter, and q ends it with 0. With standard output piped no status line goes into the pipe.
# Usage: terminal_play_tmux_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
RENDER="$BUILD/tools/render/copper-render"
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"
command -v tmux >/dev/null || fail "tmux is not installed"

# 30 beats per minute, four beats a bar: a bar lasts 8 s.
{
  printf 'ticksPerBeat 96\nbeatsPerBar 4\ntempo 1 2000000 4 4 8\nendTick 25:1\n'
  printf 'patch 0\n  voiceLimit 2\n  osc1 mode 3 gain 100\n'
  printf '  env1 attack 0 decay 0 sustain 128 release 0 gain 100\n  volume 100\nend\n'
  printf 'channel 0\n  program 0\nend\n'
  printf 'pattern p step 1bar\n  A4\nend\nplay 0 p 1 x24\n'
} >"$T/slow.song"

SOCKET="copper-tmux-$$"
tm() { tmux -L "$SOCKET" "$@"; }
# The server and the shell in it are gone before the scratch directory is removed.
end_tmux() {
  local pid
  pid=$(tm display-message -p '#{pid}' 2>/dev/null) || return 0
  tm kill-server 2>/dev/null || true
  within 5 sh -c "! kill -0 $pid 2>/dev/null" || true
}
trap 'end_tmux; cleanup' EXIT
tm -f /dev/null new-session -d -x 80 -y 24 -s play \
  "env -i PATH=/usr/bin:/bin HOME=$T HISTFILE=/dev/null TERM=screen PS1='$ ' bash --norc --noprofile"
tm set-option -t play status off
screen() { tm capture-pane -p -t play; }
status_lines() { screen | grep -cE 'bar +[0-9]+:[0-9]+ +[0-9]+:[0-9]{2} / [0-9]+:[0-9]{2}' || true; }
shown_bar() { screen | grep -oE 'bar +[0-9]+:[0-9]+' | tail -1 | grep -oE '[0-9]+:' | tr -d :; }

# The subshell makes the player and the exit code one job, stopped and resumed together.
tm send-keys -t play "cd '$T' && ( SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='$T/played.raw' '$RENDER' --play --song slow.song; echo \"rc=\$?\" > '$T/rc' )" Enter
sleep 5
screen >"$T/screen5.txt"
grep -q "space pause" "$T/screen5.txt" && grep -q "q or Escape" "$T/screen5.txt" ||
  fail "after 5 s the screen lacks the key help: $(cat "$T/screen5.txt")"
[ "$(status_lines)" -eq 1 ] || fail "after 5 s the screen holds $(status_lines) status lines, not 1: $(cat "$T/screen5.txt")"
awk 'length($0) > 80 { exit 1 }' "$T/screen5.txt" || fail "a line is wider than the pane"
check "after 5 s at 80 x 24: the key help and one status line: $(grep -E 'bar +[0-9]' "$T/screen5.txt" | sed 's/ *$//')"

HELP_BEFORE=$(screen | grep -c "space pause" || true)
tm send-keys -t play h
sleep 0.5
HELP_AFTER=$(screen | grep -c "space pause" || true)
((HELP_AFTER > HELP_BEFORE)) || fail "h did not list the keys again: $(screen)"
[ "$(status_lines)" -eq 1 ] || fail "after h the screen holds $(status_lines) status lines: $(screen)"
check "h lists the keys again, still one status line"

# Right, playing: one bar further at each press.
for i in 1 2 3; do
  before=$(shown_bar)
  tm send-keys -t play Right
  sleep 0.6
  after=$(shown_bar)
  [ "$after" = $((before + 1)) ] || fail "playing, Right went from bar $before to bar $after: $(screen)"
done
check "playing: Right moved one bar at each of 3 presses (to bar $after)"
# And paused.
tm send-keys -t play Space
sleep 0.4
screen | grep -q paused || fail "space did not pause: $(screen)"
for i in 1 2 3; do
  before=$(shown_bar)
  tm send-keys -t play Right
  sleep 0.4
  after=$(shown_bar)
  [ "$after" = $((before + 1)) ] || fail "paused, Right went from bar $before to bar $after: $(screen)"
done
tm send-keys -t play Space
sleep 0.4
! screen | grep -E 'bar +[0-9]' | grep -q paused || fail "\"paused\" stays on the status line after playing on: $(screen)"
check "paused: Right moved one bar at each of 3 presses (to bar $after); \"paused\" gone once it plays on"

# Ctrl-Z, fg: the terminal is raw again, so q alone (no Enter) ends it.
tm send-keys -t play C-z
sleep 0.6
screen | grep -qi stopped || fail "Ctrl-Z did not stop the player: $(screen)"
tm send-keys -t play "fg" Enter
sleep 1
tm send-keys -t play q
within 3 test -s "$T/rc" || fail "q after Ctrl-Z and fg did not end the player: $(screen)"
[ "$(cat "$T/rc")" = rc=0 ] || fail "after Ctrl-Z, fg and q: $(cat "$T/rc")"
check "Ctrl-Z, fg, then q: the player ended with 0"

# Standard output into a pipe: no status line goes there, only what was played.
(sleep 2; printf q) | SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$T/piped.raw" timeout 30 "$RENDER" --play --song "$T/slow.song" \
  >"$T/piped.out" 2>"$T/piped.err" || fail "--play into a pipe: $(cat "$T/piped.err")"
[ "$(grep -c $'\r' "$T/piped.out" || true)" -eq 0 ] && [ "$(grep -cE '^bar +[0-9]' "$T/piped.out" || true)" -eq 0 ] ||
  fail "status lines went into the pipe: $(head -c 400 "$T/piped.out" | cat -A | head -5)"
check "into a pipe: no status line ($(wc -l <"$T/piped.out") lines: $(tail -1 "$T/piped.out"))"

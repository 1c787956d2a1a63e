# Shared by the end-to-end scripts: a scratch directory, the processes a script started (ended
# by their ids, newest first, when it exits) and the ok/FAIL lines.
T=$(mktemp -d)
PIDS=()
cleanup() {
  local i p
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$T"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP
fail() { echo "FAIL: $*" >&2; exit 1; }
check() { echo "ok: $*"; }
now_ms() { local t=${EPOCHREALTIME//[.,]/}; echo $((10#$t / 1000)); }
# within SECONDS COMMAND...: waits up to SECONDS for the command to succeed.
within() {
  local end=$(($(now_ms) + $1 * 1000)); shift
  until "$@"; do
    (($(now_ms) < end)) || return 1
    sleep 0.02
  done
}
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
# desktop WIDTH HEIGHT: a virtual display of the script's own with a window manager; sets
# DISPLAY. The first start on a fresh machine may build font caches, hence openbox's longer wait.
desktop() {
  Xvfb -displayfd 3 -screen 0 "${1}x${2}x24" -wr -nolisten tcp 3>"$T/display" >"$T/xvfb.log" 2>&1 &
  PIDS+=($!)
  within 10 test -s "$T/display" || fail "Xvfb did not start: $(cat "$T/xvfb.log")"
  export DISPLAY=":$(head -1 "$T/display")"
  within 10 xdpyinfo >/dev/null 2>&1 || fail "display $DISPLAY not ready"
  openbox --sm-disable >"$T/openbox.log" 2>&1 &
  PIDS+=($!)
  within 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
    fail "openbox not ready: $(cat "$T/openbox.log")"
}

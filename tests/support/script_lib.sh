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

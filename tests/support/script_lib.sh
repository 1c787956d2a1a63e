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

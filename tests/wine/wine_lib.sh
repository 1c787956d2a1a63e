# Shared by the Wine scripts, after script_lib.sh: a Wine prefix of the script's own under its
# scratch directory, quiet, with no prompts for the .NET and HTML engines. The prefix's server
# is waited for at the end, before the scratch directory goes.
command -v wine >/dev/null || fail "wine is not installed"
export WINEPREFIX="$T/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine_cleanup() {
  local i
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
  PIDS=()
  timeout 30 wineserver -w 2>/dev/null || true
  cleanup
}
trap wine_cleanup EXIT
# Wine writes \r\n to a pipe; the scripts compare lines.
winerun() { wine "$@" | tr -d '\r'; }
# alsa_file_device FILE: a sound device that accepts everything, ALSA's file plugin over its
# null device, so what was played can be read from FILE. HOME becomes the scratch directory's.
alsa_file_device() {
  export HOME="$T/home"
  mkdir -p "$HOME"
  cat >"$HOME/.asoundrc" <<ASOUND
pcm.!default {
  type file
  slave.pcm "null"
  file "$1"
  format "raw"
}
ASOUND
}
wine_boot() { wineboot -i >"$T/wineboot.log" 2>&1 || fail "no Wine prefix: $(tail -3 "$T/wineboot.log")"; }

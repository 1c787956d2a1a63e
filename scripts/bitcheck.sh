#!/usr/bin/env bash
# Bit-identity check between two builds: renders the built-in song, the example and random test
# songs in float with each build's copper-render and compares the files with cmp.
#   scripts/bitcheck.sh BEFORE_BUILD AFTER_BUILD
# Environment: SEEDS (default "1 2 3 4 5 6 7 8 9 10 11 12"), RATES (default "44100 48000"),
# BEFORE_ARGS / AFTER_ARGS (extra copper-render options, e.g. AFTER_ARGS="--threads 8"),
# Songs that render non-finite samples before are reported, not compared. Exit 1 on any difference.
set -euo pipefail
before=$(cd "$1" && pwd); after=$(cd "$2" && pwd)
SEEDS=${SEEDS:-"1 2 3 4 5 6 7 8 9 10 11 12"}
RATES=${RATES:-"44100 48000"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

randsong=""
for b in "$after" "$before"; do
  if [ -x "$b/tests/copper-randsong" ]; then randsong="$b/tests/copper-randsong"; break; fi
done
[ -n "$randsong" ] || { echo "bitcheck: no copper-randsong in either build" >&2; exit 2; }

mkdir -p "$work/img" "$work/before" "$work/after"
cp "$before/data/copper_lanterns.img" "$work/img/builtin.img"
cp "$before/examples/speech_demo.img" "$work/img/example.img"
for s in $SEEDS; do "$randsong" "$s" "$work/img/random$s.img"; done

render() {  # build outdir extra-args...
  local build=$1 out=$2; shift 2
  for img in "$work"/img/*.img; do
    local name; name=$(basename "$img" .img)
    for rate in $RATES; do
      "$build/tools/render/copper-render" --song "$img" --format f32 --rate "$rate" \
        -o "$out/$name-$rate.wav" "$@" >/dev/null 2>"$out/$name-$rate.log" || true
    done
  done
}
# shellcheck disable=SC2086
render "$before" "$work/before" ${BEFORE_ARGS:-}
# shellcheck disable=SC2086
render "$after" "$work/after" ${AFTER_ARGS:-}

nonfinite() {  # prints the count of non-finite float samples in a float wave file
  /usr/bin/python3 - "$1" <<'PY'
import sys, struct
import numpy as np
d = open(sys.argv[1], 'rb').read()
at = 12
while at + 8 <= len(d):
    tag, size = d[at:at + 4], struct.unpack('<I', d[at + 4:at + 8])[0]
    if tag == b'data':
        x = np.frombuffer(d[at + 8:at + 8 + size], dtype='<f4')
        print(int(np.count_nonzero(~np.isfinite(x))))
        break
    at += 8 + size + (size & 1)
else:
    print(-1)
PY
}

status=0 compared=0 skipped=0
for f in "$work"/before/*.wav; do
  name=$(basename "$f")
  if [ ! -s "$work/after/$name" ]; then
    echo "MISSING  $name (after: $(tail -n 1 "$work/after/${name%.wav}.log"))"; status=1; continue
  fi
  bad=$(nonfinite "$f")
  if [ "$bad" != 0 ]; then
    echo "skipped  $name: $bad non-finite samples before"; skipped=$((skipped + 1)); continue
  fi
  compared=$((compared + 1))
  if cmp -s "$f" "$work/after/$name"; then echo "same     $name"; else echo "DIFFERS  $name"; status=1; fi
done
echo "bitcheck: $compared compared, $skipped skipped, $([ $status = 0 ] && echo 'all identical' || echo 'DIFFERENCES')"
exit $status

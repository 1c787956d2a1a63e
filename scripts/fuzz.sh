#!/usr/bin/env bash
# Runs every libFuzzer target of fuzz/ under AddressSanitizer and UndefinedBehaviorSanitizer for a
# fixed time, starting from the seed corpus (tests/fuzz/seeds, the built-in song, the example and
# the song sources). Any finding (crash, sanitizer report, non-finite sample, leak, timeout,
# memory limit) fails the run; the input that caused it is kept in the artifacts directory.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [BUILD_DIR]
# Environment: FUZZ_JOBS (parallel workers per target, default 1), FUZZ_KEEP (a directory that
# keeps the grown corpora and the artifacts between runs; otherwise a temporary one is used),
# FUZZ_TARGETS (default "song_fuzz songinspect_fuzz songc_fuzz midi_fuzz"), FUZZ_PATCHES (patches of the
# mutation campaign of patch and master bytes that follows the targets, default 4000; 0 skips it)
# and FUZZ_SEED (its seed, default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-20}"
BUILD="${2:-build-fuzz}"
JOBS="${FUZZ_JOBS:-1}"
TARGETS="${FUZZ_TARGETS:-song_fuzz songinspect_fuzz songc_fuzz midi_fuzz}"

# Only what the targets and their seeds need is built (clang and its runtime: scripts/setup.sh).
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCOPPER_FUZZ=ON >/dev/null
fi
cmake --build "$BUILD" --target song_fuzz songinspect_fuzz songc_fuzz midi_fuzz copper-song speech-demo copper-randsong \
  copper-patch-campaign >/dev/null

if [ -n "${FUZZ_KEEP:-}" ]; then
  work="$FUZZ_KEEP"
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# Seeds: what the tests build, the shipped song and example, and the committed small cases.
seeds="$work/seeds"
mkdir -p "$seeds/song" "$seeds/songc" "$seeds/midi"
cp tests/fuzz/seeds/song/* "$BUILD/data/copper_lanterns.img" "$BUILD/examples/speech_demo.img" "$seeds/song/"
for s in 1 2 3 4 5 6 7 8; do "$BUILD/tests/copper-randsong" "$s" "$seeds/song/builder-$s.img" --bars 2 --channels 4; done
cp tests/fuzz/seeds/songc/* data/copper_lanterns.song data/gm_bank.song examples/*.song "$seeds/songc/"
cp examples/lantern_groove.mid "$seeds/midi/"
/usr/bin/python3 tests/compiler/make_gm_song.py "$seeds/midi/gm.mid"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

status=0
for target in $TARGETS; do
  corpus="$work/corpus/$target" artifacts="$work/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  case "$target" in
    songc_fuzz) set -- "$seeds/songc" -dict=fuzz/songc.dict -max_len=65536 -close_fd_mask=1 ;;
    midi_fuzz) set -- "$seeds/midi" -max_len=65536 -close_fd_mask=1 ;;
    # The inspector prints every image and every complaint: both streams closed.
    songinspect_fuzz) set -- "$seeds/song" -max_len=524288 -close_fd_mask=3 ;;
    *) set -- "$seeds/song" -max_len=524288 -close_fd_mask=1 ;;
  esac
  if [ "$JOBS" -gt 1 ]; then set -- "$@" -jobs="$JOBS" -workers="$JOBS"; fi
  log="$work/$target.log"
  echo "fuzz: $target for ${SECONDS_PER_TARGET}s ($JOBS worker(s))"
  # The targets' own output is closed; libFuzzer's report and the sanitizers' reach the log.
  if ! "$BUILD/fuzz/$target" "$corpus" "$@" -max_total_time="$SECONDS_PER_TARGET" -timeout=20 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1; then
    status=1
  fi
  # With workers the findings are in the per-worker logs.
  if [ "$JOBS" -gt 1 ]; then cat fuzz-*.log >>"$log" 2>/dev/null || true; rm -f fuzz-*.log; fi
  if grep -qE '^(==[0-9]+==ERROR|SUMMARY: |.*runtime error:|song_fuzz: )' "$log" || ls "$artifacts" | grep -q .; then
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)|^#[0-9]+ +DONE' "$log" | sed "s/^/  /" || true
  echo "  corpus $(ls "$corpus" | wc -l) inputs, findings: $(ls "$artifacts" | wc -l)"
  if [ $status != 0 ]; then
    echo "fuzz: $target FAILED; its log:" >&2
    grep -vE '^#[0-9]+ +(NEW|REDUCE|pulse|RELOAD)' "$log" | tail -n 60 >&2
    ls "$artifacts" >&2
    break
  fi
done

# Patches and master bytes of random bytes 0-255, or built-in ones with random bytes in places:
# every sample rendered must be finite and within the containment limit.
if [ $status = 0 ] && [ "${FUZZ_PATCHES:-4000}" -gt 0 ]; then
  echo "fuzz: patch campaign, ${FUZZ_PATCHES:-4000} patches, seed ${FUZZ_SEED:-1}"
  if ! "$BUILD/tests/copper-patch-campaign" --patches "${FUZZ_PATCHES:-4000}" --seed "${FUZZ_SEED:-1}" \
      >"$work/patch_campaign.log" 2>&1; then
    status=1
  fi
  sed "s/^/  /" "$work/patch_campaign.log"
  [ $status = 0 ] || echo "fuzz: patch campaign FAILED" >&2
fi
exit $status

// The whole built-in song exported into a 16-bit wave file, on 1, 2, 4, 8 and every processor's
// thread: songSecondsPerSecond is the factor over real time. And the correctly rounded numeric
// functions beside the C library's double functions they replace.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <memory>
#include <thread>
#include <vector>
#include "data/builtin_song.h"
#include "player/song_player.h"
#include "synth/fp.h"
#include "player/wave_export.h"
#include "tests/support/temp_dir.h"
#include "synth/voice/numeric.h"

namespace copper {
namespace {

// Times exports of the song to one scratch file, then pairs of numeric functions, Own against
// Library. The export opens its player once, outside the timed loop, and writes the same file
// again on each iteration. Both functions of a pair go through runUnary with the same argument
// table, so their item rates compare directly.
void BM_WholeSongExport(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  auto player = std::make_unique<SongPlayer>();
  const std::string dir = test::tempDirCreate("export-bench");
  if (dir.empty() || !playerOpen(player.get(), builtinSong, 44100)) {
    state.SkipWithError("no scratch directory, or the built-in song did not open");
    return;
  }
  const std::string file = dir + "/song.wav";
  WaveExportOptions options;
  options.threads = threads;
  for (auto _ : state) {
    WaveExportResult r;
    // A failed export leaves the loop by break, not return, so the scratch file and directory are
    // still removed.
    if (!waveExport(player.get(), file.c_str(), options, &r)) {
      state.SkipWithError(r.message.c_str());
      break;
    }
  }
  // The file goes first, because a directory can be removed only when empty.
  std::remove(file.c_str());
  std::remove(dir.c_str());
  // The rate multiplies the song's length by the iterations and divides by the elapsed time: a 180
  // s song exported in 2 s gives 90.
  state.counters["songSecondsPerSecond"] = benchmark::Counter(
      static_cast<double>(player->lengthFrames) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WholeSongExport)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Arguments spread over the ranges the setters use.
std::vector<float> arguments(float from, float to) {
  std::vector<float> x(4096);
  // The upper end is left out: from -12 to 8 the step is 20/4096, about 0.0049, and the last value
  // about 7.995.
  for (size_t i = 0; i < x.size(); i++) x[i] = from + (to - from) * static_cast<float>(i) / 4096.0f;
  return x;
}

template <class F>
void runUnary(benchmark::State& state, const std::vector<float>& x, F f) {
  FpModeGuard fp;
  for (auto _ : state) {
    // Summing the results and handing the sum to DoNotOptimize keeps the calls from being dropped
    // as unused.
    float sum = 0.0f;
    for (float v : x) sum += f(v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
}

void BM_Exp2Own(benchmark::State& state) { runUnary(state, arguments(-12.0f, 8.0f), [](float v) { return exp2(v); }); }
void BM_Exp2Library(benchmark::State& state) {
  runUnary(state, arguments(-12.0f, 8.0f), [](float v) { return static_cast<float>(std::exp2(static_cast<double>(v))); });
}
void BM_AtanOwn(benchmark::State& state) { runUnary(state, arguments(0.0f, 8.0f), [](float v) { return atanRounded(v); }); }
void BM_AtanLibrary(benchmark::State& state) {
  runUnary(state, arguments(0.0f, 8.0f), [](float v) { return static_cast<float>(std::atan(static_cast<double>(v))); });
}
void BM_PowOwn(benchmark::State& state) { runUnary(state, arguments(0.001f, 1.0f), [](float v) { return powXY(v, 0.37f); }); }
void BM_PowLibrary(benchmark::State& state) {
  // The range starts above zero, where log2 is finite. The exponent is rounded to float before
  // exp2: 0.001 gives about -3.687, then about 0.0776.
  runUnary(state, arguments(0.001f, 1.0f), [](float v) {
    const float e = static_cast<float>(0.37 * std::log2(static_cast<double>(v)));
    return static_cast<float>(std::exp2(static_cast<double>(e)));
  });
}
BENCHMARK(BM_Exp2Own);
BENCHMARK(BM_Exp2Library);
BENCHMARK(BM_AtanOwn);
BENCHMARK(BM_AtanLibrary);
BENCHMARK(BM_PowOwn);
BENCHMARK(BM_PowLibrary);

}  // namespace
}  // namespace copper

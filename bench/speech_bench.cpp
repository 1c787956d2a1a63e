// Cost of the speech path: the per-sample render and the per-frame reader and target update.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "synth/fp.h"
#include "synth/speech/speech.h"
#include "synth/synth.h"

namespace copper {
namespace {

// A text without waits keeps the reader and the target blend busy on every frame.
const char* const busyText = "DHAX kwIHk br4AHUHn fAAks jAHmps OWvER lEYzIY dAAg ";

struct SpeechBench {
  std::unique_ptr<SynthInstance> inst = std::make_unique<SynthInstance>();
  const char* texts[64] = {busyText};
  SpeechBench() {
    synthCurrent = inst.get();
    speechInit(44100);
    speechReset();
    synthSetSpeechTexts(inst.get(), texts);
  }
};

void BM_SpeechRenderFrame(benchmark::State& state) {
  FpModeGuard fp;
  SpeechBench b;
  const int n = 128;
  std::vector<float> work(2 * n);
  for (int f = 0; f < 20; f++) speechUpdate();  // into a voiced frame
  for (auto _ : state) {
    // Fresh excitation every frame (the render writes over it); a few ns against the render.
    for (int i = 0; i < n; i++) work[2 * i] = static_cast<float>((i % 100) - 50) * 0.01f;
    speechRender(work.data(), n);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * n);  // samples
}
BENCHMARK(BM_SpeechRenderFrame);

void BM_SpeechUpdate(benchmark::State& state) {
  FpModeGuard fp;
  SpeechBench b;
  for (auto _ : state) {
    speechUpdate();
    benchmark::DoNotOptimize(b.inst->speech.targetParams[0]);
  }
  state.SetItemsProcessed(state.iterations());  // frames
}
BENCHMARK(BM_SpeechUpdate);

// One second of 44100 Hz speech (345 frames of update and render): the time per iteration
// over one second is the share of one core that the speech path takes.
void BM_SpeechOneSecond(benchmark::State& state) {
  FpModeGuard fp;
  SpeechBench b;
  const int n = 128;
  std::vector<float> work(2 * n);
  for (int i = 0; i < n; i++) work[2 * i] = static_cast<float>((i % 100) - 50) * 0.01f;
  for (auto _ : state) {
    for (int f = 0; f < 345; f++) {
      speechUpdate();
      speechRender(work.data(), n);
    }
    benchmark::DoNotOptimize(work.data());
  }
  // Reported as seconds of work per second of sound.
  state.counters["coreSharePerSecond"] = benchmark::Counter(
      static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpeechOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace copper

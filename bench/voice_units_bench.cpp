// Cost of the voice's own sources: each oscillator mode per sample, envelopes and LFOs per
// frame, and the per-sample numeric primitives.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/envelope.h"
#include "synth/voice/lfo.h"
#include "synth/voice/numeric.h"
#include "synth/voice/oscillator.h"

namespace copper {
namespace {

constexpr int frame = 128;

void setConstants44100() {
  synthConst.pitchReference = (261.62558f * 2147483648.0f) / 44100.0f;
  synthConst.timeScale = 1.0f;
  synthConst.frameLength = frame;
  synthConst.frameReciprocal = 1.0f / frame;
}

// One oscillator over one frame; the reported figure is nanoseconds per sample.
void oscillatorMode(benchmark::State& state) {
  FpModeGuard fp;
  setConstants44100();
  auto inst = std::make_unique<SynthInstance>();
  SynthInstance* const savedCurrent = synthCurrent;
  synthCurrent = inst.get();
  for (int i = 0; i < 2 * maxFrameLength; ++i) {
    inst->auxBusA[i] = 0.001f * (i % 101);
    inst->auxBusB[i] = -0.001f * (i % 37);
  }
  Oscillator osc{};
  oscInit(&osc, 0);
  osc.basePitch = 57.0f;
  const float p[6] = {static_cast<float>(state.range(0)), 0, 64, 67, 40, 100};
  oscSet(&osc, p);
  // What the earlier oscillators left: a sine of depth 0.3, the modulator of mode 5.
  float earlier[frame], work[frame];
  for (int i = 0; i < frame; ++i) earlier[i] = 0.3f * std::sin(0.0491f * static_cast<float>(i));
  for (auto _ : state) {
    std::memcpy(work, earlier, sizeof work);
    oscRender(&osc, work, frame);
    benchmark::DoNotOptimize(work);
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * frame,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  synthCurrent = savedCurrent;  // the instance goes with this scope
}
BENCHMARK(oscillatorMode)->DenseRange(0, 7)->ArgName("mode");

// Set and tick of both envelopes of a voice, as the frame loop runs them.
void envelopeFrame(benchmark::State& state) {
  FpModeGuard fp;
  Envelope env[2] = {};
  envInit(&env[0]);
  envInit(&env[1]);
  const float p[2][6] = {{20, 70, 90, 60, 80, 110}, {5, 40, 0, 64, 40, 128}};
  int frames = 0;
  for (auto _ : state) {
    const int gate = (frames++ & 511) < 400;
    envSet(&env[0], p[0]);
    envSet(&env[1], p[1]);
    envTick(&env[0], gate);
    envTick(&env[1], gate);
    benchmark::DoNotOptimize(env);
  }
}
BENCHMARK(envelopeFrame);

// Set and tick of one LFO per shape.
void lfoFrame(benchmark::State& state) {
  FpModeGuard fp;
  Lfo lfo{};
  lfoInit(&lfo);
  const float p[7] = {static_cast<float>(state.range(0)), 0, 0, 90, 0, 2, 40};
  for (auto _ : state) {
    lfoSet(&lfo, p);
    lfoTick(&lfo);
    benchmark::DoNotOptimize(lfo);
  }
}
BENCHMARK(lfoFrame)->DenseRange(0, 4)->ArgName("shape");

// The per-sample primitives over a frame of typical arguments: phase-modulated sine
// arguments and saturation inputs driven beyond 2.
void primitive(benchmark::State& state) {
  FpModeGuard fp;
  float in[frame], out[frame];
  const bool sine = state.range(0) == 0;
  for (int i = 0; i < frame; ++i) {
    const float s = std::sin(0.0491f * static_cast<float>(i));
    in[i] = sine ? 6.2831855f * (1.0f + static_cast<float>(i) / frame + 0.6f * s) : 4.0f * s;
  }
  for (auto _ : state) {
    if (sine) {
      for (int i = 0; i < frame; ++i) out[i] = sinApprox(in[i]);
    } else {
      for (int i = 0; i < frame; ++i) out[i] = atanApprox(in[i]);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * frame,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(sine ? "sinApprox" : "atanApprox");
}
BENCHMARK(primitive)->Arg(0)->Arg(1);

}  // namespace
}  // namespace copper

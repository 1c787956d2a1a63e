// Cost of the effects: each unit per stereo sample, a whole channel chain with every unit
// on, the master chain, and twelve such chains plus the master as a share of real time.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include "synth/fp.h"
#include "synth/synth.h"

namespace copper {
namespace {

constexpr int frame = 128;
const uint8_t songMaster[22] = {38, 113, 56, 66, 87, 88, 69, 90, 1, 4, 61, 15, 115, 1, 1, 1, 1, 88, 21, 63, 73, 99};

// Every unit on: aux returns and sends, RMS compressor on both sides with look-ahead, bass
// boost, the shaper saturating, a swept delay with feedback, reverb and delay sends.
std::array<float, channelParamCount> busyChannel() {
  return {100, 32, 32, 40, 40, 50, 40, 0, 64,  // levels, order, bass boost
          1, 60, 100, 64,                      // shaper: saturation
          90, 80, 12, 14, 60, 40, 40,          // delay
          2, 1, 1, 5, 80, 64, 40, 60, 64};     // compressor
}

struct Bench {
  std::unique_ptr<SynthInstance> inst{new SynthInstance()};
  float input[2 * frame];
  Bench() {
    synthInit(inst.get(), nullptr, 44100);
    synthSetMasterParams(inst.get(), songMaster);
    synthCurrent = inst.get();
    for (int i = 0; i < frame; i++) {
      input[2 * i] = 0.4f * std::sin(0.031f * i) + 0.1f * std::sin(0.71f * i);
      input[2 * i + 1] = 0.4f * std::cos(0.029f * i) - 0.1f * std::sin(0.53f * i);
    }
    for (int i = 0; i < 2 * frame; i++) inst->auxBusA[i] = inst->auxBusB[i] = 0.5f * input[i];
  }
};

void perSample(benchmark::State& state, double samplesPerIteration) {
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * samplesPerIteration,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void compressorDetector(benchmark::State& state) {
  FpModeGuard fp;
  Bench b;
  Compressor* c = &b.inst->channelFx[0].compressor;
  const int code = static_cast<int>(state.range(0));
  const float p[9] = {static_cast<float>(1 + (code & 1)), static_cast<float>(code >> 1), 1, 5, 80, 64, 40, 60, 64};
  compressorSet(c, p);
  float buf[2 * frame];
  for (auto _ : state) {
    std::memcpy(buf, b.input, sizeof buf);
    compressorRender(c, buf, frame);
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
  perSample(state, frame);
}
// 0 peak linked, 1 RMS linked, 2 peak independent, 3 RMS independent
BENCHMARK(compressorDetector)->DenseRange(0, 3)->ArgName("code");

void modDelayChannel(benchmark::State& state) {
  FpModeGuard fp;
  Bench b;
  ModDelay* d = &b.inst->channelFx[0].modDelay;
  const float p[7] = {90, 80, 12, 14, 60, 40, 40};
  modDelaySet(d, p);
  for (auto _ : state) {
    std::memcpy(b.inst->channelWork, b.input, sizeof b.input);
    modDelayProcess(d, frame);
    benchmark::ClobberMemory();
  }
  perSample(state, frame);
}
BENCHMARK(modDelayChannel);

void modDelayMaster(benchmark::State& state) {
  FpModeGuard fp;
  Bench b;
  for (int i = 0; i < frame; i++) b.inst->delaySend[i] = b.input[2 * i];
  for (auto _ : state) {
    modDelayAddWet(&b.inst->masterFx.modDelay, frame);
    benchmark::ClobberMemory();
  }
  perSample(state, frame);
}
BENCHMARK(modDelayMaster);

void bassBoost(benchmark::State& state) {
  FpModeGuard fp;
  Bench b;
  BassBoost* bb = &b.inst->channelFx[0].bassBoost;
  bassBoostSet(bb, 64);
  float buf[2 * frame];
  for (auto _ : state) {
    std::memcpy(buf, b.input, sizeof buf);
    bassBoostRender(bb, buf, frame);
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
  perSample(state, frame);
}
BENCHMARK(bassBoost);

void reverb(benchmark::State& state) {
  FpModeGuard fp;
  Bench b;
  for (int i = 0; i < frame; i++) b.inst->reverbSend[i] = b.input[2 * i];
  for (auto _ : state) {
    reverbRender(&b.inst->masterFx.reverb, frame);
    benchmark::ClobberMemory();
  }
  perSample(state, frame);
}
BENCHMARK(reverb);

void channelChain(benchmark::State& state) {
  FpModeGuard fp;
  Bench b;
  std::array<float, channelParamCount> p = busyChannel();
  channelFxSet(&b.inst->channelFx[5], p.data());
  for (auto _ : state) {
    std::memcpy(b.inst->channelWork, b.input, sizeof b.input);
    channelFxRender(5, frame);
    benchmark::ClobberMemory();
  }
  perSample(state, frame);
}
BENCHMARK(channelChain);

void masterChain(benchmark::State& state) {
  FpModeGuard fp;
  Bench b;
  for (auto _ : state) {
    for (int i = 0; i < frame; i++) b.inst->reverbSend[i] = b.inst->delaySend[i] = 0.5f * b.input[2 * i];
    std::memcpy(b.inst->mainMix, b.input, sizeof b.input);
    masterFxRender(frame);
    benchmark::ClobberMemory();
  }
  perSample(state, frame);
}
BENCHMARK(masterChain);

// Twelve busy channel chains and the master chain per frame, with the per-frame settings
// refreshed as the frame loop does; "realtime" is how many times faster than real time.
void twelveChainsAndMaster(benchmark::State& state) {
  FpModeGuard fp;
  Bench b;
  SynthInstance* inst = b.inst.get();
  std::array<float, channelParamCount> p = busyChannel();
  for (auto _ : state) {
    std::memset(inst->mainMix, 0, sizeof(float) * 2 * frame);
    std::memset(inst->reverbSend, 0, sizeof(float) * frame);
    std::memset(inst->delaySend, 0, sizeof(float) * frame);
    std::memset(inst->auxBusA, 0, sizeof(float) * 2 * frame);
    std::memset(inst->auxBusB, 0, sizeof(float) * 2 * frame);
    for (int c = 0; c < 12; c++) {
      channelFxSet(&inst->channelFx[c], p.data());
      std::memcpy(inst->channelWork, b.input, sizeof b.input);
      channelFxRender(c, frame);
    }
    masterFxRender(frame);
    benchmark::ClobberMemory();
  }
  perSample(state, frame);
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * frame / 44100.0,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(twelveChainsAndMaster);

}  // namespace
}  // namespace copper

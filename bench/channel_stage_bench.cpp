// The channel stage of one frame for a count of busy channels: chain by chain as the threaded
// renderer's tasks run them, against the set staged together as the plain frame loop runs it.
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

// Every unit on but the aux returns (a return hearing an earlier send splits the set): RMS or
// peak compressor with look-ahead, bass boost, saturating shaper, swept delay, all sends.
std::array<float, channelParamCount> channelParams(int c) {
  std::array<float, channelParamCount> p = {100, 0, 0, 40, 40, 50, 40, 0, 64,  // levels, order, bass boost
                                            1, 60, 100, 64,                    // shaper: saturation
                                            90, 80, 12, 14, 60, 40, 40,        // delay
                                            2, 1, 1, 5, 80, 64, 40, 60, 64};   // compressor
  p[7] = static_cast<float>(c & 1);
  p[20] = static_cast<float>(1 + (c % 3 == 0));
  return p;
}

struct Stage {
  std::unique_ptr<SynthInstance> inst{new SynthInstance()};
  float input[channelCount][2 * frame];
  float work[channelCount][2 * frame];
  int channels[channelCount];
  float* ptrs[channelCount];
  explicit Stage(int count) {
    synthInit(inst.get(), nullptr, 44100);
    synthCurrent = inst.get();
    for (int c = 0; c < count; c++) {
      channelFxSet(&inst->channelFx[c], channelParams(c).data());
      for (int i = 0; i < frame; i++) {
        input[c][2 * i] = 0.4f * std::sin(0.031f * (i + c)) + 0.1f * std::sin(0.71f * i);
        input[c][2 * i + 1] = 0.4f * std::cos(0.029f * i) - 0.1f * std::sin(0.53f * (i + c));
      }
      channels[c] = c;
      ptrs[c] = work[c];
    }
  }
  void clearBuses() {
    std::memset(inst->mainMix, 0, sizeof(float) * 2 * frame);
    std::memset(inst->reverbSend, 0, sizeof(float) * frame);
    std::memset(inst->delaySend, 0, sizeof(float) * frame);
    std::memset(inst->auxBusA, 0, sizeof(float) * 2 * frame);
    std::memset(inst->auxBusB, 0, sizeof(float) * 2 * frame);
  }
};

void perChannelSample(benchmark::State& state, int count) {
  state.counters["per_channel_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * frame * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void channelStageOneByOne(benchmark::State& state) {
  FpModeGuard fp;
  const int count = static_cast<int>(state.range(0));
  Stage s(count);
  for (auto _ : state) {
    s.clearBuses();
    for (int c = 0; c < count; c++) {
      std::memcpy(s.inst->channelWork, s.input[c], sizeof s.input[c]);
      channelFxRender(c, frame);
    }
    benchmark::ClobberMemory();
  }
  perChannelSample(state, count);
}
BENCHMARK(channelStageOneByOne)->Arg(1)->Arg(4)->Arg(7)->Arg(12)->Arg(16)->ArgName("channels");

void channelStageStaged(benchmark::State& state) {
  FpModeGuard fp;
  const int count = static_cast<int>(state.range(0));
  Stage s(count);
  for (auto _ : state) {
    s.clearBuses();
    for (int c = 0; c < count; c++) std::memcpy(s.work[c], s.input[c], sizeof s.input[c]);
    channelFxRenderSet(s.channels, s.ptrs, count, frame);
    benchmark::ClobberMemory();
  }
  perChannelSample(state, count);
}
BENCHMARK(channelStageStaged)->Arg(1)->Arg(4)->Arg(7)->Arg(12)->Arg(16)->ArgName("channels");

}  // namespace
}  // namespace copper

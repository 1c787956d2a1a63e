// Voice DSP cost: nanoseconds per sample for each filter mode, each shaper mode and a whole
// typical voice, and 64 voices of the heaviest configuration against real time.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include "data/builtin_song.h"
#include "player/song_container.h"
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/voice_lanes.h"

namespace copper {
namespace {

constexpr int frame = 128;

// A signal with some motion, so the filters and shapers do not sit at rest.
void fillTestSignal(float* x, int n) {
  for (int i = 0; i < n; i++) x[i] = 0.7f * std::sin(0.031f * i) + 0.2f * std::sin(0.57f * i);
}

// Reported per sample: seconds per processed sample, shown in ns.
void perSample(benchmark::State& state, int samplesPerIteration) {
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(samplesPerIteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct Instance {
  std::unique_ptr<uint8_t[]> block{new uint8_t[synthInstanceSize()]};
  SynthInstance* inst = reinterpret_cast<SynthInstance*>(block.get());
  Instance() { synthInit(inst, nullptr, 44100); }
};

void BM_FilterMode(benchmark::State& state) {
  FpModeGuard fp;
  Instance synth;
  VoiceFilter f{};
  filterInit(&f);
  const float p[3] = {static_cast<float>(state.range(0)), 90, 60};
  filterSet(&f, p);
  float buf[frame];
  fillTestSignal(buf, frame);
  for (auto _ : state) {
    filterRender(&f, buf, buf, frame);
    benchmark::DoNotOptimize(buf);
  }
  perSample(state, frame);
}
BENCHMARK(BM_FilterMode)->DenseRange(0, 7)->ArgName("mode");

// Two filters of the same mode in one loop, as paired voices run them: per sample of each.
void BM_FilterPairMode(benchmark::State& state) {
  FpModeGuard fp;
  Instance synth;
  VoiceFilter f[2]{};
  float buf[2][frame];
  for (int k = 0; k < 2; k++) {
    filterInit(&f[k]);
    const float p[3] = {static_cast<float>(state.range(0)), 90.0f - 20 * k, 60};
    filterSet(&f[k], p);
    fillTestSignal(buf[k], frame);
  }
  for (auto _ : state) {
    filterRenderPair(&f[0], buf[0], &f[1], buf[1], frame);
    benchmark::DoNotOptimize(buf);
  }
  perSample(state, 2 * frame);
}
BENCHMARK(BM_FilterPairMode)->DenseRange(1, 7)->ArgName("mode");

// Four filters of the same mode in one loop: per sample of each.
void BM_FilterFourMode(benchmark::State& state) {
  FpModeGuard fp;
  Instance synth;
  VoiceFilter f[4]{};
  float buf[4][frame];
  for (int k = 0; k < 4; k++) {
    filterInit(&f[k]);
    const float p[3] = {static_cast<float>(state.range(0)), 90.0f - 10 * k, 60};
    filterSet(&f[k], p);
    fillTestSignal(buf[k], frame);
  }
  VoiceFilter* const fp4[4] = {&f[0], &f[1], &f[2], &f[3]};
  float* const bp[4] = {buf[0], buf[1], buf[2], buf[3]};
  for (auto _ : state) {
    filterRenderFour(fp4, bp, frame);
    benchmark::DoNotOptimize(buf);
  }
  perSample(state, 4 * frame);
}
BENCHMARK(BM_FilterFourMode)->DenseRange(1, 7)->ArgName("mode");

void BM_ShaperMode(benchmark::State& state) {
  FpModeGuard fp;
  Instance synth;
  Waveshaper w{};
  waveshaperInit(&w);
  const float p[4] = {static_cast<float>(state.range(0)), 60, 80, 64};
  waveshaperSet(&w, p);
  float in[frame], out[frame];
  fillTestSignal(in, frame);
  for (auto _ : state) {
    waveshaperRenderMono(&w, in, out, frame);
    benchmark::DoNotOptimize(out);
  }
  perSample(state, frame);
}
BENCHMARK(BM_ShaperMode)->DenseRange(0, 11)->ArgName("mode");

void BM_ShaperStereoMode(benchmark::State& state) {
  FpModeGuard fp;
  Instance synth;
  Waveshaper w{};
  waveshaperInit(&w);
  const float p[4] = {static_cast<float>(state.range(0)), 60, 80, 64};
  waveshaperSet(&w, p);
  float in[2 * frame], out[2 * frame];
  fillTestSignal(in, 2 * frame);
  for (auto _ : state) {
    waveshaperRenderStereo(&w, in, out, frame);
    benchmark::DoNotOptimize(out);
  }
  perSample(state, frame);  // per stereo sample
}
BENCHMARK(BM_ShaperStereoMode)->DenseRange(0, 11)->ArgName("mode");

// Voice parameters: centre pan, no transposes, envelope 1 held at full level.
void neutralParams(float* p) {
  for (int i = 0; i < voiceParamCount; i++) p[i] = 0;
  p[0] = 64;
  p[1] = 64;
  for (int o = 0; o < 3; o++) {
    p[4 + 6 * o] = 64;
    p[5 + 6 * o] = 64;
  }
  p[29] = 32;
  p[34] = 128;
  p[35] = 64;
  p[37] = 100;
  p[58] = 1;
}

// Two triangle/pulse oscillators, a state-variable low-pass, saturation, DC blocker, pan.
void typicalParams(float* p) {
  neutralParams(p);
  p[2] = 1;  p[6] = 50; p[7] = 80;                 // triangle
  p[8] = 2;  p[11] = 70; p[12] = 40; p[13] = 70;   // pulse, slightly detuned
  p[20] = 1; p[21] = 90; p[22] = 40;               // low-pass
  p[28] = 1; p[29] = 48; p[30] = 100; p[31] = 64;  // saturation
}

// Three phase-modulated sines, two ladder filters in series, saturation.
void heaviestParams(float* p) {
  neutralParams(p);
  p[2] = 3;  p[7] = 90;                            // sine
  p[8] = 5;  p[10] = 76; p[13] = 90;               // phase-modulated by it
  p[14] = 5; p[16] = 52; p[19] = 100;              // and again
  p[20] = 6; p[21] = 80; p[22] = 60;               // ladder low-pass
  p[23] = 7; p[24] = 40; p[25] = 30;               // ladder high-pass, in series
  p[26] = 1;
  p[28] = 1; p[29] = 60; p[30] = 100; p[31] = 70;  // saturation
}

// One voice's whole frame: parameters, envelopes and LFOs, then the signal chain.
// grouped: four voices at a time, as the frame loop renders a channel's voices.
void runVoices(benchmark::State& state, void (*params)(float*), int voices, bool grouped = false) {
  FpModeGuard fp;
  Instance synth;
  synthCurrent = synth.inst;
  float p[voiceParamCount];
  params(p);
  for (int v = 0; v < voices; v++) {
    Voice* voice = &synth.inst->voices[v];
    voiceSet(voice, p);
    voiceNoteOn(voice, 40 + v % 40, 100);
  }
  for (auto _ : state) {
    std::memset(synth.inst->channelWork, 0, sizeof(float) * 2 * frame);
    for (int v = 0; v < voices; v++) {
      Voice* voice = &synth.inst->voices[v];
      voiceSet(voice, p);
      voiceFrameUpdate(voice);
      if (!grouped) voiceRender(voice, frame);
    }
    if (grouped) {
      for (int v = 0; v < voices; v += 4) {
        Voice* const group[4] = {&synth.inst->voices[v], &synth.inst->voices[v + 1],
                                 &synth.inst->voices[v + 2], &synth.inst->voices[v + 3]};
        voiceRenderFour(group, frame);
      }
    }
    benchmark::DoNotOptimize(synth.inst->channelWork);
  }
  perSample(state, frame * voices);  // per voice-sample
  // Real time is one frame per 128 / 44100 s.
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(frame) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TypicalVoice(benchmark::State& state) { runVoices(state, typicalParams, 1); }
BENCHMARK(BM_TypicalVoice);

void BM_HeaviestVoices64(benchmark::State& state) { runVoices(state, heaviestParams, 64); }
BENCHMARK(BM_HeaviestVoices64);

void BM_HeaviestVoices64Grouped(benchmark::State& state) { runVoices(state, heaviestParams, 64, true); }
BENCHMARK(BM_HeaviestVoices64Grouped);

// count voices from the same parameters, notes five semitones apart from firstNote, rendered
// as one group (each voice's output apart) at the lane width already forced: per voice-sample.
void runVoiceGroup(benchmark::State& state, SynthInstance* inst, const float* p, int count, int firstNote) {
  Voice* group[voiceGroupMax];
  float outStore[voiceGroupMax][2 * frame];
  float* outs[voiceGroupMax];
  for (int v = 0; v < count; v++) {
    group[v] = &inst->voices[v];
    outs[v] = outStore[v];
    voiceSet(group[v], p);
    voiceNoteOn(group[v], firstNote + 5 * v, 100);
    voiceFrameUpdate(group[v]);
  }
  for (auto _ : state) {
    voiceRenderSeparate(group, count, frame, inst->voiceWork, inst->voiceWorkB, outs);
    benchmark::DoNotOptimize(outStore);
  }
  laneWidthForce(0);
  perSample(state, frame * count);
}

// Eight voices of one kind side by side at a forced lane width (1: each voice alone): per
// voice-sample. Oscillator 1 in the given mode (5, phase-modulated, from silence) feeds filter 1
// in the given mode, then the shaper in the given mode (0 off, 1 saturation). A routing other
// than 0 adds filter 2 in mode filter2, serial (1) or parallel (2).
void runVoiceLanes(benchmark::State& state, int width, int filter, int osc, int shaper, int routing = 0,
                   int filter2 = 0) {
  if (!laneWidthForce(width)) {
    state.SkipWithError("this processor lacks the width");
    return;
  }
  FpModeGuard fp;
  Instance synth;
  synthCurrent = synth.inst;
  float p[voiceParamCount];
  neutralParams(p);
  p[2] = static_cast<float>(osc);
  p[7] = 90;
  p[20] = static_cast<float>(filter);
  p[21] = 80;
  p[22] = 60;
  p[23] = static_cast<float>(filter2);
  p[24] = 50;
  p[25] = 40;
  p[26] = static_cast<float>(routing);
  p[27] = 70;
  if (shaper == 1) {
    p[28] = 1;
    p[29] = 48;
    p[30] = 100;
  }
  runVoiceGroup(state, synth.inst, p, 8, 40);
}

void BM_VoiceLanes(benchmark::State& state) {
  runVoiceLanes(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                static_cast<int>(state.range(2)), 0);
}
BENCHMARK(BM_VoiceLanes)
    ->ArgNames({"width", "filter", "osc"})
    ->ArgsProduct({{1, 4, 8}, {0, 1, 6}, {1, 2, 3, 4, 5}});

// The same with saturating triangles after a low-pass.
void BM_VoiceLanesSaturated(benchmark::State& state) {
  runVoiceLanes(state, static_cast<int>(state.range(0)), 1, 1, 1);
}
BENCHMARK(BM_VoiceLanesSaturated)->ArgName("width")->Arg(1)->Arg(4)->Arg(8);

// Both filters of each voice, triangles in.
void BM_VoiceLanesTwoFilters(benchmark::State& state) {
  runVoiceLanes(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(2)), 1, 0,
                static_cast<int>(state.range(1)), static_cast<int>(state.range(3)));
}
BENCHMARK(BM_VoiceLanesTwoFilters)
    ->ArgNames({"width", "routing", "filter", "filter2"})
    ->ArgsProduct({{1, 4, 8}, {1, 2}, {1, 6}, {3, 7}});

// A set of voices of one of the built-in song's patches (its bytes, without routes) at a forced
// lane width: per voice-sample. Arguments: program, voices, width.
void BM_SongPatchLanes(benchmark::State& state) {
  const int program = static_cast<int>(state.range(0)), count = static_cast<int>(state.range(1));
  if (!laneWidthForce(static_cast<int>(state.range(2)))) {
    state.SkipWithError("this processor lacks the width");
    return;
  }
  SongContainer song{};
  if (!songParse(&song, builtinSong)) {
    state.SkipWithError("the built-in song did not parse");
    return;
  }
  FpModeGuard fp;
  Instance synth;
  synthCurrent = synth.inst;
  const uint8_t* patch = song.patchBankBytes + songWord(song.patchBankBytes + 4 * program);
  float p[voiceParamCount];
  for (int i = 0; i < voiceParamCount; i++) p[i] = static_cast<float>(patch[i]);
  runVoiceGroup(state, synth.inst, p, count, 48);
}
// The song's heaviest sets: its channels' programs with their usual voice counts, and the lone
// voices of its mono channels.
BENCHMARK(BM_SongPatchLanes)
    ->ArgNames({"program", "voices", "width"})
    ->ArgsProduct({{0, 5}, {7}, {4, 8}})
    ->ArgsProduct({{1}, {2, 3, 4, 5, 6, 8}, {4, 8}})
    ->ArgsProduct({{3, 6, 9, 11}, {1}, {1, 4, 8}});

}  // namespace
}  // namespace copper

// What one plugin instance costs: the built-in song as MIDI through the LV2 instrument in host
// blocks, beside the player rendering the same song; cpuPerInstance is the share of one core
// that playing it in real time takes. The automated runs move 10 controls of the program being
// edited at every block, as a host's automation lanes do, against the same song with none, and
// report the longest block.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <memory>
#include <vector>
#include "data/builtin_song.h"
#include "lv2_host.h"
#include "player/song_player.h"
#include "song_midi.h"

namespace copper::lv2test {
namespace {

const SongMidi& builtinMidi() {
  static const SongMidi midi = songMidi(builtinSong, 44100);
  return midi;
}

void report(benchmark::State& state, uint64_t frames) {
  const double seconds = static_cast<double>(frames) / 44100.0;
  state.counters["songSeconds"] = seconds;
  state.counters["cpuPerInstance"] =
      benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Lv2PluginBuiltinSong(benchmark::State& state) {
  const SongMidi& midi = builtinMidi();
  Lv2World world(COPPER_LV2_BUNDLE);
  if (!world.plugin) {
    state.SkipWithError("no plugin in the bundle");
    return;
  }
  PluginRun run(world, 44100);
  if (!run.instance) {
    state.SkipWithError("the plugin did not start");
    return;
  }
  for (auto _ : state) {
    run.render(midi.events, midi.frames, static_cast<uint32_t>(state.range(0)));
    benchmark::DoNotOptimize(run.left.data());
    state.PauseTiming();
    run.loadSong(COPPER_BUILTIN_IMAGE);  // a fresh start for the next pass
    state.ResumeTiming();
  }
  report(state, midi.frames);
}
BENCHMARK(BM_Lv2PluginBuiltinSong)->Arg(64)->Arg(512)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

// Ten controls of the pad (program 0, on the whole song), each swept over its range at its own
// pace so that every block moves all ten to a new value.
constexpr const char* automated[10] = {"filter1_cutoff", "filter1_resonance", "osc1_detune", "osc2_detune",
                                       "env1_release", "lfo1_rate",         "pan",         "send_reverb",
                                       "delay_mix",    "route3_amount"};

void BM_Lv2PluginAutomation(benchmark::State& state) {
  const SongMidi& midi = builtinMidi();
  const bool automating = state.range(0) != 0;
  const uint32_t block = 64;
  Lv2World world(COPPER_LV2_BUNDLE);
  if (!world.plugin) {
    state.SkipWithError("no plugin in the bundle");
    return;
  }
  PluginRun run(world, 44100);
  if (!run.instance) {
    state.SkipWithError("the plugin did not start");
    return;
  }
  int ports[10];
  for (int k = 0; k < 10; k++) ports[k] = run.port(automated[k]);
  std::vector<double> runs;
  runs.reserve(midi.frames / block + 2);
  std::vector<double> worst, p999;
  for (auto _ : state) {
    uint64_t n = 0;
    auto move = [&](uint64_t) {
      if (!automating) return;
      n++;
      for (int k = 0; k < 10; k++) run.controls[ports[k]] = static_cast<float>(40 + (n * (k + 1) + 7 * k) % 60);
    };
    runs.clear();
    run.runMicros = &runs;
    run.render(midi.events, midi.frames, block, std::string(), move);
    run.runMicros = nullptr;
    benchmark::DoNotOptimize(run.left.data());
    state.PauseTiming();
    std::sort(runs.begin(), runs.end());
    worst.push_back(runs.back());
    p999.push_back(runs[runs.size() * 999 / 1000]);
    run.loadSong(COPPER_BUILTIN_IMAGE);  // a fresh start for the next pass
    state.ResumeTiming();
  }
  report(state, midi.frames);
  // The slowest run() of a pass (the machine's other work included) and the 99.9th percentile,
  // the least of the passes.
  state.counters["worstRunUs"] = *std::min_element(worst.begin(), worst.end());
  state.counters["p999RunUs"] = *std::min_element(p999.begin(), p999.end());
  state.counters["blockBudgetUs"] = 1e6 * block / 44100.0;
}
BENCHMARK(BM_Lv2PluginAutomation)->ArgName("automated")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PlayerBuiltinSong(benchmark::State& state) {
  const uint64_t frames = builtinMidi().frames;
  auto player = std::make_unique<SongPlayer>();
  std::vector<float> out(2 * 512);
  for (auto _ : state) {
    if (!playerOpen(player.get(), builtinSong, 44100)) {
      state.SkipWithError("the built-in song did not open");
      return;
    }
    playerPlay(player.get(), 0);
    for (uint64_t at = 0; at < frames; at += 512) playerRender(player.get(), out.data(), 512);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, frames);
}
BENCHMARK(BM_PlayerBuiltinSong)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace copper::lv2test

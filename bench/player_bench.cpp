// What the player and the frame loop cost by themselves: measuring the built-in song, and
// rendering with no voice busy (frame starts, sixteen channel updates, the master stage).
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>
#include "data/builtin_song.h"
#include "player/song_player.h"
#include "synth/synth.h"

namespace copper {
namespace {

void BM_PlayerOpenAndMeasure(benchmark::State& state) {
  auto player = std::make_unique<SongPlayer>();
  for (auto _ : state) {
    if (!playerOpen(player.get(), builtinSong, 44100)) {
      state.SkipWithError("the built-in song did not open");
      return;
    }
    benchmark::DoNotOptimize(player->lengthMs);
  }
  state.counters["songSeconds"] = static_cast<double>(player->lengthFrames) / 44100.0;
  state.counters["songSecondsPerSecond"] =
      benchmark::Counter(static_cast<double>(player->lengthFrames) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlayerOpenAndMeasure)->Unit(benchmark::kMillisecond);

// One second of audio per iteration from an instance with no voices.
void BM_SynthRenderSilent(benchmark::State& state) {
  auto player = std::make_unique<SongPlayer>();
  if (!playerOpen(player.get(), builtinSong, 44100)) {
    state.SkipWithError("the built-in song did not open");
    return;
  }
  SynthInstance* inst = &player->synth;
  std::vector<float> out(2 * 44100);
  for (auto _ : state) {
    synthRender(inst, out.data(), 44100, nullptr, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 44100);
  state.counters["realTime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SynthRenderSilent)->Unit(benchmark::kMillisecond);

// playerRender in 1024-frame calls over the built-in song's first ten seconds with its
// messages applied but every note start turned into a note end: ticks and streams, no voices.
void BM_PlayerRenderTicksOnly(benchmark::State& state) {
  std::vector<uint8_t> image(builtinSong, builtinSong + builtinSongSize);
  auto player = std::make_unique<SongPlayer>();
  if (!playerOpen(player.get(), image.data(), 44100)) {
    state.SkipWithError("the built-in song did not open");
    return;
  }
  // Silence the notes in place: velocity planes all stored as 0 keep every velocity at 0.
  for (int c = 0; c < 16; c++) {
    const LaneView& notes = player->song.lanes[c][laneNote];
    if (notes.count == 0) continue;
    uint8_t* velocities = image.data() + (notes.data - image.data()) + 4 * notes.count;
    for (uint32_t i = 0; i < notes.count; i++) velocities[i] = 0;
  }
  std::vector<float> out(2 * 1024);
  for (auto _ : state) {
    playerPlay(player.get(), 0);
    for (int call = 0; call < 431; call++) playerRender(player.get(), out.data(), 1024);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 431 * 1024);
  state.counters["realTime"] = benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlayerRenderTicksOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace copper

// The feeding cycle's cost per refill while the built-in song plays on the virtual device, the
// play cursor moving on by 21 ms of audio per cycle as a real device would.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>
#include "audio/audio_out.h"
#include "data/builtin_song.h"
#include "player/song_player.h"

namespace copper {
namespace {

void BM_FeedCycleWholeSong(benchmark::State& state) {
  auto player = std::make_unique<SongPlayer>();
  auto out = std::make_unique<AudioOut>();
  AudioSetup setup;
  setup.device = deviceVirtual;
  setup.startThread = false;
  std::vector<double> cycleUs;
  for (auto _ : state) {
    state.PauseTiming();
    if (!audioOpen(out.get(), player.get(), builtinSong, 0, setup)) {
      state.SkipWithError("the virtual device did not open");
      return;
    }
    playerPlay(player.get(), 0);
    audioSetGain(out.get(), 2.2f);
    cycleUs.clear();
    state.ResumeTiming();
    // 21 ms of 16-bit stereo at 44100 Hz is 3704.4 bytes: keep the fraction, as the device does.
    const double bytesPerCycle = 176400.0 * feedPeriodMs / 1000.0;
    double played = 0.0;
    do {
      played += bytesPerCycle;
      deviceSetPlayCursor(&out->device, static_cast<uint32_t>(static_cast<uint64_t>(played) % deviceBufferBytes));
      auto start = std::chrono::steady_clock::now();
      audioFeedCycle(out.get());
      auto took = std::chrono::steady_clock::now() - start;
      cycleUs.push_back(std::chrono::duration<double, std::micro>(took).count());
    } while (playerIsPlaying(player.get()));
    state.PauseTiming();
    audioClose(out.get());
    state.ResumeTiming();
  }
  std::sort(cycleUs.begin(), cycleUs.end());
  state.counters["cycles"] = static_cast<double>(cycleUs.size());
  state.counters["median_us"] = cycleUs[cycleUs.size() / 2];
  state.counters["p99_us"] = cycleUs[cycleUs.size() * 99 / 100];
  state.counters["worst_us"] = cycleUs.back();
  state.counters["song_s"] = static_cast<double>(player->lengthMs) / 1000.0;
}
BENCHMARK(BM_FeedCycleWholeSong)->Iterations(1)->Unit(benchmark::kMillisecond);

// The cycle's own share: the same refills of 21 ms with the player stopped (zeros to convert).
void BM_FeedCycleStoppedPlayer(benchmark::State& state) {
  auto player = std::make_unique<SongPlayer>();
  auto out = std::make_unique<AudioOut>();
  AudioSetup setup;
  setup.device = deviceVirtual;
  setup.startThread = false;
  if (!audioOpen(out.get(), player.get(), builtinSong, 0, setup)) {
    state.SkipWithError("the virtual device did not open");
    return;
  }
  audioSetGain(out.get(), 2.2f);
  const double bytesPerCycle = 176400.0 * feedPeriodMs / 1000.0;
  double played = 0.0;
  for (auto _ : state) {
    played += bytesPerCycle;
    deviceSetPlayCursor(&out->device, static_cast<uint32_t>(static_cast<uint64_t>(played) % deviceBufferBytes));
    audioFeedCycle(out.get());
  }
  audioClose(out.get());
}
BENCHMARK(BM_FeedCycleStoppedPlayer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace copper

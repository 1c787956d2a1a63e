// The control work alone over the built-in song: the sequencer's events and every frame's start
// (patches, modulation routes, set functions, envelopes, LFOs, channel parameters, speech), with
// no audio rendered. This is what the threaded export's calling thread does ahead of the audio.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include "data/builtin_song.h"
#include "player/sequencer.h"
#include "player/song_player.h"
#include "synth/fp.h"
#include "synth/synth.h"

namespace copper {
namespace {

constexpr uint32_t songRate = 44100;

// Arg 0: channel parameters only, as the pipelined export starts frames; 1: the channel chains
// are set too, as the one-thread render does.
void songControlWork(benchmark::State& state) {
  const bool setChannels = state.range(0) != 0;
  auto player = std::make_unique<SongPlayer>();
  uint64_t frames = 0, voiceFrames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!playerOpen(player.get(), builtinSong, songRate)) {
      state.SkipWithError("the song did not open");
      return;
    }
    SongPlayer* p = player.get();
    playerPlay(p, 0);
    SynthInstance* inst = &p->synth;
    const uint32_t frame = static_cast<uint32_t>(synthGetFrameLength(inst));
    frames = voiceFrames = 0;
    state.ResumeTiming();
    uint32_t left = 0;  // samples left in the current frame
    while (p->playerState == running) {
      uint32_t n = p->samplesToNextTick;
      while (n > 0) {
        if (left == 0) {
          FpModeGuard fp;
          synthMakeCurrent(inst);
          synthFrameStart(inst, setChannels);
          left = frame;
          frames++;
          for (int32_t owner : inst->voiceMap) voiceFrames += owner >= 0 ? 1u : 0u;
        }
        const uint32_t m = n < left ? n : left;
        left -= m;
        n -= m;
      }
      seqTick(p);
      p->samplesToNextTick = p->playerState == running ? seqSpan(p) : 0;
    }
    benchmark::DoNotOptimize(inst->voiceParams);
    benchmark::DoNotOptimize(inst->channelParams);
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["voice_frames"] = static_cast<double>(voiceFrames);
  state.counters["per_voice_frame"] =
      benchmark::Counter(static_cast<double>(voiceFrames), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(songControlWork)->Arg(0)->Arg(1)->ArgName("chains")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace copper

// The feeding thread's refills while the built-in song plays on the virtual device: the
// distribution of refill times over the whole song and what the slowest refill held, with the
// play cursor moving as a real device moves it. Run on one core (taskset -c N) for stable figures.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include "audio/audio_out.h"
#include "data/builtin_song.h"
#include "player/song_player.h"

namespace copper {
namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// This thread's processor time: what a refill costs without the time other programs took the
// core away (on a busy machine the wall-clock worst is often someone else's time slice).
double threadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// What one refill held, filled in by the timing callback and the loop around the cycle.
struct Refill {
  double cycleUs;
  double cycleCpuUs;
  double renderUs;      // inside playerRender: sequencer and synthesizer
  uint32_t frames;      // stereo frames asked for
  uint32_t synthFrames; // synthesizer frames computed for them
  uint32_t voices;      // busy voices afterwards
  double songS;         // song time at the refill's start
};

struct TimedPlayer {
  SongPlayer* player;
  Refill* current;
  uint64_t framesRendered;
};

void timedRender(void* user, float* buffer, uint32_t frames) {
  auto* timed = static_cast<TimedPlayer*>(user);
  SynthInstance* synth = &timed->player->synth;
  const int32_t leftBefore = synth->samplesLeftInFrame;
  const auto start = Clock::now();
  playerRender(timed->player, buffer, frames);
  timed->current->renderUs = microseconds(Clock::now() - start);
  timed->current->frames = frames;
  // Frames handed out = what was left + computed frames - what is left now.
  const int64_t computed = static_cast<int64_t>(frames) - leftBefore + synth->samplesLeftInFrame;
  timed->current->synthFrames = static_cast<uint32_t>(std::max<int64_t>(0, computed) / synthGetFrameLength(synth));
  uint32_t busy = 0;
  for (int32_t owner : synth->voiceMap) busy += owner >= 0 ? 1u : 0u;
  timed->current->voices = busy;
  timed->current->songS = static_cast<double>(timed->framesRendered) / deviceRate;
  timed->framesRendered += frames;
}

// The feeding thread's own priority for the calling thread while it lives, so that the figures
// are the thread's and not other programs' time slices; the old scheduling is put back after.
struct FeedPriority {
  int policy = SCHED_OTHER;
  sched_param param{};
  int nice = 0;
  int32_t granted = 0;
  FeedPriority() {
    pthread_getschedparam(pthread_self(), &policy, &param);
    nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    granted = feedThreadRaisePriority();
  }
  ~FeedPriority() {
    pthread_setschedparam(pthread_self(), policy, &param);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
  }
};

double percentile(const std::vector<double>& sorted, double p) {
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

// Arg 0: the cursor moves on smoothly, 21 ms of audio per wake-up (DirectSound, the virtual
// device). Arg 1: it moves in whole 1024-frame callbacks, as SDL moves it.
void BM_RefillWholeSong(benchmark::State& state) {
  const bool callbackSteps = state.range(0) == 1;
  FeedPriority priority;
  // A real-time thread that never sleeps is throttled by the kernel (5 % of every second by
  // default), which would show up as 50 ms refills: rest a little after every 100 ms of work.
  const auto workBetweenRests = std::chrono::milliseconds(100);
  auto player = std::make_unique<SongPlayer>();
  auto out = std::make_unique<AudioOut>();
  AudioSetup setup;
  setup.device = deviceVirtual;
  setup.startThread = false;
  std::vector<Refill> refills;
  refills.reserve(80000);
  for (auto _ : state) {
    if (!audioOpen(out.get(), player.get(), builtinSong, 0, setup)) {
      state.SkipWithError("the virtual device did not open");
      return;
    }
    playerPlay(player.get(), 0);
    audioSetGain(out.get(), 2.2f);
    TimedPlayer timed{player.get(), nullptr, 0};
    out->callback = timedRender;
    out->user = &timed;
    refills.clear();
    uint64_t wake = 0;
    auto lastRest = Clock::now();
    do {
      if (Clock::now() - lastRest > workBetweenRests) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.ResumeTiming();
        lastRest = Clock::now();
      }
      ++wake;
      const uint64_t playedFrames = wake * feedPeriodMs * deviceRate / 1000;
      const uint64_t played = callbackSteps ? playedFrames / 1024 * 4096 : playedFrames * 4;
      deviceSetPlayCursor(&out->device, static_cast<uint32_t>(played % deviceBufferBytes));
      // The thread runs cycles until it has refilled up to the cursor.
      do {
        Refill refill{};
        timed.current = &refill;
        const double cpuStart = threadCpuUs();
        const auto start = Clock::now();
        audioFeedCycle(out.get());
        refill.cycleUs = microseconds(Clock::now() - start);
        refill.cycleCpuUs = threadCpuUs() - cpuStart;
        if (refill.frames != 0) refills.push_back(refill);
      } while (out->writeCursor != (out->device.playCursor.load() & ~31u));
    } while (playerIsPlaying(player.get()));
    audioClose(out.get());
  }
  std::vector<double> cycleUs, cpuUs;
  double renderSum = 0.0, cycleSum = 0.0;
  for (const Refill& r : refills) {
    cycleUs.push_back(r.cycleUs);
    cpuUs.push_back(r.cycleCpuUs);
    renderSum += r.renderUs;
    cycleSum += r.cycleUs;
  }
  std::sort(cycleUs.begin(), cycleUs.end());
  std::sort(cpuUs.begin(), cpuUs.end());
  const Refill& worst = *std::max_element(refills.begin(), refills.end(),
                                          [](const Refill& a, const Refill& b) { return a.cycleUs < b.cycleUs; });
  state.counters["priority"] = priority.granted;
  state.counters["refills"] = static_cast<double>(refills.size());
  state.counters["median_us"] = percentile(cycleUs, 0.5);
  state.counters["p99_us"] = percentile(cycleUs, 0.99);
  state.counters["p99.9_us"] = percentile(cycleUs, 0.999);
  state.counters["worst_us"] = worst.cycleUs;
  state.counters["cpu_p99.9_us"] = percentile(cpuUs, 0.999);
  state.counters["cpu_worst_us"] = cpuUs.back();
  state.counters["render_share"] = renderSum / cycleSum;
  state.counters["worst_render_us"] = worst.renderUs;
  state.counters["worst_frames"] = worst.frames;
  state.counters["worst_synth_frames"] = worst.synthFrames;
  state.counters["worst_voices"] = worst.voices;
  state.counters["worst_at_s"] = worst.songS;
}
BENCHMARK(BM_RefillWholeSong)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor under any refill: one synthesizer frame at a time over the whole song (each call of
// frameLength stereo frames computes exactly one).
void BM_SynthFrameWholeSong(benchmark::State& state) {
  auto player = std::make_unique<SongPlayer>();
  std::vector<double> frameUs;
  frameUs.reserve(90000);
  uint32_t worstVoices = 0;
  double worstUs = 0.0;
  for (auto _ : state) {
    if (!playerOpen(player.get(), builtinSong, deviceRate)) {
      state.SkipWithError("the song did not open");
      return;
    }
    playerPlay(player.get(), 0);
    const uint32_t n = static_cast<uint32_t>(synthGetFrameLength(&player->synth));
    std::vector<float> buffer(2 * n);
    frameUs.clear();
    while (playerIsPlaying(player.get())) {
      const auto start = Clock::now();
      playerRender(player.get(), buffer.data(), n);
      const double us = microseconds(Clock::now() - start);
      frameUs.push_back(us);
      if (us > worstUs) {
        worstUs = us;
        worstVoices = 0;
        for (int32_t owner : player->synth.voiceMap) worstVoices += owner >= 0 ? 1u : 0u;
      }
    }
  }
  std::sort(frameUs.begin(), frameUs.end());
  state.counters["frames"] = static_cast<double>(frameUs.size());
  state.counters["median_us"] = percentile(frameUs, 0.5);
  state.counters["p99.9_us"] = percentile(frameUs, 0.999);
  state.counters["worst_us"] = frameUs.back();
  state.counters["worst_voices"] = worstVoices;
}
BENCHMARK(BM_SynthFrameWholeSong)->Iterations(1)->Unit(benchmark::kMillisecond);

// The cycle's own share: refills of 21 ms with the player stopped (zeros to convert).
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
    do {
      audioFeedCycle(out.get());
    } while (out->writeCursor != (out->device.playCursor.load() & ~31u));
  }
  audioClose(out.get());
}
BENCHMARK(BM_FeedCycleStoppedPlayer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace copper

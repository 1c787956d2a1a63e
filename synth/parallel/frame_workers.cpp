// Parallel frame render. Per frame the caller publishes up to 64 voice tasks with one release
// store of the claim word (generation, task count, next index); helpers and the caller claim
// tasks by compare-and-swap on that word, so a helper that wakes late can never take a task of
// a frame it has not seen published. A task's voices and its contribution buffers belong to it
// alone until it counts its channel down; the caller waits for that count before it adds the
// channel's contributions and runs the channel's tail.
#include "synth/parallel/frame_workers.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>
#include <xmmintrin.h>

#include "synth/fp.h"
#include "synth/synth.h"

namespace copper {

thread_local constinit FrameWorkers* synthFrameWorkers = nullptr;

namespace {

struct Task {
  Voice* voices[4];
  float* outs[4];
  int count;
  int channel;
};

struct alignas(64) Scratch {
  float work[maxFrameLength];
  float workB[maxFrameLength];
};

struct alignas(64) Pending {
  std::atomic<int> left{0};
};

// claim word: generation << 32 | task count << 8 | next task index.
constexpr uint64_t indexMask = 0xFF;

}  // namespace

struct FrameWorkers {
  int threads = 0;
  std::vector<std::thread> helpers;
  std::vector<Scratch> scratch;  // [0] the caller's
  // The frame, written by the caller before it publishes the claim word.
  SynthInstance* inst = nullptr;
  int n = 0;
  unsigned mxcsr = 0;
  Task tasks[voiceCount];
  alignas(64) std::atomic<uint64_t> claim{0};
  alignas(64) std::atomic<bool> quit{false};
  Pending pending[channelCount];
  alignas(64) float contributions[voiceCount][2 * maxFrameLength];
};

namespace {

// Takes the next task of the frame published as generation gen; false when none is left.
bool claimTask(FrameWorkers* w, uint64_t* word, int* index) {
  uint64_t c = *word;
  for (;;) {
    const uint64_t next = c & indexMask, count = (c >> 8) & indexMask;
    if (next >= count) {
      *word = c;
      return false;
    }
    if (w->claim.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      *word = c + 1;
      *index = static_cast<int>(next);
      return true;
    }
    if ((c >> 32) != (*word >> 32)) {  // a newer frame: the caller's turn to say
      *word = c;
      return false;
    }
  }
}

// Spins before sleeping on a wait: long enough to catch the next frame on an idle machine,
// short enough not to take processors from busy ones.
constexpr int spinLimit = 20000;

// Sleeps until the word no longer holds old. On Windows this C++ library builds atomic waits
// without a futex and a wake-up can be missed there: the wait yields instead of sleeping.
template <typename T>
void waitForChange(const std::atomic<T>& word, T old) {
#ifdef _WIN32
  while (word.load(std::memory_order_acquire) == old) std::this_thread::yield();
#else
  word.wait(old, std::memory_order_acquire);
#endif
}

void runTask(FrameWorkers* w, int index, Scratch* s) {
  Task& t = w->tasks[index];
  voiceRenderSeparate(t.voices, t.count, w->n, s->work, s->workB, t.outs);
  std::atomic<int>& left = w->pending[t.channel].left;
  if (left.fetch_sub(1, std::memory_order_release) == 1) left.notify_one();
}

void helperMain(FrameWorkers* w, int id) {
  Scratch* s = &w->scratch[static_cast<size_t>(id)];
  uint64_t seen = 0;  // generation 0 is never published
  const unsigned savedMode = _mm_getcsr();
  for (;;) {
    uint64_t c = w->claim.load(std::memory_order_acquire);
    int spins = 0;
    while ((c >> 32) == seen) {
      if (w->quit.load(std::memory_order_acquire)) {
        _mm_setcsr(savedMode);
        return;
      }
      if (++spins < spinLimit) {
        _mm_pause();
      } else {
        waitForChange(w->claim, c);
        spins = 0;
      }
      c = w->claim.load(std::memory_order_acquire);
    }
    seen = c >> 32;
    // The frame's fields are read only once a task is claimed: until its channel is counted
    // down the caller cannot finish the frame, so they still describe it.
    int index;
    bool prepared = false;
    while (claimTask(w, &c, &index)) {
      if (!prepared || (c >> 32) != seen) {
        seen = c >> 32;
        // Every frame: an instance re-initialised at another rate (or a new one at the same
        // address) brings new constants.
        synthMakeCurrent(w->inst);
        _mm_setcsr(w->mxcsr);
        prepared = true;
      }
      runTask(w, index, s);
    }
  }
}

bool readsAuxBus(const Voice* v) {
  for (const Oscillator& o : v->osc) {
    if ((o.mode & 7) >= 6) return true;
  }
  return false;
}

}  // namespace

FrameWorkers* frameWorkersCreate(int threads) {
  if (threads < 2) return nullptr;
  if (threads > voiceCount) threads = voiceCount;
  auto* w = new (std::nothrow) FrameWorkers;
  if (w == nullptr) return nullptr;
  w->threads = threads;
  try {
    w->scratch.resize(static_cast<size_t>(threads));
    w->helpers.reserve(static_cast<size_t>(threads - 1));
    for (int i = 1; i < threads; i++) w->helpers.emplace_back(helperMain, w, i);
  } catch (...) {
    frameWorkersDestroy(w);
    return nullptr;
  }
  return w;
}

void frameWorkersDestroy(FrameWorkers* w) {
  if (w == nullptr) return;
  w->quit.store(true, std::memory_order_release);
  // A new generation with no tasks wakes any helper that sleeps on the claim word.
  w->claim.store((w->claim.load() & ~0xFFFFFFFFull) + (1ull << 32), std::memory_order_release);
  w->claim.notify_all();
  for (std::thread& t : w->helpers) t.join();
  delete w;
}

SynthWorkersScope::SynthWorkersScope(FrameWorkers* w) : saved(synthFrameWorkers) { synthFrameWorkers = w; }
SynthWorkersScope::~SynthWorkersScope() { synthFrameWorkers = saved; }

void frameWorkersRender(FrameWorkers* w, SynthInstance* inst, int n) {
  std::memset(inst->mainMix, 0, sizeof(float) * 2 * n);
  std::memset(inst->reverbSend, 0, sizeof(float) * n);
  std::memset(inst->delaySend, 0, sizeof(float) * n);
  std::memset(inst->auxBusA, 0, sizeof(float) * 2 * n);
  std::memset(inst->auxBusB, 0, sizeof(float) * 2 * n);

  // Channels and their voices, in voice order; a channel whose oscillators read the aux buses
  // needs the lower channels' tails first and is rendered by the caller in its turn.
  Voice* members[channelCount][voiceCount];
  int memberSlot[channelCount][voiceCount];
  int memberCount[channelCount] = {};
  bool onCaller[channelCount] = {};
  for (int v = 0; v < voiceCount; v++) {
    const int c = inst->voiceMap[v];
    if (c < 0) continue;
    members[c][memberCount[c]] = &inst->voices[v];
    memberSlot[c][memberCount[c]] = v;
    memberCount[c]++;
    if (readsAuxBus(&inst->voices[v])) onCaller[c] = true;
  }
  int taskCount = 0;
  for (int c = 0; c < channelCount; c++) {
    int pendingTasks = 0;
    if (!onCaller[c]) {
      // The same grouping as the plain render: fours, then a pair, then one.
      const int count = memberCount[c];
      for (int k = 0; k < count;) {
        const int size = count - k >= 4 ? 4 : count - k >= 2 ? 2 : 1;
        Task& t = w->tasks[taskCount++];
        for (int j = 0; j < size; j++) {
          t.voices[j] = members[c][k + j];
          t.outs[j] = w->contributions[memberSlot[c][k + j]];
        }
        t.count = size;
        t.channel = c;
        k += size;
        pendingTasks++;
      }
    }
    w->pending[c].left.store(pendingTasks, std::memory_order_relaxed);
  }
  w->inst = inst;
  w->n = n;
  w->mxcsr = _mm_getcsr();
  const uint64_t gen = (w->claim.load(std::memory_order_relaxed) >> 32) + 1;
  uint64_t word = (gen << 32) | (static_cast<uint64_t>(taskCount) << 8);
  w->claim.store(word, std::memory_order_release);
  w->claim.notify_all();

  Scratch* own = &w->scratch[0];
  for (int c = 0; c < channelCount; c++) {
    const int count = memberCount[c];
    if (count == 0) {
      inst->channelMeters[c][0] = 0.0f;
      inst->channelMeters[c][1] = 0.0f;
      continue;
    }
    float* work = inst->channelWork;
    std::memset(work, 0, sizeof(float) * 2 * n);
    if (onCaller[c]) {
      int k = 0;
      for (; count - k >= 4; k += 4) voiceRenderFour(members[c] + k, n);
      if (count - k >= 2) {
        voiceRenderPair(members[c][k], members[c][k + 1], n);
        k += 2;
      }
      if (k < count) voiceRender(members[c][k], n);
    } else {
      int index, spins = 0;
      std::atomic<int>& left = w->pending[c].left;
      for (int l; (l = left.load(std::memory_order_acquire)) != 0;) {
        if (claimTask(w, &word, &index)) {
          runTask(w, index, own);
        } else if (++spins < spinLimit) {
          _mm_pause();
        } else {
          waitForChange(left, l);
          spins = 0;
        }
      }
      for (int k = 0; k < count; k++) {
        const float* x = w->contributions[memberSlot[c][k]];
        for (int i = 0; i < 2 * n; i++) work[i] = x[i] + work[i];
      }
    }
    if (c == channelCount - 1) speechRender(inst->channelWork, n);
    channelFxRender(c, n);
    levelMeterUpdate(inst->channelMeters[c], inst->channelWork, n, inst->meterMode);
  }
  masterFxRender(n);
  levelMeterUpdate(inst->masterMeter, inst->mainMix, n, inst->meterMode);
}

}  // namespace copper

// Chunked, pipelined render. The caller owns the instance: events and frame starts run there as
// in the plain loop, and each frame's control is recorded (the busy voices' control words that
// changed, channel parameters, mute set, speech targets). The sound runs on an audio copy of the
// instance: per chunk, voice tasks (runs of up to eight of the busiest voices) store every
// voice's contribution apart, channel tasks sum them in voice order and run their chains into
// their own buffers, and a master task adds the channels in channel order and runs the master
// chain. Each of the three stages takes the chunks in order; a stage's tasks of a chunk start
// once the counter of what they wait for (the record, the stage's chunk before, the stage
// before on the same chunk, the buffers they reuse) runs out, so the caller records ahead and
// voices, channels and master of several chunks run side by side with no step for all to meet
// at. Threads with nothing to take spin briefly, then sleep until new tasks are published.
//
// The control work never reads audio state. An event that resets audio state (note-on phases,
// full restarts, all sound off, the speech text select) writes fixed values: the caller keeps a
// marker word in every audio field of its instance, and a field found without it at the next
// frame start was reset there; its new value goes to the audio copy with that frame. Every such
// reset restarts the voice's DC blocker, so one word per voice says whether to look. A system
// reset clears everything, the marker in mainMix too: the chunks before it are finished and the
// audio copy starts again from the caller's instance. A chunk whose channels meet on the aux
// buses renders frame by frame on the caller, as the plain loop does.
#include "synth/parallel/render_pipeline.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>
#ifdef __linux__
#include <sched.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/voice_lanes.h"

namespace copper {
namespace {

// Frames a task covers: 64 took less time and processor than 32 (fewer waits per frame).
constexpr int chunkFrames = 64;
// Chunks the caller may record ahead of the master stage, and of the voice stage (whose copies
// of the control words are large). A thread preempted by another program holds its task for
// a few milliseconds, several chunks' time: the other stages go on meanwhile as far as these
// reach (beside a busy loop per processor 10, 6, 5 and 6 rendered 14 % faster than 6, 3, 3
// and 4; these take less memory).
constexpr int recordSlots = 8;
constexpr int poolSlots = 5;
// Chunks of voice contributions and of channel outputs: the voices may run that many chunks
// ahead of the channels, the channels of the master.
constexpr int voiceSlots = 4;
constexpr int channelSlots = 5;
static_assert(recordSlots > voiceSlots && recordSlots > channelSlots, "a stage's wait slot is free before its next use");
constexpr int groupMax = voiceGroupMax;
constexpr uint32_t marker = 0x7FC5EB1Du;  // a NaN that no reset writes
constexpr int maxTasks = 1 + channelCount + voiceCount;  // master, channel sets, voice groups

struct Words {
  int count = 0;
  uint16_t at[64] = {};
};

constexpr void addWords(Words* w, size_t byteOffset, int n) {
  for (int k = 0; k < n; k++) w->at[w->count++] = static_cast<uint16_t>(byteOffset / 4 + static_cast<size_t>(k));
}

constexpr void addFilterWords(Words* w, size_t at) {
  for (size_t field : {offsetof(VoiceFilter, low), offsetof(VoiceFilter, band), offsetof(VoiceFilter, stage0),
                       offsetof(VoiceFilter, stage1), offsetof(VoiceFilter, stage2), offsetof(VoiceFilter, stage3),
                       offsetof(VoiceFilter, stage4), offsetof(VoiceFilter, stride)}) {
    addWords(w, at + field, 1);
  }
}

// The audio fields of a voice, as word indexes: every state its render carries over.
constexpr Words makeVoiceAudioWords() {
  Words w;
  for (size_t i = 0; i < 3; i++) {
    const size_t at = offsetof(Voice, osc) + i * sizeof(Oscillator);
    addWords(&w, at + offsetof(Oscillator, phase), 1);
    addWords(&w, at + offsetof(Oscillator, noiseState), 1);
    addWords(&w, at + offsetof(Oscillator, noiseLow), 1);
    addWords(&w, at + offsetof(Oscillator, noiseBand), 1);
  }
  addFilterWords(&w, offsetof(Voice, filter));
  addFilterWords(&w, offsetof(Voice, filter) + sizeof(VoiceFilter));
  const size_t shaper = offsetof(Voice, shaper);
  addWords(&w, shaper + offsetof(Waveshaper, holdPhase), 1);
  addWords(&w, shaper + offsetof(Waveshaper, heldLeft), 1);
  addWords(&w, shaper + offsetof(Waveshaper, heldRight), 1);
  addFilterWords(&w, shaper + offsetof(Waveshaper, filterA));
  addFilterWords(&w, shaper + offsetof(Waveshaper, filterB));
  addWords(&w, offsetof(Voice, dc), 4);
  return w;
}

constexpr Words voiceAudio = makeVoiceAudioWords();
static_assert(voiceAudio.count == 51, "every audio word of a voice");
constexpr int dcWord = offsetof(Voice, dc) / 4;
constexpr int voiceWords = sizeof(Voice) / 4;

struct ControlWords {
  int count = 0;
  uint16_t at[voiceWords] = {};
};

constexpr void clearWords(bool* keep, size_t byteOffset, size_t bytes) {
  for (size_t k = 0; k < bytes / 4; k++) keep[byteOffset / 4 + k] = false;
}

// The rest of a voice that its render reads: the audio words, the envelopes, the LFOs and the
// parameter caches of the set functions are left out (only the control work reads those).
constexpr ControlWords makeVoiceControlWords() {
  bool keep[voiceWords] = {};
  for (bool& k : keep) k = true;
  for (int k = 0; k < voiceAudio.count; k++) keep[voiceAudio.at[k]] = false;
  clearWords(keep, offsetof(Voice, env), sizeof(Voice::env));
  clearWords(keep, offsetof(Voice, lfo), sizeof(Voice::lfo));
  for (size_t i = 0; i < 3; i++) {
    clearWords(keep, offsetof(Voice, osc) + i * sizeof(Oscillator) + offsetof(Oscillator, setFrom),
               sizeof(Oscillator::setFrom));
  }
  for (size_t i = 0; i < 2; i++) {
    clearWords(keep, offsetof(Voice, filter) + i * sizeof(VoiceFilter) + offsetof(VoiceFilter, setFrom),
               sizeof(VoiceFilter::setFrom));
  }
  clearWords(keep, offsetof(Voice, shaper) + offsetof(Waveshaper, filterA) + offsetof(VoiceFilter, setFrom),
             sizeof(VoiceFilter::setFrom));
  clearWords(keep, offsetof(Voice, shaper) + offsetof(Waveshaper, filterB) + offsetof(VoiceFilter, setFrom),
             sizeof(VoiceFilter::setFrom));
  ControlWords w;
  for (int k = 0; k < voiceWords; k++) {
    if (keep[k]) w.at[w.count++] = static_cast<uint16_t>(k);
  }
  return w;
}

constexpr ControlWords voiceControl = makeVoiceControlWords();
constexpr int controlWordCount = voiceControl.count;

// The control words four at a time, as they lie in the voice: per quad of words a bit each.
constexpr int quadCount = (voiceWords + 3) / 4;
struct ControlQuads {
  uint8_t mask[quadCount] = {};
};

constexpr ControlQuads makeControlQuads() {
  ControlQuads q;
  for (int k = 0; k < voiceControl.count; k++) q.mask[voiceControl.at[k] / 4] |= static_cast<uint8_t>(1u << (voiceControl.at[k] % 4));
  return q;
}

constexpr ControlQuads controlQuads = makeControlQuads();
static_assert(voiceWords < 256, "a changed word's index fits a byte");

// Words of records holding floats and integers alike.
using Word = uint32_t __attribute__((may_alias));
inline Word* wordsOf(void* p) { return static_cast<Word*>(p); }

struct FrameRecord {
  int32_t voiceMap[voiceCount];  // after the frame start
  uint64_t resets;               // voices whose audio fields an event reset before it
  uint32_t muted;
  int32_t speechReset;
  float channelParams[channelCount][channelParamCount];
  float speechTarget[speechControlCount];
  float speechCurrent[speechControlCount];
};

struct ChunkRecord {
  int frames;
  bool coupled;
  int groups;  // voice tasks: task k takes slots[groupStart[k]] up to slots[groupStart[k + 1]]
  uint8_t groupStart[voiceCount + 1];
  uint8_t slots[voiceCount];
  uint32_t runsBefore[voiceCount];  // per slot: the voice's tasks in the chunks before
  // Per frame and channel the group that holds every voice sounding on it and sums them into
  // the channel's buffer while they are at hand (noGroup: the channel's task sums them).
  uint8_t sumGroup[chunkFrames][channelCount];
  int sets;  // channel tasks: set k takes setChannels[setStart[k]] up to setChannels[setStart[k + 1]]
  uint8_t setStart[channelCount + 1];
  uint8_t setChannels[channelCount];
  FrameRecord frame[chunkFrames];
};

struct VoiceReset {
  uint64_t mask;
  uint32_t words[64];
};

constexpr uint8_t noGroup = 0xFF;

constexpr int amplitudeWord = offsetof(Voice, amplitude) / 4;

// Busy voices' control words that changed since the audio copy last got them: per frame and
// voice a run of (word, value) pairs. Most of a held note's words stay as they are.
struct VoicePool {
  uint32_t changeStart[chunkFrames][voiceCount];
  uint8_t changeCount[chunkFrames][voiceCount];
  uint8_t changeAt[chunkFrames * voiceCount * controlWordCount];
  uint32_t changeValue[chunkFrames * voiceCount * controlWordCount];
  uint32_t changes;  // pairs used in the chunk
  VoiceReset reset[chunkFrames][voiceCount];
};

struct ChannelOut {
  int32_t active;
  ChannelSends sends;
};

struct OutChunk {
  int frames;
  int32_t used[chunkFrames];  // samples handed out of each frame, -1 while it is the current one
};

struct alignas(64) Scratch {
  float work[maxFrameLength];
  float workB[maxFrameLength];
  float level[2 * maxFrameLength];
};

// The stages in the order a thread looks for work: the master's chain first, which nothing
// else can take over when it falls behind.
enum Stage : int { stageMaster, stageChannels, stageVoices, stageCount };

template <typename T>
struct alignas(64) Line {
  std::atomic<T> v{0};
};

constexpr uint64_t indexMask = 0xFF;

// A busy voice's control words that differ from what the audio copy holds (sent) go to the
// pool from pair n on; returns the pairs used then. Few words change from frame to frame: the
// whole voice is compared a vector at a time, the audio and the control work's own words
// masked out. The last words of the voice are compared one by one, so no load reaches past it.
inline uint32_t recordChange(uint32_t* sent, VoicePool* pool, uint32_t n, int k, uint32_t x) {
  sent[k] = x;
  pool->changeAt[n] = static_cast<uint8_t>(k);
  pool->changeValue[n] = x;
  return n + 1;
}

inline uint32_t recordTail(const Word* w, uint32_t* sent, VoicePool* pool, uint32_t n, int from) {
  for (int k = from; k < voiceWords; k++) {
    if ((controlQuads.mask[k / 4] >> (k % 4) & 1) && w[k] != sent[k]) n = recordChange(sent, pool, n, k, w[k]);
  }
  return n;
}

uint32_t recordChanges4(const Word* w, uint32_t* sent, VoicePool* pool, uint32_t n) {
  constexpr int full = voiceWords / 4;
  for (int q = 0; q < full; q++) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sent + 4 * q));
    unsigned d = ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b)))) & controlQuads.mask[q];
    for (; d != 0; d &= d - 1) {
      const int k = 4 * q + __builtin_ctz(d);
      n = recordChange(sent, pool, n, k, w[k]);
    }
  }
  return recordTail(w, sent, pool, n, 4 * full);
}

__attribute__((target("avx2"))) uint32_t recordChanges8(const Word* w, uint32_t* sent, VoicePool* pool, uint32_t n) {
  constexpr int full = voiceWords / 8;
  for (int q = 0; q < full; q++) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sent + 8 * q));
    const unsigned mask = controlQuads.mask[2 * q] | unsigned{controlQuads.mask[2 * q + 1]} << 4;
    unsigned d = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)))) & mask;
    for (; d != 0; d &= d - 1) {
      const int k = 8 * q + __builtin_ctz(d);
      n = recordChange(sent, pool, n, k, w[k]);
    }
  }
  return recordTail(w, sent, pool, n, 8 * full);
}

}  // namespace

// A word to sleep on until it changes: the kernel's wait on the word itself where there is
// one, a condition variable elsewhere (the changer then takes the lock, so no wake-up is lost).
struct alignas(64) Parking {
  std::atomic<uint32_t> word{0};
  std::atomic<int> sleepers{0};
#ifndef __linux__
  std::mutex lock;
  std::condition_variable changed;
#endif
};

struct RenderPipeline {
  SynthInstance* inst = nullptr;   // the caller's: control
  SynthInstance* audio = nullptr;  // the sound's copy
  int frame = 0;
  int outSlots = 0;
  int threads = 0;
  int channelSets = 0;  // channel tasks per chunk at most
  std::vector<std::thread> helpers;
  std::vector<Scratch> scratch;  // [0] the caller's
  std::vector<ChunkRecord> records;
  std::vector<VoicePool> pools;
  // Each voice's control words as the audio copy holds them (the render ramps the amplitude),
  // at their places in the voice; the other words are left as they come.
  uint32_t sent[voiceCount][4 * quadCount];
  uint32_t (*recordChanges)(const Word*, uint32_t*, VoicePool*, uint32_t) = recordChanges4;
  std::vector<float> contributions;  // [voiceSlots][chunkFrames][voiceCount][2 frame]
  std::vector<ChannelOut> channelOuts;  // [channelSlots][chunkFrames][channelCount]
  std::vector<float> channelSamples;  // [channelSlots][chunkFrames][channelCount][2 frame]
  std::vector<OutChunk> outs;
  std::vector<float> outSamples;  // [outSlots][chunkFrames][2 frame]
  int64_t recorded = 0;  // chunks closed by the caller
  int current = 0;  // frames recorded in the open chunk
  int leftInFrame = 0;
  int32_t* lastUsed = nullptr;
  // Reading position.
  int64_t readChunk = 0;
  int readFrame = 0, readOffset = 0;
  std::atomic<unsigned> mxcsr{0};
  // Each stage takes the chunks in order, one at a time: its claim word holds the chunk (plus
  // one) above, the tasks and the next one to take below; left counts those not yet done.
  Line<uint64_t> claim[stageCount];
  Line<int> left[stageCount];
  // Per stage and chunk, the events it still waits for (see stageDone).
  std::atomic<int> waits[stageCount][recordSlots];
  // The voice tasks of a chunk start as soon as their own voices are through the chunks
  // before (not the whole stage): per voice the tasks done, per chunk slot the chunk (plus
  // one, low 32 bits) above and the groups taken below, and the tasks not yet done.
  std::atomic<uint32_t> voiceRuns[voiceCount];
  uint32_t voiceTasks[voiceCount] = {};  // the caller's: tasks given to each voice so far
  Line<uint64_t> voiceTaken[recordSlots];
  Line<int> voiceLeft[recordSlots];
  std::atomic<int64_t> voiceChunkDone[recordSlots];  // the chunk (plus one) whose voices are all done
  Line<int64_t> voicesDone;  // chunks whose voices have run, every chunk before them too
  Line<int64_t> finished;    // chunks whose samples are out
  Line<int> running;         // threads between taking a task and the end of what it set off
  Parking work;      // helpers with nothing to take
  Parking progress;  // the caller, for a free slot or the samples
  alignas(64) std::atomic<bool> quit{false};
};

namespace {


float* contributionOf(RenderPipeline* pl, int64_t chunk, int f, int v) {
  const size_t at = ((static_cast<size_t>(chunk % voiceSlots) * chunkFrames + f) * voiceCount + v) * 2 * pl->frame;
  return pl->contributions.data() + at;
}

float* channelSamplesOf(RenderPipeline* pl, int64_t chunk, int f, int c) {
  const size_t at = ((static_cast<size_t>(chunk % channelSlots) * chunkFrames + f) * channelCount + c) * 2 * pl->frame;
  return pl->channelSamples.data() + at;
}

ChannelOut& channelOutOf(RenderPipeline* pl, int64_t chunk, int f, int c) {
  return pl->channelOuts[(static_cast<size_t>(chunk % channelSlots) * chunkFrames + f) * channelCount + c];
}

float* outSamplesOf(RenderPipeline* pl, int64_t chunk, int f) {
  const size_t slot = static_cast<size_t>(chunk % pl->outSlots);
  return pl->outSamples.data() + (slot * chunkFrames + f) * 2 * pl->frame;
}

// The instance's own pointers into itself, after a copy.
void pointIntoSelf(SynthInstance* s) {
  for (int c = 0; c < channelCount; c++) {
    s->channelFx[c].modDelay.lineLeft = s->channelLines[c][0];
    s->channelFx[c].modDelay.lineRight = s->channelLines[c][1];
  }
  s->masterFx.modDelay.lineLeft = s->masterLines[0];
  s->masterFx.modDelay.lineRight = s->masterLines[1];
  for (int i = 0; i < speechResonatorCount; i++) s->speech.resonatorStates[i].coeffs = s->speech.currentParams + 3 * i;
  s->speech.outputResonator.coeffs = s->speech.outputCoeffs;
}

// The audio copy's control words are the caller's now.
void resetSent(RenderPipeline* pl) {
  for (int v = 0; v < voiceCount; v++) {
    const Word* w = wordsOf(&pl->inst->voices[v]);
    for (int k = 0; k < voiceWords; k++) pl->sent[v][k] = w[k];
  }
}

void setMarkers(SynthInstance* s) {
  for (Voice& v : s->voices) {
    Word* w = wordsOf(&v);
    for (int k = 0; k < voiceAudio.count; k++) w[voiceAudio.at[k]] = marker;
  }
  Word* sp = wordsOf(s->speech.currentParams);
  for (int k = 0; k < speechControlCount; k++) sp[k] = marker;
  wordsOf(s->mainMix)[0] = marker;
}

// Voice v of the audio copy for frame f: the resets of its audio fields, and when busy its
// control values (everything but the audio fields).
void applyVoice(SynthInstance* a, const VoicePool& pool, const FrameRecord& r, int f, int v) {
  Voice* dst = &a->voices[v];
  Word* d = wordsOf(dst);
  if (r.voiceMap[v] >= 0) {
    const uint32_t from = pool.changeStart[f][v], to = from + pool.changeCount[f][v];
    for (uint32_t i = from; i < to; i++) d[pool.changeAt[i]] = pool.changeValue[i];
  }
  if (r.resets >> v & 1) {
    const VoiceReset& rs = pool.reset[f][v];
    for (int k = 0; k < voiceAudio.count; k++) {
      if (rs.mask >> k & 1) d[voiceAudio.at[k]] = rs.words[k];
    }
  }
}

void applySpeech(SynthInstance* a, const FrameRecord& r) {
  if (r.speechReset) std::memcpy(a->speech.currentParams, r.speechCurrent, sizeof r.speechCurrent);
  std::memcpy(a->speech.targetParams, r.speechTarget, sizeof r.speechTarget);
}

void applyChannel(SynthInstance* a, const FrameRecord& r, int c) {
  ChannelFx* fx = &a->channelFx[c];
  channelFxSet(fx, r.channelParams[c]);
  if (r.muted >> c & 1) channelFxMute(fx);
}

// The channel's voices of the frame added in voice order.
void sumVoices(RenderPipeline* pl, int64_t chunk, int f, int c, const FrameRecord& r) {
  const int n2 = 2 * pl->frame;
  float* sum = channelSamplesOf(pl, chunk, f, c);
  std::memset(sum, 0, sizeof(float) * static_cast<size_t>(n2));
  for (int v = 0; v < voiceCount; v++) {
    if (r.voiceMap[v] != c) continue;
    const float* x = contributionOf(pl, chunk, f, v);
    for (int i = 0; i < n2; i++) sum[i] = x[i] + sum[i];
  }
}

void runVoices(RenderPipeline* pl, int64_t chunk, int group, Scratch* s) {
  SynthInstance* a = pl->audio;
  const ChunkRecord& ch = pl->records[static_cast<size_t>(chunk % recordSlots)];
  const VoicePool& pool = pl->pools[static_cast<size_t>(chunk % poolSlots)];
  for (int f = 0; f < ch.frames; f++) {
    const FrameRecord& r = ch.frame[f];
    Voice* list[voiceCount];
    float* outs[voiceCount];
    int count = 0;
    for (int k = ch.groupStart[group]; k < ch.groupStart[group + 1]; k++) {
      const int v = ch.slots[k];
      applyVoice(a, pool, r, f, v);
      if (r.voiceMap[v] < 0) continue;
      list[count] = &a->voices[v];
      outs[count] = contributionOf(pl, chunk, f, v);
      count++;
    }
    // Each voice's lanes are its own: how they are grouped does not change its samples.
    if (count == 0) continue;
    voiceRenderSeparate(list, count, pl->frame, s->work, s->workB, outs);
    for (int c = 0; c < channelCount; c++) {
      if (ch.sumGroup[f][c] == group) sumVoices(pl, chunk, f, c, r);
    }
  }
}

// A set of channels frame by frame, their chains side by side (channelFxChainStaged) and their
// meters in lanes, as the plain render runs them. In a chunk rendered here no sounding channel
// hears the aux buses, so any set gives each chain the bits it has alone.
void runChannels(RenderPipeline* pl, int64_t chunk, int set, Scratch* s) {
  SynthInstance* a = pl->audio;
  const int n = pl->frame;
  const ChunkRecord& ch = pl->records[static_cast<size_t>(chunk % recordSlots)];
  const int from = ch.setStart[set], to = ch.setStart[set + 1];
  for (int f = 0; f < ch.frames; f++) {
    const FrameRecord& r = ch.frame[f];
    ChannelFx* fx[channelCount];
    float* work[channelCount];
    float* meters[channelCount];
    int sounding[channelCount];
    int count = 0;
    for (int k = from; k < to; k++) {
      const int c = ch.setChannels[k];
      applyChannel(a, r, c);
      if (c == channelCount - 1) applySpeech(a, r);
      channelOutOf(pl, chunk, f, c).active = 0;
      float* sum = channelSamplesOf(pl, chunk, f, c);
      bool any = ch.sumGroup[f][c] != noGroup;
      for (int v = 0; v < voiceCount && !any; v++) any = r.voiceMap[v] == c;
      if (any && ch.sumGroup[f][c] == noGroup) sumVoices(pl, chunk, f, c, r);
      if (!any) {
        a->channelMeters[c][0] = 0.0f;
        a->channelMeters[c][1] = 0.0f;
        continue;
      }
      if (c == channelCount - 1) speechRender(sum, n);
      fx[count] = &a->channelFx[c];
      work[count] = sum;
      meters[count] = a->channelMeters[c];
      sounding[count++] = c;
    }
    if (count == 0) continue;
    bool active[channelCount];
    channelFxChainStaged(fx, work, count, a->auxBusA, a->auxBusB, s->level, n, active);
    for (int k = 0; k < count; k++) {
      ChannelOut& out = channelOutOf(pl, chunk, f, sounding[k]);
      out.active = active[k] ? 1 : 0;
      out.sends = channelFxSends(fx[k]);
    }
    levelMeterUpdateLanes(meters, work, count, n, a->meterMode);
  }
}

void runMaster(RenderPipeline* pl, int64_t chunk) {
  SynthInstance* a = pl->audio;
  const int n = pl->frame;
  const ChunkRecord& ch = pl->records[static_cast<size_t>(chunk % recordSlots)];
  for (int f = 0; f < ch.frames; f++) {
    std::memset(a->mainMix, 0, sizeof(float) * 2 * n);
    std::memset(a->reverbSend, 0, sizeof(float) * n);
    std::memset(a->delaySend, 0, sizeof(float) * n);
    std::memset(a->auxBusA, 0, sizeof(float) * 2 * n);
    std::memset(a->auxBusB, 0, sizeof(float) * 2 * n);
    for (int c = 0; c < channelCount; c++) {
      const ChannelOut& out = channelOutOf(pl, chunk, f, c);
      if (!out.active) continue;
      channelFxAddSends(out.sends, channelSamplesOf(pl, chunk, f, c), a->mainMix, a->reverbSend, a->delaySend,
                        a->auxBusA, a->auxBusB, n);
    }
    masterFxRender(n);
    levelMeterUpdate(a->masterMeter, a->mainMix, n, a->meterMode);
    std::memcpy(outSamplesOf(pl, chunk, f), a->mainMix, sizeof(float) * 2 * n);
  }
}

// Past this many threads the built-in song renders hardly faster (measured idle: 0.55 s on 8,
// 0.53 on 10 and 12) for more processor time (3.25 s, 3.45, 3.54; 2.1 on one): the control
// work, the busiest channel's voices, the channels' and the master's chains each run one chunk
// after another. A busy machine gets as many: beside a busy loop per processor fewer threads
// were slower (2.2 s on 6, 1.8 on 8), and threads that sleep while they wait take no more
// processor time however many there are.
constexpr int mostThreads = 8;

}  // namespace

int renderPipelineThreadsFor(int usable) { return usable < 1 ? 1 : usable < mostThreads ? usable : mostThreads; }

namespace {

// Sleeps while the word holds seen (returning early now and then is allowed).
void parkWait(Parking* p, uint32_t seen) {
#ifdef __linux__
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&p->word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
  std::unique_lock<std::mutex> hold(p->lock);
  while (p->word.load(std::memory_order_acquire) == seen) p->changed.wait(hold);
#endif
}

// Changes the word and wakes up to n of those asleep on it.
void parkBump(Parking* p, int n) {
  p->word.fetch_add(1, std::memory_order_seq_cst);
  if (n <= 0 || p->sleepers.load(std::memory_order_seq_cst) == 0) return;
#ifdef __linux__
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&p->word), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
#else
  { std::lock_guard<std::mutex> hold(p->lock); }
  if (n == 1) {
    p->changed.notify_one();
  } else {
    p->changed.notify_all();
  }
#endif
}

// How long a thread with nothing to take looks before it sleeps. The thread that ends a voice
// group goes on with the next of the same voices itself, so few tasks wait on a wake-up: 5 us
// rendered as fast as 20 us and 50 us (and as none) for less processor time (measured on 10
// threads: 3.40 s, 3.56 and 3.67).
constexpr int64_t spinNanos = 5000;

// True when a word changed within the spin.
bool spinWhile(const Parking& p, uint32_t seen, const Parking* also, uint32_t alsoSeen) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(spinNanos);
  for (;;) {
    for (int i = 0; i < 16; i++) {
      if (p.word.load(std::memory_order_acquire) != seen) return true;
      if (also != nullptr && also->word.load(std::memory_order_acquire) != alsoSeen) return true;
      _mm_pause();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

// The events a stage of a chunk waits for. Voices: the chunk's record, the channels of the
// chunk whose contribution buffers they reuse and the master of the chunk whose channel
// buffers they sum into (each group then waits for its own voices only: the voices move
// between groups). Channels: the chunk's voices, the channels before, the
// master of the chunk whose channel buffers they reuse. Master: the chunk's channels and the
// master before.
constexpr int waitsFor[stageCount] = {2, 3, 3};

// A chunk's voice groups: at most one per channel, one per eight voices beyond and one split.
static_assert(channelCount + voiceCount / groupMax + 1 <= 32, "a chunk's voice groups fit the taken mask");
constexpr uint64_t takenMask = 0xFFFFFFFFu;
inline uint64_t tagOf(int64_t chunk) { return static_cast<uint64_t>(static_cast<uint32_t>(chunk + 1)) << 32; }

// Every voice of the group is through the chunks before.
bool groupReady(RenderPipeline* pl, const ChunkRecord& ch, int g) {
  for (int k = ch.groupStart[g]; k < ch.groupStart[g + 1]; k++) {
    if (pl->voiceRuns[ch.slots[k]].load(std::memory_order_acquire) != ch.runsBefore[k]) return false;
  }
  return true;
}

int tasksOf(const RenderPipeline* pl, int stage, int64_t chunk) {
  const ChunkRecord& ch = pl->records[static_cast<size_t>(chunk % recordSlots)];
  return stage == stageMaster ? 1 : stage == stageChannels ? ch.sets : ch.groups;
}

void stageDone(RenderPipeline* pl, int stage, int64_t chunk, bool helper);
void signal(RenderPipeline* pl, int stage, int64_t chunk, bool helper);

// The chunk's voices are all done: the channels may take it, and the caller its pool slot once
// every chunk before is through too.
void voicesFinished(RenderPipeline* pl, int64_t chunk, bool helper) {
  pl->voiceChunkDone[chunk % recordSlots].store(chunk + 1, std::memory_order_seq_cst);
  int64_t w = pl->voicesDone.v.load(std::memory_order_seq_cst);
  bool moved = false;
  while (pl->voiceChunkDone[w % recordSlots].load(std::memory_order_seq_cst) == w + 1) {
    if (pl->voicesDone.v.compare_exchange_weak(w, w + 1, std::memory_order_seq_cst)) {
      w++;
      moved = true;
    }
  }
  if (moved) parkBump(&pl->progress, 1);
  signal(pl, stageChannels, chunk, helper);
}

// The chunk's voice groups may be taken; those whose voices are through already wake threads.
void publishVoices(RenderPipeline* pl, int64_t chunk, bool helper) {
  const size_t slot = static_cast<size_t>(chunk % recordSlots);
  const ChunkRecord& ch = pl->records[slot];
  if (ch.groups == 0) {
    voicesFinished(pl, chunk, helper);
    return;
  }
  int ready = 0;
  for (int g = 0; g < ch.groups; g++) ready += groupReady(pl, ch, g) ? 1 : 0;
  pl->voiceLeft[slot].v.store(ch.groups, std::memory_order_relaxed);
  const uint64_t absent = (takenMask << ch.groups) & takenMask;
  pl->voiceTaken[slot].v.store(tagOf(chunk) | absent, std::memory_order_release);
  parkBump(&pl->work, ready - (helper ? 1 : 0));
}

// One of the events the stage of the chunk waits for; the last one publishes its tasks (and a
// helper publishing takes one of them itself next).
void signal(RenderPipeline* pl, int stage, int64_t chunk, bool helper) {
  std::atomic<int>& w = pl->waits[stage][chunk % recordSlots];
  if (w.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Every event that reaches this slot from now on is for the chunk recordSlots on.
  w.store(waitsFor[stage], std::memory_order_release);
  if (stage == stageVoices) {
    publishVoices(pl, chunk, helper);
    return;
  }
  const int count = tasksOf(pl, stage, chunk);
  if (count == 0) {
    stageDone(pl, stage, chunk, helper);
    return;
  }
  pl->left[stage].v.store(count, std::memory_order_relaxed);
  pl->claim[stage].v.store(static_cast<uint64_t>(chunk + 1) << 32 | static_cast<uint64_t>(count) << 8,
                           std::memory_order_release);
  parkBump(&pl->work, count - (helper ? 1 : 0));
}

void stageDone(RenderPipeline* pl, int stage, int64_t chunk, bool helper) {
  switch (stage) {
    case stageChannels:
      signal(pl, stageMaster, chunk, helper);
      signal(pl, stageChannels, chunk + 1, helper);
      signal(pl, stageVoices, chunk + voiceSlots, helper);
      break;
    default:
      pl->finished.v.store(chunk + 1, std::memory_order_release);
      parkBump(&pl->progress, 1);
      signal(pl, stageMaster, chunk + 1, helper);
      signal(pl, stageChannels, chunk + channelSlots, helper);
      signal(pl, stageVoices, chunk + channelSlots, helper);
      break;
  }
}

// With nothing in flight: the stages start again at chunk from.
void restartStages(RenderPipeline* pl, int64_t from) {
  for (int64_t chunk = from; chunk < from + recordSlots; chunk++) {
    const int k = static_cast<int>(chunk - from);
    // The stage before on the same chunks, and the one after on the chunks whose buffers are
    // taken again, have nothing to wait for.
    const int voices = waitsFor[stageVoices] - (k < voiceSlots) - (k < channelSlots);
    const int channels = waitsFor[stageChannels] - (k < 1) - (k < channelSlots);
    pl->waits[stageVoices][chunk % recordSlots].store(voices, std::memory_order_relaxed);
    pl->waits[stageChannels][chunk % recordSlots].store(channels, std::memory_order_relaxed);
    pl->waits[stageMaster][chunk % recordSlots].store(waitsFor[stageMaster] - (k < 1), std::memory_order_relaxed);
  }
  pl->voicesDone.v.store(from, std::memory_order_relaxed);
  pl->finished.v.store(from, std::memory_order_release);
}

bool anyToTake(RenderPipeline* pl) {
  for (const Line<uint64_t>& claim : pl->claim) {
    const uint64_t c = claim.v.load(std::memory_order_acquire);
    if ((c & indexMask) < (c >> 8 & indexMask)) return true;
  }
  return false;
}

// Claims a voice group of a chunk in flight whose voices are through the chunks before (the
// claim comes first: the chunk cannot end while one of its groups is held, so its record is
// read safely); skip is a chunk and group to pass over. False when there is none.
bool claimVoiceGroup(RenderPipeline* pl, int64_t* chunkOut, int* groupOut, int64_t skipChunk, int skipGroup) {
  const int64_t low = pl->voicesDone.v.load(std::memory_order_acquire);
  // The voices of a chunk wait for the channels of the chunk voiceSlots before, so no chunk
  // past these is in flight.
  for (int64_t chunk = low; chunk <= low + voiceSlots; chunk++) {
    const size_t slot = static_cast<size_t>(chunk % recordSlots);
    std::atomic<uint64_t>& taken = pl->voiceTaken[slot].v;
    uint64_t t = taken.load(std::memory_order_acquire);
    uint64_t tried = chunk == skipChunk ? uint64_t{1} << skipGroup : 0;
    while ((t & ~takenMask) == tagOf(chunk)) {
      const uint64_t free = ~(t | tried) & takenMask;
      if (free == 0) break;
      const int g = __builtin_ctzll(free);
      const uint64_t bit = uint64_t{1} << g;
      if (!taken.compare_exchange_weak(t, t | bit, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
      if (groupReady(pl, pl->records[slot], g)) {
        *chunkOut = chunk;
        *groupOut = g;
        return true;
      }
      t = taken.fetch_and(~bit, std::memory_order_acq_rel) & ~bit;
      tried |= bit;
    }
  }
  return false;
}

bool runVoiceTask(RenderPipeline* pl, Scratch* s, bool helper) {
  int64_t chunk;
  int g;
  if (!claimVoiceGroup(pl, &chunk, &g, -1, 0)) return false;
  pl->running.v.fetch_add(1, std::memory_order_relaxed);
  // Another group ready: one more thread may start on it now (the one that ends a group takes
  // the next of its voices itself).
  if (pl->work.sleepers.load(std::memory_order_relaxed) + pl->progress.sleepers.load(std::memory_order_relaxed) > 0) {
    int64_t otherChunk;
    int other;
    if (claimVoiceGroup(pl, &otherChunk, &other, chunk, g)) {
      pl->voiceTaken[otherChunk % recordSlots].v.fetch_and(~(uint64_t{1} << other), std::memory_order_acq_rel);
      if (pl->work.sleepers.load(std::memory_order_seq_cst) > 0) {
        parkBump(&pl->work, 1);
      } else {
        parkBump(&pl->progress, 1);
      }
    }
  }
  if (helper) _mm_setcsr(pl->mxcsr.load(std::memory_order_relaxed));
  const size_t slot = static_cast<size_t>(chunk % recordSlots);
  const ChunkRecord& ch = pl->records[slot];
  runVoices(pl, chunk, g, s);
  for (int k = ch.groupStart[g]; k < ch.groupStart[g + 1]; k++) {
    pl->voiceRuns[ch.slots[k]].store(ch.runsBefore[k] + 1, std::memory_order_release);
  }
  if (pl->voiceLeft[slot].v.fetch_sub(1, std::memory_order_acq_rel) == 1) voicesFinished(pl, chunk, helper);
  pl->running.v.fetch_sub(1, std::memory_order_release);
  return true;
}

// Takes one task of any stage and runs it; false when there was none.
bool runOne(RenderPipeline* pl, Scratch* s, bool helper) {
  for (int stage = 0; stage < stageVoices; stage++) {
    std::atomic<uint64_t>& claim = pl->claim[stage].v;
    uint64_t c = claim.load(std::memory_order_acquire);
    while ((c & indexMask) < (c >> 8 & indexMask)) {
      if (!claim.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
      pl->running.v.fetch_add(1, std::memory_order_relaxed);
      const int64_t chunk = static_cast<int64_t>(c >> 32) - 1;
      const int index = static_cast<int>(c & indexMask);
      if (helper) _mm_setcsr(pl->mxcsr.load(std::memory_order_relaxed));
      switch (stage) {
        case stageMaster: runMaster(pl, chunk); break;
        default: runChannels(pl, chunk, index, s); break;
      }
      if (pl->left[stage].v.fetch_sub(1, std::memory_order_acq_rel) == 1) stageDone(pl, stage, chunk, helper);
      pl->running.v.fetch_sub(1, std::memory_order_release);
      return true;
    }
  }
  return runVoiceTask(pl, s, helper);
}

void helperMain(RenderPipeline* pl, int id) {
  Scratch* s = &pl->scratch[static_cast<size_t>(id)];
  const unsigned savedMode = _mm_getcsr();
  synthMakeCurrent(pl->audio);
  for (;;) {
    // Read before looking: a voice group made ready meanwhile changes it.
    const uint32_t seen = pl->work.word.load(std::memory_order_seq_cst);
    if (runOne(pl, s, true)) continue;
    if (pl->quit.load(std::memory_order_acquire)) break;
    if (spinWhile(pl->work, seen, nullptr, 0)) continue;
    pl->work.sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (!anyToTake(pl) && !pl->quit.load(std::memory_order_seq_cst)) parkWait(&pl->work, seen);
    pl->work.sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
  _mm_setcsr(savedMode);
}

// The caller until ready() holds: it takes tasks meanwhile, and sleeps when there are none.
template <typename Ready>
void waitUntil(RenderPipeline* pl, Ready ready) {
  if (ready()) return;
  SynthInstance* control = synthCurrent;
  synthMakeCurrent(pl->audio);
  while (!ready()) {
    const uint32_t seen = pl->progress.word.load(std::memory_order_seq_cst);
    const uint32_t seenWork = pl->work.word.load(std::memory_order_seq_cst);
    if (runOne(pl, &pl->scratch[0], false)) continue;
    if (ready()) break;
    if (spinWhile(pl->progress, seen, &pl->work, seenWork)) continue;
    pl->progress.sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (!ready() && !anyToTake(pl)) parkWait(&pl->progress, seen);
    pl->progress.sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
  synthMakeCurrent(control);
}

// Every closed chunk through all three stages.
void flushAll(RenderPipeline* pl) {
  const int64_t all = pl->recorded;
  waitUntil(pl, [pl, all] { return pl->finished.v.load(std::memory_order_acquire) >= all; });
}

// After flushAll: the thread that finished the last task may still be passing on its events
// (none of which publishes anything now); the counters are left alone until it is through.
void settle(RenderPipeline* pl) {
  for (int spins = 0; pl->running.v.load(std::memory_order_acquire) != 0; spins++) {
    if (spins < 1000) {
      _mm_pause();
    } else {
      std::this_thread::yield();
    }
  }
}

// A chunk whose channels meet on the aux buses: frame by frame on the caller, in plain order.
void runSerial(RenderPipeline* pl, int64_t chunk) {
  SynthInstance* a = pl->audio;
  SynthInstance* control = synthCurrent;
  synthMakeCurrent(a);
  const ChunkRecord& ch = pl->records[static_cast<size_t>(chunk % recordSlots)];
  const VoicePool& pool = pl->pools[static_cast<size_t>(chunk % poolSlots)];
  for (int f = 0; f < ch.frames; f++) {
    const FrameRecord& r = ch.frame[f];
    for (int v = 0; v < voiceCount; v++) applyVoice(a, pool, r, f, v);
    for (int c = 0; c < channelCount; c++) applyChannel(a, r, c);
    applySpeech(a, r);
    std::memcpy(a->voiceMap, r.voiceMap, sizeof r.voiceMap);
    synthFrameRender(a, pl->frame);
    std::memcpy(outSamplesOf(pl, chunk, f), a->mainMix, sizeof(float) * 2 * pl->frame);
  }
  synthMakeCurrent(control);
}

// Voices of one channel share a patch, so their lanes run the same kernels: a group of them
// costs far less than as many groups of one (the built-in song's busiest channel: about 120 us
// a chunk for one voice, 290 for four, 370 for eight), where voices of several patches cost
// each patch's kernels.
// The voices sounding in the chunk go to groups by channel (the first one each sounds on), at
// most eight, busiest first; then, while there are more than one and a half groups per thread,
// the two smallest are joined when they fit in eight lanes, so that on few threads the lone
// voices of the mono parts fill the lanes together. A voice reset in the chunk without sounding
// goes along for its resets.
void balanceGroups(ChunkRecord* ch, int threads) {
  int busy[voiceCount] = {};
  int channel[voiceCount];
  uint64_t touched = 0;
  for (int v = 0; v < voiceCount; v++) channel[v] = channelCount;
  for (int f = 0; f < ch->frames; f++) {
    for (int v = 0; v < voiceCount; v++) {
      const int c = ch->frame[f].voiceMap[v];
      if (c < 0) continue;
      if (busy[v]++ == 0) channel[v] = c;
    }
    touched |= ch->frame[f].resets;
  }
  // Insertion sorts, stable and without the temporary buffer a library sort may allocate:
  // busiest first, then by channel.
  uint8_t order[voiceCount];
  for (int v = 0; v < voiceCount; v++) order[v] = static_cast<uint8_t>(v);
  auto sortBy = [&order](int count, auto before) {
    for (int i = 1; i < count; i++) {
      const uint8_t x = order[i];
      int j = i;
      for (; j > 0 && before(x, order[j - 1]); j--) order[j] = order[j - 1];
      order[j] = x;
    }
  };
  sortBy(voiceCount, [&busy](int a, int b) { return busy[a] > busy[b]; });
  int sounding = 0;
  while (sounding < voiceCount && busy[order[sounding]] > 0) sounding++;
  sortBy(sounding, [&channel](int a, int b) { return channel[a] < channel[b]; });

  uint8_t members[voiceCount][groupMax];
  int size[voiceCount];
  int groups = 0;
  for (int k = 0; k < sounding; k++) {
    const int v = order[k];
    if (k == 0 || channel[v] != channel[order[k - 1]] || size[groups - 1] == groupMax) size[groups++] = 0;
    members[groups - 1][size[groups - 1]++] = static_cast<uint8_t>(v);
  }
  const int want = threads + threads / 2;
  while (groups > want) {
    int a = 0;
    for (int g = 1; g < groups; g++) a = size[g] < size[a] ? g : a;
    int b = a == 0 ? 1 : 0;
    for (int g = 0; g < groups; g++) b = g != a && size[g] < size[b] ? g : b;
    if (size[a] + size[b] > groupMax) break;
    for (int k = 0; k < size[b]; k++) members[a][size[a]++] = members[b][k];
    for (int g = b; g + 1 < groups; g++) {
      size[g] = size[g + 1];
      std::memcpy(members[g], members[g + 1], sizeof members[g]);
    }
    groups--;
  }
  // On four threads or more the costliest group of more than four voices goes in two halves:
  // its lanes cost about 290 us a chunk at four voices against 370 at eight, and that group's
  // voices run one chunk after another, so the busiest channel's chain is a fifth shorter for
  // a few per cent more processor time (measured on 8 threads: 0.570 s against 0.538, 3.22
  // CPU-seconds against 3.40).
  if (threads >= 4 && groups < want) {
    int top = -1, topCost = 0;
    for (int g = 0; g < groups; g++) {
      if (size[g] <= groupMax / 2) continue;
      int most = 0, sum = 0;
      for (int k = 0; k < size[g]; k++) {
        const int b = busy[members[g][k]];
        most = b > most ? b : most;
        sum += b;
      }
      if (3 * most + sum > topCost) {
        topCost = 3 * most + sum;
        top = g;
      }
    }
    if (top >= 0) {
      const int half = size[top] / 2;
      size[groups] = size[top] - half;
      for (int k = half; k < size[top]; k++) members[groups][k - half] = members[top][k];
      size[top] = half;
      groups++;
    }
  }
  uint8_t resetOnly[voiceCount];
  int resetCount = 0;
  for (int k = sounding; k < voiceCount; k++) {
    if (touched >> order[k] & 1) resetOnly[resetCount++] = order[k];
  }
  if (groups == 0 && resetCount > 0) size[groups++] = 0;
  // The tasks are taken in order: the costliest first, so that the chunk's longest starts at
  // once and the short ones fill in beside it (a group's lanes cost about three voices'
  // frames besides each voice's own, measured).
  int cost[voiceCount];
  uint8_t rank[voiceCount];
  for (int g = 0; g < groups; g++) {
    int most = 0, sum = 0;
    for (int k = 0; k < size[g]; k++) {
      const int b = busy[members[g][k]];
      most = b > most ? b : most;
      sum += b;
    }
    cost[g] = 3 * most + sum;
    rank[g] = static_cast<uint8_t>(g);
    int j = g;
    for (; j > 0 && cost[rank[j - 1]] < cost[g]; j--) rank[j] = rank[j - 1];
    rank[j] = static_cast<uint8_t>(g);
  }
  int n = 0;
  for (int i = 0; i < groups; i++) {
    const int g = rank[i];
    ch->groupStart[i] = static_cast<uint8_t>(n);
    for (int k = 0; k < size[g]; k++) ch->slots[n++] = members[g][k];
    for (int k = g; k < resetCount; k += groups) ch->slots[n++] = resetOnly[k];
  }
  ch->groupStart[groups] = static_cast<uint8_t>(n);
  ch->groups = groups;
}

// A channel's voices of a frame all in one group: that group sums them.
void assignSums(ChunkRecord* ch) {
  uint8_t groupOf[voiceCount];
  std::memset(groupOf, noGroup, sizeof groupOf);
  for (int g = 0; g < ch->groups; g++) {
    for (int k = ch->groupStart[g]; k < ch->groupStart[g + 1]; k++) groupOf[ch->slots[k]] = static_cast<uint8_t>(g);
  }
  for (int f = 0; f < ch->frames; f++) {
    uint8_t* owner = ch->sumGroup[f];
    bool split[channelCount] = {};
    std::memset(owner, noGroup, channelCount);
    for (int v = 0; v < voiceCount; v++) {
      const int c = ch->frame[f].voiceMap[v];
      if (c < 0) continue;
      if (owner[c] == noGroup && !split[c]) {
        owner[c] = groupOf[v];
      } else if (owner[c] != groupOf[v]) {
        split[c] = true;
        owner[c] = noGroup;
      }
    }
  }
}

// The channels of a chunk in sets of about equal cost (a chain costs several voice sums), the
// heaviest first onto the lightest set; each set in channel order. Silent channels only take
// their parameters, so they go wherever.
void balanceSets(ChunkRecord* ch, int sets) {
  int cost[channelCount] = {};
  for (int f = 0; f < ch->frames; f++) {
    uint32_t sounding = 0;
    for (int v = 0; v < voiceCount; v++) {
      const int c = ch->frame[f].voiceMap[v];
      if (c < 0) continue;
      cost[c]++;
      sounding |= 1u << c;
    }
    for (int c = 0; c < channelCount; c++) cost[c] += (sounding >> c & 1) * 8;
  }
  uint8_t order[channelCount];
  for (int c = 0; c < channelCount; c++) order[c] = static_cast<uint8_t>(c);
  for (int i = 1; i < channelCount; i++) {
    const uint8_t x = order[i];
    int j = i;
    for (; j > 0 && cost[order[j - 1]] < cost[x]; j--) order[j] = order[j - 1];
    order[j] = x;
  }
  int load[channelCount] = {};
  uint16_t members[channelCount] = {};
  for (int i = 0; i < channelCount; i++) {
    int lightest = 0;
    for (int k = 1; k < sets; k++) {
      if (load[k] < load[lightest]) lightest = k;
    }
    load[lightest] += cost[order[i]];
    members[lightest] |= static_cast<uint16_t>(1u << order[i]);
  }
  int count = 0, n = 0;
  for (int k = 0; k < sets; k++) {
    if (members[k] == 0) continue;
    ch->setStart[count++] = static_cast<uint8_t>(n);
    for (int c = 0; c < channelCount; c++) {
      if (members[k] >> c & 1) ch->setChannels[n++] = static_cast<uint8_t>(c);
    }
  }
  ch->setStart[count] = static_cast<uint8_t>(n);
  ch->sets = count;
}

void closeChunk(RenderPipeline* pl) {
  if (pl->current == 0) return;
  const int64_t chunk = pl->recorded;
  ChunkRecord* ch = &pl->records[static_cast<size_t>(chunk % recordSlots)];
  ch->frames = pl->current;
  pl->outs[static_cast<size_t>(chunk % pl->outSlots)].frames = pl->current;
  pl->current = 0;
  if (ch->coupled) {
    flushAll(pl);
    settle(pl);
    runSerial(pl, chunk);
    pl->recorded = chunk + 1;
    restartStages(pl, chunk + 1);
    return;
  }
  balanceGroups(ch, pl->threads);
  for (int k = 0; k < ch->groupStart[ch->groups]; k++) ch->runsBefore[k] = pl->voiceTasks[ch->slots[k]]++;
  assignSums(ch);
  balanceSets(ch, pl->channelSets);
  pl->recorded = chunk + 1;
  pl->mxcsr.store(_mm_getcsr(), std::memory_order_relaxed);
  signal(pl, stageVoices, chunk, false);
  // The next chunk's record and pool are free once the stages are through with their last use.
  const int64_t next = chunk + 1;
  waitUntil(pl, [pl, next] {
    return pl->finished.v.load(std::memory_order_acquire) > next - recordSlots &&
           pl->voicesDone.v.load(std::memory_order_acquire) > next - poolSlots;
  });
}

// After a system reset: the audio copy starts again from the caller's instance.
void resync(RenderPipeline* pl) {
  closeChunk(pl);
  flushAll(pl);
  std::memcpy(static_cast<void*>(pl->audio), pl->inst, sizeof(SynthInstance));
  pointIntoSelf(pl->audio);
  resetSent(pl);
  setMarkers(pl->inst);
}

bool readsAuxBus(const Voice* v) {
  for (const Oscillator& o : v->osc) {
    if ((o.mode & 7) >= 6) return true;
  }
  return false;
}

// K lanes of four, a count the compiler knows, so that the sums stay in registers (wider
// vectors of the generic kind went back to memory on every step without AVX).
template <int K>
void replayLanes(float* amp, const float* step, int n) {
  __m128 x[K];
  for (int k = 0; k < K; k++) x[k] = _mm_load_ps(amp + 4 * k);
  for (int i = 0; i < n; i++) {
    for (int k = 0; k < K; k++) x[k] = _mm_add_ps(x[k], _mm_load_ps(step + 4 * k));
  }
  for (int k = 0; k < K; k++) _mm_store_ps(amp + 4 * k, x[k]);
}

using ReplayLanes = void (*)(float*, const float*, int);
template <size_t... K>
constexpr std::array<ReplayLanes, sizeof...(K)> makeReplays(std::index_sequence<K...>) {
  return {replayLanes<static_cast<int>(K) + 1>...};
}
constexpr std::array<ReplayLanes, voiceCount / 4> replays = makeReplays(std::make_index_sequence<voiceCount / 4>());

// Amplitude ramps of the busy voices over one frame, as the render steps them: the next
// frame's step is computed from the same bits.
void replayRamps(SynthInstance* inst, int n) {
  alignas(16) float amp[voiceCount], step[voiceCount];
  int top = 0;  // lanes of four up to the last busy voice
  for (int v = 0; v < voiceCount; v++) {
    const bool busy = inst->voiceMap[v] >= 0;
    amp[v] = busy ? inst->voices[v].amplitude : 0.0f;
    step[v] = busy ? inst->voices[v].amplitudeStep : 0.0f;
    if (busy) top = v / 4 + 1;
  }
  if (top == 0) return;
  replays[static_cast<size_t>(top - 1)](amp, step, n);
  for (int v = 0; v < voiceCount; v++) {
    if (inst->voiceMap[v] >= 0) inst->voices[v].amplitude = amp[v];
  }
}

void controlFrame(RenderPipeline* pl) {
  SynthInstance* inst = pl->inst;
  if (pl->lastUsed) *pl->lastUsed = pl->frame - pl->leftInFrame;
  if (wordsOf(inst->mainMix)[0] != marker) resync(pl);

  const int64_t chunk = pl->recorded;
  ChunkRecord& ch = pl->records[static_cast<size_t>(chunk % recordSlots)];
  VoicePool& pool = pl->pools[static_cast<size_t>(chunk % poolSlots)];
  const int f = pl->current;
  if (f == 0) ch.coupled = false;
  FrameRecord& r = ch.frame[f];

  r.resets = 0;
  for (int v = 0; v < voiceCount; v++) {
    Word* w = wordsOf(&inst->voices[v]);
    if (w[dcWord] == marker) continue;
    VoiceReset& rs = pool.reset[f][v];
    rs.mask = 0;
    for (int k = 0; k < voiceAudio.count; k++) {
      const uint32_t x = w[voiceAudio.at[k]];
      if (x == marker) continue;
      rs.mask |= uint64_t{1} << k;
      rs.words[k] = x;
      w[voiceAudio.at[k]] = marker;
    }
    r.resets |= uint64_t{1} << v;
  }
  Word* sp = wordsOf(inst->speech.currentParams);
  r.speechReset = sp[0] != marker;
  if (r.speechReset) {
    std::memcpy(r.speechCurrent, inst->speech.currentParams, sizeof r.speechCurrent);
    for (int k = 0; k < speechControlCount; k++) sp[k] = marker;
  }

  synthFrameStart(inst, false);

  std::memcpy(r.voiceMap, inst->voiceMap, sizeof r.voiceMap);
  if (f == 0) pool.changes = 0;
  uint32_t n = pool.changes;
  for (int v = 0; v < voiceCount; v++) {
    if (inst->voiceMap[v] < 0) continue;
    const uint32_t start = n;
    n = pl->recordChanges(wordsOf(&inst->voices[v]), pl->sent[v], &pool, n);
    pool.changeStart[f][v] = start;
    pool.changeCount[f][v] = static_cast<uint8_t>(n - start);
    if (readsAuxBus(&inst->voices[v])) ch.coupled = true;
  }
  pool.changes = n;
  std::memcpy(r.channelParams, inst->channelParams, sizeof r.channelParams);
  r.muted = inst->mutedChannels;
  std::memcpy(r.speechTarget, inst->speech.targetParams, sizeof r.speechTarget);
  // An aux return reads what lower channels sent in the same frame (the levels as the chain's
  // set computes them).
  for (int c = 0; c < channelCount && !ch.coupled; c++) {
    const float* p = inst->channelParams[c];
    if (p[1] / 128.0f == 0.0f && p[2] / 128.0f == 0.0f) continue;
    for (int v = 0; v < voiceCount; v++) {
      if (inst->voiceMap[v] == c) ch.coupled = true;
    }
  }
  replayRamps(inst, pl->frame);
  for (int v = 0; v < voiceCount; v++) {
    if (inst->voiceMap[v] >= 0) std::memcpy(&pl->sent[v][amplitudeWord], &inst->voices[v].amplitude, 4);
  }

  OutChunk& out = pl->outs[static_cast<size_t>(chunk % pl->outSlots)];
  out.used[f] = -1;
  pl->lastUsed = &out.used[f];
  pl->leftInFrame = pl->frame;
  inst->samplesLeftInFrame = pl->frame;
  pl->current = f + 1;
  if (pl->current == chunkFrames) closeChunk(pl);
}

// Samples of frame f of a finished chunk that are handed out.
int frameSamples(RenderPipeline* pl, const OutChunk& out, int f) {
  return out.used[f] >= 0 ? out.used[f] : pl->frame - pl->leftInFrame;
}

}  // namespace

int renderPipelineThreads() {
  int usable = static_cast<int>(std::thread::hardware_concurrency());
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) usable = CPU_COUNT(&set);
#elif defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    usable = __builtin_popcountll(static_cast<unsigned long long>(process));
  }
#endif
  return renderPipelineThreadsFor(usable);
}

RenderPipeline* renderPipelineCreate(SynthInstance* inst, int threads, int maxRead) {
  if (threads < 2 || inst->samplesLeftInFrame != 0) return nullptr;
  if (threads > maxTasks + 1) threads = maxTasks + 1;
  auto* pl = new (std::nothrow) RenderPipeline;
  if (pl == nullptr) return nullptr;
  pl->inst = inst;
  pl->frame = inst->constants.frameLength;
  pl->threads = threads;
  // The voices' width says whether AVX2 is there (and a forced narrower one tries the other).
  if (laneWidth() == 8) pl->recordChanges = recordChanges8;
  // Two sets of channels (measured): the chains share lanes, so each further set costs about
  // one more chain's time, while one set alone is the longest task of a chunk. On two threads
  // one set (the helper has the voices to do meanwhile).
  pl->channelSets = threads > 2 ? 2 : 1;
  const int perChunk = chunkFrames * pl->frame;
  // Unread samples span at most one read beyond the chunks in flight.
  pl->outSlots = (maxRead + perChunk - 1) / perChunk + recordSlots + 2;
  try {
    pl->audio = static_cast<SynthInstance*>(::operator new(sizeof(SynthInstance), std::align_val_t{64}));
    const size_t n2 = 2 * static_cast<size_t>(pl->frame);
    pl->records.resize(recordSlots);
    pl->pools.resize(poolSlots);
    pl->contributions.resize(voiceSlots * chunkFrames * voiceCount * n2);
    pl->channelOuts.resize(channelSlots * chunkFrames * channelCount);
    pl->channelSamples.resize(channelSlots * chunkFrames * channelCount * n2);
    pl->outs.resize(static_cast<size_t>(pl->outSlots));
    pl->outSamples.resize(static_cast<size_t>(pl->outSlots) * chunkFrames * n2);
    pl->scratch.resize(static_cast<size_t>(threads));
  } catch (...) {
    renderPipelineDestroy(pl);
    return nullptr;
  }
  std::memcpy(static_cast<void*>(pl->audio), inst, sizeof(SynthInstance));
  pointIntoSelf(pl->audio);
  resetSent(pl);
  setMarkers(inst);
  restartStages(pl, 0);
  try {
    pl->helpers.reserve(static_cast<size_t>(threads - 1));
    for (int i = 1; i < threads; i++) pl->helpers.emplace_back(helperMain, pl, i);
  } catch (...) {
    renderPipelineDestroy(pl);
    return nullptr;
  }
  return pl;
}

void renderPipelineDestroy(RenderPipeline* pl) {
  if (pl == nullptr) return;
  SynthInstance* inst = pl->inst;
  SynthInstance* a = pl->audio;
  if (a != nullptr && !pl->records.empty()) {
    FpModeGuard fp;
    synthMakeCurrent(inst);
    closeChunk(pl);
    flushAll(pl);
    // The sound's state back into the caller's instance, which kept the control.
    for (int v = 0; v < voiceCount; v++) {
      Word* d = wordsOf(&inst->voices[v]);
      const Word* s = wordsOf(&a->voices[v]);
      for (int k = 0; k < voiceAudio.count; k++) d[voiceAudio.at[k]] = s[voiceAudio.at[k]];
    }
    std::memcpy(static_cast<void*>(inst->channelFx), a->channelFx, sizeof inst->channelFx);
    std::memcpy(static_cast<void*>(&inst->masterFx), &a->masterFx, sizeof inst->masterFx);
    std::memcpy(inst->masterLines, a->masterLines, sizeof inst->masterLines);
    std::memcpy(inst->channelLines, a->channelLines, sizeof inst->channelLines);
    std::memcpy(inst->mainMix, a->mainMix, sizeof inst->mainMix);
    std::memcpy(inst->channelMeters, a->channelMeters, sizeof inst->channelMeters);
    std::memcpy(inst->masterMeter, a->masterMeter, sizeof inst->masterMeter);
    SpeechSynth& ds = inst->speech;
    const SpeechSynth& ss = a->speech;
    std::memcpy(ds.currentParams, ss.currentParams, sizeof ds.currentParams);
    for (int i = 0; i < speechResonatorCount; i++) {
      ds.resonatorStates[i].y1 = ss.resonatorStates[i].y1;
      ds.resonatorStates[i].y2 = ss.resonatorStates[i].y2;
    }
    ds.outputResonator.y1 = ss.outputResonator.y1;
    ds.outputResonator.y2 = ss.outputResonator.y2;
    ds.prevSource = ss.prevSource;
    ds.noiseSeed = ss.noiseSeed;
    ds.noiseState = ss.noiseState;
    ds.highPass1 = ss.highPass1;
    ds.highPass2 = ss.highPass2;
    pointIntoSelf(inst);
  }
  pl->quit.store(true, std::memory_order_seq_cst);
  parkBump(&pl->work, pl->threads);
  for (std::thread& t : pl->helpers) t.join();
  if (a != nullptr) ::operator delete(a, std::align_val_t{64});
  delete pl;
}

void renderPipelineRender(RenderPipeline* pl, int count) {
  if (count <= 0) return;
  FpModeGuard fp;
  SynthInstance* inst = pl->inst;
  synthMakeCurrent(inst);
  while (count > 0) {
    if (inst->samplesLeftInFrame == 0) controlFrame(pl);
    const int n = count < inst->samplesLeftInFrame ? count : inst->samplesLeftInFrame;
    count -= n;
    inst->samplesLeftInFrame -= n;
    pl->leftInFrame -= n;
  }
}

int renderPipelineLag(const RenderPipeline* pl) { return pl->outSlots * chunkFrames * pl->frame; }

bool renderPipelineRead(RenderPipeline* pl, float* out, int count, bool finish) {
  if (finish) {
    FpModeGuard fp;
    synthMakeCurrent(pl->inst);
    closeChunk(pl);
    flushAll(pl);
  }
  // First whether all of them are there, then the copy.
  for (int pass = 0; pass < 2; pass++) {
    int64_t chunk = pl->readChunk;
    int f = pl->readFrame, offset = pl->readOffset, want = count;
    float* dst = out;
    while (want > 0) {
      if (chunk >= pl->finished.v.load(std::memory_order_acquire)) return false;
      const OutChunk& oc = pl->outs[static_cast<size_t>(chunk % pl->outSlots)];
      const int have = frameSamples(pl, oc, f) - offset;
      const int n = want < have ? want : have;
      if (pass == 1 && n > 0) {
        std::memcpy(dst, outSamplesOf(pl, chunk, f) + 2 * offset, sizeof(float) * 2 * static_cast<size_t>(n));
        dst += 2 * n;
      }
      want -= n;
      offset += n;
      if (want > 0 || (oc.used[f] >= 0 && offset == oc.used[f])) {
        if (oc.used[f] < 0) return false;  // the current frame, not all of it asked for yet
        offset = 0;
        if (++f == oc.frames) {
          f = 0;
          chunk++;
        }
      }
    }
    if (pass == 1) {
      pl->readChunk = chunk;
      pl->readFrame = f;
      pl->readOffset = offset;
    }
  }
  return true;
}

}  // namespace copper

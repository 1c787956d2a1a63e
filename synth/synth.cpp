// The synthesizer instance: set-up, the event reader and the frame loop.
#include "synth/synth.h"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include "synth/events.h"
#include "synth/fp.h"
#include "synth/patch.h"
#include "synth/voice/voice.h"

namespace copper {

thread_local constinit SynthConstants synthConst{};
thread_local constinit SynthInstance* synthCurrent = nullptr;
thread_local constinit SynthStats synthStats{};

void synthMakeCurrent(SynthInstance* inst) {
  synthCurrent = inst;
  synthConst = inst->constants;
  speechConst = inst->speechConstants;
}

namespace {

// Data bytes each message kind owns, in dispatch-table order (used to bound a sized stream).
constexpr size_t kindDataBytes[8] = {2, 2, 2, 2, 1, 1, 2, 0};

// The single-precision 0.99989998: the peak meter's decay per stereo sample.
constexpr float peakDecay = 0.9999f;

void computeConstants(SynthConstants& k, int32_t sampleRate) {
  const float sr = static_cast<float>(sampleRate);
  k.pitchReference = 261.62558f * 2147483648.0f / sr;
  k.timeScale = 44100.0f / sr;
  // Exact trigonometry: computed in double, rounded to float once.
  const double w = 2.0 * 3.14159265358979323846 * 150.0 / static_cast<double>(sampleRate);
  k.sin150 = static_cast<float>(std::sin(w));
  k.cos150 = static_cast<float>(std::cos(w));
  k.dcCoefficient = 1.0f - 126.0f / sr;
  // Round half to even of x + 0.5: the smallest integer not below x for every whole rate.
  k.frameLength = roundToInt(128.0f * sr / 44100.0f + 0.5f);
  k.frameReciprocal = 1.0f / static_cast<float>(k.frameLength);
}

}  // namespace

void levelMeterUpdate(float* meter, const float* pairs, int n, int32_t mode) {
  if (mode == 0) {
    float l = meter[0], r = meter[1];
    for (int i = 0; i < n; i++) {
      const float al = std::fabs(pairs[2 * i]), ar = std::fabs(pairs[2 * i + 1]);
      if (al > l) l = al;
      l = l * peakDecay;
      if (ar > r) r = ar;
      r = r * peakDecay;
    }
    meter[0] = l;
    meter[1] = r;
  } else {
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < n; i++) {
      const float xl = pairs[2 * i], xr = pairs[2 * i + 1];
      l = l + xl * xl;
      r = r + xr * xr;
    }
    const float count = static_cast<float>(n);
    meter[0] = l / count;
    meter[1] = r / count;
  }
}

namespace {

// V vectors of two meters each ([left, right] of meter 2j and of 2j + 1); a missing second
// meter of the last vector is the first one again, computing the same values. Each lane does
// levelMeterUpdate's operations in its order, the V recursions overlapping.
template <int V>
void meterLanes(float* const* meters, const float* const* pairs, int count, int n, int32_t mode) {
  __m128 acc[V];
  const float* lo[V];
  const float* hi[V];
  for (int j = 0; j < V; j++) {
    const int b = 2 * j + 1 < count ? 2 * j + 1 : 2 * j;
    lo[j] = pairs[2 * j];
    hi[j] = pairs[b];
    acc[j] = mode == 0 ? _mm_setr_ps(meters[2 * j][0], meters[2 * j][1], meters[b][0], meters[b][1])
                       : _mm_setzero_ps();
  }
  auto load = [](const float* a, const float* b) {
    __m128 x = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(a)));
    return _mm_loadh_pi(x, reinterpret_cast<const __m64*>(b));
  };
  if (mode == 0) {
    const __m128 decay = _mm_set1_ps(peakDecay);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < V; j++) {
        const __m128 a = _mm_and_ps(load(lo[j] + 2 * i, hi[j] + 2 * i), magnitude);
        acc[j] = _mm_mul_ps(_mm_max_ps(a, acc[j]), decay);  // max: a > acc ? a : acc
      }
    }
  } else {
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < V; j++) {
        const __m128 x = load(lo[j] + 2 * i, hi[j] + 2 * i);
        acc[j] = _mm_add_ps(acc[j], _mm_mul_ps(x, x));
      }
    }
    const __m128 c = _mm_set1_ps(static_cast<float>(n));
    for (int j = 0; j < V; j++) acc[j] = _mm_div_ps(acc[j], c);
  }
  for (int j = 0; j < V; j++) {
    alignas(16) float v[4];
    _mm_store_ps(v, acc[j]);
    for (int h = 0; h < 2 && 2 * j + h < count; h++) {
      meters[2 * j + h][0] = v[2 * h];
      meters[2 * j + h][1] = v[2 * h + 1];
    }
  }
}

}  // namespace

void levelMeterUpdateLanes(float* const* meters, const float* const* pairs, int count, int n, int32_t mode) {
  constexpr int perPass = 8;
  for (int k = 0; k < count; k += perPass) {
    const int m = count - k < perPass ? count - k : perPass;
    switch ((m + 1) / 2) {
      case 1: meterLanes<1>(meters + k, pairs + k, m, n, mode); break;
      case 2: meterLanes<2>(meters + k, pairs + k, m, n, mode); break;
      case 3: meterLanes<3>(meters + k, pairs + k, m, n, mode); break;
      default: meterLanes<4>(meters + k, pairs + k, m, n, mode); break;
    }
  }
}

namespace {

// Frame start: control values of every busy voice, every channel and the speech reader. Without
// setChannels the channels get their parameters only (a renderer that sets its chains apart).
void frameStartImpl(SynthInstance* inst, bool setChannels = true) {
  uint32_t busy = 0;
  for (int v = 0; v < voiceCount; v++) {
    if (inst->voiceMap[v] < 0) continue;
    patchUpdateVoice(inst, v);
    voiceFrameUpdate(&inst->voices[v]);
    if (inst->voices[v].env[0].state == EnvOff) {
      inst->voiceMap[v] = -1;
    } else {
      busy++;
    }
  }
  if (busy > synthStats.mostVoicesBusy) synthStats.mostVoicesBusy = busy;
  for (int c = 0; c < channelCount; c++) {
    if (!setChannels) {
      patchUpdateChannel(inst, c, inst->channelParams[c]);
      continue;
    }
    channelFxUpdate(c);
    if (inst->mutedChannels & (1u << c)) channelFxMute(&inst->channelFx[c]);
  }
  speechUpdate();
}

// Frame render. Signal flow:
//   voices of channel c -> its sum -> [speech on 15] -> channel chain -> mainMix + sends
//   mainMix + reverbSend + delaySend -> master chain -> mainMix (the frame's output)
// Channels run in ascending order, so a channel hears on the aux buses only lower channels.
// True when one of the voice's oscillators reads the aux buses, which the channel chains before
// its own fill.
bool voiceReadsAux(const Voice* v) {
  for (const Oscillator& o : v->osc) {
    if ((o.mode & 7) >= 6) return true;
  }
  return false;
}

void frameRenderImpl(SynthInstance* inst, int n) {
  std::memset(inst->mainMix, 0, sizeof(float) * 2 * n);
  std::memset(inst->reverbSend, 0, sizeof(float) * n);
  std::memset(inst->delaySend, 0, sizeof(float) * n);
  std::memset(inst->auxBusA, 0, sizeof(float) * 2 * n);
  std::memset(inst->auxBusB, 0, sizeof(float) * 2 * n);
  // Each channel's voice sum, then its chain's output. Chains wait in ready (channel order) and
  // run together, stage by stage, until something needs the buses they send to.
  alignas(16) float store[channelCount][2 * maxFrameLength];
  int ready[channelCount];
  int readyCount = 0;
  auto runChains = [&] {
    float* work[channelCount];
    for (int k = 0; k < readyCount; k++) work[k] = store[ready[k]];
    channelFxRenderSet(ready, work, readyCount, n);
    float* meters[channelCount];
    for (int k = 0; k < readyCount; k++) meters[k] = inst->channelMeters[ready[k]];
    levelMeterUpdateLanes(meters, work, readyCount, n, inst->meterMode);
    readyCount = 0;
  };
  auto channelReady = [&](int c) {
    if (c == channelCount - 1) speechRender(store[c], n);
    ready[readyCount++] = c;
  };
  // Channels with few voices share one group across channels, each channel's voices added into
  // its own sum in voice order: the same sums as rendering channel by channel.
  Voice* batch[voiceGroupMax];
  float* sums[voiceGroupMax];
  int batchCount = 0;
  int pending[voiceGroupMax];  // the batch's channels in order
  int pendingCount = 0;
  auto flush = [&] {
    if (batchCount == 0) return;
    voiceRenderInto(batch, batchCount, n, inst->voiceWork, inst->voiceWorkB, sums);
    for (int p = 0; p < pendingCount; p++) channelReady(pending[p]);
    batchCount = 0;
    pendingCount = 0;
  };
  for (int c = 0; c < channelCount; c++) {
    Voice* group[voiceCount];
    int count = 0;
    bool readsAux = false;
    for (int v = 0; v < voiceCount; v++) {
      if (inst->voiceMap[v] != c) continue;
      group[count++] = &inst->voices[v];
      readsAux = readsAux || voiceReadsAux(&inst->voices[v]);
    }
    if (count == 0) {
      inst->channelMeters[c][0] = 0.0f;
      inst->channelMeters[c][1] = 0.0f;
      continue;
    }
    // A voice reading the aux buses waits for the channels before it, chains and sends.
    if (readsAux || batchCount + count > voiceGroupMax) flush();
    if (readsAux) runChains();
    if (count <= voiceGroupMax) {
      std::memset(store[c], 0, sizeof(float) * 2 * n);
      for (int k = 0; k < count; k++) {
        sums[batchCount] = store[c];
        batch[batchCount++] = group[k];
      }
      pending[pendingCount++] = c;
      continue;
    }
    std::memset(inst->channelWork, 0, sizeof(float) * 2 * n);
    for (int k = 0; k < count; k += voiceGroupMax) {
      voiceRenderGroup(group + k, count - k < voiceGroupMax ? count - k : voiceGroupMax, n);
    }
    std::memcpy(store[c], inst->channelWork, sizeof(float) * 2 * n);
    channelReady(c);
  }
  flush();
  runChains();
  masterFxRender(n);
  levelMeterUpdate(inst->masterMeter, inst->mainMix, n, inst->meterMode);
}

}  // namespace

void synthFrameStart(SynthInstance* inst, bool setChannels) { frameStartImpl(inst, setChannels); }
void synthFrameRender(SynthInstance* inst, int n) { frameRenderImpl(inst, n); }

size_t synthInstanceSize() { return sizeof(SynthInstance); }

void synthInit(SynthInstance* inst, const uint8_t* patchBank, int32_t sampleRate) {
  std::memset(static_cast<void*>(inst), 0, sizeof(SynthInstance));
  inst->sampleRate = sampleRate;
  computeConstants(inst->constants, sampleRate);
  speechInit(static_cast<uint32_t>(sampleRate));
  inst->speechConstants = speechConst;
  synthMakeCurrent(inst);
  inst->patchBank = patchBank;
  for (int v = 0; v < voiceCount; v++) {
    inst->voiceMap[v] = -1;
    voiceInit(&inst->voices[v]);
  }
  for (int c = 0; c < channelCount; c++) {
    inst->channelState[c][7] = 127;
    ModDelay* d = &inst->channelFx[c].modDelay;
    d->lineLeft = inst->channelLines[c][0];
    d->lineRight = inst->channelLines[c][1];
    d->indexMask = channelLineLength - 1;
    channelFxInit(c);
  }
  reverbInit(&inst->masterFx.reverb);
  ModDelay* echo = &inst->masterFx.modDelay;
  echo->lineLeft = inst->masterLines[0];
  echo->lineRight = inst->masterLines[1];
  echo->indexMask = masterLineLength - 1;
  modDelayInit(echo);
  speechReset();
  compressorInit(&inst->masterFx.compressor);
  dcBlockerInit(&inst->masterFx.dc);
}

void synthProcessEvents(SynthInstance* inst, const uint8_t* stream) {
  synthProcessEvents(inst, stream, SIZE_MAX);
}

void synthProcessEvents(SynthInstance* inst, const uint8_t* stream, size_t size) {
  FpModeGuard fp;
  synthMakeCurrent(inst);
  size_t pos = 0;
  while (pos < size) {
    const uint8_t b = stream[pos];
    bool freshStatus = false;
    if (b >= 0x80) {
      if (b == eventEndMarker) return;
      inst->runningStatus = b;
      pos++;
      freshStatus = true;
    }
    const uint32_t status = inst->runningStatus;
    if (status < 0x80) return;  // data with no status since the last init
    const int kind = static_cast<int>((status >> 4) - 8);
    if (kind == 7 && !freshStatus) {
      // A system status owns no data byte: step over it so the reader keeps moving.
      pos++;
      continue;
    }
    if (size - pos < kindDataBytes[kind]) return;  // cut short by the end of the buffer
    const uint8_t* data = stream + pos;
    const uint8_t* next = eventHandlers[kind](inst, static_cast<int>(status & 15), data);
    pos += static_cast<size_t>(next - data);
  }
}

void synthRender(SynthInstance* inst, float* out1, int count, float* out2, int add) {
  if (count <= 0) return;
  FpModeGuard fp;
  synthMakeCurrent(inst);
  const int frame = synthConst.frameLength;
  while (count > 0) {
    if (inst->samplesLeftInFrame == 0) {
      frameStartImpl(inst);
      inst->samplesLeftInFrame = frame;
      frameRenderImpl(inst, frame);
    }
    const int n = count < inst->samplesLeftInFrame ? count : inst->samplesLeftInFrame;
    const float* src = inst->mainMix + 2 * (frame - inst->samplesLeftInFrame);
    if (out2 == nullptr) {
      if (add) {
        for (int i = 0; i < 2 * n; i++) out1[i] += src[i];
      } else {
        std::memcpy(out1, src, sizeof(float) * 2 * n);
      }
      out1 += 2 * n;
    } else {
      if (add) {
        for (int i = 0; i < n; i++) {
          out1[i] += src[2 * i];
          out2[i] += src[2 * i + 1];
        }
      } else {
        for (int i = 0; i < n; i++) {
          out1[i] = src[2 * i];
          out2[i] = src[2 * i + 1];
        }
      }
      out1 += n;
      out2 += n;
    }
    count -= n;
    inst->samplesLeftInFrame -= n;
  }
}

void synthSetMutedChannels(SynthInstance* inst, uint32_t mask) { inst->mutedChannels = mask; }

void synthSetMeterMode(SynthInstance* inst, int32_t mode) { inst->meterMode = mode; }

void synthGetChannelMeter(SynthInstance* inst, int channel, float* left, float* right) {
  *left = inst->channelMeters[channel][0];
  *right = inst->channelMeters[channel][1];
}

void synthGetMasterMeter(SynthInstance* inst, float* left, float* right) {
  *left = inst->masterMeter[0];
  *right = inst->masterMeter[1];
}

int32_t synthGetFrameLength(SynthInstance* inst) { return inst->constants.frameLength; }

}  // namespace copper

// Patch bank access and the modulation matrix: the patch bytes plus routed sources, rebuilt
// from scratch at every update.
#include "synth/patch.h"
#include <bit>
#include "synth/synth.h"

namespace copper {

namespace {

uint32_t readOffset(const uint8_t* bank, int p) {
  const uint8_t* e = bank + 4 * p;
  return static_cast<uint32_t>(e[0]) | static_cast<uint32_t>(e[1]) << 8 |
         static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[3]) << 24;
}

// Source value of a route: velocity, controllers 1 to 7, envelope and LFO outputs, or the
// note as 2 * (note - 48).
float routeSource(const SynthInstance* inst, int channel, const Voice* v, int source) {
  if (source == 0) return v->velocity;
  if (source <= 7) return static_cast<float>(inst->channelState[channel][source]);
  switch (source) {
    case 8: return v->env[0].output;
    case 9: return v->env[1].output;
    case 10: return v->lfo[0].output;
    case 11: return v->lfo[1].output;
    default: return static_cast<float>(2 * (v->note - 48));
  }
}

// Adds the routes whose destination lies in [first, first + count) to values, clamping each
// touched value to 0..128 right after its addition: the order of routes matters.
void applyRoutes(const SynthInstance* inst, int channel, const Voice* v, const uint8_t* patch,
                 int first, int count, float* values) {
  const int routes = patch[patchRouteCount];
  const uint8_t* r = patch + patchRoutes;
  for (int k = 0; k < routes; k++, r += 3) {
    const int d = r[2] - first;
    if (d < 0 || d >= count) continue;
    const float scale = (static_cast<float>(r[1] - 64) * 0.0078125f) * 2.0f;
    float x = values[d] + routeSource(inst, channel, v, r[0]) * scale;
    if (std::bit_cast<uint32_t>(x) >> 31) x = 0.0f;  // any sign bit, -0 included
    else if (x > 128.0f) x = 128.0f;
    values[d] = x;
  }
}

}  // namespace

int patchBankCount(const uint8_t* bank) { return patchBankCountWithin(bank, SIZE_MAX); }

int patchBankCountWithin(const uint8_t* bank, size_t size) {
  if (bank == nullptr || size < 4) return 0;
  uint32_t tableEnd = readOffset(bank, 0);
  int count = 0;
  while (count < 128 && 4u * static_cast<uint32_t>(count) + 4u <= tableEnd && 4u * static_cast<size_t>(count) + 4u <= size) {
    const uint32_t offset = readOffset(bank, count);
    if (offset < 4u * static_cast<uint32_t>(count) + 4u) break;  // points into the table
    if (offset < tableEnd) tableEnd = offset;
    count++;
  }
  return count;
}

const uint8_t* patchOfChannel(const SynthInstance* inst, int channel) {
  return inst->patchBank + readOffset(inst->patchBank, inst->channelState[channel][0]);
}

void patchUpdateVoice(SynthInstance* inst, int voice) {
  const int c = inst->voiceMap[voice];
  if (c < 0) return;
  const uint8_t* patch = patchOfChannel(inst, c);
  float* values = inst->voiceParams[voice];
  for (int i = 0; i < voiceParamCount; i++) values[i] = static_cast<float>(patch[i]);
  Voice* v = &inst->voices[voice];
  applyRoutes(inst, c, v, patch, 0, voiceParamCount, values);
  voiceSet(v, values);
}

void patchUpdateChannel(SynthInstance* inst, int channel, float* out) {
  if (inst->patchBank == nullptr) {
    // No bank: nothing to read, the channel stays silent.
    for (int i = 0; i < channelParamCount; i++) out[i] = 0.0f;
    return;
  }
  const uint8_t* patch = patchOfChannel(inst, channel);
  for (int i = 0; i < channelParamCount; i++) out[i] = static_cast<float>(patch[voiceParamCount + i]);
  // Velocity, envelopes, LFOs and note come from the channel's last allocated voice, whatever
  // that voice is doing now.
  const Voice* v = &inst->voices[inst->lastVoice[channel]];
  applyRoutes(inst, channel, v, patch, voiceParamCount, channelParamCount, out);
}

}  // namespace copper

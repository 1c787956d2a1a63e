// Placeholder bodies until the frame loop is built.
#include "synth/synth.h"
#include <cstring>

namespace copper {

SynthConstants synthConst;
SynthInstance* synthCurrent;

size_t synthInstanceSize() { return sizeof(SynthInstance); }
void synthInit(SynthInstance* inst, const uint8_t* bank, int32_t sampleRate) {
  std::memset(static_cast<void*>(inst), 0, sizeof(SynthInstance));
  inst->patchBank = bank;
  inst->sampleRate = sampleRate;
}
void synthProcessEvents(SynthInstance*, const uint8_t*) {}
void synthRender(SynthInstance*, float* out1, int count, float* out2, int add) {
  if (add) return;
  if (out2) { std::memset(out1, 0, count * 4); std::memset(out2, 0, count * 4); }
  else std::memset(out1, 0, count * 8);
}
void synthSetMeterMode(SynthInstance* inst, int32_t mode) { inst->meterMode = mode; }
void synthGetChannelMeter(SynthInstance* inst, int c, float* l, float* r) { *l = inst->channelMeters[c][0]; *r = inst->channelMeters[c][1]; }
void synthGetMasterMeter(SynthInstance* inst, float* l, float* r) { *l = inst->masterMeter[0]; *r = inst->masterMeter[1]; }
int32_t synthGetFrameLength(SynthInstance*) { return synthConst.frameLength; }

}  // namespace copper

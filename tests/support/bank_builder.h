// Builds small patch banks in code for the synthesizer's tests.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>
#include "support/song_image.h"
#include "synth/synth.h"

namespace copper::test {

struct Route {
  uint8_t source, amount, destination;
};

// One patch: 59 voice and 29 channel parameter bytes, the voice limit and the routes.
struct PatchBytes {
  uint8_t params[88] = {};
  uint8_t voiceLimit = 16;
  std::vector<Route> routes;

  PatchBytes() {
    // A quiet default: oscillators off, filters bypassed, shaper off, pan centre, no transposes.
    params[0] = 64;
    params[1] = 64;
    for (int o = 0; o < 3; o++) {
      params[4 + 6 * o] = 64;
      params[5 + 6 * o] = 64;
    }
    params[29] = 32;
    params[34] = 128;   // envelope 1 sustains at full level
    params[35] = 64;    // and holds there
    params[37] = 128;   // envelope 1 gain
    params[40] = 128;
    params[41] = 64;
  }
  uint8_t& operator[](int i) { return params[i]; }
};

// Offset table, then the patches back to back in program order.
inline std::vector<uint8_t> buildBank(const std::vector<PatchBytes>& patches) {
  std::vector<SongPatch> records;
  for (const PatchBytes& p : patches) {
    SongPatch r;
    std::copy(p.params, p.params + 59, r.voice.begin());
    std::copy(p.params + 59, p.params + 88, r.channel.begin());
    r.voiceLimit = p.voiceLimit;
    for (const Route& route : p.routes) r.routes.push_back({route.source, route.amount, route.destination});
    records.push_back(r);
  }
  return patchBank(records);
}

// A heap instance initialised at 44100 Hz with the given bank (which must outlive it).
struct Instance {
  std::unique_ptr<uint8_t[]> block{new uint8_t[synthInstanceSize()]};
  SynthInstance* inst = reinterpret_cast<SynthInstance*>(block.get());
  explicit Instance(const std::vector<uint8_t>& bank, int32_t rate = 44100) {
    synthInit(inst, bank.data(), rate);
  }
  SynthInstance* operator->() const { return inst; }
  void events(std::vector<uint8_t> bytes) const {
    bytes.push_back(0xFD);
    synthProcessEvents(inst, bytes.data());
  }
  int busyVoices(int channel) const {
    int32_t counts[17];
    synthGetVoiceCounts(inst, counts);
    return channel < 0 ? counts[16] : counts[channel];
  }
};

}  // namespace copper::test

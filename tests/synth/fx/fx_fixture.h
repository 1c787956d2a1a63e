// An instance wired as synthInit wires the effects, at 44100 Hz, made current.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>
#include "synth/synth.h"

namespace copper::testing {

inline void setConstants44100() {
  synthConst.pitchReference = 261.62558f * 2147483648.0f / 44100.0f;
  synthConst.timeScale = 1.0f;
  synthConst.sin150 = static_cast<float>(std::sin(2.0 * M_PI * 150.0 / 44100.0));
  synthConst.cos150 = static_cast<float>(std::cos(2.0 * M_PI * 150.0 / 44100.0));
  synthConst.dcCoefficient = 1.0f - 126.0f / 44100.0f;
  synthConst.frameLength = 128;
  synthConst.frameReciprocal = 1.0f / 128.0f;
}

struct FxInstance {
  std::unique_ptr<SynthInstance> inst{new SynthInstance()};  // zeroed, as the instance clear

  FxInstance() {
    setConstants44100();
    inst->constants = synthConst;  // what the entry points load
    synthCurrent = inst.get();
    for (int c = 0; c < channelCount; c++) {
      ModDelay* d = &inst->channelFx[c].modDelay;
      d->lineLeft = inst->channelLines[c][0];
      d->lineRight = inst->channelLines[c][1];
      d->indexMask = channelLineLength - 1;
      channelFxInit(c);
    }
    MasterFx* m = &inst->masterFx;
    reverbInit(&m->reverb);
    m->modDelay.lineLeft = inst->masterLines[0];
    m->modDelay.lineRight = inst->masterLines[1];
    m->modDelay.indexMask = masterLineLength - 1;
    modDelayInit(&m->modDelay);
    compressorInit(&m->compressor);
    dcBlockerInit(&m->dc);
  }
  SynthInstance* operator->() { return inst.get(); }
};

// Interleaved stereo signal of n pairs from a function of the sample index.
template <class F>
std::vector<float> stereoSignal(int n, F f) {
  std::vector<float> v(2 * n);
  for (int i = 0; i < n; i++) {
    v[2 * i] = f(i, 0);
    v[2 * i + 1] = f(i, 1);
  }
  return v;
}

}  // namespace copper::testing

/*
 * Saves this thread's synthConst, sets three of its fields for the scope, and restores the whole
 * struct on destruction.
 */
#include "support/rate_scope.h"
#include "synth/synth.h"

namespace copper {

struct RateScope::Saved {
  SynthConstants constants;
};

RateScope::RateScope() : saved_(new Saved{synthConst}) {
  synthConst.timeScale = 1.0f;
  synthConst.frameLength = 128;
  synthConst.frameReciprocal = 1.0f / 128;
}

RateScope::~RateScope() { synthConst = saved_->constants; }

}  // namespace copper

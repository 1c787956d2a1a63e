// Sets this thread's sample-rate constants to 44100 Hz for a test and puts the old ones back,
// for tests that call a unit's set function without an instance (and without synth.h, whose
// names may clash with the tools' headers).
#pragma once
#include <memory>

namespace copper {

class RateScope {
 public:
  RateScope();
  ~RateScope();
  RateScope(const RateScope&) = delete;
  RateScope& operator=(const RateScope&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace copper

// A synthesizer instance with only its speech part set up, as synthInit leaves it.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "synth/speech/speech.h"
#include "synth/synth.h"

namespace copper {

class SpeechFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    inst = std::make_unique<SynthInstance>();  // zeroed, as synthInit clears it
    synthCurrent = inst.get();
    s = &inst->speech;
    speechInit(44100);
    speechReset();
  }

  // Gives the instance these texts (slot 0 first, the rest null), as the player does.
  void useTexts(std::initializer_list<const char*> list) {
    int i = 0;
    for (const char* t : list) texts[i++] = t;
    synthSetSpeechTexts(inst.get(), texts);
  }

  std::unique_ptr<SynthInstance> inst;
  SpeechSynth* s = nullptr;
  const char* texts[256] = {};
};

}  // namespace copper

// A quick render of a compiled image, as Play plays it, for what the compiler reports and the
// MIDI import's levels. Only the image's bytes cross this header: the player's names stay in
// its source.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "player/pcm16.h"

namespace copper {

struct SongLoudness {
  float peak = 0;            // largest sample magnitude of the synthesizer's output
  uint32_t mostVoices = 0;   // busy at once
  uint32_t heldStolen = 0;   // note-ons that took a voice still held
  uint64_t frames = 0;       // rendered: the song and a second of its tails
};

// Play converts with its gain to 16 bits, limited to +-audioConvertLimit: a sample above this
// magnitude is clipped there (as the device-gain export counts it).
constexpr float playClipPeak = (static_cast<float>(audioConvertLimit) + 0.5f) / (playGain * 32768.0f);

// Validates the image as the player does (false with its message) and renders it at rate on
// the calling thread.
bool songMeasure(const std::vector<uint8_t>& image, uint32_t rate, SongLoudness& out, std::string& error);

// The player's own validation of an image: false with the message the player gives.
bool songPlayerAccepts(const std::vector<uint8_t>& image, std::string& error);

}  // namespace copper

// The phoneme table: each phoneme's name in the phonetic texts and its list of speech frames.
#pragma once
#include <cstdint>

namespace copper {

constexpr int phonemeCount = 52;
constexpr int pausePhoneme = 51;     // never matched by name: any other character, and text ends
constexpr uint8_t phonemeListEnd = 255;

struct PhonemeEntry {
  char name[4];       // lower case, zero padded, at most 3 letters
  uint8_t frames[4];  // indices into speechFrames, phonemeListEnd ending the list early
};

// Longer names stand before the single letters they begin with: matching takes the first
// entry in this order whose whole name prefixes the text.
struct PhonemeTable {
  PhonemeEntry entry[phonemeCount];
};

extern const PhonemeTable phonemeTable;

}  // namespace copper

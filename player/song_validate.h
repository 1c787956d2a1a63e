// Checks a song image from outside the program before the player may read it in place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "player/song_container.h"

namespace copper {

struct TempoFact {
  uint32_t tick;
  uint32_t usPerBeat;
  uint8_t numerator, denominator, third;
};

struct SectionFact {
  size_t offset;  // of its first byte (the count or size word)
  size_t bytes;   // the size word or count words included
};

// What songValidate learns on its way.
struct SongFacts {
  uint32_t ticksPerBeat;
  uint32_t songEndTick;
  std::vector<TempoFact> tempo;
  uint32_t laneCounts[16][laneCount];  // all 0 for an empty channel
  SectionFact header, tempoMap, channels[16], master, bank, speech;
  uint32_t masterBytes, bankBytes, speechBytes;  // the size words
  uint32_t patchCount;  // entries of the bank's offset table
  bool hasSpeechBlock;
  std::vector<std::string> texts;
  size_t trailingBytes;  // after the speech block, never read
};

// True when every count, size, offset and text lies inside the size bytes, the lists can be
// stepped (no zero delta after the first record of a single-event list, no tick beyond 32 bits,
// no note number of 128 or more, no tick with more events than one event stream holds), and
// every program a program change can select, from the song or from outside (a host, a MIDI
// import), has a complete patch inside the bank. Otherwise false, with a message
// naming the section and the byte offset at fault.
bool songValidate(const uint8_t* image, size_t size, std::string* error, SongFacts* facts = nullptr);

}  // namespace copper

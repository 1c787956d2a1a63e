// The compiler's model of a song: absolute events per lane, patches, master bytes, texts;
// and its encoding into the song image.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include "compiler/params.h"
#include "player/song_format.h"

namespace copper {

struct LaneEvent {
  uint32_t tick;
  uint8_t a;       // note, program, bend byte 1 or controller value
  uint8_t b;       // velocity (0 ends the note) or bend byte 2
  uint32_t order;  // source order, keeps events of one tick in the order written
};

struct ChannelData {
  std::string name;
  std::vector<LaneEvent> lanes[laneCount];
  bool hasEvents() const;
};

struct TempoRecord {
  uint32_t tick;
  uint32_t usPerBeat;
  uint8_t signature[3];
};

struct PatchData {
  std::string name;
  bool defined = false;
  uint8_t params[patchParamCount];
  int voiceLimit = -1;
  std::vector<std::array<uint8_t, 3>> routes;  // source, amount, destination
};

// The patch's record as the bank stores it: 88 parameters, the voice limit, the route count and
// 3 bytes a route.
std::vector<uint8_t> patchRecord(const PatchData& p);

struct SectionMark {
  std::string name;
  uint32_t tick;
};

struct SongData {
  uint32_t ticksPerBeat = 96;
  uint32_t beatsPerBar = 4;  // for bar numbers in reports only
  uint32_t endTick = 0;
  std::vector<TempoRecord> tempo;
  ChannelData channels[16];
  uint8_t master[masterParamCount];
  std::vector<PatchData> patches;
  std::vector<std::string> texts;
  uint32_t speechBlockSize = 0;  // 0: as long as the texts need
  std::vector<SectionMark> sections;
  // Where each event came from, by its order (a source's; empty for a MIDI file's events).
  struct Origin {
    int file;
    int line;
  };
  std::vector<std::string> sourceFiles;
  std::vector<Origin> origins;
  // "file:line: " for an event from a source, else "".
  std::string placeOf(uint32_t order) const;
  std::string title, artist;  // for a player made of the song; not in the image
};

// "bar 3 beat 2 +12, tick 1068": where a tick falls, bars and beats counted from 1.
std::string songPlace(const SongData& song, uint32_t tick);

// Sorts the lanes into image order and encodes the image. False with a message when the song
// cannot be stored (an empty note lane with other events, a lane with two events on one tick,
// a tick whose event stream overflows the player's buffer, a speech block too small).
bool songEncode(SongData& song, std::vector<uint8_t>& image, std::string& error);

struct SongTiming {
  uint64_t frames = 0;      // stereo frames the player measures
  uint64_t baseFrames = 0;  // the whole-sample part of every span
  uint32_t lengthMs = 0;    // as the player reports it
  uint32_t eventTicks = 0;  // ticks that emit a stream
  uint32_t longestStream = 0;
  uint32_t longestStreamTick = 0;
  struct Gap {
    uint32_t tick, span, extra;
  };
  std::vector<Gap> gaps;  // spans that add more than their whole samples per tick
};

// Length and stream sizes of an encoded song, from the sequencer's arithmetic.
SongTiming songTiming(const SongData& song, uint32_t sampleRate);

}  // namespace copper

// Standard MIDI Files: reading format 0 and 1 into absolute-tick events, writing format 1.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace copper {

enum class MidiKind : uint8_t { channel, meta, sysex };

struct MidiEvent {
  uint32_t tick;   // absolute, in the file's division
  MidiKind kind;
  uint8_t status;  // channel message: kind nibble and channel; meta: 0xFF; sysex: 0xF0 or 0xF7
  uint8_t d1 = 0, d2 = 0;  // channel message data bytes
  uint8_t metaType = 0;
  std::string data;  // meta and sysex payload
};

inline MidiEvent midiChannelEvent(uint32_t tick, uint8_t status, uint8_t d1, uint8_t d2) {
  MidiEvent e{tick, MidiKind::channel, status, d1, d2, 0, {}};
  return e;
}
inline MidiEvent midiMetaEvent(uint32_t tick, uint8_t type, std::string data) {
  MidiEvent e{tick, MidiKind::meta, 0xFF, 0, 0, type, std::move(data)};
  return e;
}

struct MidiTrack {
  std::vector<MidiEvent> events;  // in file order, ticks non-decreasing
  uint32_t endTick = 0;           // tick of the end-of-track event
};

struct MidiFile {
  uint16_t format = 1;
  uint16_t division = 96;  // ticks per quarter note, or SMPTE when the top bit is set
  std::vector<MidiTrack> tracks;
};

// False with the byte offset and the fault in error when the bytes are not a usable file.
bool midiRead(const std::vector<uint8_t>& bytes, MidiFile& file, std::string& error);

// Writes every track in time order (events of one tick as they stand), without running status; each track ends at its endTick or at its last
// event, whichever is later.
std::vector<uint8_t> midiWrite(const MidiFile& file);

// Meta event types the toolchain reads or writes.
constexpr uint8_t metaTrackName = 0x03;
constexpr uint8_t metaMarker = 0x06;
constexpr uint8_t metaPort = 0x21;
constexpr uint8_t metaEndOfTrack = 0x2F;
constexpr uint8_t metaTempo = 0x51;
constexpr uint8_t metaTimeSignature = 0x58;

}  // namespace copper

// Assembles small song images in code for tests: lanes with absolute ticks and plain values
// (the builder writes the planar, delta-coded form), patches from parameter arrays and routes,
// master bytes and speech texts.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace copper::test {

struct NoteAt {
  uint32_t tick;
  uint8_t note, velocity;  // velocity 0 ends the note
};
struct ValueAt {
  uint32_t tick;
  uint8_t value;
};
struct BendAt {
  uint32_t tick;
  uint8_t first, second;
};
struct TempoAt {
  uint32_t tick;
  uint32_t usPerBeat;
  uint8_t numerator = 4, denominator = 4, third = 8;
};

struct SongRoute {
  uint8_t source, amount, destination;
};

struct SongPatch {
  std::array<uint8_t, 59> voice{};
  std::array<uint8_t, 29> channel{};
  uint8_t voiceLimit = 16;
  std::vector<SongRoute> routes;
};

// One patch record: 88 parameter bytes, voice limit, route count, routes.
std::vector<uint8_t> patchRecord(const SongPatch& patch);
// A bank: offset table, then the patches back to back in program order.
std::vector<uint8_t> patchBank(const std::vector<SongPatch>& patches);

// A pulse tone with a quick envelope, sent on to a chorus, reverb and echo, at the given channel
// volume (50 peaks near 1.5 through toneMaster), and master bytes that keep the cuts open. Player
// tests play these: with a silent patch every render is zeros and timing faults go unseen.
SongPatch tonePatch(uint8_t volume = 50);
std::vector<uint8_t> toneMaster();

struct ChannelLanes {
  std::vector<NoteAt> notes;  // no notes: the channel is stored empty, its other lanes dropped
  std::vector<ValueAt> programs;
  std::vector<BendAt> bends;
  std::array<std::vector<ValueAt>, 7> controllers;  // controllers 1 to 7
};

struct SongPlan {
  uint32_t ticksPerBeat = 96;
  std::optional<uint32_t> songEndTick;  // unset: the tick of the song's last event
  std::vector<TempoAt> tempo;
  std::array<ChannelLanes, 16> channels;
  std::vector<uint8_t> master = std::vector<uint8_t>(23, 0);
  std::vector<uint8_t> bank = patchBank({SongPatch{}});
  // Texts of a speech block; with none and no speechRaw the speech size is 0.
  std::vector<std::string> texts;
  // Bytes stored after the speech size word in place of a block built from texts.
  std::optional<std::vector<uint8_t>> speechRaw;
  std::optional<uint32_t> speechSize;  // overrides the size word
};

// Where the builder put each section (offsets of the size or count words).
struct SongLayout {
  size_t tempo;        // first byte of the tempo planes
  size_t channel[16];  // note count word of each channel block
  size_t lane[16][10];  // count word of each lane (non-empty channels)
  size_t master, bank, speech, end;
};

struct SongImage {
  std::vector<uint8_t> bytes;
  SongLayout at;
  const uint8_t* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }
};

// Throws std::invalid_argument for ticks that go backwards or deltas beyond 24 bits.
SongImage buildSong(const SongPlan& plan);

void putWord(std::vector<uint8_t>& out, size_t at, uint32_t value);
uint32_t getWord(const std::vector<uint8_t>& in, size_t at);

}  // namespace copper::test

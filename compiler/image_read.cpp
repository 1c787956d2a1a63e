// Walks the sections in image order with bounds checks; the player itself trusts its image.
#include "compiler/image_read.h"

namespace copper {

namespace {

// Rebuilds a SongData from the bytes of a song image in one pass from front to back, with the
// position kept in a single Cursor that songDecodeImage shares with readLane. A successful need
// has to come before word or a direct read, since word checks nothing itself; at then stays within
// size and size - at cannot wrap. Ticks and lane values are stored as differences split into byte
// planes, and are summed back here. A failure leaves the sections already read in song.
struct Cursor {
  const uint8_t* b;
  size_t size;
  size_t at = 0;
  bool need(size_t n) const { return n <= size - at; }
  uint32_t word() {
    const uint8_t* p = b + at;
    at += 4;
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
};

uint32_t wordAt(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// After the count n come n low, n middle and n high bytes of tick deltas, then n bytes for each
// value plane.
bool readLane(Cursor& c, std::vector<LaneEvent>& lane, int planes) {
  if (!c.need(4)) return false;
  const uint32_t n = c.word();
  if (!c.need(size_t(n) * size_t(3 + planes))) return false;
  const uint8_t* d = c.b + c.at;
  uint32_t tick = 0;
  uint8_t run[2] = {0, 0};
  lane.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    tick += d[i] | uint32_t(d[n + i]) << 8 | uint32_t(d[2 * size_t(n) + i]) << 16;
    // Values are differences modulo 256, so a fall is a large byte: 64 followed by 254 gives 62.
    for (int k = 0; k < planes; ++k) run[k] = uint8_t(run[k] + d[size_t(3 + k) * n + i]);
    lane.push_back({tick, run[0], planes == 2 ? run[1] : uint8_t(0), i});
  }
  c.at += size_t(n) * size_t(3 + planes);
  return true;
}

}  // namespace

bool songDecodeImage(const uint8_t* image, size_t size, SongData& song, std::string& error) {
  song = SongData{};
  Cursor c{image, size};
  auto cut = [&](const char* where) {
    error = std::string("the image ends inside ") + where;
    return false;
  };
  if (!c.need(12)) return cut("its header");
  song.ticksPerBeat = c.word();
  song.endTick = c.word();
  const uint32_t tempoCount = c.word();
  if (!c.need(size_t(tempoCount) * 10)) return cut("the tempo map");
  {
    // Ten bytes a record: three planes of tick deltas, whole four-byte tempo words, then three
    // planes of signature bytes.
    const uint8_t* t = image + c.at;
    const size_t n = tempoCount;
    uint32_t tick = 0;
    for (size_t i = 0; i < n; ++i) {
      tick += t[i] | uint32_t(t[n + i]) << 8 | uint32_t(t[2 * n + i]) << 16;
      song.tempo.push_back({tick, wordAt(t + 3 * n + 4 * i), {t[7 * n + i], t[8 * n + i], t[9 * n + i]}});
    }
    c.at += 10 * n;
  }
  for (int ch = 0; ch < 16; ++ch) {
    if (!c.need(4)) return cut("the channel blocks");
    // The word is only peeked at: zero stands for the whole channel, anything else is the first
    // lane's count, which readLane must still find at c.at.
    if (wordAt(image + c.at) == 0) {
      c.at += 4;
      continue;
    }
    for (int lane = 0; lane < laneCount; ++lane)
      if (!readLane(c, song.channels[ch].lanes[lane], lane == laneNote || lane == laneBend ? 2 : 1))
        return cut("the channel blocks");
  }
  if (!c.need(4)) return cut("the master parameters");
  const uint32_t masterSize = c.word();
  if (!c.need(masterSize)) return cut("the master parameters");
  // A short block leaves the remaining parameters neutral; surplus bytes are stepped over.
  for (int i = 0; i < masterParamCount; ++i)
    song.master[i] = uint32_t(i) < masterSize ? image[c.at + size_t(i)] : masterParams[i].neutral;
  c.at += masterSize;

  if (!c.need(4)) return cut("the patch bank");
  const uint32_t bankSize = c.word();
  if (!c.need(bankSize)) return cut("the patch bank");
  const uint8_t* bank = image + c.at;
  // The bank stores no count: the first offset marks where the table ends.
  const uint32_t programs = bankSize >= 4 ? wordAt(bank) / 4 : 0;
  if (uint64_t(programs) * 4 > bankSize) {
    error = "the patch bank's offset table runs past the bank";
    return false;
  }
  for (uint32_t p = 0; p < programs; ++p) {
    const uint32_t off = wordAt(bank + 4 * p);
    // The order matters: off is bounded before the subtraction, and 90 bytes are assured before
    // the route count at byte 89 is read. A patch with two routes needs 96 bytes.
    if (off > bankSize || bankSize - off < 90 || bankSize - off < 90 + 3 * size_t(bank[off + 89])) {
      error = "patch " + std::to_string(p) + " lies outside the patch bank";
      return false;
    }
    PatchData d;
    d.defined = true;
    d.name = "program " + std::to_string(p);
    for (int i = 0; i < patchParamCount; ++i) d.params[i] = bank[off + size_t(i)];
    d.voiceLimit = bank[off + 88];
    for (int k = 0; k < bank[off + 89]; ++k) {
      const uint8_t* r = bank + off + 90 + 3 * k;
      d.routes.push_back({r[0], r[1], r[2]});
    }
    song.patches.push_back(std::move(d));
  }
  c.at += bankSize;

  if (!c.need(4)) return cut("the speech block");
  const uint32_t speechSize = c.word();
  // Any other size leaves the song without texts and is no error.
  if (speechSize > 0 && speechSize < 8192) {
    if (!c.need(speechSize)) return cut("the speech block");
    const uint8_t* s = image + c.at;
    const uint32_t count = speechSize >= 4 ? wordAt(s) : 0;
    if (uint64_t(count) * 4 + 4 > speechSize) {
      error = "the speech block's offset table runs past the block";
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t off = wordAt(s + 4 + 4 * i);
      std::string text;
      // A text ends at its zero byte or at the block's end; an offset beyond the block gives an
      // empty text.
      for (uint32_t k = off; k < speechSize && s[k]; ++k) text += char(s[k]);
      song.texts.push_back(text);
    }
    if (!song.texts.empty()) song.speechBlockSize = speechSize;
  }
  return true;
}

}  // namespace copper

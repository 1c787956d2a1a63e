// Validation of song images that are not built in: bounds first, then what the sequencer and
// the synthesizer need from the data.
#include "player/song_validate.h"
#include <algorithm>
#include <cstdio>
#include <utility>
#include "player/song_player.h"
#include "synth/patch.h"

namespace copper {

namespace {

const char* const laneNames[laneCount] = {"note",         "program",      "pitch bend",  "controller 1",
                                          "controller 2", "controller 3", "controller 4", "controller 5",
                                          "controller 6", "controller 7"};

// Largest stream one tick may need: status, two data bytes per message, and the end marker.
constexpr size_t streamLimit = eventBufferSize - 1;

struct Checker {
  const uint8_t* image;
  size_t size;
  std::string* error;

  bool fail(const std::string& section, size_t offset, const std::string& what) {
    if (error) *error = section + " at byte offset " + std::to_string(offset) + ": " + what;
    return false;
  }
  // need bytes from offset on lie inside the image
  bool has(size_t offset, uint64_t need) const { return offset <= size && need <= size - offset; }
  bool need(const std::string& section, size_t offset, uint64_t bytes, const char* what) {
    if (has(offset, bytes)) return true;
    return fail(section, offset,
                std::string(what) + " needs " + std::to_string(bytes) + " bytes, the file holds " +
                    std::to_string(offset < size ? size - offset : 0) + " from there");
  }
};

std::string channelSection(int c, int lane) {
  return "channel " + std::to_string(c) + " " + laneNames[lane] + " lane";
}

// Every patch a program change can select, not only those the song's lanes name: a host or a
// MIDI import may send any program the synthesizer accepts. The offset table is walked as
// patchBankCount walks it, so each word it reads must lie in the bank, and so must each selectable
// patch's record and routes (program 0, which every channel starts on, even with no entry).
bool bankValidate(const uint8_t* bank, uint32_t bankSize, size_t bankAt, std::string* error) {
  auto fail = [&](size_t offset, const std::string& what) {
    if (error) *error = "patch bank at byte offset " + std::to_string(bankAt + offset) + ": " + what;
    return false;
  };
  if (bankSize < 4) return fail(0, "size " + std::to_string(bankSize) + " cannot hold the offset table");
  uint32_t tableEnd = songWord(bank);
  uint32_t count = 0;
  while (count < 128 && 4ull * count + 4 <= tableEnd) {
    if (4ull * count + 4 > bankSize) {
      return fail(4ull * count, "offset table entry " + std::to_string(count) + " lies outside the bank");
    }
    const uint32_t offset = songWord(bank + 4 * count);
    if (offset < 4ull * count + 4) break;
    tableEnd = std::min(tableEnd, offset);
    count++;
  }
  for (uint32_t p = 0; p < std::max<uint32_t>(count, 1); p++) {
    const std::string program = "program " + std::to_string(p);
    const uint32_t offset = songWord(bank + 4 * p);
    if (static_cast<uint64_t>(offset) + patchRoutes > bankSize) {
      return fail(4ull * p, program + "'s patch at " + std::to_string(offset) + " lies outside the bank");
    }
    const uint32_t routes = bank[offset + patchRouteCount];
    if (static_cast<uint64_t>(offset) + patchRoutes + 3ull * routes > bankSize) {
      return fail(offset + patchRouteCount, program + "'s " + std::to_string(routes) + " routes run past the bank");
    }
  }
  return true;
}

}  // namespace

bool songValidate(const uint8_t* image, size_t size, std::string* error, SongFacts* facts) {
  Checker k{image, size, error};
  SongFacts local{};
  SongFacts& f = facts ? *facts : local;
  f = SongFacts{};

  if (!k.need("header", 0, 12, "the header")) return false;
  f.ticksPerBeat = songWord(image);
  f.songEndTick = songWord(image + 4);
  const uint32_t tempoCount = songWord(image + 8);
  f.header = {0, 12};
  if (f.ticksPerBeat == 0) return k.fail("header", 0, "ticksPerBeat is 0");
  if (f.ticksPerBeat > 0xFFFFFFFFu / 10000u) {
    return k.fail("header", 0, "ticksPerBeat " + std::to_string(f.ticksPerBeat) + " overflows the tick divisor");
  }

  size_t at = 12;
  if (!k.need("tempo map", at, 10ull * tempoCount, "the tempo records")) return false;
  f.tempoMap = {at, 10ull * tempoCount};
  {
    const uint8_t* d = image + at;
    uint64_t tick = 0;
    for (uint32_t i = 0; i < tempoCount; i++) {
      const uint32_t delta = planarDelta(d, tempoCount, i);
      if (i > 0 && delta == 0) {
        return k.fail("tempo map", at + i, "record " + std::to_string(i) + " has a time delta of 0");
      }
      tick += delta;
      if (tick > 0xFFFFFFFFu) return k.fail("tempo map", at + i, "the ticks pass 32 bits");
      f.tempo.push_back({static_cast<uint32_t>(tick), songWord(d + 3 * tempoCount + 4 * i),
                         d[7 * tempoCount + i], d[8 * tempoCount + i], d[9 * tempoCount + i]});
    }
    at += 10ull * tempoCount;
  }

  // Program 0 is what every channel starts with.
  std::vector<uint8_t> programs = {0};
  std::vector<std::pair<uint32_t, uint32_t>> streamBytes;  // (tick, bytes) of every event
  for (int c = 0; c < 16; c++) {
    const size_t blockStart = at;
    const std::string channel = "channel " + std::to_string(c);
    if (!k.need(channel, at, 4, "the note count word")) return false;
    if (songWord(image + at) == 0) {
      at += 4;
      f.channels[c] = {blockStart, 4};
      continue;
    }
    for (int lane = 0; lane < laneCount; lane++) {
      const std::string section = channelSection(c, lane);
      if (!k.need(section, at, 4, "the count word")) return false;
      const uint32_t n = songWord(image + at);
      at += 4;
      const uint64_t bytes = static_cast<uint64_t>(n) * laneRecordBytes[lane];
      if (!k.need(section, at, bytes, (std::to_string(n) + " records").c_str())) return false;
      f.laneCounts[c][lane] = n;
      const uint8_t* d = image + at;
      uint64_t tick = 0;
      uint8_t running = 0;
      const uint32_t messageBytes = lane == laneProgram ? 2 : 3;
      for (uint32_t i = 0; i < n; i++) {
        const uint32_t delta = planarDelta(d, n, i);
        if (lane != laneNote && i > 0 && delta == 0) {
          return k.fail(section, at + i, "record " + std::to_string(i) + " has a time delta of 0");
        }
        tick += delta;
        if (tick > 0xFFFFFFFFu) return k.fail(section, at + i, "the ticks pass 32 bits");
        running = static_cast<uint8_t>(running + d[3 * n + i]);
        if (lane == laneNote && running >= 0x80) {
          // Under running status the reader would take it for a status byte.
          return k.fail(section, at + 3 * n + i,
                        "record " + std::to_string(i) + " has note number " + std::to_string(running));
        }
        if (lane == laneProgram) programs.push_back(running & 0x7F);
        streamBytes.push_back({static_cast<uint32_t>(tick), messageBytes});
      }
      at += bytes;
    }
    f.channels[c] = {blockStart, at - blockStart};
  }

  std::sort(streamBytes.begin(), streamBytes.end());
  for (size_t i = 0; i < streamBytes.size();) {
    size_t j = i;
    uint64_t sum = 0;
    while (j < streamBytes.size() && streamBytes[j].first == streamBytes[i].first) sum += streamBytes[j++].second;
    if (sum > streamLimit) {
      return k.fail("channels", f.channels[0].offset,
                    "tick " + std::to_string(streamBytes[i].first) + " holds " + std::to_string(sum) +
                        " bytes of messages, more than one event stream carries");
    }
    i = j;
  }

  if (!k.need("master parameter block", at, 4, "the size word")) return false;
  f.masterBytes = songWord(image + at);
  if (f.masterBytes > masterBlockLimit) {
    return k.fail("master parameter block", at, "size " + std::to_string(f.masterBytes) + " is above 16384");
  }
  if (f.masterBytes < masterParamCount) {
    return k.fail("master parameter block", at,
                  "size " + std::to_string(f.masterBytes) + " is below the 22 parameters it must hold");
  }
  if (!k.need("master parameter block", at + 4, f.masterBytes, "the parameters")) return false;
  f.master = {at, 4ull + f.masterBytes};
  at += 4ull + f.masterBytes;

  if (!k.need("patch bank", at, 4, "the size word")) return false;
  f.bankBytes = songWord(image + at);
  if (f.bankBytes > patchBankLimit) {
    return k.fail("patch bank", at, "size " + std::to_string(f.bankBytes) + " is above 1048576");
  }
  if (!k.need("patch bank", at + 4, f.bankBytes, "the bank")) return false;
  f.bank = {at, 4ull + f.bankBytes};
  {
    const size_t bankAt = at + 4;
    const uint8_t* bank = image + bankAt;
    const uint32_t bankSize = f.bankBytes;
    // The bank stores no count: its offset table ends where the lowest-placed patch begins.
    uint32_t lowest = bankSize;
    f.patchCount = 0;
    while (4ull * f.patchCount + 4 <= lowest) {
      lowest = std::min(lowest, songWord(bank + 4 * f.patchCount));
      f.patchCount++;
    }
    std::sort(programs.begin(), programs.end());
    programs.erase(std::unique(programs.begin(), programs.end()), programs.end());
    for (uint8_t p : programs) {
      const std::string section = "patch bank";
      const std::string program = "program " + std::to_string(p);
      if (p >= f.patchCount) {
        return k.fail(section, bankAt, program + " has no entry in the offset table");
      }
      const uint32_t offset = songWord(bank + 4 * p);
      if (static_cast<uint64_t>(offset) + 90 > bankSize) {
        return k.fail(section, bankAt + 4 * p, program + "'s patch at " + std::to_string(offset) + " lies outside the bank");
      }
      const uint32_t routes = bank[offset + 89];
      if (static_cast<uint64_t>(offset) + 90 + 3ull * routes > bankSize) {
        return k.fail(section, bankAt + offset + 89, program + "'s " + std::to_string(routes) + " routes run past the bank");
      }
    }
  }
  if (!bankValidate(image + f.bank.offset + 4, f.bankBytes, f.bank.offset + 4, error)) return false;
  at += 4ull + f.bankBytes;

  if (!k.need("speech block", at, 4, "the size word")) return false;
  f.speechBytes = songWord(image + at);
  f.hasSpeechBlock = f.speechBytes != 0 && f.speechBytes < speechBlockLimit;
  if (!f.hasSpeechBlock) {
    // Its bytes are never read, so they need not be in the file.
    f.speech = {at, 4};
    f.trailingBytes = 0;
    if (size > at + 4) f.trailingBytes = std::min<uint64_t>(size - at - 4, size);
    return true;
  }
  const size_t blockAt = at + 4;
  const uint32_t s = f.speechBytes;
  if (!k.need("speech block", blockAt, s, "the block")) return false;
  f.speech = {at, 4ull + s};
  if (s < 4) return k.fail("speech block", blockAt, "size " + std::to_string(s) + " cannot hold the text count");
  const uint8_t* block = image + blockAt;
  const uint32_t textCount = songWord(block);
  if (textCount > speechTextSlots) {
    return k.fail("speech block", blockAt, std::to_string(textCount) + " texts, at most 256 fit the table");
  }
  if (4ull + 4ull * textCount > s) {
    return k.fail("speech block", blockAt, "the offsets of " + std::to_string(textCount) + " texts run past the block");
  }
  for (uint32_t i = 0; i < textCount; i++) {
    const uint32_t offset = songWord(block + 4 + 4 * i);
    const size_t where = blockAt + 4 + 4 * i;
    if (offset >= s) return k.fail("speech block", where, "text " + std::to_string(i) + " starts outside the block");
    const uint8_t* end = std::find(block + offset, block + s, 0);
    if (end == block + s) {
      return k.fail("speech block", blockAt + offset, "text " + std::to_string(i) + " has no terminating zero byte");
    }
    f.texts.emplace_back(reinterpret_cast<const char*>(block + offset), static_cast<size_t>(end - block - offset));
  }
  f.trailingBytes = size - blockAt - s;
  return true;
}

}  // namespace copper

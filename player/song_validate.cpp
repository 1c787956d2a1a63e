// Validation of song images that are not built in: bounds first (the format's walk), then what
// the sequencer and the synthesizer need from the data.
#include "player/song_validate.h"
#include <algorithm>
#include <utility>
#include "synth/patch.h"

namespace copper {

namespace {

// Largest stream one tick may need: status, two data bytes per message, and the end marker.
constexpr size_t streamLimit = eventBufferSize - 1;

struct Checker {
  const SongLayout& layout;
  SongFacts& facts;
  std::string* error;

  bool fail(const std::string& section, size_t offset, const std::string& what) {
    if (error) *error = section + " at byte offset " + std::to_string(offset) + ": " + what;
    return false;
  }
};

std::string channelSection(int c, int lane) { return "channel " + std::to_string(c) + " " + laneNames[lane] + " lane"; }

SectionFact factOf(const SongBlock& b) { return {b.offset, 4ull + b.size}; }

// Where the walk found each section, and the counts and sizes on the way.
void recordLayout(const SongLayout& l, SongFacts& f) {
  f.ticksPerBeat = l.ticksPerBeat;
  f.songEndTick = l.songEndTick;
  f.header = {0, songHeaderBytes};
  f.tempoMap = {l.tempo.offset, size_t(l.tempo.count) * tempoRecordBytes};
  for (int c = 0; c < songChannels; c++) {
    const SongChannelLayout& ch = l.channels[c];
    f.channels[c] = {ch.offset, ch.bytes};
    for (int lane = 0; lane < laneCount && !ch.empty; lane++) f.laneCounts[c][lane] = ch.lanes[lane].count;
  }
  f.masterBytes = l.master.size;
  f.master = factOf(l.master);
  f.bankBytes = l.bank.size;
  f.bank = factOf(l.bank);
  f.speechBytes = l.speech.size;
  f.hasSpeechBlock = l.hasSpeechBlock;
  // Without a block its bytes are never read, so they need not be in the file.
  f.speech = l.hasSpeechBlock ? factOf(l.speech) : SectionFact{l.speech.offset, 4};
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

bool checkHeader(Checker& k) {
  const uint32_t tpb = k.layout.ticksPerBeat;
  if (tpb == 0) return k.fail("header", 0, "ticksPerBeat is 0");
  if (tpb > 0xFFFFFFFFu / 10000u) {
    return k.fail("header", 0, "ticksPerBeat " + std::to_string(tpb) + " overflows the tick divisor");
  }
  return true;
}

bool checkTempo(Checker& k) {
  const SongList& t = k.layout.tempo;
  const uint8_t* d = t.data;
  const uint32_t n = t.count;
  uint64_t tick = 0;
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t delta = planarDelta(d, n, i);
    if (i > 0 && delta == 0) {
      return k.fail("tempo map", t.offset + i, "record " + std::to_string(i) + " has a time delta of 0");
    }
    tick += delta;
    if (tick > 0xFFFFFFFFu) return k.fail("tempo map", t.offset + i, "the ticks pass 32 bits");
    k.facts.tempo.push_back({static_cast<uint32_t>(tick), songWord(d + 3 * size_t(n) + 4 * i),
                             d[7 * size_t(n) + i], d[8 * size_t(n) + i], d[9 * size_t(n) + i]});
  }
  return true;
}

// Steps one lane as the sequencer will: ticks, note numbers, the programs it selects and the
// bytes of messages it adds to each tick's stream.
bool checkLane(Checker& k, int c, int lane, std::vector<uint8_t>& programs,
               std::vector<std::pair<uint32_t, uint32_t>>& streamBytes) {
  const SongList& list = k.layout.channels[c].lanes[lane];
  const uint8_t* d = list.data;
  const uint32_t n = list.count;
  const size_t at = list.offset;
  uint64_t tick = 0;
  uint8_t running = 0;
  const uint32_t messageBytes = lane == laneProgram ? 2 : 3;
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t delta = planarDelta(d, n, i);
    if (lane != laneNote && i > 0 && delta == 0) {
      return k.fail(channelSection(c, lane), at + i, "record " + std::to_string(i) + " has a time delta of 0");
    }
    tick += delta;
    if (tick > 0xFFFFFFFFu) return k.fail(channelSection(c, lane), at + i, "the ticks pass 32 bits");
    running = static_cast<uint8_t>(running + planarValue(d, n, 0, i));
    if (lane == laneNote && running >= 0x80) {
      // Under running status the reader would take it for a status byte.
      return k.fail(channelSection(c, lane), at + 3 * size_t(n) + i,
                    "record " + std::to_string(i) + " has note number " + std::to_string(running));
    }
    if (lane == laneProgram) programs.push_back(running & 0x7F);
    streamBytes.push_back({static_cast<uint32_t>(tick), messageBytes});
  }
  return true;
}

// No tick may hold more messages than one event stream carries.
bool checkStreams(Checker& k, std::vector<std::pair<uint32_t, uint32_t>>& streamBytes) {
  std::sort(streamBytes.begin(), streamBytes.end());
  for (size_t i = 0; i < streamBytes.size();) {
    size_t j = i;
    uint64_t sum = 0;
    while (j < streamBytes.size() && streamBytes[j].first == streamBytes[i].first) sum += streamBytes[j++].second;
    if (sum > streamLimit) {
      return k.fail("channels", k.facts.channels[0].offset,
                    "tick " + std::to_string(streamBytes[i].first) + " holds " + std::to_string(sum) +
                        " bytes of messages, more than one event stream carries");
    }
    i = j;
  }
  return true;
}

// Every program the song can select has a complete patch.
bool checkBank(Checker& k, std::vector<uint8_t>& programs) {
  const SongBlock& b = k.layout.bank;
  const size_t bankAt = b.offset + 4;
  const uint8_t* bank = b.data;
  k.facts.patchCount = songBankCount(bank, b.size);
  std::sort(programs.begin(), programs.end());
  programs.erase(std::unique(programs.begin(), programs.end()), programs.end());
  for (uint8_t p : programs) {
    const std::string program = "program " + std::to_string(p);
    if (p >= k.facts.patchCount) return k.fail("patch bank", bankAt, program + " has no entry in the offset table");
    const uint32_t offset = songWord(bank + 4 * p);
    if (static_cast<uint64_t>(offset) + patchRecordBytes > b.size) {
      return k.fail("patch bank", bankAt + 4 * p,
                    program + "'s patch at " + std::to_string(offset) + " lies outside the bank");
    }
    const uint32_t routes = bank[offset + patchRouteCount];
    if (static_cast<uint64_t>(offset) + patchRecordBytes + routeBytes * uint64_t(routes) > b.size) {
      return k.fail("patch bank", bankAt + offset + patchRouteCount,
                    program + "'s " + std::to_string(routes) + " routes run past the bank");
    }
  }
  if (!bankValidate(bank, b.size, bankAt, k.error)) return false;
  return true;
}

bool checkSpeech(Checker& k) {
  const SongBlock& b = k.layout.speech;
  const size_t blockAt = b.offset + 4;
  const uint32_t s = b.size;
  if (s < 4) return k.fail("speech block", blockAt, "size " + std::to_string(s) + " cannot hold the text count");
  const uint8_t* block = b.data;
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
    k.facts.texts.emplace_back(reinterpret_cast<const char*>(block + offset), static_cast<size_t>(end - block - offset));
  }
  return true;
}

}  // namespace

bool songValidate(const uint8_t* image, size_t size, std::string* error, SongFacts* facts) {
  SongFacts local{};
  SongFacts& f = facts ? *facts : local;
  f = SongFacts{};
  SongLayout layout;
  SongFault fault;
  if (!songWalk(image, size, &layout, &fault)) {
    if (error) *error = songFaultText(fault);
    return false;
  }
  recordLayout(layout, f);
  Checker k{layout, f, error};
  if (!checkHeader(k) || !checkTempo(k)) return false;

  // Program 0 is what every channel starts with.
  std::vector<uint8_t> programs = {0};
  std::vector<std::pair<uint32_t, uint32_t>> streamBytes;  // (tick, bytes) of every event
  for (int c = 0; c < songChannels; c++)
    for (int lane = 0; lane < laneCount && !layout.channels[c].empty; lane++)
      if (!checkLane(k, c, lane, programs, streamBytes)) return false;
  if (!checkStreams(k, streamBytes)) return false;

  if (f.masterBytes < masterParamCount) {
    return k.fail("master parameter block", layout.master.offset,
                  "size " + std::to_string(f.masterBytes) + " is below the 22 parameters it must hold");
  }
  if (!checkBank(k, programs)) return false;
  if (f.hasSpeechBlock && !checkSpeech(k)) return false;
  f.trailingBytes = size - layout.end;
  return true;
}

}  // namespace copper

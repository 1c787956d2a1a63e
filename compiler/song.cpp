// Song image encoding and the sequencer's length arithmetic, as the player will run it.
#include "compiler/song.h"
#include <algorithm>
#include <map>

namespace copper {

namespace {

// Little-endian, so 258 goes out as 2, 1, 0, 0. All counts, offsets and block sizes in the image
// use this form.
void putWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Writes the low bytes of all deltas, then all middle bytes, then all high bytes. Deltas 1 and 258
// give 1, 2, 0, 1, 0, 0. Bits above the 24th are dropped, which is why songEncode refuses larger
// gaps between lane events.
void putTimes(std::vector<uint8_t>& out, const std::vector<uint32_t>& deltas) {
  for (int plane = 0; plane < 3; ++plane)
    for (uint32_t d : deltas) out.push_back(uint8_t(d >> (8 * plane)));
}

// Expects events in tick order, since the unsigned subtraction would wrap otherwise. The first
// delta counts from tick 0, so ticks 10, 10, 25 give 10, 0, 15.
std::vector<uint32_t> deltasOf(const std::vector<LaneEvent>& events) {
  std::vector<uint32_t> d;
  uint32_t last = 0;
  for (const LaneEvent& e : events) {
    d.push_back(e.tick - last);
    last = e.tick;
  }
  return d;
}

// An empty lane comes out as just its zero count word. Otherwise the count is followed by three
// time planes, the a plane and, when planes is 2, the b plane.
void putLane(std::vector<uint8_t>& out, const std::vector<LaneEvent>& events, int planes) {
  putWord(out, uint32_t(events.size()));
  putTimes(out, deltasOf(events));
  uint8_t running = 0;
  for (const LaneEvent& e : events) {
    // Values are stored as differences modulo 256: 60, 64, 62 become 60, 4, 254. A reader gets
    // them back by adding up in a byte.
    out.push_back(uint8_t(e.a - running));
    running = e.a;
  }
  if (planes == 2) {
    // The b plane starts again from 0, so it decodes without the last a value.
    running = 0;
    for (const LaneEvent& e : events) {
      out.push_back(uint8_t(e.b - running));
      running = e.b;
    }
  }
}

// The names are indexed by lane number, so their order must follow the lane constants.
const char* laneName(int lane) {
  static const char* const names[laneCount] = {"note", "program", "pitch bend", "controller 1",
                                               "controller 2", "controller 3", "controller 4",
                                               "controller 5", "controller 6", "controller 7"};
  return names[lane];
}

// Bytes of one tick's stream per channel, in the sequencer's order and with its running status.
std::map<uint32_t, uint32_t> streamSizes(const SongData& song) {
  struct Item { uint32_t tick; int channel; int kind; uint32_t seq; int bytes; };
  std::vector<Item> items;
  for (int c = 0; c < 16; ++c) {
    const ChannelData& ch = song.channels[c];
    // A channel without notes is stored as a single zero word, so it adds nothing to any stream.
    if (ch.lanes[laneNote].empty()) continue;
    // Serve order: program, controllers 1..7, pitch bend, notes.
    auto add = [&](int lane, int kind, int status, int dataBytes) {
      uint32_t seq = 0;
      // Status and data byte count share one int: 0x90 with 2 data bytes is 36866, which splits
      // back by / 256 and % 256. The sequence number keeps lane order among events that tie on
      // tick, channel and kind, as std::sort is not stable.
      for (const LaneEvent& e : ch.lanes[lane]) items.push_back({e.tick, c, kind, seq++, status * 256 + dataBytes});
    };
    add(laneProgram, 0, 0xC0 + c, 1);
    for (int k = 0; k < 7; ++k) add(laneCc1 + k, 1 + k, 0xB0 + c, 2);
    add(laneBend, 8, 0xE0 + c, 2);
    add(laneNote, 9, 0x90 + c, 2);
  }
  std::sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
    if (x.tick != y.tick) return x.tick < y.tick;
    if (x.channel != y.channel) return x.channel < y.channel;
    if (x.kind != y.kind) return x.kind < y.kind;
    return x.seq < y.seq;
  });
  std::map<uint32_t, uint32_t> sizes;
  for (size_t i = 0; i < items.size();) {
    uint32_t tick = items[i].tick;
    uint32_t bytes = 1;  // end marker
    int status = -1;
    for (; i < items.size() && items[i].tick == tick; ++i) {
      int s = items[i].bytes / 256;
      // A status byte is counted only when it differs from the one before in the same tick.
      // Controllers share one status although their kinds differ, so neighbouring ones pay for it
      // once. A program change and two notes on one channel take 1 + 2 + 3 + 2 = 8 bytes, end
      // marker included.
      if (s != status) {
        bytes += 1;
        status = s;
      }
      bytes += uint32_t(items[i].bytes % 256);
    }
    sizes[tick] = bytes;
  }
  return sizes;
}

}  // namespace

bool ChannelData::hasEvents() const {
  for (const auto& lane : lanes)
    if (!lane.empty()) return true;
  return false;
}

// Sorts the song's tempo records and lanes in place, and the later checks and delta coding rely on
// that order. On false, error is set and image may be untouched or partly written, because the
// patch bank and speech limits are tested only while the image is being built.
bool songEncode(SongData& song, std::vector<uint8_t>& image, std::string& error) {
  std::sort(song.tempo.begin(), song.tempo.end(),
            [](const TempoRecord& x, const TempoRecord& y) { return x.tick < y.tick; });
  for (size_t i = 1; i < song.tempo.size(); ++i)
    if (song.tempo[i].tick == song.tempo[i - 1].tick) {
      error = "two tempo records at tick " + std::to_string(song.tempo[i].tick);
      return false;
    }
  for (int c = 0; c < 16; ++c) {
    ChannelData& ch = song.channels[c];
    for (int lane = 0; lane < laneCount; ++lane) {
      auto& ev = ch.lanes[lane];
      if (lane == laneNote) {
        // Within a tick, note ends come before note starts so that a mono voice re-struck on
        // the same tick is released first.
        std::stable_sort(ev.begin(), ev.end(), [](const LaneEvent& x, const LaneEvent& y) {
          if (x.tick != y.tick) return x.tick < y.tick;
          if ((x.b != 0) != (y.b != 0)) return x.b == 0;
          return x.order < y.order;
        });
        // Notes skip the duplicate check below, since chords and re-struck notes put several
        // events on one tick. The other lanes may hold one event per tick.
        continue;
      }
      std::stable_sort(ev.begin(), ev.end(), [](const LaneEvent& x, const LaneEvent& y) { return x.tick < y.tick; });
      for (size_t i = 1; i < ev.size(); ++i)
        if (ev[i].tick == ev[i - 1].tick) {
          error = "channel " + std::to_string(c) + " " + laneName(lane) + ": two events at tick " +
                  std::to_string(ev[i].tick);
          return false;
        }
    }
    // The note lane is already known to be empty here, so hasEvents can only be reporting the
    // other lanes.
    if (ch.lanes[laneNote].empty() && ch.hasEvents()) {
      error = "channel " + std::to_string(c) + " has controller events but no notes, which the image cannot hold";
      return false;
    }
    for (const auto& lane : ch.lanes) {
      uint32_t last = 0;
      for (const LaneEvent& e : lane) {
        // Times are stored in three bytes. The first event is measured from tick 0, so a late
        // first event can fail too.
        if (e.tick - last > 0xFFFFFFu) {
          error = "channel " + std::to_string(c) + ": a gap of more than 16777215 ticks";
          return false;
        }
        last = e.tick;
      }
    }
  }
  for (size_t p = 0; p < song.patches.size(); ++p)
    if (!song.patches[p].defined) {
      error = "patch " + std::to_string(p) + " is missing (programs must be numbered from 0 without gaps)";
      return false;
    }
  for (const auto& [tick, bytes] : streamSizes(song))
    if (bytes > eventBufferSize) {
      const uint32_t bar = song.ticksPerBeat * song.beatsPerBar;
      // Bars and beats are shown from 1. With 96 ticks per beat and 4 beats per bar, tick 480 is
      // bar 2 beat 2.
      error = "tick " + std::to_string(tick) + " (bar " + std::to_string(tick / bar + 1) + " beat " +
              std::to_string(tick % bar / song.ticksPerBeat + 1) + ") needs a stream of " + std::to_string(bytes) +
              " bytes, more than the player's " + std::to_string(eventBufferSize);
      return false;
    }

  image.clear();
  putWord(image, song.ticksPerBeat);
  putWord(image, song.endTick);
  putWord(image, uint32_t(song.tempo.size()));
  {
    std::vector<uint32_t> deltas;
    uint32_t last = 0;
    for (const TempoRecord& t : song.tempo) {
      deltas.push_back(t.tick - last);
      last = t.tick;
    }
    putTimes(image, deltas);
    for (const TempoRecord& t : song.tempo) putWord(image, t.usPerBeat);
    for (int s = 0; s < 3; ++s)
      for (const TempoRecord& t : song.tempo) image.push_back(t.signature[s]);
  }
  for (int c = 0; c < 16; ++c) {
    const ChannelData& ch = song.channels[c];
    if (ch.lanes[laneNote].empty()) {
      // This zero stands where a channel with notes has the event count of its first lane.
      putWord(image, 0);
      continue;
    }
    for (int lane = 0; lane < laneCount; ++lane)
      putLane(image, ch.lanes[lane], lane == laneNote || lane == laneBend ? 2 : 1);
  }
  // Master block: the 22 parameters and one reserved zero byte.
  putWord(image, masterParamCount + 1);
  for (uint8_t b : song.master) image.push_back(b);
  image.push_back(0);

  {
    std::vector<uint8_t> bank;
    const uint32_t count = uint32_t(song.patches.size());
    // Offsets count from the start of the bank, so the first patch lies just behind the table of
    // 4-byte entries. With two patches, the first having two routes, the offsets are 8 and 8 + 90
    // + 6 = 104.
    uint32_t offset = 4 * count;
    for (const PatchData& p : song.patches) {
      putWord(bank, offset);
      // The 90 must match what the loop below writes before the routes: the parameters, the voice
      // limit and the route count. A change there without one here would make every later offset
      // wrong.
      offset += 90 + 3 * uint32_t(p.routes.size());
    }
    for (const PatchData& p : song.patches) {
      bank.insert(bank.end(), p.params, p.params + patchParamCount);
      bank.push_back(uint8_t(p.voiceLimit));
      bank.push_back(uint8_t(p.routes.size()));
      for (const auto& r : p.routes) bank.insert(bank.end(), r.begin(), r.end());
    }
    if (bank.size() > 1048576) {
      error = "the patch bank is larger than 1048576 bytes";
      return false;
    }
    putWord(image, uint32_t(bank.size()));
    image.insert(image.end(), bank.begin(), bank.end());
  }

  if (song.texts.empty()) {
    if (song.speechBlockSize != 0) {
      error = "speechBlockSize is given but the song has no text";
      return false;
    }
    putWord(image, 0);
  } else {
    std::vector<uint8_t> block;
    const uint32_t count = uint32_t(song.texts.size());
    putWord(block, count);
    // Offsets count from the start of the block and include the count word. Texts "ab" and "c" get
    // 12 and 15, each text taking one more byte for its terminating zero.
    uint32_t offset = 4 + 4 * count;
    for (const std::string& t : song.texts) {
      putWord(block, offset);
      offset += uint32_t(t.size()) + 1;
    }
    for (const std::string& t : song.texts) {
      block.insert(block.end(), t.begin(), t.end());
      block.push_back(0);
    }
    // A block size of 0 means exactly as large as needed; otherwise the block is padded with zeros
    // up to the given size, and that padding counts towards the 8192 limit.
    if (song.speechBlockSize != 0) {
      if (song.speechBlockSize < block.size()) {
        error = "speechBlockSize " + std::to_string(song.speechBlockSize) + " is smaller than the " +
                std::to_string(block.size()) + " bytes the texts need";
        return false;
      }
      block.resize(song.speechBlockSize, 0);
    }
    if (block.size() >= 8192) {
      error = "the speech block must stay below 8192 bytes";
      return false;
    }
    putWord(image, uint32_t(block.size()));
    image.insert(image.end(), block.begin(), block.end());
  }
  return true;
}

// Walks the ticks that emit a stream and converts each span between neighbours to frames in
// integer arithmetic. ticksPerBeat must not be zero, as it forms the divisor.
SongTiming songTiming(const SongData& song, uint32_t sampleRate) {
  SongTiming t;
  std::map<uint32_t, uint32_t> sizes = streamSizes(song);
  std::map<uint32_t, uint32_t> tempoAt;  // tick -> microseconds per beat
  for (const TempoRecord& r : song.tempo) {
    tempoAt[r.tick] = r.usPerBeat;
    // emplace leaves an existing entry alone, so a tick that also has events keeps its full stream
    // size.
    sizes.emplace(r.tick, 1);  // a tick with only a tempo record still emits a stream
  }
  const uint64_t divisor = uint64_t(uint32_t(song.ticksPerBeat * 10000u));
  // Until the first tempo record this equals 500000 microseconds per beat. At 48000 Hz and 96
  // ticks per beat it is 240000000 over a divisor of 960000, or 250 frames per tick.
  uint32_t tempoFactor = sampleRate * 5000u;
  uint32_t remainderSum = 0;
  uint32_t total = 0;
  uint64_t base = 0;
  for (auto it = sizes.begin(); it != sizes.end() && it->first <= song.endTick; ++it) {
    ++t.eventTicks;
    if (it->second > t.longestStream) {
      t.longestStream = it->second;
      t.longestStreamTick = it->first;
    }
    auto tempo = tempoAt.find(it->first);
    // A new tempo is taken before the span is computed, so it governs the time after its tick.
    if (tempo != tempoAt.end()) tempoFactor = (sampleRate / 100u) * tempo->second;
    auto next = std::next(it);
    // The last emitting tick opens no span, so the frame total stops there and not at endTick.
    if (next == sizes.end() || next->first > song.endTick) break;
    const uint32_t span = next->first - it->first;
    const uint64_t product = uint64_t(span) * tempoFactor;
    uint32_t q = uint32_t(product / divisor);
    const uint32_t r = uint32_t(product % divisor);
    const uint32_t sum = remainderSum + r;
    if (sum < remainderSum) ++q;
    remainderSum = sum;
    total += q;
    // The base counts only whole frames per tick, and a gap records what the span has beyond that.
    // At 44100 Hz, 96 ticks per beat and the starting tempo, a 96 tick span has 22050 frames
    // against 96 * 229 = 21984, a gap of 66.
    const uint64_t whole = uint64_t(span) * (tempoFactor / divisor);
    base += whole;
    if (q > whole) t.gaps.push_back({it->first, span, uint32_t(q - whole)});
  }
  t.frames = total;
  t.baseFrames = base;
  t.lengthMs = sampleRate ? (total / sampleRate) * 1000u : 0;
  return t;
}

}  // namespace copper

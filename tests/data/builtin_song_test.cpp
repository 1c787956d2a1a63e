// Facts of the built-in song image, read straight from the embedded bytes with a reader of
// this file's own, so that nothing here depends on the compiler's bookkeeping.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "data/builtin_song.h"
#include "player/sequencer.h"
#include "player/song_player.h"

namespace copper {
namespace {

// 61824 is 644 beats of 96 ticks, or 161 bars of four beats. The song's last events fall one tick
// after that.
constexpr uint32_t endTick = 61825;
// A lane's index is its place in the stored image. Controller k sits at 2 + k, so controller 7 is
// lane 9.
constexpr int laneNoteIdx = 0, laneProgramIdx = 1, laneBendIdx = 2;  // then controllers 1..7

// One event of a lane. stored holds differences from the event before and value their running sum,
// so a stored 0 means "unchanged", not "value 0". Lanes with a single value plane leave the second
// element of both at 0.
struct Event {
  uint32_t tick;
  uint8_t value[2];   // decoded values
  uint8_t stored[2];  // bytes as stored
  uint32_t delta;
};

struct Lane {
  std::vector<Event> events;
};

// The image stores no further lanes for a channel without notes. Such a channel stays empty, and
// its other nine lanes keep no events.
struct Channel {
  bool empty = true;
  Lane lanes[10];
};

struct Image {
  uint32_t ticksPerBeat = 0, songEndTick = 0, tempoCount = 0;
  std::vector<uint32_t> tempoDelta, tempoUs;
  std::vector<uint8_t> tempoSig[3];
  Channel channels[16];
  std::vector<uint8_t> master, bank, speech;
  size_t end = 0;  // bytes read
};

// A forward-only cursor over the embedded bytes that checks bounds before each read. take() hands
// out a pointer into those bytes, not a copy.
class Reader {
 public:
  Reader(const uint8_t* p, size_t size) : p_(p), size_(size) {}
  uint32_t word() {
    need(4);
    uint32_t v = uint32_t(p_[at_]) | uint32_t(p_[at_ + 1]) << 8 | uint32_t(p_[at_ + 2]) << 16 |
                 uint32_t(p_[at_ + 3]) << 24;
    at_ += 4;
    return v;
  }
  const uint8_t* take(size_t n) {
    need(n);
    const uint8_t* q = p_ + at_;
    at_ += n;
    return q;
  }
  size_t at() const { return at_; }

 private:
  // Throws before anything is read or at_ moves, so a wrong count or size ends in a message with
  // the byte position and not in a read past the image.
  void need(size_t n) {
    if (at_ + n > size_) throw std::runtime_error("image ends early at byte " + std::to_string(at_));
  }
  const uint8_t* p_;
  size_t size_;
  size_t at_ = 0;
};

// A lane is a count n, then planes of n bytes each: the low, middle and high bytes of the deltas,
// then one plane per value. With n = 3 and one value plane, event 1 takes its delta from d[1],
// d[4] and d[7] and its value from d[10].
Lane readLane(Reader& r, int planes) {
  Lane lane;
  const uint32_t n = r.word();
  const uint8_t* d = r.take(size_t(n) * (3 + planes));
  uint32_t tick = 0;
  // Starting from 0 makes the first event's stored bytes its actual values.
  uint8_t running[2] = {0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    Event e{};
    e.delta = d[i] | uint32_t(d[n + i]) << 8 | uint32_t(d[2 * n + i]) << 16;
    tick += e.delta;
    e.tick = tick;
    for (int k = 0; k < planes; ++k) {
      e.stored[k] = d[(3 + k) * n + i];
      // The sum wraps at 256, which lets a byte express a step down: 64 followed by a stored 255
      // gives 63.
      running[k] = uint8_t(running[k] + e.stored[k]);
      e.value[k] = running[k];
    }
    lane.events.push_back(e);
  }
  return lane;
}

Image readImage() {
  Image img;
  Reader r(builtinSong, builtinSongSize);
  img.ticksPerBeat = r.word();
  img.songEndTick = r.word();
  img.tempoCount = r.word();
  const uint32_t n = img.tempoCount;
  // Ten bytes per tempo entry: three delta planes, one four-byte word and three signature planes.
  // The words are not split into planes, so entry i has its word at 3n + 4i, and the signature
  // planes begin at 7n.
  const uint8_t* t = r.take(size_t(n) * 10);
  for (uint32_t i = 0; i < n; ++i) {
    img.tempoDelta.push_back(t[i] | uint32_t(t[n + i]) << 8 | uint32_t(t[2 * n + i]) << 16);
    const uint8_t* us = t + 3 * n + 4 * i;
    img.tempoUs.push_back(us[0] | uint32_t(us[1]) << 8 | uint32_t(us[2]) << 16 | uint32_t(us[3]) << 24);
    for (int s = 0; s < 3; ++s) img.tempoSig[s].push_back(t[(7 + s) * n + i]);
  }
  for (Channel& c : img.channels) {
    c.lanes[laneNoteIdx] = readLane(r, 2);
    // An empty note lane is all the image holds for that channel. Reading on for its other lanes
    // would consume the next channel's bytes and shift everything after them.
    if (c.lanes[laneNoteIdx].events.empty()) continue;
    c.empty = false;
    c.lanes[laneProgramIdx] = readLane(r, 1);
    c.lanes[laneBendIdx] = readLane(r, 2);
    for (int k = 3; k < 10; ++k) c.lanes[k] = readLane(r, 1);
  }
  // Each closing block is a size word followed by that many bytes. The three calls below must keep
  // the stored order, because each begins where the last one stopped.
  auto block = [&r]() {
    const uint32_t size = r.word();
    const uint8_t* b = r.take(size);
    return std::vector<uint8_t>(b, b + size);
  };
  img.master = block();
  img.bank = block();
  img.speech = block();
  img.end = r.at();
  return img;
}

const Image& image() {
  // Parsed on first use and shared by the tests. If readImage throws, the static stays
  // uninitialised, so the next test to call this parses again and reports the same error.
  static const Image img = readImage();
  return img;
}

// Unlike Reader this checks no bounds: at + 4 must not exceed b.size(). The tests assert the
// block's size before they call it.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(BuiltinSong, HeaderTempoAndSize) {
  const Image& img = image();
  EXPECT_EQ(builtinSongSize, 422754u);
  // Together with Reader's exceptions this pins the size from both sides: the image can neither
  // end early nor carry extra bytes.
  EXPECT_EQ(img.end, size_t(builtinSongSize)) << "bytes after the speech block";
  EXPECT_EQ(img.ticksPerBeat, 96u);
  EXPECT_EQ(img.songEndTick, endTick);
  ASSERT_EQ(img.tempoCount, 1u);
  EXPECT_EQ(img.tempoDelta[0], 0u);
  // About 165 beats a minute: 60000000 / 363636.
  EXPECT_EQ(img.tempoUs[0], 363636u);
  EXPECT_EQ(img.tempoSig[0][0], 4);
  EXPECT_EQ(img.tempoSig[1][0], 4);
  EXPECT_EQ(img.tempoSig[2][0], 8);
}

TEST(BuiltinSong, LaneCountsPerChannel) {
  // notes, program, bend, controllers 1..7
  static const uint32_t expected[12][10] = {
      {280, 3, 3, 3, 3, 3, 3, 3, 3, 14464}, {300, 3, 3, 0, 0, 0, 0, 0, 3, 3},
      {468, 3, 3, 0, 0, 0, 0, 0, 3, 12858}, {304, 3, 3, 3, 0, 0, 3, 0, 3, 15090},
      {208, 3, 3, 0, 0, 0, 0, 0, 3, 3075},  {2048, 3, 3, 31731, 0, 0, 0, 0, 3, 3458},
      {1112, 3, 3, 0, 0, 0, 0, 0, 3, 3},    {102, 3, 3, 0, 0, 0, 0, 0, 3, 3},
      {120, 3, 3, 0, 0, 0, 0, 0, 3, 3},     {1424, 3, 3, 0, 0, 0, 0, 0, 3, 12982},
      {2652, 3, 3, 0, 0, 0, 0, 0, 3, 3},    {72, 3, 3, 0, 0, 0, 0, 0, 3, 3},
  };
  const Image& img = image();
  for (int c = 0; c < 12; ++c)
    for (int lane = 0; lane < 10; ++lane)
      EXPECT_EQ(img.channels[c].lanes[lane].events.size(), expected[c][lane]) << "channel " << c << " lane " << lane;
  for (int c = 12; c < 16; ++c) EXPECT_TRUE(img.channels[c].empty) << "channel " << c;
}

TEST(BuiltinSong, ThreeEventLanesSetAtStartAndRepeatAtTheEnd) {
  const Image& img = image();
  int checked = 0;
  for (int c = 0; c < 12; ++c) {
    for (int lane = laneProgramIdx; lane < 10; ++lane) {
      const auto& ev = img.channels[c].lanes[lane].events;
      // Skips lanes that are absent and the long controller lanes, which have a test of their own.
      // The final count keeps this from skipping too much.
      if (ev.size() != 3) continue;
      ++checked;
      const int planes = lane == laneBendIdx ? 2 : 1;
      EXPECT_EQ(ev[0].tick, 0u) << "channel " << c << " lane " << lane;
      EXPECT_EQ(ev[1].tick, 61824u) << "channel " << c << " lane " << lane;
      EXPECT_EQ(ev[2].tick, 61825u) << "channel " << c << " lane " << lane;
      for (int k = 0; k < planes; ++k) {
        EXPECT_EQ(ev[1].stored[k], 0) << "channel " << c << " lane " << lane;
        EXPECT_EQ(ev[2].stored[k], 0) << "channel " << c << " lane " << lane;
      }
    }
    const auto& program = img.channels[c].lanes[laneProgramIdx].events;
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program[0].value[0], c) << "channel " << c << " selects its own program";
    const auto& bend = img.channels[c].lanes[laneBendIdx].events;
    ASSERT_FALSE(bend.empty());
    EXPECT_EQ(bend[0].value[0], 0) << "channel " << c;
    // Low byte first, 0 and 64 make 64 * 128 = 8192, the centre of MIDI's pitch bend range: no
    // bend.
    EXPECT_EQ(bend[0].value[1], 64) << "channel " << c;
  }
  // 12 program, 12 bend, 12 controller 6, 6 controller 7, ch 0 controllers 1-5, ch 3 controllers 1 and 4.
  EXPECT_EQ(checked, 12 + 12 + 12 + 6 + 5 + 2);
}

TEST(BuiltinSong, LongControllerLanesEndOnTheLastTick) {
  const Image& img = image();
  int longLanes = 0;
  for (int c = 0; c < 12; ++c)
    for (int lane = 3; lane < 10; ++lane) {
      const auto& ev = img.channels[c].lanes[lane].events;
      if (ev.size() <= 3) continue;
      ++longLanes;
      EXPECT_EQ(ev.back().tick, endTick) << "channel " << c << " controller " << lane - 2;
    }
  EXPECT_EQ(longLanes, 7);
}

TEST(BuiltinSong, NoRepeatedTicksOutsideTheNoteLanes) {
  const Image& img = image();
  for (int c = 0; c < 12; ++c)
    for (int lane = laneProgramIdx; lane < 10; ++lane) {
      const auto& ev = img.channels[c].lanes[lane].events;
      // Starts at 1 because a lane's first delta counts from tick 0 and may be 0. Note lanes are
      // left out since the notes of a chord share a tick.
      for (size_t i = 1; i < ev.size(); ++i)
        ASSERT_NE(ev[i].delta, 0u) << "channel " << c << " lane " << lane << " event " << i;
    }
  for (size_t i = 1; i < img.tempoDelta.size(); ++i) EXPECT_NE(img.tempoDelta[i], 0u);
}

TEST(BuiltinSong, EveryNoteEndsWithVelocityZero) {
  const Image& img = image();
  for (int c = 0; c < 16; ++c) {
    // A count and not a flag, so the same key may be started again before its first end. Each end
    // then closes one start.
    std::map<int, int> open;  // key -> notes started and not yet ended
    uint32_t starts = 0;
    for (const Event& e : img.channels[c].lanes[laneNoteIdx].events) {
      EXPECT_LE(e.tick, endTick);
      if (e.value[1] != 0) {
        ++open[e.value[0]];
        ++starts;
      } else {
        // operator[] creates a missing key with 0, so an end for a key that was never started
        // fails here too.
        ASSERT_GT(open[e.value[0]], 0) << "channel " << c << ": an end without a start at tick " << e.tick;
        --open[e.value[0]];
      }
    }
    for (const auto& [key, count] : open) EXPECT_EQ(count, 0) << "channel " << c << " key " << key;
    EXPECT_EQ(2 * starts, img.channels[c].lanes[laneNoteIdx].events.size()) << "channel " << c;
  }
}

// Stream bytes per tick, in the sequencer's serving order with running status.
std::map<uint32_t, uint32_t> streamBytes(const Image& img) {
  // data is the number of bytes after the status byte. The four fields from tick to seq, without
  // status, form the sort key.
  struct Item {
    uint32_t tick;
    int channel, order, seq, status, data;
  };
  std::vector<Item> items;
  for (int c = 0; c < 16; ++c) {
    const Channel& ch = img.channels[c];
    if (ch.empty) continue;
    // order is passed apart from lane because serving order differs from storage order: bend is
    // stored before the controllers but served after them. seq keeps events of one lane and tick
    // in stored order, which std::sort alone does not promise.
    auto add = [&](int lane, int order, int status, int data) {
      int seq = 0;
      for (const Event& e : ch.lanes[lane].events) items.push_back({e.tick, c, order, seq++, status, data});
    };
    add(laneProgramIdx, 0, 0xC0 + c, 1);
    for (int k = 1; k <= 7; ++k) add(2 + k, k, 0xB0 + c, 2);
    add(laneBendIdx, 8, 0xE0 + c, 2);
    add(laneNoteIdx, 9, 0x90 + c, 2);
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return std::tie(a.tick, a.channel, a.order, a.seq) < std::tie(b.tick, b.channel, b.order, b.seq);
  });
  std::map<uint32_t, uint32_t> bytes;
  int status = -1;
  uint32_t tick = ~0u;
  for (const Item& it : items) {
    if (it.tick != tick) {
      tick = it.tick;
      // Running status does not reach across ticks: -1 matches no status, so the first event of a
      // tick pays for its status byte. Two notes of one channel alone on a tick cost 1 + 1 + 2 + 2
      // = 6 bytes.
      status = -1;
      bytes[tick] = 1;  // end marker
    }
    if (it.status != status) {
      bytes[tick] += 1;
      status = it.status;
    }
    bytes[tick] += uint32_t(it.data);
  }
  return bytes;
}

TEST(BuiltinSong, NoTickStreamLongerThan148Bytes) {
  const auto bytes = streamBytes(image());
  uint32_t longest = 0;
  for (const auto& [tick, n] : bytes) longest = std::max(longest, n);
  EXPECT_LE(longest, 148u);
  EXPECT_EQ(bytes.rbegin()->first, endTick) << "the last events fall on songEndTick";
}

TEST(BuiltinSong, LengthAndExtraFramesFromTheTickArithmetic) {
  const Image& img = image();
  const auto bytes = streamBytes(img);
  // Frames per tick are 44100 * 363636 / (96 * 1000000), with 100 cancelled on both sides to stay
  // in integers: about 167.045.
  const uint64_t tempoFactor = 441ull * 363636ull;
  const uint64_t divisor = 96ull * 10000ull;
  uint64_t total = 0, extra = 0, remainders = 0;
  uint32_t prev = bytes.begin()->first;
  EXPECT_EQ(prev, 0u);
  for (auto it = std::next(bytes.begin()); it != bytes.end(); ++it) {
    const uint64_t span = it->first - prev;
    // Each gap between event ticks is rounded down by itself, so the total depends on where the
    // events lie. One tick gives 167 frames; 23 ticks give 3842, one more than 23 * 167, and that
    // one goes into extra.
    total += span * tempoFactor / divisor;
    extra += span * tempoFactor / divisor - span * 167;
    remainders += span * tempoFactor % divisor;
    prev = it->first;
  }
  EXPECT_LT(remainders, 1ull << 32) << "the remainders never carry";
  EXPECT_EQ(total, 10324908u);
  EXPECT_EQ(extra, 133u);
  // Dividing first drops the part of a second: 10324908 frames are 234 whole seconds and 5508
  // frames over.
  EXPECT_EQ(total / 44100 * 1000, 234000u);
}

TEST(BuiltinSong, ThePlayerMeasuresItsLengthAndStreams) {
  auto player = std::make_unique<SongPlayer>();
  ASSERT_TRUE(playerOpen(player.get(), builtinSong, 44100));
  EXPECT_EQ(player->lengthMs, 234000u);
  EXPECT_EQ(player->lengthFrames, 10324908u);
  // Step the real sequencer through the song: every stream fits 148 bytes.
  seqReset(player.get());
  // Set by hand because playerPlay is not called here. The loop relies on seqTick to leave this
  // state at the song's end.
  player->playerState = running;
  uint32_t longest = 0, ticks = 0, lastTick = 0;
  while (player->playerState == running) {
    seqTick(player.get());
    longest = std::max(longest, player->eventLength);
    lastTick = player->currentTick;
    ++ticks;
  }
  EXPECT_LE(longest, 148u);
  EXPECT_EQ(lastTick, endTick);
  // One seqTick call is expected per tick that has events, not per tick of the song, so the
  // player's walk is checked against this file's own merge of the lanes.
  EXPECT_EQ(ticks, uint32_t(streamBytes(image()).size()));
}

TEST(BuiltinSong, MasterParameterBytes) {
  static const uint8_t expected[23] = {38, 113, 56, 66, 87, 88, 69, 90, 1,  4,  61, 15,
                                       115, 1,  1,  1,  1,  88, 21, 63, 73, 99, 0};
  const Image& img = image();
  ASSERT_EQ(img.master.size(), 23u);
  EXPECT_EQ(0, std::memcmp(img.master.data(), expected, 23));
}

// The bank opens with twelve offsets, 48 bytes in all, then the patches back to back. A patch is
// 90 bytes, the last of them its route count, plus three bytes per route: patch 0 ends at 48 + 90
// + 3 * 5 = 153, where patch 1 begins.
TEST(BuiltinSong, PatchBank) {
  const std::vector<uint8_t>& bank = image().bank;
  ASSERT_EQ(bank.size(), 1347u);
  static const uint32_t offsets[12] = {48, 153, 258, 360, 471, 591, 702, 810, 918, 1038, 1140, 1239};
  static const uint8_t routeCounts[12] = {5, 5, 4, 7, 10, 7, 6, 6, 10, 4, 3, 6};
  std::set<int> limits;
  for (int p = 0; p < 12; ++p) {
    ASSERT_EQ(le32(bank, 4 * size_t(p)), offsets[p]) << "patch " << p;
    const size_t at = offsets[p];
    const uint8_t routes = bank[at + 89];
    EXPECT_EQ(routes, routeCounts[p]) << "patch " << p;
    const size_t next = p + 1 < 12 ? offsets[p + 1] : bank.size();
    EXPECT_EQ(at + 90 + 3 * size_t(routes), next) << "patch " << p << " is not followed by the next";
    for (size_t i = at; i < next; ++i) EXPECT_LE(bank[i], 127) << "patch " << p << " byte " << i - at;
    EXPECT_EQ(bank[at + 58], 1) << "patch " << p << " retrigger";
    limits.insert(bank[at + 88]);
    // No sample-and-hold LFO, neither stored nor reached by a route: its seed would make
    // two renders of the song differ.
    EXPECT_NE(bank[at + 44] & 7, 4) << "patch " << p << " LFO 1";
    EXPECT_NE(bank[at + 51] & 7, 4) << "patch " << p << " LFO 2";
    for (size_t k = 0; k < routes; ++k) {
      // The third byte of a route is its destination, numbered like the patch's own bytes: 44 and
      // 51 are the LFO bytes checked just above.
      const uint8_t dest = bank[at + 92 + 3 * k];
      EXPECT_TRUE(dest != 44 && dest != 51) << "patch " << p << " route " << k << " moves an LFO shape";
    }
  }
  EXPECT_EQ(limits, (std::set<int>{1, 9, 12, 16}));
  const size_t p0 = offsets[0];
  EXPECT_EQ(bank[p0 + 59], 0) << "patch 0 channel volume";
  // Collected in a set so that the order of the routes within the patch does not matter.
  std::set<std::vector<int>> routes0;
  for (size_t k = 0; k < bank[p0 + 89]; ++k)
    routes0.insert({bank[p0 + 90 + 3 * k], bank[p0 + 91 + 3 * k], bank[p0 + 92 + 3 * k]});
  EXPECT_TRUE(routes0.count({0, 88, 37}));
  // Destination 59 is the channel volume, stored as 0 in this patch, so this route is what moves
  // it.
  EXPECT_TRUE(routes0.count({7, 127, 59}));
}

TEST(BuiltinSong, SpeechBlock) {
  const std::vector<uint8_t>& s = image().speech;
  ASSERT_EQ(s.size(), 148u);
  EXPECT_EQ(le32(s, 0), 1u);
  EXPECT_EQ(le32(s, 4), 8u);
  const std::string text = "!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g ";
  // The string is built up to the first zero byte, so the comparison also proves that the text,
  // with its trailing blank, ends where expected. The loop below then checks that the rest is zero
  // padding.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data() + 8)), text);
  for (size_t i = 8 + text.size(); i < s.size(); ++i) EXPECT_EQ(s[i], 0) << "byte " << i;
}

}  // namespace
}  // namespace copper

// Builds song images: planar lanes with delta-coded times and values.
#include "support/song_image.h"
#include <algorithm>
#include <stdexcept>
#include <utility>

namespace copper::test {

namespace {

// Writes the low byte first whatever the host's own byte order, the same layout getWord and
// putWord use.
void appendWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int b = 0; b < 4; b++) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
}

// The first delta counts from tick 0, so ticks 96, 96, 200 give 96, 0, 104. Equal neighbours are
// fine and give a delta of 0.
std::vector<uint32_t> deltasOf(const std::vector<uint32_t>& ticks) {
  std::vector<uint32_t> deltas;
  uint32_t last = 0;
  for (uint32_t t : ticks) {
    // This has to come before the subtraction below, which is unsigned and would wrap for a
    // smaller t.
    if (t < last) throw std::invalid_argument("song builder: ticks go backwards");
    // A lane stores three bytes per delta, so a larger one would lose its top byte.
    if (t - last > 0xFFFFFF) throw std::invalid_argument("song builder: delta beyond 24 bits");
    deltas.push_back(t - last);
    last = t;
  }
  return deltas;
}

// Count word, three time planes, then each value plane delta-coded against its running byte.
void appendLane(std::vector<uint8_t>& out, const std::vector<uint32_t>& ticks,
                const std::vector<std::vector<uint8_t>>& planes) {
  const std::vector<uint32_t> deltas = deltasOf(ticks);
  appendWord(out, static_cast<uint32_t>(ticks.size()));
  // One plane per byte of the delta, low bytes first: deltas 1 and 258 are stored as 1 2, then 0
  // 1, then 0 0.
  for (int shift = 0; shift < 24; shift += 8) {
    for (uint32_t d : deltas) out.push_back(static_cast<uint8_t>(d >> shift));
  }
  for (const std::vector<uint8_t>& plane : planes) {
    // The running byte starts again at 0 for each plane, so a plane decodes without its
    // neighbours.
    uint8_t running = 0;
    for (uint8_t v : plane) {
      // The difference is kept modulo 256, so falling values work too: 100 then 90 is stored as
      // 100 and 246, and adding with 8-bit wrap gives 90 again.
      out.push_back(static_cast<uint8_t>(v - running));
      running = v;
    }
  }
}

// Each member pointer in fields becomes one value plane, so the argument order at the call sets
// the plane order in the image. With no events the lane is just a count word of 0.
template <typename Event, typename... Fields>
void appendEvents(std::vector<uint8_t>& out, const std::vector<Event>& events, Fields... fields) {
  std::vector<uint32_t> ticks;
  std::vector<std::vector<uint8_t>> planes(sizeof...(Fields));
  for (const Event& e : events) {
    ticks.push_back(e.tick);
    // The comma fold runs left to right, which keeps k in step with the fields.
    size_t k = 0;
    ((planes[k++].push_back(e.*fields)), ...);
  }
  appendLane(out, ticks, planes);
}

// Channels without notes are skipped because buildSong drops their other lanes, so a late bend
// there does not lengthen the song. A plan without events gives 0.
uint32_t lastEventTick(const SongPlan& plan) {
  uint32_t last = 0;
  const auto later = [&](uint32_t t) { last = t > last ? t : last; };
  for (const TempoAt& t : plan.tempo) later(t.tick);
  for (const ChannelLanes& ch : plan.channels) {
    if (ch.notes.empty()) continue;
    for (const NoteAt& e : ch.notes) later(e.tick);
    for (const ValueAt& e : ch.programs) later(e.tick);
    for (const BendAt& e : ch.bends) later(e.tick);
    for (const auto& lane : ch.controllers) {
      for (const ValueAt& e : lane) later(e.tick);
    }
  }
  return last;
}

}  // namespace

// Overwrites four bytes that must already exist; at() throws std::out_of_range when the word
// reaches past the end.
void putWord(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int b = 0; b < 4; b++) out.at(at + b) = static_cast<uint8_t>(value >> (8 * b));
}

uint32_t getWord(const std::vector<uint8_t>& in, size_t at) {
  uint32_t v = 0;
  for (int b = 0; b < 4; b++) v |= static_cast<uint32_t>(in.at(at + b)) << (8 * b);
  return v;
}

std::vector<uint8_t> patchRecord(const SongPatch& patch) {
  std::vector<uint8_t> out(patch.voice.begin(), patch.voice.end());
  out.insert(out.end(), patch.channel.begin(), patch.channel.end());
  out.push_back(patch.voiceLimit);
  // The count is a single byte, so a patch may have at most 255 routes. A record is 90 bytes plus
  // 3 for each route.
  out.push_back(static_cast<uint8_t>(patch.routes.size()));
  for (const SongRoute& r : patch.routes) {
    out.push_back(r.source);
    out.push_back(r.amount);
    out.push_back(r.destination);
  }
  return out;
}

std::vector<uint8_t> patchBank(const std::vector<SongPatch>& patches) {
  std::vector<uint8_t> bank(4 * patches.size());
  for (size_t p = 0; p < patches.size(); p++) {
    // The table was reserved up front, so the current size is where the next record starts,
    // counted from the start of the bank. Two patches without routes get offsets 8 and 98.
    putWord(bank, 4 * p, static_cast<uint32_t>(bank.size()));
    const std::vector<uint8_t> record = patchRecord(patches[p]);
    bank.insert(bank.end(), record.begin(), record.end());
  }
  return bank;
}

SongPatch tonePatch(uint8_t volume) {
  SongPatch p;
  // Oscillator 1 a pulse, the others off; filters bypassed; envelope 1 quick, full level.
  const std::pair<int, uint8_t> voice[] = {{0, 64},  {1, 64},  {2, 2},   {4, 64},  {5, 64},  {6, 64},
                                           {7, 100}, {10, 64}, {11, 64}, {16, 64}, {17, 64}, {29, 32},
                                           {32, 10}, {33, 40}, {34, 128}, {35, 64}, {36, 10}, {37, 128},
                                           {40, 128}, {41, 64}};
  // Parameters not listed keep the 0 that SongPatch gives them.
  for (const auto& [at, value] : voice) p.voice[at] = value;
  const uint8_t channel[29] = {volume, 0, 0, 0, 0, 64, 64, 0, 0,  // levels, order, bass
                               0, 32, 0, 0,                       // shaper off
                               96, 64, 10, 10, 40, 20, 64,        // chorus
                               0, 0, 0, 0, 0, 0, 0, 0, 0};        // compressor off
  std::copy(channel, channel + 29, p.channel.begin());
  return p;
}

std::vector<uint8_t> toneMaster() {
  return {38, 113, 56, 66, 87, 88, 69, 90, 1, 4, 61, 15, 115, 1, 1, 1, 1, 88, 21, 63, 73, 99, 0};
}

// Each offset in image.at is out.size() taken just before its part is appended, so it can go
// straight to getWord or putWord. Reordering the sections means moving these assignments along
// with them.
SongImage buildSong(const SongPlan& plan) {
  SongImage image{};
  std::vector<uint8_t>& out = image.bytes;
  appendWord(out, plan.ticksPerBeat);
  appendWord(out, plan.songEndTick.value_or(lastEventTick(plan)));
  appendWord(out, static_cast<uint32_t>(plan.tempo.size()));

  image.at.tempo = out.size();
  {
    // The tempo count already stands in the header, so appendLane, which writes its own, does not
    // fit here. Times are delta-coded as in a lane, but the tempo values are plain words and the
    // three byte planes are plain bytes.
    std::vector<uint32_t> ticks;
    for (const TempoAt& t : plan.tempo) ticks.push_back(t.tick);
    const std::vector<uint32_t> deltas = deltasOf(ticks);
    for (int shift = 0; shift < 24; shift += 8) {
      for (uint32_t d : deltas) out.push_back(static_cast<uint8_t>(d >> shift));
    }
    for (const TempoAt& t : plan.tempo) appendWord(out, t.usPerBeat);
    for (const TempoAt& t : plan.tempo) out.push_back(t.numerator);
    for (const TempoAt& t : plan.tempo) out.push_back(t.denominator);
    for (const TempoAt& t : plan.tempo) out.push_back(t.third);
  }

  for (int c = 0; c < 16; c++) {
    const ChannelLanes& ch = plan.channels[c];
    image.at.channel[c] = out.size();
    // An empty channel is its zero note count and nothing else. Its lane offsets stay 0 from the
    // initialisation of image.
    if (ch.notes.empty()) {
      appendWord(out, 0);
      continue;
    }
    image.at.lane[c][0] = out.size();
    appendEvents(out, ch.notes, &NoteAt::note, &NoteAt::velocity);
    image.at.lane[c][1] = out.size();
    appendEvents(out, ch.programs, &ValueAt::value);
    image.at.lane[c][2] = out.size();
    appendEvents(out, ch.bends, &BendAt::first, &BendAt::second);
    for (int k = 0; k < 7; k++) {
      // Lanes 0 to 2 are notes, programs and bends, so controller 1 is lane 3 and controller 7 is
      // lane 9.
      image.at.lane[c][3 + k] = out.size();
      appendEvents(out, ch.controllers[k], &ValueAt::value);
    }
  }

  image.at.master = out.size();
  appendWord(out, static_cast<uint32_t>(plan.master.size()));
  out.insert(out.end(), plan.master.begin(), plan.master.end());

  image.at.bank = out.size();
  appendWord(out, static_cast<uint32_t>(plan.bank.size()));
  out.insert(out.end(), plan.bank.begin(), plan.bank.end());

  image.at.speech = out.size();
  std::vector<uint8_t> speech;
  if (plan.speechRaw) {
    speech = *plan.speechRaw;
  } else if (!plan.texts.empty()) {
    appendWord(speech, static_cast<uint32_t>(plan.texts.size()));
    // Text offsets count from the start of the speech block and skip the count word and the table.
    // Texts of 2 and 1 characters get 12 and 15, the extra byte being the terminating zero.
    uint32_t offset = 4 + 4 * static_cast<uint32_t>(plan.texts.size());
    for (const std::string& t : plan.texts) {
      appendWord(speech, offset);
      offset += static_cast<uint32_t>(t.size()) + 1;
    }
    for (const std::string& t : plan.texts) {
      speech.insert(speech.end(), t.begin(), t.end());
      speech.push_back(0);
    }
  }
  // With speechSize set the word may disagree with the bytes that follow, which are written in
  // full either way.
  appendWord(out, plan.speechSize.value_or(static_cast<uint32_t>(speech.size())));
  out.insert(out.end(), speech.begin(), speech.end());
  image.at.end = out.size();
  return image;
}

}  // namespace copper::test

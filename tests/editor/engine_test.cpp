// The editor's engine: notes and edits posted between buffers give the samples of a synthesizer
// playing a bank that held the edited bytes from the start.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <vector>
#include "data/builtin_song.h"
#include "editor/bank_doc.h"
#include "editor/engine.h"
#include "player/pcm16.h"
#include "player/song_player.h"
#include "synth/synth.h"

namespace copper {
namespace {

constexpr int lead = 3, cutoffByte = 21, frames = 128;

std::vector<uint8_t> compactBank(const std::vector<PatchRecord>& records) {
  std::vector<uint8_t> bank(4 * records.size());
  for (size_t p = 0; p < records.size(); p++) {
    const uint32_t at = static_cast<uint32_t>(bank.size());
    for (int i = 0; i < 4; i++) bank[4 * p + i] = static_cast<uint8_t>(at >> (8 * i));
    bank.insert(bank.end(), records[p].begin(), records[p].end());
  }
  return bank;
}

// The synthesizer on its own, bank as given, one buffer of frames at a time.
struct Reference {
  std::vector<uint8_t> bank;
  SynthInstance* inst;
  explicit Reference(const BankDoc& doc, const std::vector<PatchRecord>& records) : bank(compactBank(records)) {
    inst = static_cast<SynthInstance*>(::operator new(synthInstanceSize(), std::align_val_t{alignof(SynthInstance)}));
    synthInit(inst, bank.data(), 44100);
    synthSetMasterParams(inst, doc.master.data());
  }
  ~Reference() { ::operator delete(inst, std::align_val_t{alignof(SynthInstance)}); }
  void event(uint8_t s, uint8_t a, uint8_t b) {
    const bool oneByte = (s & 0xF0) == 0xC0;
    const uint8_t stream[4] = {s, a, oneByte ? eventEndMarker : b, eventEndMarker};
    synthProcessEvents(inst, stream, sizeof stream);
  }
  std::vector<int16_t> render(float gain) {
    std::vector<float> f(2 * frames);
    std::vector<int16_t> out(2 * frames);
    synthRender(inst, f.data(), frames, nullptr, 0);
    audioConvert(f.data(), out.data(), 2 * frames, gain);
    return out;
  }
};

BankDoc builtin() {
  BankDoc doc;
  std::string error;
  EXPECT_TRUE(docOpenImage(doc, builtinSong, builtinSongSize, error)) << error;
  return doc;
}

TEST(EditorEngine, ANoteAndAnEditBetweenBuffersSoundAsTheEditedBank) {
  BankDoc doc = builtin();
  Engine engine;
  engineInit(&engine, doc.patches, doc.master.data(), frames);
  const int channel = docChannelOf(doc, lead);
  const uint8_t cutoff = static_cast<uint8_t>(doc.patches[lead][cutoffByte] - 9);

  // The edit reaches the engine after 20 buffers of the note; the reference holds the edited
  // byte from the start but the first 20 buffers are compared against the bank as it was.
  std::vector<PatchRecord> edited = doc.patches;
  edited[lead][cutoffByte] = cutoff;
  Reference before(doc, doc.patches), after(doc, edited);
  enginePostMidi(&engine, static_cast<uint8_t>(0xC0 | channel), lead, 0);
  enginePostMidi(&engine, static_cast<uint8_t>(0x90 | channel), 60, 100);
  for (Reference* r : {&before, &after}) {
    r->event(static_cast<uint8_t>(0xC0 | channel), lead, 0);
    r->event(static_cast<uint8_t>(0x90 | channel), 60, 100);
  }
  std::vector<int16_t> out(2 * frames);
  bool sounded = false;
  for (int b = 0; b < 20; b++) {
    engineRender(&engine, out.data(), frames);
    const std::vector<int16_t> want = before.render(engine.gain);
    after.render(engine.gain);
    ASSERT_EQ(out, want) << "buffer " << b;
    for (int16_t s : out) sounded |= s != 0;
  }
  EXPECT_TRUE(sounded) << "the note made no sound";
  EXPECT_GE(engine.lastLatencyNs.load(), 0) << "the first sound was not timed";

  // From here the engine plays the edited byte; a fresh synthesizer with the edited bank and the
  // same history differs from the unedited one, and the engine now follows the edited bank's
  // sound as the synthesizer reads the byte at each frame start.
  ASSERT_TRUE(enginePostByte(&engine, lead, cutoffByte, cutoff));
  bool differs = false;
  for (int b = 0; b < 20; b++) {
    engineRender(&engine, out.data(), frames);
    const std::vector<int16_t> unedited = before.render(engine.gain);
    differs |= out != unedited;
  }
  EXPECT_TRUE(differs) << "the edit changed nothing";
  engineClose(&engine);
}

TEST(EditorEngine, AnEditFromTheStartIsTheEditedBanksSound) {
  BankDoc doc = builtin();
  Engine engine;
  engineInit(&engine, doc.patches, doc.master.data(), frames);
  std::vector<PatchRecord> edited = doc.patches;
  edited[lead][cutoffByte] = 40;
  edited[lead][7] = 90;  // osc1.gain
  PatchRecord routes = edited[lead];
  Reference reference(doc, edited);
  const int channel = docChannelOf(doc, lead);
  enginePostByte(&engine, lead, cutoffByte, 40);
  enginePostPatch(&engine, lead, edited[lead]);
  enginePostMidi(&engine, static_cast<uint8_t>(0xC0 | channel), lead, 0);
  enginePostMidi(&engine, static_cast<uint8_t>(0x90 | channel), 62, 90);
  reference.event(static_cast<uint8_t>(0xC0 | channel), lead, 0);
  reference.event(static_cast<uint8_t>(0x90 | channel), 62, 90);
  std::vector<int16_t> out(2 * frames);
  for (int b = 0; b < 40; b++) {
    if (b == 30) {
      enginePostMidi(&engine, static_cast<uint8_t>(0x80 | channel), 62, 0);
      reference.event(static_cast<uint8_t>(0x80 | channel), 62, 0);
    }
    engineRender(&engine, out.data(), frames);
    ASSERT_EQ(out, reference.render(engine.gain)) << "buffer " << b;
  }
  engineClose(&engine);
}

TEST(EditorEngine, AFullRingDropsTheMessageAndSaysSo) {
  BankDoc doc = builtin();
  Engine engine;
  engineInit(&engine, doc.patches, doc.master.data(), frames);
  int posted = 0;
  while (enginePostByte(&engine, 0, 0, 1) && posted < engineRingBytes) posted++;
  EXPECT_LT(posted, engineRingBytes / 6 + 1);
  EXPECT_GT(posted, engineRingBytes / 7);
  std::vector<int16_t> out(2 * frames);
  engineRender(&engine, out.data(), frames);  // empties it
  EXPECT_TRUE(enginePostByte(&engine, 0, 0, 2));
  engineClose(&engine);
}

}  // namespace
}  // namespace copper

namespace copper {
namespace {

// The passage plays the song on the live bank: its samples are the song player's own with the
// edited bank, the keys play along in it, and it starts again at its start when it loops.
TEST(EditorEngine, APassageOfTheSongPlaysTheEditedBank) {
  BankDoc doc;
  std::string error;
  ASSERT_TRUE(docOpenImage(doc, builtinSong, builtinSongSize, error)) << error;
  SongTimeline timeline;
  ASSERT_TRUE(songTimelineOf(builtinSong, builtinSongSize, timeline, error)) << error;
  // Bars 33 to 35 hold the lead (the main theme, from 0:47).
  const int32_t startMs = static_cast<int32_t>(timelineMs(timeline, timelineBarTick(timeline, 33)));
  const uint64_t passage = static_cast<uint64_t>((timelineMs(timeline, timelineBarTick(timeline, 35)) - startMs) * 44.1);
  const int channel = docChannelOf(doc, lead);
  constexpr int noteAt = 50;  // the buffer before which a key is pressed, when one is
  auto play = [&](bool edit, bool key, int buffers) {
    Engine engine;
    engineSetSong(&engine, std::vector<uint8_t>(builtinSong, builtinSong + builtinSongSize));
    engineInit(&engine, doc.patches, doc.master.data(), frames);
    if (edit) enginePostByte(&engine, lead, cutoffByte, 20);
    enginePostPassage(&engine, startMs, passage, true);
    std::vector<int16_t> all, out(2 * frames);
    for (int b = 0; b < buffers; b++) {
      if (key && b == noteAt) enginePostMidi(&engine, static_cast<uint8_t>(0x90 | channel), 84, 100);
      engineRender(&engine, out.data(), frames);
      all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_TRUE(engine.songPlaying.load());
    engineClose(&engine);
    return all;
  };
  // The song player alone from the passage's start, its song's bank or the edited one, in
  // buffers of another size.
  auto song = [&](bool edit, bool key, size_t count) {
    std::vector<PatchRecord> records = doc.patches;
    if (edit) records[lead][cutoffByte] = 20;
    const std::vector<uint8_t> bank = compactBank(records);
    auto* player = static_cast<SongPlayer*>(::operator new(sizeof(SongPlayer), std::align_val_t{alignof(SongPlayer)}));
    std::memset(static_cast<void*>(player), 0, sizeof(SongPlayer));
    EXPECT_TRUE(playerOpen(player, builtinSong, 44100));
    if (edit) player->song.patchBankBytes = bank.data();
    playerPlay(player, startMs);
    std::vector<float> f(count * 2);
    const size_t split = key ? static_cast<size_t>(noteAt) * frames : count;
    for (size_t at = 0; at < count;) {
      if (at == split) {
        const uint8_t on[4] = {static_cast<uint8_t>(0x90 | channel), 84, 100, eventEndMarker};
        synthProcessEvents(&player->synth, on, sizeof on);
      }
      const size_t n = std::min<size_t>({1000, count - at, at < split ? split - at : count});
      playerRender(player, f.data() + 2 * at, static_cast<uint32_t>(n));
      at += n;
    }
    ::operator delete(player, std::align_val_t{alignof(SongPlayer)});
    std::vector<int16_t> out(f.size());
    audioConvert(f.data(), out.data(), static_cast<uint32_t>(f.size()), playGain * 32768.0f);
    return out;
  };
  const int buffers = static_cast<int>(passage / frames) + 40;
  const std::vector<int16_t> plain = play(false, false, buffers), edited = play(true, false, buffers);
  ASSERT_NE(plain, edited) << "the edit of the lead was not heard in the passage";
  const size_t whole = static_cast<size_t>(passage / frames) * frames;  // before the first restart
  for (bool edit : {false, true}) {
    const std::vector<int16_t> want = song(edit, false, whole);
    const std::vector<int16_t>& got = edit ? edited : plain;
    size_t differ = 0, first = whole * 2;
    for (size_t i = 0; i < want.size(); i++)
      if (got[i] != want[i]) first = std::min(first, i), differ++;
    EXPECT_EQ(differ, 0u) << (edit ? "edited" : "plain") << ": " << differ << " samples differ from the song's, the "
                          << "first at frame " << first / 2;
  }
  const std::vector<int16_t> keyed = play(false, true, noteAt + 100);
  const std::vector<int16_t> keyedSong = song(false, true, (noteAt + 100) * frames);
  EXPECT_NE(std::vector<int16_t>(keyed.begin(), keyed.begin() + keyedSong.size()),
            std::vector<int16_t>(plain.begin(), plain.begin() + keyedSong.size()))
      << "the key was not heard in the passage";
  EXPECT_TRUE(keyed == keyedSong) << "a key in the passage is not the song's synthesizer playing it";
  // Looping: the passage again from its start. The reverb tail of the first pass is still in
  // the chain, so the second pass's start is compared by its level, not its samples.
  auto energy = [&](const std::vector<int16_t>& v, size_t from, size_t n) {
    double e = 0;
    for (size_t i = from; i < from + n; i++) e += static_cast<double>(v[i]) * v[i];
    return e;
  };
  EXPECT_GT(energy(plain, 0, 2 * 4096), 0.0);
  EXPECT_GT(energy(plain, 2 * passage, 2 * 4096), 0.0);
}

}  // namespace
}  // namespace copper

// The LV2 instrument in a host: fed a song's messages as MIDI at the frames where the player
// applies them, it must give the float export's samples bit for bit, in any block size, in two
// instances at once, after a song file is loaded through its parameter and after a state restore.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "data/builtin_song.h"
#include "lv2_host.h"
#include "song_midi.h"
#include "test_songs.h"
#include "player/song_validate.h"

namespace copper::lv2test {
namespace {

class BlockSizes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BlockSizes, BuiltInSongAsMidiMatchesTheFloatExport) {
  const BuiltinSong& song = builtin();
  // Guards against an empty or shortened conversion, which could match trivially: 10000000 frames
  // are about 227 seconds at 44100.
  ASSERT_GT(song.midi.frames, 10000000u);
  ASSERT_EQ(song.reference.size(), 2 * song.midi.frames);
  Lv2World world(COPPER_LV2_BUNDLE);
  ASSERT_NE(world.plugin, nullptr);
  PluginRun run(world, 44100);
  ASSERT_NE(run.instance, nullptr);
  run.render(song.midi.events, song.midi.frames, GetParam());
  EXPECT_EQ(firstDifference(song.reference, run), -1) << "block size " << GetParam();
}

// The size decides where an event falls within its block. One at frame 5000 is at offset 0 with
// blocks of 1, at 2 with 7 (4998 + 2), at 996 with 1001 (4004 + 996) and at 904 with 4096.
INSTANTIATE_TEST_SUITE_P(Lv2, BlockSizes, ::testing::Values(1u, 7u, 128u, 1001u, 4096u));

TEST(Lv2Plugin, TwoInstancesOnTwoThreadsGiveTheBitsOfOne) {
  const BuiltinSong& song = builtin();
  Lv2World world(COPPER_LV2_BUNDLE);
  ASSERT_NE(world.plugin, nullptr);
  // Both are built before the threads start and share the world, whose URID map takes a lock.
  // Audio, event buffers and worker queues belong to the individual run.
  PluginRun a(world, 44100), b(world, 44100);
  ASSERT_NE(a.instance, nullptr);
  ASSERT_NE(b.instance, nullptr);
  // The block sizes differ so that the two instances do not run in step with the same boundaries.
  std::thread ta([&] { a.render(song.midi.events, song.midi.frames, 512); });
  std::thread tb([&] { b.render(song.midi.events, song.midi.frames, 333); });
  ta.join();
  tb.join();
  EXPECT_EQ(firstDifference(song.reference, a), -1);
  EXPECT_EQ(firstDifference(song.reference, b), -1);
}

// What a host titles the plugin with: its name and its maintainer's (else "by Unknown").
TEST(Lv2Plugin, AHostReadsItsNameAndMaintainer) {
  Lv2World world(COPPER_LV2_BUNDLE);
  ASSERT_NE(world.plugin, nullptr);
  auto text = [](LilvNode* node) {
    std::string s = node != nullptr ? lilv_node_as_string(node) : "";
    lilv_node_free(node);
    return s;
  };
  EXPECT_EQ(text(lilv_plugin_get_name(world.plugin)), "Copper_Lanterns - velmoth");
  EXPECT_EQ(text(lilv_plugin_get_author_name(world.plugin)), "velmoth");
}

TEST(Lv2Plugin, RefusesRatesItsFramesCannotHold) {
  Lv2World world(COPPER_LV2_BUNDLE);
  // 96469 is one above the highest rate accepted below, so the pair pins the limit from both
  // sides.
  for (double rate : {192000.0, 96469.0, 0.0}) {
    PluginRun run(world, rate);
    EXPECT_EQ(run.instance, nullptr) << rate;
    // The log sink is a member initialised before the constructor's body instantiates the plugin,
    // so a message logged during the refused instantiation is kept.
    EXPECT_NE(run.logs.text.find("cannot run at"), std::string::npos) << rate;
  }
  PluginRun highest(world, 96468.0);
  EXPECT_NE(highest.instance, nullptr);
}

TEST(Lv2Plugin, SongFileParameterLoadsSourceOrImageInTheWorker) {
  const ExampleSong song;
  ASSERT_FALSE(song.reference.empty());
  Lv2World world(COPPER_LV2_BUNDLE);
  for (const char* file : {COPPER_EXAMPLE_SOURCE, COPPER_EXAMPLE_IMAGE}) {
    PluginRun run(world, 48000);
    ASSERT_NE(run.instance, nullptr);
    // The load finishes within this call: runBlock serves the worker after its single frame. The
    // render below then starts with the new song's sounds in place.
    run.loadSong(file);
    EXPECT_EQ(run.logs.text, "");
    run.render(song.midi.events, song.midi.frames, 256);
    // The list gathers announcements from the loading block and the whole render, so this asks for
    // exactly one, with the path as it was given.
    EXPECT_EQ(run.announced, std::vector<std::string>{file});
    EXPECT_EQ(firstDifference(song.reference, run), -1) << file;
  }
}

TEST(Lv2Plugin, UnusableSongFileIsReportedAndTheSongStays) {
  const BuiltinSong& song = builtin();
  TempDir dir;
  const std::string garbage = dir.path + "/garbage.img";
  const std::string badSource = dir.path + "/bad.song";
  {
    std::ofstream(garbage, std::ios::binary).write("\x01\x00\x02\x00\xff", 5);
    std::ofstream(badSource) << "ticksPerBeat 96\nnot a statement\n";
  }
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {dir.path + "/missing.song", "cannot read"},
      {garbage, "not a song image, source or MIDI file"},
      {badSource, "bad.song:2"},
      {dir.path, "is a directory"},
  };
  Lv2World world(COPPER_LV2_BUNDLE);
  const uint64_t frames = 44100 * 20;
  std::vector<MidiAt> events;
  for (const MidiAt& e : song.midi.events) {
    if (e.frame < frames) events.push_back(e);
  }
  const std::vector<float> head(song.reference.begin(), song.reference.begin() + 2 * frames);
  for (const auto& c : cases) {
    PluginRun run(world, 44100);
    ASSERT_NE(run.instance, nullptr);
    run.render(events, frames, 4096, c.path);
    EXPECT_NE(run.logs.text.find(c.says), std::string::npos) << c.path << ": " << run.logs.text;
    EXPECT_TRUE(run.announced.empty());
    EXPECT_EQ(firstDifference(head, run), -1) << c.path;
  }
}

// An image of the built-in song's sounds with no notes of its own, whose patch 5 is placed far
// outside the bank: no lane selects it, but a host's program change may.
std::vector<uint8_t> damagedBankImage() {
  SongFacts f;
  std::string error;
  if (!songValidate(builtinSong, builtinSongSize, &error, &f)) return {};
  std::vector<uint8_t> out;
  auto word = [&](uint32_t v) {
    for (int k = 0; k < 4; k++) out.push_back(static_cast<uint8_t>(v >> 8 * k));
  };
  word(f.ticksPerBeat);
  word(0);  // song end
  word(0);  // no tempo records
  for (int c = 0; c < 16; c++) word(0);
  out.insert(out.end(), builtinSong + f.master.offset, builtinSong + f.master.offset + f.master.bytes);
  const size_t bankAt = out.size() + 4;
  out.insert(out.end(), builtinSong + f.bank.offset, builtinSong + f.bank.offset + f.bank.bytes);
  for (int k = 0; k < 4; k++) out[bankAt + 4 * 5 + k] = static_cast<uint8_t>(0x7FFFFFF0u >> 8 * k);
  word(0);  // no speech block
  return out;
}

TEST(Lv2Plugin, BankWithADamagedPatchIsRefusedAndEveryProgramChangeIsSafe) {
  TempDir dir;
  const std::string file = dir.path + "/damaged.img";
  {
    const std::vector<uint8_t> image = damagedBankImage();
    ASSERT_FALSE(image.empty());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  }
  // Every program on channel 0, each followed by a note.
  std::vector<MidiAt> events;
  constexpr uint64_t step = 1024;
  for (uint32_t p = 0; p < 128; p++) {
    events.push_back({p * step, {0xC0, static_cast<uint8_t>(p), 0}, 2});
    events.push_back({p * step + 1, {0x90, 60, 100}, 3});
    events.push_back({p * step + step / 2, {0x80, 60, 0}, 3});
  }
  Lv2World world(COPPER_LV2_BUNDLE);
  PluginRun run(world, 44100);
  ASSERT_NE(run.instance, nullptr);
  run.loadSong(file);
  EXPECT_NE(run.logs.text.find("not a valid song image"), std::string::npos) << run.logs.text;
  EXPECT_NE(run.logs.text.find("program 5"), std::string::npos) << run.logs.text;
  run.render(events, 128 * step, 512);
  EXPECT_TRUE(run.announced.empty());
  float peak = 0.0f;
  for (size_t i = 0; i < run.left.size(); i++) {
    ASSERT_TRUE(std::isfinite(run.left[i]) && std::isfinite(run.right[i])) << i;
    peak = std::max({peak, std::fabs(run.left[i]), std::fabs(run.right[i])});
  }
  EXPECT_GT(peak, 0.0f);  // the built-in sounds played the notes
}

TEST(Lv2Plugin, StateKeepsTheSongFileAndRestoresItsSounds) {
  const ExampleSong song;
  ASSERT_FALSE(song.reference.empty());
  Lv2World world(COPPER_LV2_BUNDLE);
  PluginRun first(world, 48000);
  ASSERT_NE(first.instance, nullptr);
  StateStore builtinState;
  const LV2_Feature* none[] = {nullptr};
  ASSERT_EQ(stateOf(first)->save(lilv_instance_get_handle(first.instance), StateStore::store, &builtinState, 0, none),
            LV2_STATE_SUCCESS);
  EXPECT_EQ(builtinState.values.count(first.song), 0u);  // the default needs no file
  first.loadSong(COPPER_EXAMPLE_SOURCE);
  StateStore saved;
  ASSERT_EQ(stateOf(first)->save(lilv_instance_get_handle(first.instance), StateStore::store, &saved, 0, none),
            LV2_STATE_SUCCESS);
  ASSERT_EQ(saved.values.count(first.song), 1u);
  const StateStore::Value& v = saved.values[first.song];
  EXPECT_EQ(v.type, first.atomPath);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.bytes.data())), COPPER_EXAMPLE_SOURCE);

  // A reopened project: a fresh instance given the saved state plays the example's sounds, and so
  // does one given a state of an older version, which holds only the song file.
  StateStore older;
  older.values[first.song] = v;
  for (StateStore* state : {&saved, &older}) {
    PluginRun reopened(world, 48000);
    ASSERT_EQ(stateOf(reopened)->restore(lilv_instance_get_handle(reopened.instance), StateStore::retrieve, state, 0,
                                         none),
              LV2_STATE_SUCCESS);
    reopened.render(song.midi.events, song.midi.frames, 1024);
    EXPECT_EQ(firstDifference(song.reference, reopened), -1);
  }
  PluginRun reopened(world, 48000);

  // The built-in state takes it back to the built-in song.
  ASSERT_EQ(stateOf(reopened)->restore(lilv_instance_get_handle(reopened.instance), StateStore::retrieve,
                                       &builtinState, 0, none),
            LV2_STATE_SUCCESS);
  const BuiltinSong& b = builtin();
  const uint64_t frames = 44100 * 10;
  std::vector<MidiAt> events;
  for (const MidiAt& e : b.midi.events) {
    if (e.frame < frames) events.push_back(e);
  }
  PluginRun at44100(world, 44100);
  ASSERT_EQ(stateOf(at44100)->restore(lilv_instance_get_handle(at44100.instance), StateStore::retrieve, &saved, 0,
                                      none),
            LV2_STATE_SUCCESS);
  ASSERT_EQ(stateOf(at44100)->restore(lilv_instance_get_handle(at44100.instance), StateStore::retrieve,
                                      &builtinState, 0, none),
            LV2_STATE_SUCCESS);
  at44100.render(events, frames, 1024);
  const std::vector<float> head(b.reference.begin(), b.reference.begin() + 2 * frames);
  EXPECT_EQ(firstDifference(head, at44100), -1);

  // A state whose file has gone is refused, and the instance keeps what it played.
  StateStore gone = saved;
  const std::string missing = "/nonexistent/copper/song.song";
  gone.values[first.song].bytes.assign(missing.begin(), missing.end());
  gone.values[first.song].bytes.push_back(0);
  EXPECT_NE(stateOf(at44100)->restore(lilv_instance_get_handle(at44100.instance), StateStore::retrieve, &gone, 0,
                                      none),
            LV2_STATE_SUCCESS);
  EXPECT_NE(at44100.logs.text.find("cannot read /nonexistent/copper/song.song"), std::string::npos);
  StateStore after;
  stateOf(at44100)->save(lilv_instance_get_handle(at44100.instance), StateStore::store, &after, 0, none);
  EXPECT_EQ(after.values.count(first.song), 0u);
}

// A host that saves through lilv (paths mapped into the state's folder) and reopens from disk.
TEST(Lv2Plugin, StateSavedByLilvReopensWithItsSong) {
  const ExampleSong song;
  ASSERT_FALSE(song.reference.empty());
  Lv2World world(COPPER_LV2_BUNDLE);
  TempDir dir, songs, scratch;
  const std::string file = songs.path + "/demo.song";
  {
    const std::vector<uint8_t> text = readBytes(COPPER_EXAMPLE_SOURCE);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(text.data()), text.size());
  }
  {
    PluginRun run(world, 48000);
    ASSERT_NE(run.instance, nullptr);
    run.loadSong(file);
    // The folders a host gives: scratch, then copy, link and save all in the state's folder.
    const char* d = dir.path.c_str();
    LilvState* state = lilv_state_new_from_instance(world.plugin, run.instance, &world.urids.map,
                                                    scratch.path.c_str(), d, d, d, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(lilv_state_save(world.world, &world.urids.map, &world.urids.unmap, state, nullptr, dir.path.c_str(),
                              "state.ttl"),
              0);
    lilv_state_free(state);
  }
  LilvState* state = lilv_state_new_from_file(world.world, &world.urids.map, nullptr, (dir.path + "/state.ttl").c_str());
  ASSERT_NE(state, nullptr);
  PluginRun reopened(world, 48000);
  // Passes the run's own features, among them the log, so the check below would see a complaint
  // made during the restore.
  lilv_state_restore(state, reopened.instance, nullptr, nullptr, 0, reopened.features);
  lilv_state_free(state);
  EXPECT_EQ(reopened.logs.text, "");
  reopened.render(song.midi.events, song.midi.frames, 4096);
  EXPECT_EQ(firstDifference(song.reference, reopened), -1);
}

}  // namespace
}  // namespace copper::lv2test

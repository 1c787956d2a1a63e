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
#include "player/song_player.h"
#include "player/song_validate.h"
#include "player/wave_export.h"

namespace copper::lv2test {
namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/copper-lv2-XXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
};

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The float export of a song, as copper-render --format f32 writes it: interleaved samples.
std::vector<float> exportFloat(const uint8_t* image, uint32_t rate) {
  TempDir dir;
  const std::string file = dir.path + "/song.wav";
  std::unique_ptr<SongPlayer> player(new SongPlayer());
  if (!playerOpen(player.get(), image, rate)) return {};
  WaveExportOptions options;
  options.format = WaveFormat::f32;
  WaveExportResult result;
  if (!waveExport(player.get(), file.c_str(), options, &result)) return {};
  const std::vector<uint8_t> bytes = readBytes(file);
  std::vector<float> samples((bytes.size() - floatWaveHeaderBytes) / 4);
  std::memcpy(samples.data(), bytes.data() + floatWaveHeaderBytes, samples.size() * 4);
  return samples;
}

// Index of the first stereo frame where the plugin's output differs, or -1.
int64_t firstDifference(const std::vector<float>& interleaved, const PluginRun& run) {
  const size_t frames = interleaved.size() / 2;
  if (run.left.size() != frames) return 0;
  for (size_t i = 0; i < frames; i++) {
    if (std::memcmp(&interleaved[2 * i], &run.left[i], 4) || std::memcmp(&interleaved[2 * i + 1], &run.right[i], 4)) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

struct BuiltinSong {
  SongMidi midi = songMidi(builtinSong, 44100);
  std::vector<float> reference = exportFloat(builtinSong, 44100);
};
const BuiltinSong& builtin() {
  static const BuiltinSong song;
  return song;
}

class BlockSizes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BlockSizes, BuiltInSongAsMidiMatchesTheFloatExport) {
  const BuiltinSong& song = builtin();
  ASSERT_GT(song.midi.frames, 10000000u);
  ASSERT_EQ(song.reference.size(), 2 * song.midi.frames);
  Lv2World world(COPPER_LV2_BUNDLE);
  ASSERT_NE(world.plugin, nullptr);
  PluginRun run(world, 44100);
  ASSERT_NE(run.instance, nullptr);
  run.render(song.midi.events, song.midi.frames, GetParam());
  EXPECT_EQ(firstDifference(song.reference, run), -1) << "block size " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Lv2, BlockSizes, ::testing::Values(1u, 7u, 128u, 1001u, 4096u));

TEST(Lv2Plugin, TwoInstancesOnTwoThreadsGiveTheBitsOfOne) {
  const BuiltinSong& song = builtin();
  Lv2World world(COPPER_LV2_BUNDLE);
  ASSERT_NE(world.plugin, nullptr);
  PluginRun a(world, 44100), b(world, 44100);
  ASSERT_NE(a.instance, nullptr);
  ASSERT_NE(b.instance, nullptr);
  std::thread ta([&] { a.render(song.midi.events, song.midi.frames, 512); });
  std::thread tb([&] { b.render(song.midi.events, song.midi.frames, 333); });
  ta.join();
  tb.join();
  EXPECT_EQ(firstDifference(song.reference, a), -1);
  EXPECT_EQ(firstDifference(song.reference, b), -1);
}

TEST(Lv2Plugin, RefusesRatesItsFramesCannotHold) {
  Lv2World world(COPPER_LV2_BUNDLE);
  for (double rate : {192000.0, 96469.0, 0.0}) {
    PluginRun run(world, rate);
    EXPECT_EQ(run.instance, nullptr) << rate;
    EXPECT_NE(run.logs.text.find("cannot run at"), std::string::npos) << rate;
  }
  PluginRun highest(world, 96468.0);
  EXPECT_NE(highest.instance, nullptr);
}

// The example song, loaded by the plugin from its source and from its image, against the
// float export of the image the build compiled.
struct ExampleSong {
  std::vector<uint8_t> image = readBytes(COPPER_EXAMPLE_IMAGE);
  SongMidi midi;
  std::vector<float> reference;
  ExampleSong() {
    if (image.empty()) return;
    midi = songMidi(image.data(), 48000);
    reference = exportFloat(image.data(), 48000);
  }
};

TEST(Lv2Plugin, SongFileParameterLoadsSourceOrImageInTheWorker) {
  const ExampleSong song;
  ASSERT_FALSE(song.reference.empty());
  Lv2World world(COPPER_LV2_BUNDLE);
  for (const char* file : {COPPER_EXAMPLE_SOURCE, COPPER_EXAMPLE_IMAGE}) {
    PluginRun run(world, 48000);
    ASSERT_NE(run.instance, nullptr);
    run.loadSong(file);
    EXPECT_EQ(run.logs.text, "");
    run.render(song.midi.events, song.midi.frames, 256);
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
      {garbage, "not a valid song image"},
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

// What a host keeps of the plugin's state, and hands back.
struct StateStore {
  struct Value {
    std::vector<uint8_t> bytes;
    uint32_t type, flags;
  };
  std::map<uint32_t, Value> values;
  static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                                uint32_t flags) {
    const auto* b = static_cast<const uint8_t*>(value);
    static_cast<StateStore*>(h)->values[key] = {std::vector<uint8_t>(b, b + size), type, flags};
    return LV2_STATE_SUCCESS;
  }
  static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
    auto& v = static_cast<StateStore*>(h)->values;
    auto it = v.find(key);
    if (it == v.end()) return nullptr;
    *size = it->second.bytes.size();
    *type = it->second.type;
    *flags = it->second.flags;
    return it->second.bytes.data();
  }
};

const LV2_State_Interface* stateOf(PluginRun& run) {
  return static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(run.instance, LV2_STATE__interface));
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
  EXPECT_TRUE(builtinState.values.empty());  // the default needs no file
  first.loadSong(COPPER_EXAMPLE_SOURCE);
  StateStore saved;
  ASSERT_EQ(stateOf(first)->save(lilv_instance_get_handle(first.instance), StateStore::store, &saved, 0, none),
            LV2_STATE_SUCCESS);
  ASSERT_EQ(saved.values.size(), 1u);
  const StateStore::Value& v = saved.values.begin()->second;
  EXPECT_EQ(v.type, first.atomPath);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.bytes.data())), COPPER_EXAMPLE_SOURCE);

  // A reopened project: a fresh instance given the saved state plays the example's sounds.
  PluginRun reopened(world, 48000);
  ASSERT_EQ(stateOf(reopened)->restore(lilv_instance_get_handle(reopened.instance), StateStore::retrieve, &saved, 0,
                                       none),
            LV2_STATE_SUCCESS);
  reopened.render(song.midi.events, song.midi.frames, 1024);
  EXPECT_EQ(firstDifference(song.reference, reopened), -1);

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
  gone.values.begin()->second.bytes.assign(missing.begin(), missing.end());
  gone.values.begin()->second.bytes.push_back(0);
  EXPECT_NE(stateOf(at44100)->restore(lilv_instance_get_handle(at44100.instance), StateStore::retrieve, &gone, 0,
                                      none),
            LV2_STATE_SUCCESS);
  EXPECT_NE(at44100.logs.text.find("cannot read /nonexistent/copper/song.song"), std::string::npos);
  StateStore after;
  stateOf(at44100)->save(lilv_instance_get_handle(at44100.instance), StateStore::store, &after, 0, none);
  EXPECT_TRUE(after.values.empty());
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
  lilv_state_restore(state, reopened.instance, nullptr, nullptr, 0, reopened.features);
  lilv_state_free(state);
  EXPECT_EQ(reopened.logs.text, "");
  reopened.render(song.midi.events, song.midi.frames, 4096);
  EXPECT_EQ(firstDifference(song.reference, reopened), -1);
}

}  // namespace
}  // namespace copper::lv2test

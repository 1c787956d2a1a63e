// The plugin as an instrument shaped in the host: edits through its control ports, presets,
// the saved bank and the bank written out, each held against the synthesizer playing a bank
// that holds the edited bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>

#include "lv2_host.h"
#include "player/song_container.h"
#include "song_midi.h"
#include "synth/synth.h"
#include "test_songs.h"

// The replaced new and delete pair malloc with free throughout the program, which GCC cannot see
// at the inlined call sites.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The test program's allocations, counted while a run() is under way (the plugin's operator new
// resolves to this one). Its deletes go with it, so that a sanitizer's own operator delete never
// frees what this malloc gave.
void* operator new(size_t size) {
  if (copper::lv2test::countingAllocations) copper::lv2test::allocationsCounted++;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (copper::lv2test::countingAllocations) copper::lv2test::allocationsCounted++;
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace copper::lv2test {
namespace {

namespace P = lv2ports;

uint32_t word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A bank as the test models it: the patch records, and each program's route slots as the
// controls edit them (a slot whose destination is none is left out of the record).
struct ModelBank {
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::vector<std::array<uint8_t, 3>>> slots;

  explicit ModelBank(const uint8_t* bank) {
    const uint32_t programs = word(bank) / 4;
    for (uint32_t p = 0; p < programs; p++) {
      const uint8_t* r = bank + word(bank + 4 * p);
      records.emplace_back(r, r + 90 + 3 * r[89]);
      slots.emplace_back();
      for (int k = 0; k < r[89]; k++) slots.back().push_back({r[90 + 3 * k], r[91 + 3 * k], r[92 + 3 * k]});
    }
  }
  // What the control with this port index does to program p.
  void set(int p, int port, int value) {
    std::vector<uint8_t>& r = records[p];
    if (port < static_cast<int>(P::firstRoute)) {
      r[port - P::firstByte] = static_cast<uint8_t>(value);
      return;
    }
    const size_t k = (port - P::firstRoute) / 3, field = (port - P::firstRoute) % 3;
    while (slots[p].size() <= k) slots[p].push_back({0, 64, P::routeNone});
    slots[p][k][field] = static_cast<uint8_t>(value);
    r.resize(90);
    r[89] = 0;
    for (const auto& s : slots[p]) {
      if (s[2] >= P::routeNone) continue;
      r.insert(r.end(), s.begin(), s.end());
      r[89]++;
    }
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(4 * records.size());
    for (size_t p = 0; p < records.size(); p++) {
      const uint32_t at = static_cast<uint32_t>(b.size());
      for (int i = 0; i < 4; i++) b[4 * p + i] = static_cast<uint8_t>(at >> (8 * i));
      b.insert(b.end(), records[p].begin(), records[p].end());
    }
    return b;
  }
};

const uint8_t* imageBank(const uint8_t* image, size_t* size) {
  SongContainer s;
  songParse(&s, image);
  *size = word(s.patchBankBytes - 4);
  return s.patchBankBytes;
}

// The synthesizer alone, as the player sets it up for the image, over the bank the model holds:
// before the block that starts at frame f, edit(f, model) may change the model, whose bytes the
// instance then reads from its next frame start on.
std::vector<float> synthRenderModel(const uint8_t* image, ModelBank model, const std::vector<MidiAt>& events,
                                    uint64_t frames, uint32_t block,
                                    const std::function<bool(uint64_t, ModelBank&)>& edit) {
  SongContainer song;
  songParse(&song, image);
  auto* inst = static_cast<SynthInstance*>(::operator new(synthInstanceSize(), std::align_val_t{alignof(SynthInstance)}));
  std::vector<uint8_t> bank = model.bytes();
  synthInit(inst, bank.data(), 44100);
  synthSetMasterParams(inst, song.masterParamBytes);
  synthSetSpeechTexts(inst, song.speechTexts);
  std::vector<float> out(2 * frames);
  uint64_t done = 0;
  size_t next = 0;
  for (uint64_t at = 0; at < frames; at += block) {
    if (edit && edit(at, model)) {
      bank = model.bytes();
      inst->patchBank = bank.data();
    }
    const uint64_t end = std::min<uint64_t>(at + block, frames);
    for (; next < events.size() && events[next].frame < end; next++) {
      synthRender(inst, out.data() + 2 * done, static_cast<int>(events[next].frame - done), nullptr, 0);
      done = events[next].frame;
      uint8_t stream[4] = {events[next].bytes[0], events[next].bytes[1], events[next].bytes[2], 0};
      stream[events[next].size] = 0xFD;
      synthProcessEvents(inst, stream, events[next].size + 1);
    }
    synthRender(inst, out.data() + 2 * done, static_cast<int>(end - done), nullptr, 0);
    done = end;
  }
  ::operator delete(inst, std::align_val_t{alignof(SynthInstance)});
  return out;
}

std::vector<MidiAt> eventsBefore(uint64_t frames) {
  std::vector<MidiAt> events;
  for (const MidiAt& e : builtin().midi.events) {
    if (e.frame < frames) events.push_back(e);
  }
  return events;
}

// One edit through the controls: a program, a control and its value, before a block.
struct Edit {
  uint64_t frame;
  int program;
  const char* symbol;
  int value;
};

// Programs 0 (the pad), 5 (the arpeggio) and 11 (the sub) sound in the first bars.
const std::vector<Edit>& edits() {
  static const std::vector<Edit> list = {
      {44100 * 3, 0, "filter1_cutoff", 95},
      {44100 * 3, 0, "send_delay", 30},
      {44100 * 5, 11, "osc1_mode", 1},
      {44100 * 5, 11, "env1_release", 40},
      {44100 * 7, 0, "route2_amount", 100},
      {44100 * 9, 5, "route9_source", 10},
      {44100 * 9, 5, "route9_amount", 90},
      {44100 * 9, 5, "route9_destination", 5},  // a new route: lfo1 to osc1.detune
      // A control moves only from the value it shows: the first route, shown as none until now,
      // is given another destination, then taken out.
      {44100 * 10, 5, "route1_destination", 60},
      {44100 * 11, 5, "route1_destination", P::routeNone},
      {44100 * 12, 5, "voiceLimit", 2},
      {44100 * 13, 5, "filter1_resonance", 90},
  };
  return list;
}

// The controls and the model both take the edits due before the block at frame at.
struct EditPlayer {
  PluginRun& run;
  size_t next = 0;
  void operator()(uint64_t at) {
    for (; next < edits().size() && edits()[next].frame <= at; next++) {
      run.set("program", static_cast<float>(edits()[next].program));
      run.set(edits()[next].symbol, static_cast<float>(edits()[next].value));
      // The program first, alone: a block takes the program and then the controls that moved.
      if (next + 1 < edits().size() && edits()[next + 1].frame == edits()[next].frame &&
          edits()[next + 1].program != edits()[next].program) {
        return;
      }
    }
  }
};

// Every edit of the list in blocks of no frames, the program chosen in a block of its own.
void applyEdits(PluginRun& run) {
  run.runEmpty();
  for (const Edit& e : edits()) {
    run.set("program", static_cast<float>(e.program));
    run.runEmpty();
    run.set(e.symbol, static_cast<float>(e.value));
    run.runEmpty();
  }
}

class Lv2Params : public ::testing::Test {
 protected:
  Lv2World world{COPPER_LV2_BUNDLE};
  LV2_URID id(const char* uri) { return world.urids.map.map(world.urids.map.handle, uri); }
  std::vector<uint8_t> savedBank(PluginRun& run) {
    StateStore state;
    const LV2_Feature* none[] = {nullptr};
    EXPECT_EQ(stateOf(run)->save(lilv_instance_get_handle(run.instance), StateStore::store, &state, 0, none),
              LV2_STATE_SUCCESS);
    return state.values[id(P::bankKey)].bytes;
  }
};

TEST_F(Lv2Params, EditsBeforeTheNotesGiveTheExportOfABankHoldingThem) {
  const uint64_t frames = 44100 * 20;
  std::vector<uint8_t> image(builtinSong, builtinSong + builtinSongSize);
  size_t bankSize = 0;
  uint8_t* bank = const_cast<uint8_t*>(imageBank(image.data(), &bankSize));
  const struct {
    int program;
    const char* symbol;
    int byte, value;
  } cases[] = {
      {0, "filter1_cutoff", 21, 90}, {0, "env1_attack", 32, 20},  {0, "route3_amount", 90 + 3 * 2 + 1, 110},
      {5, "osc2_mode", 8, 3},        {5, "delay_mix", 72, 20},    {11, "transpose", 1, 70},
  };
  PluginRun run(world, 44100);
  ASSERT_NE(run.instance, nullptr);
  run.runEmpty();  // the first block takes the controls as they stand
  for (const auto& c : cases) {
    bank[word(bank + 4 * c.program) + c.byte] = static_cast<uint8_t>(c.value);
    run.set("program", static_cast<float>(c.program));
    run.runEmpty();
    run.set(c.symbol, static_cast<float>(c.value));
    run.runEmpty();
  }
  const std::vector<float> reference = exportFloat(image.data(), 44100);
  ASSERT_GE(reference.size(), 2 * frames);
  run.render(eventsBefore(frames), frames, 333);
  const std::vector<float> head(reference.begin(), reference.begin() + 2 * frames);
  EXPECT_EQ(firstDifference(head, run), -1);
  EXPECT_NE(firstDifference(std::vector<float>(builtin().reference.begin(), builtin().reference.begin() + 2 * frames), run),
            -1)
      << "the edits changed nothing that is heard";
  EXPECT_EQ(run.logs.text, "");
}

TEST_F(Lv2Params, EditsBetweenBlocksGiveTheSynthesizerPlayingTheEditedBytesFromThatFrame) {
  const uint64_t frames = 44100 * 16;
  const std::vector<MidiAt> events = eventsBefore(frames);
  size_t bankSize = 0;
  const ModelBank start(imageBank(builtinSong, &bankSize));
  for (uint32_t block : {64u, 500u}) {
    PluginRun run(world, 44100);
    ASSERT_NE(run.instance, nullptr);
    EditPlayer player{run};
    run.render(events, frames, block, std::string(), std::ref(player));
    EXPECT_EQ(player.next, edits().size());
    size_t next = 0;
    PluginRun* r = &run;
    const std::vector<float> reference = synthRenderModel(
        builtinSong, start, events, frames, block, [&](uint64_t at, ModelBank& m) {
          bool changed = false;
          for (; next < edits().size() && edits()[next].frame <= at; next++) {
            m.set(edits()[next].program, r->port(edits()[next].symbol), edits()[next].value);
            changed = true;
          }
          return changed;
        });
    EXPECT_EQ(firstDifference(reference, run), -1) << "blocks of " << block;
    ModelBank end = start;
    for (const Edit& e : edits()) end.set(e.program, run.port(e.symbol), e.value);
    EXPECT_EQ(savedBank(run), end.bytes());
    EXPECT_NE(firstDifference(std::vector<float>(builtin().reference.begin(), builtin().reference.begin() + 2 * frames), run),
              -1);
    EXPECT_EQ(run.logs.text, "");
  }
}

TEST_F(Lv2Params, APresetLoadsIntoTheEditedProgramAndItsControls) {
  LilvNode* uri = lilv_new_uri(world.world, (std::string(P::presetPrefix) + "copper_lanterns:1").c_str());
  lilv_world_load_resource(world.world, uri);
  LilvState* preset = lilv_state_new_from_world(world.world, &world.urids.map, uri);
  lilv_node_free(uri);
  ASSERT_NE(preset, nullptr);
  EXPECT_STREQ(lilv_state_get_label(preset), "Glass Bell");
  PluginRun run(world, 44100);
  ASSERT_NE(run.instance, nullptr);
  run.set("program", 0);  // the pad becomes the bell
  run.runEmpty();
  lilv_state_restore(preset, run.instance, PluginRun::setPortValue, &run, 0, run.features);
  lilv_state_free(preset);
  size_t bankSize = 0;
  ModelBank model(imageBank(builtinSong, &bankSize));
  EXPECT_EQ(run.controls[run.port("filter1_cutoff")], model.records[1][21]);
  EXPECT_EQ(run.controls[run.port("route5_destination")], model.records[1][90 + 3 * 4 + 2]);
  EXPECT_EQ(run.controls[run.port("route6_destination")], P::routeNone);
  run.runEmpty();
  model.records[0] = model.records[1];
  EXPECT_EQ(savedBank(run), model.bytes());
  const uint64_t frames = 44100 * 10;
  const std::vector<MidiAt> events = eventsBefore(frames);
  run.render(events, frames, 256);
  EXPECT_EQ(firstDifference(synthRenderModel(builtinSong, model, events, frames, 256, nullptr), run), -1);
  EXPECT_EQ(run.logs.text, "");
}

// The program names a host reads through the MIDNAM extension, and its update after a preset.
TEST_F(Lv2Params, ProgramNamesReachTheHostAndFollowAPreset) {
  struct Names {
    char* (*midnam)(LV2_Handle);
    char* (*model)(LV2_Handle);
    void (*free)(char*);
  };
  PluginRun run(world, 44100);
  ASSERT_NE(run.instance, nullptr);
  const auto* names = static_cast<const Names*>(
      lilv_instance_get_extension_data(run.instance, "http://ardour.org/lv2/midnam#interface"));
  ASSERT_NE(names, nullptr);
  auto document = [&] {
    char* text = names->midnam(lilv_instance_get_handle(run.instance));
    std::string s = text;
    names->free(text);
    return s;
  };
  const std::string before = document();
  EXPECT_NE(before.find("<Patch Number=\"3\" Name=\"3 Copper Lead\" ProgramChange=\"3\"/>"), std::string::npos) << before;
  EXPECT_NE(before.find("<Patch Number=\"11\" Name=\"11 Sub\""), std::string::npos);
  EXPECT_EQ(before.find("Number=\"12\""), std::string::npos);
  char* model = names->model(lilv_instance_get_handle(run.instance));
  EXPECT_NE(before.find(std::string("<Model>") + model + "</Model>"), std::string::npos);
  names->free(model);

  LilvNode* uri = lilv_new_uri(world.world, (std::string(P::presetPrefix) + "first_song:0").c_str());
  lilv_world_load_resource(world.world, uri);
  LilvState* preset = lilv_state_new_from_world(world.world, &world.urids.map, uri);
  lilv_node_free(uri);
  ASSERT_NE(preset, nullptr);
  run.set("program", 3);
  run.runEmpty();
  const int updates = run.namesUpdates;
  lilv_state_restore(preset, run.instance, PluginRun::setPortValue, &run, 0, run.features);
  lilv_state_free(preset);
  EXPECT_GT(run.namesUpdates, updates);
  EXPECT_NE(document().find("Name=\"3 Pluck\""), std::string::npos);
}

// What a UI needs to set the host's controls to the program: the edited patch on the notify
// port at the start, after choosing a program and on a patch:Get.
TEST_F(Lv2Params, TheEditedPatchIsShownOnTheNotifyPort) {
  size_t bankSize = 0;
  ModelBank model(imageBank(builtinSong, &bankSize));
  PluginRun run(world, 44100);
  ASSERT_NE(run.instance, nullptr);
  run.runEmpty();
  ASSERT_EQ(run.shown.size(), 1u);
  EXPECT_EQ(run.shown[0].program, 0);
  EXPECT_EQ(run.shown[0].record, model.records[0]);
  EXPECT_EQ(run.shown[0].name, "Lantern Pad");
  run.set("program", 3);
  run.runEmpty();
  ASSERT_EQ(run.shown.size(), 2u);
  EXPECT_EQ(run.shown[1].program, 3);
  EXPECT_EQ(run.shown[1].record, model.records[3]);
  EXPECT_EQ(run.shown[1].name, "Copper Lead");
  run.set("filter1_cutoff", 12);
  run.runEmpty();
  EXPECT_EQ(run.shown.size(), 2u) << "a control's own change needs no report";
  model.set(3, run.port("filter1_cutoff"), 12);
  run.left.assign(1, 0.0f);
  run.right.assign(1, 0.0f);
  run.beginControl();
  lv2_atom_forge_frame_time(&run.forge, 0);
  LV2_Atom_Forge_Frame get;
  lv2_atom_forge_object(&run.forge, &get, 0, id(LV2_PATCH__Get));
  lv2_atom_forge_pop(&run.forge, &get);
  run.endControl();
  run.runBlock(0, 0);
  ASSERT_EQ(run.shown.size(), 3u);
  EXPECT_EQ(run.shown[2].record, model.records[3]);
  run.set("program", 30);  // beyond the bank: nothing to show
  run.runEmpty();
  EXPECT_EQ(run.shown.size(), 3u);
}

TEST_F(Lv2Params, SavedStateRestoresTheEditedBankBitExactAndRefusesADamagedOne) {
  PluginRun edited(world, 44100);
  ASSERT_NE(edited.instance, nullptr);
  applyEdits(edited);
  size_t bankSize = 0;
  ModelBank model(imageBank(builtinSong, &bankSize));
  for (const Edit& e : edits()) model.set(e.program, edited.port(e.symbol), e.value);
  StateStore saved;
  const LV2_Feature* none[] = {nullptr};
  ASSERT_EQ(stateOf(edited)->save(lilv_instance_get_handle(edited.instance), StateStore::store, &saved, 0, none),
            LV2_STATE_SUCCESS);
  ASSERT_EQ(saved.values[id(P::bankKey)].bytes, model.bytes());
  EXPECT_EQ(saved.values.count(id(P::songUri)), 0u);  // the built-in song's master settings and texts

  PluginRun reopened(world, 44100);
  ASSERT_EQ(stateOf(reopened)->restore(lilv_instance_get_handle(reopened.instance), StateStore::retrieve, &saved, 0, none),
            LV2_STATE_SUCCESS);
  StateStore again;
  stateOf(reopened)->save(lilv_instance_get_handle(reopened.instance), StateStore::store, &again, 0, none);
  EXPECT_EQ(again.values[id(P::bankKey)].bytes, model.bytes());
  EXPECT_EQ(again.values[id(P::namesKey)].bytes, saved.values[id(P::namesKey)].bytes);
  const std::string names(reinterpret_cast<const char*>(again.values[id(P::namesKey)].bytes.data()));
  EXPECT_EQ(names.substr(0, names.find('\n')), "Lantern Pad");
  const uint64_t frames = 44100 * 8;
  const std::vector<MidiAt> events = eventsBefore(frames);
  reopened.render(events, frames, 1024);
  EXPECT_EQ(firstDifference(synthRenderModel(builtinSong, model, events, frames, 1024, nullptr), reopened), -1);

  // Damaged states: each refused with a message, the edited bank left as it was.
  struct Damage {
    const char* what;
    std::function<void(StateStore&)> apply;
  };
  const Damage damages[] = {
      {"cut short", [&](StateStore& s) { s.values[id(P::bankKey)].bytes.resize(100); }},
      {"a table pointing past its end",
       [&](StateStore& s) { s.values[id(P::bankKey)].bytes[4] = 0xF0; s.values[id(P::bankKey)].bytes[5] = 0xFF; }},
      {"of the wrong type", [&](StateStore& s) { s.values[id(P::bankKey)].type = id(LV2_ATOM__String); }},
      {"empty", [&](StateStore& s) { s.values[id(P::bankKey)].bytes.clear(); }},
  };
  for (const Damage& d : damages) {
    StateStore broken = saved;
    d.apply(broken);
    PluginRun target(world, 44100);
    ASSERT_EQ(stateOf(target)->restore(lilv_instance_get_handle(target.instance), StateStore::retrieve, &saved, 0, none),
              LV2_STATE_SUCCESS);
    EXPECT_NE(stateOf(target)->restore(lilv_instance_get_handle(target.instance), StateStore::retrieve, &broken, 0, none),
              LV2_STATE_SUCCESS)
        << d.what;
    EXPECT_NE(target.logs.text.find("the sound stays as it was"), std::string::npos) << d.what << ": " << target.logs.text;
    EXPECT_EQ(savedBank(target), model.bytes()) << d.what;
  }
}

TEST_F(Lv2Params, TheBankWrittenOutCompilesToTheSameBytesAndLoadsBack) {
  TempDir dir;
  const std::string file = dir.path + "/edited.song";
  PluginRun run(world, 44100);
  ASSERT_NE(run.instance, nullptr);
  applyEdits(run);
  const std::vector<uint8_t> bank = savedBank(run);
  // Another instance writing the same file at the same time: its temporary file is left alone,
  // and none of this one's stays behind.
  const std::string other = file + ".partial";
  std::ofstream(other, std::ios::binary) << "another instance's bank, half written\n";
  run.setPath(id(P::bankOutUri), file);
  EXPECT_NE(run.logs.text.find("wrote the bank (12 programs) to " + file), std::string::npos) << run.logs.text;
  const std::vector<uint8_t> otherBytes = readBytes(other);
  EXPECT_EQ(std::string(otherBytes.begin(), otherBytes.end()), "another instance's bank, half written\n");
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 2) << "a temporary file was left in " << dir.path;
  std::filesystem::remove(other);

  const std::string image = dir.path + "/edited.img";
  ASSERT_EQ(std::system((std::string(COPPER_SONGC) + " '" + file + "' --image '" + image + "'").c_str()), 0);
  const std::vector<uint8_t> compiled = readBytes(image);
  ASSERT_FALSE(compiled.empty());
  size_t size = 0;
  const uint8_t* compiledBank = imageBank(compiled.data(), &size);
  EXPECT_EQ(std::vector<uint8_t>(compiledBank, compiledBank + size), bank);
  const std::string text(reinterpret_cast<const char*>(readBytes(file).data()), readBytes(file).size());
  EXPECT_NE(text.find("patch 3 \"Copper Lead\"\n  voiceLimit 1\n  transpose 76\n"), std::string::npos);
  EXPECT_EQ(text.find("osc1.ring 0"), std::string::npos) << "a neutral value is written out";

  // Loaded through the song parameter, the bank file replaces the patches only.
  PluginRun loaded(world, 44100);
  loaded.loadSong(file);
  EXPECT_EQ(loaded.logs.text, "");
  EXPECT_EQ(savedBank(loaded), bank);
  const uint64_t frames = 44100 * 8;
  const std::vector<MidiAt> events = eventsBefore(frames);
  loaded.render(events, frames, 512);
  EXPECT_EQ(firstDifference(synthRenderModel(builtinSong, ModelBank(bank.data()), events, frames, 512, nullptr), loaded),
            -1);

  // A file that cannot be written leaves the bank and says why.
  run.setPath(id(P::bankOutUri), dir.path + "/missing/folder/bank.song");
  EXPECT_NE(run.logs.text.find("cannot create " + dir.path + "/missing/folder/bank.song: No such file or directory; no file was written"),
            std::string::npos) << run.logs.text;
  EXPECT_EQ(savedBank(run), bank);
}

// The audio thread allocates nothing: notes, edits of bytes and routes, a program change, a
// value held at its edge, a missing program, a bank written out and a song swapped in, in run()
// and in the worker's responses.
TEST_F(Lv2Params, RunAllocatesNothingWhateverTheControlsDo) {
  TempDir dir;
  PluginRun run(world, 44100);
  ASSERT_NE(run.instance, nullptr);
  run.runEmpty();
  // Counting sees the plugin's allocations: a state save makes some.
  StateStore state;
  const LV2_Feature* none[] = {nullptr};
  countingAllocations = true;
  stateOf(run)->save(lilv_instance_get_handle(run.instance), StateStore::store, &state, 0, none);
  countingAllocations = false;
  ASSERT_GT(allocationsCounted.exchange(0), 0);
  run.countAllocations = true;
  const uint64_t frames = 44100 * 4;
  uint64_t n = 0;
  run.render(eventsBefore(frames), frames, 256, std::string(), [&](uint64_t) {
    n++;
    run.set("program", n < 200 ? 0 : n < 400 ? 5 : 40);
    run.set("filter1_cutoff", static_cast<float>(n % 200));  // past 127 too
    run.set("route12_destination", static_cast<float>(n % 89));
    run.set("route12_amount", static_cast<float>(n % 129));
  });
  run.setPath(id(P::bankOutUri), dir.path + "/bank.song");
  run.setPath(id(P::songUri), COPPER_EXAMPLE_SOURCE);
  EXPECT_EQ(allocationsCounted.load(), 0);
  EXPECT_NE(run.logs.text.find("held at 127"), std::string::npos);
  EXPECT_NE(run.logs.text.find("program 40 is not in the bank"), std::string::npos);
  EXPECT_NE(run.logs.text.find("wrote the bank"), std::string::npos);
}

TEST_F(Lv2Params, OutOfRangeValuesAreHeldAndAMissingProgramIsIgnoredEachSaidOnce) {
  PluginRun run(world, 44100);
  ASSERT_NE(run.instance, nullptr);
  run.runEmpty();
  const std::vector<uint8_t> before = savedBank(run);
  run.set("filter1_cutoff", 300);
  run.runEmpty();
  run.set("filter1_cutoff", 200);
  run.runEmpty();
  run.set("osc1_mode", -3);
  run.runEmpty();
  std::vector<uint8_t> expected = before;
  expected[word(expected.data()) + 21] = 127;
  expected[word(expected.data()) + 2] = 0;
  EXPECT_EQ(savedBank(run), expected);
  EXPECT_NE(run.logs.text.find("filter1.cutoff 300 is outside 0 to 127; held at 127"), std::string::npos) << run.logs.text;
  EXPECT_EQ(run.logs.text.find("filter1.cutoff 200"), std::string::npos) << "said twice: " << run.logs.text;
  EXPECT_NE(run.logs.text.find("osc1.mode -3 is outside 0 to 7; held at 0"), std::string::npos) << run.logs.text;

  run.logs.text.clear();
  run.set("program", 40);
  run.runEmpty();
  run.set("env1_attack", 99);
  run.runEmpty();
  run.set("env1_decay", 99);
  run.runEmpty();
  EXPECT_EQ(savedBank(run), expected);
  EXPECT_NE(run.logs.text.find("program 40 is not in the bank (programs 0 to 11); env1.attack"), std::string::npos)
      << run.logs.text;
  EXPECT_EQ(run.logs.text.find("env1.decay"), std::string::npos) << run.logs.text;
}

}  // namespace
}  // namespace copper::lv2test

// A small LV2 host on lilv for the tests: loads the bundle from the build tree, runs an instance
// block by block with MIDI and patch messages at frame offsets, and serves its worker between
// blocks (as a host's worker thread would hand back its responses).
#pragma once
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "lv2/ports.h"

namespace copper::lv2test {

// Set while a run() is under way when a test counts what the audio thread allocates (the test
// program's operator new counts then).
inline std::atomic<bool> countingAllocations{false};
inline std::atomic<int> allocationsCounted{0};

constexpr char pluginUri[] = "urn:copper-lanterns:synth";
constexpr char songUri[] = "urn:copper-lanterns:song";

// One MIDI message at a frame of the whole render.
struct MidiAt {
  uint64_t frame;
  uint8_t bytes[3];
  uint32_t size;
};

struct UridMap {
  std::mutex lock;
  std::map<std::string, LV2_URID> ids;
  std::vector<std::string> names{""};
  LV2_URID_Map map{this, mapUri};
  LV2_URID_Unmap unmap{this, unmapUrid};

  static LV2_URID mapUri(LV2_URID_Map_Handle h, const char* uri) {
    auto* m = static_cast<UridMap*>(h);
    std::lock_guard<std::mutex> g(m->lock);
    auto [it, fresh] = m->ids.emplace(uri, static_cast<LV2_URID>(m->names.size()));
    if (fresh) m->names.push_back(uri);
    return it->second;
  }
  static const char* unmapUrid(LV2_URID_Unmap_Handle h, LV2_URID id) {
    auto* m = static_cast<UridMap*>(h);
    std::lock_guard<std::mutex> g(m->lock);
    return id < m->names.size() ? m->names[id].c_str() : nullptr;
  }
};

// The world with only the build tree's bundle loaded.
struct Lv2World {
  LilvWorld* world = lilv_world_new();
  const LilvPlugin* plugin = nullptr;
  UridMap urids;

  explicit Lv2World(const char* bundleDir) {
    std::string dir = std::string(bundleDir) + "/";
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, dir.c_str());
    lilv_world_load_specifications(world);
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
    LilvNode* uri = lilv_new_uri(world, pluginUri);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
  }
  ~Lv2World() { lilv_world_free(world); }
  Lv2World(const Lv2World&) = delete;
  Lv2World& operator=(const Lv2World&) = delete;
};

// Collects what the plugin logs, so a test can see that a refusal was reported.
struct LogSink {
  std::mutex lock;
  std::string text;
  LV2_Log_Log log{this, printfLog, vprintfLog};
  static int vprintfLog(LV2_Log_Handle h, LV2_URID, const char* fmt, va_list ap) {
    auto* s = static_cast<LogSink*>(h);
    char line[2048];
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    std::lock_guard<std::mutex> g(s->lock);
    s->text += line;
    return n;
  }
  static int printfLog(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vprintfLog(h, type, fmt, ap);
    va_end(ap);
    return n;
  }
};

struct PluginRun {
  Lv2World& w;
  LilvInstance* instance = nullptr;
  const LV2_Worker_Interface* worker = nullptr;
  LogSink logs;
  LV2_Worker_Schedule schedule{this, scheduleWork};
  LV2_Feature mapFeature{LV2_URID__map, &w.urids.map};
  LV2_Feature unmapFeature{LV2_URID__unmap, &w.urids.unmap};
  LV2_Feature scheduleFeature{LV2_WORKER__schedule, &schedule};
  LV2_Feature logFeature{LV2_LOG__log, &logs.log};
  // The program-names extension's update call, as Ardour offers it: counts the plugin's calls.
  struct NamesUpdate {
    void* handle;
    void (*update)(void*);
  } namesUpdate{this, [](void* h) { static_cast<PluginRun*>(h)->namesUpdates++; }};
  int namesUpdates = 0;
  LV2_Feature namesFeature{"http://ardour.org/lv2/midnam#update", &namesUpdate};
  const LV2_Feature* features[6] = {&mapFeature, &unmapFeature, &scheduleFeature, &logFeature, &namesFeature, nullptr};
  std::vector<std::vector<uint8_t>> requests, responses;
  std::vector<uint64_t> control = std::vector<uint64_t>(1 << 14);  // 128 KiB, 8-byte aligned
  std::vector<uint64_t> notify = std::vector<uint64_t>(1 << 11);
  std::vector<float> left, right;
  std::vector<float> controls = std::vector<float>(lv2ports::count);  // the control ports, as a host holds them
  std::vector<double>* runMicros = nullptr;  // when set, each run()'s time in microseconds
  bool countAllocations = false;             // count what each run() allocates
  LV2_Atom_Forge forge;
  LV2_URID atomPath, midiEvent, patchSet, patchProperty, patchValue, song;

  PluginRun(Lv2World& world, double rate) : w(world) {
    instance = lilv_plugin_instantiate(w.plugin, rate, features);
    if (instance) {
      worker = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    }
    lv2_atom_forge_init(&forge, &w.urids.map);
    auto id = [&](const char* uri) { return w.urids.map.map(w.urids.map.handle, uri); };
    atomPath = id(LV2_ATOM__Path);
    midiEvent = id(LV2_MIDI__MidiEvent);
    patchSet = id(LV2_PATCH__Set);
    patchProperty = id(LV2_PATCH__property);
    patchValue = id(LV2_PATCH__value);
    song = id(songUri);
    // The ports' defaults, as a host sets them before the first block.
    std::vector<float> defaults(lilv_plugin_get_num_ports(w.plugin));
    lilv_plugin_get_port_ranges_float(w.plugin, nullptr, nullptr, defaults.data());
    for (uint32_t i = lv2ports::program; i < lv2ports::count && i < defaults.size(); i++) controls[i] = defaults[i];
  }

  // The index of the control port with this symbol ("filter1_cutoff"), or -1.
  int port(const char* symbol) const {
    LilvNode* s = lilv_new_string(w.world, symbol);
    const LilvPort* p = lilv_plugin_get_port_by_symbol(w.plugin, s);
    lilv_node_free(s);
    return p ? static_cast<int>(lilv_port_get_index(w.plugin, p)) : -1;
  }
  void set(const char* symbol, float value) { controls.at(static_cast<size_t>(port(symbol))) = value; }
  static void setPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
    auto* r = static_cast<PluginRun*>(data);
    if (size == sizeof(float)) r->set(symbol, *static_cast<const float*>(value));
  }
  ~PluginRun() {
    if (instance) lilv_instance_free(instance);
  }
  PluginRun(const PluginRun&) = delete;
  PluginRun& operator=(const PluginRun&) = delete;

  static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
    auto* r = static_cast<PluginRun*>(h);
    const auto* b = static_cast<const uint8_t*>(data);
    // The host's queue is the host's: what it allocates is not the plugin's.
    const bool counting = countingAllocations.exchange(false);
    r->requests.emplace_back(b, b + size);
    countingAllocations = counting;
    return LV2_WORKER_SUCCESS;
  }
  static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
    auto* r = static_cast<PluginRun*>(h);
    const auto* b = static_cast<const uint8_t*>(data);
    r->responses.emplace_back(b, b + size);
    return LV2_WORKER_SUCCESS;
  }

  // The worker's jobs, then their responses, until neither queue holds anything.
  void serveWorker() {
    while (!requests.empty() || !responses.empty()) {
      auto jobs = std::move(requests);
      requests.clear();
      for (auto& j : jobs) worker->work(lilv_instance_get_handle(instance), respond, this, j.size(), j.data());
      auto done = std::move(responses);
      responses.clear();
      // The responses run on the audio thread, as run() does.
      for (auto& d : done) {
        countingAllocations = countAllocations;
        worker->work_response(lilv_instance_get_handle(instance), d.size(), d.data());
        countingAllocations = false;
      }
    }
  }

  LV2_Atom_Forge_Frame sequence;
  void beginControl() {
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(control.data()), control.size() * 8);
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
  }
  void endControl() { lv2_atom_forge_pop(&forge, &sequence); }
  void addMidi(uint32_t offset, const uint8_t* bytes, uint32_t size) {
    lv2_atom_forge_frame_time(&forge, offset);
    lv2_atom_forge_atom(&forge, size, midiEvent);
    lv2_atom_forge_write(&forge, bytes, size);
  }
  void addSongPath(uint32_t offset, const std::string& path) {
    lv2_atom_forge_frame_time(&forge, offset);
    LV2_Atom_Forge_Frame obj;
    lv2_atom_forge_object(&forge, &obj, 0, patchSet);
    lv2_atom_forge_key(&forge, patchProperty);
    lv2_atom_forge_urid(&forge, song);
    lv2_atom_forge_key(&forge, patchValue);
    lv2_atom_forge_path(&forge, path.c_str(), static_cast<uint32_t>(path.size()));
    lv2_atom_forge_pop(&forge, &obj);
  }

  // One block of n frames into left/right from `at`; the worker is served after it.
  void runBlock(uint32_t n, size_t at) {
    auto* out = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());
    out->atom.type = 0;
    out->atom.size = static_cast<uint32_t>(notify.size() * 8 - sizeof(LV2_Atom));
    lilv_instance_connect_port(instance, 0, control.data());
    lilv_instance_connect_port(instance, 1, notify.data());
    lilv_instance_connect_port(instance, 2, left.data() + at);
    lilv_instance_connect_port(instance, 3, right.data() + at);
    for (uint32_t i = lv2ports::program; i < lv2ports::count; i++) lilv_instance_connect_port(instance, i, &controls[i]);
    if (countAllocations) {
      countingAllocations = true;
      lilv_instance_run(instance, n);
      countingAllocations = false;
    } else if (runMicros) {
      const auto start = std::chrono::steady_clock::now();
      lilv_instance_run(instance, n);
      runMicros->push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    } else {
      lilv_instance_run(instance, n);
    }
    collectAnnouncements();
    serveWorker();
  }

  // The path values of the patch:Set messages for the song on the notify port, every block's;
  // and the edited patches shown there (program, record, name).
  std::vector<std::string> announced;
  struct ShownPatch {
    int program;
    std::vector<uint8_t> record;
    std::string name;
  };
  std::vector<ShownPatch> shown;
  void collectAnnouncements() {
    std::vector<std::string>& paths = announced;
    auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notify.data());
    const LV2_URID patchClass = w.urids.map.map(w.urids.map.handle, lv2ports::patchClass);
    LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
      if (ev->body.type != forge.Object) continue;
      const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
      if (obj->body.otype == patchClass) {
        const LV2_Atom *program = nullptr, *record = nullptr, *name = nullptr;
        lv2_atom_object_get(obj, w.urids.map.map(w.urids.map.handle, lv2ports::programKey), &program,
                            w.urids.map.map(w.urids.map.handle, lv2ports::patchKey), &record,
                            w.urids.map.map(w.urids.map.handle, lv2ports::patchNameKey), &name, 0);
        if (program && record && name) {
          const auto* bytes = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(record));
          shown.push_back({reinterpret_cast<const LV2_Atom_Int*>(program)->body,
                           std::vector<uint8_t>(bytes, bytes + record->size),
                           std::string(static_cast<const char*>(LV2_ATOM_BODY_CONST(name)),
                                       strnlen(static_cast<const char*>(LV2_ATOM_BODY_CONST(name)), name->size))});
        }
        continue;
      }
      if (obj->body.otype != patchSet) continue;
      const LV2_Atom* property = nullptr;
      const LV2_Atom* value = nullptr;
      lv2_atom_object_get(obj, patchProperty, &property, patchValue, &value, 0);
      if (property && reinterpret_cast<const LV2_Atom_URID*>(property)->body == song && value &&
          value->type == atomPath) {
        paths.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
      }
    }
  }

  // Asks for a song file in a block of one frame (its sound dropped); the worker's load is
  // swapped in after it, which starts the synthesizer afresh.
  void loadSong(const std::string& path) {
    left.assign(1, 0.0f);
    right.assign(1, 0.0f);
    beginControl();
    addSongPath(0, path);
    endControl();
    runBlock(1, 0);
  }

  // A block of no frames: the controls as they stand are applied (or, first, taken as they are).
  void runEmpty() {
    left.assign(1, 0.0f);
    right.assign(1, 0.0f);
    beginControl();
    endControl();
    runBlock(0, 0);
  }

  // A patch:Set of a path property in a block of no frames.
  void setPath(LV2_URID property, const std::string& path) {
    left.assign(1, 0.0f);
    right.assign(1, 0.0f);
    beginControl();
    lv2_atom_forge_frame_time(&forge, 0);
    LV2_Atom_Forge_Frame obj;
    lv2_atom_forge_object(&forge, &obj, 0, patchSet);
    lv2_atom_forge_key(&forge, patchProperty);
    lv2_atom_forge_urid(&forge, property);
    lv2_atom_forge_key(&forge, patchValue);
    lv2_atom_forge_path(&forge, path.c_str(), static_cast<uint32_t>(path.size()));
    lv2_atom_forge_pop(&forge, &obj);
    endControl();
    runBlock(0, 0);
  }

  // Renders frames in blocks of `block`, each event at its offset within its block; songAtStart,
  // when given, is asked for at frame 0 ahead of the MIDI. beforeBlock, when given, is called
  // with each block's first frame before the block runs (to move controls, as a host's
  // automation does).
  template <typename BeforeBlock = std::nullptr_t>
  void render(const std::vector<MidiAt>& events, uint64_t frames, uint32_t block,
              const std::string& songAtStart = std::string(), BeforeBlock beforeBlock = nullptr) {
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
    lilv_instance_activate(instance);
    size_t next = 0;
    for (uint64_t at = 0; at < frames; at += block) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, frames - at));
      if constexpr (!std::is_same_v<BeforeBlock, std::nullptr_t>) beforeBlock(at);
      beginControl();
      if (at == 0 && !songAtStart.empty()) addSongPath(0, songAtStart);
      while (next < events.size() && events[next].frame < at + n) {
        addMidi(static_cast<uint32_t>(events[next].frame - at), events[next].bytes, events[next].size);
        next++;
      }
      endControl();
      runBlock(n, at);
    }
    lilv_instance_deactivate(instance);
  }
};

}  // namespace copper::lv2test

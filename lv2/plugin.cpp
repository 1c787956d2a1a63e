// The synthesizer as an LV2 instrument: MIDI in on an atom port, stereo out, the song whose
// patches, master settings and texts it plays chosen through a file parameter.
//
// Audio thread: run() renders up to each event's frame, applies the event, and goes on, so a
// message takes effect where the player would apply it. Loading a song file happens in the
// host's worker; the finished bank is swapped in by work_response, between two blocks, and the
// old one goes back to the worker to be freed. Nothing on the audio thread allocates or locks.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compiler/compile.h"
#include "data/builtin_song.h"
#include "player/song_container.h"
#include "synth/synth.h"

namespace copper {
namespace {

constexpr char pluginUri[] = "urn:copper-lanterns:synth";
constexpr char songUri[] = "urn:copper-lanterns:song";
constexpr int32_t lowestRate = 8000;
constexpr int32_t highestRate = 96468;  // the longest frame the buffers hold
constexpr uint32_t longestPath = 4000;  // what one worker message may carry

// A song's sounds: its image (owned, or the built-in one) and the view the synthesizer reads.
struct Bank {
  std::vector<uint8_t> image;
  SongContainer song;
  std::string path;  // empty for the built-in song
};

Bank* bankBuiltin() {
  Bank* b = new Bank();
  songParse(&b->song, builtinSong);
  return b;
}

// A song file chosen in a host: an image, a source (known by its text too: a file chooser names
// files any way) or a MIDI file over the built-in song's patches, read into bank->image.
bool bankLoad(Bank* bank, std::string& error) {
  SongLoadOptions options;
  options.bankImage = builtinSong;
  options.bankImageSize = builtinSongSize;
  options.sourceByText = true;
  std::string report;
  return songLoad(bank->path, options, bank->image, report, error);
}

struct Uris {
  LV2_URID atomPath, atomSequence, midiEvent, patchSet, patchGet, patchProperty, patchValue, song;
};

enum class WorkKind : uint32_t { load, release };
struct WorkLoad {
  WorkKind kind;
  uint32_t length;  // path bytes that follow, without a terminator
};
struct WorkRelease {
  WorkKind kind;
  Bank* bank;
};

enum Port : uint32_t { portControl, portNotify, portLeft, portRight };

struct Plugin {
  SynthInstance* synth;
  int32_t rate;
  const LV2_Atom_Sequence* control;
  LV2_Atom_Sequence* notify;
  float* left;
  float* right;
  LV2_URID_Map* map;
  LV2_Worker_Schedule* schedule;
  LV2_Log_Logger logger;
  LV2_Atom_Forge forge;
  Uris uris;
  Bank* bank;            // the one playing
  Bank* releaseLater[8];  // not yet handed to the worker (its queue was full)
  bool announce;         // report the song on the notify port in the next block
};

// The player's floating-point mode whatever the host set (flush-to-zero and
// denormals-are-zero would change the sound): every exception masked, round to nearest.
struct PlayerFpMode {
  unsigned saved;
  PlayerFpMode() : saved(_mm_getcsr()) { _mm_setcsr(0x1F80u); }
  ~PlayerFpMode() { _mm_setcsr(saved); }
  PlayerFpMode(const PlayerFpMode&) = delete;
  PlayerFpMode& operator=(const PlayerFpMode&) = delete;
};

// As the player sets up its instance for a song.
void synthStart(Plugin* p) {
  PlayerFpMode fp;
  const SongContainer& s = p->bank->song;
  synthInit(p->synth, s.patchBankBytes, p->rate);
  synthSetMasterParams(p->synth, s.masterParamBytes);
  synthSetSpeechTexts(p->synth, s.speechTexts);
}

// Channel messages only: system messages (among them the byte that would reset the
// instance) are not the keyboard's to send. A message cut short is dropped.
void applyMidi(Plugin* p, const uint8_t* msg, uint32_t size) {
  if (size == 0 || msg[0] < 0x80 || msg[0] >= 0xF0) return;
  const uint32_t length = (msg[0] & 0xE0) == 0xC0 ? 2 : 3;
  if (size < length) return;
  uint8_t stream[4];
  std::memcpy(stream, msg, length);
  stream[length] = 0xFD;
  synthProcessEvents(p->synth, stream, length + 1);
}

void render(Plugin* p, uint32_t from, uint32_t to) {
  if (to > from) synthRender(p->synth, p->left + from, static_cast<int>(to - from), p->right + from, 0);
}

void scheduleLoad(Plugin* p, const char* path, uint32_t length) {
  if (length == 0 || length > longestPath) {
    lv2_log_error(&p->logger, "Copper_Lanterns: song path of %u bytes refused\n", length);
    return;
  }
  uint8_t message[sizeof(WorkLoad) + longestPath];
  const WorkLoad head{WorkKind::load, length};
  std::memcpy(message, &head, sizeof head);
  std::memcpy(message + sizeof head, path, length);
  if (p->schedule->schedule_work(p->schedule->handle, sizeof head + length, message) != LV2_WORKER_SUCCESS) {
    lv2_log_error(&p->logger, "Copper_Lanterns: the host's worker refused the song load\n");
  }
}

bool scheduleRelease(Plugin* p, Bank* bank) {
  const WorkRelease message{WorkKind::release, bank};
  return p->schedule->schedule_work(p->schedule->handle, sizeof message, &message) == LV2_WORKER_SUCCESS;
}

void handleObject(Plugin* p, const LV2_Atom_Object* obj) {
  const Uris& u = p->uris;
  if (obj->body.otype == u.patchGet) {
    p->announce = true;
    return;
  }
  if (obj->body.otype != u.patchSet) return;
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(obj, u.patchProperty, &property, u.patchValue, &value, 0);
  if (!property || property->type != p->forge.URID ||
      reinterpret_cast<const LV2_Atom_URID*>(property)->body != u.song) {
    return;
  }
  if (!value || value->type != u.atomPath) return;
  const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
  scheduleLoad(p, path, static_cast<uint32_t>(strnlen(path, value->size)));
}

void writeAnnouncement(Plugin* p, uint32_t frame) {
  const std::string& path = p->bank->path;
  LV2_Atom_Forge* f = &p->forge;
  LV2_Atom_Forge_Frame object;
  if (!lv2_atom_forge_frame_time(f, frame)) return;
  lv2_atom_forge_object(f, &object, 0, p->uris.patchSet);
  lv2_atom_forge_key(f, p->uris.patchProperty);
  lv2_atom_forge_urid(f, p->uris.song);
  lv2_atom_forge_key(f, p->uris.patchValue);
  lv2_atom_forge_path(f, path.c_str(), static_cast<uint32_t>(path.size()));
  lv2_atom_forge_pop(f, &object);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_Log_Log* log = nullptr;
  for (int i = 0; features && features[i]; i++) {
    if (!std::strcmp(features[i]->URI, LV2_URID__map)) map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, LV2_WORKER__schedule)) {
      schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
    }
    if (!std::strcmp(features[i]->URI, LV2_LOG__log)) log = static_cast<LV2_Log_Log*>(features[i]->data);
  }
  LV2_Log_Logger logger;
  lv2_log_logger_init(&logger, map, log);
  if (!map || !schedule) {
    lv2_log_error(&logger, "Copper_Lanterns: the host lacks %s\n", map ? LV2_WORKER__schedule : LV2_URID__map);
    return nullptr;
  }
  const double rounded = std::nearbyint(rate);
  if (!(rounded >= lowestRate && rounded <= highestRate)) {
    lv2_log_error(&logger, "Copper_Lanterns: cannot run at %.0f Hz (from %d to %d Hz)\n", rate, lowestRate,
                  highestRate);
    return nullptr;
  }
  Plugin* p = new Plugin();
  p->synth = static_cast<SynthInstance*>(
      ::operator new(synthInstanceSize(), std::align_val_t{alignof(SynthInstance)}));
  p->rate = static_cast<int32_t>(rounded);
  p->map = map;
  p->schedule = schedule;
  p->logger = logger;
  lv2_atom_forge_init(&p->forge, map);
  Uris& u = p->uris;
  u.atomPath = map->map(map->handle, LV2_ATOM__Path);
  u.atomSequence = map->map(map->handle, LV2_ATOM__Sequence);
  u.midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
  u.patchSet = map->map(map->handle, LV2_PATCH__Set);
  u.patchGet = map->map(map->handle, LV2_PATCH__Get);
  u.patchProperty = map->map(map->handle, LV2_PATCH__property);
  u.patchValue = map->map(map->handle, LV2_PATCH__value);
  u.song = map->map(map->handle, songUri);
  p->bank = bankBuiltin();
  synthStart(p);
  return p;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
  Plugin* p = static_cast<Plugin*>(handle);
  switch (port) {
    case portControl: p->control = static_cast<const LV2_Atom_Sequence*>(data); break;
    case portNotify: p->notify = static_cast<LV2_Atom_Sequence*>(data); break;
    case portLeft: p->left = static_cast<float*>(data); break;
    case portRight: p->right = static_cast<float*>(data); break;
    default: break;
  }
}

void run(LV2_Handle handle, uint32_t frames) {
  Plugin* p = static_cast<Plugin*>(handle);
  for (Bank*& b : p->releaseLater) {
    if (b && scheduleRelease(p, b)) b = nullptr;
  }
  LV2_Atom_Forge_Frame sequence;
  const bool notifying = p->notify != nullptr;
  if (notifying) {
    lv2_atom_forge_set_buffer(&p->forge, reinterpret_cast<uint8_t*>(p->notify), p->notify->atom.size);
    lv2_atom_forge_sequence_head(&p->forge, &sequence, 0);
  }
  uint32_t done = 0;
  if (p->control) {
    LV2_ATOM_SEQUENCE_FOREACH(p->control, ev) {
      const int64_t t = ev->time.frames;
      const uint32_t at = t < done ? done : t > frames ? frames : static_cast<uint32_t>(t);
      render(p, done, at);
      done = at;
      if (ev->body.type == p->uris.midiEvent) {
        applyMidi(p, static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body)), ev->body.size);
      } else if (lv2_atom_forge_is_object_type(&p->forge, ev->body.type)) {
        handleObject(p, reinterpret_cast<const LV2_Atom_Object*>(&ev->body));
      }
    }
  }
  render(p, done, frames);
  if (notifying) {
    if (p->announce) {
      writeAnnouncement(p, 0);
      p->announce = false;
    }
    lv2_atom_forge_pop(&p->forge, &sequence);
  }
}

void cleanup(LV2_Handle handle) {
  Plugin* p = static_cast<Plugin*>(handle);
  delete p->bank;
  for (Bank* b : p->releaseLater) delete b;
  ::operator delete(p->synth, std::align_val_t{alignof(SynthInstance)});
  delete p;
}

// Worker thread: reads and checks a song file, or frees a bank that is no longer played.
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle rh,
                       uint32_t size, const void* data) {
  Plugin* p = static_cast<Plugin*>(handle);
  WorkKind kind;
  if (size < sizeof kind) return LV2_WORKER_ERR_UNKNOWN;
  std::memcpy(&kind, data, sizeof kind);
  if (kind == WorkKind::release && size == sizeof(WorkRelease)) {
    WorkRelease message;
    std::memcpy(&message, data, sizeof message);
    delete message.bank;
    return LV2_WORKER_SUCCESS;
  }
  WorkLoad head;
  if (kind != WorkKind::load || size < sizeof head) return LV2_WORKER_ERR_UNKNOWN;
  std::memcpy(&head, data, sizeof head);
  if (size != sizeof head + head.length) return LV2_WORKER_ERR_UNKNOWN;
  Bank* bank = new Bank();
  bank->path.assign(static_cast<const char*>(data) + sizeof head, head.length);
  std::string error;
  if (!bankLoad(bank, error)) {
    lv2_log_error(&p->logger, "Copper_Lanterns: %s; the song stays as it was\n", error.c_str());
    delete bank;
    return LV2_WORKER_ERR_UNKNOWN;
  }
  songParse(&bank->song, bank->image.data());
  if (respond(rh, sizeof bank, &bank) != LV2_WORKER_SUCCESS) {
    delete bank;
    return LV2_WORKER_ERR_NO_SPACE;
  }
  return LV2_WORKER_SUCCESS;
}

// Audio thread, between blocks: the loaded bank replaces the playing one.
LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data) {
  Plugin* p = static_cast<Plugin*>(handle);
  Bank* fresh;
  if (size != sizeof fresh) return LV2_WORKER_ERR_UNKNOWN;
  std::memcpy(&fresh, data, sizeof fresh);
  Bank* old = p->bank;
  p->bank = fresh;
  synthStart(p);
  if (!scheduleRelease(p, old)) {
    // Freed by a later block; only a worker that stays full for eight loads leaks one.
    for (Bank*& b : p->releaseLater) {
      if (!b) {
        b = old;
        break;
      }
    }
  }
  p->announce = true;
  return LV2_WORKER_SUCCESS;
}

const void* featureData(const LV2_Feature* const* features, const char* uri) {
  for (int i = 0; features && features[i]; i++) {
    if (!std::strcmp(features[i]->URI, uri)) return features[i]->data;
  }
  return nullptr;
}

// The project keeps the song's file (as the host maps paths), or nothing for the built-in one.
LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t,
                      const LV2_Feature* const* features) {
  Plugin* p = static_cast<Plugin*>(handle);
  const std::string& path = p->bank->path;
  if (path.empty()) return LV2_STATE_SUCCESS;
  auto* mapPath = static_cast<const LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath));
  auto* freePath = static_cast<const LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath));
  char* stored = mapPath ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
  const char* value = stored ? stored : path.c_str();
  const LV2_State_Status status = store(sh, p->uris.song, value, std::strlen(value) + 1, p->uris.atomPath,
                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  if (stored) {
    if (freePath) {
      freePath->free_path(freePath->handle, stored);
    } else {
      std::free(stored);
    }
  }
  return status;
}

// Runs while no block does (the host's promise for restore): loads at once.
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle rh, uint32_t,
                         const LV2_Feature* const* features) {
  Plugin* p = static_cast<Plugin*>(handle);
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  const void* value = retrieve(rh, p->uris.song, &size, &type, &flags);
  Bank* bank = nullptr;
  if (!value) {
    bank = bankBuiltin();
  } else {
    if (type != p->uris.atomPath) return LV2_STATE_ERR_BAD_TYPE;
    auto* mapPath = static_cast<const LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath));
    auto* freePath = static_cast<const LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath));
    const std::string stored(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
    char* absolute = mapPath ? mapPath->absolute_path(mapPath->handle, stored.c_str()) : nullptr;
    bank = new Bank();
    bank->path = absolute ? absolute : stored;
    if (absolute) {
      if (freePath) {
        freePath->free_path(freePath->handle, absolute);
      } else {
        std::free(absolute);
      }
    }
    std::string error;
    if (!bankLoad(bank, error)) {
      lv2_log_error(&p->logger, "Copper_Lanterns: %s; the song stays as it was\n", error.c_str());
      delete bank;
      return LV2_STATE_ERR_UNKNOWN;
    }
    songParse(&bank->song, bank->image.data());
  }
  delete p->bank;
  p->bank = bank;
  synthStart(p);
  p->announce = true;
  return LV2_STATE_SUCCESS;
}

const void* extensionData(const char* uri) {
  static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
  static const LV2_State_Interface state = {save, restore};
  if (!std::strcmp(uri, LV2_WORKER__interface)) return &worker;
  if (!std::strcmp(uri, LV2_STATE__interface)) return &state;
  return nullptr;
}

const LV2_Descriptor descriptor = {pluginUri, instantiate, connectPort, nullptr, run, nullptr, cleanup, extensionData};

}  // namespace
}  // namespace copper

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &copper::descriptor : nullptr;
}

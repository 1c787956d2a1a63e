// The synthesizer as an LV2 instrument: MIDI in on an atom port, stereo out, the song whose
// patches, master settings and texts it plays chosen through a file parameter, and control
// ports that edit the patch of one program of the playing bank.
//
// Audio thread: run() first applies the controls that moved since the last block to the live
// bank (the synthesizer reads it at every frame start, so sounding notes hear an edit from the
// next frame on), then renders up to each event's frame, applies the event, and goes on, so a
// message takes effect where the player would apply it. Loading a song file, writing the bank
// out and logging happen in the host's worker; a loaded bank is swapped in by work_response,
// between two blocks, and the old one goes back to the worker to be freed. Nothing on the audio
// thread allocates, locks or touches a file.
//
// Control ports rather than patch properties: every host shows, saves and automates control
// ports (jalv's console prints a property's value as 0); properties reach few hosts' generic
// editors and fewer automation lanes. A host cannot be told that an input port changed, so the controls show what
// the host last set: after choosing another program, loading a song or restoring a state they
// are taken as they stand (nothing is applied) until one moves. Presets carry the patch both as
// port values and in their state, so a preset load sets the bank and the controls alike.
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

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compiler/compile.h"
#include "data/builtin_song.h"
#include "lv2/bank_file.h"
#include "lv2/controls.h"
#include "lv2/ports.h"
#include "player/song_container.h"
#include "synth/bank_edit.h"
#include "synth/synth.h"

// The program-names extension that Ardour reads (its header is not packaged): the plugin hands
// out a MIDNAM document of its bank's names and tells the host when they change.
#define COPPER_MIDNAM_PREFIX "http://ardour.org/lv2/midnam#"
extern "C" {
struct LV2_Midnam_Interface {
  char* (*midnam)(LV2_Handle instance);
  char* (*model)(LV2_Handle instance);
  void (*free)(char*);
};
struct LV2_Midnam {
  void* handle;
  void (*update)(void* handle);
};
}

namespace copper {

namespace {

namespace P = lv2ports;
using lv2ports::Port;

constexpr int32_t lowestRate = 8000;
constexpr int32_t highestRate = 96468;  // the longest frame the buffers hold
constexpr uint32_t longestPath = 4000;  // what one worker message may carry
constexpr uint32_t longestLog = 400;
constexpr int nameBytes = 64;

// A song's sounds: the song whose master settings and texts play (its image owned, or the
// built-in one), and the bank the synthesizer reads, which the controls edit.
struct Bank {
  std::vector<uint8_t> image;  // empty for the built-in song
  SongContainer song;
  std::string path;      // the file last chosen through the song parameter; empty for the built-in
  std::vector<uint8_t> liveBytes;
  LiveBank live;
  char names[bankProgramLimit][nameBytes];
  // The routes of every program as the controls' slots hold them: a slot whose destination is
  // none is left out of the bank, the others go into it in slot order.
  uint8_t slots[bankProgramLimit][patchRouteLimit][3];
  uint8_t slotSpan[bankProgramLimit];
  bool bankOnly;  // loaded from a bank file: it plays the song of the bank it replaces
};

void bankSetName(Bank* b, int program, const std::string& name) {
  std::snprintf(b->names[program], nameBytes, "%s", name.c_str());
}

void bankSlotsFromPatch(Bank* b, int program) {
  const uint8_t* patch = liveBankPatch(b->live, program);
  const int routes = patch[patchRouteCount];
  std::memcpy(b->slots[program], patch + patchRoutes, 3u * routes);
  b->slotSpan[program] = static_cast<uint8_t>(routes);
}

// The bank bytes (as a song stores them) into b; false when they do not hold a valid bank.
bool bankTake(Bank* b, const uint8_t* bank, size_t size, const std::vector<std::string>& names) {
  const int programs = bankCheck(bank, size);
  if (programs == 0) return false;
  b->liveBytes.assign(liveBankSize(programs), 0);
  b->live = liveBankFill(b->liveBytes.data(), bank, size);
  for (int p = 0; p < programs; p++) {
    bankSetName(b, p, p < static_cast<int>(names.size()) ? names[p] : std::string());
    bankSlotsFromPatch(b, p);
  }
  return true;
}

const uint8_t* songBytes(const Bank* b) { return b->image.empty() ? builtinSong : b->image.data(); }

size_t songBankSize(const SongContainer& s) { return songWord(s.patchBankBytes - 4); }

Bank* bankBuiltin() {
  Bank* b = new Bank();
  songParse(&b->song, builtinSong);
  bankTake(b, b->song.patchBankBytes, songBankSize(b->song),
           std::vector<std::string>(builtinSongPatchNames, builtinSongPatchNames + builtinSongPatchCount));
  return b;
}

// A song file chosen in a host: an image, a source (known by its text too: a file chooser names
// files any way) or a MIDI file over the built-in song's patches.
bool songFileLoad(const std::string& path, std::vector<uint8_t>& image, std::string& error) {
  SongLoadOptions options;
  options.bankImage = builtinSong;
  options.bankImageSize = builtinSongSize;
  options.sourceByText = true;
  std::string report;
  return songLoad(path, options, image, report, error);
}

// A song file into a new bank. A file with no notes and no texts is a bank file: only its
// patches are to replace those of the playing bank, whose song keeps playing (bankOnly; the song
// is moved over when the bank is swapped in). Without keepSong every file is a whole song.
Bank* bankFromFile(const std::string& path, bool keepSong, std::string& error) {
  std::vector<uint8_t> image;
  if (!songFileLoad(path, image, error)) return nullptr;
  SongContainer loaded;
  songParse(&loaded, image.data());
  bool bankOnly = loaded.speechBlock == nullptr && keepSong;
  for (int c = 0; c < 16 && bankOnly; c++) bankOnly = loaded.lanes[c][laneNote].count == 0;
  Bank* b = new Bank();
  b->path = path;
  b->bankOnly = bankOnly;
  std::vector<std::string> names = songFilePatchNames(path);
  if (!bankTake(b, loaded.patchBankBytes, songBankSize(loaded), names)) {
    error = path + " holds no patch the synthesizer can play";
    delete b;
    return nullptr;
  }
  if (!bankOnly) {
    b->image = std::move(image);
    songParse(&b->song, songBytes(b));
  }
  return b;
}

// Audio thread: a bank file's bank takes over the song of the bank it replaces (and the song's
// path stays the one the state keeps). The image's
// buffer changes hands, so the song's view of it stays valid and nothing is copied.
void bankKeepSong(Bank* fresh, Bank* old) {
  fresh->image.swap(old->image);
  fresh->song = old->song;
}

struct Uris {
  LV2_URID atomPath, atomSequence, atomChunk, atomString, atomInt, midiEvent, patchSet, patchGet, patchProperty,
      patchValue, song, bankOut, bankKey, namesKey, patchKey, patchNameKey, patchClass, programKey;
};

enum class WorkKind : uint32_t { load, release, log, write };
struct WorkLoad {
  WorkKind kind;
  uint32_t length;  // path bytes that follow, without a terminator
};
struct WorkRelease {
  WorkKind kind;
  Bank* bank;
};
struct WorkText {
  WorkKind kind;
  uint32_t length;  // text bytes that follow
};

struct Plugin {
  SynthInstance* synth;
  int32_t rate;
  const LV2_Atom_Sequence* control;
  LV2_Atom_Sequence* notify;
  float* left;
  float* right;
  const float* ports[P::count];
  float seen[P::count];  // each control's value when it was last applied
  bool adopt;            // take the controls as they stand at the next block
  int edited;            // the program the controls edit
  bool missingLogged;    // the edited program is beyond the bank and the log said so
  bool clampLogged[P::count];
  ControlRanges ranges;
  LV2_URID_Map* map;
  LV2_Worker_Schedule* schedule;
  const LV2_Midnam* midnam;  // null when the host reads no program names
  LV2_Log_Logger logger;
  LV2_Atom_Forge forge;
  Uris uris;
  Bank* bank;             // the one playing
  Bank* releaseLater[8];  // not yet handed to the worker (its queue was full)
  bool announce;          // report the song on the notify port in the next block
  bool showPatch;         // report the edited program's patch on the notify port in the next block
  // The bank as the writer reads it on the worker: copied in run(), so the worker never reads
  // bytes the audio thread edits.
  std::vector<uint8_t> snapshot;
  char snapshotNames[bankProgramLimit][nameBytes];
  int snapshotPrograms;
  std::atomic<bool> snapshotBusy;
  // State saving may run beside run(): edits and swaps bump seq (odd while under way), a save
  // copies until it sees the same even count before and after, and the worker keeps the banks
  // it is told to free while a save is reading.
  std::atomic<uint32_t> seq;
  std::atomic<int> saving;
  // The file the master settings and texts come from, for the state (empty for the built-in
  // song): a fixed buffer, so a save beside a swap never reads out of bounds.
  char songPath[longestPath + 1];
  std::vector<Bank*> keptForSave;  // the worker's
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

void namesChanged(Plugin* p) {
  if (p->midnam) p->midnam->update(p->midnam->handle);
}

// As the player sets up its instance for a song.
void synthStart(Plugin* p) {
  PlayerFpMode fp;
  const SongContainer& s = p->bank->song;
  synthInit(p->synth, p->bank->liveBytes.data(), p->rate);
  synthSetMasterParams(p->synth, s.masterParamBytes);
  synthSetSpeechTexts(p->synth, s.speechTexts);
}

// From the audio thread: the text goes to the worker, which hands it to the host's log.
void logLater(Plugin* p, const char* format, ...) {
  uint8_t message[sizeof(WorkText) + longestLog];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(reinterpret_cast<char*>(message + sizeof(WorkText)), longestLog, format, ap);
  va_end(ap);
  if (n <= 0) return;
  const WorkText head{WorkKind::log, static_cast<uint32_t>(n < static_cast<int>(longestLog) ? n : longestLog - 1)};
  std::memcpy(message, &head, sizeof head);
  p->schedule->schedule_work(p->schedule->handle, sizeof head + head.length, message);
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

// A control's value as a whole number in its range; a value outside it is held at its edge,
// which the log says once for each control.
int controlValue(Plugin* p, uint32_t port, float value) {
  const int lowest = p->ranges.lowest[port], highest = p->ranges.highest[port];
  if (value >= lowest - 0.5f && value <= highest + 0.5f) {
    PlayerFpMode fp;  // nearest, ties to even
    const int v = static_cast<int>(std::nearbyint(value));
    return v < lowest ? lowest : v > highest ? highest : v;
  }
  const int held = value > highest ? highest : lowest;  // NaN too is held at the lowest
  if (!p->clampLogged[port]) {
    p->clampLogged[port] = true;
    logLater(p, "Copper_Lanterns: %s %g is outside %d to %d; held at %d\n", p->ranges.names[port],
             static_cast<double>(value), lowest, highest, held);
  }
  return held;
}

void rebuildRoutes(Plugin* p, int program) {
  Bank* b = p->bank;
  uint8_t routes[patchRouteLimit][3];
  int n = 0;
  for (int k = 0; k < b->slotSpan[program]; k++) {
    if (b->slots[program][k][2] >= P::routeNone) continue;
    std::memcpy(routes[n++], b->slots[program][k], 3);
  }
  bankSetRoutes(&b->live, program, routes, n);
}

void setRouteField(Plugin* p, int program, int slot, int field, int value) {
  Bank* b = p->bank;
  for (int k = b->slotSpan[program]; k <= slot; k++) {
    b->slots[program][k][0] = 0;
    b->slots[program][k][1] = 64;
    b->slots[program][k][2] = P::routeNone;
  }
  if (b->slotSpan[program] <= slot) b->slotSpan[program] = static_cast<uint8_t>(slot + 1);
  b->slots[program][slot][field] = static_cast<uint8_t>(value);
}

// The controls that moved since the last block, into the edited program: at most one write per
// control and one route rebuild, so a block's cost is bounded whatever the host automates.
void applyControls(Plugin* p) {
  if (p->adopt) {
    for (uint32_t i = P::program; i < P::count; i++) {
      if (p->ports[i]) p->seen[i] = *p->ports[i];
    }
    if (p->ports[P::program]) p->edited = controlValue(p, P::program, p->seen[P::program]);
    p->adopt = false;
    p->showPatch = true;
    return;
  }
  const float* programPort = p->ports[P::program];
  if (programPort && *programPort != p->seen[P::program] && *programPort == *programPort) {
    p->seen[P::program] = *programPort;
    p->edited = controlValue(p, P::program, *programPort);
    p->missingLogged = false;
    p->showPatch = true;
  }
  Bank* b = p->bank;
  bool routesMoved = false, bytesMoved = false;
  for (uint32_t i = P::firstByte; i < P::count; i++) {
    if (!p->ports[i]) continue;
    const float v = *p->ports[i];
    if (v == p->seen[i] || (v != v && p->seen[i] != p->seen[i])) continue;
    p->seen[i] = v;
    if (p->edited >= b->live.programs) {
      if (!p->missingLogged) {
        p->missingLogged = true;
        logLater(p, "Copper_Lanterns: program %d is not in the bank (programs 0 to %d); %s and the edits after it are ignored\n",
                 p->edited, b->live.programs - 1, p->ranges.names[i]);
      }
      continue;
    }
    if (!bytesMoved && !routesMoved) p->seq.fetch_add(1);
    const int value = controlValue(p, i, v);
    if (i < P::firstRoute) {
      bankSetByte(&b->live, p->edited, static_cast<int>(i - P::firstByte), value);
      bytesMoved = true;
    } else {
      const int k = static_cast<int>(i - P::firstRoute);
      setRouteField(p, p->edited, k / P::routeFields, k % P::routeFields, value);
      routesMoved = true;
    }
  }
  if (routesMoved) rebuildRoutes(p, p->edited);
  if (bytesMoved || routesMoved) p->seq.fetch_add(1);
}

void scheduleLoad(Plugin* p, const char* path, uint32_t length) {
  if (length == 0 || length > longestPath) {
    logLater(p, "Copper_Lanterns: song path of %u bytes refused\n", length);
    return;
  }
  uint8_t message[sizeof(WorkLoad) + longestPath];
  const WorkLoad head{WorkKind::load, length};
  std::memcpy(message, &head, sizeof head);
  std::memcpy(message + sizeof head, path, length);
  if (p->schedule->schedule_work(p->schedule->handle, sizeof head + length, message) != LV2_WORKER_SUCCESS) {
    logLater(p, "Copper_Lanterns: the host's worker refused the song load\n");
  }
}

// The bank is copied here, on the audio thread, for the worker to write out.
void scheduleWrite(Plugin* p, const char* path, uint32_t length) {
  if (length == 0 || length > longestPath) {
    logLater(p, "Copper_Lanterns: bank path of %u bytes refused\n", length);
    return;
  }
  if (p->snapshotBusy.load()) {
    logLater(p, "Copper_Lanterns: the bank is still being written; %.*s is not written\n", static_cast<int>(length), path);
    return;
  }
  const Bank* b = p->bank;
  std::memcpy(p->snapshot.data(), b->liveBytes.data(), liveBankSize(b->live.programs));
  std::memcpy(p->snapshotNames, b->names, sizeof b->names);
  p->snapshotPrograms = b->live.programs;
  p->snapshotBusy.store(true);
  uint8_t message[sizeof(WorkText) + longestPath];
  const WorkText head{WorkKind::write, length};
  std::memcpy(message, &head, sizeof head);
  std::memcpy(message + sizeof head, path, length);
  if (p->schedule->schedule_work(p->schedule->handle, sizeof head + length, message) != LV2_WORKER_SUCCESS) {
    p->snapshotBusy.store(false);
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
    p->showPatch = true;
    return;
  }
  if (obj->body.otype != u.patchSet) return;
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(obj, u.patchProperty, &property, u.patchValue, &value, 0);
  if (!property || property->type != p->forge.URID) return;
  const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
  if ((key != u.song && key != u.bankOut) || !value || value->type != u.atomPath) return;
  const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
  const uint32_t length = static_cast<uint32_t>(strnlen(path, value->size));
  if (key == u.song) {
    scheduleLoad(p, path, length);
  } else {
    scheduleWrite(p, path, length);
  }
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

// The edited program's patch record, name and number, for a UI that sets the host's controls
// to what the program holds (the host cannot be told by the plugin itself).
void writePatch(Plugin* p, uint32_t frame) {
  const Bank* b = p->bank;
  if (p->edited >= b->live.programs) return;
  const uint8_t* patch = liveBankPatch(b->live, p->edited);
  LV2_Atom_Forge* f = &p->forge;
  LV2_Atom_Forge_Frame object;
  if (!lv2_atom_forge_frame_time(f, frame)) return;
  lv2_atom_forge_object(f, &object, 0, p->uris.patchClass);
  lv2_atom_forge_key(f, p->uris.programKey);
  lv2_atom_forge_int(f, p->edited);
  lv2_atom_forge_key(f, p->uris.patchKey);
  lv2_atom_forge_atom(f, static_cast<uint32_t>(patchRecordSize(patch)), p->uris.atomChunk);
  lv2_atom_forge_write(f, patch, static_cast<uint32_t>(patchRecordSize(patch)));
  lv2_atom_forge_key(f, p->uris.patchNameKey);
  lv2_atom_forge_string(f, b->names[p->edited], static_cast<uint32_t>(strnlen(b->names[p->edited], nameBytes)));
  lv2_atom_forge_pop(f, &object);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_Log_Log* log = nullptr;
  const LV2_Midnam* midnam = nullptr;
  for (int i = 0; features && features[i]; i++) {
    if (!std::strcmp(features[i]->URI, LV2_URID__map)) map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, LV2_WORKER__schedule)) {
      schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
    }
    if (!std::strcmp(features[i]->URI, LV2_LOG__log)) log = static_cast<LV2_Log_Log*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, COPPER_MIDNAM_PREFIX "update")) {
      midnam = static_cast<const LV2_Midnam*>(features[i]->data);
    }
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
  p->midnam = midnam;
  p->logger = logger;
  p->adopt = true;
  controlRangesFill(&p->ranges);
  p->snapshot.assign(liveBankSize(bankProgramLimit), 0);
  lv2_atom_forge_init(&p->forge, map);
  Uris& u = p->uris;
  auto id = [&](const char* uri) { return map->map(map->handle, uri); };
  u.atomPath = id(LV2_ATOM__Path);
  u.atomSequence = id(LV2_ATOM__Sequence);
  u.atomChunk = id(LV2_ATOM__Chunk);
  u.atomString = id(LV2_ATOM__String);
  u.atomInt = id(LV2_ATOM__Int);
  u.midiEvent = id(LV2_MIDI__MidiEvent);
  u.patchSet = id(LV2_PATCH__Set);
  u.patchGet = id(LV2_PATCH__Get);
  u.patchProperty = id(LV2_PATCH__property);
  u.patchValue = id(LV2_PATCH__value);
  u.song = id(P::songUri);
  u.bankOut = id(P::bankOutUri);
  u.bankKey = id(P::bankKey);
  u.namesKey = id(P::namesKey);
  u.patchKey = id(P::patchKey);
  u.patchNameKey = id(P::patchNameKey);
  u.patchClass = id(P::patchClass);
  u.programKey = id(P::programKey);
  p->bank = bankBuiltin();
  synthStart(p);
  return p;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
  Plugin* p = static_cast<Plugin*>(handle);
  switch (port) {
    case P::control: p->control = static_cast<const LV2_Atom_Sequence*>(data); break;
    case P::notify: p->notify = static_cast<LV2_Atom_Sequence*>(data); break;
    case P::left: p->left = static_cast<float*>(data); break;
    case P::right: p->right = static_cast<float*>(data); break;
    default:
      if (port < P::count) p->ports[port] = static_cast<const float*>(data);
      break;
  }
}

void run(LV2_Handle handle, uint32_t frames) {
  Plugin* p = static_cast<Plugin*>(handle);
  for (Bank*& b : p->releaseLater) {
    if (b && scheduleRelease(p, b)) b = nullptr;
  }
  applyControls(p);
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
    if (p->showPatch) {
      writePatch(p, 0);
      p->showPatch = false;
    }
    lv2_atom_forge_pop(&p->forge, &sequence);
  }
}

void cleanup(LV2_Handle handle) {
  Plugin* p = static_cast<Plugin*>(handle);
  delete p->bank;
  for (Bank* b : p->releaseLater) delete b;
  for (Bank* b : p->keptForSave) delete b;
  ::operator delete(p->synth, std::align_val_t{alignof(SynthInstance)});
  delete p;
}

void freeBank(Plugin* p, Bank* bank) {
  if (p->saving.load() > 0) {
    p->keptForSave.push_back(bank);
    return;
  }
  for (Bank* b : p->keptForSave) delete b;
  p->keptForSave.clear();
  delete bank;
}

// The snapshot's records and names as the bank writer takes them.
void writeSnapshot(Plugin* p, const std::string& path) {
  const LiveBank live{p->snapshot.data(), p->snapshotPrograms};
  std::vector<std::vector<uint8_t>> patches;
  std::vector<std::string> names;
  for (int k = 0; k < live.programs; k++) {
    const uint8_t* patch = liveBankPatch(live, k);
    patches.emplace_back(patch, patch + patchRecordSize(patch));
    names.emplace_back(p->snapshotNames[k]);
  }
  p->snapshotBusy.store(false);
  std::string error;
  if (bankFileWrite(path, patches, names, error)) {
    lv2_log_note(&p->logger, "Copper_Lanterns: wrote the bank (%d programs) to %s\n", live.programs, path.c_str());
  } else {
    lv2_log_error(&p->logger, "Copper_Lanterns: %s\n", error.c_str());
  }
}

// Worker thread: reads and checks a song file, writes the bank out, logs for the audio thread,
// or frees a bank that is no longer played.
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle rh,
                       uint32_t size, const void* data) {
  Plugin* p = static_cast<Plugin*>(handle);
  WorkKind kind;
  if (size < sizeof kind) return LV2_WORKER_ERR_UNKNOWN;
  std::memcpy(&kind, data, sizeof kind);
  const char* bytes = static_cast<const char*>(data);
  if (kind == WorkKind::release && size == sizeof(WorkRelease)) {
    WorkRelease message;
    std::memcpy(&message, data, sizeof message);
    freeBank(p, message.bank);
    return LV2_WORKER_SUCCESS;
  }
  if (kind == WorkKind::log || kind == WorkKind::write) {
    WorkText head;
    if (size < sizeof head) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&head, data, sizeof head);
    if (size != sizeof head + head.length) return LV2_WORKER_ERR_UNKNOWN;
    const std::string text(bytes + sizeof head, head.length);
    if (kind == WorkKind::log) {
      lv2_log_error(&p->logger, "%s", text.c_str());
    } else {
      writeSnapshot(p, text);
    }
    return LV2_WORKER_SUCCESS;
  }
  WorkLoad head;
  if (kind != WorkKind::load || size < sizeof head) return LV2_WORKER_ERR_UNKNOWN;
  std::memcpy(&head, data, sizeof head);
  if (size != sizeof head + head.length) return LV2_WORKER_ERR_UNKNOWN;
  const std::string path(bytes + sizeof head, head.length);
  std::string error;
  Bank* bank = bankFromFile(path, true, error);
  if (!bank) {
    lv2_log_error(&p->logger, "Copper_Lanterns: %s; the song stays as it was\n", error.c_str());
    return LV2_WORKER_ERR_UNKNOWN;
  }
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
  p->seq.fetch_add(1);
  if (fresh->bankOnly) {
    bankKeepSong(fresh, old);
  } else {
    std::memcpy(p->songPath, fresh->path.c_str(), fresh->path.size() + 1);
  }
  p->bank = fresh;
  p->seq.fetch_add(1);
  synthStart(p);
  p->adopt = true;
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
  namesChanged(p);
  return LV2_WORKER_SUCCESS;
}

const void* featureData(const LV2_Feature* const* features, const char* uri) {
  for (int i = 0; features && features[i]; i++) {
    if (!std::strcmp(features[i]->URI, uri)) return features[i]->data;
  }
  return nullptr;
}

void freeHostPath(const LV2_Feature* const* features, char* path) {
  auto* freePath = static_cast<const LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath));
  if (freePath) {
    freePath->free_path(freePath->handle, path);
  } else {
    std::free(path);
  }
}

// What a save copies of the playing bank, whole, while run() may be editing it.
struct SavedBank {
  std::string songPath;
  std::vector<uint8_t> bank;
  std::string names;  // one line per program
};

void copyForSave(Plugin* p, SavedBank* out) {
  p->saving.fetch_add(1);
  for (;;) {
    const uint32_t before = p->seq.load();
    if (before & 1) continue;
    const Bank* b = p->bank;
    out->songPath.assign(p->songPath, strnlen(p->songPath, sizeof p->songPath));
    out->bank.resize(liveBankCompactSize(b->live));
    liveBankCompact(b->live, out->bank.data());
    out->names.clear();
    for (int k = 0; k < b->live.programs; k++) (out->names += b->names[k]) += '\n';
    if (p->seq.load() == before) break;
  }
  p->saving.fetch_sub(1);
}

// The project keeps the whole bank, its program names and the song file its master settings
// and texts come from (as the host maps paths; none for the built-in song).
LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t,
                      const LV2_Feature* const* features) {
  Plugin* p = static_cast<Plugin*>(handle);
  SavedBank saved;
  copyForSave(p, &saved);
  const uint32_t pod = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  LV2_State_Status status = store(sh, p->uris.bankKey, saved.bank.data(), saved.bank.size(), p->uris.atomChunk, pod);
  if (status == LV2_STATE_SUCCESS) {
    status = store(sh, p->uris.namesKey, saved.names.c_str(), saved.names.size() + 1, p->uris.atomString, pod);
  }
  if (status != LV2_STATE_SUCCESS || saved.songPath.empty()) return status;
  auto* mapPath = static_cast<const LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath));
  char* stored = mapPath ? mapPath->abstract_path(mapPath->handle, saved.songPath.c_str()) : nullptr;
  const char* value = stored ? stored : saved.songPath.c_str();
  status = store(sh, p->uris.song, value, std::strlen(value) + 1, p->uris.atomPath, pod);
  if (stored) freeHostPath(features, stored);
  return status;
}

std::vector<std::string> splitLines(const char* text, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < size && text[i]; i++) {
    if (text[i] == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  return lines;
}

// A preset: one patch record into the program the controls edit.
LV2_State_Status restorePatch(Plugin* p, const uint8_t* patch, size_t size, const char* name, size_t nameSize) {
  Bank* b = p->bank;
  if (p->edited >= b->live.programs) {
    lv2_log_error(&p->logger, "Copper_Lanterns: program %d is not in the bank (programs 0 to %d); the preset is not loaded\n",
                  p->edited, b->live.programs - 1);
    return LV2_STATE_ERR_UNKNOWN;
  }
  if (size < static_cast<size_t>(patchRoutes) || size != patchRecordSize(patch) || patch[patchVoiceLimit] < 1 ||
      patch[patchVoiceLimit] > voiceLimitHighest) {
    lv2_log_error(&p->logger, "Copper_Lanterns: the preset's patch (%zu bytes) is damaged; the sound stays as it was\n", size);
    return LV2_STATE_ERR_UNKNOWN;
  }
  bankSetPatch(&b->live, p->edited, patch, size);
  bankSlotsFromPatch(b, p->edited);
  if (name) bankSetName(b, p->edited, std::string(name, strnlen(name, nameSize)));
  p->adopt = true;
  namesChanged(p);
  return LV2_STATE_SUCCESS;
}

// Runs while no block does (the host's promise for restore): loads at once. A state holds the
// bank and names (with the song file, or none for the built-in song); an older one only the song
// file; a preset one patch. Anything damaged is refused and the sound stays as it was.
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle rh, uint32_t,
                         const LV2_Feature* const* features) {
  Plugin* p = static_cast<Plugin*>(handle);
  const Uris& u = p->uris;
  size_t songSize = 0, bankSize = 0, namesSize = 0, patchSize = 0, nameSize = 0;
  uint32_t songType = 0, bankType = 0, namesType = 0, patchType = 0, nameType = 0, flags = 0;
  const void* song = retrieve(rh, u.song, &songSize, &songType, &flags);
  const void* bankBytes = retrieve(rh, u.bankKey, &bankSize, &bankType, &flags);
  const void* names = retrieve(rh, u.namesKey, &namesSize, &namesType, &flags);
  const void* patch = retrieve(rh, u.patchKey, &patchSize, &patchType, &flags);
  const void* patchName = retrieve(rh, u.patchNameKey, &nameSize, &nameType, &flags);
  if (patch && !bankBytes && !song) {
    if (patchType != u.atomChunk) {
      lv2_log_error(&p->logger, "Copper_Lanterns: the preset's patch is not a chunk of bytes; the sound stays as it was\n");
      return LV2_STATE_ERR_BAD_TYPE;
    }
    return restorePatch(p, static_cast<const uint8_t*>(patch), patchSize,
                        patchName && nameType == u.atomString ? static_cast<const char*>(patchName) : nullptr, nameSize);
  }
  if ((song && songType != u.atomPath) || (bankBytes && bankType != u.atomChunk) ||
      (names && namesType != u.atomString)) {
    lv2_log_error(&p->logger, "Copper_Lanterns: the saved state holds a value of the wrong type; the sound stays as it was\n");
    return LV2_STATE_ERR_BAD_TYPE;
  }
  Bank* bank = nullptr;
  if (!song) {
    bank = bankBuiltin();
  } else {
    auto* mapPath = static_cast<const LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath));
    const std::string stored(static_cast<const char*>(song), strnlen(static_cast<const char*>(song), songSize));
    char* absolute = mapPath ? mapPath->absolute_path(mapPath->handle, stored.c_str()) : nullptr;
    const std::string path = absolute ? absolute : stored;
    if (absolute) freeHostPath(features, absolute);
    if (path.size() > longestPath) {
      lv2_log_error(&p->logger, "Copper_Lanterns: the saved song path of %zu bytes is refused; the song stays as it was\n",
                    path.size());
      return LV2_STATE_ERR_UNKNOWN;
    }
    std::string error;
    bank = bankFromFile(path, false, error);
    if (!bank) {
      lv2_log_error(&p->logger, "Copper_Lanterns: %s; the song stays as it was\n", error.c_str());
      return LV2_STATE_ERR_UNKNOWN;
    }
  }
  if (bankBytes) {
    const std::vector<std::string> lines =
        names ? splitLines(static_cast<const char*>(names), namesSize) : std::vector<std::string>();
    if (!bankTake(bank, static_cast<const uint8_t*>(bankBytes), bankSize, lines)) {
      lv2_log_error(&p->logger, "Copper_Lanterns: the saved bank (%zu bytes) is damaged; the sound stays as it was\n",
                    bankSize);
      delete bank;
      return LV2_STATE_ERR_UNKNOWN;
    }
  }
  delete p->bank;
  p->bank = bank;
  std::memcpy(p->songPath, bank->path.c_str(), bank->path.size() + 1);
  synthStart(p);
  p->adopt = true;
  p->announce = true;
  namesChanged(p);
  return LV2_STATE_SUCCESS;
}

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

char* modelName(LV2_Handle handle) {
  char model[64];
  std::snprintf(model, sizeof model, "Copper_Lanterns-%p", handle);
  return strdup(model);
}

// The bank's programs by number and name ("3 Copper Lead"), the same on all 16 channels.
char* midnamDocument(LV2_Handle handle) {
  Plugin* p = static_cast<Plugin*>(handle);
  SavedBank bank;
  copyForSave(p, &bank);
  char* model = modelName(handle);
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE MIDINameDocument PUBLIC \"-//MIDI Manufacturers Association//DTD MIDINameDocument 1.0//EN\" "
      "\"http://www.midi.org/dtds/MIDINameDocument10.dtd\">\n"
      "<MIDINameDocument>\n  <Author>Copper_Lanterns</Author>\n  <MasterDeviceNames>\n"
      "    <Manufacturer>Copper_Lanterns</Manufacturer>\n    <Model>" + std::string(model) + "</Model>\n"
      "    <CustomDeviceMode Name=\"Default\">\n      <ChannelNameSetAssignments>\n";
  std::free(model);
  for (int c = 1; c <= 16; c++) {
    x += "        <ChannelNameSetAssign Channel=\"" + std::to_string(c) + "\" NameSet=\"Bank\"/>\n";
  }
  x += "      </ChannelNameSetAssignments>\n    </CustomDeviceMode>\n    <ChannelNameSet Name=\"Bank\">\n"
       "      <AvailableForChannels>\n";
  for (int c = 1; c <= 16; c++) {
    x += "        <AvailableChannel Channel=\"" + std::to_string(c) + "\" Available=\"true\"/>\n";
  }
  x += "      </AvailableForChannels>\n      <PatchBank Name=\"Bank\">\n        <PatchNameList>\n";
  size_t at = 0;
  for (int k = 0; at < bank.names.size(); k++) {
    const size_t end = bank.names.find('\n', at);
    std::string name = bank.names.substr(at, end - at);
    at = end + 1;
    if (name.empty()) name = "program " + std::to_string(k);
    x += "          <Patch Number=\"" + std::to_string(k) + "\" Name=\"" + xmlEscaped(std::to_string(k) + " " + name) +
         "\" ProgramChange=\"" + std::to_string(k) + "\"/>\n";
  }
  x += "        </PatchNameList>\n      </PatchBank>\n    </ChannelNameSet>\n  </MasterDeviceNames>\n"
       "</MIDINameDocument>\n";
  return strdup(x.c_str());
}

void midnamFree(char* text) { std::free(text); }

const void* extensionData(const char* uri) {
  static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
  static const LV2_State_Interface state = {save, restore};
  static const LV2_Midnam_Interface midnam = {midnamDocument, modelName, midnamFree};
  if (!std::strcmp(uri, COPPER_MIDNAM_PREFIX "interface")) return &midnam;
  if (!std::strcmp(uri, LV2_WORKER__interface)) return &worker;
  if (!std::strcmp(uri, LV2_STATE__interface)) return &state;
  return nullptr;
}

const LV2_Descriptor descriptor = {P::pluginUri, instantiate, connectPort, nullptr, run, nullptr, cleanup, extensionData};

}  // namespace
}  // namespace copper

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &copper::descriptor : nullptr;
}

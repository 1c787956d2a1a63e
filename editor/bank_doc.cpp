// The editor's document: loading through the compiler, saving as a source of patch blocks that
// compiles back to the same records, and the undo history.
#include "editor/bank_doc.h"
#include <algorithm>
#include "compiler/compile.h"
#include "compiler/image_read.h"
#include "compiler/parse.h"
#include "compiler/song.h"
#include "common/output_file.h"
#include "synth/bank_edit.h"

namespace copper {

bool docRecordsOf(const SongData& song, std::vector<PatchRecord>& records, std::string& error);

namespace {

// Counted from 0, so this is the last of the 16 channels.
constexpr int speechChannel = 15;
constexpr uint8_t initVoiceLimit = 8;

// Any event in any lane counts, and so does a text without events. docOpenFile uses this to tell a
// song from a plain bank.
bool songHasMusic(const SongData& song) {
  for (const ChannelData& c : song.channels)
    if (c.hasEvents()) return true;
  return !song.texts.empty();
}

// The layout has to match the patchVoiceLimit, patchRouteCount and patchRoutes offsets by which
// the edit functions index a record. With 88 parameters and two routes it is 88 + 1 + 1 + 6 = 96
// bytes.
PatchRecord recordOf(const PatchData& p) {
  PatchRecord r(p.params, p.params + patchParamCount);
  r.push_back(static_cast<uint8_t>(p.voiceLimit));
  r.push_back(static_cast<uint8_t>(p.routes.size()));
  for (const auto& route : p.routes) r.insert(r.end(), route.begin(), route.end());
  return r;
}

// Replaces the bank and starts a fresh history. The origin, path and song image are left to the
// caller, which has to set them itself.
void take(BankDoc& doc, SongData&& song, std::vector<PatchRecord>&& records) {
  doc.names.clear();
  for (const PatchData& p : song.patches) doc.names.push_back(p.name);
  std::copy(song.master, song.master + masterParamCount, doc.master.begin());
  for (int c = 0; c < 16; c++) {
    doc.channelPrograms[c].clear();
    for (const LaneEvent& e : song.channels[c].lanes[laneProgram]) doc.channelPrograms[c].push_back(e.a);
    // A channel with notes but no program event is listed under program 0, so that docChannelOf
    // can find it.
    if (doc.channelPrograms[c].empty() && !song.channels[c].lanes[laneNote].empty()) doc.channelPrograms[c].push_back(0);
  }
  doc.patches = std::move(records);
  // The saved copies start equal to the loaded bank, so docChanged is false right after opening.
  doc.savedPatches = doc.patches;
  doc.savedNames = doc.names;
  doc.undo.clear();
  doc.redo.clear();
  doc.lastByteProgram = doc.lastByteIndex = -1;
}

// Guards the indexing of patches and names, which run in parallel with one entry per program.
bool hasProgram(const BankDoc& doc, int program) {
  return program >= 0 && program < static_cast<int>(doc.patches.size());
}

// Records a step and applies its after side.
void commit(BankDoc& doc, DocStep step, bool joinable, int index) {
  // A new edit drops the redo steps, since their before sides no longer follow from the current
  // bank.
  doc.redo.clear();
  // Successive changes of one byte of one program share a step. Turning a value from 10 to 11 and
  // then 12 leaves one step with before at 10 and after at 12, so a single undo returns to 10.
  // Only the after record needs replacing, as a byte edit does not touch the name.
  if (joinable && !doc.undo.empty() && doc.lastByteProgram == step.program && doc.lastByteIndex == index) {
    doc.undo.back().after = step.after;
  } else {
    doc.undo.push_back(step);
  }
  // An edit that cannot join stores -1, so a later byte change opens a new step even if it hits
  // the same byte as before.
  doc.lastByteProgram = joinable ? step.program : -1;
  doc.lastByteIndex = joinable ? index : -1;
  doc.patches[step.program] = step.after;
  doc.names[step.program] = step.nameAfter;
}

// Cuts at the first dot after the last slash, so dots in directory names don't count:
// "my.songs/a.bank.song" gives "my.songs/a".
std::string stem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find('.', start);
  return path.substr(0, dot == std::string::npos ? path.size() : dot);
}

}  // namespace

// The bank records of a song: what songc would put into its image.
bool docRecordsOf(const SongData& song, std::vector<PatchRecord>& records, std::string& error) {
  records.clear();
  if (song.patches.empty()) {
    error = "it holds no patch";
    return false;
  }
  for (size_t p = 0; p < song.patches.size(); p++) {
    // Refusing gaps keeps a record's position equal to its program number, which the rest of the
    // document relies on.
    if (!song.patches[p].defined) {
      error = "patch " + std::to_string(p) + " is missing (programs must be numbered from 0 without gaps)";
      return false;
    }
    records.push_back(recordOf(song.patches[p]));
  }
  return true;
}

// Parses into locals and touches the document only once the last check has passed, so a failed
// open leaves the current bank and its history as they were.
bool docOpenFile(BankDoc& doc, const std::string& path, std::string& error) {
  SongData song;
  std::vector<PatchRecord> records;
  if (!songLoadBank(path, song, error)) return false;
  if (!docRecordsOf(song, records, error)) {
    error = path + ": " + error;
    return false;
  }
  // The raw bytes are needed besides the parsed song, both to tell the file's kind and to serve as
  // the song image or its source text.
  std::vector<uint8_t> bytes;
  std::string ignored;
  readFileBytes(path, bytes, ignored);
  const bool source = songFileKind(path, bytes) == SongFileKind::source;
  // Only a source without events or texts becomes a bank file. Anything else counts as a song, for
  // which docSavePath returns no path, so a bank save isn't directed over the song's own file.
  doc.origin = source && !songHasMusic(song) ? DocOrigin::bankFile : DocOrigin::song;
  std::vector<uint8_t> image;
  if (doc.origin == DocOrigin::song) {
    SongData compiled;
    // A song that does not compile to an image still has its bank edited; it is only not heard.
    if (source) {
      if (!songCompileSourceText(std::string(bytes.begin(), bytes.end()), path, compiled, image, ignored)) image.clear();
    } else {
      image = bytes;
    }
  }
  doc.path = path;
  take(doc, std::move(song), std::move(records));
  // Set after take, which leaves the image alone. For a bank file it is empty, which also clears
  // the image of a song opened earlier.
  doc.songImage = std::move(image);
  return true;
}

// The decode has to succeed before records are built from it, and both before the document
// changes. The result has no path, so saving needs one chosen by the caller.
bool docOpenImage(BankDoc& doc, const uint8_t* image, size_t size, std::string& error) {
  SongData song;
  std::vector<PatchRecord> records;
  if (!songDecodeImage(image, size, song, error) || !docRecordsOf(song, records, error)) return false;
  doc.origin = DocOrigin::builtin;
  doc.path.clear();
  take(doc, std::move(song), std::move(records));
  doc.songImage.clear();
  return true;
}

// Opens the image, then borrows patch names from the source text. The names are taken only if the
// source yields exactly the image's records; otherwise the open still succeeds and keeps the names
// the decode gave.
bool docOpenBuiltin(BankDoc& doc, const uint8_t* image, size_t size, const char* source, std::string& error) {
  if (!docOpenImage(doc, image, size, error)) return false;
  SongData named;
  std::vector<PatchRecord> records;
  std::string ignored;
  if (songParseSource(source, "the built-in song", named, ignored) && docRecordsOf(named, records, ignored) &&
      records == doc.patches) {
    for (size_t p = 0; p < records.size(); p++) doc.names[p] = named.patches[p].name;
    // Without this the borrowed names would differ from the saved ones and the fresh document
    // would count as changed.
    doc.savedNames = doc.names;
  }
  return true;
}

// Writes the bank as text and parses it back to prove that no byte is lost. On failure text may
// already be filled, so callers have to go by the result. The comparison covers the records, not
// the names.
bool docSourceText(const BankDoc& doc, std::string& text, std::string& error) {
  text = "# A bank of the Copper_Lanterns synthesizer, written by copper-patch: its patches only, each\n"
         "# naming what differs from neutral. endTick lets songc compile it on its own.\nendTick 1\n\n" +
         bankSourceText(doc.patches, doc.names);
  SongData back;
  if (!songParseSource(text, "the bank", back, error)) return false;
  std::vector<PatchRecord> records;
  if (!docRecordsOf(back, records, error)) return false;
  if (records != doc.patches) {
    error = "the bank written as a source does not compile back to the same bytes";
    return false;
  }
  return true;
}

// Leaves the saved copies alone, so the document still counts as changed after an autosave.
bool docWriteAutosave(const BankDoc& doc, std::string& error) {
  std::string text;
  return docSourceText(doc, text, error) && outputWriteWhole(docAutosavePath(doc), {}, text.data(), text.size(), &error);
}

// The document changes only after the file is written, so a failed save keeps its path, origin and
// changed state. On success a song or built-in bank becomes a bank file, and docSavePath returns
// the new path from then on.
bool docSave(BankDoc& doc, const std::string& path, std::string& error) {
  std::string text;
  if (!docSourceText(doc, text, error) || !outputWriteWhole(path, {}, text.data(), text.size(), &error)) return false;
  doc.path = path;
  doc.origin = DocOrigin::bankFile;
  doc.savedPatches = doc.patches;
  doc.savedNames = doc.names;
  // The next turn of the same knob is a step of its own: undo comes back to what was saved.
  doc.lastByteProgram = doc.lastByteIndex = -1;
  return true;
}

// An empty result means the document has no bank file of its own yet.
std::string docSavePath(const BankDoc& doc) { return doc.origin == DocOrigin::bankFile ? doc.path : std::string(); }

std::string docSuggestedPath(const BankDoc& doc) {
  if (doc.origin == DocOrigin::builtin) return "copper_lanterns.bank.song";
  if (doc.origin == DocOrigin::bankFile) return doc.path;
  // A song at "songs/a.song" suggests "songs/a.bank.song" beside it.
  return stem(doc.path) + ".bank.song";
}

// Places the file in the directory of the bank or of its suggested path: "songs/a.bank.song" gives
// "songs/.a.bank.autosave.song". The built-in bank has no directory, so its autosave path is
// relative to the working directory.
std::string docAutosavePath(const BankDoc& doc) {
  const std::string base = doc.origin == DocOrigin::bankFile ? doc.path : docSuggestedPath(doc);
  const size_t slash = base.find_last_of('/');
  const size_t at = slash == std::string::npos ? 0 : slash + 1;
  std::string file = base.substr(at);
  if (file.size() > 5 && file.compare(file.size() - 5, 5, ".song") == 0) file.resize(file.size() - 5);
  // Hidden, and still a song source by its name, so that the editor opens it.
  return base.substr(0, at) + "." + file + ".autosave.song";
}

// Compares contents and not history, so undoing back to the saved bytes and names makes the
// document unchanged again.
bool docChanged(const BankDoc& doc) { return doc.patches != doc.savedPatches || doc.names != doc.savedNames; }

bool docProgramChanged(const BankDoc& doc, int program) {
  if (!hasProgram(doc, program)) return false;
  if (program >= static_cast<int>(doc.savedPatches.size())) return true;
  return doc.patches[program] != doc.savedPatches[program] || doc.names[program] != doc.savedNames[program];
}

// Returns true only if the bank changed. The value is clamped before the comparison, so sending
// 300 to a parameter already at 255 returns false and adds no undo step.
bool docSetByte(BankDoc& doc, int program, int index, int value) {
  if (!hasProgram(doc, program) || index < 0 || index >= patchByteCount) return false;
  const int lowest = index == patchVoiceLimit ? voiceLimitLowest : 0;
  const int highest = index == patchVoiceLimit ? voiceLimitHighest : 255;
  value = std::clamp(value, lowest, highest);
  if (doc.patches[program][index] == value) return false;
  DocStep step{program, doc.patches[program], doc.patches[program], doc.names[program], doc.names[program]};
  step.after[index] = static_cast<uint8_t>(value);
  commit(doc, std::move(step), true, index);
  return true;
}

// Keeps the bytes before the routes, rewrites the count and appends the new triples, so the
// record's length always matches its count. A list over the limit is refused whole, not shortened.
bool docSetRoutes(BankDoc& doc, int program, const std::vector<std::array<uint8_t, 3>>& routes) {
  if (!hasProgram(doc, program) || routes.size() > static_cast<size_t>(patchRouteLimit)) return false;
  PatchRecord after(doc.patches[program].begin(), doc.patches[program].begin() + patchRoutes);
  after[patchRouteCount] = static_cast<uint8_t>(routes.size());
  for (const auto& r : routes) after.insert(after.end(), r.begin(), r.end());
  if (after == doc.patches[program]) return false;
  commit(doc, DocStep{program, doc.patches[program], after, doc.names[program], doc.names[program]}, false, -1);
  return true;
}

bool docSetPatch(BankDoc& doc, int program, const PatchRecord& record) {
  // The minimum length is tested first because patchRecordSize gets only a pointer and cannot see
  // where the record ends. The length must then match exactly, without missing or spare bytes.
  if (!hasProgram(doc, program) || record.size() < static_cast<size_t>(patchRoutes) ||
      record.size() != patchRecordSize(record.data()) || record == doc.patches[program])
    return false;
  commit(doc, DocStep{program, doc.patches[program], record, doc.names[program], doc.names[program]}, false, -1);
  return true;
}

bool docRename(BankDoc& doc, int program, const std::string& name) {
  if (!hasProgram(doc, program) || name == doc.names[program]) return false;
  // Both sides carry the same record, so undoing a rename changes the name alone.
  commit(doc, DocStep{program, doc.patches[program], doc.patches[program], doc.names[program], name}, false, -1);
  return true;
}

// Builds a record with each parameter at its neutral value, the initial voice limit and a route
// count of zero, in the same order as recordOf.
PatchRecord docInitRecord() {
  PatchRecord r;
  for (const ParamName& p : patchParams) r.push_back(p.neutral);
  r.push_back(initVoiceLimit);
  r.push_back(0);
  return r;
}

// Returns the program that changed, or -1 if there is nothing to undo. Record and name are both
// restored, whichever of them the step changed.
int docUndo(BankDoc& doc) {
  if (doc.undo.empty()) return -1;
  DocStep step = std::move(doc.undo.back());
  doc.undo.pop_back();
  doc.patches[step.program] = step.before;
  doc.names[step.program] = step.nameBefore;
  const int program = step.program;
  doc.redo.push_back(std::move(step));
  // Ends the joining of byte edits; otherwise the next turn of the same knob could merge into the
  // older step now on top of the stack.
  doc.lastByteProgram = doc.lastByteIndex = -1;
  return program;
}

// Pushes the step onto the undo stack directly, since commit would clear the remaining redo steps.
int docRedo(BankDoc& doc) {
  if (doc.redo.empty()) return -1;
  DocStep step = std::move(doc.redo.back());
  doc.redo.pop_back();
  doc.patches[step.program] = step.after;
  doc.names[step.program] = step.nameAfter;
  const int program = step.program;
  doc.undo.push_back(std::move(step));
  doc.lastByteProgram = doc.lastByteIndex = -1;
  return program;
}

// The lowest channel that uses the program wins, with the speech channel last. A program found on
// no channel gives 0, which the caller cannot tell from a real match on channel 0.
int docChannelOf(const BankDoc& doc, int program) {
  int found = -1;
  for (int c = 0; c < 16; c++) {
    const std::vector<int>& programs = doc.channelPrograms[c];
    if (std::find(programs.begin(), programs.end(), program) == programs.end()) continue;
    if (c != speechChannel) return c;
    found = c;
  }
  return found >= 0 ? found : 0;
}

bool songTimelineOf(const uint8_t* image, size_t size, SongTimeline& timeline, std::string& error) {
  SongData song;
  if (!songDecodeImage(image, size, song, error)) return false;
  // Zero is replaced because timelineMs divides by this value.
  timeline.ticksPerBeat = song.ticksPerBeat ? song.ticksPerBeat : 96;
  timeline.beatsPerBar = song.beatsPerBar ? song.beatsPerBar : 4;
  timeline.endTick = song.endTick;
  timeline.tempo.clear();
  for (const TempoRecord& t : song.tempo) timeline.tempo.emplace_back(t.tick, t.usPerBeat);
  // The first tempo record's signature overrides the bar length unless it is zero. Later
  // signatures are not looked at, so the timeline has one bar length throughout.
  if (!song.tempo.empty() && song.tempo[0].signature[0] != 0) timeline.beatsPerBar = song.tempo[0].signature[0];
  return true;
}

// Adds up the spans between tempo records, starting at 500000 microseconds a beat. With 96 ticks a
// beat and a change to 250000 at tick 192, tick 288 falls at 1000 + 250 = 1250 ms. The records
// have to be in ascending tick order, as the differences are unsigned.
double timelineMs(const SongTimeline& timeline, uint32_t tick) {
  double ms = 0;
  uint32_t at = 0, usPerBeat = 500000;
  for (const auto& [t, us] : timeline.tempo) {
    // A record exactly at the asked tick is left out, since it affects only the time after it.
    if (t >= tick) break;
    ms += (t - at) * static_cast<double>(usPerBeat) / 1000.0 / timeline.ticksPerBeat;
    at = t;
    usPerBeat = us;
  }
  return ms + (tick - at) * static_cast<double>(usPerBeat) / 1000.0 / timeline.ticksPerBeat;
}

// Bars count from 1, and lower numbers give tick 0. With 96 ticks a beat and 4 beats a bar, bar 3
// starts at tick 768.
uint32_t timelineBarTick(const SongTimeline& timeline, int bar) {
  return static_cast<uint32_t>(std::max(bar - 1, 0)) * timeline.ticksPerBeat * timeline.beatsPerBar;
}

int timelineBars(const SongTimeline& timeline) {
  const uint32_t barTicks = timeline.ticksPerBeat * timeline.beatsPerBar;
  // Rounds up so that a partly filled last bar counts: an end at tick 1000 with 384 ticks a bar
  // gives 3.
  return barTicks ? static_cast<int>((timeline.endTick + barTicks - 1) / barTicks) : 0;
}

std::vector<std::array<uint8_t, 3>> docRoutes(const PatchRecord& record) {
  std::vector<std::array<uint8_t, 3>> routes;
  const int count = record.size() > static_cast<size_t>(patchRouteCount) ? record[patchRouteCount] : 0;
  // Bounded by the stored count and by the record's real length, so a record cut short yields only
  // its complete routes.
  for (int k = 0; k < count && patchRoutes + 3 * k + 2 < static_cast<int>(record.size()); k++)
    routes.push_back({record[patchRoutes + 3 * k], record[patchRoutes + 3 * k + 1], record[patchRoutes + 3 * k + 2]});
  return routes;
}

}  // namespace copper

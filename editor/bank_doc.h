// The document the patch editor works on: the bank of a song (patch records and names), the song
// it came from (for its master settings, texts and which channel plays which program), the bank
// as last saved, and the undo history. No toolkit, no sound: the window and the tests share it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <array>

namespace copper {

using PatchRecord = std::vector<uint8_t>;  // 90 + 3R bytes, as a bank stores one patch

// Where a bank came from, which decides where Save may write it.
enum class DocOrigin : uint8_t {
  builtin,   // the built-in song: Save asks for a file
  song,      // a song source or image with notes or texts: Save asks for a new file, never over the song
  bankFile,  // a source of patch blocks only: Save writes it in place
};

// One undoable step: a program's record and name before and after.
struct DocStep {
  int program;
  PatchRecord before, after;
  std::string nameBefore, nameAfter;
};

struct BankDoc {
  std::string path;  // the file opened (empty for the built-in song)
  DocOrigin origin = DocOrigin::builtin;
  std::array<uint8_t, 22> master{};  // the song's master block, for the master chain
  // Per song channel, the programs its program lane chooses (program 0 for a channel with notes
  // and no program lane), to play a program on a channel of its own.
  std::array<std::vector<int>, 16> channelPrograms;
  std::vector<PatchRecord> patches;
  std::vector<std::string> names;
  std::vector<PatchRecord> savedPatches;  // the bank as last opened or saved (A/B and "changed")
  std::vector<std::string> savedNames;
  std::vector<DocStep> undo, redo;
  // The song to hear the bank in: the opened song's image (compiled from its source), empty for
  // a bank file or the built-in song (the window then plays the built-in song).
  std::vector<uint8_t> songImage;
  // An edit of the same byte right after the last one joins its step, so a knob turned through
  // forty values is one undo.
  int lastByteProgram = -1, lastByteIndex = -1;
};

// Opens a song source, an image or a bank file (the compiler's load); error "file:line: message".
bool docOpenFile(BankDoc& doc, const std::string& path, std::string& error);
// A song image's bank (an image holds no patch names: programs are called "program N").
bool docOpenImage(BankDoc& doc, const uint8_t* image, size_t size, std::string& error);
// The built-in song: its image's bank, with the names its source gives them (when that source
// holds the same records, as the build makes it).
bool docOpenBuiltin(BankDoc& doc, const uint8_t* image, size_t size, const char* source, std::string& error);

// The bank as a source of patch blocks, checked to compile back to the same records.
bool docSourceText(const BankDoc& doc, std::string& text, std::string& error);
// Writes the bank source to path (the previous file replaced only once the new one is complete);
// on success the document takes path as its bank file and is unchanged from then on.
bool docSave(BankDoc& doc, const std::string& path, std::string& error);
// Where Save writes without asking: the bank file opened or saved last; empty otherwise.
std::string docSavePath(const BankDoc& doc);
// A file name to offer for Save As: beside the opened song, "NAME.bank.song".
std::string docSuggestedPath(const BankDoc& doc);
// The autosave file beside the document's file (or in the working directory for the built-in).
std::string docAutosavePath(const BankDoc& doc);
// Writes the bank source to the autosave file; the document stays as it was.
bool docWriteAutosave(const BankDoc& doc, std::string& error);

bool docChanged(const BankDoc& doc);
bool docProgramChanged(const BankDoc& doc, int program);

// Edits, each one undoable. They return false (and change nothing) for a program the bank does
// not have or a value that is the one already there. Values are held to what the byte stores.
bool docSetByte(BankDoc& doc, int program, int index, int value);
bool docSetRoutes(BankDoc& doc, int program, const std::vector<std::array<uint8_t, 3>>& routes);
bool docSetPatch(BankDoc& doc, int program, const PatchRecord& record);
bool docRename(BankDoc& doc, int program, const std::string& name);
// Every byte neutral, no routes, the voice limit the compiler gives a patch that names none.
PatchRecord docInitRecord();
// The program whose step was undone or redone, or -1 when there was none.
int docUndo(BankDoc& doc);
int docRedo(BankDoc& doc);

// The song channel that plays a program first (not the speech channel when another does),
// or 0 when none plays it.
int docChannelOf(const BankDoc& doc, int program);

// A song's bars in time, for playing a passage from bar to bar.
struct SongTimeline {
  uint32_t ticksPerBeat = 96, beatsPerBar = 4, endTick = 0;
  std::vector<std::pair<uint32_t, uint32_t>> tempo;  // tick, microseconds per beat
};
bool songTimelineOf(const uint8_t* image, size_t size, SongTimeline& timeline, std::string& error);
double timelineMs(const SongTimeline& timeline, uint32_t tick);
// Bars counted from 1, as the terminal player counts them.
uint32_t timelineBarTick(const SongTimeline& timeline, int bar);
int timelineBars(const SongTimeline& timeline);

// The routes of a record as triples.
std::vector<std::array<uint8_t, 3>> docRoutes(const PatchRecord& record);

}  // namespace copper

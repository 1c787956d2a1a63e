// The editor's document and value texts: open, edit, undo and save round trips, and typed values.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "data/builtin_song.h"
#include "editor/bank_doc.h"
#include "editor/param_view.h"

namespace copper {
namespace {

// The first is a program number and the second a byte's index in its patch record; the tests
// change this byte as their example of a knob.
constexpr int lead = 3, cutoff = 21;

// A new folder for each test, removed with all it holds when the test leaves, also through a
// failed ASSERT.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the real name over the six X's, so it needs a writable array and not a string
    // literal.
    char name[] = "/tmp/copper-editor-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Gives each test a document of its own on the built-in song. EXPECT is used because ASSERT
// returns without a value and so cannot stand in a function that returns one.
BankDoc builtin() {
  BankDoc doc;
  std::string error;
  EXPECT_TRUE(docOpenImage(doc, builtinSong, builtinSongSize, error)) << error;
  return doc;
}

TEST(EditorDoc, SavedBankReopensToTheSameRecordsAndNames) {
  TempDir dir;
  BankDoc doc = builtin();
  ASSERT_EQ(doc.patches.size(), 12u);
  EXPECT_EQ(doc.origin, DocOrigin::builtin);
  EXPECT_EQ(docSavePath(doc), "") << "the built-in song has no file to save over";
  ASSERT_TRUE(docSetByte(doc, lead, cutoff, 40));
  ASSERT_TRUE(docRename(doc, lead, "Darker Lead"));
  // Each route is source, amount and destination. The two of them show up as the count 2 in byte
  // 89 of the record after reopening.
  ASSERT_TRUE(docSetRoutes(doc, 0, {{0, 90, 21}, {10, 70, 1}}));
  EXPECT_TRUE(docChanged(doc));
  std::string error;
  const std::string path = dir.path + "/bank.song";
  ASSERT_TRUE(docSave(doc, path, error)) << error;
  // Saving resets the state that docChanged compares with, and turns the built-in document into
  // one of a bank file, with a path to save over.
  EXPECT_FALSE(docChanged(doc));
  EXPECT_EQ(doc.origin, DocOrigin::bankFile);
  EXPECT_EQ(docSavePath(doc), path);

  // A turn of the knob after saving is a step of its own: undo comes back to the saved bank.
  ASSERT_TRUE(docSetByte(doc, lead, cutoff, 41));
  // docUndo returns the program it changed. The byte goes from 41 back to the saved 40, so the
  // document counts as unchanged.
  EXPECT_EQ(docUndo(doc), lead);
  EXPECT_FALSE(docChanged(doc));

  BankDoc back;
  ASSERT_TRUE(docOpenFile(back, path, error)) << error;
  EXPECT_EQ(back.origin, DocOrigin::bankFile) << "a source of patches only is a bank file";
  EXPECT_EQ(back.patches, doc.patches);
  EXPECT_EQ(back.names, doc.names);
  EXPECT_EQ(back.names[lead], "Darker Lead");
  EXPECT_EQ(back.patches[0][89], 2) << "the routes were kept";
}

TEST(EditorDoc, ASongIsNeverSavedOverByItsBank) {
  BankDoc doc;
  std::string error;
  ASSERT_TRUE(docOpenFile(doc, COPPER_SOURCE_DIR "/data/copper_lanterns.song", error)) << error;
  EXPECT_EQ(doc.origin, DocOrigin::song);
  EXPECT_EQ(docSavePath(doc), "") << "Save asks for a new file";
  // The ending .song gives way to .bank.song, so the suggestion differs from the song's own file.
  EXPECT_EQ(docSuggestedPath(doc), COPPER_SOURCE_DIR "/data/copper_lanterns.bank.song");
  EXPECT_EQ(doc.names[lead], "Copper Lead");
  EXPECT_EQ(docChannelOf(doc, lead), 3);
  // The source and the image give the same bank.
  EXPECT_EQ(doc.patches, builtin().patches);
}

// A failed save names the file once, in a message fit for the window, and leaves the
// document unsaved and where it was.
TEST(EditorDoc, AFailedSaveSaysWhyOnceAndKeepsTheChangesUnsaved) {
  TempDir dir;
  BankDoc doc = builtin();
  // Written straight into the record, past docSetByte, so the change is seen through the record's
  // contents and not through an undo step. Flipping a bit changes the byte whatever its value.
  doc.patches[lead][21] ^= 1;
  const std::string path = dir.path + "/no folder/bank.song";
  std::string error;
  EXPECT_FALSE(docSave(doc, path, error));
  // The first and last find agree when the path occurs once, but also when it is absent, so the
  // next check is needed to rule that out.
  EXPECT_EQ(error.find(path), error.rfind(path)) << error;
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_TRUE(docChanged(doc));
  EXPECT_NE(doc.path, path);
}

// The autosave holds the unsaved edits beside the bank and leaves the document as it was; when
// it cannot be written the error says why and names the file once.
TEST(EditorDoc, TheAutosaveHoldsTheEditsOrSaysWhyNot) {
  TempDir dir;
  BankDoc doc = builtin();
  std::string error;
  // The autosave's name comes from the bank's, so the document first needs a file: bank.song gives
  // .bank.autosave.song in the same folder.
  ASSERT_TRUE(docSave(doc, dir.path + "/bank.song", error)) << error;
  doc.patches[lead][21] ^= 1;
  const std::string autosave = dir.path + "/.bank.autosave.song";
  ASSERT_EQ(docAutosavePath(doc), autosave);
  ASSERT_TRUE(docWriteAutosave(doc, error)) << error;
  BankDoc back;
  ASSERT_TRUE(docOpenFile(back, autosave, error)) << error;
  EXPECT_EQ(back.patches, doc.patches);
  EXPECT_TRUE(docChanged(doc));
  EXPECT_EQ(doc.path, dir.path + "/bank.song");

  // A folder where the autosave goes.
  ASSERT_EQ(std::remove(autosave.c_str()), 0);
  ASSERT_EQ(mkdir(autosave.c_str(), 0755), 0);
  error.clear();
  EXPECT_FALSE(docWriteAutosave(doc, error));
  EXPECT_NE(error.find(autosave), std::string::npos) << error;
  EXPECT_EQ(error.find(autosave), error.rfind(autosave)) << error;
  EXPECT_NE(error.find("it is a directory"), std::string::npos) << error;
  EXPECT_TRUE(docChanged(doc));
}

TEST(EditorDoc, AFileThatDoesNotParseOpensNothingAndNamesItsLine) {
  TempDir dir;
  const std::string path = dir.path + "/bad.song";
  std::ofstream(path) << "endTick 1\npatch 0 \"x\"\n  voiceLimit 4\n  osc1.mode nine\nend\n";
  BankDoc doc = builtin();
  std::string error;
  BankDoc attempt;
  EXPECT_FALSE(docOpenFile(attempt, path, error));
  EXPECT_EQ(error.rfind(path + ":4: ", 0), 0u) << error;
  EXPECT_FALSE(docOpenFile(attempt, dir.path + "/missing.song", error));
  EXPECT_NE(error.find("missing.song"), std::string::npos) << error;
}

TEST(EditorDoc, UndoAndRedoWalkEveryStepAndJoinOneKnobsTurn) {
  BankDoc doc = builtin();
  const BankDoc start = doc;
  // Ten edits of one byte, 69 down to 60, join to one step. With the edit of byte 22, the new
  // patch and the rename, undo holds four.
  for (int v = 69; v >= 60; v--) ASSERT_TRUE(docSetByte(doc, lead, cutoff, v));  // one turn of one knob
  ASSERT_TRUE(docSetByte(doc, lead, 22, 50));
  ASSERT_TRUE(docSetPatch(doc, 5, docInitRecord()));
  ASSERT_TRUE(docRename(doc, 5, "Blank"));
  EXPECT_FALSE(docSetByte(doc, lead, 22, 50)) << "the value already there is no step";
  EXPECT_FALSE(docSetByte(doc, 12, 0, 1)) << "there is no program 12";
  EXPECT_EQ(doc.undo.size(), 4u);

  // Steps come back in reverse order, each call returning the program it changed, and -1 once
  // there is nothing left.
  EXPECT_EQ(docUndo(doc), 5);
  EXPECT_EQ(doc.names[5], start.names[5]);
  EXPECT_EQ(docUndo(doc), 5);
  EXPECT_EQ(doc.patches[5], start.patches[5]);
  EXPECT_EQ(docUndo(doc), lead);
  EXPECT_EQ(doc.patches[lead][22], start.patches[lead][22]);
  EXPECT_EQ(docUndo(doc), lead);
  EXPECT_EQ(doc.patches, start.patches);
  EXPECT_FALSE(docChanged(doc));
  EXPECT_EQ(docUndo(doc), -1);

  EXPECT_EQ(docRedo(doc), lead);
  // Redoing the joined step goes straight to the last value of the turn.
  EXPECT_EQ(doc.patches[lead][cutoff], 60);
  EXPECT_EQ(docRedo(doc), lead);
  EXPECT_EQ(docRedo(doc), 5);
  EXPECT_EQ(docRedo(doc), 5);
  EXPECT_EQ(doc.names[5], "Blank");
  EXPECT_EQ(docRedo(doc), -1);
  // A new edit after an undo drops the steps that were undone.
  docUndo(doc);
  ASSERT_TRUE(docSetByte(doc, 0, 0, 10));
  EXPECT_EQ(docRedo(doc), -1);
}

TEST(EditorDoc, ValuesAreHeldToWhatTheByteStores) {
  BankDoc doc = builtin();
  // The value must start above 1: docSetByte returns false when nothing changes, and the 0 asked
  // for next is stored as 1.
  ASSERT_GT(doc.patches[0][88], 1);
  ASSERT_TRUE(docSetByte(doc, 0, 88, 0));
  EXPECT_EQ(doc.patches[0][88], 1) << "at least one voice";
  ASSERT_TRUE(docSetByte(doc, 0, 88, 99));
  EXPECT_EQ(doc.patches[0][88], 64);
  // The value is held to the byte's highest, where a plain cast would wrap 300 to 44.
  ASSERT_TRUE(docSetByte(doc, lead, 0, 300));
  EXPECT_EQ(doc.patches[lead][0], 255);
}

TEST(EditorParams, EveryByteIsInOneGroupInTheReferencesOrder) {
  std::vector<int> seen;
  for (const ParamGroup& g : paramGroups()) seen.insert(seen.end(), g.indices.begin(), g.indices.end());
  // Sorted, the indices must be exactly 0 to 88: with the size fixed at 89, a byte missing from
  // the groups or listed twice breaks the run.
  std::vector<int> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted.size(), 89u);
  for (int i = 0; i < 89; i++) EXPECT_EQ(sorted[i], i);
  EXPECT_EQ(paramGroups().front().label, "Voice");
  EXPECT_EQ(paramGroups()[1].label, "Oscillator 1");
  EXPECT_EQ(paramGroups().back().label, "Compressor");
}

TEST(EditorParams, TypedValuesReadBackToTheirBytes) {
  struct Case {
    const char* name;
    const char* typed;
    // Here -1 stands for text that must be refused, such as a number past the range or a unit that
    // does not fit the parameter.
    int want;
  };
  const Case cases[] = {
      {"filter1.cutoff", "64", 64},         {"filter1.cutoff", "439 Hz", 64},  {"filter1.cutoff", "13.9 kHz", 127},
      {"filter1.cutoff", "2.5kHz", 96},     {"filter1.mode", "ladder low-pass", 6}, {"filter1.mode", "Notch", 4},
      {"osc1.gain", "-6 dB", 64},           {"osc1.gain", "-inf dB", 0},       {"env1.attack", "186 ms", 64},
      {"env1.attack", "1.49 s", 96},        {"env1.decay", "90 ms", 64},       {"env1.decay", "instant", 0},
      {"pan", "centre", 64},                {"pan", "50% left", 32},           {"pan", "50% right", 96},
      {"osc1.transpose", "+12 st", 76},     {"osc1.transpose", "-64 st", 0},   {"voiceLimit", "8", 8},
      {"filter1.cutoff", "128", -1},        {"filter1.mode", "9", -1},         {"filter1.cutoff", "loud", -1},
      {"osc1.gain", "-6 Hz", -1},
  };
  for (const Case& c : cases) {
    // voiceLimit is byte 88, after the 88 parameters found by name. The lambda is called on the
    // spot and gives -1 for an unknown name, which the ASSERT below turns into a failure.
    const int index = c.name == std::string("voiceLimit") ? 88 : [&] {
      for (int i = 0; i < 88; i++)
        if (paramName(i) == c.name) return i;
      return -1;
    }();
    ASSERT_GE(index, 0) << c.name;
    EXPECT_EQ(paramParse(index, c.typed), c.want) << c.name << " \"" << c.typed << "\"";
    // Where the typed text has more than digits, the parameter's own text for the byte has to read
    // back to that byte too.
    if (c.want >= 0 && std::string(c.typed).find_first_not_of("0123456789") != std::string::npos) {
      EXPECT_EQ(paramParse(index, paramText(index, c.want)), c.want) << "the text of " << c.want << " reads back";
    }
  }
}

// Asks for the same text and not the same byte, which leaves room for neighbouring values that
// share a rounded text.
TEST(EditorParams, EveryValuesTextReadsBackToAValueWithTheSameText) {
  for (int i = 0; i < 89; i++)
    for (int v = paramLowest(i); v <= paramHighest(i); v++) {
      const std::string text = paramText(i, v);
      const int back = paramParse(i, text);
      ASSERT_GE(back, 0) << paramName(i) << " " << v << " \"" << text << "\"";
      EXPECT_EQ(paramText(i, back), text) << paramName(i) << " " << v;
    }
}

}  // namespace
}  // namespace copper

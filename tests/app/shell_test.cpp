// The shell's commands, idle switch-back, loop and progress display, against a recording
// player and view.
#include "app/shell.h"
#include <gtest/gtest.h>
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

namespace copper {
namespace {

// Drives the shell's commands, idle pass, loop and progress callback through tables of function
// pointers whose user pointer leads back to one Fake. The fake player and view append their calls
// to a shared log, so a test compares one list to check both what was called and in which order;
// button texts are stored instead of logged. LoopScript does the same for the loop, feeding it
// prepared answers pass by pass. The later tests need no fixture: they call the helpers for export
// messages, folder choice, line fitting and display scale with tables of inputs and expected
// results.
struct Fake {
  bool playing = false;         // what playerIsPlaying answers
  bool exportResult = true;
  std::vector<float> exportFractions;  // what the export reports while it runs
  std::string playText = "Play", renderText = "Render Wave";
  int32_t progress = 0;
  std::vector<std::string> log;
  std::string renderTextDuringExport;
  ProgressCallback exportCallback = nullptr;
  Shell* shell = nullptr;  // drainInput replays the clicks that queued during the export into it
  int queuedClicks = 0;
};

Fake* fakeOf(void* user) { return static_cast<Fake*>(user); }

// The initializers follow the order of ShellPlayer's fields, so an entry must keep its place. The
// lambdas capture nothing and reach their state through the user pointer, which means the Fake has
// to outlive the shell.
ShellPlayer fakePlayer(Fake* fake) {
  return {
      [](void* u, int32_t ms) {
        fakeOf(u)->log.push_back("play " + std::to_string(ms));
        // Marks the player as running, as a successful start would; without it the next idle pass
        // would switch the button back.
        fakeOf(u)->playing = true;
      },
      [](void* u, int32_t ms) {
        fakeOf(u)->log.push_back("stop " + std::to_string(ms));
        fakeOf(u)->playing = false;
      },
      [](void* u) { return fakeOf(u)->playing; },
      [](void* u, const char* name, ProgressCallback progress) {
        Fake* f = fakeOf(u);
        f->log.push_back(std::string("export ") + name);
        // Taken while the export runs, because the shell has put the button's text back by the
        // time shellCommand returns.
        f->renderTextDuringExport = f->renderText;
        f->exportCallback = progress;
        // The fractions are reported from inside the export, so the progress entries land in the
        // log between "export" and "stop 0".
        for (float x : f->exportFractions) EXPECT_EQ(progress(x), 0);
        return f->exportResult;
      },
      [](void* u, float gain) { fakeOf(u)->log.push_back("gain " + std::to_string(gain)); },
      fake,
      [](void* u) -> const ShellMessage* {
        // Static because the shell gets a pointer that must stay valid after the return. Each call
        // overwrites the previous message.
        static ShellMessage message;
        message.line = fakeOf(u)->exportResult ? "saved here" : "not saved: disk full";
        message.failed = !fakeOf(u)->exportResult;
        return &message;
      },
      nullptr,
  };
}

// The two button setters leave no log entry, so the tests read playText and renderText separately
// from the expected log.
ShellView fakeView(Fake* fake) {
  return {
      [](void* u, const char* t) { fakeOf(u)->playText = t; },
      [](void* u, const char* t) { fakeOf(u)->renderText = t; },
      [](void* u, int32_t p) {
        fakeOf(u)->progress = p;
        fakeOf(u)->log.push_back("progress " + std::to_string(p));
      },
      fake,
      [](void* u, const ShellMessage& m) {
        fakeOf(u)->log.push_back("message " + m.line + (m.failed ? " (failed)" : ""));
      },
      [](void* u) { fakeOf(u)->log.push_back("clear"); },
      [](void* u) {
        Fake* f = fakeOf(u);
        f->log.push_back("drain");
        // Each queued round is a Render click and then a Play click, sent back into the shell
        // while its own drain call is still running. The shell pointer is used only when
        // queuedClicks is above 0.
        for (int i = 0; i < f->queuedClicks; i++) {
          shellCommand(f->shell, controlRender);
          shellCommand(f->shell, controlPlay);
        }
      },
  };
}

struct ShellFixture : ::testing::Test {
  Fake fake;
  Shell shell;
  void SetUp() override {
    // The shell keeps a pointer to the fake member, which lives as long as the fixture. GoogleTest
    // builds a new fixture for each test, so no log or message carries over from one test to the
    // next.
    shellInit(&shell, fakePlayer(&fake), fakeView(&fake));
    fake.shell = &shell;
  }
};

using Log = std::vector<std::string>;
// Formatted with the same std::to_string as the fake's gain entry, so both sides read "gain
// 2.200000" and the comparison does not depend on how the float is written out.
const std::string gain22 = "gain " + std::to_string(2.2f);
const std::string exportCall = std::string("export ") + "Copper_Lanterns - velmoth.wav";

TEST_F(ShellFixture, PlayThenStopThenPlayAgainStartsFromTheBeginning) {
  shellCommand(&shell, controlPlay);
  EXPECT_EQ(shell.playOn, 1);
  EXPECT_EQ(fake.playText, "Stop");
  EXPECT_EQ(fake.log, (Log{"play 0", gain22}));

  shellCommand(&shell, controlPlay);
  EXPECT_EQ(shell.playOn, 0);
  EXPECT_EQ(fake.playText, "Play");
  EXPECT_EQ(fake.log, (Log{"play 0", gain22, "stop 0"}));

  // The third click sends position 0 again rather than resuming, and the gain is sent anew after
  // every start.
  shellCommand(&shell, controlPlay);
  EXPECT_EQ(fake.playText, "Stop");
  EXPECT_EQ(fake.log, (Log{"play 0", gain22, "stop 0", "play 0", gain22}));
}

// A Render click while playing exports nothing and says why, until the next click.
TEST_F(ShellFixture, RenderWhilePlayingSaysWhyItDoesNothing) {
  shellCommand(&shell, controlPlay);
  fake.log.clear();
  shellCommand(&shell, controlRender);
  EXPECT_EQ(fake.log, (Log{"message " + shellBusyPlayingText().line + " (failed)"}));
  // The refused click must leave both buttons alone: no "Wait..." remains and Play still offers
  // "Stop".
  EXPECT_EQ(fake.renderText, "Render Wave");
  EXPECT_EQ(fake.playText, "Stop");
  shellCommand(&shell, controlPlay);
  // The click that stops the song first takes the message down, hence "clear" before "stop 0".
  EXPECT_EQ(fake.log, (Log{"message " + shellBusyPlayingText().line + " (failed)", "clear", "stop 0"}));
}

// Without a sound device Play says so and stays "Play"; Render Wave still exports.
TEST_F(ShellFixture, WithoutASoundDevicePlaySaysSoAndRenderStillWorks) {
  shell.player.soundProblem = "no sound system: audio target 'bogus' not available";
  shellCommand(&shell, controlPlay);
  // Built with an empty reason yet equal to the line shown for a real one: the short line does not
  // carry the reason, which goes into the message's whole text, checked at the end.
  const std::string noSound = "message " + shellNoSoundText("").line + " (failed)";
  EXPECT_EQ(fake.log, (Log{noSound}));
  EXPECT_EQ(shell.playOn, 0);
  EXPECT_EQ(fake.playText, "Play");
  // playOn stayed 0, so the idle pass has nothing to switch back and adds no entry.
  shellIdle(&shell);
  shellCommand(&shell, controlRender);
  EXPECT_EQ(fake.log, (Log{noSound, "clear", exportCall, "stop 0", "message saved here", "drain"}));
  EXPECT_NE(shellNoSoundText(shell.player.soundProblem).whole.find("'bogus'"), std::string::npos);
}

// A damaged song: Play and Render Wave say why each time and start nothing.
TEST_F(ShellFixture, WithADamagedSongPlayAndRenderSaySoAndDoNothing) {
  shell.player.songProblem = "its checksum does not match";
  const std::string noSong = "message " + shellNoSongText("").line + " (failed)";
  shellCommand(&shell, controlPlay);
  shellIdle(&shell);
  shellCommand(&shell, controlRender);
  shellCommand(&shell, controlPlay);
  // Three clicks give five entries, since the second and third each clear the standing message
  // before putting it up again. The idle pass between them adds none.
  EXPECT_EQ(fake.log, (Log{noSong, "clear", noSong, "clear", noSong}));
  EXPECT_EQ(shell.playOn, 0);
  EXPECT_EQ(fake.playText, "Play");
  EXPECT_EQ(fake.renderText, "Render Wave");
  EXPECT_NE(shellNoSongText(shell.player.songProblem).whole.find("checksum"), std::string::npos);
}

// The message after an export stands until the next click, whichever button it is.
TEST_F(ShellFixture, AMessageStandsUntilTheNextClick) {
  shellCommand(&shell, controlRender);
  fake.log.clear();
  // Neither idle passes nor a command from another control count as the next click, so the message
  // has to survive all four calls.
  for (int i = 0; i < 3; i++) shellIdle(&shell);
  shellCommand(&shell, controlOther);
  EXPECT_TRUE(fake.log.empty());
  shellCommand(&shell, controlPlay);
  EXPECT_EQ(fake.log, (Log{"clear", "play 0", gain22}));
  shellCommand(&shell, controlPlay);
  EXPECT_EQ(fake.log, (Log{"clear", "play 0", gain22, "stop 0"}));  // cleared once
}

TEST_F(ShellFixture, RenderExportsThenStopsThePlayerWhateverTheResult) {
  // Both rounds use the same shell, so the second begins with the first one's message still
  // standing. That is why its expected log has an extra "clear" at the front.
  for (bool result : {true, false}) {
    SCOPED_TRACE(result);
    fake.log.clear();
    fake.exportResult = result;
    fake.renderText = "Render Wave";
    shellCommand(&shell, controlRender);
    const std::string message = result ? "message saved here" : "message not saved: disk full (failed)";
    // The first export's message gives way at the second click.
    Log want = result ? Log{exportCall, "stop 0", message, "drain"} : Log{"clear", exportCall, "stop 0", message, "drain"};
    EXPECT_EQ(fake.log, want);
    EXPECT_EQ(fake.renderTextDuringExport, "Wait...");
    // The shell hands the player progressCallback itself, not a wrapper around it.
    EXPECT_EQ(fake.exportCallback, &progressCallback);
    EXPECT_EQ(fake.renderText, "Render Wave");
    EXPECT_EQ(fake.playText, "Play");
  }
}

// The song ended on its own: Render is taken (the player is not running) although the
// button still shows "Stop" until the next idle pass.
TEST_F(ShellFixture, RenderAfterTheSongEndedIsTaken) {
  shellCommand(&shell, controlPlay);
  // Only the player's answer changes here; the shell's playOn is still 1. Render therefore has to
  // ask the player, or it would refuse with the busy message.
  fake.playing = false;
  fake.log.clear();
  shellCommand(&shell, controlRender);
  EXPECT_EQ(fake.log, (Log{exportCall, "stop 0", "message saved here", "drain"}));
}

// Clicks that queued while the export ran (a double click, an impatient Play) start nothing;
// the next click after it does.
TEST_F(ShellFixture, ClicksQueuedDuringAnExportAreDropped) {
  fake.queuedClicks = 2;
  shellCommand(&shell, controlRender);
  // The four queued clicks leave no trace after "drain": no second export, no start and no
  // message. The log equals that of a single Render click.
  EXPECT_EQ(fake.log, (Log{exportCall, "stop 0", "message saved here", "drain"}));
  EXPECT_EQ(shell.playOn, 0);
  fake.queuedClicks = 0;
  fake.log.clear();
  shellCommand(&shell, controlRender);
  EXPECT_EQ(fake.log, (Log{"clear", exportCall, "stop 0", "message saved here", "drain"}));
}

TEST_F(ShellFixture, CommandFromAnotherControlDoesNothing) {
  shellCommand(&shell, controlOther);
  shellCommand(&shell, static_cast<ShellControl>(7));
  EXPECT_TRUE(fake.log.empty());
  EXPECT_EQ(shell.playOn, 0);
}

TEST_F(ShellFixture, IdleSwitchesBackOnlyOnceTheSongHasEnded) {
  shellIdle(&shell);  // idle and stopped: nothing to do
  EXPECT_TRUE(fake.log.empty());

  shellCommand(&shell, controlPlay);
  fake.log.clear();
  shellIdle(&shell);  // still running
  EXPECT_TRUE(fake.log.empty());
  EXPECT_EQ(fake.playText, "Stop");

  fake.playing = false;  // the last tick has been played
  shellIdle(&shell);
  // The switch-back itself calls stop and sets playOn to 0, which is what keeps the following idle
  // pass from stopping a second time.
  EXPECT_EQ(fake.log, (Log{"stop 0"}));
  EXPECT_EQ(fake.playText, "Play");
  EXPECT_EQ(shell.playOn, 0);

  shellIdle(&shell);
  EXPECT_EQ(fake.log, (Log{"stop 0"}));
}

// A rejected song: Play does not start the player, so the next idle pass turns the button back.
TEST_F(ShellFixture, PlayThatDoesNotStartIsTurnedBackByIdle) {
  // Replaces the fake's start with one that leaves playing false. The user pointer is unchanged,
  // so fakeOf still finds the same Fake.
  shell.player.play = [](void* u, int32_t) { fakeOf(u)->log.push_back("play"); };
  shellCommand(&shell, controlPlay);
  // The shell shows "Stop" without checking that the player started; the gain is sent as well. The
  // idle pass then sees playOn set with no song running, the same state as after a song's end.
  EXPECT_EQ(fake.playText, "Stop");
  shellIdle(&shell);
  EXPECT_EQ(fake.playText, "Play");
  EXPECT_EQ(fake.log, (Log{"play", gain22, "stop 0"}));
}

TEST_F(ShellFixture, ProgressIsTheTruncatedDoubleProduct) {
  struct Case {
    float fraction;
    int32_t position;
  };
  // The position is the fraction times 100, cut toward zero and then held to 0 to 100. 0.999 gives
  // 99.9 and so 99, where rounding would show a full bar too early; 1.5 gives 150 and is held at
  // 100; -0.5 gives -50 and is held at 0.
  const Case cases[] = {
      {0.0f, 0},
      {0.005f, 0},
      {0.5f, 50},
      {0.29f, 28},  // 28.9999991...: a float product would round it up to 29
      {0.999f, 99},
      {1.0f, 100},
      {1.0005f, 100},  // the embedded song's last fraction
      {1.5f, 100},     // the bar keeps to its range
      {-0.5f, 0},
      {INFINITY, 0},   // a song under one second: out of range gives 0x80000000
      {NAN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    // No position equals -1, so the rows that expect 0 also prove that the view was called.
    fake.progress = -1;
    // The callback receives nothing but the fraction and finds its shell through this global. No
    // command runs in this test to set it, so the test does.
    shellCurrent = &shell;
    EXPECT_EQ(progressCallback(c.fraction), 0);
    EXPECT_EQ(fake.progress, c.position);
  }
}

TEST_F(ShellFixture, ProgressMovesDuringTheExportAndKeepsItsLastPosition) {
  fake.exportFractions = {0.1f, 0.25f, 0.999f, 1.0005f};
  shellCommand(&shell, controlRender);
  EXPECT_EQ(fake.log, (Log{exportCall, "progress 10", "progress 25", "progress 99", "progress 100", "stop 0", "message saved here", "drain"}));
  // Nothing moves the bar back to 0 after the export.
  EXPECT_EQ(fake.progress, 100);
}

// The loop, as a script: what each pass finds and what the shell does about it.
struct LoopScript {
  std::vector<bool> events;  // per pass: was an event pending
  std::vector<bool> escape;  // per pass: was Escape pressed since the last poll
  // Index into both lists. Only the Escape poll, the last step of a pass, advances it, so the
  // event check and the poll of one pass read the same entry.
  size_t pass = 0;
  std::vector<std::string> log;
  Fake* fake = nullptr;
};

LoopScript* scriptOf(void* user) { return static_cast<LoopScript*>(user); }

ShellLoop scriptLoop(LoopScript* script) {
  return {
      [](void* u) {
        LoopScript* s = scriptOf(u);
        // at() throws once the script runs out, so a loop that misses its Escape fails the test
        // instead of running forever.
        bool pending = s->events.at(s->pass);
        if (pending) s->log.push_back("event");
        return pending;
      },
      [](void* u, int32_t ms) { scriptOf(u)->log.push_back("sleep " + std::to_string(ms)); },
      [](void* u) {
        LoopScript* s = scriptOf(u);
        s->log.push_back("escape?");
        // vector<bool> hands out a proxy object rather than a bool; the cast gives the lambda the
        // plain bool return type that its function pointer needs. The increment ends the pass.
        return static_cast<bool>(s->escape.at(s->pass++));
      },
      script,
  };
}

TEST_F(ShellFixture, LoopSleepsOnlyWhenIdleAndEndsOnEscapeAlone) {
  LoopScript script;
  // Passes 1 and 3 find an event and go straight to the Escape poll; passes 2, 4 and 5 find none
  // and sleep 15 ms first. Escape in the fifth pass ends the run, so pass stands at 5.
  script.events = {true, false, true, false, false};
  script.escape = {false, false, false, false, true};
  ShellLoop loop = scriptLoop(&script);
  shellRun(&shell, &loop);
  EXPECT_EQ(script.pass, 5u);
  EXPECT_EQ(script.log, (Log{"event", "escape?", "sleep 15", "escape?", "event", "escape?", "sleep 15", "escape?",
                             "sleep 15", "escape?"}));
}

TEST_F(ShellFixture, EscapeEndsTheLoopAfterAnEventPass) {
  LoopScript script;
  script.events = {true};
  script.escape = {true};
  ShellLoop loop = scriptLoop(&script);
  // False tells the caller to stop looping. A pass that handled an event must still poll Escape,
  // or a steady stream of events could keep the window open.
  EXPECT_FALSE(shellLoopPass(&shell, &loop));
  EXPECT_EQ(script.log, (Log{"event", "escape?"}));
}

// The switch-back happens in an idle pass, not in one that handled an event.
TEST_F(ShellFixture, LoopSwitchesBackInTheFirstIdlePassAfterTheEnd) {
  shellCommand(&shell, controlPlay);
  fake.playing = false;
  fake.log.clear();
  LoopScript script;
  script.events = {true, false};
  script.escape = {false, false};
  ShellLoop loop = scriptLoop(&script);
  // The song has already ended, but this pass handles an event, so the button still says "Stop"
  // afterwards. True means the loop goes on.
  EXPECT_TRUE(shellLoopPass(&shell, &loop));
  EXPECT_EQ(fake.playText, "Stop");
  EXPECT_TRUE(shellLoopPass(&shell, &loop));
  EXPECT_EQ(fake.playText, "Play");
  EXPECT_EQ(fake.log, (Log{"stop 0"}));
}


TEST(ShellExportText, SaysWhereTheFileWentOrWhyNot) {
  const char* name = "Copper_Lanterns - velmoth.wav";
  // A default result is enough for the success texts, which are made from the folder, home and
  // file name.
  WaveExportResult saved;
#ifdef _WIN32
  ShellMessage m = shellExportText(true, saved, "C:\\Users\\ann\\Music", "", name);
  EXPECT_EQ(m.line, "Saved in C:\\Users\\ann\\Music\\");
  // folderAt and folderLength mark the folder within the line, closing separator included. A
  // caller can shorten just that part and leave the words around it whole.
  EXPECT_EQ(m.line.substr(m.folderAt, m.folderLength), "C:\\Users\\ann\\Music\\");
  // A root already ends in its separator and must not get a second one.
  EXPECT_EQ(shellExportText(true, saved, "C:\\", "", name).line, "Saved in C:\\");
#else
  ShellMessage m = shellExportText(true, saved, "/home/ann/Music", "/home/ann", name);
  EXPECT_EQ(m.line, "Saved in ~/Music/");
  EXPECT_EQ(m.line.substr(m.folderAt, m.folderLength), "~/Music/");
  // The whole text names the file and gives the full folder, with neither the tilde nor the
  // closing slash of the short line.
  EXPECT_EQ(m.whole, "Copper_Lanterns - velmoth.wav was written into /home/ann/Music");
  EXPECT_FALSE(m.failed);
  // The optional note, saying why another folder was used, goes into the whole text in brackets
  // and leaves the line as short as before.
  m = shellExportText(true, saved, "/home/ann", "/home/ann", name, "the current folder / cannot be written");
  EXPECT_EQ(m.line, "Saved in ~/");
  EXPECT_EQ(m.whole, "Copper_Lanterns - velmoth.wav was written into /home/ann (the current folder / cannot be written)");
  EXPECT_EQ(shellExportText(true, saved, "/", "/home/ann", name).line, "Saved in /");
#endif

  // An interruption or lack of memory is worded from the error kind, a write error from its errno
  // value. A write error with errno 0 has no short wording, so the line points to the full
  // message.
  struct Case {
    ExportError error;
    int systemError;
    const char* words;
  } cases[] = {
      {ExportError::interrupted, 0, "interrupted"},     {ExportError::allocation, 0, "out of memory"},
      {ExportError::write, ENOSPC, "disk full"},
#ifdef EDQUOT
      {ExportError::write, EDQUOT, "over quota"},
#endif
      {ExportError::write, EROFS, "read-only disk"},       {ExportError::write, EACCES, "no permission"},
      {ExportError::write, EPERM, "no permission"},        {ExportError::write, EFBIG, "file too large"},
      {ExportError::write, ENOENT, "no such folder"},      {ExportError::write, 0, "see the message"},
  };
  for (const Case& c : cases) {
    WaveExportResult failed;
    failed.error = c.error;
    failed.systemError = c.systemError;
    failed.message = "the whole reason";
    const ShellMessage f = shellExportText(false, failed, "/tmp/x", "/home/ann", name);
#ifdef _WIN32
    EXPECT_EQ(f.line, std::string("Not saved in /tmp/x\\: ") + c.words) << c.words;
#else
    EXPECT_EQ(f.line, std::string("Not saved in /tmp/x/: ") + c.words) << c.words;
#endif
    // The short line drops the folder but keeps the reason, for places where the full line does
    // not fit.
    EXPECT_EQ(f.shortLine, std::string("Not saved: ") + c.words);
    EXPECT_EQ(f.whole, "the whole reason");
    EXPECT_TRUE(f.failed);
  }
}

#ifndef _WIN32
TEST(ShellShownFolder, HomeIsATildeAtAWholeComponentOnly) {
  // A shared prefix is not enough: "/home/anna" starts with "/home/ann" but is another folder and
  // stays as it is. A closing slash on home makes no difference, an empty home matches nothing,
  // and the root stays "/" even when it is also the home.
  struct Case {
    const char *directory, *home, *shown;
  } cases[] = {
      {"/home/ann", "/home/ann", "~/"},
      {"/home/ann/Music", "/home/ann", "~/Music/"},
      {"/home/ann/Music", "/home/ann/", "~/Music/"},
      {"/home/anna/Music", "/home/ann", "/home/anna/Music/"},
      {"/srv/songs/", "/home/ann", "/srv/songs/"},
      {"/", "/", "/"},
      {"/tmp", "", "/tmp/"},
  };
  for (const Case& c : cases) EXPECT_EQ(shellShownFolder(c.directory, c.home), c.shown) << c.directory;
}

// A fake measure: a line fits when it has at most `room` characters.
bool fitsChars(void* user, const std::string& line) { return line.size() <= *static_cast<size_t*>(user); }

TEST(ShellFitLine, LeavesOutTheFolderMiddleThenCutsAtTheRight) {
  WaveExportResult saved;
  const ShellMessage m = shellExportText(true, saved, "/home/ann/songs/trance/takes", "/home/ann", "x.wav");
  // An assertion that ends the test, since every room below is counted from this 30-character
  // line: it fits in 30 and first has to give way at 29.
  ASSERT_EQ(m.line, "Saved in ~/songs/trance/takes/");
  struct Case {
    size_t room;
    const char* shown;
  } cases[] = {
      {40, "Saved in ~/songs/trance/takes/"},
      {30, "Saved in ~/songs/trance/takes/"},
      {29, "Saved in ~/.../trance/takes/"},
      {25, "Saved in ~/.../takes/"},
      {20, "Saved in .../takes/"},
      {12, "Saved in ..."},
  };
  for (const Case& c : cases) {
    // A changeable copy, because fitsChars takes its limit through a plain void pointer and the
    // table row is const.
    size_t room = c.room;
    EXPECT_EQ(shellFitLine(m, fitsChars, &room), c.shown) << c.room;
  }
  // Text after the folder stays whole while the folder gives way.
  WaveExportResult failed;
  failed.systemError = ENOSPC;
  const ShellMessage f = shellExportText(false, failed, "/media/card/a/b", "/home/ann", "x.wav");
  // "Not saved in /.../b/: disk full" has exactly 31 characters. One fewer, and even the shortest
  // folder form no longer fits, so the short line without a folder takes over.
  size_t room = 31;
  EXPECT_EQ(shellFitLine(f, fitsChars, &room), "Not saved in /.../b/: disk full");
  room = 30;  // the reason matters more than the folder
  EXPECT_EQ(shellFitLine(f, fitsChars, &room), "Not saved: disk full");
  // The short line needs 20 characters, so at 19 it fails too. What remains is the full line cut
  // to 16 characters plus three dots.
  room = 19;
  EXPECT_EQ(shellFitLine(f, fitsChars, &room), "Not saved in /me...");
  // A message without a folder is cut at the right.
  room = 10;
  EXPECT_EQ(shellFitLine(shellNoSoundText(""), fitsChars, &room), "No soun...");
}

TEST(ShellUserDir, ReadsTheKeyWithHomeExpanded) {
  const std::string dirs =
      "# written by the desktop's user-dirs tool\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "  XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
      "XDG_VIDEOS_DIR=\"/srv/videos\"\n";
  // The blanks before this key in the text are skipped, and so are the comment and the other keys
  // above it.
  EXPECT_EQ(shellUserDir(dirs, "XDG_MUSIC_DIR", "/home/ann"), "/home/ann/Musik");
  EXPECT_EQ(shellUserDir(dirs, "XDG_VIDEOS_DIR", "/home/ann"), "/srv/videos");
  EXPECT_EQ(shellUserDir(dirs, "XDG_PICTURES_DIR", "/home/ann"), "");
  EXPECT_EQ(shellUserDir(dirs, "XDG_MUSIC_DIR", ""), "");  // no home to expand
  // Only absolute folders are accepted; a relative value counts as no entry.
  EXPECT_EQ(shellUserDir("XDG_MUSIC_DIR=\"relative\"\n", "XDG_MUSIC_DIR", "/home/ann"), "");
  // $HOME must be followed by a slash or the end of the value, otherwise a longer variable name
  // would be expanded by mistake. The next check covers the bare $HOME, in a text without a final
  // line break.
  EXPECT_EQ(shellUserDir("XDG_MUSIC_DIR=\"$HOMEWORK\"\n", "XDG_MUSIC_DIR", "/home/ann"), "");
  EXPECT_EQ(shellUserDir("XDG_MUSIC_DIR=\"$HOME\"", "XDG_MUSIC_DIR", "/home/ann"), "/home/ann");
  EXPECT_EQ(shellUserDir("", "XDG_MUSIC_DIR", "/home/ann"), "");
}

TEST(ShellExportFolder, TheCurrentDirectoryThenMusicThenHome) {
  // Static so that the lambda below can read it without a capture while the test changes the list
  // between calls.
  static std::vector<std::string> writable;
  auto canWrite = [](const std::string& d) {
    for (const std::string& w : writable) {
      // Folders are compared as exact strings, so the paths the choice tries must come without a
      // closing slash.
      if (w == d) return true;
    }
    return false;
  };
  const std::string dirs = "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
  writable = {"/work", "/home/ann/Music", "/home/ann"};
  ShellExportFolder f = shellExportFolder("/work", dirs, "/home/ann", canWrite);
  EXPECT_EQ(f.directory, "/work");
  EXPECT_EQ(f.note, "");
  // The root is not in the list, so the music folder read from dirs is next, and the note says why
  // the current folder was passed over.
  f = shellExportFolder("/", dirs, "/home/ann", canWrite);
  EXPECT_EQ(f.directory, "/home/ann/Music");
  EXPECT_EQ(f.note, "the current folder / cannot be written");
  writable = {"/home/ann"};  // no music folder yet
  f = shellExportFolder("/", dirs, "/home/ann", canWrite);
  EXPECT_EQ(f.directory, "/home/ann");
  // An empty current directory means it could not be found out, which has its own note. With no
  // user-dirs text either, home is the first folder left to try.
  f = shellExportFolder("", "", "/home/ann", canWrite);
  EXPECT_EQ(f.directory, "/home/ann");
  EXPECT_EQ(f.note, "the current folder is unknown");
  // With no writable folder the choice returns to the current one and leaves the note empty, since
  // no other folder took its place.
  writable = {};  // nowhere: the export itself says why
  f = shellExportFolder("/", dirs, "/home/ann", canWrite);
  EXPECT_EQ(f.directory, "/");
  EXPECT_EQ(f.note, "");
}
#endif

TEST(ShellScale, FromTheDesktopDpiInQuarterSteps) {
  // The scale is dpi / 96 rounded to the nearest quarter and held between 1 and 4. 110 gives
  // 1.146, nearer to 1.25 than to 1; 72 gives 0.75 and is raised to 1; 1000 gives about 10.4 and
  // is held at 4. Null, empty, negative or non-numeric text counts as 1.
  struct Case {
    const char* dpi;
    float scale;
  } cases[] = {
      {nullptr, 1.0f}, {"", 1.0f},     {"96", 1.0f},   {"72", 1.0f},  {"120", 1.25f}, {"144", 1.5f},
      {"192", 2.0f},   {"192.0", 2.0f}, {"110", 1.25f}, {"1000", 4.0f}, {"dense", 1.0f}, {"-5", 1.0f},
  };
  // Quarters are exact in a float, so plain equality is enough. The null row needs its own word in
  // the failure text, because a null pointer must not be printed as a string.
  for (const Case& c : cases) EXPECT_EQ(shellScaleFromDpi(c.dpi), c.scale) << (c.dpi ? c.dpi : "null");
  EXPECT_EQ(shellScaled(280, 2.0f), 560);
  EXPECT_EQ(shellScaled(66, 1.25f), 83);  // 82.5 rounds away from zero
  EXPECT_EQ(shellScaled(149, 1.0f), 149);
}

}  // namespace
}  // namespace copper

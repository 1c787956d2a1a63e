// The application shell without its toolkit: state, the button commands, the idle
// switch-back and one pass of the main loop. The window layer and the player are
// reached through the two operation tables, so all of it runs without a display.
#pragma once
#include <cstdint>
#include <string>
#include "player/song_player.h"
#include "player/wave_export.h"

namespace copper {

inline constexpr const char* shellTitle = "Copper_Lanterns - velmoth";
inline constexpr const char* shellWaveName = "Copper_Lanterns - velmoth.wav";
inline constexpr const char* shellAddress = "www.velmoth.example";

// A line for the static text's place, shown until the next click. `folder` marks the part of
// `line` that may be shortened in its middle when the line is too wide; `whole` is all of it.
struct ShellMessage {
  std::string line;
  std::string whole;
  bool failed = false;  // says why something could not be done (shown in red)
  size_t folderAt = 0, folderLength = 0;
  std::string shortLine;  // when even the shortened folder leaves no room (the reason matters more)
};

// What the shell calls on the one song player and the sound output.
struct ShellPlayer {
  void (*play)(void* user, int32_t positionMs);
  void (*stop)(void* user, int32_t fadeMs);
  bool (*isPlaying)(void* user);
  bool (*exportWave)(void* user, const char* fileName, ProgressCallback progress);
  void (*setGain)(void* user, float gain);
  void* user;
  // After an export: where the file went, or why it could not be written (null: nothing to say).
  const ShellMessage* (*exportMessage)(void* user);
  // Why there is no sound device (null when there is one): Play then says so and does nothing.
  const char* soundProblem;
  // Why there is no song to play (null when there is one): Play and Render Wave then say so.
  const char* songProblem = nullptr;
};

// What the shell changes on screen. Each change is painted at once: the export runs
// inside a command, so nothing else repaints while it works. Texts are literals.
struct ShellView {
  void (*setPlayText)(void* user, const char* text);
  void (*setRenderText)(void* user, const char* text);
  void (*setProgress)(void* user, int32_t position);  // 0..100, already kept to the range
  void* user;
  // Shows a message in the static text's place until clearMessage.
  void (*showMessage)(void* user, const ShellMessage& message);
  void (*clearMessage)(void* user);  // the makers' address again
  // Handles the input that queued while a command ran; commands from it are dropped.
  void (*drainInput)(void* user);
};

// The controls a command can come from.
enum ShellControl : int32_t { controlOther = 0, controlPlay = 1, controlRender = 2 };

struct Shell {
  int32_t playOn;  // 1 while the Play button shows "Stop"
  int32_t busy;    // 1 while a command runs: clicks that queued meanwhile are dropped
  int32_t messageOn;  // 1 while a message stands in the static text's place
  ShellPlayer player;
  ShellView view;
  // The song's names: the built-in song's unless the program carries another one.
  const char* title = shellTitle;      // the window's name
  const char* text = shellAddress;     // the static text
  const char* waveName = shellWaveName;  // what Render Wave writes
};

// The toolkit's side of the loop.
struct ShellLoop {
  bool (*handleEvent)(void* user);  // handles pending input without blocking; false if none was pending
  void (*sleepMs)(void* user, int32_t ms);
  bool (*escapePressed)(void* user);  // pressed since the last poll, whichever window has the focus
  void* user;
};

// The shell the export's progress callback reports to (the callback has no user value).
extern Shell* shellCurrent;

void shellInit(Shell* shell, ShellPlayer player, ShellView view);
// A click on a control (the Play button's second meaning, Stop, follows from playOn).
void shellCommand(Shell* shell, ShellControl control);
// The idle step: a song that has ended turns the button back to "Play", as a click on Stop.
void shellIdle(Shell* shell);
// One pass of the main loop; false once Escape was pressed.
bool shellLoopPass(Shell* shell, const ShellLoop* loop);
void shellRun(Shell* shell, const ShellLoop* loop);

// What the window shows after Render Wave: where fileName went in directory (home shown as ~),
// or why not in a few words, with the whole message; `note` says why that directory was chosen.
ShellMessage shellExportText(bool ok, const WaveExportResult& result, const std::string& directory,
                             const std::string& home, const char* fileName, const std::string& note = "");
// The messages for a click the shell cannot take now.
ShellMessage shellNoSoundText(const char* problem);
ShellMessage shellNoSongText(const char* problem);
ShellMessage shellBusyPlayingText();
// directory with home as "~" and a separator at its end.
std::string shellShownFolder(const std::string& directory, const std::string& home);
// The line as it fits (`fits` measures it): whole if it can, else with the folder's middle
// components given as "...", else the short line, else the folder's last component alone,
// else cut at the right with "...".
std::string shellFitLine(const ShellMessage& message, bool (*fits)(void* user, const std::string& line),
                         void* user);

// Where Render Wave writes: the current directory when it can be written, else the music
// folder named in userDirs (the text of user-dirs.dirs) when it is a writable directory, else
// home. canWrite tells whether a directory exists and can be written.
struct ShellExportFolder {
  std::string directory;
  std::string note;  // empty, or why the current directory was not taken
};
ShellExportFolder shellExportFolder(const std::string& current, const std::string& userDirs,
                                    const std::string& home, bool (*canWrite)(const std::string& directory));
// The value user-dirs.dirs gives the key (XDG_MUSIC_DIR), with $HOME expanded; empty if none.
std::string shellUserDir(const std::string& userDirs, const char* key, const std::string& home);

// The window's scale from the desktop's Xft.dpi value (96 is 1); 1 when it is unset or odd.
// Kept from 1 to 4, in quarter steps.
float shellScaleFromDpi(const char* dpi);
// A length in the window's design pixels at that scale.
int32_t shellScaled(int32_t pixels, float scale);

// The export's progress callback: the bar goes to trunc(fraction × 100), computed in double.
int progressCallback(float fraction);

}  // namespace copper

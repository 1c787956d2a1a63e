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

// What the shell calls on the one song player and the sound output.
struct ShellPlayer {
  void (*play)(void* user, int32_t positionMs);
  void (*stop)(void* user, int32_t fadeMs);
  bool (*isPlaying)(void* user);
  bool (*exportWave)(void* user, const char* fileName, ProgressCallback progress);
  void (*setGain)(void* user, float gain);
  void* user;
  // After an export: where the file went, or why it could not be written (null: nothing to say).
  const char* (*exportMessage)(void* user);
};

// What the shell changes on screen. Each change is painted at once: the export runs
// inside a command, so nothing else repaints while it works. Texts are literals.
struct ShellView {
  void (*setPlayText)(void* user, const char* text);
  void (*setRenderText)(void* user, const char* text);
  void (*setProgress)(void* user, int32_t position);  // 0..100, already kept to the range
  void* user;
  // Shows a message for a few seconds; `failed` when it says why nothing was written.
  void (*showMessage)(void* user, const char* text, bool failed);
  // Handles the input that queued while a command ran; commands from it are dropped.
  void (*drainInput)(void* user);
};

// The controls a command can come from.
enum ShellControl : int32_t { controlOther = 0, controlPlay = 1, controlRender = 2 };

struct Shell {
  int32_t playOn;  // 1 while the Play button shows "Stop"
  int32_t busy;    // 1 while a command runs: clicks that queued meanwhile are dropped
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

// What the window shows after Render Wave: where fileName went (directory is the current one),
// or a few words that fit the window for the usual reasons with the whole message below them.
std::string shellExportText(bool ok, const WaveExportResult& result, const std::string& directory,
                            const char* fileName);

// The export's progress callback: the bar goes to trunc(fraction × 100), computed in double.
int progressCallback(float fraction);

}  // namespace copper

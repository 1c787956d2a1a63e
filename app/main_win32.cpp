// The entry point on Windows: the window, the sound output and the loop, started and ended
// in order. No command line; Escape or closing the window ends it.
#include <windows.h>
#include <string>
#include "app/main_window_win32.h"
#include "app/player_song.h"
#include "app/shell.h"
#include "audio/audio_out.h"
#include "data/builtin_song.h"
#include "player/song_player.h"
#include "player/wave_export.h"
#include "common/platform.h"

namespace copper {
namespace {

SongPlayer songPlayer;  // the program's one player, for the whole process
PlayerSong song;        // what it plays, read in place for the whole process

void play(void* user, int32_t ms) { playerPlay(static_cast<SongPlayer*>(user), ms); }
void stop(void* user, int32_t ms) { playerStop(static_cast<SongPlayer*>(user), ms); }
bool isPlaying(void* user) { return playerIsPlaying(static_cast<SongPlayer*>(user)); }
ShellMessage exportText;  // what the window shows after Render Wave

bool exportWave(void* user, const char* name, ProgressCallback progress) {
  WaveExportOptions options;
  options.progress = progress;
  WaveExportResult result;
  const bool ok = waveExport(static_cast<SongPlayer*>(user), name, options, &result);
  exportText = shellExportText(ok, result, platformCurrentDirectory(), "", name);
  return ok;
}
const ShellMessage* exportMessage(void*) { return &exportText; }
void setGain(void*, float gain) { audioSetGain(gain); }

int run() {
  Shell shell;
  MainWindow window;
  playerSongLoad(&song, builtinSong, builtinSongSize);
  shellInit(&shell, {play, stop, isPlaying, exportWave, setGain, &songPlayer, exportMessage, nullptr}, {});
  playerSongApply(song, &shell);
  if (song.image == nullptr) shell.player.songProblem = song.damage.c_str();
  // A refused window leaves nothing to show the song in; the sound output is not opened.
  if (!mainWindowCreate(&window, &shell)) return 1;
  shell.view = mainWindowView(&window);

  // No sound device is no reason to stop: the export still works, and Play says why it cannot.
  static std::string soundProblem;
  if (song.image != nullptr && !audioOpen(&songPlayer, song.image, 0, window.window)) {
    soundProblem = audioOutput.device.error[0] ? audioOutput.device.error : "no sound device";
    shell.player.soundProblem = soundProblem.c_str();
  }
  mainWindowShow(&window);

  ShellLoop loop = mainWindowLoop(&window);
  shellRun(&shell, &loop);

  mainWindowDestroy(&window);
  audioClose();
  // Seen where the program runs from a terminal that waits for it.
  return song.image != nullptr ? 0 : 1;
}

}  // namespace
}  // namespace copper

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return copper::run(); }

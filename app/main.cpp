// The entry point: the window, the sound output and the loop, started and ended in order.
#include <cstdio>
#include <cstdlib>
#include "app/global_escape.h"
#include "app/main_window.h"
#include "app/player_song.h"
#include "app/shell.h"
#include "audio/audio_out.h"
#include "data/builtin_song.h"
#include "player/song_player.h"
#include "player/wave_export.h"
#include "common/platform.h"
#include <SDL.h>
#include <string>
#include "common/cli.h"
#include <FL/Fl.H>
#include <FL/x.H>

namespace copper {
namespace {

SongPlayer songPlayer;  // the program's one player, for the whole process
PlayerSong song;        // what it plays, read in place for the whole process

void play(void* user, int32_t ms) { playerPlay(static_cast<SongPlayer*>(user), ms); }
void stop(void* user, int32_t ms) { playerStop(static_cast<SongPlayer*>(user), ms); }
bool isPlaying(void* user) { return playerIsPlaying(static_cast<SongPlayer*>(user)); }
std::string exportText;  // what the window shows after Render Wave

bool exportWave(void* user, const char* name, ProgressCallback progress) {
  WaveExportOptions options;
  options.progress = progress;
  options.interrupt = &platformInterrupt;  // a signal ends the render, its temporary file removed
  WaveExportResult result;
  const bool ok = waveExport(static_cast<SongPlayer*>(user), name, options, &result);
  const std::string dir = platformCurrentDirectory();
  exportText = shellExportText(ok, result, dir, name);
  if (ok) {
    std::fprintf(stderr, "copper-lanterns: wrote %s/%s\n", dir.c_str(), name);
  } else {
    std::fprintf(stderr, "copper-lanterns: %s\n", result.message.c_str());
  }
  return ok;
}
const char* exportMessage(void*) { return exportText.c_str(); }
void setGain(void*, float gain) { audioSetGain(gain); }

bool desktopEscape(void* user) { return globalEscapePressed(static_cast<GlobalEscape*>(user)); }

const CliProgram appProgram = {
    "copper-lanterns", "",
    "Opens the player window: Play plays the built-in song through the sound device, Render Wave\n"
    "renders it into \"Copper_Lanterns - velmoth.wav\" in the current directory, and Escape,\n"
    "pressed anywhere on the desktop, quits.",
    nullptr, 0, nullptr};

int run(int argc, char** argv) {
  CliParsed parsed;
  const CliStatus status = cliParse(appProgram, argc, argv, &parsed);
  if (status == CliStatus::exitSuccess) return 0;
  if (status == CliStatus::exitUsage) return exitUsage;
  if (!parsed.operands.empty()) return cliUsageError(appProgram, "unexpected argument \"" + parsed.operands[0] + "\"");
  playerSongLoad(&song, builtinSong, builtinSongSize);
  if (song.image == nullptr) {
    std::fprintf(stderr, "copper-lanterns: the song of this player is damaged (%s); it plays nothing\n",
                 song.damage.c_str());
  }
  // Without a display there is nothing to play from: say so rather than start the sound.
  GlobalEscape escape;
  if (!globalEscapeOpen(&escape)) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "copper-lanterns: cannot open the display \"%s\"; the player needs a window\n",
                 name ? name : "");
    return 1;
  }
  fl_open_display();

  Shell shell;
  MainWindow window;
  shellInit(&shell, {play, stop, isPlaying, exportWave, setGain, &songPlayer, exportMessage}, {});
  playerSongApply(song, &shell);
  mainWindowCreate(&window, &shell);
  shell.view = mainWindowView(&window);

  // SIGINT, SIGTERM and SIGHUP end the loop as Escape does; the sound library must not take
  // them over when it starts.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  platformCatchInterrupts();
  // No sound device is no reason to stop: the export still works.
  if (song.image != nullptr) audioOpen(&songPlayer, song.image, 0);
  mainWindowShow(&window);

  ShellLoop loop = mainWindowLoop(&window, desktopEscape, &escape);
  shellRun(&shell, &loop);

  mainWindowDestroy(&window);
  audioClose();
  globalEscapeClose(&escape);
  if (platformInterrupt) platformExitBySignal(platformInterrupt);
  return song.image != nullptr ? 0 : 1;
}

}  // namespace
}  // namespace copper

int main(int argc, char** argv) { return copper::run(argc, argv); }

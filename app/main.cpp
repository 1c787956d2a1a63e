// The entry point: the window, the sound output and the loop, started and ended in order.
#include <cstdio>
#include <cstdlib>
#include "app/global_escape.h"
#include "app/main_window.h"
#include "app/shell.h"
#include "audio/audio_out.h"
#include "data/builtin_song.h"
#include "player/song_player.h"
#include "tools/common/cli.h"
#include <FL/Fl.H>
#include <FL/x.H>

namespace copper {
namespace {

SongPlayer songPlayer;  // the program's one player, for the whole process

void play(void* user, int32_t ms) { playerPlay(static_cast<SongPlayer*>(user), ms); }
void stop(void* user, int32_t ms) { playerStop(static_cast<SongPlayer*>(user), ms); }
bool isPlaying(void* user) { return playerIsPlaying(static_cast<SongPlayer*>(user)); }
bool exportWave(void* user, const char* name, ProgressCallback progress) {
  return playerExportWave(static_cast<SongPlayer*>(user), name, progress);
}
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
  shellInit(&shell, {play, stop, isPlaying, exportWave, setGain, &songPlayer}, {});
  mainWindowCreate(&window, &shell);
  shell.view = mainWindowView(&window);

  // No sound device is no reason to stop: the export still works.
  audioOpen(&songPlayer, builtinSong, 0);
  mainWindowShow(&window);

  ShellLoop loop = mainWindowLoop(&window, desktopEscape, &escape);
  shellRun(&shell, &loop);

  mainWindowDestroy(&window);
  audioClose();
  globalEscapeClose(&escape);
  return 0;
}

}  // namespace
}  // namespace copper

int main(int argc, char** argv) { return copper::run(argc, argv); }

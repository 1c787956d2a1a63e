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
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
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
ShellMessage exportText;  // what the window shows after Render Wave

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool canWrite(const std::string& directory) {
  struct stat info {};
  return stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(directory.c_str(), W_OK | X_OK) == 0;
}

// Started from a desktop menu the current directory may be /: the file then goes where the
// user will look for it, the music folder or home.
ShellExportFolder exportFolder() {
  const std::string home = homeDirectory();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string dirs = (config && *config == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  return shellExportFolder(platformCurrentDirectory(), readText(dirs), home, canWrite);
}

bool exportWave(void* user, const char* name, ProgressCallback progress) {
  WaveExportOptions options;
  options.progress = progress;
  options.interrupt = &platformInterrupt;  // a signal ends the render, its temporary file removed
  WaveExportResult result;
  const ShellExportFolder folder = exportFolder();
  std::string path = folder.directory;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  const bool ok = waveExport(static_cast<SongPlayer*>(user), path.c_str(), options, &result);
  exportText = shellExportText(ok, result, folder.directory, homeDirectory(), name, folder.note);
  if (ok) {
    std::fprintf(stderr, "copper-lanterns: wrote %s\n", path.c_str());
  } else {
    std::fprintf(stderr, "copper-lanterns: %s\n", result.message.c_str());
  }
  if (!folder.note.empty()) std::fprintf(stderr, "copper-lanterns: %s\n", folder.note.c_str());
  return ok;
}
const ShellMessage* exportMessage(void*) { return &exportText; }
void setGain(void*, float gain) { audioSetGain(gain); }

bool desktopEscape(void* user) { return globalEscapePressed(static_cast<GlobalEscape*>(user)); }

const CliProgram appProgram = {
    "copper-lanterns", "",
    "Opens the player window: Play plays the built-in song through the sound device, Render Wave\n"
    "renders it into \"Copper_Lanterns - velmoth.wav\" in the current directory (in the music\n"
    "folder, or home, when the current directory cannot be written), and Escape, pressed\n"
    "anywhere on the desktop, or closing the window quits.",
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
  shellInit(&shell, {play, stop, isPlaying, exportWave, setGain, &songPlayer, exportMessage, nullptr}, {});
  playerSongApply(song, &shell);
  if (song.image == nullptr) shell.player.songProblem = song.damage.c_str();
  mainWindowCreate(&window, &shell);
  shell.view = mainWindowView(&window);

  // SIGINT, SIGTERM and SIGHUP end the loop as Escape does; the sound library must not take
  // them over when it starts.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  platformCatchInterrupts();
  // No sound device is no reason to stop: the export still works, and Play says why it cannot.
  static std::string soundProblem;
  if (song.image != nullptr && !audioOpen(&songPlayer, song.image, 0)) {
    soundProblem = audioOutput.device.error[0] ? audioOutput.device.error : "no sound device";
    shell.player.soundProblem = soundProblem.c_str();
    std::fprintf(stderr, "copper-lanterns: no sound, Play will not work (%s)\n", soundProblem.c_str());
  }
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

// copper-patch: the patch editor. Opens a song source, an image or a bank file (the built-in
// song's bank without one), plays its patches from the keyboard and saves the bank as a source.
#include <cstdio>
#include <cstdlib>
#include <string>
#include "common/version.h"
#include "editor/editor_window.h"

// Turns the command line into EditorOptions and hands them to editorRun, whose result is the exit
// code. Arguments are read from left to right, and the first --help, --version or error ends the
// program before a window opens. Most branches go straight on to the next argument; only the two
// forms of --buffer fall through to the number check at the end of the loop.
int main(int argc, char** argv) {
  copper::EditorOptions options;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: copper-patch [options] [SONG]\n"
          "Shapes the patches of a song source, song image or bank file (without one, the built-in\n"
          "song's) while they play, and saves the bank as a song source of patch blocks.\n\n"
          "options:\n"
          "  --buffer=FRAMES  the sound device's buffer, 32 to 4096 frames at 44100 Hz (default 128)\n"
          "  --lv2-ui         as the plugin's UI, started by its UI module (the host on fd 3)\n"
          "  -h, --help       this text\n"
          "  --version        the program's version\n\n"
          "Exit codes: 0 closed with nothing unsaved, 1 the file could not be opened, there is no\n"
          "display, or a signal ended it with unsaved edits (they are in the autosave), 2 bad usage.\n");
      return 0;
    }
    if (arg == "--lv2-ui") {
      options.lv2Ui = true;
      continue;
    }
    // Takes the next argument whatever it looks like. As the last argument it has no title to take
    // and is reported as an unknown option.
    if (arg == "--title" && i + 1 < argc) {
      options.title = argv[++i];
      continue;
    }
    if (arg == "--version") {
      std::printf("copper-patch %s\n", copper::copperVersion());
      return 0;
    }
    std::string value;
    if (arg.rfind("--buffer=", 0) == 0) {
      value = arg.substr(9);
    } else if (arg == "--buffer" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg == "--") {
      // Lets a file name begin with a dash, which would otherwise be read as an option.
      if (i + 1 < argc) options.file = argv[++i];
      continue;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "copper-patch: unknown option \"%s\" (see --help)\n", arg.c_str());
      return 2;
    } else {
      if (!options.file.empty()) {
        std::fprintf(stderr, "copper-patch: one song file at a time\n");
        return 2;
      }
      options.file = arg;
      continue;
    }
    char* end = nullptr;
    const long frames = std::strtol(value.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "128k" leaves end on the k and is
    // refused. A number too large for long comes back as its limit and fails the range check.
    if (value.empty() || *end != '\0' || frames < 32 || frames > 4096) {
      std::fprintf(stderr, "copper-patch: --buffer needs 32 to 4096 frames, not \"%s\"\n", value.c_str());
      return 2;
    }
    options.bufferFrames = static_cast<int>(frames);
  }
  return copper::editorRun(options);
}

// Making a player: the song is compiled (or read, if it is an image) and checked as the player
// checks it, then joined to a copy of the player program for the chosen system, and the copy
// replaces OUT only once it is complete.
#include "tools/songc/player_make.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include "common/cli.h"
#include "common/file_read.h"
#include "common/output_file.h"
#include "common/platform.h"
#include "compiler/compile.h"
#include "tools/songc/player_load.h"
#include "player/song_container.h"
#include "player/song_embedded.h"
#include "player/song_validate.h"
#if defined(__linux__)
#include <unistd.h>
#endif

namespace copper {
namespace {

// Turns a command line into a player program in stages: parse the options, load the song through
// makerLoad, validate it, find a program to copy, join the two in memory and write the result. A
// stage that fails prints its reason and ends the run with a failure code. The output is opened
// only after the joined player is complete in memory, so earlier failures never touch it. MadeSong
// carries the song and the list of input files through all the stages, and that list must be full
// before outputOpen receives it.
enum MakeOption : int { optPlayer, optPlatform, optTitle, optArtist, optBank, optTemplate, makeOptionCount };

// The rows stand in the order of MakeOption, whose values playerMakeRun switches on, and
// makeOptionCount sizes the table. A new option needs the same place in both.
const CliOption makeOptions[makeOptionCount] = {
    {"player", 0, "OUT", "write the player program to OUT"},
    {"platform", 0, "SYSTEM", "linux or windows (default: the system songc runs on)"},
    {"title", 0, "TEXT", "the song's title (default: its source's title statement, else the file's name)"},
    {"artist", 0, "TEXT", "the artist (default: the source's artist statement, else none)"},
    {"bank", 0, "SOURCE", "the song source or image a MIDI file takes its patches from (default:\n"
                          "the General MIDI bank for a General MIDI file, else the built-in song's)"},
    {"template", 0, "FILE", "the player program to copy (default: the one installed with songc)"},
};

const CliProgram makeProgram = {
    "songc --player", "SONG",
    "Writes a program that plays SONG (a song source, a song image, or a MIDI file over a bank) in\n"
    "the player's window: the window and its wave file carry the song's title, \"TITLE - ARTIST\".\n"
    "No compiler is needed to run it; Linux and Windows players come from the copies installed\n"
    "with songc.",
    makeOptions, makeOptionCount, nullptr};

enum class Platform { linux, windows };

#if defined(_WIN32)
constexpr Platform hostPlatform = Platform::windows;
#else
constexpr Platform hostPlatform = Platform::linux;
#endif

const char* templateName(Platform p) { return p == Platform::windows ? "copper-player.exe" : "copper-player"; }

}  // namespace

std::string songcDirectory() {
#if defined(__linux__)
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  // readlink writes no terminating zero, so the string is built from the returned length.
  std::string path(exe, static_cast<size_t>(n));
#else
  std::string path = platformProgramFile();
#endif
  const size_t slash = path.find_last_of("/\\");
  // Keeping the separator lets callers append directly: "/opt/bin/songc" gives "/opt/bin/".
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

namespace {

// The copy installed beside songc first, then the build tree's.
std::vector<std::string> templateCandidates(Platform p) {
  std::vector<std::string> out;
  const std::string dir = songcDirectory();
  // The order of the list matters, since playerMakeRun takes the first candidate it can read.
  if (!dir.empty()) out.push_back(dir + COPPER_PLAYER_FROM_BIN + "/" + templateName(p));
  // The build trees' copies, separated by '|' (none in a build for the other system).
  const std::string built = p == Platform::windows ? COPPER_PLAYER_WINDOWS : COPPER_PLAYER_LINUX;
  for (size_t at = 0; at < built.size();) {
    // min turns "not found" into the end of the text, so the last piece needs no separator after
    // it. For "a|b" the pieces start at 0 and 2, then at becomes 4 and the loop ends. Empty
    // pieces, as in "a||b" or an empty list, add nothing.
    const size_t end = std::min(built.find('|', at), built.size());
    if (end > at) out.push_back(built.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// What a player program for the system starts with.
bool looksLikeProgram(const std::vector<uint8_t>& bytes, Platform p) {
  if (p == Platform::windows) return bytes.size() > 2 && bytes[0] == 'M' && bytes[1] == 'Z';
  // The literal is split because E is a hexadecimal digit: written as one, the escape would run on
  // into "ELF". The size test keeps memcmp inside the buffer.
  return bytes.size() > 4 && std::memcmp(bytes.data(), "\x7F" "ELF", 4) == 0;
}

}  // namespace

bool playerMakeRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // What follows "--" is an operand, so a song file may itself be called --player.
    if (std::strcmp(argv[i], "--") == 0) return false;
    // Nine characters take in the equals sign, so "--player=OUT" matches but a longer word such as
    // "--players" does not.
    if (std::strcmp(argv[i], "--player") == 0 || std::strncmp(argv[i], "--player=", 9) == 0) return true;
  }
  return false;
}

int playerMakeRun(int argc, char** argv, const std::string& defaultBank) {
  // "--player --help" asks for this help, not for a player named --help.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(cliHelp(makeProgram).c_str(), stdout);
      return 0;
    }
  }
  CliParsed parsed;
  const CliStatus status = cliParse(makeProgram, argc, argv, &parsed);
  if (status == CliStatus::exitSuccess) return 0;
  if (status == CliStatus::exitUsage) return exitUsage;
  std::string out, title, artist, bankPath, templatePath;
  // The flags tell an option given as empty text from one not given: an empty --artist clears the
  // artist named in the source.
  bool titleGiven = false, artistGiven = false;
  Platform platform = hostPlatform;
  // Arguments are applied in order, so a later one overwrites an earlier one of the same option.
  for (const CliArg& arg : parsed.args) {
    switch (arg.option) {
      case optPlayer: out = arg.value; break;
      case optPlatform:
        if (arg.value == "linux") platform = Platform::linux;
        else if (arg.value == "windows") platform = Platform::windows;
        else return cliUsageError(makeProgram, "--platform takes linux or windows, not \"" + arg.value + "\"");
        break;
      case optTitle: title = arg.value; titleGiven = true; break;
      case optArtist: artist = arg.value; artistGiven = true; break;
      case optBank: bankPath = arg.value; break;
      case optTemplate: templatePath = arg.value; break;
    }
  }
  if (parsed.operands.size() != 1) return cliUsageError(makeProgram, "one song to make a player of");
  if (out.empty()) return cliUsageError(makeProgram, "--player needs the name of the program to write");
  if (outputIsStdout(out)) return cliUsageError(makeProgram, "a player is a file of its own, not standard output");
  const std::string songPath = parsed.operands[0];

  MadeSong made;
  std::string error;
  bool isImage = false;
  if (!makerLoad(songPath, bankPath, defaultBank, &made, &isImage, &error)) {
    std::fprintf(stderr, "songc: %s; no player was written\n", error.c_str());
    return exitFailure;
  }
  // Applied after loading, so that the command line wins over the source's statements and the
  // file's name.
  if (titleGiven) made.song.title = title;
  if (artistGiven) made.song.artist = artist;
  // The player validates its song again at every start; a song it would refuse is no player.
  if (!songValidate(made.song.image.data(), made.song.image.size(), &error)) {
    std::fprintf(stderr, "songc: %s: the player would refuse the song: %s; no player was written\n",
                 songPath.c_str(), error.c_str());
    return exitFailure;
  }

  std::vector<std::string> candidates = templateCandidates(platform);
  // A named template replaces the whole list; if it cannot be read, there is no fall back to the
  // installed copy.
  if (!templatePath.empty()) candidates = {templatePath};
  std::vector<uint8_t> program;
  std::string tried;
  for (const std::string& c : candidates) {
    // The limit is 64 MiB (64 << 20 = 67108864 bytes). The path that worked is kept in
    // templatePath for the messages and the input list, and those that failed are gathered in
    // tried for the error text.
    if (fileReadBounded(c, 64ull << 20, "a player program", &program, &error)) {
      templatePath = c;
      break;
    }
    tried += (tried.empty() ? "" : ", ") + c;
  }
  const char* system = platform == Platform::windows ? "Windows" : "Linux";
  if (program.empty()) {
    std::fprintf(stderr, "songc: no %s player program to copy (looked for %s)%s; no player was written\n", system,
                 tried.c_str(),
                 platform == Platform::windows ? "; the Windows one comes from the cross build (build-win)" : "");
    return exitFailure;
  }
  // Catches a program for the wrong system, such as an ELF file given as --template together with
  // --platform windows.
  if (!looksLikeProgram(program, platform)) {
    std::fprintf(stderr, "songc: %s is not a %s program; no player was written\n", templatePath.c_str(), system);
    return exitFailure;
  }
  std::vector<uint8_t> player;
  if (!embeddedJoin(program.data(), program.size(), made.song, &player, &error)) {
    std::fprintf(stderr, "songc: %s: %s; no player was written\n", songPath.c_str(), error.c_str());
    return exitFailure;
  }

  // Added before outputOpen gets the list, so that the program being copied counts among the files
  // the player may not replace.
  made.inputs.push_back(templatePath);
  platformCatchInterrupts();  // an interrupt from here on removes the temporary file first
  OutputFile file;
  std::string message;
  bool ok = outputOpen(&file, out, made.inputs, &message);
  int code = 0;
  // From here each step runs only if those before it succeeded, and message keeps the reason of
  // the one that failed. The file is made executable before the commit, so OUT does not appear
  // first without that permission.
  if (ok && !platformMakeExecutable(file.handle, &code)) {
    message = "cannot make " + out + " executable: " + platformErrorText(code) + outputKeptNote(file);
    ok = false;
  }
  if (ok && !outputWrite(&file, player.data(), player.size())) {
    message = outputWriteFailure(file);
    ok = false;
  }
  if (ok) ok = outputCommit(&file, &message);
  if (!ok) {
    // Reached from a failure at any step, outputOpen included. The abort has to come before
    // platformExitBySignal, which ends the process and would leave the temporary file behind.
    outputAbort(&file);
    std::fprintf(stderr, "songc: %s\n", message.c_str());
    // After an interrupt the process ends by that signal instead of an ordinary failure code, so
    // the calling shell can tell the two apart.
    if (platformInterrupt) platformExitBySignal(platformInterrupt);
    return exitFailure;
  }
  // The last figure printed is what remains: a player of 1000000 bytes with 900000 of program and
  // 95000 of image has 5000 for names and trailer.
  const size_t programBytes = embeddedProgramBytes(program.data(), program.size());
  std::printf("wrote %s: a %s player of \"%s\", %zu bytes (program %zu from %s, song image %zu, names and "
              "trailer %zu)\n",
              out.c_str(), system, embeddedDisplayName(made.song).c_str(), player.size(), programBytes,
              templatePath.c_str(), made.song.image.size(), player.size() - programBytes - made.song.image.size());
  return 0;
}

}  // namespace copper

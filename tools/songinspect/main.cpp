// songinspect: prints a song image readably, or writes its events as a MIDI file.
#include <cstdio>
#include <string>
#include <vector>
#include "common/cli.h"
#include "common/output_file.h"
#include "common/platform.h"
#include "compiler/compile.h"
#include "data/builtin_song.h"
#include "tools/songinspect/inspect.h"

namespace copper {
namespace {

// Turns the command line into one of two outputs for a single song: a readable listing, or a MIDI
// file. run parses the options, rejects bad combinations before touching any file, then loads the
// operand into an image in memory. That image goes either to songInspect or, when an output path
// was given, to writeMidi. The enumerators index the option table, so both must keep the same
// order.
enum InspectOption : int { optNoEvents, optMidi, inspectOptionCount };
const CliOption inspectOptions[inspectOptionCount] = {
    {"no-events", 0, nullptr, "list the lanes' counts without their events"},
    {"midi", 0, "OUT.mid", "write the image's events as a Standard MIDI File (format 1: a tempo track,\n"
                           "then one track per channel) instead of printing"},
};

// The export through the output helper: a failure leaves any previous file as it was.
int writeMidi(const std::vector<uint8_t>& image, const std::string& imagePath, const std::string& midiPath) {
  // The whole MIDI file is built in memory first, so a failed conversion returns before any output
  // is opened.
  std::vector<uint8_t> midi;
  std::string report, error;
  if (!songImageToMidi(image.data(), image.size(), midi, report, error)) {
    std::fprintf(stderr, "songinspect: %s\n", error.c_str());
    return 1;
  }
  platformCatchInterrupts();  // an interrupt from here on removes the temporary file first
  std::string message;
  if (!outputWriteWhole(midiPath, {imagePath}, midi.data(), midi.size(), &message)) {
    std::fprintf(stderr, "songinspect: %s\n", message.c_str());
    // After an interrupt the process ends by that signal, so a calling shell sees the interruption
    // and not a plain exit code 1.
    if (platformInterrupt) platformExitBySignal(platformInterrupt);
    return 1;
  }
  // Printed only once the file is written, and on standard error.
  std::fputs(report.c_str(), stderr);
  return 0;
}
const CliProgram inspectProgram = {
    "songinspect", "IMAGE",
    "Prints a song image readably: header, tempo map, every lane with absolute ticks and decoded\n"
    "values, the patches with parameter names and routes, master bytes and texts. The image is\n"
    "checked as the player checks it first; a song source (.song) or a MIDI file (over the\n"
    "built-in song's patches) is compiled first.",
    inspectOptions, inspectOptionCount, nullptr};

int run(int argc, char** argv) {
  CliParsed parsed;
  const CliStatus status = cliParse(inspectProgram, argc, argv, &parsed);
  if (status == CliStatus::exitSuccess) return 0;
  if (status == CliStatus::exitUsage) return exitUsage;
  bool events = true;
  // Stays empty without --midi; the tests below take empty to mean print.
  std::string midiPath;
  for (const CliArg& arg : parsed.args) {
    if (arg.option == optNoEvents) events = false;
    if (arg.option == optMidi) midiPath = arg.value;
  }
  // Tested after the loop so that the two options conflict in either order.
  if (!midiPath.empty() && !events) return cliUsageError(inspectProgram, "--midi writes every event: no --no-events");
  if (parsed.operands.size() != 1) {
    return cliUsageError(inspectProgram, parsed.operands.empty() ? "no image given" : "one image at a time");
  }
  const std::string& path = parsed.operands[0];
  std::vector<uint8_t> image;
  std::string error, report;
  SongLoadOptions options;
  options.bankImage = builtinSong;
  options.bankImageSize = builtinSongSize;
  // On success the load's report is dropped; only errors are shown.
  if (!songLoad(path, options, image, report, error)) {
    std::fprintf(stderr, "songinspect: %s\n", error.c_str());
    return 1;
  }
  if (!midiPath.empty()) return writeMidi(image, path, midiPath);
  return songInspect(image.data(), image.size(), events);
}

}  // namespace
}  // namespace copper

int main(int argc, char** argv) { return copper::run(argc, argv); }

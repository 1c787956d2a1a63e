// songinspect: prints any song image readably: header, tempo map, every lane with absolute
// ticks and decoded values, the patches with parameter names and routes, master bytes, texts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "compiler/compile.h"
#include "compiler/params.h"
#include "player/song_container.h"
#include "player/song_validate.h"
#include "common/cli.h"
#include "common/output_file.h"

namespace copper {
namespace {

struct Cursor {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  bool ok = true;
  bool need(size_t n) {
    if (at + n > b.size()) ok = false;
    return ok;
  }
  uint32_t word() {
    if (!need(4)) return 0;
    uint32_t v = b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    at += 4;
    return v;
  }
};

uint32_t wordAt(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

const char* const noteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

std::string keyName(int key) { return std::string(noteNames[key % 12]) + std::to_string(key / 12 - 1); }

// Prints one planar lane; returns false when the image ends inside it.
bool printLane(Cursor& c, const char* name, int planes, bool events, uint32_t ticksPerBeat) {
  const uint32_t n = c.word();
  if (!c.ok || !c.need(size_t(n) * (3 + planes))) return false;
  const uint8_t* d = c.b.data() + c.at;
  c.at += size_t(n) * (3 + planes);
  std::printf("  %-13s %u event%s\n", name, n, n == 1 ? "" : "s");
  if (!events) return true;
  uint32_t tick = 0;
  uint8_t run[2] = {0, 0};
  const uint64_t bar = uint64_t(ticksPerBeat) * 4;
  for (uint32_t i = 0; i < n; ++i) {
    tick += d[i] | uint32_t(d[n + i]) << 8 | uint32_t(d[2 * n + i]) << 16;
    for (int k = 0; k < planes; ++k) run[k] = uint8_t(run[k] + d[(3 + k) * n + i]);
    std::printf("    %8u  %4u:%u+%-3u ", tick, unsigned(bar ? tick / bar + 1 : 0),
                unsigned(ticksPerBeat ? tick % bar / ticksPerBeat + 1 : 0), ticksPerBeat ? tick % ticksPerBeat : 0);
    if (!std::strcmp(name, "note"))
      std::printf(run[1] ? "%-4s (%3u) on  %u\n" : "%-4s (%3u) off\n", keyName(run[0]).c_str(), run[0], run[1]);
    else if (planes == 2)
      std::printf("%u %u\n", run[0], run[1]);
    else
      std::printf("%u\n", run[0]);
  }
  return true;
}

void printPatch(const uint8_t* p, size_t avail, int program) {
  if (avail < 90) {
    std::printf("  program %d: cut short by the end of the bank\n", program);
    return;
  }
  const uint8_t routes = p[89];
  std::printf("  program %d: voice limit %u, %u route%s\n", program, p[88], routes, routes == 1 ? "" : "s");
  for (int i = 0; i < patchParamCount; ++i) {
    if (i == firstChannelParam) std::printf("%s    -- channel parameters --\n", i % 3 ? "\n" : "");
    std::printf("    %2d %-18s %3u%s", i, patchParams[i].name, p[i], i % 3 == 2 ? "\n" : "   ");
  }
  std::printf("\n");
  for (int k = 0; k < routes; ++k) {
    if (size_t(92 + 3 * k) >= avail) {
      std::printf("    route %d: cut short by the end of the bank\n", k);
      break;
    }
    const uint8_t* r = p + 90 + 3 * k;
    std::printf("    route %d: %-8s (%3u) amount %3u (%+.4f) -> %-18s (%u)\n", k, routeSourceName(r[0]), r[0], r[1],
                (r[1] - 64) / 64.0, routeDestName(r[2]), r[2]);
  }
}

int inspect(const std::vector<uint8_t>& image, bool events) {
  Cursor c{image};
  const uint32_t ticksPerBeat = c.word(), songEndTick = c.word(), tempoCount = c.word();
  if (!c.ok) {
    std::fprintf(stderr, "songinspect: the image is shorter than its header\n");
    return 1;
  }
  std::printf("image          %zu bytes\nticksPerBeat   %u\nsongEndTick    %u\ntempoCount     %u\n", image.size(),
              ticksPerBeat, songEndTick, tempoCount);
  if (!c.need(size_t(tempoCount) * 10)) {
    std::fprintf(stderr, "songinspect: the image ends inside the tempo map\n");
    return 1;
  }
  const uint8_t* t = image.data() + c.at;
  uint32_t tick = 0;
  std::printf("\ntempo map\n");
  for (uint32_t i = 0; i < tempoCount; ++i) {
    tick += t[i] | uint32_t(t[tempoCount + i]) << 8 | uint32_t(t[2 * tempoCount + i]) << 16;
    const uint32_t us = wordAt(t + 3 * tempoCount + 4 * i);
    std::printf("  tick %u: %u us per beat (%.3f bpm), signature %u %u %u\n", tick, us, us ? 60e6 / us : 0.0,
                t[7 * tempoCount + i], t[8 * tempoCount + i], t[9 * tempoCount + i]);
  }
  c.at += size_t(tempoCount) * 10;

  static const char* const laneNames[10] = {"note", "program", "pitch bend", "controller 1", "controller 2",
                                            "controller 3", "controller 4", "controller 5", "controller 6",
                                            "controller 7"};
  for (int ch = 0; ch < 16; ++ch) {
    const size_t start = c.at;
    const uint32_t notes = c.ok && c.need(4) ? wordAt(image.data() + c.at) : 0;
    if (!c.ok) break;
    if (notes == 0) {
      c.at += 4;
      std::printf("\nchannel %d: empty\n", ch);
      continue;
    }
    std::printf("\nchannel %d (block at byte %zu)\n", ch, start);
    for (int lane = 0; lane < 10 && c.ok; ++lane)
      if (!printLane(c, laneNames[lane], lane == 0 || lane == 2 ? 2 : 1, events, ticksPerBeat)) break;
  }
  if (!c.ok) {
    std::fprintf(stderr, "songinspect: the image ends inside the channel blocks\n");
    return 1;
  }

  const uint32_t masterSize = c.word();
  if (!c.ok || !c.need(masterSize)) {
    std::fprintf(stderr, "songinspect: the image ends inside the master parameters\n");
    return 1;
  }
  std::printf("\nmaster parameters (%u bytes)\n", masterSize);
  for (uint32_t i = 0; i < masterSize; ++i)
    std::printf("  %2u %-18s %3u\n", i, i < uint32_t(masterParamCount) ? masterParams[i].name : "(not read)",
                image[c.at + i]);
  c.at += masterSize;

  const uint32_t bankSize = c.word();
  if (!c.ok || !c.need(bankSize)) {
    std::fprintf(stderr, "songinspect: the image ends inside the patch bank\n");
    return 1;
  }
  const uint8_t* bank = image.data() + c.at;
  std::printf("\npatch bank (%u bytes)\n", bankSize);
  // The bank stores no count: the first offset marks where the table ends.
  const uint32_t programs = bankSize >= 4 ? std::min<uint32_t>(wordAt(bank) / 4, bankSize / 4) : 0;
  for (uint32_t p = 0; p < programs; ++p) {
    const uint32_t off = wordAt(bank + 4 * p);
    std::printf("  program %u at offset %u\n", p, off);
  }
  for (uint32_t p = 0; p < programs; ++p) {
    const uint32_t off = wordAt(bank + 4 * p);
    if (off >= bankSize) {
      std::printf("  program %u: offset %u lies outside the bank\n", p, off);
      continue;
    }
    printPatch(bank + off, bankSize - off, int(p));
  }
  c.at += bankSize;

  const uint32_t speechSize = c.word();
  if (!c.ok) {
    std::fprintf(stderr, "songinspect: the image ends before the speech block\n");
    return 1;
  }
  if (speechSize == 0 || speechSize >= 8192) {
    std::printf("\nspeech block: none (size %u): every text is one space\n", speechSize);
  } else if (!c.need(speechSize)) {
    std::fprintf(stderr, "songinspect: the image ends inside the speech block\n");
    return 1;
  } else {
    const uint8_t* s = image.data() + c.at;
    const uint32_t count = speechSize >= 4 ? wordAt(s) : 0;
    std::printf("\nspeech block (%u bytes), %u text%s\n", speechSize, count, count == 1 ? "" : "s");
    for (uint32_t i = 0; i < count && 8 + 4 * i <= speechSize; ++i) {
      const uint32_t off = wordAt(s + 4 + 4 * i);
      std::string text;
      for (uint32_t k = off; k < speechSize && s[k]; ++k) text += char(s[k]);
      std::printf("  text %u at offset %u: \"%s\"\n", i, off, text.c_str());
    }
    c.at += speechSize;
  }
  if (c.at != image.size()) std::printf("\n%zu bytes follow the speech block\n", image.size() - c.at);
  return 0;
}

}  // namespace
}  // namespace copper

namespace copper {
namespace {

enum InspectOption : int { optNoEvents, optMidi, inspectOptionCount };
const CliOption inspectOptions[inspectOptionCount] = {
    {"no-events", 0, nullptr, "list the lanes' counts without their events"},
    {"midi", 0, "OUT.mid", "write the image's events as a Standard MIDI File (format 1: a tempo track,\n"
                           "then one track per channel) instead of printing"},
};

// The export through the output helper: a failure leaves any previous file as it was.
int writeMidi(const std::vector<uint8_t>& image, const std::string& imagePath, const std::string& midiPath) {
  std::vector<uint8_t> midi;
  std::string report, error;
  if (!songImageToMidi(image.data(), image.size(), midi, report, error)) {
    std::fprintf(stderr, "songinspect: %s\n", error.c_str());
    return 1;
  }
  OutputFile out;
  std::string message;
  bool ok = outputOpen(&out, midiPath, {imagePath}, &message);
  if (ok && !outputWrite(&out, midi.data(), midi.size())) {
    message = outputWriteFailure(out);
    ok = false;
  }
  if (ok) ok = outputCommit(&out, &message);
  if (!ok) {
    outputAbort(&out);
    std::fprintf(stderr, "songinspect: %s\n", message.c_str());
    return 1;
  }
  std::fputs(report.c_str(), stderr);
  return 0;
}
const CliProgram inspectProgram = {
    "songinspect", "IMAGE",
    "Prints a song image readably: header, tempo map, every lane with absolute ticks and decoded\n"
    "values, the patches with parameter names and routes, master bytes and texts. The image is\n"
    "checked as the player checks it first.",
    inspectOptions, inspectOptionCount, nullptr};

int run(int argc, char** argv) {
  CliParsed parsed;
  const CliStatus status = cliParse(inspectProgram, argc, argv, &parsed);
  if (status == CliStatus::exitSuccess) return 0;
  if (status == CliStatus::exitUsage) return exitUsage;
  bool events = true;
  std::string midiPath;
  for (const CliArg& arg : parsed.args) {
    if (arg.option == optNoEvents) events = false;
    if (arg.option == optMidi) midiPath = arg.value;
  }
  if (!midiPath.empty() && !events) return cliUsageError(inspectProgram, "--midi writes every event: no --no-events");
  if (parsed.operands.size() != 1) {
    return cliUsageError(inspectProgram, parsed.operands.empty() ? "no image given" : "one image at a time");
  }
  const std::string& path = parsed.operands[0];
  std::vector<uint8_t> image;
  std::string error;
  if (!songReadImage(path, &image, &error)) {
    std::fprintf(stderr, "songinspect: %s\n", error.c_str());
    return 1;
  }
  if (!songValidate(image.data(), image.size(), &error)) {
    std::fprintf(stderr, "songinspect: %s is not a valid song image: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  if (!midiPath.empty()) return writeMidi(image, path, midiPath);
  return inspect(image, events);
}

}  // namespace
}  // namespace copper

int main(int argc, char** argv) { return copper::run(argc, argv); }

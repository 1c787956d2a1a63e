// copper-render: renders the built-in song (or a song image file) into a wave file without a
// window or a sound device, prints a song's facts, or plays it in the terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "data/builtin_song.h"
#include "player/song_player.h"
#include "player/song_validate.h"
#include "player/wave_export.h"
#include "tools/render/terminal_play.h"

namespace copper {
namespace {

constexpr const char* program = "copper-render";
constexpr const char* defaultOutput = "Copper_Lanterns - velmoth.wav";
constexpr uint32_t lowestRate = 8000;
constexpr uint32_t highestRate = 96000;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

const char usage[] =
    "usage: copper-render [options]\n"
    "Renders the built-in song into \"Copper_Lanterns - velmoth.wav\" in the current directory.\n"
    "  -o PATH          write the wave file to PATH\n"
    "  --format s16|f32 16-bit PCM (default) or 32-bit float samples as the synthesizer made them\n"
    "  --rate HZ        sample rate, 8000 to 96000 (default 44100)\n"
    "  --song FILE      use the song image in FILE instead of the built-in song\n"
    "  --info           print the song's facts and render nothing\n"
    "  --solo C         for analysis: silence every channel but C (0 to 15), output and sends\n"
    "  --play           play through the sound device instead (with --from MS to start later)\n"
    "  -h, --help       show this text\n";

struct Options {
  std::string output = defaultOutput;
  bool outputGiven = false;
  WaveFormat format = WaveFormat::s16;
  bool formatGiven = false;
  uint32_t rate = 44100;
  bool rateGiven = false;
  std::string songFile;
  bool info = false;
  int solo = -1;
  bool play = false;
  int32_t fromMs = 0;
  bool fromGiven = false;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n(copper-render --help lists the options)\n", program, message.c_str());
  return exitUsage;
}

bool parseNumber(const char* text, long long low, long long high, long long* out) {
  if (*text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

// Returns -1 when the arguments are good, otherwise the exit code.
int parseArguments(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(usage, stdout);
      return 0;
    } else if (a == "-o") {
      const char* v = value("-o");
      if (!v || !*v) return usageError("-o needs a file name");
      o->output = v;
      o->outputGiven = true;
    } else if (a == "--format") {
      const char* v = value("--format");
      if (!v) return usageError("--format needs s16 or f32");
      if (std::strcmp(v, "s16") == 0) {
        o->format = WaveFormat::s16;
      } else if (std::strcmp(v, "f32") == 0) {
        o->format = WaveFormat::f32;
      } else {
        return usageError(std::string("unknown format \"") + v + "\" (s16 or f32)");
      }
      o->formatGiven = true;
    } else if (a == "--rate") {
      const char* v = value("--rate");
      long long hz = 0;
      if (!v || !parseNumber(v, lowestRate, highestRate, &hz)) {
        return usageError(std::string("--rate needs a whole number of Hz from 8000 to 96000") +
                          (v ? std::string(", not \"") + v + "\"" : ""));
      }
      o->rate = static_cast<uint32_t>(hz);
      o->rateGiven = true;
    } else if (a == "--song") {
      const char* v = value("--song");
      if (!v || !*v) return usageError("--song needs a file name");
      o->songFile = v;
    } else if (a == "--info") {
      o->info = true;
    } else if (a == "--solo") {
      const char* v = value("--solo");
      long long channel = 0;
      if (!v || !parseNumber(v, 0, 15, &channel)) {
        return usageError(std::string("--solo needs a channel from 0 to 15") +
                          (v ? std::string(", not \"") + v + "\"" : ""));
      }
      o->solo = static_cast<int>(channel);
    } else if (a == "--play") {
      o->play = true;
    } else if (a == "--from") {
      const char* v = value("--from");
      long long ms = 0;
      if (!v || !parseNumber(v, 0, 0x7FFFFFFF, &ms)) {
        return usageError("--from needs a position in milliseconds (0 or more)");
      }
      o->fromMs = static_cast<int32_t>(ms);
      o->fromGiven = true;
    } else {
      return usageError("unknown argument \"" + a + "\"");
    }
  }
  if (o->info && o->play) return usageError("--info and --play exclude each other");
  if (o->fromGiven && !o->play) return usageError("--from goes with --play");
  if ((o->info || o->play) && (o->outputGiven || o->formatGiven)) {
    return usageError("-o and --format go with rendering, not with --info or --play");
  }
  if (o->play && o->rateGiven) return usageError("--play always plays at 44100 Hz");
  if (o->solo >= 0 && (o->info || o->play)) return usageError("--solo goes with rendering, not with --info or --play");
  return -1;
}

bool readFile(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = std::strerror(errno);
    return false;
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  const bool bad = std::ferror(f) != 0;
  const int code = errno;
  std::fclose(f);
  if (bad) {
    *error = std::strerror(code);
    return false;
  }
  return true;
}

// Interrupted renders leave no partial file behind.
char interruptedOutput[4096];
void onInterrupt(int sig) {
  if (interruptedOutput[0]) unlink(interruptedOutput);
  _exit(128 + sig);
}

void catchInterrupts(const std::string& path) {
  // Only a regular file is the render's own to remove: a device or a pipe named by -o stays.
  struct stat info;
  const bool removable = stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
  std::snprintf(interruptedOutput, sizeof interruptedOutput, "%s", removable ? path.c_str() : "");
#ifdef _WIN32
  for (int sig : {SIGINT, SIGTERM}) signal(sig, onInterrupt);
#else
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
#endif
}

// Progress bar on a terminal: redrawn when the shown percentage changes.
int shownPercent = -1;
int drawProgress(float fraction) {
  const double f = fraction < 0 ? 0.0 : (fraction > 1 ? 1.0 : fraction);
  const int percent = static_cast<int>(f * 100.0);
  if (percent == shownPercent) return 0;
  shownPercent = percent;
  constexpr int width = 40;
  char bar[width + 1];
  const int full = static_cast<int>(f * width);
  for (int i = 0; i < width; i++) bar[i] = i < full ? '#' : '.';
  bar[width] = '\0';
  std::fprintf(stderr, "\rrendering [%s] %3d%%", bar, percent);
  std::fflush(stderr);
  return 0;
}

// What the summary reports beyond the export's own counts; filled block by block.
struct Analysis {
  float peak = 0.0f;
};

void analyseBlock(void* user, const float* pairs, uint32_t frames) {
  Analysis* a = static_cast<Analysis*>(user);
  for (uint32_t i = 0; i < 2 * frames; i++) {
    const float m = std::fabs(pairs[i]);
    if (m > a->peak) a->peak = m;
  }
}

struct SummaryRow {
  std::string label, value;
};

void printRows(const std::vector<SummaryRow>& rows) {
  size_t width = 0;
  for (const SummaryRow& r : rows) width = std::max(width, r.label.size());
  for (const SummaryRow& r : rows) std::printf("%-*s  %s\n", static_cast<int>(width), r.label.c_str(), r.value.c_str());
}

std::string format(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

int printInfo(const Options& o, const SongFacts& f, SongPlayer* player, size_t imageBytes) {
  std::vector<SummaryRow> rows;
  rows.push_back({"song", (o.songFile.empty() ? std::string("built-in") : o.songFile) +
                              format(" (%zu bytes)", imageBytes)});
  rows.push_back({"length", format("%u ms, %u frames at %u Hz", player->lengthMs, player->lengthFrames, o.rate)});
  rows.push_back({"ticks per beat", format("%u", f.ticksPerBeat)});
  rows.push_back({"end tick", format("%u", f.songEndTick)});
  rows.push_back({"tempo records", format("%zu", f.tempo.size())});
  for (const TempoFact& t : f.tempo) {
    rows.push_back({"", format("tick %u: %u us per beat (%.2f bpm), signature %u %u %u", t.tick, t.usPerBeat,
                               t.usPerBeat ? 60e6 / t.usPerBeat : 0.0, t.numerator, t.denominator, t.third)});
  }
  rows.push_back({"sections", format("header %zu bytes at 0", f.header.bytes)});
  rows.push_back({"", format("tempo map %zu bytes at %zu", f.tempoMap.bytes, f.tempoMap.offset)});
  size_t channelBytes = 0;
  for (const SectionFact& c : f.channels) channelBytes += c.bytes;
  rows.push_back({"", format("channels %zu bytes at %zu", channelBytes, f.channels[0].offset)});
  rows.push_back({"", format("master parameters %u bytes at %zu", f.masterBytes, f.master.offset + 4)});
  rows.push_back({"", format("patch bank %u bytes at %zu", f.bankBytes, f.bank.offset + 4)});
  if (f.hasSpeechBlock) {
    rows.push_back({"", format("speech block %u bytes at %zu", f.speechBytes, f.speech.offset + 4)});
  } else {
    rows.push_back({"", format("no speech block (size word %u)", f.speechBytes)});
  }
  if (f.trailingBytes) rows.push_back({"", format("%zu bytes after the last section, unused", f.trailingBytes)});
  rows.push_back({"patches", format("%u", f.patchCount)});
  rows.push_back({"texts", format("%zu", f.texts.size())});
  for (size_t i = 0; i < f.texts.size(); i++) rows.push_back({"", format("%zu: \"%s\"", i, f.texts[i].c_str())});
  printRows(rows);

  std::printf("\nevents  notes program  bend    c1    c2    c3    c4    c5    c6    c7\n");
  static const int order[laneCount] = {laneNote, laneProgram, lanePitchBend, 3, 4, 5, 6, 7, 8, 9};
  for (int c = 0; c < 16; c++) {
    if (f.laneCounts[c][laneNote] == 0) {
      std::printf("ch %2d  empty\n", c);
      continue;
    }
    std::printf("ch %2d ", c);
    for (int lane : order) std::printf(lane == laneProgram ? " %7u" : " %5u", f.laneCounts[c][lane]);
    std::printf("\n");
  }
  return 0;
}

std::string formatName(WaveFormat format) { return format == WaveFormat::f32 ? "32-bit float" : "16-bit PCM"; }

int run(int argc, char** argv) {
  Options o;
  const int parsed = parseArguments(argc, argv, &o);
  if (parsed >= 0) return parsed;

  std::vector<uint8_t> file;
  const uint8_t* image = builtinSong;
  size_t imageBytes = builtinSongSize;
  if (!o.songFile.empty()) {
    std::string error;
    if (!readFile(o.songFile, &file, &error)) {
      std::fprintf(stderr, "%s: cannot read %s: %s\n", program, o.songFile.c_str(), error.c_str());
      return exitFailure;
    }
    image = file.data();
    imageBytes = file.size();
  }
  SongFacts facts;
  std::string error;
  if (!songValidate(image, imageBytes, &error, &facts)) {
    std::fprintf(stderr, "%s: %s is not a valid song image: %s\n", program,
                 o.songFile.empty() ? "the built-in song" : o.songFile.c_str(), error.c_str());
    return exitFailure;
  }

  if (o.play) return terminalPlay(image, o.fromMs);

  std::unique_ptr<SongPlayer> player(new SongPlayer());
  if (!playerOpen(player.get(), image, o.rate)) {
    std::fprintf(stderr, "%s: the player refused the song\n", program);
    return exitFailure;
  }
  if (o.info) return printInfo(o, facts, player.get(), imageBytes);

  // The length measurement sent every note once already: count the render's own.
  synthStats = SynthStats{};
  synthMutedChannels = o.solo >= 0 ? ~(1u << o.solo) : 0u;
  Analysis analysis;
  WaveExportOptions options;
  options.format = o.format;
  options.progress = isatty(STDERR_FILENO) ? drawProgress : nullptr;
  options.onBlock = analyseBlock;
  options.user = &analysis;
  WaveExportResult result;
  catchInterrupts(o.output);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = waveExport(player.get(), o.output.c_str(), options, &result);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  interruptedOutput[0] = '\0';
  if (options.progress && shownPercent >= 0) std::fprintf(stderr, "\n");
  if (!ok) {
    const char* what = result.error == ExportError::create       ? "cannot create"
                       : result.error == ExportError::allocation ? "out of memory while writing"
                                                                 : "cannot write";
    std::fprintf(stderr, "%s: %s %s%s%s; no file was left\n", program, what, o.output.c_str(),
                 result.systemError ? ": " : "", result.systemError ? std::strerror(result.systemError) : "");
    return exitFailure;
  }

  const double seconds = static_cast<double>(result.frames) / o.rate;
  std::vector<SummaryRow> rows;
  rows.push_back({"wrote", o.output + " (" + formatName(o.format) + format(", stereo, %u Hz)", o.rate)});
  rows.push_back({"audio", format("%.3f s (%u frames)", seconds, result.frames)});
  rows.push_back({"wall time", format("%.3f s", wall)});
  rows.push_back({"speed", wall > 0 ? format("%.1fx real time", seconds / wall) : std::string("-")});
  rows.push_back({"peak", analysis.peak > 0 ? format("%.6f (%.2f dBFS)", analysis.peak, 20.0 * std::log10(analysis.peak))
                                            : std::string("0 (silence)")});
  rows.push_back({o.format == WaveFormat::s16 ? "clipped" : "beyond 16-bit range",
                  format("%llu samples", static_cast<unsigned long long>(result.clipped))});
  if (o.solo >= 0) rows.push_back({"solo", format("channel %d", o.solo)});
  rows.push_back({"most voices busy", format("%u", synthStats.mostVoicesBusy)});
  uint32_t stolen = 0;
  for (uint32_t n : synthStats.heldVoicesStolen) stolen += n;
  rows.push_back({"held voices stolen", format("%u", stolen)});
  for (int c = 0; c < channelCount; c++) {
    if (synthStats.heldVoicesStolen[c]) {
      rows.push_back({format("held voices stolen on channel %d", c), format("%u", synthStats.heldVoicesStolen[c])});
    }
  }
  printRows(rows);
  return 0;
}

}  // namespace
}  // namespace copper

int main(int argc, char** argv) { return copper::run(argc, argv); }

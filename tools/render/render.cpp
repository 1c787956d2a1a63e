// copper-render: renders the built-in song (or a song image file) into a wave, FLAC, Ogg Vorbis
// or Opus file or onto standard output without a window or a sound device, prints a song's
// facts, or plays it in the terminal.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "data/builtin_song.h"
#include "player/sample_stats.h"
#include "player/song_player.h"
#include "player/song_validate.h"
#include "player/wave_export.h"
#include "synth/parallel/render_pipeline.h"
#include "synth/voice/voice_lanes.h"
#include "audio/sound_device.h"
#include "common/cli.h"
#include "common/output_file.h"
#include "common/platform.h"
#include "tools/render/stem_names.h"
#include "tools/render/terminal_play.h"
#include "tools/render/watch.h"

namespace copper {
namespace {

// Turns a command line into one of several jobs: listing sound devices, printing song facts,
// playing in the terminal, or exporting to a file, to standard output or to one file per channel.
// Control runs from main into run, which parses and checks the options, loads the song image and
// validates it into SongFacts; playback then leaves with the image, while the other song jobs open
// a SongPlayer on it. Positions stay as typed until those facts and the rate can turn them into
// frames or ticks. An export feeds its blocks to an Analysis, from which the summary is built.
// Parsing helpers answer -1 for "go on", because 0 is already an exit code.
constexpr const char* program = "copper-render";
constexpr const char* defaultOutput = "Copper_Lanterns - velmoth.wav";
// These two bounds are what --rate is checked against, but the help text and the error message
// spell the numbers out again, so a change here has to be made there too.
constexpr uint32_t lowestRate = 8000;
constexpr uint32_t highestRate = 96000;

// The values double as indexes: the table below carries no identifiers, so its rows must stand in
// exactly this order. The last name is no option but the count that sizes the table.
enum RenderOption : int {
  optOutput, optFormat, optRate, optSong, optStart, optEnd, optGain, optDeviceGain, optSolo, optMute,
  optStems, optRf64, optInfo, optPlay, optFrom, optQuiet, optBank, optWatch, optLoop, optThreads, optDevice,
  optListDevices, renderOptionCount
};

// A row holds the long name, the one-letter name or 0, the word for the value and the help text. A
// null value word marks a plain switch, such as --rf64, whose case in applyOption reads no value.
// A new option needs its enumerator, its row at the same place and a case in applyOption.
const CliOption renderOptions[renderOptionCount] = {
    {"output", 'o', "PATH", "write to PATH (\"-\": standard output); the file replaces PATH only once\n"
                            "complete, and a failure leaves the previous PATH as it was"},
    {"format", 0, "FMT", "s16 (or wav): 16-bit PCM wave, the default; f32: 32-bit float wave, the\n"
                         "synthesizer's own samples; flac; ogg: Ogg Vorbis; opus: Ogg Opus (48000 Hz\n"
                         "unless --rate names 8000, 12000, 16000 or 24000). Without it the extension\n"
                         "of -o chooses (.wav .flac .ogg .oga .opus)"},
    {"rate", 'r', "HZ", "sample rate, 8000 to 96000 (default 44100)"},
    {"song", 0, "FILE", "use FILE instead of the built-in song: a song image, a song source (.song,\n"
                        "compiled in memory) or a MIDI file (played with the patches of --bank)"},
    {"start", 0, "POS", "begin at POS: seconds (90, 90.5), M:SS or H:MM:SS (1:30.25), or a bar and\n"
                        "beat (bar17, bar17:3); what comes before is applied silently"},
    {"end", 0, "POS", "stop at POS (as --start); past the song's end its tails sound on"},
    {"gain", 0, "DB", "gain in dB, -60 to 40 (default 0: the synthesizer's level)"},
    {"device-gain", 0, nullptr, "the level of Play: the sound device's gain of 2.2 (+6.8 dB), 16-bit\n"
                                "output converted as the device converts"},
    {"solo", 0, "C", "silence every channel but C (0 to 15), output and sends"},
    {"mute", 0, "C,...", "silence the channels listed (0 to 15), output and sends"},
    {"stems", 0, "DIR", "write one file per sounding channel into DIR (made if missing), each that\n"
                        "channel alone through the master chain: DIR/channel-NN-PATCH.wav (PATCH:\n"
                        "the name of its patch, where the song names it; the extension of\n"
                        "--format), rendered in parallel"},
    {"rf64", 0, nullptr, "write RF64 even below 4 GiB (chosen by itself beyond)"},
    {"info", 0, nullptr, "print the song's facts and render nothing"},
    {"play", 0, nullptr, "play through the sound device instead (--start sets where)"},
    {"from", 0, "MS", "with --play: start MS milliseconds into the song"},
    {"quiet", 'q', nullptr, "print no summary and no progress bar"},
    {"bank", 0, "SOURCE", "the song source or image whose patches, master settings and texts a MIDI\n"
                          "file of --song plays with (default: the built-in song's)"},
    {"watch", 0, nullptr, "with --play and --song: recompile whenever the song's files change and go\n"
                          "on playing the new version from the same bar and beat"},
    {"loop", 0, nullptr, "with --play: play the passage from --start to --end (or the song's end)\n"
                         "over and over"},
    {"threads", 'j', "N", "render on N threads, 1 to 64 (default: as many as speed the song up, at\n"
                          "most 10 and fewer while other programs keep the processors busy); 1\n"
                          "renders on this thread alone. The output is the same for every N. With\n"
                          "--stems: the stems rendered at once (default: one per processor)"},
    {"device", 0, "NAME", "with --play: the sound device of that name (--list-devices names them)"},
    {"list-devices", 0, nullptr, "list the output devices of the sound system and exit"},
};

const CliProgram renderProgram = {
    program, "[SONG]",
    "Renders the built-in song, or the song file SONG (as --song), into\n"
    "\"Copper_Lanterns - velmoth.wav\" in the current directory.",
    renderOptions, renderOptionCount,
    "Keys while --play plays: space pauses, left and right a bar back and on, 0-9 and a-f mute a\n"
    "channel, S and a channel solo it, u unmutes all, h or ? lists the keys, q or Escape stops.\n"
    "SDL_AUDIODRIVER chooses the sound system, --device (or AUDIODEV) its device.\n\n"
    "The summary goes to standard output, or to standard error when the sound does. Exit codes:\n"
    "0 done, 1 failed (the output's name keeps what it held), 2 a usage error, 128+N ended by\n"
    "signal N.\n"};

// A position as the user gave it; resolved to frames once the song and the rate are known.
struct Position {
  // Tells a position of 0 from none at all: "--start 0" sets it, and checkCombinations and run ask
  // for this flag, not for a nonzero time.
  bool given = false;
  // Chooses which fields count: bar and beat when true, seconds and fraction when false. The other
  // group keeps its defaults.
  bool musical = false;
  uint64_t seconds = 0, fractionDigits = 0, fractionScale = 1;  // seconds + digits / scale
  // Both count from 1 as a musician does, so the conversions subtract 1 from each; a beat left out
  // means the first of the bar.
  uint32_t bar = 0, beat = 1;
};

// The defaults here are a complete render of the built-in song. The "Given" flags separate an
// option typed with its default value from one left alone, which matters where options exclude
// each other or where a later step would put in another default, as Opus does with the rate.
struct Options {
  std::string output = defaultOutput;
  bool outputGiven = false;
  WaveFormat format = WaveFormat::s16;
  bool formatGiven = false;
  uint32_t rate = 44100;
  bool rateGiven = false;
  std::string songFile;
  Position start, end;
  double gainDb = 0.0;
  bool deviceGain = false;
  // -1 stands for no solo, since 0 is a real channel.
  int solo = -1;
  // One bit per channel, bit 0 for channel 0: the form that synthSetMutedChannels is handed.
  uint32_t muted = 0;
  std::string stems;
  bool rf64 = false;
  bool info = false;
  bool play = false;
  int32_t fromMs = 0;
  bool fromGiven = false;
  bool quiet = false;
  std::string bankFile;
  bool watch = false;
  bool loop = false;
  int threads = 0;  // 0: the pipeline's choice (stems: one per processor)
  std::string device;
  bool listDevices = false;
};

// Gives back the exit code, so that a check can report and leave in one return statement. That
// code must not be negative, because the callers take -1 for success.
int usageError(const std::string& message) { return cliUsageError(renderProgram, message); }

// Works on a lowercased copy, so "FLAC" and "flac" are the same while the caller can still quote
// the user's spelling in its message. An unknown name leaves *f untouched.
bool parseFormat(const std::string& given, WaveFormat* f) {
  std::string v = given;
  // The cast to unsigned char is needed: std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "s16" || v == "wav") *f = WaveFormat::s16;
  else if (v == "f32") *f = WaveFormat::f32;
  else if (v == "flac") *f = WaveFormat::flac;
  else if (v == "ogg" || v == "vorbis") *f = WaveFormat::vorbis;
  else if (v == "opus") *f = WaveFormat::opus;
  else return false;
  return true;
}

// The format a file name's extension names; false with the extension in *unknown when it names
// none this program writes. A name without an extension (or "-") is a wave file.
bool formatFromName(const std::string& name, WaveFormat* f, std::string* unknown) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  // Cases where the last dot starts no extension: "take" has none, in "mix.d/take" it belongs to
  // the directory, and in ".opus" or "mix/.opus" it begins a hidden file's name. Without a slash,
  // slash + 1 wraps to 0 and merely repeats the test before it. *f then keeps what the caller put
  // there.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 || dot == slash + 1) {
    return true;
  }
  // Only the part after the last dot counts, so "a.b.FLAC" is FLAC. A name ending in a dot has an
  // empty extension, which matches nothing and is refused as ".".
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "wav") *f = WaveFormat::s16;
  else if (ext == "flac") *f = WaveFormat::flac;
  else if (ext == "ogg" || ext == "oga") *f = WaveFormat::vorbis;
  else if (ext == "opus") *f = WaveFormat::opus;
  else {
    *unknown = name.substr(dot);
    return false;
  }
  return true;
}

const char* extensionOf(WaveFormat f) {
  switch (f) {
    case WaveFormat::flac: return ".flac";
    case WaveFormat::vorbis: return ".ogg";
    case WaveFormat::opus: return ".opus";
    default: return ".wav";
  }
}

// Stricter than std::stoull, which would skip leading blanks and accept a sign, and which throws
// on an empty string. parsePosition calls this before each conversion.
bool digitsOnly(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Accepts two notations, told apart by the prefix "bar". "bar17:3" gives bar 17, beat 3;
// "1:02:03.25" gives 3723 seconds, digits 25 and scale 100. Nothing is converted to frames here,
// as neither the tempo map nor the final rate is known yet. On false *p may be half filled, so the
// caller has to drop it.
bool parsePosition(const std::string& text, Position* p) {
  *p = Position{};
  p->given = true;
  int64_t n = 0;
  if (text.rfind("bar", 0) == 0) {
    p->musical = true;
    const std::string rest = text.substr(3);
    const size_t colon = rest.find(':');
    // Without a colon, substr(0, npos) is the whole rest, so "bar17" and "bar17:3" take the same
    // path and only the second goes on to set the beat.
    if (!cliInteger(rest.substr(0, colon), 1, 0xFFFFFF, &n)) return false;
    p->bar = static_cast<uint32_t>(n);
    if (colon != std::string::npos) {
      if (!cliInteger(rest.substr(colon + 1), 1, 256, &n)) return false;
      p->beat = static_cast<uint32_t>(n);
    }
    return true;
  }
  // [[H:]M:]S[.fraction]; the parts after the first are two digits each.
  std::string whole = text, fraction;
  const size_t dot = text.find('.');
  if (dot != std::string::npos) {
    whole = text.substr(0, dot);
    fraction = text.substr(dot + 1);
    // A dot must be followed by digits, so "90." is refused. Nine digits at most keep the later
    // product of fraction and rate well inside 64 bits.
    if (!digitsOnly(fraction) || fraction.size() > 9) return false;
  }
  // Splits at the colons and keeps empty pieces, so that "5:" yields an empty second part and is
  // refused below instead of being read as 5.
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t colon = whole.find(':', from);
    parts.push_back(whole.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (parts.size() > 3) return false;
  uint64_t seconds = 0;
  for (size_t i = 0; i < parts.size(); i++) {
    if (!digitsOnly(parts[i]) || parts[i].size() > 9) return false;
    // Parts after the first are true minutes or seconds: two digits, 59 at most. So "1:75" and
    // "1:5" are refused, while the leading part may exceed 59: "90" is a minute and a half and
    // "90:00" an hour and a half.
    if (i > 0 && (parts[i].size() != 2 || std::stoul(parts[i]) > 59)) return false;
    // Each step moves what was read so far up by a factor of 60, which serves one, two or three
    // parts alike: "1:02:03" goes 1, then 62, then 3723.
    seconds = seconds * 60 + std::stoull(parts[i]);
  }
  p->seconds = seconds;
  p->fractionDigits = fraction.empty() ? 0 : std::stoull(fraction);
  // The scale comes from the number of digits typed, not from their value, so leading zeros count:
  // ".05" becomes 5 over 100 and ".5" becomes 5 over 10.
  for (size_t i = 0; i < fraction.size(); i++) p->fractionScale *= 10;
  return true;
}

// "3,4,12": the channels' bits in *muted.
bool parseChannelList(const std::string& v, uint32_t* muted) {
  // Bits are or-ed into the mask, so naming a channel twice changes nothing. "3,4,12" sets 8 + 16
  // + 4096, which is 0x1018. Bits from before a bad item remain in *muted on false; the caller
  // ends with a usage error then.
  int64_t n = 0;
  size_t from = 0;
  for (;;) {
    const size_t comma = v.find(',', from);
    const std::string item = v.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (!cliInteger(item, 0, 15, &n)) return false;
    *muted |= 1u << n;
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

// One option into o; -1 when its value is good, otherwise the exit code.
int applyOption(const CliArg& arg, Options* o) {
  // Looks at one option by itself and stores it; how options go together is left to
  // checkCombinations, which runs once they have all been read, so their order on the command line
  // does not matter there.
  const std::string& v = arg.value;
  int64_t n = 0;
  switch (arg.option) {
    case optOutput:
      if (v.empty()) return usageError("-o needs a file name");
      o->output = v;
      o->outputGiven = true;
      break;
    case optFormat:
      if (!parseFormat(v, &o->format)) return usageError("unknown format \"" + v + "\" (s16, f32, flac, ogg or opus)");
      o->formatGiven = true;
      break;
    case optRate:
      if (!cliInteger(v, lowestRate, highestRate, &n)) {
        return usageError("--rate needs a whole number of Hz from 8000 to 96000, not \"" + v + "\"");
      }
      o->rate = static_cast<uint32_t>(n);
      o->rateGiven = true;
      break;
    case optSong:
      if (v.empty()) return usageError("--song needs a file name");
      o->songFile = v;
      break;
    case optStart:
    case optEnd:
      // --start and --end share one syntax and one case; the option's number picks the field to
      // fill and the name to show in the message.
      if (!parsePosition(v, arg.option == optStart ? &o->start : &o->end)) {
        return usageError(std::string(arg.option == optStart ? "--start" : "--end") +
                          " needs seconds, M:SS, H:MM:SS or barN[:BEAT], not \"" + v + "\"");
      }
      break;
    case optGain:
      if (!cliDecimal(v, -60.0, 40.0, &o->gainDb)) return usageError("--gain needs dB from -60 to 40, not \"" + v + "\"");
      break;
    case optDeviceGain:
      o->deviceGain = true;
      break;
    case optSolo:
      if (!cliInteger(v, 0, 15, &n)) return usageError("--solo needs a channel from 0 to 15, not \"" + v + "\"");
      o->solo = static_cast<int>(n);
      break;
    case optMute:
      if (!parseChannelList(v, &o->muted)) return usageError("--mute needs channels from 0 to 15 by commas, not \"" + v + "\"");
      break;
    case optStems:
      if (v.empty()) return usageError("--stems needs a directory");
      o->stems = v;
      break;
    case optRf64:
      o->rf64 = true;
      break;
    case optInfo:
      o->info = true;
      break;
    case optPlay:
      o->play = true;
      break;
    case optFrom:
      if (!cliInteger(v, 0, 0x7FFFFFFF, &n)) {
        return usageError("--from needs a position in milliseconds (0 or more), not \"" + v + "\"");
      }
      o->fromMs = static_cast<int32_t>(n);
      o->fromGiven = true;
      break;
    case optQuiet:
      o->quiet = true;
      break;
    case optBank:
      if (v.empty()) return usageError("--bank needs a file name");
      o->bankFile = v;
      break;
    case optWatch:
      o->watch = true;
      break;
    case optLoop:
      o->loop = true;
      break;
    case optThreads:
      if (!cliInteger(v, 1, 64, &n)) return usageError("--threads needs a count from 1 to 64, not \"" + v + "\"");
      o->threads = static_cast<int>(n);
      break;
    case optDevice:
      if (v.empty()) return usageError("--device needs a device name (--list-devices names them)");
      o->device = v;
      break;
    case optListDevices:
      o->listDevices = true;
      break;
  }
  return -1;
}

// The options that exclude or need each other, and the rates Opus takes; -1 when they fit.
int checkCombinations(Options* o) {
  // Expects the format to be settled already, whether by --format or by the extension of -o,
  // because the RF64 and Opus rules depend on it. Besides checking, it may change the rate for
  // Opus.
  if (o->info && o->play) return usageError("--info and --play exclude each other");
  if (o->fromGiven && !o->play) return usageError("--from goes with --play");
  if (o->fromGiven && o->start.given) return usageError("--from and --start exclude each other");
  const bool rendering = !o->info && !o->play;
  if (!rendering && (o->outputGiven || o->formatGiven || !o->stems.empty() || o->rf64)) {
    return usageError("-o, --format, --stems and --rf64 go with rendering, not with --info or --play");
  }
  // --end is let through outside rendering only beside --loop, where it closes the repeated
  // passage; the next check then ties --loop to --play. A typed --gain 0 passes here, since the
  // value is compared and not a flag.
  if (!rendering && (o->gainDb != 0.0 || o->deviceGain || (o->end.given && !o->loop))) {
    return usageError("--gain, --device-gain and --end go with rendering, not with --info or --play (but --end with --loop)");
  }
  if ((o->watch || o->loop) && !o->play) return usageError("--watch and --loop go with --play");
  if (o->watch && o->songFile.empty()) return usageError("--watch needs --song: the built-in song does not change");
  if (!o->bankFile.empty() && o->songFile.empty()) return usageError("--bank goes with --song FILE.mid");
  if (o->info && o->start.given) return usageError("--start goes with rendering or --play");
  if (o->play && o->rateGiven) return usageError("--play always plays at 44100 Hz");
  if ((o->solo >= 0 || o->muted) && !rendering) {
    return usageError("--solo and --mute go with rendering, not with --info or --play");
  }
  // Shifts the solo channel's bit down to bit 0: with --solo 2 --mute 2,5 the mask is 0x24, and
  // 0x24 >> 2 is 9, whose lowest bit is set, so the pair is refused.
  if (o->solo >= 0 && (o->muted >> o->solo & 1)) return usageError("--solo names a channel that --mute silences");
  if (!o->stems.empty() && (o->outputGiven || o->solo >= 0)) return usageError("--stems writes its own files: no -o or --solo");
  if (o->rf64 && o->format != WaveFormat::s16 && o->format != WaveFormat::f32) {
    return usageError("--rf64 goes with the wave formats s16 and f32");
  }
  if (o->format == WaveFormat::opus) {
    // The general default of 44100 Hz is not among the rates accepted below, so a rate the user
    // did not name becomes 48000. One typed as 44100 is kept and refused, not quietly replaced.
    if (!o->rateGiven) o->rate = 48000;
    if (o->rate != 8000 && o->rate != 12000 && o->rate != 16000 && o->rate != 24000 && o->rate != 48000) {
      return usageError("Opus takes 8000, 12000, 16000, 24000 or 48000 Hz, not " + std::to_string(o->rate));
    }
  }
  return -1;
}

// Returns -1 when the arguments are good, otherwise the exit code.
int parseArguments(int argc, char** argv, Options* o) {
  CliParsed parsed;
  const CliStatus status = cliParse(renderProgram, argc, argv, &parsed);
  if (status == CliStatus::exitSuccess) return 0;
  if (status == CliStatus::exitUsage) return exitUsage;
  // The song may also be given as a plain argument, as other players take it.
  if (parsed.operands.size() > 1) return usageError("one song at a time, not \"" + parsed.operands[1] + "\" as well");
  // The first bad option ends the run with its own message, so a user with several mistakes sees
  // them one at a time.
  for (const CliArg& arg : parsed.args) {
    if (const int code = applyOption(arg, o); code >= 0) return code;
  }
  if (!parsed.operands.empty()) {
    if (!o->songFile.empty()) return usageError("the song is given twice: --song " + o->songFile + " and " + parsed.operands[0]);
    if (parsed.operands[0].empty()) return usageError("the song's file name is empty");
    o->songFile = parsed.operands[0];
  }
  // The extension decides only if -o was typed and --format was not. An explicit --format wins
  // over any name, so "--format flac -o take.aiff" writes FLAC under that name. This must come
  // before checkCombinations, or "-o take.opus" would keep the 44100 Hz default.
  if (!o->formatGiven && o->outputGiven) {
    std::string unknown;
    if (!formatFromName(o->output, &o->format, &unknown)) {
      return usageError("cannot write \"" + unknown + "\" files; the formats are .wav, .flac, .ogg (or .oga) and .opus "
                        "(--format s16, f32, flac, ogg or opus)");
    }
  }
  // argc counts the program's name too, so 2 means the option stands alone.
  if (o->listDevices && argc > 2) return usageError("--list-devices goes alone");
  if (!o->device.empty() && !o->play) return usageError("--device goes with --play");
  return checkCombinations(o);
}

// The tick of a bar and beat, counted in the first time signature.
int64_t positionTick(const Position& p, const SongFacts& f) {
  // Falls back to 4/4 when the song has no tempo record or when its first one holds a zero in the
  // signature, which would otherwise divide by zero or make every bar empty.
  uint32_t numerator = 4, denominator = 4;
  if (!f.tempo.empty() && f.tempo[0].numerator && f.tempo[0].denominator) {
    numerator = f.tempo[0].numerator;
    denominator = f.tempo[0].denominator;
  }
  // The file counts ticks per quarter note, and a beat here is the signature's denominator. In 6/8
  // a beat is half of ticksPerBeat, so with 96 ticks bar 2 starts at 6 * 48 = 288. A beat past the
  // bar's end runs on: in 4/4, bar1:5 is bar2:1.
  const double beatTicks = f.ticksPerBeat * 4.0 / denominator;
  return int64_t(((p.bar - 1.0) * numerator + (p.beat - 1.0)) * beatTicks);
}

// Frames from the song's start to a position, through the tempo map for a bar and beat.
uint64_t positionFrames(const Position& p, const SongFacts& f, uint32_t rate) {
  // Plain time needs no tempo map and stays in integers, with the remainder cut off: 90.5 s at
  // 44100 Hz is 90 * 44100 + 5 * 44100 / 10 = 3991050 frames.
  if (!p.musical) return p.seconds * rate + p.fractionDigits * rate / p.fractionScale;
  uint32_t numerator = 4, denominator = 4;
  if (!f.tempo.empty() && f.tempo[0].numerator && f.tempo[0].denominator) {
    numerator = f.tempo[0].numerator;
    denominator = f.tempo[0].denominator;
  }
  const double beatTicks = f.ticksPerBeat * 4.0 / denominator;
  const double tick = ((p.bar - 1.0) * numerator + (p.beat - 1.0)) * beatTicks;
  // Seconds through the tempo map, record by record (500000 us per beat before the first).
  double seconds = 0.0, at = 0.0, usPerBeat = 500000.0;
  for (const TempoFact& t : f.tempo) {
    // Relies on the records standing in ascending tick order. One at or after the position cannot
    // affect the time before it, so the walk ends there. Example with 96 ticks per beat, 500000 us
    // from tick 0 and 250000 from tick 192: tick 288 is 1.0 s plus 0.25 s, or 55125 frames at
    // 44100 Hz.
    if (t.tick >= tick) break;
    seconds += (t.tick - at) * usPerBeat / 1e6 / f.ticksPerBeat;
    at = t.tick;
    usPerBeat = t.usPerBeat;
  }
  seconds += (tick - at) * usPerBeat / 1e6 / f.ticksPerBeat;
  return static_cast<uint64_t>(seconds * rate);
}

uint64_t positionStart = 0;  // the range's first frame, for the summary

// Progress bar on a terminal: redrawn when the shown percentage changes.
int shownPercent = -1;
// Stays silent until the whole percentage changes, so that frequent calls do not flood the
// terminal. The carriage return puts the new bar over the old one and no newline is written;
// renderOnce adds that at the end. A fraction of 0.427 shows 42% and 17 of the 40 marks.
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
  SampleStats samples;
};

// The exporter's block callback. user must point to the Analysis that was set in the options
// beside it, and that object has to live until the export returns. A frame is a left and right
// pair, hence twice as many samples as frames.
void analyseBlock(void* user, const float* pairs, uint32_t frames) {
  sampleStatsAdd(&static_cast<Analysis*>(user)->samples, pairs, 2 * static_cast<size_t>(frames));
}

struct SummaryRow {
  std::string label, value;
};

// Goes over the rows twice, first for the longest label and then to pad every label to that width.
// An empty label still takes the column, which is how printInfo lines up continuation rows under
// the one they belong to.
void printRows(FILE* out, const std::vector<SummaryRow>& rows) {
  size_t width = 0;
  for (const SummaryRow& r : rows) width = std::max(width, r.label.size());
  for (const SummaryRow& r : rows) std::fprintf(out, "%-*s  %s\n", static_cast<int>(width), r.label.c_str(), r.value.c_str());
}

// Declared apart from its definition to carry the attribute, by which the compiler checks the
// arguments against the format string as it does for printf.
std::string format(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // Text beyond 511 characters is cut off, not overrun. Callers therefore join file names on
  // outside this function, where their length does not matter.
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// Expects validated facts and a player already opened on the same image at o.rate, from which the
// length comes; the frame count thus depends on --rate while the milliseconds describe the song.
int printInfo(const Options& o, const SongFacts& f, SongPlayer* player, size_t imageBytes) {
  std::vector<SummaryRow> rows;
  rows.push_back({"song", (o.songFile.empty() ? std::string("built-in") : o.songFile) +
                              format(" (%zu bytes)", imageBytes)});
  rows.push_back({"length", format("%u ms, %u frames at %u Hz", player->lengthMs, player->lengthFrames, o.rate)});
  rows.push_back({"ticks per beat", format("%u", f.ticksPerBeat)});
  rows.push_back({"end tick", format("%u", f.songEndTick)});
  rows.push_back({"tempo records", format("%zu", f.tempo.size())});
  for (const TempoFact& t : f.tempo) {
    // The tempo as people read it is 60 million over the microseconds per beat: 500000 gives
    // 120.00 bpm. A record of 0 is shown as 0.00 instead of being divided by.
    rows.push_back({"", format("tick %u: %u us per beat (%.2f bpm), signature %u %u %u", t.tick, t.usPerBeat,
                               t.usPerBeat ? 60e6 / t.usPerBeat : 0.0, t.numerator, t.denominator, t.third)});
  }
  rows.push_back({"sections", format("header %zu bytes at 0", f.header.bytes)});
  rows.push_back({"", format("tempo map %zu bytes at %zu", f.tempoMap.bytes, f.tempoMap.offset)});
  size_t channelBytes = 0;
  for (const SectionFact& c : f.channels) channelBytes += c.bytes;
  rows.push_back({"", format("channels %zu bytes at %zu", channelBytes, f.channels[0].offset)});
  // The offset shown is four bytes past the section's own, where its content begins; the bank and
  // speech rows do the same.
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
  for (size_t i = 0; i < f.texts.size(); i++) rows.push_back({"", format("%zu: \"%s\"", i, cliPrintable(f.texts[i]).c_str())});
  printRows(stdout, rows);

  std::printf("\nevents  notes program  bend    c1    c2    c3    c4    c5    c6    c7\n");
  // Puts the lanes into the order of the heading above: notes, program and bend first, then lanes
  // 3 to 9 under c1 to c7. Heading and array must be changed together, along with the wider
  // program column in the loop.
  static const int order[laneCount] = {laneNote, laneProgram, laneBend, 3, 4, 5, 6, 7, 8, 9};
  for (int c = 0; c < 16; c++) {
    // A channel without notes counts as empty even if its other lanes hold events, as it has
    // nothing to sound.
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

std::string formatName(WaveFormat format, bool rf64) {
  switch (format) {
    case WaveFormat::f32: return rf64 ? "RF64, 32-bit float" : "32-bit float";
    case WaveFormat::flac: return "FLAC, 16-bit";
    case WaveFormat::vorbis: return "Ogg Vorbis";
    case WaveFormat::opus: return "Ogg Opus";
    default: return rf64 ? "RF64, 16-bit PCM" : "16-bit PCM";
  }
}

struct Render {
  WaveExportResult result;
  Analysis analysis;
  SynthStats stats;
  double wall = 0.0;
};

// One export into name with the given channels silenced; the interrupt ends it at once.
bool renderOnce(SongPlayer* player, const WaveExportOptions& base, const std::string& name, uint32_t muted,
                Render* r) {
  // The length measurement sent every note once already: count the render's own.
  synthStats = SynthStats{};
  // Set before the export on the player's own synthesizer; a set bit silences that channel.
  synthSetMutedChannels(&player->synth, muted);
  WaveExportOptions options = base;
  options.onBlock = analyseBlock;
  options.user = &r->analysis;
  // Forgets the percentage of an earlier run, so that the first callback draws. Afterwards a value
  // of 0 or more proves that a bar is on the screen and needs its newline before other text
  // follows.
  shownPercent = -1;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = waveExport(player, name.c_str(), options, &r->result);
  r->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Copied at once into the result, so the summary does not depend on what later happens to the
  // shared counters.
  r->stats = synthStats;
  if (options.progress && shownPercent >= 0) std::fprintf(stderr, "\n");
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", program, r->result.message.c_str());
    // After an interrupt the process ends through the signal and not with a plain failure code, so
    // that the calling shell can see why it stopped.
    if (platformInterrupt) platformExitBySignal(platformInterrupt);
  }
  return ok;
}

// What the analysed samples are multiplied by on their way into the file: the 16-bit formats
// take the device's gain in their conversion, after the analysis.
double outputLevel(const Options& o) {
  // Keeps the reported peak in step with the file: a sample peak of 0.4 under a gain of 2.2 is
  // reported as 0.88, or -1.11 dBFS. The remaining formats get a factor of 1.
  return o.deviceGain && (o.format == WaveFormat::s16 || o.format == WaveFormat::flac) ? playGain : 1.0;
}

// The summary of a render, in one place: what every caller prints and extends.
std::vector<SummaryRow> summaryRows(const Options& o, const std::string& name, const Render& r) {
  const WaveExportResult& result = r.result;
  const double seconds = static_cast<double>(result.frames) / o.rate;
  std::vector<SummaryRow> rows;
  rows.push_back({"wrote", (result.toStdout ? std::string("standard output") : name) + " (" +
                               formatName(o.format, result.rf64) + format(", stereo, %u Hz)", o.rate)});
  rows.push_back({"audio", format("%.3f s (%llu frames)", seconds, static_cast<unsigned long long>(result.frames))});
  if (o.start.given || o.end.given) {
    rows.push_back({"range", format("%.3f s to %.3f s of the song", static_cast<double>(positionStart) / o.rate,
                                    static_cast<double>(positionStart + result.frames) / o.rate)});
  }
  if (o.gainDb != 0.0 || o.deviceGain) {
    rows.push_back({"gain", format("%+.2f dB%s", o.gainDb, o.deviceGain ? ", and the device's 2.2" : "")});
  }
  rows.push_back({"wall time", format("%.3f s", r.wall)});
  rows.push_back({"speed", r.wall > 0 ? format("%.1fx real time", seconds / r.wall) : std::string("-")});
  const SampleStats& s = r.analysis.samples;
  const double peak = s.peak * outputLevel(o);
  // The order of the tests matters: a render with non-finite samples has no meaningful peak, and a
  // peak of 0 has no logarithm, so both are answered in words before log10 is reached.
  rows.push_back({"peak", s.nonFinite ? std::string("not finite")
                          : peak > 0  ? format("%.6f (%.2f dBFS)", peak, 20.0 * std::log10(peak))
                                      : std::string("0 (silence)")});
  rows.push_back({"non-finite", format("%llu samples", static_cast<unsigned long long>(s.nonFinite))});
  // The count is the same in either case but means different things: 16-bit integer output has to
  // cut such samples, while for the other formats they are merely outside the range a 16-bit file
  // could hold.
  rows.push_back({o.format == WaveFormat::s16 || o.format == WaveFormat::flac ? "clipped" : "beyond 16-bit range",
                  format("%llu samples", static_cast<unsigned long long>(result.clipped))});
  if (o.solo >= 0) rows.push_back({"solo", format("channel %d", o.solo)});
  if (o.muted) {
    std::string list;
    for (int c = 0; c < channelCount; c++) {
      if (o.muted >> c & 1) list += (list.empty() ? "" : ",") + std::to_string(c);
    }
    rows.push_back({"muted", "channels " + list});
  }
  rows.push_back({"most voices busy", format("%u", r.stats.mostVoicesBusy)});
  uint32_t stolen = 0;
  for (uint32_t n : r.stats.heldVoicesStolen) stolen += n;
  rows.push_back({"held voices stolen", format("%u", stolen)});
  for (int c = 0; c < channelCount; c++) {
    if (r.stats.heldVoicesStolen[c]) {
      rows.push_back({format("held voices stolen on channel %d", c), format("%u", r.stats.heldVoicesStolen[c])});
    }
  }
  return rows;
}

struct Stem {
  int channel;
  std::string name;
  Render render;
  bool ok = false;
  bool done = false;
  bool skipped = false;  // not begun: another stem had failed, or a signal came
};

// Stems render in parallel, each with its own player and synthesizer; the main thread waits,
// passing a signal or the first failure on to all of them.
// The stems' names: the built-in song's patch names, or those of the song's source (of the bank
// for a MIDI file); an image names none.
std::vector<std::string> channelPatchNames(const Options& o, const uint8_t* image, size_t imageBytes) {
  // Owned strings copied from the built-in table, handed over as the names for a song that brings
  // no others. The result is indexed by channel, and an empty entry means the file name goes
  // without a patch part.
  const std::vector<std::string> builtin(builtinSongPatchNames, builtinSongPatchNames + builtinSongPatchCount);
  return stemChannelWords(image, imageBytes, stemPatchNames(o.songFile, o.bankFile, builtin));
}

int renderStems(const uint8_t* image, size_t imageBytes, const Options& o, const SongFacts& facts,
                const WaveExportOptions& base) {
  std::string message;
  if (!platformMakeDirectory(o.stems, &message)) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return exitFailure;
  }
  std::vector<Stem> stems;
  std::string dir = o.stems;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Trailing slashes were trimmed above, so "parts//" and "parts" both become "parts/"; the root
  // directory already ends in its slash and is left alone.
  if (dir != "/") dir += '/';
  const std::vector<std::string> names = channelPatchNames(o, image, imageBytes);
  for (int c = 0; c < channelCount; c++) {
    // A channel without notes would yield a silent file, and --mute here means leaving the file
    // out altogether.
    if (facts.laneCounts[c][laneNote] == 0 || (o.muted >> c & 1)) continue;
    const std::string patch = names[static_cast<size_t>(c)].empty() ? "" : "-" + names[static_cast<size_t>(c)];
    // The list is complete before the threads start and does not grow afterwards, which matters
    // because the workers hold references into it.
    stems.push_back({c, dir + format("channel-%02d", c) + patch + extensionOf(o.format), {}, false, false});
  }
  if (stems.empty()) {
    std::fprintf(stderr, "%s: no channel of the song sounds; no stem was written\n", program);
    return exitFailure;
  }
  // Returning pages to the system interrupts every core that runs one of the process's threads;
  // with a dozen exports at once that cost outweighs the rendering, so stems use the heap.
  exportPages = {[](size_t bytes) { return std::malloc(bytes); }, [](void* block, size_t) { std::free(block); }};
  // Nonzero ends the exports under way and keeps further stems from beginning. It holds 1 after a
  // failure or the signal's number after an interrupt.
  std::atomic<int> stop{0};
  std::atomic<size_t> next{0};
  std::mutex doneLock;
  auto worker = [&] {
    // fetch_add hands each index to exactly one worker, so stems need no lock to be shared out.
    // Workers leave on drawing a number past the end: three stems and two threads finish with the
    // counter at 5.
    for (size_t i; (i = next.fetch_add(1)) < stems.size();) {
      Stem& stem = stems[i];
      std::unique_ptr<SongPlayer> player(new SongPlayer());
      // After a stop the remaining stems are still drawn and marked done without being rendered.
      // Breaking out here instead would leave them undone, and the main thread's wait would not
      // end.
      stem.skipped = stop.load() != 0;
      bool ok = !stem.skipped && playerOpen(player.get(), image, o.rate);
      if (ok) {
        WaveExportOptions options = base;
        // Several stems at once would draw their bars over one another on the same terminal line.
        options.progress = nullptr;
        options.threads = 1;  // the stems themselves take the cores
        options.interrupt = &stop;
        options.onBlock = analyseBlock;
        options.user = &stem.render.analysis;
        synthStats = SynthStats{};
        // Silences everything but this stem's channel: for channel 3 the mask is 0xFFFFFFF7. The
        // channels of --mute need no bits here, as they were left out of the list.
        synthSetMutedChannels(&player->synth, ~(1u << stem.channel));
        const auto start = std::chrono::steady_clock::now();
        ok = waveExport(player.get(), stem.name.c_str(), options, &stem.render.result);
        stem.render.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stem.render.stats = synthStats;
      }
      // Taken only after the long export, so the workers do not hold each other up; it covers the
      // flag that the main thread polls while they are still running.
      std::lock_guard<std::mutex> hold(doneLock);
      stem.ok = ok;
      stem.done = true;
      // A stem that is not finite stops only itself, as before it was refused.
      if (!ok && stem.render.result.error != ExportError::nonFinite) stop.store(1);
    }
  };
  // hardware_concurrency may answer 0 when the count is unknown, and the max turns that into one
  // thread. Without it no worker would start and the wait below would not end.
  const unsigned cores = o.threads > 0 ? static_cast<unsigned>(o.threads) : std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>(stems.size(), cores);  // --threads: stems at once
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; t++) pool.emplace_back(worker);
  for (;;) {
    {
      // The inner braces release the lock before the sleep; held through it, it would keep
      // finished workers from reporting.
      std::lock_guard<std::mutex> hold(doneLock);
      if (std::all_of(stems.begin(), stems.end(), [](const Stem& s) { return s.done; })) break;
    }
    // The exports watch stop and not the signal itself, so an interrupt has to be passed on here.
    // With the 20 ms sleep it reaches them within about that time.
    if (platformInterrupt.load()) stop.store(platformInterrupt.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Joining comes before the results are read: from here on no worker runs, so the loop below may
  // use the stems' fields without the lock.
  for (std::thread& t : pool) t.join();

  int failures = 0;
  for (const Stem& stem : stems) {
    if (stem.ok) {
      if (!o.quiet) {
        const double peak = stem.render.analysis.samples.peak * outputLevel(o);
        std::printf("channel %2d  %s  %s\n", stem.channel, stem.name.c_str(),
                    peak > 0 ? format("peak %.2f dBFS", 20.0 * std::log10(peak)).c_str() : "silent");
      }
    } else if (stem.skipped) {
      // Still counted, so the exit code says that not every stem was written.
      failures++;  // the failure that stopped it is reported by its own stem
    } else if (stem.render.result.error != ExportError::interrupted || platformInterrupt.load()) {
      // A stem stopped because another failed says nothing of its own.
      std::fprintf(stderr, "%s: %s\n", program,
                   stem.render.result.message.empty() ? ("the player refused the song for " + stem.name).c_str()
                                                      : stem.render.result.message.c_str());
      failures++;
    } else {
      failures++;
    }
  }
  // Comes after the report, so that the stems already finished are named before the process ends
  // by the signal.
  if (platformInterrupt.load()) platformExitBySignal(platformInterrupt.load());
  return failures ? exitFailure : 0;
}

// The sound system's output devices, one name a line, for --device.
int listDevices() {
  std::vector<std::string> names;
  std::string error;
  if (!systemDeviceNames(&names, &error)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return exitFailure;
  }
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (names.empty()) {
    std::printf("the sound system%s%s names no devices: --play plays through its default\n",
                driver && *driver ? " " : "", driver && *driver ? driver : "");
  }
  for (const std::string& name : names) std::printf("%s\n", name.c_str());
  // Flushing here turns a failed write of the list into a failure code of its own.
  return std::fflush(stdout) == 0 ? 0 : exitFailure;
}

// A position in the song's own time: minutes and seconds, and the bar and beat.
std::string songTime(const SongClock& clock, uint64_t frame, uint32_t rate) {
  const double ms = static_cast<double>(frame) * 1000.0 / rate;
  // The frame was cut down from the position: the tick is the one at its end, so that bar17
  // reads as bar 17, not as the last tick before it.
  const uint32_t tick = clock.msToTick((static_cast<double>(frame) + 0.999) * 1000.0 / rate);
  // Whole seconds, cut down; minutes are not carried into hours, so a long song may read 75:10.
  // Bars and beats are counted from 1: with 384 ticks a bar and 96 a beat, tick 7488 is 19 full
  // bars and 2 beats, shown as bar 20:3.
  const uint64_t seconds = static_cast<uint64_t>(ms / 1000.0);
  return format("%llu:%02llu (bar %u:%u)", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60), tick / clock.barTicks() + 1,
                tick % clock.barTicks() / clock.beatTicks + 1);
}

int run(int argc, char** argv) {
  Options o;
  const int parsed = parseArguments(argc, argv, &o);
  // Zero leaves too: it means the parser has finished the job by itself, with nothing to render.
  if (parsed >= 0) return parsed;
  // For measurements: the voices' lane width (1, 4 or 8) instead of the widest one.
  if (const char* lanes = std::getenv("COPPER_LANES"); lanes != nullptr && *lanes != '\0') {
    char* end = nullptr;
    const long width = std::strtol(lanes, &end, 10);
    // The upper bound is tested on the long before it is narrowed to int, so a huge number cannot
    // shrink to a valid width. Text without digits leaves end at its start and is refused by the
    // first test.
    if (*end != '\0' || width > 8 || !laneWidthForce(static_cast<int>(width))) {
      std::fprintf(stderr, "%s: COPPER_LANES=%s: this processor renders voices 1, 4%s wide\n", program, lanes,
                   laneWidthBest() == 8 ? " or 8" : "");
      return exitFailure;
    }
  }
  if (o.listDevices) return listDevices();
  platformCatchInterrupts();
  // With standard output closed, the first file opened would take its number: it is held on an
  // empty sink instead, and what would have gone there is refused.
  if (!platformHoldStandardOutput() && !o.play && (!o.quiet || o.info || outputIsStdout(o.output))) {
    std::fprintf(stderr, "%s: standard output is closed: %s\n", program,
                 outputIsStdout(o.output) && !o.info && o.stems.empty()
                     ? "give -o a file name"
                     : "nowhere to print the summary (-q renders without one)");
    return exitFailure;
  }

  // Holds the bytes of a loaded song, and image points into it. It must stay alive and unchanged
  // until run returns.
  std::vector<uint8_t> file;
  const uint8_t* image = builtinSong;
  size_t imageBytes = builtinSongSize;
  if (!o.songFile.empty()) {
    std::string error, report;
    if (!songLoad(o.songFile, songSourceOptions(SongSource{o.songFile, o.bankFile}), file, report, error)) {
      std::fprintf(stderr, "%s: %s\n", program, error.c_str());
      return exitFailure;
    }
    // Goes to standard error, because standard output may be carrying the sound.
    if (!o.quiet) std::fputs(report.c_str(), stderr);
    image = file.data();
    imageBytes = file.size();
  }
  SongFacts facts;
  std::string error;
  // Has to pass before the player or the position helpers see the image; it also fills the facts
  // that they and the stem list work from.
  if (!songValidate(image, imageBytes, &error, &facts)) {
    std::fprintf(stderr, "%s: %s is not a valid song image: %s\n", program,
                 o.songFile.empty() ? "the built-in song" : o.songFile.c_str(), error.c_str());
    return exitFailure;
  }

  if (o.play) {
    PlayOptions play;
    play.fromMs = o.fromMs;
    // A bar and beat stays one when a reload changes the tempo; a time in seconds stays a time.
    auto toPlay = [&](const Position& p, int64_t* tick, int64_t* ms) {
      if (!p.given) return;
      // Uses the tick and not a time, so a position in bars is handed on without being tied to the
      // present tempo.
      if (p.musical) *tick = positionTick(p, facts);
      else *ms = int64_t(std::min<uint64_t>(positionFrames(p, facts, 44100) * 1000 / 44100, 0x7FFFFFFF));
    };
    toPlay(o.start, &play.startTick, &play.startMs);
    toPlay(o.end, &play.endTick, &play.endMs);
    play.loop = o.loop;
    play.deviceName = o.device;
    // Declared outside the condition because play.watch keeps its address, which terminalPlay uses
    // until playback is over.
    SongWatch watch;
    if (o.watch) {
      songWatchInit(&watch, SongSource{o.songFile, o.bankFile});
      play.watch = PlayWatch{songWatchPoll, &watch};
    }
    return terminalPlay(std::vector<uint8_t>(image, image + imageBytes), play);
  }

  std::unique_ptr<SongPlayer> player(new SongPlayer());
  if (!playerOpen(player.get(), image, o.rate)) {
    std::fprintf(stderr, "%s: the player refused the song\n", program);
    return exitFailure;
  }
  if (o.info) return printInfo(o, facts, player.get(), imageBytes);

  WaveExportOptions options;
  options.format = o.format;
  options.progress = !o.quiet && platformIsTerminal(standardError) ? drawProgress : nullptr;
  // Decibels to a factor on amplitude: 0 gives 1, -60 gives 0.001 and 6 about 1.995.
  options.gain = static_cast<float>(std::pow(10.0, o.gainDb / 20.0));
  options.deviceGain = o.deviceGain;
  options.forceRf64 = o.rf64;
  options.interrupt = &platformInterrupt;
  options.refuseNonFinite = true;
  options.threads = o.threads > 0 ? o.threads : renderPipelineThreads();
  if (!o.songFile.empty()) options.inputs.push_back(o.songFile);
  // The built-in song by its title and makers; a song file by its name.
  if (o.songFile.empty()) {
    options.title = "Copper_Lanterns";
    options.artist = "velmoth";
  } else {
    std::string title = o.songFile.substr(o.songFile.find_last_of("/\\") == std::string::npos ? 0 : o.songFile.find_last_of("/\\") + 1);
    // Drops the last extension only: "night.two.mid" becomes "night.two". A name that begins with
    // a dot is kept whole, as it might otherwise end up empty.
    if (title.find('.') != std::string::npos && title.find('.') > 0) title = title.substr(0, title.rfind('.'));
    options.title = title;
  }
  if (o.start.given) options.startFrame = positionFrames(o.start, facts, o.rate);
  SongClock clock;
  songClockOf(image, imageBytes, &clock);
  if (o.end.given) {
    options.endFrame = positionFrames(o.end, facts, o.rate);
    // An end equal to the start is refused too, as it would leave no frame. An end beyond the
    // song's length is let through, since the tails may still sound there.
    if (options.endFrame <= options.startFrame) {
      std::fprintf(stderr, "%s: --end at %s lies at or before the start at %s; nothing to render\n", program,
                   songTime(clock, options.endFrame, o.rate).c_str(), songTime(clock, options.startFrame, o.rate).c_str());
      return exitFailure;
    }
  } else if (options.startFrame >= player->lengthFrames && !o.start.given) {
    // Without --start the first frame is 0, so reaching the length can only mean a length of 0.
    // That gets its own message, because one about --start would puzzle a user who gave none.
    std::fprintf(stderr, "%s: the song is empty (no event, 0 frames long); nothing to render\n", program);
    return exitFailure;
  } else if (options.startFrame >= player->lengthFrames) {
    std::fprintf(stderr, "%s: --start at %s lies at or after the song's end at %s; nothing to render\n", program,
                 songTime(clock, options.startFrame, o.rate).c_str(), songTime(clock, player->lengthFrames, o.rate).c_str());
    return exitFailure;
  }
  positionStart = options.startFrame;
  // --solo 2 gives 0xFFFFFFFB, with the bits of --mute added. checkCombinations has already
  // refused a solo channel that is also muted, so this cannot silence the very channel asked for.
  const uint32_t baseMuted = (o.solo >= 0 ? ~(1u << o.solo) : 0u) | o.muted;

  if (!o.stems.empty()) return renderStems(image, imageBytes, o, facts, options);
  // Checked after the stems have branched off, as they write named files and do not use o.output.
  if (outputIsStdout(o.output) && platformIsTerminal(standardOutput)) {
    std::fprintf(stderr, "%s: standard output is a terminal; redirect it or give -o a file name\n", program);
    return exitFailure;
  }

  Render r;
  if (!renderOnce(player.get(), options, o.output, baseMuted, &r)) return exitFailure;
  // When the sound itself went to standard output, the summary moves to standard error; otherwise
  // its text would end up inside the audio.
  if (!o.quiet) printRows(r.result.toStdout ? stderr : stdout, summaryRows(o, o.output, r));
  return 0;
}

}  // namespace
}  // namespace copper

// What went to standard output must have arrived: a full disk or a closed pipe there is an error,
// even after a render whose file was written.
int main(int argc, char** argv) {
  const int code = copper::run(argc, argv);
  // Cleared so that a value found after the flush comes from the flush. If an earlier write failed
  // and the flush did not, ferror still reports it and the message goes without a reason.
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return code;
  // Saved before fprintf, which may change errno itself.
  const int error = errno;
  std::fprintf(stderr, "%s: cannot write to standard output%s%s\n", copper::program, error ? ": " : "",
               error ? std::strerror(error) : "");
  // An earlier failure keeps its own code; only a run that had succeeded is turned into a failure
  // here.
  return code == 0 ? copper::exitFailure : code;
}

// The shared command-line reader on getopt_long.
#include "common/cli.h"
#include <getopt.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "common/version.h"

namespace copper {

namespace {

// Starting at 256 keeps table entries clear of every value a one-byte short option can return.
constexpr int longBase = 256;  // getopt value of table entry i: longBase + i
constexpr int helpValue = 'h';
// Just below longBase, so the tests for c >= longBase do not take it for a table entry.
constexpr int versionValue = longBase - 1;

std::string optionLabel(const CliOption& o) {
  // The four spaces stand in for "-x, ", which keeps the long names in one column.
  std::string s = o.shortName ? std::string("-") + o.shortName + ", " : std::string("    ");
  s += std::string("--") + o.name;
  if (o.valueName) s += std::string("=") + o.valueName;
  return s;
}

// Gives the table index of a short letter, or -1 when no entry has it.
int findShort(const CliProgram& p, int c) {
  for (int i = 0; i < p.optionCount; i++) {
    if (p.options[i].shortName == c) return i;
  }
  return -1;
}

bool allDigits(const char* s, const char* end) {
  // An empty range is refused, which is what makes the callers reject "", "-" and "5.".
  if (s == end) return false;
  for (; s < end; s++) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// Edits (insert, delete, replace, swap two neighbours) from a to b.
size_t editDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the cost of turning the first i letters of a into the first j of b. Row and column
  // 0 are pure deletions and insertions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    for (size_t j = 1; j <= b.size(); j++) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // Two swapped neighbours cost one edit here instead of two replacements, so "hlep" is at
      // distance 1 from "help".
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string cliSuggestion(const CliProgram& p, const std::string& given) {
  // What was typed, without its dashes and value.
  size_t from = 0;
  while (from < given.size() && from < 2 && given[from] == '-') from++;
  std::string word = given.substr(from, given.find('=') == std::string::npos ? std::string::npos : given.find('=') - from);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word.size() < 2) return "";
  std::vector<std::string> names;
  for (int i = 0; i < p.optionCount; i++) names.push_back(p.options[i].name);
  names.push_back("help");
  names.push_back("version");
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& name : names) {
    const size_t distance = editDistance(word, name);
    // The strict comparison leaves a tie with the earlier name, so table entries win over the
    // built-in help and version.
    if (best.empty() || distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  // Near enough to be the same word mistyped: at most two edits, and fewer than half of it.
  if (bestDistance > 2 || bestDistance * 2 >= best.size()) return "";
  // The limits scale with the name: four letters allow one edit, since 2 * 2 >= 4 is refused,
  // while five letters allow two.
  return "--" + best;
}

std::string cliHelp(const CliProgram& p) {
  std::string h = std::string("usage: ") + p.name + " [options]";
  if (p.operands && *p.operands) h += std::string(" ") + p.operands;
  h += "\n";
  if (p.description && *p.description) h += std::string(p.description) + "\n";
  h += "\noptions:\n";
  // All rows are collected before any is written, because the help column starts two spaces after
  // the longest label.
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < p.optionCount; i++) rows.push_back({optionLabel(p.options[i]), p.options[i].help});
  rows.push_back({"-h, --help", "show this text and exit"});
  rows.push_back({"    --version", "show the version and exit"});
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  for (const auto& r : rows) {
    std::string line = "  " + r.first + std::string(width - r.first.size() + 2, ' ');
    const std::string indent(line.size(), ' ');
    for (char c : r.second) {
      line += c;
      // A line break inside a help text continues under the help column, not at the left margin.
      if (c == '\n') line += indent;
    }
    h += line + "\n";
  }
  // The footer is added as it stands, so it has to bring its own final line break.
  if (p.footer && *p.footer) h += std::string("\n") + p.footer;
  return h;
}

int cliUsageError(const CliProgram& p, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n(%s --help lists the options)\n", p.name, message.c_str(), p.name);
  return exitUsage;
}

// Turns the command line into pairs of table index and value, plus operands. Anything but ok means
// the caller has nothing left to run: either help or version was printed, or an error was
// reported. Both printouts wait until all options are read, so a bad option anywhere takes
// precedence over --help.
CliStatus cliParse(const CliProgram& p, int argc, char** argv, CliParsed* out) {
  *out = CliParsed{};
  std::vector<option> longs;
  std::string shorts = ":h";  // leading ':' tells a missing value apart from an unknown option
  for (int i = 0; i < p.optionCount; i++) {
    const CliOption& o = p.options[i];
    longs.push_back({o.name, o.valueName ? required_argument : no_argument, nullptr, longBase + i});
    if (o.shortName) {
      // In getopt's string a ':' after a letter marks an option that needs a value.
      shorts += o.shortName;
      if (o.valueName) shorts += ':';
    }
  }
  longs.push_back({"help", no_argument, nullptr, helpValue});
  longs.push_back({"version", no_argument, nullptr, versionValue});
  longs.push_back({nullptr, 0, nullptr, 0});

  // Silences getopt's own messages; the branches below word them instead.
  opterr = 0;
  optind = 0;  // a full restart of getopt's state, so the reader can run more than once
  bool help = false, version = false;
  for (;;) {
    const int c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (c == -1) break;
    // Normally optind is already past the word just read, so that word is the one before it.
    // Inside a bundle of short options optind has not moved yet, which the '?' branch allows for.
    const char* given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (c == helpValue) {
      help = true;
    } else if (c == versionValue) {
      version = true;
    } else if (c == ':') {
      // optopt holds the table value for a long option and the letter for a short one.
      const int index = optopt >= longBase ? optopt - longBase : findShort(p, optopt);
      const CliOption& o = p.options[index];
      const std::string label = optopt >= longBase ? std::string("--") + o.name : std::string("-") + o.shortName;
      // The BSD getopt_long of the Windows build answers ':' also for a value given to an
      // option that takes none.
      if (o.valueName == nullptr) cliUsageError(p, label + " takes no value");
      else cliUsageError(p, label + " needs a value (" + o.valueName + ")");
      return CliStatus::exitUsage;
    } else if (c == '?') {
      std::string what;
      // A table value together with '?' means the long option was recognized but was given an
      // unwanted "=value".
      if (optopt >= longBase) {
        what = std::string("--") + p.options[optopt - longBase].name + " takes no value";
      } else if (optopt != 0) {
        what = std::string("unknown option \"-") + static_cast<char>(optopt) + "\"";
        // A long option given one dash ("-song") reads as bundled short ones.
        // getopt moves past a bundle only at its last letter.
        const char* bundle = optind < argc && argv[optind][0] == '-' && argv[optind][1] == optopt ? argv[optind] : given;
        if (bundle[0] == '-' && bundle[1] != '-' && std::strlen(bundle) > 2) {
          const std::string near = cliSuggestion(p, bundle);
          if (!near.empty()) what = std::string("unknown option \"") + bundle + "\" (did you mean " + near + "?)";
        }
      } else {
        what = std::string("unknown option \"") + given + "\"";
        // With "=value" attached the text could not be a prefix of a name, so the count is made
        // only without it.
        if (std::strncmp(given, "--", 2) == 0 && std::strchr(given, '=') == nullptr) {
          // getopt_long also answers '?' for an abbreviation that fits several options.
          size_t matches = 0;
          for (int i = 0; i < p.optionCount; i++) {
            if (std::strncmp(p.options[i].name, given + 2, std::strlen(given + 2)) == 0) matches++;
          }
          if (matches > 1) what = std::string("ambiguous option \"") + given + "\"";
        }
        const std::string near = cliSuggestion(p, given);
        // rfind at position 0 tests the start of the message, which keeps a suggestion off the
        // "ambiguous" wording.
        if (!near.empty() && what.rfind("unknown", 0) == 0) what += " (did you mean " + near + "?)";
      }
      cliUsageError(p, what);
      return CliStatus::exitUsage;
    } else {
      const int index = c >= longBase ? c - longBase : findShort(p, c);
      // Repeated options are all kept, in the order given, and an option without a value gets an
      // empty string. Short and long spellings end up with the same index.
      out->args.push_back({index, optarg ? optarg : ""});
    }
  }
  for (int i = optind; i < argc; i++) out->operands.push_back(argv[i]);
  if (help) {
    std::fputs(cliHelp(p).c_str(), stdout);
    // Flushing here brings out a failed write, such as one to a full disk, while it can still
    // change the status.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? CliStatus::exitSuccess : CliStatus::exitUsage;
  }
  if (version) {
    std::printf("%s %s\n", p.name, copperVersion());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? CliStatus::exitSuccess : CliStatus::exitUsage;
  }
  return CliStatus::ok;
}

// Accepts an optional minus and decimal digits within low to high, both included; *out is left
// alone on failure.
bool cliInteger(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  const char* s = text.c_str();
  const char* digits = *s == '-' ? s + 1 : s;
  // strtoll by itself would let leading spaces and a '+' through. Checking up to text.size() also
  // catches a zero byte inside the string.
  if (!allDigits(digits, s + text.size())) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  // On overflow strtoll returns the nearest limit, which could pass the range check, so errno is
  // needed to refuse it.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

// Takes plain decimals only, with digits on both sides of a dot: "-0.5" and "3" pass, while ".5",
// "5.", "1e3" and "inf" do not.
bool cliDecimal(const std::string& text, double low, double high, double* out) {
  const char* s = text.c_str();
  const char* end = s + text.size();
  const char* digits = *s == '-' ? s + 1 : s;
  const char* dot = std::strchr(digits, '.');
  if (dot) {
    if (!allDigits(digits, dot) || !allDigits(dot + 1, end)) return false;
  } else if (!allDigits(digits, end)) {
    return false;
  }
  errno = 0;
  char* stop = nullptr;
  const double v = std::strtod(s, &stop);
  // If the locale uses another decimal point, strtod stops at the dot; stop != end then refuses
  // the text instead of returning a cut-off number.
  if (errno != 0 || stop != end || !std::isfinite(v) || v < low || v > high) return false;
  *out = v;
  return true;
}

// Keeps printable ASCII and well-formed UTF-8 and writes other bytes as \xHH, so the result holds
// no raw control characters.
std::string cliPrintable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char c) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
  };
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // The backslash is escaped too, so a typed "\x1B" comes out as "\x5Cx1B" and cannot be
      // confused with an escaped control byte.
      if (c < 0x20 || c == 0x7F || c == '\\') escape(c);
      else out += static_cast<char>(c);
      i++;
      continue;
    }
    // The length and the smallest code point of a sequence led by c; 0 for no valid lead byte.
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    uint32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    // The length test also keeps the loop below from reading past the end when a sequence is cut
    // short.
    bool valid = length != 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; k++) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      valid = (d & 0xC0) == 0x80;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      code = code << 6 | (d & 0x3F);
    }
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    // Refuses overlong forms (E0 80 AF would give 0x2F, below 0x800), surrogates, values past the
    // Unicode range, and the control characters 0x80 to 0x9F, which some terminals act on.
    valid = valid && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) && !(code <= 0x9F);
    if (!valid) {
      escape(c);  // the bytes after it are looked at on their own
      i++;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

}  // namespace copper

// The command line of every program: one table of options each, read with getopt_long, so
// all of them take --opt=value, --, bundled short forms and -o - the same way.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace copper {

struct CliOption {
  const char* name;       // long form without the dashes
  char shortName;         // 0: long form only
  const char* valueName;  // null: the option takes no value
  const char* help;       // one line; longer help may hold '\n' and continues indented
};

struct CliProgram {
  const char* name;
  const char* operands;     // shown after [options] in the usage line, e.g. "SOURCE"; may be ""
  const char* description;  // a paragraph after the usage line
  const CliOption* options;
  int optionCount;
  const char* footer;       // after the option list, or null
};

struct CliArg {
  int option;         // index into the program's table
  std::string value;  // empty for options without a value
};

struct CliParsed {
  std::vector<CliArg> args;           // in command-line order
  std::vector<std::string> operands;  // everything that is not an option, and all after --
};

enum class CliStatus { ok, exitSuccess, exitUsage };

// --help (usage on standard output) and --version are answered here (exitSuccess); an unknown
// option or a missing value is reported on standard error (exitUsage).
CliStatus cliParse(const CliProgram& program, int argc, char** argv, CliParsed* out);
std::string cliHelp(const CliProgram& program);
// The option nearest to a mistyped one ("--fromat" gives "--format"), or "" when none is near.
std::string cliSuggestion(const CliProgram& program, const std::string& given);
// "program: message" and a pointer to --help on standard error; returns the usage exit code 2.
int cliUsageError(const CliProgram& program, const std::string& message);

// Strict numbers: decimal digits with an optional leading '-', nothing else (no spaces, no '+',
// no hex), within [low, high].
bool cliInteger(const std::string& text, int64_t low, int64_t high, int64_t* out);
// As above with an optional fraction ("12", "-3.5", "0.25"); no exponent, no inf or nan.
bool cliDecimal(const std::string& text, double low, double high, double* out);

// Text read from a file (a track name, a speech text) made safe for a terminal: control bytes,
// the controls of the UTF-8 range U+0080 to U+009F, bytes of no valid UTF-8 sequence and the
// backslash itself become \xNN; every other character stays as it is.
std::string cliPrintable(const std::string& text);

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

}  // namespace copper

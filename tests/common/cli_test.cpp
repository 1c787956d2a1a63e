// The shared command-line reader: the forms users type, and the refusals.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "common/cli.h"

namespace copper {
namespace {

// Feeds word lists to the command-line reader through one small option table and compares the
// status, parsed result and printed text with fixed expectations. parse turns a list into an argv
// and runs the reader with its output captured; summary flattens the result into one string for a
// single comparison, looking option names up here by the index each parsed option holds. Number
// reading and escaping for a terminal are tested by direct calls.
const CliOption options[] = {
    {"output", 'o', "PATH", "output"},
    {"rate", 'r', "HZ", "rate"},
    {"quiet", 'q', nullptr, "quiet"},
    {"solo", 0, "C", "solo"},
    {"song", 0, "FILE", "song"},
};
// The 5 is the number of rows in options; a row added there needs it raised.
const CliProgram program = {"prog", "FILE", "A test program.", options, 5, nullptr};

struct Outcome {
  CliStatus status;
  CliParsed parsed;
};

// The program name goes in first because argv keeps pointers into the strings: inserting after
// they were taken could leave them dangling. argc comes from words and so leaves out the closing
// null. The captured text is dropped to keep messages out of the test's own output.
Outcome parse(std::vector<std::string> words) {
  words.insert(words.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Outcome r;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  r.status = cliParse(program, static_cast<int>(words.size()), argv.data(), &r.parsed);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return r;
}

// Options are listed before operands wherever they stood, so "in" "-q" gives "quiet= [in] ". An
// option without a value leaves nothing after its equals sign.
std::string summary(const Outcome& r) {
  std::string s;
  for (const CliArg& a : r.parsed.args) s += std::string(options[a.option].name) + "=" + a.value + " ";
  for (const std::string& op : r.parsed.operands) s += "[" + op + "] ";
  return s;
}

TEST(Cli, AcceptsTheUsualForms) {
  // -qo is a cluster: q takes no value, so reading goes on to o, which takes the next word. A
  // value is taken as it stands, even "-" or "--weird", and after "--" the words are operands.
  const struct {
    std::vector<std::string> words;
    std::string expect;
  } cases[] = {
      {{"--rate=48000"}, "rate=48000 "},
      {{"--rate", "48000"}, "rate=48000 "},
      {{"-r", "48000"}, "rate=48000 "},
      {{"-r48000"}, "rate=48000 "},
      {{"-o", "-"}, "output=- "},
      {{"-qo", "x.wav"}, "quiet= output=x.wav "},
      {{"in", "-q"}, "quiet= [in] "},
      {{"--", "-q", "--rate=1"}, "[-q] [--rate=1] "},
      {{"--sol=3"}, "solo=3 "},  // an unambiguous abbreviation
      {{"-o", "--weird"}, "output=--weird "},
  };
  for (const auto& c : cases) {
    const Outcome r = parse(c.words);
    EXPECT_EQ(r.status, CliStatus::ok) << c.expect;
    EXPECT_EQ(summary(r), c.expect);
  }
}

TEST(Cli, RefusesWhatItCannotRead) {
  // --rate and -o stand last, so their value is missing; --quiet=1 gives one to an option that
  // takes none.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"-x"}, {"--rate"}, {"-o"}, {"--quiet=1"}, {"--so=3"},  // --so: solo or song
  };
  for (const auto& words : cases) EXPECT_EQ(parse(words).status, CliStatus::exitUsage) << words[0];
}

// A mistyped option is answered with the one it is nearest to, if any is near.
TEST(Cli, SuggestsTheNearestOption) {
  const struct {
    const char* given;
    const char* suggestion;
  } cases[] = {
      {"--outptu", "--output"}, {"--sogn=x.img", "--song"}, {"--rat", "--rate"},   {"--Quiet", "--quiet"},
      {"-song", "--song"},      {"--hlep", "--help"},        {"--versoin", "--version"},
      {"--xyzzy", ""},          {"--so", ""},                 {"-x", ""},          {"--", ""},
  };
  // --so is a prefix of both solo and song, so no suggestion is made; --help and --version are
  // suggested though options does not list them.
  for (const auto& c : cases) EXPECT_EQ(cliSuggestion(program, c.given), c.suggestion) << c.given;
  // And the reader says it.
  std::string w = "--outptu";
  char* argv[] = {const_cast<char*>("prog"), w.data(), nullptr};
  CliParsed parsed;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cliParse(program, 2, argv, &parsed), CliStatus::exitUsage);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: unknown option \"--outptu\" (did you mean --output?)\n(prog --help lists the options)\n");
}

TEST(Cli, HelpAndVersionGoToStandardOutput) {
  for (const char* word : {"--help", "-h", "--version"}) {
    std::string w = word;
    char* argv[] = {const_cast<char*>("prog"), w.data(), nullptr};
    CliParsed parsed;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(cliParse(program, 2, argv, &parsed), CliStatus::exitSuccess);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (w == "--version") {
      // rfind from position 0 matches only at the start, so this tests a prefix.
      EXPECT_EQ(out.rfind("prog ", 0), 0u) << out;
    } else {
      EXPECT_NE(out.find("usage: prog [options] FILE"), std::string::npos) << out;
      EXPECT_NE(out.find("-o, --output=PATH"), std::string::npos) << out;
      EXPECT_NE(out.find("--solo=C"), std::string::npos) << out;
    }
  }
}

TEST(Cli, NumbersAreStrict) {
  const struct {
    const char* text;
    bool ok;
    int64_t value;
  } integers[] = {
      {"44100", true, 44100}, {"-5", true, -5},  {" 44100", false, 0}, {"+44100", false, 0},
      {"44100 ", false, 0},   {"0x10", false, 0}, {"", false, 0},      {"-", false, 0},
      {"96001", false, 0},    {"1e3", false, 0},  {"99999999999999999999", false, 0},
  };
  for (const auto& c : integers) {
    int64_t v = 0;
    // "96001" is refused for the upper limit of 96000 alone; the 20-digit number does not even fit
    // an int64_t.
    EXPECT_EQ(cliInteger(c.text, -10, 96000, &v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  const struct {
    const char* text;
    bool ok;
    double value;
  } decimals[] = {
      {"3.5", true, 3.5}, {"-6", true, -6.0}, {"0.25", true, 0.25}, {".5", false, 0}, {"5.", false, 0},
      {"1e2", false, 0},  {"inf", false, 0},  {"nan", false, 0},    {"+1", false, 0}, {"200", false, 0},
  };
  for (const auto& c : decimals) {
    double v = 0;
    EXPECT_EQ(cliDecimal(c.text, -100, 100, &v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(Cli, PrintableEscapesWhatATerminalWouldObey) {
  // A backslash is escaped too, so text that spells \x1B cannot pass for an escaped byte. Bytes
  // are escaped one by one: U+009B is valid UTF-8 but a control, and gives \xC2\x9B. The nul case
  // states its length of 8, as a plain literal would end at the nul.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text, Tab\tfree", "plain text, Tab\\x09free"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {"back\\slash", "back\\x5Cslash"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7F"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},  // kept
      {"csi \x9b and \xc2\x9b", "csi \\x9B and \\xC2\\x9B"},  // 8-bit control, raw and as UTF-8
      {"cut \xe2\x82", "cut \\xE2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
      {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(cliPrintable(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace copper

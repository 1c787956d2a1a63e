// copper-render's command line as users get it wrong: the program itself is run with each
// mistake, and its message, exit code and the files it left are looked at.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "support/temp_dir.h"
#ifndef _WIN32
#include <dirent.h>
#include <sys/wait.h>
#endif

namespace copper {
namespace {

#ifdef COPPER_RENDER_PROGRAM
// What copper-render says to a command line: its standard error and exit code, run in dir.
struct Answer {
  std::string err;
  int code = -1;
};

Answer runRender(const std::string& dir, const std::string& args) {
  const std::string command = "cd '" + dir + "' && SDL_AUDIODRIVER=dummy '" COPPER_RENDER_PROGRAM "' " + args +
                              " 2>&1 >/dev/null </dev/null";
  Answer a;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return a;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) a.err.append(buffer, n);
  const int status = pclose(pipe);
  a.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return a;
}

// A scratch directory, removed with what is in it.
struct Scratch {
  std::string path = test::tempDirCreate("render-mistakes");
  ~Scratch() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The renderer's answers to the mistakes users make: each its message, its exit code (2 for
// a command line it cannot take, 1 for one it took but cannot carry out), and no file left.
TEST(RenderMistakes, EachSaysWhatIsWrongWithItsExitCode) {
  Scratch dir;
  std::ofstream(dir.file("notes.txt")) << "shopping: lanterns, copper wire\n";
  std::ofstream(dir.file("a.img")) << "";
  const struct {
    const char* args;
    const char* message;
    int code;
  } cases[] = {
      {"-o take.mp3", "cannot write \".mp3\" files; the formats are .wav, .flac, .ogg (or .oga) and .opus", 2},
      {"-o take.aiff", "cannot write \".aiff\" files", 2},
      {"--format=MP3 -o take.wav", "unknown format \"MP3\" (s16, f32, flac, ogg or opus)", 2},
      {"--fromat=flac", "unknown option \"--fromat=flac\" (did you mean --format?)", 2},
      {"--outptu take.wav", "unknown option \"--outptu\" (did you mean --output?)", 2},
      {"-song notes.txt", "unknown option \"-song\" (did you mean --song?)", 2},
      {"--song notes.txt -o take.wav", "notes.txt is not a song image, source or MIDI file", 1},
      {"notes.txt -o take.wav", "notes.txt is not a song image, source or MIDI file", 1},
      {"missing.img -o take.wav", "cannot read missing.img", 1},
      {"a.img notes.txt", "one song at a time, not \"notes.txt\" as well", 2},
      {"--song a.img notes.txt", "the song is given twice: --song a.img and notes.txt", 2},
      {"--start 5:00 -o take.wav",
       "--start at 5:00 (bar 207:2) lies at or after the song's end at 3:54 (bar 161:4); nothing to render", 1},
      {"--start bar20:3 --end bar20:2 -o take.wav",
       "--end at 0:27 (bar 20:2) lies at or before the start at 0:28 (bar 20:3); nothing to render", 1},
      {"--start 1:75", "--start needs seconds, M:SS, H:MM:SS or barN[:BEAT], not \"1:75\"", 2},
      {"--rate 7999", "--rate needs a whole number of Hz from 8000 to 96000, not \"7999\"", 2},
      {"--device speakers -o take.wav", "--device goes with --play", 2},
      {"--play --device nosuch", "cannot open the sound device \"nosuch\"", 1},
      {"--list-devices --play", "--list-devices goes alone", 2},
      {"--stems parts -o take.wav", "--stems writes its own files: no -o or --solo", 2},
      {"--info --play", "--info and --play exclude each other", 2},
  };
  for (const auto& c : cases) {
    const Answer a = runRender(dir.path, c.args);
    EXPECT_NE(a.err.find(c.message), std::string::npos) << c.args << "\n  said: " << a.err;
    EXPECT_EQ(a.code, c.code) << c.args << "\n  said: " << a.err;
    EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{"a.img", "notes.txt"}) ) << c.args;
  }
}

// And what it takes that it used to refuse: a format name in capitals, the song as a plain
// argument, the device list.
TEST(RenderMistakes, WhatItNowTakes) {
  Scratch dir;
  Answer a = runRender(dir.path, "--format=FLAC --end 0.2 -q -o take.flac");
  EXPECT_EQ(a.code, 0) << a.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("take.flac")));
  a = runRender(dir.path, "--end 0.2 -q -o short.wav");
  ASSERT_EQ(a.code, 0) << a.err;
  a = runRender(dir.path, "short.wav -q -o again.wav");  // a wave file is no song image
  EXPECT_EQ(a.code, 1);
  EXPECT_NE(a.err.find("short.wav is not a song image, source or MIDI file"), std::string::npos) << a.err;
  a = runRender(dir.path, "--list-devices");
  EXPECT_EQ(a.code, 0) << a.err;
}
#endif

}  // namespace
}  // namespace copper

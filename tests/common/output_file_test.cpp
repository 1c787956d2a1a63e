// Output files: the previous file stays whole until the new one is complete, and an interrupt
// before the commit leaves no file behind.
#include "common/output_file.h"
#include <gtest/gtest.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "common/platform.h"
#include "support/temp_dir.h"

namespace copper {
namespace {

struct Folder {
  std::string path = test::tempDirCreate("copper-output");
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
    return out;
  }
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct InterruptScope {
  explicit InterruptScope(int signal) { platformInterrupt.store(signal); }
  ~InterruptScope() { platformInterrupt.store(0); }
};

TEST(OutputFile, CommitReplacesThePreviousFile) {
  Folder dir;
  const std::string target = dir.path + "/song.img";
  std::ofstream(target) << "previous";
  OutputFile out;
  std::string message;
  ASSERT_TRUE(outputOpen(&out, target, {}, &message)) << message;
  ASSERT_TRUE(outputWrite(&out, "new", 3));
  ASSERT_TRUE(outputCommit(&out, &message)) << message;
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"song.img"});
}

// A signal caught after the last write: the complete temporary file does not replace the target
// and does not stay beside it.
TEST(OutputFile, AnInterruptBeforeTheCommitKeepsThePreviousFileAndLeavesNoOther) {
  Folder dir;
  const std::string target = dir.path + "/song.img";
  std::ofstream(target) << "previous";
  OutputFile out;
  std::string message;
  ASSERT_TRUE(outputOpen(&out, target, {}, &message)) << message;
  ASSERT_TRUE(outputWrite(&out, "new", 3));
  const InterruptScope interrupted(SIGINT);
  EXPECT_FALSE(outputCommit(&out, &message));
  EXPECT_EQ(message, "interrupted; the previous " + target + " is untouched");
  EXPECT_EQ(contents(target), "previous");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"song.img"});
}

}  // namespace
}  // namespace copper

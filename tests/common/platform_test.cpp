// The platform calls the output files rest on, where threads meet them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>
#include "common/platform.h"

namespace copper {
namespace {

// Stems ask for the mode of a new file on many threads at once: every one gets the mode the
// creation mask gives, and the mask is still what it was.
TEST(Platform, DefaultFileModeOnManyThreadsLeavesTheMaskAlone) {
  const mode_t mask = umask(022);
  umask(mask);
  const uint32_t want = 0666u & ~static_cast<uint32_t>(mask);
  std::vector<uint32_t> seen(16 * 2000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; t++) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 2000; k++) seen[2000 * t + k] = platformDefaultFileMode();
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < seen.size(); i++) ASSERT_EQ(seen[i], want) << i;
  const mode_t after = umask(mask);
  EXPECT_EQ(after, mask);
}

#ifndef _WIN32
// Once a signal was caught, the rest of a write is not attempted: a signal during a write that
// had already moved some bytes ends it with that count, and the next write could wait on a
// reader that never reads.
TEST(Platform, AWriteAfterAnInterruptStopsAtOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char bytes[4] = {1, 2, 3, 4};
  int error = 0;
  EXPECT_TRUE(platformWrite(fds[1], bytes, sizeof bytes, &error));
  platformInterrupt.store(SIGINT);
  EXPECT_FALSE(platformWrite(fds[1], bytes, sizeof bytes, &error));
  platformInterrupt.store(0);
  EXPECT_EQ(error, EINTR);
  char got[8];
  EXPECT_EQ(read(fds[0], got, sizeof got), 4);  // the first write only
  close(fds[0]);
  close(fds[1]);
}
#endif

}  // namespace
}  // namespace copper

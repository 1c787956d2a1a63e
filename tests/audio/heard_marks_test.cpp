// The song frame heard at a device position, and the frame keys step from, as a player marks
// its refills and jumps; the device positions are bytes, 4 per stereo frame.
#include "audio/heard_marks.h"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include "audio/audio_out.h"

namespace copper {
namespace {

constexpr uint64_t barFrames = 88200;  // two seconds

struct Marks {
  std::unique_ptr<HeardMarks> m = std::make_unique<HeardMarks>();
  Marks() { heardMarksClear(m.get()); }
  void refill(uint32_t heardAt, uint64_t songFrame, bool moving = true) {
    heardMarksAdd(m.get(), {heardAt, songFrame, moving, false});
  }
  void jump(uint32_t heardAt, uint64_t songFrame) { heardMarksAdd(m.get(), {heardAt, songFrame, true, true}); }
  uint64_t frame(uint32_t position) const { return heardMarksFrame(*m, position, 7); }
  uint64_t keyFrame(uint32_t position) const { return heardMarksKeyFrame(*m, position, 7); }
};

TEST(HeardMarks, TheFrameHeardFollowsTheMarksAndStandsWhileStopped) {
  Marks marks;
  EXPECT_EQ(marks.frame(0), 7u);  // no mark yet: the fallback
  marks.refill(1000, 500);
  marks.refill(2024, 756);
  marks.refill(3048, 1012, false);  // stopped from here on
  const struct {
    uint32_t position;
    uint64_t frame;
  } cases[] = {
      {0, 500},        // before the oldest mark: its frame
      {1000, 500},
      {1400, 600},
      {2024, 756},
      {3047, 1011},
      {3048, 1012},
      {90000, 1012},   // stopped: the frame stays
  };
  for (const auto& c : cases) EXPECT_EQ(marks.frame(c.position), c.frame) << "at " << c.position;
}

TEST(HeardMarks, PositionsWrapAroundThirtyTwoBits) {
  Marks marks;
  marks.refill(0xFFFFFC00u, 1000);
  marks.refill(0x00000400u, 1512);
  EXPECT_EQ(marks.frame(0xFFFFFFFCu), 1255u);
  EXPECT_EQ(marks.frame(0x00000404u), 1513u);
}

// The terminal player's fault with a lead of one device read: refills up to written, then
// three Right presses at once, each a bar on from the frame keys act from. A device that had
// already taken all that was written (position == written) put the first jump's first byte at
// the position itself before any refill of it existed; the second and third presses then
// stepped from the old frame heard, and three presses moved one bar.
TEST(HeardMarks, EveryPressStepsFromTheLastJumpWhereverTheDeviceIs) {
  constexpr uint32_t lead = 2048, written = 40960;
  const uint32_t positions[] = {written - lead, written - 1, written};
  for (const uint32_t position : positions) {
    Marks marks;
    for (uint32_t at = 0; at < written; at += 1024) marks.refill(at, 1000000 + at / 4);
    const uint64_t heard = marks.frame(position);
    EXPECT_EQ(heard, 1000000u + position / 4);
    for (int press = 1; press <= 3; ++press) {
      const uint64_t from = marks.keyFrame(position);
      EXPECT_EQ(from, press == 1 ? heard : heard + (press - 1) * barFrames) << "press " << press << " at " << position;
      marks.jump(written, from + barFrames);  // where the next refill is heard
    }
    EXPECT_EQ(marks.keyFrame(position), heard + 3 * barFrames) << "at " << position;
    // Heard from written on, the last jump's target and on from it.
    EXPECT_EQ(marks.frame(written), heard + 3 * barFrames);
    EXPECT_EQ(marks.frame(written + 400), heard + 3 * barFrames + 100);
    EXPECT_EQ(marks.keyFrame(written + 400), heard + 3 * barFrames + 100);
    // Until then the old frames are what is heard.
    EXPECT_EQ(marks.frame(position), position < written ? heard : heard + 3 * barFrames);
  }
}

// The refill that renders a jump is marked at the jump's position: it takes the jump's place,
// so a held key does not fill the marks, and it stays a jump until heard.
TEST(HeardMarks, TheJumpsRefillTakesItsPlaceAndStaysAJump) {
  Marks marks;
  marks.refill(0, 0);
  marks.jump(2048, 500000);
  marks.jump(2048, 600000);
  marks.refill(2048, 600000);
  EXPECT_EQ(marks.m->used, 2);
  EXPECT_EQ(marks.keyFrame(1000), 600000u);
  EXPECT_EQ(marks.frame(1000), 250u);
  EXPECT_EQ(marks.keyFrame(2048 + 4096), 601024u);  // heard: keys act on what is heard
  marks.refill(3072, 600256);
  EXPECT_EQ(marks.keyFrame(1000), 600000u);
}

// With the whole device buffer as the lead the frame heard lies a buffer behind the newest
// refill: each piece since is still marked (wake-ups of 3704 bytes, in pieces of at most 1024).
TEST(HeardMarks, AWholeBufferOfRefillPiecesStaysMarked) {
  constexpr uint32_t wake = 3704, heard = 20 * wake;
  Marks marks;
  uint32_t at = 0, pieces = 0;
  while (at < heard + 65536) {
    for (uint32_t left = wake; left != 0; ++pieces) {
      const uint32_t bytes = left < 1024 ? left : 1024;
      marks.refill(at, 1000u * pieces);  // each piece's own frame, off any one stream's line
      at += bytes;
      left -= bytes;
    }
  }
  EXPECT_EQ(marks.frame(heard), 1000u * 4 * 20);  // four pieces a wake-up
}

// The player's side on the virtual device, with a lead of one device read: each refill is
// marked as the terminal player marks it, and the device takes a whole read at a time.
struct Player {
  AudioOut* out = nullptr;
  Marks marks;
  uint64_t songFrame = 1000000;
};

void playerRefill(void* user, float* buffer, uint32_t frames) {
  auto* p = static_cast<Player*>(user);
  p->marks.refill(p->out->bytesWritten - 4 * frames + p->out->leadBytes, p->songFrame);
  p->songFrame += frames;
  std::memset(buffer, 0, 2 * frames * sizeof(float));
}

// Three presses while the device has taken all that was written, and while it has run past it
// (the thread late): each steps a bar on from the last, the first from the frame heard; the
// refill after them plays the third's target where the position says.
TEST(HeardMarks, JumpsMarkedAtTheNextRefillStepOnceEachWhereverTheCursorIs) {
  constexpr uint32_t read = 2048;
  for (const uint32_t reads : {1u, 2u}) {
    auto out = std::make_unique<AudioOut>();
    Player player;
    player.out = out.get();
    AudioSetup setup;
    setup.device = deviceVirtual;
    setup.startThread = false;
    setup.leadBytes = read;
    ASSERT_TRUE(audioOpenStream(out.get(), playerRefill, &player, setup));
    uint32_t cursor = 0;
    for (int i = 0; i < 40; ++i) {  // on past the buffer's end
      ASSERT_TRUE(audioFeedWake(out.get()));
      cursor = (cursor + read) % deviceBufferBytes;
      deviceSetPlayCursor(&out->device, cursor);
    }
    const uint32_t written = out->bytesWritten + out->leadBytes;
    const uint64_t rendered = player.songFrame;
    cursor = (cursor + (reads - 1) * read) % deviceBufferBytes;
    deviceSetPlayCursor(&out->device, cursor);
    const uint32_t position = audioGetPosition(out.get());
    EXPECT_EQ(position, written) << reads << " reads: all that was written is heard, no more";
    EXPECT_EQ(player.marks.frame(position), rendered);
    for (int press = 0; press < 3; ++press) {
      player.songFrame = player.marks.keyFrame(audioGetPosition(out.get())) + barFrames;
      player.marks.jump(out->bytesWritten + out->leadBytes, player.songFrame);
    }
    EXPECT_EQ(player.songFrame, rendered + 3 * barFrames);
    ASSERT_TRUE(audioFeedWake(out.get()));
    EXPECT_EQ(player.marks.frame(audioGetPosition(out.get())), rendered + 3 * barFrames);
    deviceSetPlayCursor(&out->device, cursor + 1000);
    EXPECT_EQ(player.marks.frame(audioGetPosition(out.get())), rendered + 3 * barFrames + 250);
    audioClose(out.get());
  }
}

}  // namespace
}  // namespace copper

/*
 * Checks the editable form of a patch bank against the compact form that songs store. The tests
 * lay a compact bank out, change bytes or routes in place, write it compact again and compare
 * sizes, contents and return codes. Damaged banks go to the size check alone and have to come back
 * as zero programs. The last test plays a synthesizer straight from the editable bytes and
 * compares its samples with an instance whose bank pointer is swapped at the same moment.
 */
#include "synth/bank_edit.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include "data/builtin_song.h"
#include "player/song_container.h"
#include "support/bank_builder.h"
#include "synth/synth.h"

namespace copper {
namespace {

using test::buildBank;
using test::Instance;
using test::PatchBytes;
using test::Route;

// The word just before the bank holds its size in bytes, so the copy ends exactly where the bank
// does.
std::vector<uint8_t> builtinBank() {
  SongContainer s;
  songParse(&s, builtinSong);
  return std::vector<uint8_t>(s.patchBankBytes, s.patchBankBytes + songWord(s.patchBankBytes - 4));
}

// Declaration order matters: `bytes` is sized from the program count that bankCheck returns, and
// only then can liveBankFill lay the bank out in it. The storage has to stay in place for as long
// as `bank` is used.
struct Live {
  std::vector<uint8_t> bytes;
  LiveBank bank;
  explicit Live(const std::vector<uint8_t>& compact)
      : bytes(liveBankSize(bankCheck(compact.data(), compact.size()))),
        bank(liveBankFill(bytes.data(), compact.data(), compact.size())) {}
  std::vector<uint8_t> compact() const {
    std::vector<uint8_t> out(liveBankCompactSize(bank));
    liveBankCompact(bank, out.data());
    return out;
  }
};

TEST(BankEdit, TheBuiltInBankLaysOutAndCompactsToItsOwnBytes) {
  const std::vector<uint8_t> bank = builtinBank();
  // Twelve table entries of 4 bytes, twelve fixed parts of 90 and 73 routes of 3 bytes: 48 + 1080
  // + 219 = 1347.
  ASSERT_EQ(bank.size(), 1347u);
  const Live live(bank);
  EXPECT_EQ(live.bank.programs, 12);
  // The laid-out bytes still read as an ordinary bank, which is what lets an Instance play from
  // them directly.
  EXPECT_EQ(patchBankCount(live.bytes.data()), 12);
  EXPECT_EQ(live.compact(), bank);
}

TEST(BankEdit, ABankThatRunsPastItsSizeIsRefused) {
  const std::vector<uint8_t> bank = builtinBank();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> farOffset = bank;
  farOffset[4 * 11 + 1] = 0x40;  // program 11 at 16 KiB
  // An offset that wraps past 2^32 once the record's length is added to it.
  std::vector<uint8_t> wrappingOffset = bank;
  // Little-endian 0xFFFFFFF0: adding the 90 fixed bytes in 32 bits gives 74, which would pass a
  // plain comparison with the size.
  for (int i = 0; i < 4; i++) wrappingOffset[4 * 11 + i] = i == 0 ? 0xF0 : 0xFF;
  std::vector<uint8_t> manyRoutes = bank;
  // The last patch starts at 1239, so 200 routes would end at 1239 + 90 + 600 = 1929, past 1347.
  manyRoutes[1239 + patchRouteCount] = 200;  // the last patch claims 200 routes
  const Case cases[] = {
      {"cut inside the last patch", std::vector<uint8_t>(bank.begin(), bank.end() - 10)},
      {"cut inside the table", std::vector<uint8_t>(bank.begin(), bank.begin() + 20)},
      {"an offset past the end", farOffset},
      {"an offset just under 2^32", wrappingOffset},
      {"routes past the end", manyRoutes},
      {"nothing", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(bankCheck(c.bytes.data(), c.bytes.size()), 0) << c.what;
}

TEST(BankEdit, BytesAreHeldToWhatTheyCanStore) {
  Live live(builtinBank());
  struct Case {
    int program, index, value;
    BankEdit result;
    int stored;
  };
  const Case cases[] = {
      {3, 21, 90, BankEdit::applied, 90},     {3, 21, 255, BankEdit::applied, 255},
      {3, 21, 300, BankEdit::clamped, 255},   {3, 21, -4, BankEdit::clamped, 0},
      {3, patchVoiceLimit, 0, BankEdit::clamped, 1}, {3, patchVoiceLimit, 80, BankEdit::clamped, 64},
      {3, patchVoiceLimit, 7, BankEdit::applied, 7},
  };
  // Ordinary bytes clamp to 0..255 and the voice limit to 1..64; a clamped value is still stored.
  for (const Case& c : cases) {
    EXPECT_EQ(bankSetByte(&live.bank, c.program, c.index, c.value), c.result) << c.index << " " << c.value;
    EXPECT_EQ(liveBankPatch(live.bank, c.program)[c.index], c.stored) << c.index << " " << c.value;
  }
  // Taken after the accepted edits, so the comparison below shows that refused ones leave the
  // whole bank untouched.
  const std::vector<uint8_t> before = live.compact();
  EXPECT_EQ(bankSetByte(&live.bank, 12, 21, 1), BankEdit::noProgram);
  EXPECT_EQ(bankSetByte(&live.bank, -1, 21, 1), BankEdit::noProgram);
  EXPECT_EQ(bankSetByte(&live.bank, 0, patchRouteCount, 1), BankEdit::noByte);  // the route count is the routes'
  EXPECT_EQ(live.compact(), before);
}

TEST(BankEdit, RoutesGrowAndShrinkInPlaceAndTheCompactBankFollows) {
  Live live(builtinBank());
  const uint8_t routes[3][3] = {{0, 80, 37}, {7, 127, 59}, {10, 96, 21}};
  ASSERT_EQ(bankSetRoutes(&live.bank, 4, routes, 3), BankEdit::applied);  // Choir had 10
  const std::vector<uint8_t> compact = live.compact();
  // Seven routes fewer at 3 bytes each.
  EXPECT_EQ(compact.size(), 1347u - 21);
  // Program 4's table entry is at byte 16; its low two bytes are enough for a bank this small.
  const uint8_t* choir = compact.data() + (compact[16] | compact[17] << 8);
  EXPECT_EQ(choir[patchRouteCount], 3);
  EXPECT_EQ(std::memcmp(choir + patchRoutes, routes, 9), 0);
  EXPECT_EQ(bankCheck(compact.data(), compact.size()), 12);
  EXPECT_EQ(bankSetRoutes(&live.bank, 4, routes, 0), BankEdit::applied);
  EXPECT_EQ(liveBankPatch(live.bank, 4)[patchRouteCount], 0);
}

// An edit between two renders is heard from the next frame start on, as if the bank had held
// the byte there: the same samples as an instance whose bank is swapped for one holding it.
TEST(BankEdit, AnEditIsHeardFromTheNextFrameAsIfTheBankHadHeldIt) {
  // A linear master: no reverb or echo, high cut open, compressor off.
  const uint8_t linearMaster[23] = {0, 0, 0, 0, 64, 64, 0, 0, 0, 0, 64, 0, 127};
  PatchBytes saw;
  saw[2] = 1;     // osc1 triangle/saw
  saw[6] = 0;
  saw[7] = 100;
  saw[20] = 1;    // low-pass
  saw[21] = 60;
  saw[59] = 100;  // channel volume
  saw[72] = 64;   // the channel delay dry
  saw[73] = 64;
  saw.routes = {Route{0, 70, 21}};  // velocity opens the filter a little
  const std::vector<uint8_t> compact = buildBank({saw});
  struct Case {
    int index, value;
  };
  // Byte 59 is the first channel parameter, the others belong to the voice, so both halves of a
  // patch are covered.
  const Case cases[] = {{21, 100}, {22, 90}, {2, 2}, {59, 30}, {0, 10}};
  for (const Case& c : cases) {
    Live live(compact);
    Instance edited(live.bytes);
    std::vector<uint8_t> after = compact;
    // With one patch the offset table is 4 bytes long, so parameter i is at 4 + i.
    after[4 + c.index] = static_cast<uint8_t>(c.value);
    Instance reference(compact);
    std::vector<float> a(2 * 1024), b(2 * 1024);
    for (Instance* s : {&edited, &reference}) {
      synthSetMasterParams(s->inst, linearMaster);
      s->events({0x90, 60, 100});
    }
    // Stopping at 200 puts the edit in the middle of a frame, which runs on to 256 with the old
    // value.
    synthRender(edited.inst, a.data(), 200, nullptr, 0);
    synthRender(reference.inst, b.data(), 200, nullptr, 0);
    ASSERT_EQ(bankSetByte(&live.bank, 0, c.index, c.value), BankEdit::applied);
    reference->patchBank = after.data();
    // Sample 200 is float 400 in the interleaved stereo buffer, and 824 more complete the 1024.
    synthRender(edited.inst, a.data() + 400, 824, nullptr, 0);
    synthRender(reference.inst, b.data() + 400, 824, nullptr, 0);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << "byte " << c.index;
    // And the edit was heard: without it the render differs after the frame at 256.
    Instance plain(compact);
    std::vector<float> u(2 * 1024);
    synthSetMasterParams(plain.inst, linearMaster);
    plain.events({0x90, 60, 100});
    synthRender(plain.inst, u.data(), 1024, nullptr, 0);
    EXPECT_EQ(std::memcmp(a.data(), u.data(), 2 * 256 * 4), 0) << "byte " << c.index << " changed the frame under way";
    float loudest = 0;
    for (float x : u) loudest = std::max(loudest, std::fabs(x));
    // Two silent renders would match whatever the edit did, so the patch has to be audible.
    EXPECT_GT(loudest, 0.01f);
    EXPECT_NE(std::memcmp(a.data(), u.data(), a.size() * 4), 0) << "byte " << c.index << " was not heard";
  }
}

}  // namespace
}  // namespace copper

// Song images from outside: validation, then for every image it accepts, opening, playing and
// rendering a bounded stretch from the start and from the middle, then every program the
// synthesizer accepts, as a host's program changes would pick them. A sample that is not finite or
// lies above the containment limit is a finding, as is an accepted image that the player refuses.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "player/song_player.h"
#include "player/song_validate.h"
#include "synth/finite.h"

namespace {

constexpr uint32_t blockFrames = 512;
constexpr uint32_t framesPerStart = 8 * blockFrames;
constexpr uint32_t rates[4] = {44100, 48000, 22050, 96000};

copper::SongPlayer* player = new copper::SongPlayer();

void renderChecked(const char* from) {
  static float block[2 * blockFrames];
  for (uint32_t done = 0; done < framesPerStart; done += blockFrames) {
    copper::playerRender(player, block, blockFrames);
    for (uint32_t i = 0; i < 2 * blockFrames; i++) {
      if (!std::isfinite(block[i]) || std::fabs(block[i]) > copper::containLimit) {
        std::fprintf(stderr, "song_fuzz: sample %u of the render from %s is %g\n", done * 2 + i, from, block[i]);
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  if (!copper::songValidate(data, size, &error)) return 0;
  // The rate comes from the size, so that every image meets every frame length in time.
  const uint32_t rate = rates[size & 3];
  if (!copper::playerOpen(player, data, rate)) {
    std::fprintf(stderr, "song_fuzz: the player refused an image the validator accepted\n");
    std::abort();
  }
  copper::playerPlay(player, 0);
  renderChecked("the start");
  if (player->lengthMs > 1000) {
    copper::playerPlay(player, static_cast<int32_t>(player->lengthMs / 2));
    renderChecked("the middle");
  }
  // Programs the song never names, each with a note that reads its patch: validation must have
  // covered them too.
  uint8_t stream[5 * 128 + 1];
  size_t n = 0;
  for (int p = 0; p < 128; p++) {
    const uint8_t change[5] = {0xC3, static_cast<uint8_t>(p), 0x93, 60, 100};
    for (uint8_t b : change) stream[n++] = b;
  }
  stream[n++] = copper::eventEndMarker;
  copper::synthProcessEvents(&player->synth, stream, n);
  renderChecked("program changes to every program");
  return 0;
}

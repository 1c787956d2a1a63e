// The quick render behind songc --report and the import's levels: the player itself, block by
// block on this thread.
#include "compiler/song_render.h"
#include <cmath>
#include <memory>
#include <new>
#include "player/song_player.h"
#include "player/song_validate.h"
#include "synth/synth.h"

namespace copper {

bool songPlayerAccepts(const std::vector<uint8_t>& image, std::string& error) {
  return songValidate(image.data(), image.size(), &error);
}

bool songMeasure(const std::vector<uint8_t>& image, uint32_t rate, SongLoudness& out, std::string& error) {
  // Cleared before the checks, so a failed call leaves zeros and not the figures of an earlier
  // render.
  out = SongLoudness{};
  // Validation has to come first: playerOpen gets only a pointer and no size to check the image
  // against.
  if (!songPlayerAccepts(image, error)) return false;
  std::unique_ptr<SongPlayer> player(new (std::nothrow) SongPlayer());
  if (!player) {
    error = "out of memory for the player";
    return false;
  }
  if (!playerOpen(player.get(), image.data(), rate)) {
    error = "the player does not open the image";
    return false;
  }
  // These counters live outside the player, so they are reset here to cover this render alone;
  // they are read back after the loop.
  synthStats = SynthStats{};
  playerPlay(player.get(), 0);
  constexpr uint32_t block = 1024;
  float buffer[2 * block];
  // Adding rate frames gives one more second. The last block is cut to fit: 2500 frames render as
  // 1024, 1024 and 452.
  const uint64_t total = uint64_t(player->lengthFrames) + rate;
  float peak = 0;
  for (uint64_t done = 0; done < total; done += block) {
    const uint32_t n = uint32_t(std::min<uint64_t>(block, total - done));
    playerRender(player.get(), buffer, n);
    for (uint32_t i = 0; i < 2 * n; ++i) {
      const float a = std::fabs(buffer[i]);
      if (!(a <= peak)) peak = a;  // a NaN stays the peak
    }
  }
  out.peak = peak;
  out.frames = total;
  out.mostVoices = synthStats.mostVoicesBusy;
  for (uint32_t n : synthStats.heldVoicesStolen) out.heldStolen += n;
  return true;
}

}  // namespace copper

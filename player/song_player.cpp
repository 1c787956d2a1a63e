// Placeholder bodies until the player is built.
#include "player/song_player.h"
#include <cstring>

namespace copper {

bool playerOpen(SongPlayer*, const uint8_t*, uint32_t) { return false; }
void playerPlay(SongPlayer*, int32_t) {}
void playerStop(SongPlayer*, int32_t) {}
bool playerIsPlaying(const SongPlayer*) { return false; }
void playerRender(SongPlayer*, float* buffer, uint32_t frames) { if (buffer) std::memset(buffer, 0, frames * 8); }
bool playerExportWave(SongPlayer*, const char*, ProgressCallback) { return false; }
void playerSetLock(SongPlayer*, PlayerLock) {}

}  // namespace copper

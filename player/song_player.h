// The song player: container view, sequencer, transport and wave export on one record.
#pragma once
#include <cstdint>
#include "synth/synth.h"

namespace copper {

enum PlayerState : int32_t { stopped = 0, ended = 1, running = 2 };

struct SongPlayer;

// Operations that reconfigure the player from the shell's thread take the feeding lock
// through these hooks when the sound output has set them (null: no lock).
struct PlayerLock {
  void (*lock)(void* user);
  void (*unlock)(void* user);
  void* user;
};

bool playerOpen(SongPlayer* player, const uint8_t* image, uint32_t sampleRate);
void playerPlay(SongPlayer* player, int32_t positionMs);
void playerStop(SongPlayer* player, int32_t fadeMs);
bool playerIsPlaying(const SongPlayer* player);
void playerRender(SongPlayer* player, float* buffer, uint32_t frames);
using ProgressCallback = int (*)(float fraction);
bool playerExportWave(SongPlayer* player, const char* fileName, ProgressCallback progress);
void playerSetLock(SongPlayer* player, PlayerLock lock);

}  // namespace copper

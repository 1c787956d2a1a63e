// The song player: container view, sequencer, transport and wave export on one record.
#pragma once
#include <atomic>
#include <cstdint>
#include "player/song_container.h"
#include "synth/synth.h"

namespace copper {

enum PlayerState : int32_t { stopped = 0, ended = 1, running = 2 };

// Operations that reconfigure the player from the shell's thread take the feeding lock
// through these hooks when the sound output has set them (null: no lock).
struct PlayerLock {
  void (*lock)(void* user);
  void (*unlock)(void* user);
  void* user;
};

constexpr uint32_t noTick = 0xFFFFFFFF;  // nextTick with nothing pending

// Position of one lane in the song: moving `position` by one byte moves every plane at once.
struct LaneCursor {
  const uint8_t* position;
  uint32_t index;     // next event, 0 to count
  uint32_t nextTick;  // tick of the next event
  uint8_t running[2];  // running byte of each value plane
};

// One per program; all of it is zero before the first playerOpen (a static or value-initialised
// record). The "frame count" of the public operations is in stereo frames.
struct SongPlayer {
  SynthInstance synth;  // the one instance, at the start of the record
  // isOpen and playerState are also read by the feeding thread: the order in which the shell's
  // thread writes them keeps that thread out of a reconfiguration.
  std::atomic<int32_t> isOpen;
  SongContainer song;
  // Sequencer.
  uint32_t currentTick;
  uint32_t nextTick;
  uint32_t tempoIndex;
  uint32_t tempoNextTick;
  uint32_t tempoFactor;  // (sample rate / 100) * microseconds per beat
  LaneCursor lanes[16][laneCount];
  uint8_t eventBuffer[eventBufferSize];
  uint32_t eventLength;  // bytes of the last stream, its end marker included
  // Transport.
  std::atomic<int32_t> playerState;
  uint32_t samplesToNextTick;
  uint32_t remainderSum;
  uint32_t sampleRate;
  float fadeGain;
  float fadeStep;
  uint32_t lengthMs;
  uint32_t lengthFrames;  // stereo frames from the first event tick to the last
  PlayerLock lock;
};

// False when the song is rejected or the sample rate is 0 or above 96468 Hz (the frame buffers'
// limit); the player is closed then.
bool playerOpen(SongPlayer* player, const uint8_t* image, uint32_t sampleRate);
void playerPlay(SongPlayer* player, int32_t positionMs);
void playerStop(SongPlayer* player, int32_t fadeMs);
bool playerIsPlaying(const SongPlayer* player);
void playerRender(SongPlayer* player, float* buffer, uint32_t frames);
using ProgressCallback = int (*)(float fraction);
bool playerExportWave(SongPlayer* player, const char* fileName, ProgressCallback progress);
void playerSetLock(SongPlayer* player, PlayerLock lock);

// Runs the sequencer silently to the end: lengthMs and lengthFrames. Called by playerOpen.
void playerMeasure(SongPlayer* player);

}  // namespace copper

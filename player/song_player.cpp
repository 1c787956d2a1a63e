// Playback transport: open and measure, play from a position, stop or fade, render on demand.
#include "player/song_player.h"
#include <cstring>
#include "player/lock_scope.h"
#include "player/sequencer.h"
#include "synth/fp.h"

namespace copper {

namespace {

constexpr uint32_t highestSampleRate = 96468;  // frameLength 280 fills the frame buffers


// t ms as samples: signed 64-bit product, signed division, 32-bit quotient.
int32_t msToSamples(int32_t ms, uint32_t sampleRate) {
  return static_cast<int32_t>(static_cast<int64_t>(ms) * static_cast<int64_t>(sampleRate) / 1000);
}

// synthRender takes an int count.
void renderSynth(SongPlayer* p, float* buffer, uint32_t frames) {
  while (frames > 0) {
    const uint32_t n = frames < 0x10000000u ? frames : 0x10000000u;
    synthRender(&p->synth, buffer, static_cast<int>(n), nullptr, 0);
    buffer += 2 * static_cast<size_t>(n);
    frames -= n;
  }
}

}  // namespace

void playerSetLock(SongPlayer* p, PlayerLock lock) { p->lock = lock; }

void playerMeasure(SongPlayer* p) {
  p->lengthMs = 0;
  p->isOpen = 0;
  p->playerState = running;
  p->samplesToNextTick = 0;
  p->remainderSum = 0;
  uint32_t total = 0;
  do {
    seqTick(p);
    p->samplesToNextTick = p->playerState == running ? seqSpan(p) : 0;
    total += p->samplesToNextTick;
  } while (p->playerState == running);
  p->lengthMs = (total / p->sampleRate) * 1000u;
  p->lengthFrames = total;
  p->samplesToNextTick = 0;
  p->remainderSum = 0;
  // Stopped before open again, so the feeding thread never finds the sequencer running.
  p->playerState = stopped;
  p->isOpen = 1;
}

bool playerOpen(SongPlayer* p, const uint8_t* image, uint32_t sampleRate) {
  LockScope scope(p);
  if (p->isOpen == 1) {
    if (p->playerState != stopped) p->playerState = stopped;
    p->isOpen = 0;
  }
  p->sampleRate = sampleRate;
  // Rate 0 would divide by zero in the measurement; above the limit frames overrun the buffers.
  if (sampleRate == 0 || sampleRate > highestSampleRate) return false;
  if (!songParse(&p->song, image)) return false;
  seqReset(p);
  synthSetMeterMode(&p->synth, 1);
  playerMeasure(p);
  p->isOpen = 1;
  return true;
}

void playerPlay(SongPlayer* p, int32_t positionMs) {
  LockScope scope(p);
  if (p->isOpen == 0 || p->sampleRate == 0) return;
  p->playerState = stopped;
  seqReset(p);
  p->isOpen = 0;
  const uint32_t target = static_cast<uint32_t>(msToSamples(positionMs, p->sampleRate));
  p->playerState = running;
  p->samplesToNextTick = 0;
  p->remainderSum = 0;
  uint32_t total = 0;
  if (target != 0) {
    while (p->playerState == running) {
      total += p->samplesToNextTick;
      seqTick(p);
      p->samplesToNextTick = p->playerState == running ? seqSpan(p) : noTick;
      if (p->samplesToNextTick + total >= target) break;
    }
  }
  p->fadeGain = 1.0f;
  p->samplesToNextTick = p->samplesToNextTick + total - target;
  p->fadeStep = 0.0f;
  p->isOpen = 1;
}

void playerStop(SongPlayer* p, int32_t fadeMs) {
  LockScope scope(p);
  if (p->isOpen == 0) return;
  if (fadeMs == 0) {
    p->playerState = stopped;
    return;
  }
  FpModeGuard fp;  // a fade shorter than one sample divides by zero: an infinite step
  const uint32_t samples = static_cast<uint32_t>(msToSamples(fadeMs, p->sampleRate));
  p->fadeStep = p->fadeGain / static_cast<float>(samples);
}

bool playerIsPlaying(const SongPlayer* p) { return p->isOpen == 1 && p->playerState == running; }

void playerRender(SongPlayer* p, float* buffer, uint32_t frames) {
  if (buffer == nullptr) return;
  const bool open = p->isOpen == 1;
  const int32_t state = p->playerState;
  if (open && state == running) {
    float* out = buffer;
    uint32_t remaining = frames;
    while (remaining != 0) {
      const uint32_t n = remaining < p->samplesToNextTick ? remaining : p->samplesToNextTick;
      if (n != 0) {
        renderSynth(p, out, n);
        p->samplesToNextTick -= n;
        remaining -= n;
        out += 2 * static_cast<size_t>(n);
      }
      if (p->samplesToNextTick == 0) {
        seqTick(p);
        p->samplesToNextTick = p->playerState == running ? seqSpan(p) : noTick;
      }
    }
  } else if (open && state == ended) {
    renderSynth(p, buffer, frames);
  } else {
    std::memset(buffer, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  }
  if (p->fadeStep != 0.0f) {
    float gain = p->fadeGain;
    for (uint32_t i = 0; i < frames; i++) {
      buffer[2 * i] *= gain;
      buffer[2 * i + 1] *= gain;
      gain = gain - p->fadeStep;
      // Not above 0 also catches NaN: a second instant stop after a finished fade divides 0 by 0.
      if (!(gain > 0.0f)) gain = 0.0f;
    }
    p->fadeGain = gain;
    if (gain == 0.0f && p->isOpen == 1) p->playerState = stopped;
  }
}

}  // namespace copper

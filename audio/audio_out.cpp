// The feeding thread and the operations on the one sound output.
#include "audio/audio_out.h"
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include "player/song_player.h"
#include "synth/fp.h"

namespace copper {

// Streams rendered audio into a looping device buffer from a feeding thread, and lets other
// threads open, close, query and control that stream. The thread waits for audioWake or a
// time-out, then each cycle reads the play cursor, renders the range played since writeCursor into
// mixBuffer, converts it to 16-bit and writes it into the locked regions. feedLock keeps the
// cursors and byte counter consistent between the thread and audioGetPosition. Opening starts the
// thread last, and closing joins it before the device is released.
AudioOut audioOutput;

namespace {

void renderPlayer(void* user, float* buffer, uint32_t frames) {
  playerRender(static_cast<SongPlayer*>(user), buffer, frames);
}

void renderSilence(void*, float* buffer, uint32_t frames) {
  std::memset(buffer, 0, frames * 2 * sizeof(float));
}

void lockHook(void* user) { static_cast<AudioOut*>(user)->feedLock.lock(); }
void unlockHook(void* user) { static_cast<AudioOut*>(user)->feedLock.unlock(); }

void clearRecord(AudioOut* out) {
  deviceClear(&out->device);
  out->callback = nullptr;
  out->user = nullptr;
  out->player = nullptr;
  out->outputGain.store(0.0f);
  out->quit.store(0);
  out->hasThread = false;
  out->regions[0] = out->regions[1] = DeviceRegion{nullptr, 0};
  out->playCursor = 0;
  out->writeCursor = 0;
  out->silencedTo = 0;
  out->unfilledBytes = 0;
  out->leadBytes = deviceBufferBytes;
  out->periodMs = feedPeriodMs;
  out->eventSet = false;
  out->queryCursor = 0;
  out->bytesWritten = 0;
  out->lastPosition = 0;
  out->cycles = 0;
  out->priority = 0;
  std::memset(out->mixBuffer, 0, sizeof out->mixBuffer);
}

bool quitting(const AudioOut* out) { return (out->quit.load(std::memory_order_acquire) & 0xFF) != 0; }

// The auto-reset event: returns once set (clearing it) or after the time-out.
void eventWait(AudioOut* out, uint32_t ms) {
  std::unique_lock<std::mutex> hold(out->eventMutex);
  // The predicate lets an event set before the wait count at once and sends spurious wake-ups back
  // to sleep; several audioWake calls before a wait merge into one.
  out->eventCond.wait_for(hold, std::chrono::milliseconds(ms), [out] { return out->eventSet; });
  out->eventSet = false;
}

void* feedThread(void* arg) {
  auto* out = static_cast<AudioOut*>(arg);
  int32_t granted = feedThreadRaisePriority();
  {
    std::lock_guard<std::recursive_mutex> hold(out->feedLock);
    out->priority = granted;
  }
  while (!quitting(out)) {
    eventWait(out, out->periodMs);
    if (!audioFeedWake(out)) break;
  }
  return nullptr;
}

// Restores a lost device. Every try after the cycle's first waits restorePauseMs with the
// feeding lock released, so the player's thread is not held up while the device is away.
// False when the quit flag is set.
bool restoreDevice(AudioOut* out, std::unique_lock<std::recursive_mutex>& hold, int* tries) {
  for (;;) {
    // The count belongs to the whole feed cycle, so a second loss in the same cycle does pause.
    // The quit flag is read on both sides of the sleep because audioClose may be waiting to join
    // this thread.
    if (*tries > 0) {
      if (quitting(out)) return false;
      hold.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(restorePauseMs));
      hold.lock();
      if (quitting(out)) return false;
    }
    ++*tries;
    if (deviceRestore(&out->device) == deviceOk) return true;
  }
}

// Past a short lead the buffer still holds what was heard a buffer ago: played bytes are made
// silent, so a refill that falls behind is heard as a gap, not as that old sound again.
void silencePlayed(AudioOut* out, SoundDevice* dev, uint32_t played) {
  const uint32_t bytes = (played - out->silencedTo) % deviceBufferBytes;
  if (bytes == 0) return;
  // More than the buffer outside the lead: the cursor went round (a stall or a restore), and
  // what lies behind it now reaches into what was just refilled ahead.
  if (bytes > deviceBufferBytes - out->leadBytes) {
    out->silencedTo = played;
    return;
  }
  DeviceRegion regions[2] = {{nullptr, 0}, {nullptr, 0}};
  if (deviceLock(dev, out->silencedTo, bytes, false, regions) != deviceOk) return;
  for (DeviceRegion& region : regions) {
    if (region.data != nullptr) std::memset(region.data, 0, region.bytes);
  }
  deviceUnlock(dev, regions);
  out->silencedTo = played;
}

}  // namespace

bool audioFeedCycle(AudioOut* out) {
  FpModeGuard fpMode;
  SoundDevice* dev = &out->device;
  out->regions[0] = out->regions[1] = DeviceRegion{nullptr, 0};
  std::unique_lock<std::recursive_mutex> hold(out->feedLock);
  int tries = 0;
  for (;;) {
    uint32_t cursor = 0;
    DeviceResult read = deviceGetPosition(dev, &cursor);
    if (read == deviceLost) {
      if (!restoreDevice(out, hold, &tries)) return false;
      continue;
    }
    if (read == deviceOk) out->playCursor = cursor;
    // Filled up to leadBytes ahead of the cursor: the whole buffer ends just behind it. A
    // cursor that overtook a shorter lead (the device's first read came before the first
    // refill, or the thread stalled) has played what lay there; the song goes on from it.
    const uint32_t played = out->playCursor & ~31u;
    if (out->leadBytes < deviceBufferBytes) silencePlayed(out, dev, played);
    if ((out->writeCursor - played) % deviceBufferBytes > out->leadBytes) out->writeCursor = played;
    uint32_t aligned = (played + out->leadBytes) % deviceBufferBytes;
    int32_t bytes = static_cast<int32_t>(aligned - out->writeCursor);
    out->unfilledBytes = 0;
    if (bytes == 0) break;
    if (bytes < 0) bytes += static_cast<int32_t>(deviceBufferBytes);
    if (bytes > static_cast<int32_t>(refillPieceBytes)) {
      out->unfilledBytes = static_cast<uint32_t>(bytes) - refillPieceBytes;
      bytes = static_cast<int32_t>(refillPieceBytes);
      aligned = (out->writeCursor + refillPieceBytes) % deviceBufferBytes;
    }
    out->bytesWritten += static_cast<uint32_t>(bytes);
    uint32_t from = out->writeCursor;
    out->writeCursor = aligned;
    DeviceResult lock = deviceLock(dev, from, static_cast<uint32_t>(bytes), false, out->regions);
    if (lock == deviceLost) {
      // The cursors have moved on already: that range keeps what it held.
      if (!restoreDevice(out, hold, &tries)) return false;
      continue;
    }
    // Any other lock failure leaves the regions empty: song time still advances.
    out->callback(out->user, out->mixBuffer, static_cast<uint32_t>(bytes) / 4);
    float gain = out->outputGain.load(std::memory_order_relaxed);
    const float* from0 = out->mixBuffer;
    for (DeviceRegion& region : out->regions) {
      if (region.data == nullptr) continue;
      audioConvert(from0, reinterpret_cast<int16_t*>(region.data), region.bytes / 2, gain);
      from0 += region.bytes / 2;
    }
    deviceUnlock(dev, out->regions);
    break;
  }
  ++out->cycles;
  return true;
}

bool audioFeedWake(AudioOut* out) {
  if (!audioFeedCycle(out)) return false;
  // The number of extra cycles is fixed by the first cycle's backlog. With 2976 bytes to refill,
  // that cycle takes 1024 and leaves 1952, which rounds up to 2 pieces: 1024, then 928.
  uint32_t pieces = (out->unfilledBytes + refillPieceBytes - 1) / refillPieceBytes;
  for (; pieces != 0 && out->unfilledBytes != 0 && !quitting(out); --pieces) {
    if (!audioFeedCycle(out)) return false;
  }
  return true;
}

bool audioOpenStream(AudioOut* out, RenderCallback callback, void* user, const AudioSetup& setup) {
  clearRecord(out);
  out->callback = callback;
  out->user = user;
  out->device.faults = setup.faults;
  out->device.window = setup.window;
  out->device.name = setup.deviceName;
  out->device.readFrames = setup.deviceReadFrames;
  out->leadBytes = setup.leadBytes >= 32 && setup.leadBytes <= deviceBufferBytes ? setup.leadBytes & ~31u : deviceBufferBytes;
  out->periodMs = setup.periodMs > 0 ? setup.periodMs : feedPeriodMs;
  SoundDevice* dev = &out->device;
  DeviceRegion all[2];
  bool ok = deviceCreate(dev, setup.device) == deviceOk &&
            deviceLock(dev, 0, deviceBufferBytes, true, all) == deviceOk;
  if (ok) {
    for (DeviceRegion& region : all) {
      if (region.data != nullptr) std::memset(region.data, 0, region.bytes);
    }
    ok = deviceUnlock(dev, all) == deviceOk;
  }
  out->bytesWritten = 0u - out->leadBytes;
  out->lastPosition = out->bytesWritten;
  ok = ok && devicePlay(dev) == deviceOk;
  out->outputGain.store(32768.0f);
  if (ok && setup.startThread) {
    ok = pthread_create(&out->thread, nullptr, feedThread, out) == 0;
    out->hasThread = ok;
  }
  if (!ok) {
    audioClose(out);
    return false;
  }
  return true;
}

bool audioOpen(AudioOut* out, SongPlayer* player, const uint8_t* image, uint32_t sampleRate,
               const AudioSetup& setup) {
  // The player's result is not looked at: a rejected song still gets a (silent) device.
  if (player != nullptr) playerOpen(player, image, sampleRate != 0 ? sampleRate : deviceRate);
  if (!audioOpenStream(out, player != nullptr ? renderPlayer : renderSilence, player, setup)) {
    return false;
  }
  if (player != nullptr) {
    out->player = player;
    playerSetLock(player, PlayerLock{lockHook, unlockHook, out});
  }
  return true;
}

void audioSetGain(AudioOut* out, float gain) {
  out->outputGain.store(gain * 32768.0f, std::memory_order_relaxed);
}

void audioClose(AudioOut* out) {
  out->quit.fetch_add(1, std::memory_order_release);
  {
    // Halted between two cycles, so the device plays nothing the thread did not refill.
    std::lock_guard<std::recursive_mutex> hold(out->feedLock);
    deviceHalt(&out->device);
  }
  if (out->hasThread) {
    // The thread may still be using the buffers: however long it takes, they are released
    // only once it has ended. It ends within a cycle, or 50 ms while it waits for a device.
    pthread_join(out->thread, nullptr);
    out->hasThread = false;
  }
  if (out->player != nullptr) {
    playerSetLock(out->player, PlayerLock{nullptr, nullptr, nullptr});
    out->player = nullptr;
  }
  deviceRelease(&out->device);
}

uint32_t audioGetPosition(AudioOut* out) {
  // The whole reading is made under the lock, since the thread moves both cursors.
  std::lock_guard<std::recursive_mutex> hold(out->feedLock);
  if (!out->device.hasBuffer) return out->lastPosition;
  uint32_t cursor = 0;
  if (deviceGetPosition(&out->device, &cursor) == deviceOk) out->queryCursor = cursor;
  // Played since the last refill: its end is heard leadBytes after it was written.
  int32_t lag = static_cast<int32_t>((out->queryCursor + out->leadBytes - out->writeCursor) % deviceBufferBytes);
  // A cursor past the refills (a short lead overtaken) plays what lay there before: all that was
  // rendered has been heard, and the next refill is heard next, wherever the cursor is.
  if (lag > static_cast<int32_t>(out->leadBytes)) lag = static_cast<int32_t>(out->leadBytes);
  uint32_t position = lag < 0x4000 ? out->bytesWritten + static_cast<uint32_t>(lag) : out->lastPosition;
  out->lastPosition = position;
  return position;
}

void audioLock(AudioOut* out) { out->feedLock.lock(); }
void audioUnlock(AudioOut* out) { out->feedLock.unlock(); }

void audioWake(AudioOut* out) {
  {
    std::lock_guard<std::mutex> hold(out->eventMutex);
    // Set under eventMutex so that it cannot fall between the waiter's check of the flag and its
    // going to sleep, which would lose the notification.
    out->eventSet = true;
  }
  out->eventCond.notify_one();
}

bool audioOpen(SongPlayer* player, const uint8_t* image, uint32_t sampleRate, void* window) {
  AudioSetup setup;
  setup.window = window;
  return audioOpen(&audioOutput, player, image, sampleRate, setup);
}
void audioSetGain(float gain) { audioSetGain(&audioOutput, gain); }
void audioClose() { audioClose(&audioOutput); }
uint32_t audioGetPosition() { return audioGetPosition(&audioOutput); }
void audioLock() { audioLock(&audioOutput); }
void audioUnlock() { audioUnlock(&audioOutput); }
void audioWake() { audioWake(&audioOutput); }

}  // namespace copper

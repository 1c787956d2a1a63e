// The looping device buffer on SDL2 and on the virtual device.
#include "audio/sound_device.h"
#include <SDL.h>
#include <cstdio>
#include <cstring>

namespace copper {
namespace {

constexpr int sdlCallbackFrames = 1024;  // the disk driver keeps real-time pace from 1024 up

void setError(SoundDevice* dev, const char* what) {
  std::snprintf(dev->error, sizeof dev->error, "%s: %s", what, SDL_GetError());
}

// SDL's audio thread, with SDL's device lock held: plays the buffer on a loop from the cursor.
void sdlFill(void* user, Uint8* stream, int len) {
  auto* dev = static_cast<SoundDevice*>(user);
  uint32_t cursor = dev->playCursor.load(std::memory_order_relaxed);
  uint32_t left = static_cast<uint32_t>(len);
  while (left != 0) {
    uint32_t part = deviceBufferBytes - cursor;
    if (part > left) part = left;
    std::memcpy(stream, dev->buffer + cursor, part);
    stream += part;
    left -= part;
    cursor = (cursor + part) % deviceBufferBytes;
  }
  dev->playCursor.store(cursor, std::memory_order_release);
}

bool sdlOpenDevice(SoundDevice* dev) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(deviceRate);
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = sdlCallbackFrames;
  want.callback = sdlFill;
  want.userdata = dev;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device really takes.
  dev->sdlDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev->sdlDevice == 0) {
    setError(dev, "cannot open the sound device");
    return false;
  }
  return true;
}

bool sdlLost(SoundDevice* dev) {
  return dev->sdlDevice == 0 || SDL_GetAudioDeviceStatus(dev->sdlDevice) == SDL_AUDIO_STOPPED;
}

// Virtual device: one failure from a counter, if any is left.
bool takeFault(int32_t* counter) {
  if (*counter <= 0) return false;
  --*counter;
  return true;
}

}  // namespace

DeviceResult deviceCreate(SoundDevice* dev, DeviceKind kind) {
  dev->kind = kind;
  dev->error[0] = 0;
  dev->playCursor.store(0);
  std::memset(dev->buffer, 0, sizeof dev->buffer);
  if (kind == deviceVirtual) {
    if (dev->faults.failCreate) {
      std::snprintf(dev->error, sizeof dev->error, "the virtual device refused to open");
      return deviceFailed;
    }
    dev->hasDevice = true;
    dev->hasBuffer = true;
    return deviceOk;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    setError(dev, "no sound system");
    return deviceFailed;
  }
  dev->hasDevice = true;
  if (!sdlOpenDevice(dev)) {
    deviceRelease(dev);
    return deviceFailed;
  }
  dev->hasBuffer = true;
  return deviceOk;
}

DeviceResult deviceLock(SoundDevice* dev, uint32_t offset, uint32_t bytes, bool whole,
                        DeviceRegion regions[2]) {
  regions[0] = DeviceRegion{nullptr, 0};
  regions[1] = DeviceRegion{nullptr, 0};
  if (!dev->hasBuffer) return deviceFailed;
  if (dev->kind == deviceVirtual) {
    if (whole && dev->faults.failSetupLock) return deviceFailed;
    if (!whole && takeFault(&dev->faults.lostLocks)) return deviceLost;
    if (!whole && takeFault(&dev->faults.failedLocks)) return deviceFailed;
  } else if (!whole && sdlLost(dev)) {
    return deviceLost;
  }
  if (whole) {
    offset = 0;
    bytes = deviceBufferBytes;
  }
  if (offset >= deviceBufferBytes || bytes > deviceBufferBytes) return deviceFailed;
  uint8_t* base = dev->kind == deviceSdl ? dev->staging : dev->buffer;
  uint32_t first = deviceBufferBytes - offset;
  if (first > bytes) first = bytes;
  regions[0] = DeviceRegion{base + offset, first};
  if (bytes > first) regions[1] = DeviceRegion{base, bytes - first};
  return deviceOk;
}

DeviceResult deviceUnlock(SoundDevice* dev, const DeviceRegion regions[2]) {
  if (!dev->hasBuffer) return deviceFailed;
  if (dev->kind == deviceVirtual) {
    ++dev->log.unlocks;
    if (dev->faults.failSetupUnlock) {
      dev->faults.failSetupUnlock = false;
      return deviceFailed;
    }
    return deviceOk;
  }
  bool open = dev->sdlDevice != 0;
  if (open) SDL_LockAudioDevice(dev->sdlDevice);
  for (int i = 0; i < 2; ++i) {
    if (regions[i].data == nullptr) continue;
    uint32_t offset = static_cast<uint32_t>(regions[i].data - dev->staging);
    std::memcpy(dev->buffer + offset, regions[i].data, regions[i].bytes);
  }
  if (open) SDL_UnlockAudioDevice(dev->sdlDevice);
  return deviceOk;
}

DeviceResult devicePlay(SoundDevice* dev) {
  if (!dev->hasBuffer) return deviceFailed;
  if (dev->kind == deviceVirtual) return dev->faults.failPlay ? deviceFailed : deviceOk;
  SDL_PauseAudioDevice(dev->sdlDevice, 0);
  return deviceOk;
}

DeviceResult deviceGetPosition(SoundDevice* dev, uint32_t* playCursor) {
  if (!dev->hasBuffer) return deviceFailed;
  if (dev->kind == deviceVirtual) {
    if (takeFault(&dev->faults.lostCursorReads)) return deviceLost;
    uint32_t step = dev->autoAdvance.load(std::memory_order_relaxed);
    uint32_t cursor = dev->playCursor.load(std::memory_order_acquire);
    if (step != 0) {
      cursor = (cursor + step) % deviceBufferBytes;
      dev->playCursor.store(cursor, std::memory_order_release);
    }
    *playCursor = cursor;
    return deviceOk;
  }
  if (sdlLost(dev)) return deviceLost;
  *playCursor = dev->playCursor.load(std::memory_order_acquire);
  return deviceOk;
}

DeviceResult deviceRestore(SoundDevice* dev) {
  if (!dev->hasBuffer) return deviceFailed;
  if (dev->kind == deviceVirtual) {
    ++dev->log.restores;
    return takeFault(&dev->faults.failedRestores) ? deviceFailed : deviceOk;
  }
  // The buffer is ours, so it survives; only SDL's device is opened anew, at the same cursor.
  if (dev->sdlDevice != 0) {
    SDL_CloseAudioDevice(dev->sdlDevice);
    dev->sdlDevice = 0;
  }
  if (!sdlOpenDevice(dev)) return deviceFailed;
  SDL_PauseAudioDevice(dev->sdlDevice, 0);
  return deviceOk;
}

void deviceRelease(SoundDevice* dev) {
  if (dev->hasBuffer) {
    dev->hasBuffer = false;
    if (dev->kind == deviceVirtual) {
      ++dev->log.bufferReleases;
    } else if (dev->sdlDevice != 0) {
      SDL_CloseAudioDevice(dev->sdlDevice);
      dev->sdlDevice = 0;
    }
  }
  if (dev->hasDevice) {
    dev->hasDevice = false;
    if (dev->kind == deviceVirtual) {
      ++dev->log.deviceReleases;
    } else {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
  }
}

void deviceSetPlayCursor(SoundDevice* dev, uint32_t cursor) {
  dev->playCursor.store(cursor % deviceBufferBytes, std::memory_order_release);
}

}  // namespace copper

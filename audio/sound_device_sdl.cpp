// The machine's looping device buffer on SDL2.
#include <SDL.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "audio/sound_device.h"

namespace copper {
namespace {

// Loops a ring buffer through SDL2's audio callback. Lock hands out regions of a staging copy, and
// unlock copies them into the buffer that SDL's thread reads. That thread moves playCursor on, and
// the position call reads it back. Create comes first and leaves the device paused; play or
// restore starts it, and release undoes create.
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
    // Stops each copy at the buffer's end: with 1000 bytes left there and 4096 wanted, the passes
    // take 1000, then 3096 from offset 0.
    if (part > left) part = left;
    std::memcpy(stream, dev->buffer + cursor, part);
    stream += part;
    left -= part;
    cursor = (cursor + part) % deviceBufferBytes;
  }
  // Stored once, after the copying, and paired with the acquire load in systemDeviceGetPosition.
  dev->playCursor.store(cursor, std::memory_order_release);
}

bool sdlOpenDevice(SoundDevice* dev) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(deviceRate);
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = static_cast<Uint16>(dev->readFrames != 0 ? dev->readFrames : sdlCallbackFrames);
  want.callback = sdlFill;
  want.userdata = dev;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device really takes.
  dev->sdlDevice = SDL_OpenAudioDevice(dev->name, 0, &want, &have, 0);
  if (dev->sdlDevice == 0) {
    if (dev->name) {
      const std::string what = std::string("cannot open the sound device \"") + dev->name + "\"";
      setError(dev, what.c_str());
    } else {
      setError(dev, "cannot open the sound device");
    }
    return false;
  }
  return true;
}

// A paused device is not lost; an id of 0, as a failed reopen leaves it, is.
bool sdlLost(SoundDevice* dev) {
  return dev->sdlDevice == 0 || SDL_GetAudioDeviceStatus(dev->sdlDevice) == SDL_AUDIO_STOPPED;
}

}  // namespace

bool systemDeviceNames(std::vector<std::string>* names, std::string* error) {
  names->clear();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = std::string("no sound system: ") + SDL_GetError();
    return false;
  }
  // Some drivers (the disk and dummy ones) name no devices: only their default exists.
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    if (name) names->push_back(name);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return true;
}

DeviceResult systemDeviceCreate(SoundDevice* dev) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    setError(dev, "no sound system");
    return deviceFailed;
  }
  // Set before the open, so that a release after a failed open still quits the audio subsystem.
  dev->hasDevice = true;
  if (!sdlOpenDevice(dev)) {
    deviceRelease(dev);
    return deviceFailed;
  }
  dev->hasBuffer = true;
  return deviceOk;
}

DeviceResult systemDeviceLock(SoundDevice* dev, uint32_t offset, uint32_t bytes, bool whole,
                              DeviceRegion regions[2]) {
  if (!whole && sdlLost(dev)) return deviceLost;
  return deviceRingRegions(dev->staging, offset, bytes, whole, regions);
}

DeviceResult systemDeviceUnlock(SoundDevice* dev, const DeviceRegion regions[2]) {
  bool open = dev->sdlDevice != 0;
  // Keeps sdlFill out until both regions are copied, so it never plays a half-written one. With no
  // device open the copy is still made.
  if (open) SDL_LockAudioDevice(dev->sdlDevice);
  for (int i = 0; i < 2; ++i) {
    if (regions[i].data == nullptr) continue;
    // Regions must point into staging, since their distance from its start is the offset in
    // buffer.
    uint32_t offset = static_cast<uint32_t>(regions[i].data - dev->staging);
    std::memcpy(dev->buffer + offset, regions[i].data, regions[i].bytes);
  }
  if (open) SDL_UnlockAudioDevice(dev->sdlDevice);
  return deviceOk;
}

DeviceResult systemDevicePlay(SoundDevice* dev) {
  SDL_PauseAudioDevice(dev->sdlDevice, 0);
  return deviceOk;
}

DeviceResult systemDeviceGetPosition(SoundDevice* dev, uint32_t* playCursor) {
  if (sdlLost(dev)) return deviceLost;
  *playCursor = dev->playCursor.load(std::memory_order_acquire);
  return deviceOk;
}

DeviceResult systemDeviceRestore(SoundDevice* dev) {
  // The buffer is ours, so it survives; only SDL's device is opened anew, at the same cursor.
  if (dev->sdlDevice != 0) {
    SDL_CloseAudioDevice(dev->sdlDevice);
    dev->sdlDevice = 0;
  }
  if (!sdlOpenDevice(dev)) return deviceFailed;
  SDL_PauseAudioDevice(dev->sdlDevice, 0);
  return deviceOk;
}

// Closing SDL's device ends its thread: no callback runs after this.
void systemDeviceHalt(SoundDevice* dev) {
  if (dev->sdlDevice != 0) {
    SDL_CloseAudioDevice(dev->sdlDevice);
    dev->sdlDevice = 0;
  }
}

void systemDeviceRelease(SoundDevice* dev) {
  // Clearing each flag makes a second release do nothing. The device is closed before its
  // subsystem quits.
  if (dev->hasBuffer) {
    dev->hasBuffer = false;
    if (dev->sdlDevice != 0) {
      SDL_CloseAudioDevice(dev->sdlDevice);
      dev->sdlDevice = 0;
    }
  }
  if (dev->hasDevice) {
    dev->hasDevice = false;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

}  // namespace copper

// The sound device calls: the virtual device here, the machine's device in its platform file.
#include "audio/sound_device.h"
#include <cstdio>
#include <cstring>

namespace copper {
namespace {

// Virtual device: one failure from a counter, if any is left.
bool takeFault(int32_t* counter) {
  // Only a positive counter yields a fault, and each one uses it up: with lostLocks at 2, the next
  // two range locks report a loss and the third goes through.
  if (*counter <= 0) return false;
  --*counter;
  return true;
}

}  // namespace

void deviceClear(SoundDevice* dev) {
  dev->kind = deviceSystem;
  dev->hasDevice = false;
  dev->hasBuffer = false;
  dev->halted = false;
  dev->playCursor.store(0);
  dev->autoAdvance.store(0);
  dev->window = nullptr;
  dev->name = nullptr;
  dev->readFrames = 0;
#ifdef _WIN32
  dev->directSound = nullptr;
  dev->primaryBuffer = nullptr;
  dev->streamBuffer = nullptr;
#else
  dev->sdlDevice = 0;
#endif
  dev->error[0] = 0;
  // deviceCreate leaves the faults, window, name and readFrames as they are, so they have to be
  // set between this call and that one.
  dev->faults = VirtualDeviceFaults{};
  dev->log = VirtualDeviceLog{};
}

DeviceResult deviceCreate(SoundDevice* dev, DeviceKind kind) {
  dev->kind = kind;
  dev->halted = false;
  dev->error[0] = 0;
  dev->playCursor.store(0);
  // Must come before the system device is opened, since SDL's callback plays straight from this
  // buffer.
  std::memset(dev->buffer, 0, sizeof dev->buffer);
  if (kind == deviceSystem) return systemDeviceCreate(dev);
  if (dev->faults.failCreate) {
    std::snprintf(dev->error, sizeof dev->error, "the virtual device refused to open");
    return deviceFailed;
  }
  dev->hasDevice = true;
  dev->hasBuffer = true;
  return deviceOk;
}

DeviceResult deviceRingRegions(uint8_t* base, uint32_t offset, uint32_t bytes, bool whole,
                               DeviceRegion regions[2]) {
  if (whole) {
    offset = 0;
    bytes = deviceBufferBytes;
  }
  if (offset >= deviceBufferBytes || bytes > deviceBufferBytes) return deviceFailed;
  // The first region ends at the buffer's end at the latest: 1024 bytes at offset 65024 give 512
  // there and 512 more from base.
  uint32_t first = deviceBufferBytes - offset;
  if (first > bytes) first = bytes;
  regions[0] = DeviceRegion{base + offset, first};
  // Without a wrap regions[1] is not written, so the caller must have emptied it beforehand, as
  // deviceLock does.
  if (bytes > first) regions[1] = DeviceRegion{base, bytes - first};
  return deviceOk;
}

DeviceResult deviceLock(SoundDevice* dev, uint32_t offset, uint32_t bytes, bool whole,
                        DeviceRegion regions[2]) {
  regions[0] = DeviceRegion{nullptr, 0};
  regions[1] = DeviceRegion{nullptr, 0};
  if (!dev->hasBuffer || dev->halted) return deviceFailed;
  if (dev->kind == deviceSystem) return systemDeviceLock(dev, offset, bytes, whole, regions);
  if (whole && dev->faults.failSetupLock) return deviceFailed;
  // The test of whole comes first so that a whole-buffer lock uses up no counted fault; losses are
  // spent before plain failures.
  if (!whole && takeFault(&dev->faults.lostLocks)) return deviceLost;
  if (!whole && takeFault(&dev->faults.failedLocks)) return deviceFailed;
  return deviceRingRegions(dev->buffer, offset, bytes, whole, regions);
}

DeviceResult deviceUnlock(SoundDevice* dev, const DeviceRegion regions[2]) {
  // Unlike deviceLock, this does not test halted, so a region locked before deviceHalt can still
  // be handed back.
  if (!dev->hasBuffer) return deviceFailed;
  if (dev->kind == deviceSystem) return systemDeviceUnlock(dev, regions);
  ++dev->log.unlocks;
  if (dev->faults.failSetupUnlock) {
    // Cleared on use, so only one unlock fails; the log has counted it already.
    dev->faults.failSetupUnlock = false;
    return deviceFailed;
  }
  return deviceOk;
}

DeviceResult devicePlay(SoundDevice* dev) {
  if (!dev->hasBuffer) return deviceFailed;
  if (dev->kind == deviceSystem) return systemDevicePlay(dev);
  return dev->faults.failPlay ? deviceFailed : deviceOk;
}

DeviceResult deviceGetPosition(SoundDevice* dev, uint32_t* playCursor) {
  if (!dev->hasBuffer || dev->halted) return deviceFailed;
  if (dev->kind == deviceSystem) return systemDeviceGetPosition(dev, playCursor);
  // A lost read returns before the cursor moves and leaves *playCursor unwritten.
  if (takeFault(&dev->faults.lostCursorReads)) return deviceLost;
  uint32_t step = dev->autoAdvance.load(std::memory_order_relaxed);
  uint32_t cursor = dev->playCursor.load(std::memory_order_acquire);
  if (step != 0) {
    // The reader gets the position after the step: from 65000 a step of 1024 gives 66024, which
    // wraps to 488.
    cursor = (cursor + step) % deviceBufferBytes;
    dev->playCursor.store(cursor, std::memory_order_release);
  }
  *playCursor = cursor;
  return deviceOk;
}

DeviceResult deviceRestore(SoundDevice* dev) {
  if (!dev->hasBuffer || dev->halted) return deviceFailed;
  if (dev->kind == deviceSystem) return systemDeviceRestore(dev);
  ++dev->log.restores;
  return takeFault(&dev->faults.failedRestores) ? deviceFailed : deviceOk;
}

void deviceHalt(SoundDevice* dev) {
  if (!dev->hasBuffer || dev->halted) return;
  // Set before SDL's device is closed: a closed one reads as lost, and a restore would open it
  // again.
  dev->halted = true;
  if (dev->kind == deviceSystem) systemDeviceHalt(dev);
}

void deviceRelease(SoundDevice* dev) {
  if (dev->kind == deviceSystem) {
    systemDeviceRelease(dev);
    return;
  }
  if (dev->hasBuffer) {
    // Clearing each flag as its part is released makes a second call log nothing.
    dev->hasBuffer = false;
    ++dev->log.bufferReleases;
  }
  if (dev->hasDevice) {
    dev->hasDevice = false;
    ++dev->log.deviceReleases;
  }
}

void deviceSetPlayCursor(SoundDevice* dev, uint32_t cursor) {
  // Wraps the value to keep the cursor below deviceBufferBytes, so 65536 becomes 0;
  // deviceRingRegions refuses larger offsets.
  dev->playCursor.store(cursor % deviceBufferBytes, std::memory_order_release);
}

}  // namespace copper

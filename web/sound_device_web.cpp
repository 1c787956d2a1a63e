// A page has no sound device of its own: it plays through the browser's audio graph (an
// AudioWorklet fed by a worker), so the machine's device never opens here.
#include <cstdio>
#include "audio/sound_device.h"

namespace copper {

namespace {
DeviceResult noDevice(SoundDevice* dev) {
  std::snprintf(dev->error, sizeof dev->error, "no sound device in a web page");
  return deviceFailed;
}
}  // namespace

DeviceResult systemDeviceCreate(SoundDevice* dev) { return noDevice(dev); }
DeviceResult systemDeviceLock(SoundDevice* dev, uint32_t, uint32_t, bool, DeviceRegion[2]) { return noDevice(dev); }
DeviceResult systemDeviceUnlock(SoundDevice* dev, const DeviceRegion[2]) { return noDevice(dev); }
DeviceResult systemDevicePlay(SoundDevice* dev) { return noDevice(dev); }
DeviceResult systemDeviceGetPosition(SoundDevice* dev, uint32_t*) { return noDevice(dev); }
DeviceResult systemDeviceRestore(SoundDevice* dev) { return noDevice(dev); }
void systemDeviceRelease(SoundDevice*) {}

}  // namespace copper

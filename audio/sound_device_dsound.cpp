// The machine's looping device buffer on DirectSound: a primary buffer given the format and
// a looping secondary buffer that the feeding thread locks behind the play cursor.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <cstdio>
#include <cstring>
#include "audio/sound_device.h"

namespace copper {
namespace {

// The first form of the descriptor, without a 3-D algorithm: 20 bytes in a 32-bit program,
// 24 in a 64-bit one (the format pointer is 8 bytes, aligned).
constexpr DWORD descriptorBytes = sizeof(DSBUFFERDESC1);

WAVEFORMATEX waveFormat() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = deviceRate;
  format.nAvgBytesPerSec = deviceRate * 4;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  return format;
}

void setError(SoundDevice* dev, const char* what, HRESULT result) {
  std::snprintf(dev->error, sizeof dev->error, "%s (0x%08lX)", what, static_cast<unsigned long>(result));
}

DeviceResult lockResult(HRESULT result) {
  if (result == DSERR_BUFFERLOST) return deviceLost;
  return SUCCEEDED(result) ? deviceOk : deviceFailed;
}

// Silence in the whole buffer; used after set-up and after a restore, whose contents are gone.
HRESULT clearBuffer(IDirectSoundBuffer* buffer) {
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  HRESULT result = buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER);
  if (FAILED(result)) return result;
  if (p1) std::memset(p1, 0, n1);
  if (p2) std::memset(p2, 0, n2);
  return buffer->Unlock(p1, n1, p2, n2);
}

}  // namespace

bool systemDeviceNames(std::vector<std::string>* names, std::string* error) {
  names->clear();
  *error = "this build plays through the default DirectSound device only";
  return false;
}

DeviceResult systemDeviceCreate(SoundDevice* dev) {
  if (dev->name) {
    std::snprintf(dev->error, sizeof dev->error, "this build plays through the default DirectSound device only");
    return deviceFailed;
  }
  HRESULT result = DirectSoundCreate(nullptr, &dev->directSound, nullptr);
  if (FAILED(result) || dev->directSound == nullptr) {
    dev->directSound = nullptr;
    setError(dev, "no DirectSound device", result);
    return deviceFailed;
  }
  dev->hasDevice = true;
  // Without a window of its own (the terminal player) the device plays for the desktop.
  HWND window = dev->window ? static_cast<HWND>(dev->window) : GetDesktopWindow();
  result = dev->directSound->SetCooperativeLevel(window, DSSCL_PRIORITY);
  if (FAILED(result)) {
    setError(dev, "the sound device refused the priority level", result);
    deviceRelease(dev);
    return deviceFailed;
  }

  DSBUFFERDESC1 primary{};
  primary.dwSize = descriptorBytes;
  primary.dwFlags = DSBCAPS_PRIMARYBUFFER;
  result = dev->directSound->CreateSoundBuffer(reinterpret_cast<DSBUFFERDESC*>(&primary), &dev->primaryBuffer,
                                               nullptr);
  if (FAILED(result)) {
    dev->primaryBuffer = nullptr;
    setError(dev, "cannot create the primary buffer", result);
    deviceRelease(dev);
    return deviceFailed;
  }
  WAVEFORMATEX format = waveFormat();
  DSBUFFERDESC1 secondary{};
  secondary.dwSize = descriptorBytes;
  secondary.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
  secondary.dwBufferBytes = deviceBufferBytes;
  secondary.lpwfxFormat = &format;
  result = dev->directSound->CreateSoundBuffer(reinterpret_cast<DSBUFFERDESC*>(&secondary), &dev->streamBuffer,
                                               nullptr);
  if (FAILED(result)) {
    dev->streamBuffer = nullptr;
    setError(dev, "cannot create the streaming buffer", result);
    deviceRelease(dev);
    return deviceFailed;
  }
  dev->hasBuffer = true;
  dev->primaryBuffer->SetFormat(&format);  // the device may keep its own format: not looked at
  return deviceOk;
}

DeviceResult systemDeviceLock(SoundDevice* dev, uint32_t offset, uint32_t bytes, bool whole,
                              DeviceRegion regions[2]) {
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  HRESULT result = dev->streamBuffer->Lock(whole ? 0 : offset, whole ? 0 : bytes, &p1, &n1, &p2, &n2,
                                           whole ? DSBLOCK_ENTIREBUFFER : 0);
  DeviceResult r = lockResult(result);
  if (r != deviceOk) return r;
  if (p1 != nullptr) regions[0] = DeviceRegion{static_cast<uint8_t*>(p1), static_cast<uint32_t>(n1)};
  if (p2 != nullptr) regions[1] = DeviceRegion{static_cast<uint8_t*>(p2), static_cast<uint32_t>(n2)};
  return deviceOk;
}

DeviceResult systemDeviceUnlock(SoundDevice* dev, const DeviceRegion regions[2]) {
  HRESULT result = dev->streamBuffer->Unlock(regions[0].data, regions[0].bytes, regions[1].data, regions[1].bytes);
  return SUCCEEDED(result) ? deviceOk : deviceFailed;
}

DeviceResult systemDevicePlay(SoundDevice* dev) {
  return SUCCEEDED(dev->streamBuffer->Play(0, 0, DSBPLAY_LOOPING)) ? deviceOk : deviceFailed;
}

DeviceResult systemDeviceGetPosition(SoundDevice* dev, uint32_t* playCursor) {
  DWORD play = 0;
  HRESULT result = dev->streamBuffer->GetCurrentPosition(&play, nullptr);  // the write cursor is not needed
  if (result == DSERR_BUFFERLOST) return deviceLost;
  if (FAILED(result)) return deviceFailed;
  *playCursor = static_cast<uint32_t>(play);
  return deviceOk;
}

// A restored buffer has lost its contents and stopped: it is cleared and started again, or
// it would never move its play cursor (and nothing would be refilled) from then on.
DeviceResult systemDeviceRestore(SoundDevice* dev) {
  HRESULT result = dev->streamBuffer->Restore();
  if (FAILED(result)) {
    setError(dev, "cannot restore the streaming buffer", result);
    return deviceFailed;
  }
  clearBuffer(dev->streamBuffer);
  return SUCCEEDED(dev->streamBuffer->Play(0, 0, DSBPLAY_LOOPING)) ? deviceOk : deviceFailed;
}

void systemDeviceHalt(SoundDevice* dev) {
  if (dev->streamBuffer != nullptr) dev->streamBuffer->Stop();
}

void systemDeviceRelease(SoundDevice* dev) {
  if (dev->streamBuffer != nullptr) {
    dev->streamBuffer->Release();
    dev->streamBuffer = nullptr;
  }
  if (dev->primaryBuffer != nullptr) {
    dev->primaryBuffer->Release();
    dev->primaryBuffer = nullptr;
  }
  if (dev->directSound != nullptr) {
    dev->directSound->Release();
    dev->directSound = nullptr;
  }
  dev->hasBuffer = false;
  dev->hasDevice = false;
}

}  // namespace copper

// The sound device behind the feeding thread: a looping 65536-byte buffer of 16-bit stereo
// 44100 Hz frames with a play cursor, locked in up to two regions. Two kinds: the machine's
// device (SDL2, or DirectSound on Windows), and a virtual device whose play cursor a test moves.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
struct IDirectSound;
struct IDirectSoundBuffer;
#endif

namespace copper {

constexpr uint32_t deviceBufferBytes = 65536;  // 16384 stereo frames, about 372 ms
constexpr uint32_t deviceRate = 44100;

enum DeviceKind : int32_t { deviceSystem = 0, deviceVirtual = 1 };

enum DeviceResult : int32_t {
  deviceOk = 0,
  deviceLost = 1,    // the device went away: restore, then try again
  deviceFailed = 2,  // any other failure
};

// One locked part of the buffer; a range that wraps past the end gives a second region.
struct DeviceRegion {
  uint8_t* data;
  uint32_t bytes;
};

// Failures a test asks the virtual device for. Counters count down once per call they affect.
struct VirtualDeviceFaults {
  bool failCreate = false;
  bool failSetupLock = false;    // the first lock (of the whole buffer) fails
  bool failSetupUnlock = false;  // the first unlock fails
  bool failPlay = false;
  int32_t lostCursorReads = 0;  // play cursor reads that report a lost buffer
  int32_t lostLocks = 0;        // range locks that report a lost buffer
  int32_t failedLocks = 0;      // range locks that fail otherwise
  int32_t failedRestores = 0;   // restores that fail before one succeeds
};

// What happened to the virtual device, for tests.
struct VirtualDeviceLog {
  uint32_t restores;
  uint32_t unlocks;
  uint32_t bufferReleases;
  uint32_t deviceReleases;
};

struct SoundDevice {
  DeviceKind kind;
  bool hasDevice;  // the device (SDL: audio subsystem and opened device) exists
  bool hasBuffer;  // the looping buffer exists
  bool halted;     // stopped for good (deviceHalt): every call fails, none reports it lost
  // Byte offset of the next byte to play, always below deviceBufferBytes. The SDL callback
  // advances it; on the virtual device the test sets it.
  std::atomic<uint32_t> playCursor;
  // Virtual device: bytes the cursor moves on by itself at every cursor read (0: stays put),
  // so a feeding thread always finds something to refill.
  std::atomic<uint32_t> autoAdvance;
  void* window;  // the window the device is opened for (DirectSound's cooperative level)
  const char* name;  // the output device by its system's name; null: the system's default
  uint32_t readFrames;  // SDL: frames the device takes from the buffer at a time, 0 the default
#ifdef _WIN32
  IDirectSound* directSound;
  IDirectSoundBuffer* primaryBuffer;  // only given the format
  IDirectSoundBuffer* streamBuffer;   // the looping secondary buffer
#else
  uint32_t sdlDevice;  // SDL_AudioDeviceID, 0 when not open
#endif
  char error[192];  // why the last create or restore failed, for the user
  VirtualDeviceFaults faults;
  VirtualDeviceLog log;
  // What the virtual device plays; on SDL what the SDL callback reads under SDL's device lock.
  alignas(64) uint8_t buffer[deviceBufferBytes];
#ifndef _WIN32
  // SDL only: locked regions point here, and unlock commits them into buffer under SDL's
  // device lock, so the callback never reads a half-written range.
  alignas(64) uint8_t staging[deviceBufferBytes];
#endif
};

// Forgets every handle and flag (nothing is released): the state before the first create.
void deviceClear(SoundDevice* dev);
// Creates the device and its looping buffer (silent, not playing). Fails when the kind's
// device cannot be opened; whatever was made is then released.
DeviceResult deviceCreate(SoundDevice* dev, DeviceKind kind);
// Locks bytes bytes at offset (both below deviceBufferBytes); whole = true locks the whole
// buffer. Regions not used get a null pointer and 0 bytes.
DeviceResult deviceLock(SoundDevice* dev, uint32_t offset, uint32_t bytes, bool whole,
                        DeviceRegion regions[2]);
DeviceResult deviceUnlock(SoundDevice* dev, const DeviceRegion regions[2]);
// Starts playing the buffer on a loop from its start.
DeviceResult devicePlay(SoundDevice* dev);
DeviceResult deviceGetPosition(SoundDevice* dev, uint32_t* playCursor);
// Brings a lost device back, keeping the buffer's contents and the play cursor.
DeviceResult deviceRestore(SoundDevice* dev);
// Stops the device taking anything more from the buffer, before its feeding ends: with a short
// lead it would otherwise go on into what was written a buffer ago. Later calls fail (and are
// never "lost", so nothing restores it); the buffer stays until deviceRelease.
void deviceHalt(SoundDevice* dev);
// Releases the buffer, then the device; each only if it exists, and only once.
void deviceRelease(SoundDevice* dev);

// The output devices the machine's sound system names, for choosing one by name; false with a
// reason in error when the system cannot be asked.
bool systemDeviceNames(std::vector<std::string>* names, std::string* error);

// Virtual device only: the test's hand on the play cursor.
void deviceSetPlayCursor(SoundDevice* dev, uint32_t cursor);

// The machine's device, one file per platform (sound_device_sdl.cpp, sound_device_dsound.cpp);
// the calls above reach them for deviceSystem. Create sets hasDevice and hasBuffer itself.
DeviceResult systemDeviceCreate(SoundDevice* dev);
DeviceResult systemDeviceLock(SoundDevice* dev, uint32_t offset, uint32_t bytes, bool whole,
                              DeviceRegion regions[2]);
DeviceResult systemDeviceUnlock(SoundDevice* dev, const DeviceRegion regions[2]);
// The one or two regions of a ring of deviceBufferBytes at base that bytes bytes from offset
// cover (whole: the entire ring); deviceFailed when they do not fit.
DeviceResult deviceRingRegions(uint8_t* base, uint32_t offset, uint32_t bytes, bool whole,
                               DeviceRegion regions[2]);
DeviceResult systemDevicePlay(SoundDevice* dev);
DeviceResult systemDeviceGetPosition(SoundDevice* dev, uint32_t* playCursor);
DeviceResult systemDeviceRestore(SoundDevice* dev);
void systemDeviceHalt(SoundDevice* dev);
void systemDeviceRelease(SoundDevice* dev);

}  // namespace copper

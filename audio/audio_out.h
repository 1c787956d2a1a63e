// Streaming sound output: a high-priority feeding thread refills the sound device's looping
// buffer behind its play cursor about every 21 ms with the player's float frames, converted
// to 16-bit with the output gain, in pieces of at most refillPieceBytes.
#pragma once
#include <pthread.h>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include "audio/sound_device.h"
#include "player/pcm16.h"

namespace copper {

struct SongPlayer;

// Asks for frames stereo frames: writes 2 * frames floats, interleaved left, right.
using RenderCallback = void (*)(void* user, float* buffer, uint32_t frames);

// One refill cycle renders at most 256 stereo frames, two synthesizer frames at 44.1 kHz, so
// that a cycle holds the feeding lock well under 1 ms even where the song is densest; a
// wake-up refills what was played since the last one in as many cycles as it takes.
constexpr uint32_t refillPieceBytes = 1024;
constexpr uint32_t mixFrames = refillPieceBytes / 4;  // one refill at most
constexpr uint32_t feedPeriodMs = 21;
static_assert(refillPieceBytes % 32 == 0 && refillPieceBytes <= deviceBufferBytes);
constexpr uint32_t restorePauseMs = 50;  // between tries to bring a lost device back

// How audioOpen sets up; the process-wide open uses the defaults (the machine's device).
struct AudioSetup {
  DeviceKind device = deviceSystem;
  void* window = nullptr;  // the window the device plays for; null: the desktop's
  const char* deviceName = nullptr;  // the machine's device by name; null: the default
  VirtualDeviceFaults faults{};  // virtual device only
  // false: no feeding thread; the caller runs audioFeedCycle itself (tests step it by hand).
  bool startThread = true;
  // How far ahead of the play cursor the buffer is filled, a multiple of 32 bytes: a key is
  // heard that much later. The whole buffer rides out the longest stalls; a short lead needs
  // a short wait between wake-ups.
  uint32_t leadBytes = deviceBufferBytes;
  uint32_t periodMs = feedPeriodMs;
  // Frames the device reads from the buffer at a time where it reads in blocks (SDL; 0: 1024).
  // The lead must hold one read.
  uint32_t deviceReadFrames = 0;
};

// One per program (audioOutput); tests make their own.
struct AudioOut {
  SoundDevice device;
  RenderCallback callback;
  void* user;           // passed back to the callback
  SongPlayer* player;   // the player whose reconfigurations take the feeding lock, if any
  std::atomic<float> outputGain;  // 32768 after audioOpen; audioSetGain(x) sets x * 32768
  std::atomic<uint32_t> quit;     // the thread ends when its low byte is not 0
  pthread_t thread;
  bool hasThread;
  DeviceRegion regions[2];  // locked in the current cycle
  uint32_t playCursor;      // last play cursor read by the thread
  uint32_t writeCursor;     // refilled up to here
  uint32_t unfilledBytes;   // played but not refilled yet, at the last cycle's cursor read
  uint32_t leadBytes;       // what a refilled byte waits before it is heard (AudioSetup)
  uint32_t silencedTo;      // a short lead's played bytes are zero up to here
  uint32_t periodMs;
  // The auto-reset event: set by audioWake, cleared by the wait that sees it.
  std::mutex eventMutex;
  std::condition_variable eventCond;
  bool eventSet;
  // The feeding lock, held for a whole refill cycle. Recursive, so a caller holding
  // audioLock may still call the player operations that take it.
  std::recursive_mutex feedLock;
  uint32_t queryCursor;   // play cursor read by audioGetPosition
  uint32_t bytesWritten;  // refilled so far, from -leadBytes
  uint32_t lastPosition;  // from -leadBytes
  uint64_t cycles;        // refill cycles completed, under the feeding lock
  int32_t priority;       // what the thread was granted: 2 real-time, 1 raised, 0 none
  alignas(64) float mixBuffer[2 * mixFrames];
};

extern AudioOut audioOutput;

// Opens the player with the song image (sample rate 0 means 44100; the player's result is not
// looked at), then the machine's sound device, and starts the feeding thread. False when
// there is no sound device: everything made is released again and the program runs silently.
bool audioOpen(SongPlayer* player, const uint8_t* image, uint32_t sampleRate, void* window = nullptr);
// The output gain: gain * 32768 per unit of float sample (2.2 after each Play).
void audioSetGain(float gain);
// Stops the thread and releases the device; safe after a failed open and when called twice.
void audioClose();
// Bytes of rendered audio (4 per stereo frame) the device has played; 0 when the first
// rendered byte reaches the speaker.
uint32_t audioGetPosition();
void audioLock();    // enter the feeding lock
void audioUnlock();  // leave it
void audioWake();    // refill at once instead of at the end of the 21 ms wait

// The same on a given record (player may be null: the device then plays silence).
bool audioOpen(AudioOut* out, SongPlayer* player, const uint8_t* image, uint32_t sampleRate,
               const AudioSetup& setup);
// The device and thread part of audioOpen, with any callback.
bool audioOpenStream(AudioOut* out, RenderCallback callback, void* user, const AudioSetup& setup);
void audioSetGain(AudioOut* out, float gain);
void audioClose(AudioOut* out);
uint32_t audioGetPosition(AudioOut* out);
void audioLock(AudioOut* out);
void audioUnlock(AudioOut* out);
void audioWake(AudioOut* out);

// One refill cycle: lock, play cursor, refill at most refillPieceBytes of what was played,
// convert, unlock. False when the quit flag stopped it while it waited for a lost device.
bool audioFeedCycle(AudioOut* out);
// What the thread does after each wait: cycles until what was played by the first cycle's
// cursor read is refilled (what the device plays meanwhile waits for the next wake-up, so a
// device running ahead of the renderer cannot keep the thread from waiting). False on quit.
bool audioFeedWake(AudioOut* out);

// Raises the calling thread's priority as far as the system lets it (feed_thread_*.cpp):
// 2 real-time or highest, 1 raised, 0 unchanged.
int32_t feedThreadRaisePriority();

}  // namespace copper

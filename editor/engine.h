// The editor's sound: one synthesizer instance on a live bank, played through the sound device in
// short buffers. The window, the MIDI thread and the tests post messages (notes, bank edits, the
// mute set) into a ring the audio callback empties before each buffer, so an edit reaches the
// synthesizer through bankSetByte at the start of the next buffer and is heard from the next frame.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include "player/pcm16.h"
#include "synth/bank_edit.h"

namespace copper {

struct SynthInstance;
struct SongPlayer;

constexpr int engineRingBytes = 1 << 16;
constexpr int engineScopeFrames = 2048;  // the last samples played, for the pictures
// A buffer is sound when a sample passes this (16-bit steps): at rest the synthesizer's output
// settles a step or two from zero.
constexpr int engineSoundFloor = 8;

struct EngineRing {
  uint8_t bytes[engineRingBytes];
  std::atomic<uint32_t> head{0};  // written by the posting threads (under postLock)
  std::atomic<uint32_t> tail{0};  // read by the audio thread
};

struct Engine {
  SynthInstance* synth = nullptr;
  std::vector<uint8_t> bankBytes;  // the live bank's slots, allocated before the device opens
  LiveBank bank{};
  std::mutex postLock;  // the window and the MIDI thread post; only the audio thread reads
  EngineRing ring;
  uint32_t device = 0;  // SDL_AudioDeviceID; 0 without a device
  int bufferFrames = 0;  // the device's buffer as opened
  int deviceRate = 0;
  std::string deviceName;  // the driver, for the window
  std::string error;       // why there is no sound, for the window
  float gain = playGain * 32768.0f;  // the player's level after Play, in 16-bit units
  float* render = nullptr;  // 2 * bufferFrames floats, the callback's scratch
  // What the audio thread shows the window, in 16-bit units: a peak meter with a clip light, the
  // last samples.
  std::atomic<float> peak[2];
  std::atomic<bool> clipped{false};
  std::atomic<float> scope[engineScopeFrames];
  std::atomic<uint32_t> scopeAt{0};
  // Key press to sound: the time a note on was posted (steady clock, ns) while waiting for sound,
  // and how long it took from there to the end of the buffer that first carried sound.
  int64_t pendingNoteNs = 0;  // audio thread only
  std::atomic<bool> lastSilent{true};  // the buffer before was silence: a note on there is timed
  std::atomic<int64_t> lastLatencyNs{-1};
  std::atomic<uint64_t> buffersPlayed{0};
  // A passage of a song, played by the song player's own synthesizer on the same live bank; while
  // it plays it alone is heard.
  std::vector<uint8_t> songImage;
  SongPlayer* player = nullptr;
  uint32_t mute = 0;  // audio thread: the mute set, applied again after the player restarts
  int32_t passageStartMs = 0;
  uint64_t passageFrames = 0, passagePlayed = 0;  // audio thread
  bool passageLoop = false;
  std::atomic<bool> songPlaying{false};
  std::atomic<uint64_t> songFrame{0};  // frames into the passage, for the window
};

// Sets the synthesizer up on a bank (its records), the song's master bytes, and opens the
// device with a buffer of bufferFrames frames at 44100 Hz. Without a device the engine still
// takes every message (nothing plays) and error says why; false then.
bool engineOpen(Engine* e, const std::vector<std::vector<uint8_t>>& records, const uint8_t* master,
                int bufferFrames);
// The synthesizer and the bank alone, no device: engineRender then plays (tests, benchmarks).
void engineInit(Engine* e, const std::vector<std::vector<uint8_t>>& records, const uint8_t* master,
                int bufferFrames);
void engineClose(Engine* e);

// Messages; false when the ring is full (the message is dropped).
bool enginePostMidi(Engine* e, uint8_t status, uint8_t a, uint8_t b);
bool enginePostByte(Engine* e, int program, int index, int value);
bool enginePostRoutes(Engine* e, int program, const std::vector<std::array<uint8_t, 3>>& routes);
bool enginePostPatch(Engine* e, int program, const std::vector<uint8_t>& record);
bool enginePostMute(Engine* e, uint32_t mask);
// The song a passage is played from (before engineOpen; its image is kept).
void engineSetSong(Engine* e, const std::vector<uint8_t>& image);
// Plays the passage from startMs for frames frames (over and over with loop), or stops it.
bool enginePostPassage(Engine* e, int32_t startMs, uint64_t frames, bool loop);
bool enginePostPassageStop(Engine* e);
// Every note of every channel off, and their sound.
bool enginePostPanic(Engine* e);

// What the audio callback does for one buffer: empties the ring, renders frames stereo samples
// into out (16-bit, interleaved). Called by SDL's thread, or by a test or a benchmark directly.
void engineRender(Engine* e, int16_t* out, int frames);

// The steady clock in nanoseconds.
int64_t engineNowNs();

}  // namespace copper

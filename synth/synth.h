// The synthesizer instance: one caller-provided block holding all state, and its entry points.
#pragma once
#include <cstddef>
#include <cstdint>
#include "synth/fx/channel_fx.h"
#include "synth/fx/master_fx.h"
#include "synth/speech/speech.h"
#include "synth/voice/voice.h"

namespace copper {

constexpr int voiceCount = 64;
constexpr int channelCount = 16;
constexpr int maxFrameLength = 280;  // longest frame: 96468 Hz
constexpr int masterLineLength = 32768;
constexpr int channelLineLength = 2048;
constexpr uint8_t eventEndMarker = 0xFD;

// Constants of one instance's sample rate, computed by synthInit.
struct SynthConstants {
  float pitchReference;   // 261.62558 * 2^31 / SR
  float timeScale;        // 44100 / SR
  float sin150, cos150;   // 150 Hz at SR
  float dcCoefficient;    // 1 - 126 / SR
  int32_t frameLength;    // samples per frame, 128 at 44100 Hz
  float frameReciprocal;  // 1 / frameLength
};

// Parts in the fixed order of the instance layout.
struct SynthInstance {
  const uint8_t* patchBank;
  uint32_t runningStatus;
  uint32_t allocationCounter;
  int32_t sampleRate;
  int32_t voiceMap[voiceCount];  // owning channel, -1 free
  uint32_t voiceStamps[voiceCount];
  int32_t lastVoice[channelCount];
  int32_t samplesLeftInFrame;
  uint8_t channelState[channelCount][8];  // program, controllers 1-7
  float voiceParams[voiceCount][voiceParamCount];
  Voice voices[voiceCount];
  float channelParams[channelCount][channelParamCount];
  ChannelFx channelFx[channelCount];
  float masterParams[masterParamCount];
  MasterFx masterFx;
  float masterLines[2][masterLineLength];
  float channelLines[channelCount][2][channelLineLength];
  float voiceWork[maxFrameLength];
  float voiceWorkB[maxFrameLength];
  float channelWork[2 * maxFrameLength];
  float reverbSend[maxFrameLength];
  float delaySend[maxFrameLength];
  float mainMix[2 * maxFrameLength];
  float auxBusA[2 * maxFrameLength];
  float auxBusB[2 * maxFrameLength];
  SpeechSynth speech;
  int32_t meterMode;
  float channelMeters[channelCount][2];
  float masterMeter[2];
  // The instance's own rate constants, loaded into the thread's copies by synthMakeCurrent.
  SynthConstants constants;
  SpeechConstants speechConstants;
  // Channels whose bit is set have their output and sends silenced after each frame's update
  // (mute and solo); a setting of the instance's user, not of the song (synthSetMutedChannels).
  uint32_t mutedChannels;
};

// Several instances may run at once, each at its own rate and each on one thread at a time.
// The units reach the instance being worked on and its rate constants through these
// thread-local copies, which every entry point sets with synthMakeCurrent. A worker thread
// that renders part of an instance's frame calls synthMakeCurrent(inst) first (and holds an
// FpModeGuard, as the entry points do); the copies are plain values, so a read costs what a
// global's does.
extern thread_local constinit SynthConstants synthConst;
extern thread_local constinit SynthInstance* synthCurrent;
void synthMakeCurrent(SynthInstance* inst);


// For analysis tools only, per thread so that parallel renders each have their own: the
// counters run for as long as the thread does (cleared by the tool when it wants). They count
// where events are applied and frames start (synthProcessEvents, synthRender on the calling
// thread); a worker that renders only part of a frame touches neither.
struct SynthStats {
  uint32_t mostVoicesBusy;                   // at any frame start, after freeing
  uint32_t heldVoicesStolen[channelCount];   // note-ons that took a held voice, by its owner
};
extern thread_local constinit SynthStats synthStats;

// One left/right LevelMeter over n stereo samples: mode 0 peak with decay (carries over),
// otherwise the mean square of these samples.
void levelMeterUpdate(float* meter, const float* pairs, int n, int32_t mode);
// count meters at once, meters[k] over pairs[k]: the bits of levelMeterUpdate on each.
void levelMeterUpdateLanes(float* const* meters, const float* const* pairs, int count, int n, int32_t mode);

size_t synthInstanceSize();
// Sets up the whole block, which may be uninitialised memory; every channel sounds.
void synthInit(SynthInstance* inst, const uint8_t* patchBank, int32_t sampleRate);
// The channels silenced from the next frame start on (bit c: channel c). A system reset in
// the event stream keeps them; synthInit clears them.
void synthSetMutedChannels(SynthInstance* inst, uint32_t mask);
void synthSetMasterParams(SynthInstance* inst, const uint8_t* bytes);
void synthSetSpeechTexts(SynthInstance* inst, const char* const* texts);
// Applies one event stream, reading up to its end marker 0xFD.
void synthProcessEvents(SynthInstance* inst, const uint8_t* stream);
// The same, never reading at or beyond stream + size: a stream cut short ends there.
void synthProcessEvents(SynthInstance* inst, const uint8_t* stream, size_t size);
// count stereo samples: interleaved into out1 when out2 is null, else left into out1 and
// right into out2; added to the buffers when add is nonzero, replacing them otherwise.
void synthRender(SynthInstance* inst, float* out1, int count, float* out2, int add);
// The two halves of synthRender's frame, for renderers that run them apart: the frame start
// (with the instance's mute set, on the calling thread's counters) and the plain frame render
// into mainMix. Both work on the current instance's rate constants (synthMakeCurrent). Without setChannels
// the frame start leaves the channel chains alone and only rebuilds channelParams (the
// renderer then sets the chains and applies the mute set itself).
void synthFrameStart(SynthInstance* inst, bool setChannels = true);
void synthFrameRender(SynthInstance* inst, int n);
void synthSetMeterMode(SynthInstance* inst, int32_t mode);
void synthGetChannelMeter(SynthInstance* inst, int channel, float* left, float* right);
void synthGetMasterMeter(SynthInstance* inst, float* left, float* right);
int32_t synthGetFrameLength(SynthInstance* inst);
void synthGetVoiceCounts(SynthInstance* inst, int32_t* out17);
void synthGetChannelPrograms(SynthInstance* inst, int32_t* out16);
SpeechSynth* synthGetSpeech(SynthInstance* inst);

}  // namespace copper

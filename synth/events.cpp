// Message handlers of the event reader: voice allocation and stealing, controllers, program
// change, reset, and the speech channel's signals.
#include "synth/events.h"
#include "synth/patch.h"
#include "synth/speech/speech.h"
#include "synth/synth.h"

namespace copper {

namespace {

constexpr int speechChannel = 15;

// Among the busy voices that match (channel c, or any when c < 0), the released one with the
// smallest stamp, else the one with the smallest stamp of all; -1 when none matches.
int oldestVoice(const SynthInstance* inst, int c) {
  int oldest = -1, oldestReleased = -1;
  for (int v = 0; v < voiceCount; v++) {
    const int owner = inst->voiceMap[v];
    if (owner < 0 || (c >= 0 && owner != c)) continue;
    const uint32_t stamp = inst->voiceStamps[v];
    if (oldest < 0 || stamp < inst->voiceStamps[oldest]) oldest = v;
    if (inst->voices[v].gate == 0 &&
        (oldestReleased < 0 || stamp < inst->voiceStamps[oldestReleased])) {
      oldestReleased = v;
    }
  }
  return oldestReleased >= 0 ? oldestReleased : oldest;
}

int chooseVoice(const SynthInstance* inst, int c, int limit) {
  int owned = 0;
  for (int v = 0; v < voiceCount; v++) owned += inst->voiceMap[v] == c;
  if (owned >= limit) return oldestVoice(inst, c);
  for (int v = 0; v < voiceCount; v++) {
    if (inst->voiceMap[v] < 0) return v;
  }
  return oldestVoice(inst, -1);
}

void noteOff(SynthInstance* inst, int c, int note) {
  if (c == speechChannel) speechNoteOff();
  for (int v = 0; v < voiceCount; v++) {
    Voice* voice = &inst->voices[v];
    if (inst->voiceMap[v] == c && voice->note == note && voice->gate != 0) {
      voiceNoteOff(voice);
      return;
    }
  }
}

const uint8_t* handleNoteOff(SynthInstance* inst, int c, const uint8_t* d) {
  noteOff(inst, c, d[0]);
  return d + 2;
}

const uint8_t* handleNoteOn(SynthInstance* inst, int c, const uint8_t* d) {
  const int note = d[0], velocity = d[1];
  if (velocity == 0) {
    noteOff(inst, c, note);
    return d + 2;
  }
  if (c == speechChannel) speechNoteOn();
  // A limit of 0 leaves no voice to take, and a missing bank no patch: the note is ignored.
  if (inst->patchBank == nullptr) return d + 2;
  const int limit = patchOfChannel(inst, c)[patchVoiceLimit];
  if (limit == 0) return d + 2;
  const int v = chooseVoice(inst, c, limit);
  if (inst->voiceMap[v] >= 0 && inst->voices[v].gate != 0) synthStats.heldVoicesStolen[inst->voiceMap[v]]++;
  inst->voiceMap[v] = c;
  inst->lastVoice[c] = v;
  inst->voiceStamps[v] = inst->allocationCounter++;
  // Parameters first: velocity and note routes still read the voice's previous note.
  patchUpdateVoice(inst, v);
  voiceNoteOn(&inst->voices[v], note, velocity);
  return d + 2;
}

const uint8_t* handleController(SynthInstance* inst, int c, const uint8_t* d) {
  const int number = d[0], value = d[1];
  if (number >= 1 && number <= 7) {
    inst->channelState[c][number] = static_cast<uint8_t>(value);
    if (c == speechChannel) speechController(number, value);
  } else if (number == 120) {
    // All sound off: silent from the next frame, no release.
    for (int v = 0; v < voiceCount; v++) {
      if (inst->voiceMap[v] != c) continue;
      voiceInit(&inst->voices[v]);
      inst->voiceMap[v] = -1;
    }
  } else if (number >= 123) {
    if (c == speechChannel) speechNoteOff();
    for (int v = 0; v < voiceCount; v++) {
      if (inst->voiceMap[v] == c) voiceNoteOff(&inst->voices[v]);
    }
  }
  return d + 2;
}

const uint8_t* handleProgram(SynthInstance* inst, int c, const uint8_t* d) {
  const int program = d[0] & 0x7F;
  uint8_t* state = inst->channelState[c];
  // A program beyond the bank selects nothing: the channel keeps its patch and voices.
  if (program != state[0] && program < patchBankCount(inst->patchBank)) {
    state[0] = static_cast<uint8_t>(program);
    for (int v = 0; v < voiceCount; v++) {
      if (inst->voiceMap[v] == c) inst->voiceMap[v] = -1;
    }
  }
  for (int k = 1; k <= 6; k++) state[k] = 0;
  return d + 1;
}

const uint8_t* handleIgnored2(SynthInstance*, int, const uint8_t* d) { return d + 2; }
const uint8_t* handleIgnored1(SynthInstance*, int, const uint8_t* d) { return d + 1; }

// 0xFF (channel 15) resets the instance with its own bank and rate; the other system statuses
// do nothing. The reset clears running status, so the reader ignores what follows until the
// next status byte.
const uint8_t* handleSystem(SynthInstance* inst, int c, const uint8_t* d) {
  if (c == 15) {
    const uint32_t muted = inst->mutedChannels;  // the listener's setting, not the song's
    synthInit(inst, inst->patchBank, inst->sampleRate);
    inst->mutedChannels = muted;
  }
  return d;
}

}  // namespace

const EventHandler eventHandlers[8] = {
    handleNoteOff,  handleNoteOn,   handleIgnored2, handleController,
    handleProgram,  handleIgnored1, handleIgnored2, handleSystem,
};

void synthGetVoiceCounts(SynthInstance* inst, int32_t* out) {
  for (int i = 0; i < channelCount + 1; i++) out[i] = 0;
  for (int v = 0; v < voiceCount; v++) {
    const int c = inst->voiceMap[v];
    if (c < 0) continue;
    out[c]++;
    out[channelCount]++;
  }
}

void synthGetChannelPrograms(SynthInstance* inst, int32_t* out) {
  for (int c = 0; c < channelCount; c++) out[c] = inst->channelState[c][0];
}

}  // namespace copper

// A one-patch song played on channel 0: pitch, envelope timing and voice release, measured on
// the voices' own signal in channelWork.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "synth/fp.h"
#include "synth/patch.h"
#include "synth/synth.h"
#include "support/bank_builder.h"

namespace copper {
namespace {

using test::buildBank;
using test::Instance;
using test::PatchBytes;

constexpr int frame = 128;  // at 44100 Hz

// A pulse and a triangle through a state-variable low-pass, envelope 1 with attack 40
// (14 frames), decay 40 to sustain level 64, release 48.
PatchBytes melodyPatch() {
  PatchBytes p;
  p[2] = 2;     // oscillator 1 pulse, half width
  p[6] = 64;
  p[7] = 64;
  p[8] = 1;     // oscillator 2 triangle
  p[12] = 64;
  p[13] = 64;
  p[20] = 1;    // filter 1 low-pass
  p[21] = 100;
  p[22] = 20;
  p[32] = 40;   // envelope 1
  p[33] = 40;
  p[34] = 64;
  p[35] = 64;
  p[36] = 48;
  p[37] = 128;
  p.voiceLimit = 4;
  return p;
}

struct Event { int frame; std::vector<uint8_t> bytes; };

// Runs the voice half of the frame loop and keeps channel 0's left signal and the number of
// busy voices after each frame start.
struct MelodyRun {
  std::vector<float> left;
  std::vector<int> busy;
  std::vector<int> envState;  // envelope 1 of voice 0 after each frame start
};

MelodyRun play(const std::vector<uint8_t>& bank, const std::vector<Event>& events, int frames) {
  Instance synth(bank);
  FpModeGuard fp;
  MelodyRun run;
  size_t next = 0;
  for (int f = 0; f < frames; f++) {
    for (; next < events.size() && events[next].frame == f; next++) synth.events(events[next].bytes);
    synthCurrent = synth.inst;
    for (int v = 0; v < voiceCount; v++) {
      if (synth->voiceMap[v] < 0) continue;
      patchUpdateVoice(synth.inst, v);
      voiceFrameUpdate(&synth->voices[v]);
      if (synth->voices[v].env[0].state == EnvOff) synth->voiceMap[v] = -1;
    }
    run.busy.push_back(synth.busyVoices(-1));
    run.envState.push_back(synth->voices[0].env[0].state);
    std::memset(synth->channelWork, 0, sizeof synth->channelWork);
    for (int v = 0; v < voiceCount; v++) {
      if (synth->voiceMap[v] == 0) voiceRender(&synth->voices[v], frame);
    }
    for (int i = 0; i < frame; i++) run.left.push_back(synth->channelWork[2 * i]);
  }
  return run;
}

// Frequency of the strongest spectral line between lo and hi Hz, Hann window, by a coarse
// scan refined by golden-section search.
double dominantFrequency(const std::vector<float>& x, size_t from, size_t n, double lo, double hi) {
  auto power = [&](double hz) {
    double re = 0, im = 0;
    const double w = 2 * M_PI * hz / 44100.0;
    for (size_t i = 0; i < n; i++) {
      const double win = 0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1));
      re += win * x[from + i] * std::cos(w * i);
      im += win * x[from + i] * std::sin(w * i);
    }
    return re * re + im * im;
  };
  double best = lo, bestPower = -1;
  for (double hz = lo; hz <= hi; hz += 0.5) {
    const double p = power(hz);
    if (p > bestPower) bestPower = p, best = hz;
  }
  double a = best - 0.5, b = best + 0.5;
  const double g = (std::sqrt(5.0) - 1) / 2;
  for (int k = 0; k < 40; k++) {
    const double c = b - g * (b - a), d = a + g * (b - a);
    if (power(c) > power(d)) b = d;
    else a = c;
  }
  return (a + b) / 2;
}

double rms(const std::vector<float>& x, size_t from, size_t n) {
  double s = 0;
  for (size_t i = from; i < from + n; i++) s += double(x[i]) * x[i];
  return std::sqrt(s / n);
}

// Pitch 60 sounds at half of 261.62558 Hz, one semitone per unit.
double tunedHz(double pitch) { return 261.625579833984375 / 2 * std::pow(2.0, (pitch - 60) / 12); }

TEST(Melody, PitchOfEachNote) {
  const auto bank = buildBank({melodyPatch()});
  // Four notes of 120 frames (0.35 s), each released 60 frames before the next starts.
  const int notes[4] = {69, 72, 76, 64};
  std::vector<Event> events;
  for (int k = 0; k < 4; k++) {
    events.push_back({180 * k, {0x90, static_cast<uint8_t>(notes[k]), 100}});
    events.push_back({180 * k + 120, {0x80, static_cast<uint8_t>(notes[k]), 0}});
  }
  const MelodyRun run = play(bank, events, 4 * 180);
  for (int k = 0; k < 4; k++) {
    SCOPED_TRACE(testing::Message() << "note " << notes[k]);
    const double expected = tunedHz(notes[k]);
    // Skip attack and decay (22 frames), then measure 96 frames of sustain.
    const double hz = dominantFrequency(run.left, (180 * k + 24) * frame, 96 * frame,
                                        expected * 0.8, expected * 1.2);
    EXPECT_NEAR(hz / expected, 1.0, 0.001) << "measured " << hz << " Hz";
  }
  EXPECT_NEAR(tunedHz(69), 220.0, 0.01);  // note 69 at transposes 64 is the A below 440 Hz
}

TEST(Melody, VoiceTransposeOfAnOctaveGives440HzForNote69) {
  PatchBytes p = melodyPatch();
  p[1] = 76;
  const auto bank = buildBank({p});
  const MelodyRun run = play(bank, {{0, {0x90, 69, 100}}}, 380);
  const double hz = dominantFrequency(run.left, 30 * frame, 345 * frame, 400, 480);
  EXPECT_NEAR(hz / 440.0, 1.0, 0.001) << "measured " << hz << " Hz";
}

TEST(Melody, EnvelopeTimingAndRelease) {
  const auto bank = buildBank({melodyPatch()});
  const int releaseFrame = 100;
  const MelodyRun run = play(bank, {{0, {0x90, 69, 100}}, {releaseFrame, {0x80, 69, 0}}}, 400);

  // Attack: 128 / 2^3.25 = 13.45 steps, so envelope 1 enters the decay at the 14th tick.
  for (int f = 0; f < 13; f++) EXPECT_EQ(run.envState[f], EnvAttack) << "frame " << f;
  EXPECT_EQ(run.envState[13], EnvDecay);
  // Decay by 1 - 2^-3.4375 per frame from 128 to 64: 8 ticks.
  EXPECT_EQ(run.envState[20], EnvDecay);
  EXPECT_EQ(run.envState[21], EnvSustain);

  // The signal follows: loudest at the end of the attack, half of that in sustain.
  const double peak = rms(run.left, 13 * frame, frame);
  EXPECT_GT(peak, rms(run.left, 6 * frame, frame) * 1.8);
  EXPECT_NEAR(rms(run.left, 60 * frame, 30 * frame) / peak, 0.5, 0.05);

  // Release from 64 by 1 - 2^-4.125 per frame until at or below 2^-13.
  const double factor = 1 - std::pow(2.0, -4.125);
  const int ticks = static_cast<int>(std::ceil(std::log(std::pow(2.0, -13) / 64) / std::log(factor)));
  const int freed = releaseFrame + ticks - 1;  // the frame start that finds envelope 1 off
  for (int f = 0; f < freed - 1; f++) ASSERT_EQ(run.busy[f], 1) << "frame " << f;
  EXPECT_LE(std::abs(static_cast<int>(std::find(run.busy.begin(), run.busy.end(), 0) -
                                      run.busy.begin()) - freed), 1);
  // From then on only the constant offset of no voice at all: channelWork stays empty.
  for (size_t i = (freed + 1) * frame; i < run.left.size(); i++) ASSERT_EQ(run.left[i], 0.0f);
  // A release 60 frames long is audible: the decay halves the level about every 12 frames.
  EXPECT_LT(rms(run.left, (releaseFrame + 60) * frame, frame),
            rms(run.left, (releaseFrame + 1) * frame, frame) * 0.05);
}

TEST(Melody, TheFrameLoopFreesEachVoiceAfterItsRelease) {
  const auto bank = buildBank({melodyPatch()});
  const std::vector<Event> events = {
      {0, {0x90, 69, 100}}, {10, {0x90, 72, 100}}, {40, {0x80, 69, 0}}, {50, {0x80, 72, 0}}};
  const MelodyRun reference = play(bank, events, 400);
  Instance synth(bank);
  std::vector<float> out(2 * frame);
  size_t next = 0;
  for (int f = 0; f < 400; f++) {
    for (; next < events.size() && events[next].frame == f; next++) synth.events(events[next].bytes);
    synthRender(synth.inst, out.data(), frame, nullptr, 0);
    ASSERT_EQ(synth.busyVoices(-1), reference.busy[f]) << "frame " << f;
  }
  EXPECT_EQ(reference.busy[20], 2);
  EXPECT_EQ(reference.busy.back(), 0);
}

}  // namespace
}  // namespace copper

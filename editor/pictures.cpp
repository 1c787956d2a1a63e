// The envelope and LFO pictures, stepped frame by frame as a voice steps them.
#include "editor/pictures.h"
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <new>
#include "editor/param_view.h"
#include "synth/synth.h"
#include "synth/voice/envelope.h"
#include "synth/voice/filter.h"
#include "synth/voice/lfo.h"

namespace copper {

namespace {

constexpr int envFirst = 32, envBytes = 6, lfoFirst = 44, lfoBytes = 7;
constexpr int longestHold = 1200, longestRelease = 1200;  // frames, about 3.5 s each
constexpr double frameSeconds = 128.0 / 44100.0;

void resample(const std::vector<float>& values, int width, std::vector<float>& points) {
  points.assign(static_cast<size_t>(std::max(width, 2)), 0.0f);
  for (size_t i = 0; i < points.size() && !values.empty(); i++)
    points[i] = values[std::min(values.size() - 1, i * values.size() / points.size())];
}

void envelopeCurve(const PatchRecord& r, int which, int width, std::vector<float>& points, std::string& caption) {
  float p[envBytes];
  for (int i = 0; i < envBytes; i++) p[i] = r[envFirst + envBytes * which + i];
  Envelope env{};
  envInit(&env);
  envSet(&env, p);
  env.level = 0;
  env.output = 0;
  env.state = EnvAttack;  // as a note on starts it
  std::vector<float> values;
  // Held until the level settles (or for the longest hold), then released until it ends.
  float last = -1;
  int still = 0, held = 0;
  for (; held < longestHold && still < 8; held++) {
    envTick(&env, 1);
    values.push_back(env.output / 128.0f);
    still = env.state == EnvSustain && env.output == last ? still + 1 : 0;
    last = env.output;
  }
  int released = 0;
  for (; released < longestRelease && env.state != EnvOff; released++) {
    envTick(&env, 0);
    values.push_back(env.output / 128.0f);
  }
  resample(values, width, points);
  char text[96];
  std::snprintf(text, sizeof text, "Envelope %d: held %.2f s, released %.2f s", which + 1, held * frameSeconds,
                released * frameSeconds);
  caption = text;
}

void lfoCurve(const PatchRecord& r, int which, int width, std::vector<float>& points, std::string& caption) {
  float p[lfoBytes];
  for (int i = 0; i < lfoBytes; i++) p[i] = r[lfoFirst + lfoBytes * which + i];
  Lfo lfo{};
  lfoInit(&lfo);
  lfoSet(&lfo, p);
  lfoKeySync(&lfo);
  // Two cycles, at most 2000 frames.
  const double cycleFrames = lfo.increment ? 4294967296.0 / lfo.increment : 2000;
  const int frames = static_cast<int>(std::clamp(2 * cycleFrames, 16.0, 2000.0));
  std::vector<float> values;
  for (int f = 0; f < frames; f++) {
    lfoTick(&lfo);
    values.push_back(std::clamp((lfo.output + 128.0f) / 256.0f, 0.0f, 1.0f));
  }
  resample(values, width, points);
  char text[96];
  std::snprintf(text, sizeof text, "LFO %d: %.2f s shown, amount %d", which + 1, frames * frameSeconds,
                r[lfoFirst + lfoBytes * which + 6]);
  caption = text;
}

// The filter reads the rate constants of the thread's current instance: one at 44100 Hz for the
// window's thread, made once.
void makeRateCurrent() {
  static thread_local SynthInstance* inst = [] {
    SynthInstance* i = static_cast<SynthInstance*>(::operator new(synthInstanceSize(), std::align_val_t{alignof(SynthInstance)}));
    synthInit(i, nullptr, 44100);
    return i;
  }();
  synthMakeCurrent(inst);
}

void filterCurve(const PatchRecord& r, int which, int width, std::vector<float>& points, std::string& caption) {
  constexpr int firstByte = 20, length = 8192;
  constexpr double lowHz = 20, highHz = 20000, topDb = 24, bottomDb = -48;
  makeRateCurrent();
  const float p[3] = {static_cast<float>(r[firstByte + 3 * which]), static_cast<float>(r[firstByte + 3 * which + 1]),
                      static_cast<float>(r[firstByte + 3 * which + 2])};
  VoiceFilter f{}, rest{};
  for (VoiceFilter* v : {&f, &rest}) {
    filterInit(v);
    v->stride = 1;
    filterSet(v, p);
  }
  // A small impulse keeps the ladder's soft clip out of it: the response is the linear one. The
  // same filter fed silence settles to an offset of its own, taken away from the impulse's.
  std::vector<float> signal(length, 0.0f), silence(length, 0.0f);
  signal[0] = 1e-3f;
  filterRender(&f, signal.data(), signal.data(), length);
  filterRender(&rest, silence.data(), silence.data(), length);
  for (int n = 0; n < length; n++) signal[n] -= silence[n];
  points.assign(static_cast<size_t>(std::max(width, 2)), 0.0f);
  for (size_t i = 0; i < points.size(); i++) {
    const double hz = lowHz * std::pow(highHz / lowHz, static_cast<double>(i) / (points.size() - 1));
    const double w = 2 * M_PI * hz / 44100.0;
    double re = 0, im = 0;
    for (int n = 0; n < length; n++) {
      re += signal[n] * std::cos(w * n);
      im -= signal[n] * std::sin(w * n);
    }
    const double db = 20 * std::log10(std::max(std::hypot(re, im) / 1e-3, 1e-9));
    points[i] = static_cast<float>(std::clamp((db - bottomDb) / (topDb - bottomDb), 0.0, 1.0));
  }
  caption = "Filter " + std::to_string(which + 1) + ": " + paramText(firstByte + 3 * which, r[firstByte + 3 * which]) +
            ", " + paramText(firstByte + 3 * which + 1, r[firstByte + 3 * which + 1]) + " (20 Hz to 20 kHz, -48 to +24 dB)";
}

}  // namespace

void pictureCurve(const PatchRecord& record, int kind, int width, std::vector<float>& points, std::string& caption) {
  if (kind < 2) envelopeCurve(record, kind, width, points, caption);
  else if (kind < 4) lfoCurve(record, kind - 2, width, points, caption);
  else filterCurve(record, kind - 4, width, points, caption);
}

}  // namespace copper

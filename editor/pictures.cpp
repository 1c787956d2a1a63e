// The envelope and LFO pictures, stepped frame by frame as a voice steps them.
#include "editor/pictures.h"
#include <algorithm>
#include <cstdio>
#include "synth/voice/envelope.h"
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

}  // namespace

void pictureCurve(const PatchRecord& record, int kind, int width, std::vector<float>& points, std::string& caption) {
  if (kind < 2) envelopeCurve(record, kind, width, points, caption);
  else lfoCurve(record, kind - 2, width, points, caption);
}

}  // namespace copper

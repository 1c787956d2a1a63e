#include "compiler/levels.h"
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace copper {

namespace {

// The fitted peak: half a decibel under Play's clipping.
constexpr float fitTarget = playClipPeak * 0.944f;
constexpr int fitPasses = 4;

}  // namespace

std::string songPeakText(float peak) {
  char s[96];
  std::snprintf(s, sizeof s, "%.3f (%.3f of full scale at Play's level)", double(peak), double(peak * playGain));
  return s;
}

bool songFitLevels(SongData& song, std::vector<uint8_t>& image, uint32_t rate, SongLoudness& loudness,
                   std::string& report, std::string& error) {
  if (!songMeasure(image, rate, loudness, error)) return false;
  if (loudness.peak <= playClipPeak) {
    report += "levels: peak " + songPeakText(loudness.peak) + ", no clipping at Play's level\n";
    return true;
  }
  const float before = loudness.peak;
  std::vector<LaneEvent> original[16];
  for (int c = 0; c < 16; ++c) original[c] = song.channels[c].lanes[laneCc1 + 6];
  // Controller 7 reaches the channel volume linearly through the GM bank's routes: the
  // scale is the ratio of the peaks, taken again on what the rounding and the effects leave.
  double scale = 1;
  for (int pass = 0; pass < fitPasses && loudness.peak > playClipPeak; ++pass) {
    scale *= double(fitTarget) / double(loudness.peak);
    for (int c = 0; c < 16; ++c) {
      ChannelData& ch = song.channels[c];
      if (ch.lanes[laneNote].empty()) continue;
      auto& lane = ch.lanes[laneCc1 + 6];
      lane = original[c];
      if (lane.empty()) lane.push_back({0, 127, 0, 0});
      for (LaneEvent& e : lane) e.a = uint8_t(std::lround(std::min(127.0, e.a * scale)));
    }
    image.clear();
    if (!songEncode(song, image, error) || !songMeasure(image, rate, loudness, error)) return false;
  }
  char s[160];
  std::snprintf(s, sizeof s, "levels: peak %s; every channel's controller 7 scaled by %.2f: peak now ",
                songPeakText(before).c_str(), scale);
  report += s + songPeakText(loudness.peak) + "\n";
  if (loudness.peak > playClipPeak)
    report += "levels: warning: the song still clips at Play's level (the patches do not follow controller 7)\n";
  return true;
}

}  // namespace copper

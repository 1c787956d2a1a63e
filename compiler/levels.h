// Levels that fit: a MIDI import over the GM bank brings its channels down together until the
// song no longer clips at Play's level.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "compiler/song.h"
#include "compiler/song_render.h"

namespace copper {

// Renders image (song's encoding); when its peak would clip at Play's level, scales every
// controller 7 value of every channel with notes (a channel without one gets the scaled 127 at
// tick 0) by the ratio that brings the peak to a little under it, and encodes again, up to a few
// times. report gets what was measured and done; false with error when the image does not
// render.
bool songFitLevels(SongData& song, std::vector<uint8_t>& image, uint32_t rate, SongLoudness& loudness,
                   std::string& report, std::string& error);

// "0.262 (0.577 of full scale at Play's level)".
std::string songPeakText(float peak);

}  // namespace copper

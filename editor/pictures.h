// Pictures of a patch made by running the synthesizer's own units at its values: the envelopes
// (a note held, then released), the LFOs' waves and the filters' frequency response (an impulse
// through the voice filter at the patch's mode, cutoff and resonance).
#pragma once
#include <string>
#include <vector>
#include "editor/bank_doc.h"

namespace copper {

constexpr int pictureKinds = 6;  // envelope 1, envelope 2, LFO 1, LFO 2, filter 1, filter 2

// width points from 0 (bottom) to 1 (top), and a caption naming what is shown and its span.
void pictureCurve(const PatchRecord& record, int kind, int width, std::vector<float>& points, std::string& caption);

}  // namespace copper

#include <array>
#include <cstddef>
#include <utility>
#include <cstdint>
#include <cstring>
#include "synth/synth.h"
#include "synth/voice/voice.h"
#include "synth/voice/voice_lanes.h"

// Four lanes, with the baseline instruction set (SSE2 on x86-64).

#define COPPER_LANE_WIDTH 4
#define COPPER_LANE_ENTRY render4
#include "synth/voice/voice_lanes_unit.h"


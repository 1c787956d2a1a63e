#include <array>
#include <cstddef>
#include <utility>
#include <cstdint>
#include <cstring>
#include "synth/synth.h"
#include "synth/voice/voice.h"
#include "synth/voice/voice_lanes.h"

// Eight lanes, compiled for AVX2 alone (never FMA: contraction would change the bits); called
// only where the processor has it.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__x86_64__) || defined(__i386__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define COPPER_LANE_WIDTH 8
#define COPPER_LANE_ENTRY render8
#include "synth/voice/voice_lanes_unit.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__clang__)
#pragma clang attribute pop
#elif defined(__x86_64__) || defined(__i386__)
#pragma GCC pop_options
#endif

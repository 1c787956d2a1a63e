// Message handlers of the event reader: notes, controllers, programs, reset.
#pragma once
#include <cstdint>

namespace copper {

struct SynthInstance;

// Called with the channel and the first data byte; returns the cursor past the data bytes
// its kind owns (2, 2, 2, 2, 1, 1, 2, 0 in table order).
using EventHandler = const uint8_t* (*)(SynthInstance* inst, int channel, const uint8_t* data);
extern const EventHandler eventHandlers[8];

}  // namespace copper

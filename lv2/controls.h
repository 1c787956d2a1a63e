// What each control port edits, from the compiler's tables: its range and its name for the log.
// Kept apart from the player's headers, as song_source.cpp is.
#pragma once
#include <cstdint>
#include <string>
#include "lv2/ports.h"

namespace copper {

struct ControlRanges {
  uint8_t lowest[lv2ports::count];
  uint8_t highest[lv2ports::count];
  const char* names[lv2ports::count];  // "filter1.cutoff", "route3.amount"
};
void controlRangesFill(ControlRanges* ranges);

}  // namespace copper

// The terminal player: plays a song image through the sound device with a status line.
#pragma once
#include <cstdint>

namespace copper {

// Plays from fromMs until the end, q, Escape or Ctrl-C; returns the process exit code.
int terminalPlay(const uint8_t* image, int32_t fromMs);

}  // namespace copper

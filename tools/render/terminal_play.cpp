// Placeholder until the sound output exists.
#include "tools/render/terminal_play.h"
#include <cstdio>

namespace copper {

int terminalPlay(const uint8_t*, int32_t) {
  std::fprintf(stderr, "copper-render: playback is not available in this build\n");
  return 1;
}

}  // namespace copper

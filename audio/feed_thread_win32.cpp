// The feeding thread's priority on Windows: the highest of its process's class, as designed.
#include <windows.h>
#include "audio/audio_out.h"

namespace copper {

int32_t feedThreadRaisePriority() {
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) ? 2 : 0;
}

}  // namespace copper

// The feeding thread's priority on Linux.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include "audio/audio_out.h"

namespace copper {

// Real-time scheduling when permitted (the highest priority allowed), otherwise the lowest
// niceness allowed; a refusal leaves the thread as it was.
int32_t feedThreadRaisePriority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return 2;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0 && limit.rlim_cur != RLIM_INFINITY) {
    param.sched_priority = static_cast<int>(limit.rlim_cur);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return 2;
  }
  // On Linux the niceness of PRIO_PROCESS with a thread id is that thread's own.
  id_t self = static_cast<id_t>(gettid());
  int current = getpriority(PRIO_PROCESS, self);
  for (int nice = -20; nice < current; ++nice) {
    if (setpriority(PRIO_PROCESS, self, nice) == 0) return 1;
  }
  return 0;
}

}  // namespace copper

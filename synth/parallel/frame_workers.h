// Frames rendered on several threads with the same bits as one: the voices of a frame are
// split into tasks that helper threads and the caller take in channel order, each voice's
// contribution kept apart; the caller adds them up in voice order and runs every channel
// tail, the speech and the master stage in their usual order.
#pragma once

namespace copper {

struct FrameWorkers;
struct SynthInstance;

// threads in all, the caller included (at least 2); null when the helpers cannot be started.
// Allocates and starts threads: call outside any real-time path.
FrameWorkers* frameWorkersCreate(int threads);
void frameWorkersDestroy(FrameWorkers* w);

// While a scope lives, synthRender on this thread renders its frames with w (null: plainly).
struct SynthWorkersScope {
  explicit SynthWorkersScope(FrameWorkers* w);
  ~SynthWorkersScope();
  SynthWorkersScope(const SynthWorkersScope&) = delete;
  SynthWorkersScope& operator=(const SynthWorkersScope&) = delete;
  FrameWorkers* saved;
};

// The frame render of synthRender (after the frame start), for the current instance.
void frameWorkersRender(FrameWorkers* w, SynthInstance* inst, int n);

extern thread_local constinit FrameWorkers* synthFrameWorkers;

}  // namespace copper

// Whole renders on several threads with the same bits as one: the calling thread runs the
// frames' control work (events, frame starts) ahead over chunks of frames and records what the
// sound needs; helpers render the voices, the channel chains and the master stage of earlier
// chunks on an audio copy of the instance, and the finished samples come back in order.
#pragma once
#include <cstdint>

namespace copper {

struct RenderPipeline;
struct SynthInstance;

// The threads a whole render is best given: the processors this process may run on, at most 8
// (past which a song renders hardly faster, on an idle machine or a busy one). 1 means render
// plainly.
int renderPipelineThreads();
// The same choice for a count of usable processors.
int renderPipelineThreadsFor(int usable);

// threads in all, the caller included (at least 2); maxRead is the most stereo samples one
// renderPipelineRead will ask for. Null when the threads or the memory cannot be had (render
// plainly then). Allocates everything it will use and starts the helpers: call it after the
// events before the first rendered sample were applied, with the instance at a frame boundary.
RenderPipeline* renderPipelineCreate(SynthInstance* inst, int threads, int maxRead);
// Stops the helpers; the instance is then as a plain render of the same calls leaves it.
void renderPipelineDestroy(RenderPipeline* pl);

// In place of synthRender(inst, out, count, ...): the control work of count samples. The
// events between calls go to the instance itself (synthProcessEvents) as they would otherwise.
void renderPipelineRender(RenderPipeline* pl, int count);
// Copies the next count samples (interleaved pairs) into out when all of them are finished and
// returns true; false (nothing taken) while some are still on their way. With finish set it
// waits for them, rendering what is left: only for the samples asked for so far.
bool renderPipelineRead(RenderPipeline* pl, float* out, int count, bool finish);
// The most samples asked for and not yet read that the pipeline can hold, when every read
// asks for at most maxRead and is made as soon as its samples are finished.
int renderPipelineLag(const RenderPipeline* pl);

}  // namespace copper

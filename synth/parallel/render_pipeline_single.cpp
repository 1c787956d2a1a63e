// The pipeline of the small player and of the web page: none. Their exports render on one thread
// (a page's helper threads would need shared memory, which a plain static server cannot enable),
// so no pipeline is ever made and the export renders plainly, as it does when threads or memory
// are short: the same samples.
#include "synth/parallel/render_pipeline.h"

namespace copper {

int renderPipelineThreads() { return 1; }
int renderPipelineThreadsFor(int) { return 1; }
RenderPipeline* renderPipelineCreate(SynthInstance*, int, int) { return nullptr; }
void renderPipelineDestroy(RenderPipeline*) {}
void renderPipelineRender(RenderPipeline*, int) {}
bool renderPipelineRead(RenderPipeline*, float*, int, bool) { return false; }
int renderPipelineLag(const RenderPipeline*) { return 0; }

}  // namespace copper

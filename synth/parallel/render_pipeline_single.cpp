// The small player's pipeline: none. Its only export renders on one thread, so no pipeline is
// ever made and the export renders plainly, as it does when threads or memory are short.
#include "synth/parallel/render_pipeline.h"

namespace copper {

RenderPipeline* renderPipelineCreate(SynthInstance*, int, int) { return nullptr; }
void renderPipelineDestroy(RenderPipeline*) {}
void renderPipelineRender(RenderPipeline*, int) {}
bool renderPipelineRead(RenderPipeline*, float*, int, bool) { return false; }
int renderPipelineLag(const RenderPipeline*) { return 0; }

}  // namespace copper

// A page's module runs on one thread (helper threads would need shared memory, which a plain
// static server cannot enable): the export asks for helpers, gets none and renders plainly,
// which gives the same samples.
#include "synth/parallel/render_pipeline.h"

namespace copper {

RenderPipeline* renderPipelineCreate(SynthInstance*, int, int) { return nullptr; }
void renderPipelineDestroy(RenderPipeline*) {}
// Never reached without a pipeline.
void renderPipelineRender(RenderPipeline*, int) {}
bool renderPipelineRead(RenderPipeline*, float*, int, bool) { return false; }
int renderPipelineLag(const RenderPipeline*) { return 0; }

}  // namespace copper

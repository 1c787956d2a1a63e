// Placeholder bodies until this unit is built.
#include "synth/voice/voice.h"

namespace copper {
void voiceInit(Voice*) {}
void voiceSet(Voice*, const float*) {}
void voiceNoteOn(Voice*, int, int) {}
void voiceNoteOff(Voice*) {}
void voiceFrameUpdate(Voice*) {}
void voiceRender(Voice*, int) {}
}  // namespace copper

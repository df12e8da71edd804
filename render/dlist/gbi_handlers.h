// Handlers shared between the command tables of several microcode families.
#pragma once

#include "render/dlist/gbi.h"

namespace dravix {

void gbiNoOperation(State* state, DisplayList** dl);
void gbiDisplayList(State* state, DisplayList** dl);
void gbiEndDisplayList(State* state, DisplayList** dl);
void gbiRDPHalf1(State* state, DisplayList** dl);
void gbiRDPHalf2(State* state, DisplayList** dl);
void gbiSetTextureImage(State* state, DisplayList** dl);
void gbiSetDepthImage(State* state, DisplayList** dl);
void gbiSetColorImage(State* state, DisplayList** dl);
// Opcode 0x00 of the F3D tables: the renderer's extended control command.
void extendedControl(State* state, DisplayList** dl);
void f3dReset(State* state);

}  // namespace dravix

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
void f3dex2Reset(State* state);
// Fills the process-wide table of the extended commands (every microcode manager does).
void setupExtendedGBI();
// Handlers the F3DEX and F3DEX2 tables share with F3D.
void f3dMatrix(State* state, DisplayList** dl);
void f3dMoveMem(State* state, DisplayList** dl);
void f3dClearGeometryMode(State* state, DisplayList** dl);
void f3dSetGeometryMode(State* state, DisplayList** dl);
void f3dSetOtherModeL(State* state, DisplayList** dl);
void f3dSetOtherModeH(State* state, DisplayList** dl);
void f3dTexture(State* state, DisplayList** dl);
void f3dMoveWord(State* state, DisplayList** dl);
void f3dPopMatrix(State* state, DisplayList** dl);
void f3dex2MoveWord(State* state, DisplayList** dl);
void f3dex2SetOtherModeL(State* state, DisplayList** dl);
void f3dex2SetOtherModeH(State* state, DisplayList** dl);
void f3dex2SetOtherMode(State* state, DisplayList** dl);
void gbiLoadUCode(State* state, DisplayList** dl);
// The display processor's texture rectangle in display-list form (consumes two more commands).
void rdpTexRect(State* state, DisplayList** dl);

}  // namespace dravix

// Tables of the F3DEX, F3DEX2 and S2DEX families. Until their commands are built they serve the
// display processor's commands only, with the family's flag values.
#include "render/dlist/gbi_handlers.h"

namespace dravix {

void setupF3DEX(GBI& gbi) { setF3DFlags(gbi); }
void setupF3DEX2(GBI& gbi) { setF3DEX2Flags(gbi); }
void setupF3DZEX2(GBI& gbi) { setF3DEX2Flags(gbi); }
void setupL3DEX2(GBI& gbi) { setF3DEX2Flags(gbi); }
void setupS2DEX(GBI& gbi) { setF3DFlags(gbi); }
void setupS2DEX2(GBI& gbi) { setF3DEX2Flags(gbi); }

}  // namespace dravix

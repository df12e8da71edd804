// The S2DEX command tables.
#include "render/dlist/gbi_handlers.h"

namespace dravix {

void setupS2DEX(GBI& gbi) { setF3DFlags(gbi); }
void setupS2DEX2(GBI& gbi) { setF3DEX2Flags(gbi); }

}  // namespace dravix

// The renderer's extended commands. The control command at opcode 0x00 is a no-operation until
// the extended command set is wired; the dispatcher ignores what it does not know.
#include "render/dlist/gbi_handlers.h"

namespace dravix {

void extendedControl(State*, DisplayList**) {}

void extendedDispatch(State*, DisplayList**) {}

}  // namespace dravix

// The port's hook library is not part of the build yet: each site is a no-op until it is.
#include "generated/game_shell/shell_hooks.h"

namespace shell {

void rescue_snapshot_hook_site(uint8_t*, recomp_context*) {}

}  // namespace shell

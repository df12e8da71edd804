// Where the shell hands over to the port's hooks. Each site is the one place its hook is called
// from; until the port's hook library is part of the build a site does nothing.
#pragma once

#include <cstdint>

struct recomp_context;

namespace shell {

// After the rescue snapshot's copy: the port's rescue-snapshot hook.
void rescue_snapshot_hook_site(uint8_t* rdram, recomp_context* ctx);

}  // namespace shell

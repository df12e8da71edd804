// The port's hook library is not part of the build yet: each site is a no-op until it is.
#include "generated/game_shell/shell_hooks.h"

namespace shell {

void rescue_snapshot_hook_site(uint8_t*, recomp_context*) {}

}  // namespace shell

namespace shell {

void prompt_marks_reset_hook_site(uint8_t*, recomp_context*) {}
void prompt_glyph_hook_site(uint8_t*, recomp_context*, uint32_t) {}
void prompt_mark_hook_site(uint8_t*, recomp_context*, uint32_t) {}

}  // namespace shell

namespace shell {

void trace_frame_begin_hook_site(uint8_t*) {}
void trace_input_hook_site(uint8_t*, recomp_context*) {}
void trace_frame_end_hook_site(uint8_t*) {}

}  // namespace shell

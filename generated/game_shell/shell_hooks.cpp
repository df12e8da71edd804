// The hooks the shell calls. The guest trace's hooks are the front end's; the port's hooks are
// declared but not defined yet, so their sites do nothing until they are.
#include "generated/game_shell/shell_hooks.h"

#ifndef VANTORELIUM_SHELL_WITHOUT_TRACE
#include "frontend/guest_trace.h"
#endif

namespace shell {

void rescue_snapshot_hook_site(uint8_t*, recomp_context*) {}

}  // namespace shell

namespace shell {

void prompt_marks_reset_hook_site(uint8_t*, recomp_context*) {}
void prompt_glyph_hook_site(uint8_t*, recomp_context*, uint32_t) {}
void prompt_mark_hook_site(uint8_t*, recomp_context*, uint32_t) {}

}  // namespace shell

namespace shell {

#ifndef VANTORELIUM_SHELL_WITHOUT_TRACE
void trace_frame_begin_hook_site(uint8_t* rdram) { vantorelium_trace_frame_begin_hook(rdram); }
void trace_input_hook_site(uint8_t* rdram, recomp_context* ctx) { vantorelium_trace_input_hook(rdram, ctx); }
void trace_frame_end_hook_site(uint8_t* rdram) { vantorelium_trace_frame_end_hook(rdram); }
#else
// The Windows partial build has no front end: no guest trace.
void trace_frame_begin_hook_site(uint8_t*) {}
void trace_input_hook_site(uint8_t*, recomp_context*) {}
void trace_frame_end_hook_site(uint8_t*) {}
#endif

}  // namespace shell

namespace shell {

void ui_tag_begin_hook_site(uint8_t*, recomp_context*, uint32_t, uint32_t) {}
void ui_tag_end_hook_site(uint8_t*, recomp_context*, uint32_t) {}

}  // namespace shell

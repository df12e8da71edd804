// The hooks the shell calls: the port's (button prompts, UI-tag spans, rescue snapshots, the PC
// option pages of the menus) and the guest trace's, which the runtime forwards to the front end
// once it has registered the trace.
#include "generated/game_shell/shell_hooks.h"

#include "port/guest_hooks.h"
#include "runtime/trace_hooks.h"

namespace shell {

void rescue_snapshot_hook_site(uint8_t* rdram, recomp_context* ctx) { vantorelium_rescue_snapshot_hook(rdram, ctx); }

void prompt_marks_reset_hook_site(uint8_t* rdram, recomp_context* ctx) { vantorelium_prompt_marks_reset_hook(rdram, ctx); }
void prompt_glyph_hook_site(uint8_t* rdram, recomp_context* ctx, uint32_t kind) {
    vantorelium_prompt_glyph_hook(rdram, ctx, kind);
}
void prompt_mark_hook_site(uint8_t* rdram, recomp_context* ctx, uint32_t destination) {
    vantorelium_prompt_mark_hook(rdram, ctx, destination);
}

void trace_frame_begin_hook_site(uint8_t* rdram) { vantorelium_trace_frame_begin_hook(rdram); }
void trace_input_hook_site(uint8_t* rdram, recomp_context* ctx) { vantorelium_trace_input_hook(rdram, ctx); }
void trace_frame_end_hook_site(uint8_t* rdram) { vantorelium_trace_frame_end_hook(rdram); }

void ui_tag_begin_hook_site(uint8_t* rdram, recomp_context* ctx, uint32_t callsite, uint32_t anchor) {
    vantorelium_ui_tag_begin_hook(rdram, ctx, callsite, anchor);
}
void ui_tag_end_hook_site(uint8_t* rdram, recomp_context* ctx, uint32_t callsite) {
    vantorelium_ui_tag_end_hook(rdram, ctx, callsite);
}

void main_menu_hook_site(uint8_t* rdram, recomp_context* ctx, uint32_t callsite) {
    vantorelium_main_menu_hook(rdram, ctx, callsite);
}
void options_menu_hook_site(uint8_t* rdram, recomp_context* ctx, uint32_t callsite) {
    vantorelium_options_menu_hook(rdram, ctx, callsite);
}
bool controls_view_hook_site(uint8_t* rdram, recomp_context* ctx) { return vantorelium_controls_view_hook(rdram, ctx); }

}  // namespace shell

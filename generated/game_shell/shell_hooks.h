// Where the shell hands over to the port's hooks. Each site is the one place its hook is called
// from.
#pragma once

#include <cstdint>

struct recomp_context;

namespace shell {

// After the rescue snapshot's copy: the port's rescue-snapshot hook.
void rescue_snapshot_hook_site(uint8_t* rdram, recomp_context* ctx);

}  // namespace shell

namespace shell {

// The message window's prompt hooks: the marks reset, the glyph hook (kind 25 for the drawn
// copy with the character in t9, 15 for the measured copy with it in t7; s0 = the character's
// source address) and the mark hook with the stored character's destination.
void prompt_marks_reset_hook_site(uint8_t* rdram, recomp_context* ctx);
void prompt_glyph_hook_site(uint8_t* rdram, recomp_context* ctx, uint32_t kind);
void prompt_mark_hook_site(uint8_t* rdram, recomp_context* ctx, uint32_t destination);

}  // namespace shell

namespace shell {

// The guest trace's hooks around the dispatcher's consumption of the controller samples, and
// for each sample handed on (a0 = buttons, a1 = previous buttons, a2 = port as they stand).
void trace_frame_begin_hook_site(uint8_t* rdram);
void trace_input_hook_site(uint8_t* rdram, recomp_context* ctx);
void trace_frame_end_hook_site(uint8_t* rdram);

}  // namespace shell

namespace shell {

// The port's UI-tag hooks around an interface element: call-site id (a guest address) and anchor.
void ui_tag_begin_hook_site(uint8_t* rdram, recomp_context* ctx, uint32_t callsite, uint32_t anchor);
void ui_tag_end_hook_site(uint8_t* rdram, recomp_context* ctx, uint32_t callsite);

}  // namespace shell

namespace shell {

// The main menu's hooks of the PC option pages: they read and rewrite the registers of `ctx` as
// they stand at the guest call site `callsite` (the menu's frame at sp).
void main_menu_hook_site(uint8_t* rdram, recomp_context* ctx, uint32_t callsite);
void options_menu_hook_site(uint8_t* rdram, recomp_context* ctx, uint32_t callsite);
// True when a PC page was drawn this frame, so the menu does nothing more.
bool controls_view_hook_site(uint8_t* rdram, recomp_context* ctx);

}  // namespace shell

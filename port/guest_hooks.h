// Every host hook that translated game code calls, in one place.
//
// Hooks take the RDRAM image and the caller's register context and, where a call site needs it,
// one constant more (the call site's guest address, an anchor, a register number). They read and
// write guest registers and guest memory in place.
//
// Hooks owned by other areas are declared with their owners and are not repeated here:
// vantorelium_sound_request_wait_hook (runtime/replacements_tasks_threads.h) and the guest-trace
// hooks vantorelium_trace_*_hook (frontend/guest_trace.h).
#pragma once

#include <cstdint>

struct recomp_context;

// ---- button prompts and the training font --------------------------------------------------

// Clears the prompt hooks' state: the font variants made so far and the calling thread's marks.
// The game's entry calls it once, before the boot.
void reset_prompt_hooks();

// At the start of the image-drawing routines (call sites 0x8003396C, 0x800353F4, 0x80036FE4):
// redraws the two cells of the game's prompt image (a1) for the active controller.
void vantorelium_prompt_atlas_hook(uint8_t* rdram, recomp_context* ctx, uint32_t callsite);
// The message-window routine, at its start and before it returns: forgets the thread's marks.
void vantorelium_prompt_marks_reset_hook(uint8_t* rdram, recomp_context* ctx);
// Per copied character (source address in s0): may replace the character held in register
// `reg` (25 or 15) by a letter of the magic button's label.
void vantorelium_prompt_glyph_hook(uint8_t* rdram, recomp_context* ctx, uint32_t reg);
// Right after the glyph hook: notes whether the character copied to `destination` is a prompt.
void vantorelium_prompt_mark_hook(uint8_t* rdram, recomp_context* ctx, uint32_t destination);
// Per character of the string-drawing routine: for a noted prompt character, points a1 at a
// variant of the font that shows the bound button.
void vantorelium_training_font_hook(uint8_t* rdram, recomp_context* ctx);

// ---- interface spans of the display list ---------------------------------------------------

// Just before a tagged interface element is drawn (anchor 1 to 7).
void vantorelium_ui_tag_begin_hook(uint8_t* rdram, recomp_context* ctx, uint32_t callsite, uint32_t anchor);
// Right after it, with the same call-site id.
void vantorelium_ui_tag_end_hook(uint8_t* rdram, recomp_context* ctx, uint32_t callsite);

// ---- frame snapshots -----------------------------------------------------------------------

// After the game copied the frame on show into its snapshot buffer: queues the same copy for
// the renderer's high-resolution frames.
void vantorelium_rescue_snapshot_hook(uint8_t* rdram, recomp_context* ctx);

// ---- the PC option pages inside the game's menus -------------------------------------------

// Main-menu call sites inside the main menu routine.
void vantorelium_main_menu_hook(uint8_t* rdram, recomp_context* ctx, uint32_t callsite);
// Options sub-menu call sites; call site 0 is the per-frame close of a finished graphics page.
void vantorelium_options_menu_hook(uint8_t* rdram, recomp_context* ctx, uint32_t callsite);
// Once per frame after the screen transition: true when a PC page was drawn into the display
// list, so the game skips its own menu drawing for that frame.
bool vantorelium_controls_view_hook(uint8_t* rdram, recomp_context* ctx);

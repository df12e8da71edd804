// The main menu's sixth item "CLOSE GAME" and the options menu's fifth item "GRAPHICS": the
// main menu routine calls these hooks at fixed call sites (passed as the site's guest address)
// and they rewrite guest registers and a few menu globals, translate the menus' labels and open
// the PC pages. Both run on the game thread of the main menu.
#pragma once

#include <cstdint>
#include <string_view>

#include "port/graphics_menu.h"
#include "port/guest_hooks.h"

struct recomp_context;

namespace vantorelium {

// Returns the close request of "CLOSE GAME" and clears it.
bool take_close_request();

// The translation of one of the game's own menu labels by its guest address; empty in English
// and for an address the game's label table does not hold.
std::string_view menu_label_translation(uint32_t address, int language);

// Writes the text of the main-menu item whose index is the word at sp + 0x6C for the game and
// points register `target` at it.
void patch_main_menu_entries(uint8_t* rdram, recomp_context* ctx, int target);

// With the graphics page's lock held: destroys a closed graphics page (the cursor stays on "GRAPHICS"),
// forwards an applied working copy and keeps the options menu at five items.
void sync_graphics_menu(uint8_t* rdram, const GraphicsMenuLock& lock);

}  // namespace vantorelium

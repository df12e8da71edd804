// The in-game PC option pages as the front end sees them: the graphics page's requests, the
// controls page's working copy and save report, the close command, the input-withholding flags,
// the menu input and the renderer options handed over at start-up.
#pragma once

#include "frontend/command_line.h"
#include "frontend/options.h"
#include "port/controls_view.h"
#include "port/game_render_context.h"
#include "port/graphics_menu.h"
#include "port/guest_hooks.h"
#include "port/menu_hooks.h"
#include "port/menu_input.h"

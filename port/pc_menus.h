// The in-game PC option menus as the front end sees them: the request queue of the graphics
// menu, the controls view's pending change, the close command, the input-withholding flags and
// the renderer options handed over at start-up.
//
// The overlays themselves are drawn by the renderer, which this build does not have yet: no
// overlay ever opens, so the queues stay empty unless code (or a test) feeds them.
#pragma once

#include <cstdint>
#include <optional>

#include "frontend/command_line.h"
#include "frontend/options.h"
#include "port/game_render_context.h"
#include "port/guest_hooks.h"

union SDL_Event;
struct recomp_context;

namespace vantorelium {

// What a settings request changes.
enum SettingsChange : int32_t {
    kChangeResolution = 0,
    kChangeAspect = 1,
    kChangeRefresh = 2,
    kChangeWindowMode = 3,
    kChangeMsaa = 4,
    kChangePresentationFilter = 5,
    kChangeTextureFilter = 6,
    kChangeAllGraphics = 12,
    kChangeControls = 13,
};

struct SettingsRequest {
    Settings settings;
    int32_t change = 0;
};

// A copy of `base` in which only the fields named by `change` come from `requested`.
Settings apply_settings_change(const Settings& base, const Settings& requested, int32_t change);

// Graphics menu.
void reset_graphics_menu(const Settings& settings);
void update_graphics_menu(const Settings& settings);
std::optional<SettingsRequest> take_graphics_request();
bool graphics_menu_active();
bool graphics_menu_holds_input();
void release_graphics_menu_input(bool inputs_down);

// Controls view.
std::optional<Settings> take_controls_request();
void report_controls_saved(bool saved);
bool controls_view_active();
bool controls_view_holds_input();
void release_controls_view_input(bool inputs_down);

// The in-game close command: returns and clears it.
bool take_close_request();

// Lets an open overlay react to an input event. Nothing is open in this build.
void route_menu_controller_event(const SDL_Event& event, bool from_port, int32_t family);

// Test access: queue a graphics-menu request or a controls change, or raise the close command,
// as the overlays do when the player acts.
void push_graphics_request_for_test(const SettingsRequest& request);
void set_controls_request_for_test(const Settings& settings);
void request_close_for_test();
// The settings the graphics menu shows now.
Settings graphics_menu_settings();

}  // namespace vantorelium


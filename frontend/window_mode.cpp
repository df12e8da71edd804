/*
 * Moves the game window between windowed and fullscreen and reports the resulting sizes.
 * set_fullscreen drives the switch: on the way in it saves the window's rectangle, then has
 * enter_fullscreen try a real 3840 x 2160 display mode, if the settings ask for that resolution,
 * and fall back on desktop fullscreen; on the way out it puts the rectangle back. The shared
 * settings and the graphics configuration change, and the size event is printed, only after the
 * window has switched. The functions share game_window, active_settings and saved_window_rect.
 */
#include "frontend/window_mode.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <cstdlib>

#include "frontend/event_log.h"
#include "frontend/options.h"
#include "frontend/shared_state.h"
#include "runtime/events.h"

namespace vantorelium {

namespace {

constexpr int kUhdWidth = 3840;
constexpr int kUhdHeight = 2160;
constexpr int32_t kResolution2160p = 5;

bool try_exclusive_uhd() {
    const int home = SDL_GetWindowDisplayIndex(game_window);
    const int displays = SDL_GetNumVideoDisplays();
    bool found = false;
    SDL_DisplayMode taken{};
    int taken_display = -1;
    int taken_distance = 1000;
    for (int d = 0; d < displays; ++d) {
        SDL_DisplayMode current{};
        // Each display's modes are measured against its own current refresh rate, or 60 when that
        // cannot be read.
        const int wanted = SDL_GetCurrentDisplayMode(d, &current) == 0 ? current.refresh_rate : 60;
        const int modes = SDL_GetNumDisplayModes(d);
        for (int m = 0; m < modes; ++m) {
            SDL_DisplayMode mode{};
            if (SDL_GetDisplayMode(d, m, &mode) != 0 || mode.w != kUhdWidth || mode.h != kUhdHeight) {
                continue;
            }
            const int distance = std::abs(mode.refresh_rate - wanted);
            bool take = false;
            // The window's own display wins over others whatever the rate; otherwise the nearest
            // rate wins, and the earlier mode on a tie. On a display running at 60, modes of 144,
            // 120 and 60 have distances 84, 60 and 0, so the last is taken.
            if (!found) {
                take = true;
            } else if (d == home && taken_display != home) {
                take = true;
            } else if ((d == home) == (taken_display == home) && distance < taken_distance) {
                take = true;
            }
            if (take) {
                found = true;
                taken = mode;
                taken_display = d;
                taken_distance = distance;
            }
        }
    }
    if (!found) {
        return false;
    }
    // SDL goes fullscreen on the display the window is on, so the window moves there first; the
    // mode is set before the switch that uses it.
    const int centred = static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(taken_display));
    SDL_SetWindowPosition(game_window, centred, centred);
    if (SDL_SetWindowDisplayMode(game_window, &taken) != 0 || SDL_SetWindowFullscreen(game_window, SDL_WINDOW_FULLSCREEN) != 0) {
        return false;
    }
    SDL_PumpEvents();
    SDL_DisplayMode now{};
    int drawable_w = 0;
    int drawable_h = 0;
    SDL_Vulkan_GetDrawableSize(game_window, &drawable_w, &drawable_h);
    // Success of the calls is not enough: the display, its mode and the drawable's pixels must
    // match what was asked for, else enter_fullscreen goes on to desktop fullscreen.
    return SDL_GetWindowDisplayIndex(game_window) == taken_display &&
           SDL_GetCurrentDisplayMode(taken_display, &now) == 0 && now.w == kUhdWidth && now.h == kUhdHeight &&
           drawable_w == kUhdWidth && drawable_h == kUhdHeight;
}

}  // namespace

void remember_window_rect() {
    SDL_GetWindowPosition(game_window, &saved_window_rect.x, &saved_window_rect.y);
    SDL_GetWindowSize(game_window, &saved_window_rect.w, &saved_window_rect.h);
}

bool enter_fullscreen(std::string& kind) {
    if (active_settings.graphics.resolution == kResolution2160p && try_exclusive_uhd()) {
        kind = "exclusive-uhd";
        return true;
    }
    if (SDL_SetWindowFullscreen(game_window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        return false;
    }
    kind = "desktop";
    return true;
}

bool set_fullscreen(bool fullscreen) {
    std::string kind = "none";
    if (fullscreen) {
        // Saved before the switch, since the size read afterwards would be the fullscreen one.
        remember_window_rect();
        if (!enter_fullscreen(kind)) {
            SDL_SetWindowFullscreen(game_window, 0);
            SDL_SetWindowPosition(game_window, saved_window_rect.x, saved_window_rect.y);
            SDL_SetWindowSize(game_window, saved_window_rect.w, saved_window_rect.h);
            return false;
        }
    } else {
        if (SDL_SetWindowFullscreen(game_window, 0) != 0) {
            return false;
        }
        // Drops the mode an exclusive switch may have set, so that it does not stay with the
        // window.
        SDL_SetWindowDisplayMode(game_window, nullptr);
        SDL_SetWindowSize(game_window, saved_window_rect.w, saved_window_rect.h);
        SDL_SetWindowPosition(game_window, saved_window_rect.x, saved_window_rect.y);
    }
    // print_surface_dimensions reads window_mode from here, so this must come before it.
    active_settings.graphics.window_mode = fullscreen ? 1 : 0;
    GraphicsConfig config = current_graphics_config();
    config.window_mode = fullscreen ? 1 : 0;
    push_graphics_config(config);
    print_surface_dimensions(kind);
    return true;
}

void print_surface_dimensions(const std::string& fullscreen_kind) {
    int window_w = 0;
    int window_h = 0;
    int drawable_w = 0;
    int drawable_h = 0;
    SDL_GetWindowSize(game_window, &window_w, &window_h);
    SDL_Vulkan_GetDrawableSize(game_window, &drawable_w, &drawable_h);
    const std::optional<double> scale = resolution_scale_for(active_settings.graphics.resolution);
    // 240 lines times the scale, cut to an integer: a scale of 9 gives 2160. Without a scale for
    // the setting it is 0.
    const int64_t internal_height = scale ? static_cast<int64_t>(240.0 * *scale) : 0;
    const int display = SDL_GetWindowDisplayIndex(game_window);
    SDL_DisplayMode mode{};
    int display_w = 0;
    int display_h = 0;
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0) {
        display_w = mode.w;
        display_h = mode.h;
    }
    EventLine("graphics_surface_dimensions")
        .text("run_id", run_id())
        .number("window_width", window_w)
        .number("window_height", window_h)
        .number("drawable_width", drawable_w)
        .number("drawable_height", drawable_h)
        .number("requested_internal_height", internal_height)
        .text("aspect", active_settings.graphics.aspect == 1 ? "16:9" : "4:3")
        .text("window_mode", active_settings.graphics.window_mode == 1 ? "fullscreen" : "windowed")
        .text("fullscreen_kind", fullscreen_kind)
        .number("display_index", display)
        .number("display_width", display_w)
        .number("display_height", display_h)
        .write(stdout);
}

}  // namespace vantorelium

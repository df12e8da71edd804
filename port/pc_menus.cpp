/*
 * Holds the state that the option pages and the front end share. Each page has one object with its
 * own mutex; settings, requests and the input hold are touched under that lock, while the active
 * flags and the close flag are atomic and can be polled without it. Requests are stored here until
 * a take function hands each one over once. Merging a request into settings is a separate step
 * that touches none of this state.
 */
#include "port/pc_menus.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace vantorelium {

namespace {

struct GraphicsMenu {
    std::mutex mutex;
    Settings current;
    std::deque<SettingsRequest> requests;
    std::atomic<bool> active{false};
    bool holds_input = false;
};

struct ControlsView {
    std::mutex mutex;
    // One slot, not a queue: a second request replaces one not yet taken, whereas graphics
    // requests wait in line.
    std::optional<Settings> pending;
    std::atomic<bool> active{false};
    bool holds_input = false;
};

GraphicsMenu& graphics_menu() {
    static GraphicsMenu menu;
    return menu;
}

ControlsView& controls_view() {
    static ControlsView view;
    return view;
}

std::atomic<bool> g_close_request{false};


}  // namespace

// Copies from `requested` just the group that `change` names, so stale values in the rest of it
// cannot undo newer ones in `base`. With kChangeMsaa, base at 2 samples and requested at 4 gives
// 4, and the resolution stays that of base. An unknown change returns base as it was.
Settings apply_settings_change(const Settings& base, const Settings& requested, int32_t change) {
    Settings out = base;
    GraphicsSettings& g = out.graphics;
    const GraphicsSettings& r = requested.graphics;
    switch (change) {
        case kChangeResolution: g.resolution = r.resolution; break;
        case kChangeAspect: g.aspect = r.aspect; break;
        case kChangeRefresh: g.refresh = r.refresh; break;
        case kChangeWindowMode: g.window_mode = r.window_mode; break;
        case kChangeMsaa: g.msaa_samples = r.msaa_samples; break;
        case kChangePresentationFilter: g.presentation_filter = r.presentation_filter; break;
        case kChangeTextureFilter: g.three_point = r.three_point; break;
        // A graphics field missing from this list keeps its base value, so a new option needs a
        // line here as well as its own case.
        case kChangeAllGraphics:
            g.resolution = r.resolution;
            g.aspect = r.aspect;
            g.refresh = r.refresh;
            g.window_mode = r.window_mode;
            g.msaa_samples = r.msaa_samples;
            g.presentation_filter = r.presentation_filter;
            g.three_point = r.three_point;
            break;
        case kChangeControls:
            out.family_override = requested.family_override;
            out.bindings = requested.bindings;
            out.magic = requested.magic;
            break;
        default: break;
    }
    return out;
}

void reset_graphics_menu(const Settings& settings) {
    GraphicsMenu& m = graphics_menu();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.current = settings;
    m.requests.clear();
    m.active = false;
    m.holds_input = false;
}

void update_graphics_menu(const Settings& settings) {
    GraphicsMenu& m = graphics_menu();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.current = settings;
}

Settings graphics_menu_settings() {
    GraphicsMenu& m = graphics_menu();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.current;
}

std::optional<SettingsRequest> take_graphics_request() {
    GraphicsMenu& m = graphics_menu();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.requests.empty()) {
        return std::nullopt;
    }
    SettingsRequest r = m.requests.front();
    m.requests.pop_front();
    return r;
}

bool graphics_menu_active() { return graphics_menu().active.load(); }

bool graphics_menu_holds_input() {
    GraphicsMenu& m = graphics_menu();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.holds_input;
}

// The hold ends when the page is closed and no input is down. With the page closed but a button
// still pressed it stays, and a later call has to clear it.
void release_graphics_menu_input(bool inputs_down) {
    GraphicsMenu& m = graphics_menu();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.active && !inputs_down) {
        m.holds_input = false;
    }
}

std::optional<Settings> take_controls_request() {
    ControlsView& v = controls_view();
    std::lock_guard<std::mutex> lock(v.mutex);
    std::optional<Settings> r = v.pending;
    // Copying an optional leaves the source filled, so this reset is what stops the same request
    // from being taken twice.
    v.pending.reset();
    return r;
}

void report_controls_saved(bool) {
    // No controls view is ever open in this build, so there is nobody to tell.
}

bool controls_view_active() { return controls_view().active.load(); }

bool controls_view_holds_input() {
    ControlsView& v = controls_view();
    std::lock_guard<std::mutex> lock(v.mutex);
    return v.holds_input;
}

void release_controls_view_input(bool inputs_down) {
    ControlsView& v = controls_view();
    std::lock_guard<std::mutex> lock(v.mutex);
    if (!v.active && !inputs_down) {
        v.holds_input = false;
    }
}

// Reading and clearing are one atomic step, so a request arriving in between is not lost; several
// made before a call count as one.
bool take_close_request() { return g_close_request.exchange(false); }

void route_menu_controller_event(const SDL_Event&, bool, int32_t) {}

void push_graphics_request_for_test(const SettingsRequest& request) {
    GraphicsMenu& m = graphics_menu();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.requests.push_back(request);
}

void set_controls_request_for_test(const Settings& settings) {
    ControlsView& v = controls_view();
    std::lock_guard<std::mutex> lock(v.mutex);
    v.pending = settings;
}

void request_close_for_test() { g_close_request = true; }

}  // namespace vantorelium

bool vantorelium_controls_view_hook(uint8_t*, recomp_context*) {
    return vantorelium::controls_view_active() || vantorelium::graphics_menu_active();
}

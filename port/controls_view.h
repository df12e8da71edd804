// The controls page inside the game's options menu: a working copy of the controller layout, the
// face buttons of three game actions and the magic button, applied as a settings request and
// answered by the front end's save report. Same callers as the graphics page; when both locks are
// needed the graphics page's is taken first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "frontend/options.h"

namespace vantorelium {

inline constexpr int32_t kControlsRowLayout = 0;
inline constexpr int32_t kControlsRowMagic = 4;
inline constexpr int32_t kControlsRowDefaults = 5;
inline constexpr int32_t kControlsRowDiscard = 6;
inline constexpr int32_t kControlsRowApply = 7;

// Button indices: 0 left trigger, 1 right trigger, 2 left shoulder, 3 right shoulder, 4-7 the
// face buttons 0-3. Rows: 0 layout, 1 "DROP SELECT" (bindings slot 0), 2 "SLIDE BACK" (slot 1),
// 3 "RESTART PUZZLE" (slot 3), 4 "MAGIC", 5 "DEFAULTS", 6 "DISCARD", 7 "APPLY".
struct ControlsView {
    Settings in_force;
    Settings working;
    int32_t controller_family = 0;
    int32_t input_family = 0;
    int32_t row = 1;
    bool capturing = false;
    bool saving = false;
    bool close_requested = false;
    bool leave_pending = false;
    std::optional<Settings> pending;
    std::string message;

    ControlsView(const Settings& settings, int32_t family)
        : in_force(settings), working(settings), controller_family(family), input_family(family) {}
    bool operator==(const ControlsView&) const = default;

    bool has_changes() const;
    int32_t layout_family() const;
    int32_t prompt_family() const;
    // The translated layout text, "AUTO XBOX" or "PS".
    std::string layout_text() const;
    // The button index of the action on row 1-4 in the working copy; -1 for other rows.
    int32_t action_button(int32_t action_row) const;
    // The names of the four action buttons (rows 1 to 4) in `family`'s own words.
    std::array<std::string, 4> binding_labels(int32_t family) const;
    // The English status line.
    std::string status_text() const;

    void set_input_family(int32_t family);
    void move_vertical(int32_t step);
    void move_horizontal(int32_t step);
    void cycle_layout(int32_t step);
    void activate();
    void capture(int32_t button);
    void back();
    void on_saved(bool saved);
};

// The override texts a layout steps through, "auto" first.
inline constexpr std::array<const char*, 5> kLayoutOverrides = {"auto", "keyboard", "xbox", "playstation",
                                                                  "nintendo-switch"};

void open_controls_view(const Settings& settings, int32_t family);
// 0 up, 1 down, 2 left, 3 right, 4 select, 5 back, 6 cancel a capture.
void controls_view_action(int32_t action);
void controls_view_capture(int32_t button, int32_t family);
void set_controls_view_input_family(int32_t family);
std::optional<Settings> take_controls_request();
void report_controls_saved(bool saved);
bool controls_view_active();
bool controls_view_holds_input();
void release_controls_view_input(bool inputs_held);
std::optional<ControlsView> snapshot_controls_view();

}  // namespace vantorelium

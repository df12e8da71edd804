// The graphics page inside the game's options menu: a working copy of the seven graphics
// options, applied as a settings request that the front end's main loop saves and answers with
// the settings in force. The input router drives it from the main thread; the options-menu hook
// opens and syncs it and the overlay draws copies of it from the game thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/options.h"

namespace vantorelium {

// What a settings request takes over from its settings.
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

// A copy of `in_force` in which only the fields named by `change` come from `requested`; any
// other change value takes nothing over.
Settings apply_settings_change(const Settings& in_force, const Settings& requested, int32_t change);

enum GraphicsMenuAction : int32_t {
    kActionUp = 0,
    kActionDown = 1,
    kActionLeft = 2,
    kActionRight = 3,
    kActionSelect = 4,
    kActionBack = 5,
    kActionCancelCapture = 6,  // the controls view only
};

inline constexpr int32_t kEditorOpen = 1;
inline constexpr int32_t kEditorClosed = 2;
inline constexpr int32_t kRowApply = 7;
inline constexpr int32_t kRowBack = 8;        // "DISCARD" in the confirm mode
inline constexpr int32_t kRowKeepEditing = 9;  // the confirm mode only

bool is_restart_row(int32_t row);

// Rows 0-6 edit resolution, aspect, frame rate, window, MSAA, presentation and texture filter;
// 7 is "APPLY", 8 "BACK" (or "DISCARD"), 9 "KEEP EDITING". Leaving with unapplied changes
// enters the confirm mode, which offers only rows 7 to 9.
struct GraphicsEditor {
    int32_t row = 0;
    bool saving = false;
    std::string message;
    int32_t state = kEditorOpen;
    Settings in_force;
    Settings working;
    int32_t return_row = 0;
    bool confirm = false;
    std::optional<Settings> pending;

    explicit GraphicsEditor(const Settings& settings) : in_force(settings), working(settings) {}
    bool operator==(const GraphicsEditor&) const = default;

    std::vector<std::string> row_labels() const;
    // The English value text of row 0-6 of the working copy ("" for other rows).
    std::string value_text(int32_t value_row) const;
    bool needs_restart() const;
    bool has_changes() const;
    // The English status line the page shows under the rows.
    std::string status_text() const;

    void move_vertical(int32_t step);
    void move_horizontal(int32_t step);
    void activate(int32_t target_row);
    void back();
    void leave_confirm();
    void on_settings_in_force(const Settings& settings);

private:
    void step_value(int32_t value_row, int32_t step);
};

// ---- the page as the process sees it --------------------------------------------------------

// Start-up: the settings read from the options file; closes any editor and empties the queue.
void reset_graphics_menu(const Settings& settings);
// After each request the main loop handled: the settings in force after the attempt.
void update_graphics_menu(const Settings& settings);
std::optional<SettingsRequest> take_graphics_request();
bool graphics_menu_active();
bool graphics_menu_holds_input();
// Once per main-loop pass: lets the game have its input again once the page has closed and
// nothing is held.
void release_graphics_menu_input(bool inputs_held);
void graphics_menu_action(int32_t action);
void set_graphics_menu_input_family(int32_t family);
// The family whose button names the page's prompts use.
int32_t graphics_menu_prompt_family();
std::optional<GraphicsEditor> snapshot_graphics_menu();
// The settings the page would start a new editor from.
Settings graphics_menu_settings();

// ---- for the options-menu hook ------------------------------------------------------------

// Every step below must be made while `GraphicsMenuLock` is held.
class GraphicsMenuLock {
public:
    GraphicsMenuLock();
    ~GraphicsMenuLock();
    GraphicsMenuLock(const GraphicsMenuLock&) = delete;
    GraphicsMenuLock& operator=(const GraphicsMenuLock&) = delete;
};

// The editor, or null while the page is closed.
GraphicsEditor* locked_graphics_editor(const GraphicsMenuLock&);
// A new editor from the menu's settings, the family of the active controller.
void open_graphics_editor(const GraphicsMenuLock&);
// Drops the editor; the input hold stays for the main loop to release.
void destroy_graphics_editor(const GraphicsMenuLock&);
// Queues the editor's applied working copy, when it holds one.
void forward_pending_graphics(const GraphicsMenuLock&);
const Settings& locked_graphics_settings(const GraphicsMenuLock&);

}  // namespace vantorelium

/*
 * Keeps the graphics options page: an editor with a working copy of the settings, and one
 * mutex-guarded state that also holds the settings in force and a queue of save requests. Input
 * actions change the working copy; applying puts it in the editor's pending field, from where it
 * moves to the queue. The consumer takes the request and reports the resulting settings through
 * update_graphics_menu, which ends the saving state and tells success from failure by comparing
 * graphics fields. The options-menu hook works on the same state under GraphicsMenuLock.
 */
#include "port/graphics_menu.h"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>

#include "common/controller_family.h"
#include "port/controller_view.h"

namespace vantorelium {

namespace {

constexpr int32_t kValueRows = 7;
// The seven value rows plus APPLY and BACK; row 9 exists only in confirm mode, so normal movement
// must not reach it.
constexpr int32_t kNormalRows = 9;
constexpr std::array<int32_t, 4> kMsaaSteps = {0, 2, 4, 8};
constexpr std::array<const char*, 6> kResolutionTexts = {"AUTO", "240P", "720P", "1080P", "1440P", "2160P"};
constexpr std::array<const char*, 2> kAspectTexts = {"4:3", "16:9"};
constexpr std::array<const char*, 5> kRefreshTexts = {"ORIGINAL", "30 FPS", "60 FPS", "120 FPS", "UNLIMITED"};
constexpr std::array<const char*, 2> kWindowTexts = {"WINDOWED", "FULLSCREEN"};
constexpr std::array<const char*, 3> kPresentationTexts = {"NEAREST", "LINEAR", "PIXEL"};
// The order must match the row cases in value_text, step_value and is_restart_row.
constexpr std::array<const char*, kValueRows> kRowLabels = {
    "RESOLUTION", "ASPECT", "FRAME RATE", "WINDOW", "MSAA", "PRESENT FILTER", "TEXTURE FILTER"};

// The remainder of a negative value is negative in C++, hence the second addition: wrap(-1, 9)
// gives -1, then 8, and wrap(9, 9) gives 0. The count must be positive.
int32_t wrap(int32_t value, int32_t count) { return ((value % count) + count) % count; }

// The value of an enumerated field stepped by `step` over `count` values, wrapping both ways.
void step_enumerated(int32_t& value, int32_t step, int32_t count) { value = wrap(value + step, count); }

template <size_t N>
std::string table_text(const std::array<const char*, N>& texts, int32_t value) {
    // A value outside the table, as settings may carry, shows as empty text instead of reading
    // past the array.
    return value >= 0 && static_cast<size_t>(value) < N ? texts[static_cast<size_t>(value)] : "";
}

// Window mode and both filters are left out because they do not call for a restart; keep the
// fields in step with is_restart_row.
bool restart_fields_differ(const GraphicsSettings& a, const GraphicsSettings& b) {
    return a.resolution != b.resolution || a.aspect != b.aspect || a.refresh != b.refresh ||
           a.msaa_samples != b.msaa_samples;
}

// Confirm mode: the cursor cycles 7 -> 8 -> 9 -> 7 downwards.
int32_t confirm_cycle(int32_t row, int32_t step) {
    // A row outside 7 to 9 counts as position 0. From row 9 a step of 1 gives position 3, which
    // wraps to row 7; from row 7 a step of -1 gives row 9.
    const int32_t position = row >= kRowApply && row <= kRowKeepEditing ? row - kRowApply : 0;
    return kRowApply + wrap(position + (step > 0 ? 1 : -1), 3);
}

// The mutex guards settings, editor and requests. The three atomics can also be read without it,
// so the input queries need not wait for a thread that holds the lock.
struct GraphicsMenuState {
    std::mutex mutex;
    Settings settings;
    std::optional<GraphicsEditor> editor;
    std::deque<SettingsRequest> requests;
    std::atomic<bool> active{false};
    std::atomic<bool> holds_input{false};
    std::atomic<int32_t> input_family{0};
};

GraphicsMenuState& state() {
    static GraphicsMenuState s;
    return s;
}

// The caller must hold the mutex. Clearing pending after the copy makes one apply queue one
// request; the editor stays in its saving state until settings come back.
void forward_pending(GraphicsMenuState& s) {
    if (s.editor && s.editor->pending) {
        s.requests.push_back(SettingsRequest{*s.editor->pending, kChangeAllGraphics});
        s.editor->pending.reset();
    }
}

}  // namespace

// Starting from the settings in force keeps unapplied edits to other fields out of the result. A
// change value without a case, such as 8, returns those settings unchanged.
Settings apply_settings_change(const Settings& in_force, const Settings& requested, int32_t change) {
    Settings out = in_force;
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
        case kChangeAllGraphics: g = r; break;
        case kChangeControls:
            out.family_override = requested.family_override;
            out.bindings = requested.bindings;
            out.magic = requested.magic;
            break;
        default: break;
    }
    return out;
}

bool is_restart_row(int32_t row) { return row == 0 || row == 1 || row == 2 || row == 4; }

// ---- the editor -----------------------------------------------------------------------------

std::vector<std::string> GraphicsEditor::row_labels() const {
    std::vector<std::string> labels(kRowLabels.begin(), kRowLabels.end());
    labels.emplace_back("APPLY");
    if (confirm) {
        labels.emplace_back("DISCARD");
        labels.emplace_back("KEEP EDITING");
    } else {
        labels.emplace_back("BACK");
    }
    return labels;
}

std::string GraphicsEditor::value_text(int32_t value_row) const {
    const GraphicsSettings& g = working.graphics;
    switch (value_row) {
        case 0: return table_text(kResolutionTexts, g.resolution);
        case 1: return table_text(kAspectTexts, g.aspect);
        case 2: return table_text(kRefreshTexts, g.refresh);
        case 3: return table_text(kWindowTexts, g.window_mode);
        case 4: return g.msaa_samples == 0 ? "OFF" : std::to_string(g.msaa_samples) + "X";
        case 5: return table_text(kPresentationTexts, g.presentation_filter);
        case 6: return g.three_point ? "3-POINT" : "LINEAR";
        default: return "";
    }
}

bool GraphicsEditor::needs_restart() const { return restart_fields_differ(working.graphics, in_force.graphics); }

bool GraphicsEditor::has_changes() const { return !(working.graphics == in_force.graphics); }

// A message hides the other texts until it is cleared. With no message, unapplied changes come
// first; otherwise the text describes the highlighted row.
std::string GraphicsEditor::status_text() const {
    if (!message.empty()) return message;
    if (has_changes()) return needs_restart() ? "APPLY THEN RESTART" : "CHANGES NOT APPLIED";
    return is_restart_row(row) ? "APPLIES AFTER RESTART" : "APPLIES NOW";
}

void GraphicsEditor::move_vertical(int32_t step) {
    if (saving || state == kEditorClosed || step == 0) return;
    // In normal mode, moving up from row 0 gives wrap(-1, 9), which is row 8, BACK.
    row = confirm ? confirm_cycle(row, step) : wrap(row + step, kNormalRows);
}

void GraphicsEditor::step_value(int32_t value_row, int32_t step) {
    GraphicsSettings& g = working.graphics;
    switch (value_row) {
        case 0: step_enumerated(g.resolution, step, static_cast<int32_t>(kResolutionTexts.size())); break;
        case 1: step_enumerated(g.aspect, step, static_cast<int32_t>(kAspectTexts.size())); break;
        case 2: step_enumerated(g.refresh, step, static_cast<int32_t>(kRefreshTexts.size())); break;
        case 3: step_enumerated(g.window_mode, step, static_cast<int32_t>(kWindowTexts.size())); break;
        case 4: {
            // A sample count not in the table is treated as position 0, so stepping forward from
            // it gives 2. From 8, position 3 plus 1 wraps to 0, shown as OFF.
            int32_t position = 0;
            for (size_t i = 0; i < kMsaaSteps.size(); ++i) {
                if (kMsaaSteps[i] == g.msaa_samples) position = static_cast<int32_t>(i);
            }
            g.msaa_samples = kMsaaSteps[static_cast<size_t>(wrap(position + step, 4))];
            break;
        }
        case 5: step_enumerated(g.presentation_filter, step, static_cast<int32_t>(kPresentationTexts.size())); break;
        // With two states, either direction gives the same result, so the step is ignored.
        case 6: g.three_point = !g.three_point; break;
        default: break;
    }
}

void GraphicsEditor::move_horizontal(int32_t step) {
    if (state != kEditorOpen || saving || step == 0) return;
    if (confirm) {
        row = confirm_cycle(row, step);
    } else if (row >= 0 && row < kValueRows) {
        step_value(row, step);
        // Drops an old result such as SAVED, so that the status line reports the new change.
        message.clear();
    } else if (row == kRowApply || row == kRowBack) {
        row = row == kRowApply ? kRowBack : kRowApply;
    }
}

void GraphicsEditor::activate(int32_t target_row) {
    if (saving || state == kEditorClosed || target_row < 0) return;
    // Confirm mode accepts rows 7 to 9 and normal mode rows 0 to 8, so a directly chosen row
    // cannot bypass the confirmation.
    if (confirm ? (target_row < kRowApply || target_row > kRowKeepEditing) : target_row > kRowBack) return;
    row = target_row;
    if (target_row == kRowApply) {
        if (!has_changes()) return;
        // Only a copy is handed over; in_force stays as it was until the answer arrives. The
        // saving flag blocks movement, activation and back meanwhile, and confirm is left set so
        // that a successful save can also close the page.
        pending = working;
        saving = true;
        message = "SAVING";
    } else if (target_row == kRowBack && confirm) {
        working = in_force;
        confirm = false;
        row = 0;
        state = kEditorClosed;
    } else if (target_row == kRowBack) {
        if (!has_changes()) {
            row = 0;
            state = kEditorClosed;
        } else {
            confirm = true;
            return_row = kRowBack;
            row = kRowApply;
            message.clear();
        }
    } else if (target_row == kRowKeepEditing) {
        leave_confirm();
    } else {
        step_value(target_row, 1);
        message.clear();
    }
}

void GraphicsEditor::back() {
    if (saving || state == kEditorClosed) return;
    if (confirm) {
        leave_confirm();
    } else if (has_changes()) {
        // Remembers the row so that leave_confirm can return the cursor to where editing stopped.
        return_row = row;
        row = kRowApply;
        confirm = true;
        message.clear();
    } else {
        row = 0;
        state = kEditorClosed;
    }
}

void GraphicsEditor::leave_confirm() {
    row = return_row;
    confirm = false;
    message.clear();
}

void GraphicsEditor::on_settings_in_force(const Settings& settings) {
    // The edits and both comparisons must be taken before in_force and working are overwritten
    // below; afterwards there would be nothing left to compare.
    const GraphicsSettings edited = working.graphics;
    const bool differs = !(edited == in_force.graphics);
    const bool restart = restart_fields_differ(edited, in_force.graphics);
    in_force = settings;
    working = settings;
    if (saving) {
        saving = false;
        // Success means that the graphics settings now in force equal the edited ones; differences
        // in controls do not count.
        if (settings.graphics == edited) {
            message = restart ? "SAVED RESTART REQUIRED" : "SAVED";
            if (confirm) {
                confirm = false;
                row = 0;
                state = kEditorClosed;
            }
        } else {
            // Restores the edits after a failed save so that they can be applied again; a confirm
            // mode in progress stays open.
            working.graphics = edited;
            message = "SAVE FAILED TRY AGAIN";
        }
    } else if (differs) {
        // An update that answers no save must not discard edits in progress: graphics fields keep
        // them, while the other settings take the new values. Without edits, working simply
        // follows the update.
        working.graphics = edited;
    }
}

// ---- the page -------------------------------------------------------------------------------

void reset_graphics_menu(const Settings& settings) {
    GraphicsMenuState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settings = settings;
    s.editor.reset();
    s.requests.clear();
    s.active = false;
    s.holds_input = false;
}

void update_graphics_menu(const Settings& settings) {
    GraphicsMenuState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settings = settings;
    if (s.editor) s.editor->on_settings_in_force(settings);
}

// Requests leave in the order they were queued; an empty queue gives no value.
std::optional<SettingsRequest> take_graphics_request() {
    GraphicsMenuState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.requests.empty()) return std::nullopt;
    SettingsRequest request = std::move(s.requests.front());
    s.requests.pop_front();
    return request;
}

bool graphics_menu_active() { return state().active.load(); }

bool graphics_menu_holds_input() { return state().holds_input.load(); }

void release_graphics_menu_input(bool inputs_held) {
    GraphicsMenuState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Both conditions are needed: a button still held from closing the page would otherwise reach
    // the game as soon as the page is gone.
    if (!s.active.load() && !inputs_held) s.holds_input = false;
}

void graphics_menu_action(int32_t action) {
    GraphicsMenuState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.editor) return;
    GraphicsEditor& e = *s.editor;
    switch (action) {
        case kActionUp: e.move_vertical(-1); break;
        case kActionDown: e.move_vertical(1); break;
        case kActionLeft: e.move_horizontal(-1); break;
        case kActionRight: e.move_horizontal(1); break;
        case kActionSelect: e.activate(e.row); break;
        case kActionBack: e.back(); break;
        default: break;
    }
    // The editor only fills its pending field, so the queue is served after the action, under the
    // same lock.
    forward_pending(s);
}

void set_graphics_menu_input_family(int32_t family) { state().input_family = family; }

int32_t graphics_menu_prompt_family() {
    GraphicsMenuState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t family = s.input_family.load();
    // A family of 0 is returned as it is, whatever the override says; the override replaces only a
    // nonzero family, and "auto" leaves that unchanged too.
    if (family != 0 && s.settings.family_override != "auto") {
        return controller_family_from_name("", s.settings.family_override.c_str());
    }
    return family;
}

// Returns a copy, so the caller can read it after the lock is released while input goes on
// changing the editor.
std::optional<GraphicsEditor> snapshot_graphics_menu() {
    GraphicsMenuState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.editor;
}

Settings graphics_menu_settings() {
    GraphicsMenuState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.settings;
}

// ---- for the options-menu hook ------------------------------------------------------------

GraphicsMenuLock::GraphicsMenuLock() { state().mutex.lock(); }
// The mutex is not recursive: while this lock is held, the same thread must not call the page
// functions that lock for themselves, such as update_graphics_menu. The lock must also end on the
// thread that took it.
GraphicsMenuLock::~GraphicsMenuLock() { state().mutex.unlock(); }

// The unused parameter makes callers show that they hold the lock. The pointer must not outlive
// it, since another thread may then reset the editor.
GraphicsEditor* locked_graphics_editor(const GraphicsMenuLock&) {
    GraphicsMenuState& s = state();
    return s.editor ? &*s.editor : nullptr;
}

void open_graphics_editor(const GraphicsMenuLock&) {
    GraphicsMenuState& s = state();
    // Replaces an editor that is already there, along with its unapplied edits.
    s.editor.emplace(s.settings);
    s.input_family = active_controller_family_or_keyboard();
    s.active = true;
    s.holds_input = true;
}

void destroy_graphics_editor(const GraphicsMenuLock&) {
    GraphicsMenuState& s = state();
    // A pending request still inside the editor is lost here, so forward_pending_graphics has to
    // come first.
    s.editor.reset();
    s.active = false;
}

void forward_pending_graphics(const GraphicsMenuLock&) { forward_pending(state()); }

// Refers to the shared settings, which update_graphics_menu overwrites in place; copy what is
// needed beyond the lock.
const Settings& locked_graphics_settings(const GraphicsMenuLock&) { return state().settings; }

}  // namespace vantorelium

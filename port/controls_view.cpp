/*
 * Keeps one page state behind a mutex; the free functions lock it and forward to the page's
 * methods. Edits go to `working`, while `in_force` holds the settings the page opened with or last
 * saved. Applying copies `working` into `pending` and sets `saving`, which blocks edits until
 * report_controls_saved answers the request that take_controls_request hands out. The methods only
 * raise `close_requested`; the free functions then drop the page. `active` ends with the page, but
 * `holds_input` lasts until release_controls_view_input is told that nothing is held.
 */
#include "port/controls_view.h"

#include <atomic>
#include <mutex>

#include "common/controller_family.h"
#include "port/controller_view.h"
#include "port/graphics_menu.h"
#include "port/menu_translations.h"

namespace vantorelium {

namespace {

struct ControlsViewState {
    std::mutex mutex;
    std::optional<ControlsView> view;
    std::atomic<bool> active{false};
    std::atomic<bool> holds_input{false};
};

ControlsViewState& state() {
    static ControlsViewState s;
    return s;
}

// The caller must hold the mutex. `holds_input` stays set, so the press that closed the page still
// belongs to it until it is let go.
void close_if_requested(ControlsViewState& s) {
    if (s.view && s.view->close_requested) {
        s.view.reset();
        s.active = false;
    }
}

int32_t family_of_override(const std::string& override_text) {
    return controller_family_from_name("", override_text.c_str());
}

}  // namespace

bool ControlsView::has_changes() const {
    return working.family_override != in_force.family_override || working.magic != in_force.magic ||
           working.bindings != in_force.bindings;
}

int32_t ControlsView::layout_family() const {
    return working.family_override == "auto" ? controller_family : family_of_override(working.family_override);
}

// Keyboard input gives 0 whatever the override says. The override comes from `in_force`, so a
// layout edit that is not yet applied leaves the prompts as they are.
int32_t ControlsView::prompt_family() const {
    if (input_family == 0) return 0;
    return in_force.family_override == "auto" ? input_family : family_of_override(in_force.family_override);
}

std::string ControlsView::layout_text() const {
    const int32_t family = layout_family();
    const std::string name = family == 0 ? translate_text("KEYS") : family == 1 ? "XBOX" : family == 2 ? "PS" : "SWITCH";
    return working.family_override == "auto" ? translate_text("AUTO") + " " + name : name;
}

int32_t ControlsView::action_button(int32_t action_row) const {
    switch (action_row) {
        case 1: return working.bindings[0] + 4;
        case 2: return working.bindings[1] + 4;
        case 3: return working.bindings[3] + 4;
        case kControlsRowMagic: return working.magic;
        default: return -1;
    }
}

std::array<std::string, 4> ControlsView::binding_labels(int32_t family) const {
    std::array<std::string, 4> labels;
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t button = action_button(i + 1);
        // The range is checked before the cast, so a negative index gives "?" and not a huge
        // unsigned one.
        labels[static_cast<size_t>(i)] = button >= 0 && button <= 7 ? view_button_label(family, static_cast<unsigned>(button)) : "?";
    }
    return labels;
}

// The first match wins: a stored message hides the shared-button hint, and that hint hides the
// texts below it.
std::string ControlsView::status_text() const {
    if (saving) return "SAVING";
    if (capturing) return "PRESS BUTTON";
    if (!message.empty()) return message;
    if (row >= 1 && row <= kControlsRowMagic) {
        const int32_t mine = action_button(row);
        int count = 0;
        // The row counts itself, so a clash starts at 2: with bindings[3] = 2 and magic = 6, rows
        // 3 and 4 both give button 6.
        for (int32_t r = 1; r <= kControlsRowMagic; ++r) count += action_button(r) == mine ? 1 : 0;
        if (count > 1) return "SHARED BUTTON";
    }
    if (row == 3 && !has_changes()) return "PUZZLE ONLY";
    return has_changes() ? "CHANGES NOT APPLIED" : "SELECT ACTION";
}

void ControlsView::set_input_family(int32_t family) {
    input_family = family;
    // Keyboard input leaves the last controller family in place, so an "auto" layout goes on
    // naming that controller.
    if (family != 0) controller_family = family;
}

void ControlsView::move_vertical(int32_t step) {
    if (capturing || saving) return;
    // The second modulo handles negative steps: from row 0, step -1 gives -1, then 7.
    row = ((row + step) % 8 + 8) % 8;
}

void ControlsView::move_horizontal(int32_t step) {
    if (row == kControlsRowLayout) {
        cycle_layout(step);
    } else if (row >= kControlsRowDefaults) {
        move_vertical(step);
    }
}

void ControlsView::cycle_layout(int32_t step) {
    if (capturing || saving) return;
    // An override text that is not in the list counts as "auto", position 0.
    int32_t position = 0;
    for (size_t i = 0; i < kLayoutOverrides.size(); ++i) {
        if (working.family_override == kLayoutOverrides[i]) position = static_cast<int32_t>(i);
    }
    // Wraps both ways: step -1 from position 0 gives (0 - 1 + 5) % 5 = 4, the last entry.
    working.family_override = kLayoutOverrides[static_cast<size_t>((position + step % 5 + 5) % 5)];
    message.clear();
}

void ControlsView::activate() {
    if (capturing || saving) return;
    message.clear();
    if (row == kControlsRowLayout) {
        cycle_layout(1);
    } else if (row >= 1 && row <= kControlsRowMagic) {
        capturing = true;
        // Starting a capture withdraws a pending leave, so a later apply or discard keeps the page
        // open.
        leave_pending = false;
    } else if (row == kControlsRowDefaults) {
        // Slot 2 is left alone because no row edits it. Magic 6 is face 2, the one face the other
        // three defaults do not use. Nothing takes effect until it is applied.
        working.bindings[0] = 0;
        working.bindings[1] = 1;
        working.bindings[3] = 3;
        working.magic = 6;
        working.family_override = "auto";
        leave_pending = false;
    } else if (row == kControlsRowDiscard) {
        working = in_force;
        // Discarding closes the page only if the player had already tried to leave; otherwise it
        // just resets the edits.
        close_requested = leave_pending;
        leave_pending = false;
    } else if (row == kControlsRowApply) {
        // Only these two clashes block applying; other shared buttons merely show in status_text.
        if (working.bindings[1] == working.bindings[0]) {
            message = "SELECT AND BACK MUST DIFFER";
        } else if (working.magic == working.bindings[3] + 4) {
            message = "RESTART AND MAGIC MUST DIFFER";
        } else if (has_changes()) {
            pending = working;
            saving = true;
        } else {
            close_requested = leave_pending;
            leave_pending = false;
        }
    }
}

// A refused button leaves `capturing` set, so the player can simply press another one.
void ControlsView::capture(int32_t button) {
    if (!capturing || saving) return;
    if (button < 0 || button > 7) {
        message = "USE A FACE BUTTON";
        return;
    }
    if (row == kControlsRowMagic) {
        working.magic = button;
    } else if (row >= 1 && row <= 3) {
        if (button < 4) {
            message = "USE A FACE BUTTON";
            return;
        }
        // Rows 1, 2 and 3 map to slots 0, 1 and 3, and slots hold faces, not button indices:
        // button 5 on row 3 stores 1 in slot 3.
        working.bindings[static_cast<size_t>(row == 1 ? 0 : row == 2 ? 1 : 3)] = button - 4;
    } else {
        return;
    }
    capturing = false;
    message.clear();
}

// Undoes one level per call: first a capture, then a pending leave. With unapplied changes it
// moves to the apply row and waits for a decision instead of closing.
void ControlsView::back() {
    if (saving) return;
    if (capturing) {
        capturing = false;
        message.clear();
    } else if (leave_pending) {
        leave_pending = false;
    } else if (has_changes()) {
        leave_pending = true;
        row = kControlsRowApply;
        message = "APPLY OR DISCARD TO LEAVE";
    } else {
        close_requested = true;
    }
}

void ControlsView::on_saved(bool saved) {
    if (!saving) return;
    saving = false;
    if (saved) {
        // `working` still equals the request sent, because every edit is refused while `saving` is
        // set.
        in_force = working;
        close_requested = leave_pending;
        leave_pending = false;
        message = "SAVED";
    } else {
        // The edits and `leave_pending` survive a failure, so a successful retry still closes the
        // page if the player was leaving.
        message = "SAVE FAILED TRY AGAIN";
    }
}

void open_controls_view(const Settings& settings, int32_t family) {
    ControlsViewState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.view.emplace(settings, family);
    // Set before `active`, so the lock-free flags never stand at active without the input being
    // held.
    s.holds_input = true;
    s.active = true;
}

void controls_view_action(int32_t action) {
    ControlsViewState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.view) return;
    ControlsView& v = *s.view;
    switch (action) {
        case kActionUp: v.move_vertical(-1); break;
        case kActionDown: v.move_vertical(1); break;
        case kActionLeft: v.move_horizontal(-1); break;
        case kActionRight: v.move_horizontal(1); break;
        case kActionSelect: v.activate(); break;
        case kActionBack: v.back(); break;
        case kActionCancelCapture:
            // Without this test a cancel outside a capture would act as back and could close the
            // page.
            if (v.capturing) v.back();
            break;
        default: break;
    }
    close_if_requested(s);
}

void controls_view_capture(int32_t button, int32_t family) {
    ControlsViewState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.view) return;
    s.view->set_input_family(family);
    s.view->capture(button);
}

void set_controls_view_input_family(int32_t family) {
    ControlsViewState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.view) s.view->set_input_family(family);
}

std::optional<Settings> take_controls_request() {
    ControlsViewState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.view) return std::nullopt;
    std::optional<Settings> pending = std::move(s.view->pending);
    // Moving from an optional leaves it engaged, so the reset is what makes each request go out
    // only once.
    s.view->pending.reset();
    return pending;
}

void report_controls_saved(bool saved) {
    ControlsViewState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.view) return;
    s.view->on_saved(saved);
    close_if_requested(s);
}

bool controls_view_active() { return state().active.load(); }

bool controls_view_holds_input() { return state().holds_input.load(); }

void release_controls_view_input(bool inputs_held) {
    ControlsViewState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An open page keeps its hold even when nothing is pressed.
    if (!s.active.load() && !inputs_held) s.holds_input = false;
}

// Returns a copy, so the caller can read it after the lock is gone; empty when no page is open.
std::optional<ControlsView> snapshot_controls_view() {
    ControlsViewState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.view;
}

}  // namespace vantorelium

/*
 * Checks the controls page at two levels: a ControlsView driven directly, and the module functions
 * that hold one shared page. Most tests build a view by running a list of small steps, then look
 * at its cursor row, messages, working copy and pending save. Edits go to the working copy,
 * applying puts a valid one in pending, and on_saved reports the outcome. The final test follows
 * the same path through the module's actions, request and save report.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "port/controls_view.h"
#include "port/graphics_menu.h"
#include "port/tests/overlay_fixture.h"

using namespace vantorelium;

namespace controls_view_test {

namespace {

using Step = std::function<void(ControlsView&)>;

// Runs the steps in order on a new view of controller family 1. The cursor starts on row 1, so a
// list that opens with kSelect begins a capture for the first action.
ControlsView view_after(std::initializer_list<Step> steps, const Settings& settings = Settings{}) {
    ControlsView v(settings, 1);
    for (const Step& s : steps) s(v);
    return v;
}

// Sets the cursor directly, without the movement rules, so a case can start on any row.
Step row(int32_t r) {
    return [r](ControlsView& v) { v.row = r; };
}
Step capture(int32_t b) {
    return [b](ControlsView& v) { v.capture(b); };
}
const Step kSelect = [](ControlsView& v) { v.activate(); };
const Step kBack = [](ControlsView& v) { v.back(); };


}  // namespace

// The cursor starts on row 1, not on the layout row 0, and the family given at construction serves
// as both controller and input family.
TEST(ControlsView, OpensOnDropSelect) {
    const ControlsView v(Settings{}, 2);
    EXPECT_EQ(v.row, 1);
    EXPECT_EQ(v.status_text(), "SELECT ACTION");
    EXPECT_EQ(v.controller_family, 2);
    EXPECT_EQ(v.input_family, 2);
}

TEST(ControlsView, CapturesFaceButtonsForActionsAndAnyButtonForMagic) {
    struct Case {
        const char* what;
        std::initializer_list<Step> steps;
        bool capturing;
        std::string message;
        // Receives the working copy, so a capture shows here before anything is applied or saved.
        std::function<bool(const Settings&)> check;
    };
    // Actions store a face number, the button minus 4, while magic stores the button number
    // itself. Button 5 on row 3 therefore writes 1 to bindings[3], and button 0 on row 4 gives
    // magic 0. A refused button leaves the capture open with the old value in place.
    const Case cases[] = {
        {"shoulder refused for an action", {kSelect, capture(2)}, true, "USE A FACE BUTTON",
         [](const Settings& s) { return s.bindings[0] == 0; }},
        {"out of range refused", {row(4), kSelect, capture(8)}, true, "USE A FACE BUTTON",
         [](const Settings& s) { return s.magic == 6; }},
        {"face taken for drop select", {kSelect, capture(7)}, false, "",
         [](const Settings& s) { return s.bindings[0] == 3; }},
        {"restart puzzle is slot 3", {row(3), kSelect, capture(5)}, false, "",
         [](const Settings& s) { return s.bindings[3] == 1 && s.bindings[2] == 2; }},
        {"trigger taken for magic", {row(4), kSelect, capture(0)}, false, "",
         [](const Settings& s) { return s.magic == 0; }},
        {"back ends a capture", {kSelect, kBack}, false, "", [](const Settings& s) { return s == Settings{}; }},
        {"no capture without select", {capture(5)}, false, "", [](const Settings& s) { return s == Settings{}; }},
    };
    for (const Case& c : cases) {
        const ControlsView v = view_after(c.steps);
        EXPECT_EQ(v.capturing, c.capturing) << c.what;
        EXPECT_EQ(v.message, c.message) << c.what;
        EXPECT_TRUE(c.check(v.working)) << c.what;
        // Holds for the back case too: during a capture, back ends only the capture and the page
        // stays open.
        EXPECT_FALSE(v.close_requested) << c.what;
    }
}

TEST(ControlsView, ApplyRefusesInvalidPairsAndSavesValidChanges) {
    // Button 5 is face 1, which bindings[1] already holds by default, so the first two actions
    // clash. The refusal leaves pending empty and no save starts.
    ControlsView v = view_after({kSelect, capture(5), row(7), kSelect});
    EXPECT_EQ(v.message, "SELECT AND BACK MUST DIFFER");
    EXPECT_FALSE(v.saving);
    EXPECT_FALSE(v.pending.has_value());
    v = view_after({row(4), kSelect, capture(7), row(7), kSelect});  // magic on RESTART PUZZLE's face
    EXPECT_EQ(v.message, "RESTART AND MAGIC MUST DIFFER");
    EXPECT_FALSE(v.pending.has_value());
    // Button 1 is not a face button, so it can't clash with an action, and the changed copy
    // becomes pending.
    v = view_after({row(4), kSelect, capture(1), row(7), kSelect});
    ASSERT_TRUE(v.pending.has_value());
    EXPECT_TRUE(v.saving);
    EXPECT_EQ(v.pending->magic, 1);
    EXPECT_EQ(v.status_text(), "SAVING");
}

// DEFAULTS resets the bindings except slot 2, which has no row on the page. Here slot 2 keeps its
// 1 although its default is 2, while the other slots return to 0, 1 and 3.
TEST(ControlsView, DefaultsKeepSlotTwo) {
    Settings s;
    s.bindings = {3, 2, 1, 0};
    s.magic = 1;
    s.family_override = "xbox";
    ControlsView v = view_after({row(5), kSelect, row(7), kSelect}, s);
    ASSERT_TRUE(v.pending.has_value());
    EXPECT_EQ(v.pending->bindings, (std::array<int32_t, 4>{0, 1, 1, 3}));
    EXPECT_EQ(v.pending->magic, 6);
    EXPECT_EQ(v.pending->family_override, "auto");
}

// Button 6 sets bindings[0] to 2 in each case, which is the unsaved change the question is about.
TEST(ControlsView, LeavingWithChangesAsksFirst) {
    // Back with a change: to APPLY with the question; a second back cancels but keeps the text.
    ControlsView v = view_after({kSelect, capture(6), kBack});
    EXPECT_TRUE(v.leave_pending);
    EXPECT_EQ(v.row, 7);
    EXPECT_EQ(v.message, "APPLY OR DISCARD TO LEAVE");
    v.back();
    EXPECT_FALSE(v.leave_pending);
    EXPECT_EQ(v.message, "APPLY OR DISCARD TO LEAVE");
    EXPECT_FALSE(v.close_requested);
    // DISCARD while the question is open closes; without it, it only resets the copy.
    v = view_after({kSelect, capture(6), kBack, row(6), kSelect});
    EXPECT_TRUE(v.close_requested);
    v = view_after({kSelect, capture(6), row(6), kSelect});
    EXPECT_FALSE(v.close_requested);
    EXPECT_FALSE(v.has_changes());
    // A successful save closes only while the question is open.
    v = view_after({kSelect, capture(6), kBack, kSelect});
    v.on_saved(true);
    EXPECT_TRUE(v.close_requested);
    EXPECT_EQ(v.message, "SAVED");
    v = view_after({kSelect, capture(6), row(7), kSelect});
    v.on_saved(true);
    EXPECT_FALSE(v.close_requested);
    EXPECT_EQ(v.message, "SAVED");
    // A successful save makes the working copy the one in force, even when the page stays open.
    EXPECT_EQ(v.in_force.bindings[0], 2);
    // A failed save keeps the copy and the question.
    v = view_after({kSelect, capture(6), kBack, kSelect});
    v.on_saved(false);
    EXPECT_EQ(v.message, "SAVE FAILED TRY AGAIN");
    EXPECT_TRUE(v.leave_pending);
    EXPECT_TRUE(v.has_changes());
    EXPECT_FALSE(v.close_requested);
    // Without changes, back closes.
    EXPECT_TRUE(view_after({kBack}).close_requested);
}

// From auto, one step left wraps round to the last layout, and select on this row steps forward
// like a move to the right.
TEST(ControlsView, LayoutStepsBothWaysAndMovesButtonRows) {
    ControlsView v = view_after({row(0)});
    v.move_horizontal(-1);
    EXPECT_EQ(v.working.family_override, "nintendo-switch");
    Settings odd;
    // An override that is not among the layouts must still be able to move: one step right lands
    // on keyboard.
    odd.family_override = "gamecube";
    v = view_after({row(0)}, odd);
    v.move_horizontal(1);
    EXPECT_EQ(v.working.family_override, "keyboard");
    v = view_after({row(0), kSelect, kSelect});
    EXPECT_EQ(v.working.family_override, "xbox");
    // Left on DEFAULTS goes to MAGIC, right on APPLY wraps to LAYOUT; the action rows stay.
    v = view_after({row(5)});
    v.move_horizontal(-1);
    EXPECT_EQ(v.row, 4);
    v = view_after({row(7)});
    v.move_horizontal(1);
    EXPECT_EQ(v.row, 0);
    v = view_after({row(2)});
    v.move_horizontal(1);
    EXPECT_EQ(v.row, 2);
    v = view_after({row(0)});
    v.move_vertical(-1);
    EXPECT_EQ(v.row, 7);
}

// The layout family follows the working copy, so an unsaved choice shows at once. The prompt
// family follows the settings in force, and with auto there it follows the last input family.
TEST(ControlsView, LayoutTextAndFamilies) {
    Settings s;
    ControlsView v(s, 2);
    EXPECT_EQ(v.layout_family(), 2);
    EXPECT_EQ(v.layout_text(), "AUTO PS");
    v.working.family_override = "keyboard";
    EXPECT_EQ(v.layout_family(), 0);
    EXPECT_EQ(v.layout_text(), "KEYS");
    v.set_input_family(0);
    // Keyboard input changes the prompts but not the remembered controller family.
    EXPECT_EQ(v.prompt_family(), 0);
    EXPECT_EQ(v.controller_family, 2);
    v.set_input_family(3);
    EXPECT_EQ(v.prompt_family(), 3);
    // A forced layout outranks the input family: prompts go to 1 although the last input was 3.
    v.in_force.family_override = "xbox";
    EXPECT_EQ(v.prompt_family(), 1);
}

TEST(ControlsView, StatusPrecedence) {
    struct Case {
        const char* what;
        std::initializer_list<Step> steps;
        const char* status;
    };
    // The cases fix the order of the texts. An open capture hides the message of a refused button,
    // a shared button hides the unsaved change that caused it, unsaved changes hide PUZZLE ONLY,
    // and a refused apply's message hides the changes. Button 4 is shared because it is face 0,
    // the default of the first action.
    const Case cases[] = {
        {"capturing", {kSelect}, "PRESS BUTTON"},
        {"message before shared", {kSelect, capture(2)}, "PRESS BUTTON"},
        {"shared button", {row(4), kSelect, capture(4), row(4)}, "SHARED BUTTON"},
        {"shared on the other row", {row(4), kSelect, capture(4), row(1)}, "SHARED BUTTON"},
        {"puzzle only", {row(3)}, "PUZZLE ONLY"},
        {"changes", {row(0), kSelect, row(3)}, "CHANGES NOT APPLIED"},
        {"message", {kSelect, capture(5), row(7), kSelect}, "SELECT AND BACK MUST DIFFER"},
        {"idle", {row(6)}, "SELECT ACTION"},
    };
    for (const Case& c : cases) EXPECT_EQ(view_after(c.steps).status_text(), c.status) << c.what;
}

TEST(ControlsViewModule, ActionsCapturesRequestsAndSaveReports) {
    // The page is shared module state, so pages left open by another test are closed first.
    testkit::close_all_pages();
    controls_view_action(kActionSelect);  // closed: nothing
    EXPECT_FALSE(take_controls_request().has_value());
    open_controls_view(Settings{}, 1);
    EXPECT_TRUE(controls_view_active());
    EXPECT_TRUE(controls_view_holds_input());
    controls_view_action(kActionSelect);
    controls_view_action(kActionCancelCapture);
    EXPECT_FALSE(snapshot_controls_view()->capturing);
    controls_view_action(kActionCancelCapture);  // not capturing: no back
    EXPECT_TRUE(controls_view_active());
    controls_view_action(kActionSelect);
    // The second argument is the family of the pressing device, and the view takes it over as its
    // controller family.
    controls_view_capture(6, 2);
    EXPECT_EQ(snapshot_controls_view()->controller_family, 2);
    controls_view_action(kActionBack);  // leave pending, cursor on APPLY
    controls_view_action(kActionSelect);
    const auto request = take_controls_request();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->bindings[0], 2);
    // Taking the request empties it, so one apply leads to one save.
    EXPECT_FALSE(take_controls_request().has_value());
    // The page closes on this report because back had left the question open.
    report_controls_saved(true);
    EXPECT_FALSE(controls_view_active());
    EXPECT_FALSE(snapshot_controls_view().has_value());
    // Closing the page does not give the input back. It stays held while the release call passes
    // true, and the first false lets go.
    release_controls_view_input(true);
    EXPECT_TRUE(controls_view_holds_input());
    release_controls_view_input(false);
    EXPECT_FALSE(controls_view_holds_input());
}

}  // namespace controls_view_test

/*
 * Runs scripted steps on the graphics settings editor and checks the row, texts, settings and
 * state they lead to. Edits stay in the `working` settings until APPLY puts a copy in `pending`;
 * the editor then waits for on_settings_in_force, whose report decides between saved and failed.
 * The first tests use plain GraphicsEditor values, which can be copied and compared whole. The
 * last ones use the process-wide page: actions go in, a request comes out, and the test plays the
 * main loop by reporting the result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "port/graphics_menu.h"

using namespace vantorelium;

namespace {

using Step = std::function<void(GraphicsEditor&)>;

// An editor from `settings` after the given steps.
GraphicsEditor editor_after(std::initializer_list<Step> steps,
                            const Settings& settings = Settings{}) {
    GraphicsEditor e(settings);
    // The steps share one editor and run in list order, so {kRight, go_to(2), kBack} edits row 0
    // and then goes back from row 2.
    for (const auto& s : steps) s(e);
    return e;
}

const Step kUp = [](GraphicsEditor& e) { e.move_vertical(-1); };
const Step kDown = [](GraphicsEditor& e) { e.move_vertical(1); };
const Step kLeft = [](GraphicsEditor& e) { e.move_horizontal(-1); };
const Step kRight = [](GraphicsEditor& e) { e.move_horizontal(1); };
const Step kSelect = [](GraphicsEditor& e) { e.activate(e.row); };
const Step kBack = [](GraphicsEditor& e) { e.back(); };
// Writes the row directly, without the wrapping of move_vertical, so a script has to name a row
// that exists in the current mode.
Step go_to(int32_t row) {
    return [row](GraphicsEditor& e) { e.row = row; };
}

}  // namespace

TEST(GraphicsEditor, ValuesStepAndWrapBothWays) {
    struct Case {
        const char* what;
        int32_t row;
        std::function<void(Settings&)> start;
        int32_t step;
        std::string expected;
    };
    // A sample count of 16 is taken for OFF before the step: right gives 2X and left wraps to 8X.
    const Case cases[] = {
        {"resolution right of 2160P", 0, [](Settings& s) { s.graphics.resolution = 5; }, 1, "AUTO"},
        {"resolution left of AUTO", 0, [](Settings&) {}, -1, "2160P"},
        {"aspect wraps", 1, [](Settings&) {}, 1, "4:3"},
        {"frame rate left of ORIGINAL", 2, [](Settings&) {}, -1, "UNLIMITED"},
        {"window", 3, [](Settings&) {}, -1, "FULLSCREEN"},
        {"msaa 16 counts as off, right", 4, [](Settings& s) { s.graphics.msaa_samples = 16; }, 1, "2X"},
        {"msaa 16 counts as off, left", 4, [](Settings& s) { s.graphics.msaa_samples = 16; }, -1, "8X"},
        {"msaa 8 right is off", 4, [](Settings& s) { s.graphics.msaa_samples = 8; }, 1, "OFF"},
        {"present filter right of PIXEL", 5, [](Settings&) {}, 1, "NEAREST"},
        {"texture filter toggles left", 6, [](Settings&) {}, -1, "LINEAR"},
        {"texture filter toggles right", 6, [](Settings& s) { s.graphics.three_point = false; }, 1, "3-POINT"},
    };
    for (const Case& c : cases) {
        Settings s;
        c.start(s);
        GraphicsEditor e(s);
        e.row = c.row;
        // Planted so that the check below shows the step dropping an old message.
        e.message = "SAVED";
        e.move_horizontal(c.step);
        EXPECT_EQ(e.value_text(c.row), c.expected) << c.what;
        EXPECT_EQ(e.message, "") << c.what;
        EXPECT_EQ(e.row, c.row) << c.what;
    }
}

TEST(GraphicsEditor, CursorWrapsOverNineRowsAndCyclesThreeInTheConfirmMode) {
    EXPECT_EQ(editor_after({kUp}).row, 8);
    EXPECT_EQ(editor_after({go_to(8), kDown}).row, 0);
    EXPECT_EQ(editor_after({go_to(7), kRight}).row, 8);  // APPLY <-> BACK
    EXPECT_EQ(editor_after({go_to(8), kLeft}).row, 7);
    // Changes, then back: the confirm mode on APPLY, rows 7 -> 8 -> 9 -> 7.
    GraphicsEditor e = editor_after({kRight, go_to(2), kBack});
    ASSERT_TRUE(e.confirm);
    EXPECT_EQ(e.row, 7);
    EXPECT_EQ(e.row_labels().back(), "KEEP EDITING");
    const int32_t down[] = {8, 9, 7};
    for (int32_t expected : down) {
        e.move_vertical(1);
        EXPECT_EQ(e.row, expected);
    }
    // Left cycles the three buttons too, from 7 round to 9; outside the confirm mode it went from
    // 8 to 7.
    e.move_horizontal(-1);
    EXPECT_EQ(e.row, 9);
}

TEST(GraphicsEditor, ConfirmModeReturnsWhereThePlayerLeft) {
    // Back on row 2 with a change: KEEP EDITING returns to row 2.
    GraphicsEditor e = editor_after({kRight, go_to(2), kBack});
    // Entering the confirm mode moved the cursor to row 7, so the 2 below has to come from a row
    // the editor remembered.
    e.activate(kRowKeepEditing);
    EXPECT_FALSE(e.confirm);
    EXPECT_EQ(e.row, 2);
    // BACK activated with a change: KEEP EDITING returns to row 8; back does the same.
    e = editor_after({kRight, go_to(8), kSelect});
    ASSERT_TRUE(e.confirm);
    EXPECT_EQ(e.row, 7);
    e.back();
    EXPECT_EQ(e.row, 8);
    EXPECT_FALSE(e.confirm);
    // DISCARD drops the edit and closes.
    e = editor_after({kRight, go_to(8), kSelect, go_to(8), kSelect});
    // The script goes to row 8 twice because the confirm mode moves the cursor to 7; row 8, BACK
    // until then, is now DISCARD.
    EXPECT_EQ(e.state, kEditorClosed);
    EXPECT_FALSE(e.has_changes());
    // The confirm mode refuses the value rows.
    e = editor_after({kRight, kBack});
    const GraphicsEditor before = e;
    e.activate(3);
    EXPECT_EQ(e, before);
    // Without changes, back closes at once.
    e = editor_after({go_to(5), kBack});
    EXPECT_EQ(e.state, kEditorClosed);
    EXPECT_EQ(e.row, 0);
}

TEST(GraphicsEditor, ApplyWithoutChangesDoesNothing) {
    const GraphicsEditor e = editor_after({go_to(7), kSelect});
    EXPECT_FALSE(e.pending.has_value());
    EXPECT_FALSE(e.saving);
    EXPECT_EQ(e.message, "");
    EXPECT_EQ(e.state, kEditorOpen);
}

TEST(GraphicsEditor, SavingBlocksEveryAction) {
    const GraphicsEditor saving = editor_after({kRight, go_to(7), kSelect});
    ASSERT_TRUE(saving.saving);
    ASSERT_TRUE(saving.pending.has_value());
    EXPECT_EQ(saving.message, "SAVING");
    // A fresh copy for each action keeps one from undoing another, as down after up would.
    for (const auto& action : {kUp, kDown, kLeft, kRight, kSelect, kBack}) {
        GraphicsEditor e = saving;
        action(e);
        EXPECT_EQ(e, saving);
    }
}

TEST(GraphicsEditor, SaveReportsDecideTheMessageAndWhetherThePageCloses) {
    struct Case {
        const char* what;
        // The braced lists below live as long as `cases`; a Case copied out of this function would
        // be left with a dangling `steps`.
        std::initializer_list<Step> steps;
        bool report_applied;  // the main loop reports the applied copy, or the old settings
        std::string message;
        int32_t state;
        int32_t resolution_after;
    };
    // Resolution goes from 0 to 1 and needs a restart, the window mode does not, hence the two
    // success messages. In the confirm mode kBack has already put the cursor on APPLY, so kSelect
    // needs no go_to.
    const Case cases[] = {
        {"normal mode, restart field", {kRight, go_to(7), kSelect}, true, "SAVED RESTART REQUIRED", kEditorOpen, 1},
        {"normal mode, window", {go_to(3), kRight, go_to(7), kSelect}, true, "SAVED", kEditorOpen, 0},
        {"confirm mode closes", {kRight, kBack, kSelect}, true, "SAVED RESTART REQUIRED", kEditorClosed, 1},
        {"failure keeps the edit", {kRight, go_to(7), kSelect}, false, "SAVE FAILED TRY AGAIN", kEditorOpen, 1},
        {"failure in confirm mode stays", {kRight, kBack, kSelect}, false, "SAVE FAILED TRY AGAIN", kEditorOpen, 1},
    };
    for (const Case& c : cases) {
        GraphicsEditor e = editor_after(c.steps);
        ASSERT_TRUE(e.pending.has_value()) << c.what;
        const Settings applied = *e.pending;
        // The outcome is judged by comparing settings: the applied copy means saved, while the
        // defaults the editor started from mean that the save failed.
        e.on_settings_in_force(c.report_applied ? applied : Settings{});
        EXPECT_EQ(e.message, c.message) << c.what;
        EXPECT_EQ(e.state, c.state) << c.what;
        EXPECT_FALSE(e.saving) << c.what;
        EXPECT_EQ(e.working.graphics.resolution, c.resolution_after) << c.what;
        EXPECT_EQ(e.has_changes(), !c.report_applied) << c.what;
    }
}

TEST(GraphicsEditor, AControlsSaveKeepsUnappliedGraphicsEdits) {
    GraphicsEditor e = editor_after({kRight, go_to(5), kLeft});
    Settings saved;  // the controls page saved new bindings; the graphics are as they were
    // No save is under way here. The bindings must reach the working copy too, or it would differ
    // from the settings in force in something this page does not edit.
    saved.bindings = {1, 0, 2, 3};
    e.on_settings_in_force(saved);
    EXPECT_EQ(e.in_force, saved);
    EXPECT_EQ(e.working.bindings, saved.bindings);
    EXPECT_EQ(e.working.graphics.resolution, 1);
    EXPECT_EQ(e.working.graphics.presentation_filter, 1);
    EXPECT_EQ(e.message, "");
}

TEST(GraphicsEditor, StatusText) {
    struct Case {
        const char* what;
        std::initializer_list<Step> steps;
        const char* status;
    };
    // Without edits the text follows the cursor's row. With one it follows the edited field, so a
    // changed resolution asks for a restart even from row 5. A message comes before both.
    const Case cases[] = {
        {"restart row", {go_to(4)}, "APPLIES AFTER RESTART"},
        {"immediate row", {go_to(5)}, "APPLIES NOW"},
        {"button row", {go_to(8)}, "APPLIES NOW"},
        {"restart change", {kRight, go_to(5)}, "APPLY THEN RESTART"},
        {"immediate change", {go_to(6), kRight, go_to(0)}, "CHANGES NOT APPLIED"},
        {"message first", {kRight, go_to(7), kSelect}, "SAVING"},
    };
    for (const Case& c : cases) EXPECT_EQ(editor_after(c.steps).status_text(), c.status) << c.what;
}

// ---- the page as the main loop and the hooks see it ----------------------------------------

TEST(GraphicsMenu, AppliedCopiesQueueAsRequestsAndSavesAnswerThem) {
    Settings start;
    start.graphics.window_mode = 1;
    reset_graphics_menu(start);
    EXPECT_FALSE(snapshot_graphics_menu().has_value());
    graphics_menu_action(kActionRight);  // closed: nothing
    {
        const GraphicsMenuLock lock;
        open_graphics_editor(lock);
    }
    EXPECT_TRUE(graphics_menu_active());
    EXPECT_TRUE(graphics_menu_holds_input());
    // Three downs reach row 3, left turns window mode 1 into 0, and four more downs reach APPLY on
    // row 7.
    for (int32_t a : {kActionDown, kActionDown, kActionDown, kActionLeft, kActionDown, kActionDown, kActionDown,
                      kActionDown, kActionSelect}) {
        graphics_menu_action(a);
    }
    const auto request = take_graphics_request();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->change, kChangeAllGraphics);
    EXPECT_EQ(request->settings.graphics.window_mode, 0);
    // A request is handed out once, while the editor goes on waiting for the report.
    EXPECT_FALSE(take_graphics_request().has_value());
    ASSERT_TRUE(snapshot_graphics_menu()->saving);

    // The main loop's part: apply the request to the old settings and report the result, which
    // ends the saving state.
    update_graphics_menu(apply_settings_change(start, request->settings, request->change));
    EXPECT_EQ(snapshot_graphics_menu()->message, "SAVED");
    EXPECT_EQ(graphics_menu_settings().graphics.window_mode, 0);

    // The input stays withheld until the page is gone and nothing is held.
    release_graphics_menu_input(false);
    EXPECT_TRUE(graphics_menu_holds_input());
    // The save left no changes, so back closes the editor without the confirm mode; destroying it
    // is a separate step under the lock.
    graphics_menu_action(kActionBack);
    {
        const GraphicsMenuLock lock;
        destroy_graphics_editor(lock);
    }
    EXPECT_FALSE(graphics_menu_active());
    release_graphics_menu_input(true);
    EXPECT_TRUE(graphics_menu_holds_input());
    release_graphics_menu_input(false);
    EXPECT_FALSE(graphics_menu_holds_input());
}

TEST(GraphicsMenu, PromptFamilyFollowsTheOverrideOnlyForControllers) {
    Settings s;
    s.family_override = "playstation";
    reset_graphics_menu(s);
    set_graphics_menu_input_family(0);
    EXPECT_EQ(graphics_menu_prompt_family(), 0);
    set_graphics_menu_input_family(1);
    EXPECT_EQ(graphics_menu_prompt_family(), 2);
    // A reset replaces the settings but keeps the input family, so the 1 set above still counts
    // and comes back unchanged.
    reset_graphics_menu(Settings{});
    EXPECT_EQ(graphics_menu_prompt_family(), 1);
    // Put back by hand for later tests, since a reset would not do it.
    set_graphics_menu_input_family(0);
}

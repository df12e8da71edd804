/*
 * Feeds hand-built SDL events to route_menu_controller_event and checks what the open page shows
 * afterwards. Small builders fill in one event each, send adds whether the controller is assigned
 * and its family, and snapshots of the graphics or controls page give the values to compare. The
 * page and the held directions live outside the tests, so the fixture sets both up before a test
 * and clears them after it. Within a test the order of events matters, since a direction or
 * trigger that is still held does not act twice.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include "port/menu_input.h"
#include "port/tests/overlay_fixture.h"

using namespace vantorelium;
using namespace vantorelium::testkit;

namespace {

constexpr SDL_JoystickID kPad = 7;
constexpr int32_t kXbox = 1;

// The braces zero the whole union, so fields that are not set here read as 0.
SDL_Event key(SDL_Scancode code, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = code;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

SDL_Event button(uint8_t b, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = kPad;
    e.cbutton.button = b;
    return e;
}

SDL_Event axis(uint8_t a, int16_t value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = kPad;
    e.caxis.axis = a;
    e.caxis.value = value;
    return e;
}

// An unassigned event goes in with family 0. An assigned one carries kXbox even when it is a key
// press, so the tests can tell that keys bring up the keyboard prompts by themselves.
void send(const SDL_Event& e, bool assigned = true) { route_menu_controller_event(e, assigned, assigned ? kXbox : 0); }

int32_t graphics_row() { return snapshot_graphics_menu()->row; }

class MenuInput : public ::testing::Test {
protected:
    void SetUp() override {
        // A direction left held by an earlier test would swallow the first push the same way, so
        // it is cleared before the page opens.
        reset_menu_directions();
        open_graphics_page(Settings{});
    }
    void TearDown() override {
        close_all_pages();
        reset_menu_directions();
    }
};

}  // namespace

TEST_F(MenuInput, StickDeadZoneAndOneActionPerDirection) {
    // 16000 still counts as centred and 16001 does not, so the limit itself lies inside the dead
    // zone.
    send(axis(SDL_CONTROLLER_AXIS_LEFTY, 16000));
    EXPECT_EQ(graphics_row(), 0);
    send(axis(SDL_CONTROLLER_AXIS_LEFTY, 16001));
    EXPECT_EQ(graphics_row(), 1);
    send(axis(SDL_CONTROLLER_AXIS_LEFTY, 32767));  // held: no stream of actions
    EXPECT_EQ(graphics_row(), 1);
    send(axis(SDL_CONTROLLER_AXIS_LEFTY, -32768));  // flipped without passing the dead zone
    EXPECT_EQ(graphics_row(), 0);
    // Still on the upper side, so up counts as held and there is no second step.
    send(axis(SDL_CONTROLLER_AXIS_LEFTY, -16001));
    EXPECT_EQ(graphics_row(), 0);
    // Up is still held on the Y axis here; X keeps a direction of its own and steps row 0, the
    // resolution, from 0 to 1.
    send(axis(SDL_CONTROLLER_AXIS_LEFTX, 20000));
    EXPECT_EQ(snapshot_graphics_menu()->working.graphics.resolution, 1);
    // Centring releases the direction. Without it the next push would be dropped as held and would
    // show nothing about assignment.
    send(axis(SDL_CONTROLLER_AXIS_LEFTX, 0));
    send(axis(SDL_CONTROLLER_AXIS_LEFTX, 20000), false);  // not assigned to a port
    EXPECT_EQ(snapshot_graphics_menu()->working.graphics.resolution, 1);
    send(axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000));  // triggers do not navigate
    EXPECT_EQ(graphics_row(), 0);
    EXPECT_EQ(graphics_menu_prompt_family(), kXbox);
}

TEST_F(MenuInput, KeysAndButtonsOnTheGraphicsPage) {
    send(key(SDL_SCANCODE_DOWN));
    send(key(SDL_SCANCODE_DOWN, true));  // repeats are ignored
    EXPECT_EQ(graphics_row(), 1);
    // Sent with kXbox, yet the family is 0: a key press selects the keyboard prompts.
    EXPECT_EQ(graphics_menu_prompt_family(), 0);
    send(key(SDL_SCANCODE_Z));  // slot 0's face: select steps the value
    EXPECT_EQ(snapshot_graphics_menu()->working.graphics.aspect, 0);
    send(button(SDL_CONTROLLER_BUTTON_DPAD_UP));
    EXPECT_EQ(graphics_row(), 0);
    send(button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false));  // releases are ignored
    send(button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), false);  // so are unassigned controllers
    EXPECT_EQ(graphics_row(), 0);
    send(key(SDL_SCANCODE_X));  // slot 1's face: back with a change asks first
    EXPECT_TRUE(snapshot_graphics_menu()->confirm);
    send(button(SDL_CONTROLLER_BUTTON_START));  // back again: keep editing
    EXPECT_FALSE(snapshot_graphics_menu()->confirm);
    // Keep editing left the cursor on row 0, so this steps the resolution, which wraps from 0 to
    // 5.
    send(key(SDL_SCANCODE_LEFT));
    EXPECT_EQ(snapshot_graphics_menu()->working.graphics.resolution, 5);
    // The values still differ from the opening ones, so leaving asks again with the cursor on
    // APPLY, and the next key confirms it.
    send(key(SDL_SCANCODE_ESCAPE));
    send(key(SDL_SCANCODE_RETURN));  // APPLY
    EXPECT_TRUE(take_graphics_request().has_value());
}

TEST_F(MenuInput, CapturesOnTheControlsPage) {
    close_all_pages();
    open_controls_view(Settings{}, kXbox);
    // The page opens on row 1, so three steps reach row 4.
    send(key(SDL_SCANCODE_DOWN));
    send(key(SDL_SCANCODE_DOWN));
    send(key(SDL_SCANCODE_DOWN));  // MAGIC
    send(key(SDL_SCANCODE_RETURN));
    ASSERT_TRUE(snapshot_controls_view()->capturing);
    send(button(SDL_CONTROLLER_BUTTON_DPAD_UP));  // the D-pad does nothing while capturing
    send(axis(SDL_CONTROLLER_AXIS_LEFTY, -30000));
    EXPECT_EQ(snapshot_controls_view()->row, 4);
    send(axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767));
    EXPECT_FALSE(snapshot_controls_view()->capturing);
    EXPECT_EQ(snapshot_controls_view()->working.magic, 1);
    // The second capture begins while the right trigger is still down from the first one. A
    // trigger has to be newly pressed to count, which is why the left one is taken and the right
    // one is not.
    send(key(SDL_SCANCODE_RETURN));
    send(axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767));  // still held: no new capture
    EXPECT_TRUE(snapshot_controls_view()->capturing);
    send(axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000));
    EXPECT_EQ(snapshot_controls_view()->working.magic, 0);
    send(key(SDL_SCANCODE_UP));  // DROP SELECT... by way of RESTART PUZZLE
    send(key(SDL_SCANCODE_UP));
    send(key(SDL_SCANCODE_UP));
    send(button(SDL_CONTROLLER_BUTTON_A));  // slot 0's face selects: capture
    ASSERT_TRUE(snapshot_controls_view()->capturing);
    send(key(SDL_SCANCODE_RETURN));  // not a button: nothing while capturing
    // This key has button index 6. Faces start at index 4, so the binding stored is 6 - 4 = 2.
    send(key(SDL_SCANCODE_A));       // the key of face 2
    EXPECT_EQ(snapshot_controls_view()->working.bindings[0], 2);
    EXPECT_EQ(snapshot_controls_view()->input_family, 0);

    send(key(SDL_SCANCODE_RETURN));
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    // Window events are not tied to a controller, so the loss of focus ends the capture even with
    // assigned set to false.
    send(focus, false);
    EXPECT_FALSE(snapshot_controls_view()->capturing);
    send(key(SDL_SCANCODE_RETURN));
    send(button(SDL_CONTROLLER_BUTTON_BACK));  // back ends the capture
    EXPECT_FALSE(snapshot_controls_view()->capturing);
    // The button was used up by ending the capture; the page itself stays open.
    EXPECT_TRUE(controls_view_active());
}

// Keys and controller buttons share one index space, so Z and A both give 4 and reach the same
// face. Faces take 4 to 7, and -1 marks an input that cannot be bound as a button, such as START
// or the D-pad.
TEST(MenuInputButtons, KeyAndControllerButtonIndices) {
    const std::pair<SDL_Scancode, int32_t> keys[] = {{SDL_SCANCODE_K, 0}, {SDL_SCANCODE_L, 1}, {SDL_SCANCODE_J, 2},
                                                     {SDL_SCANCODE_S, 3}, {SDL_SCANCODE_Z, 4}, {SDL_SCANCODE_X, 5},
                                                     {SDL_SCANCODE_A, 6}, {SDL_SCANCODE_I, 7}, {SDL_SCANCODE_Q, -1}};
    for (const auto& [code, index] : keys) EXPECT_EQ(scancode_to_button_index(code), index) << code;
    const std::pair<SDL_GameControllerButton, int32_t> buttons[] = {
        {SDL_CONTROLLER_BUTTON_A, 4},           {SDL_CONTROLLER_BUTTON_B, 5},
        {SDL_CONTROLLER_BUTTON_X, 6},           {SDL_CONTROLLER_BUTTON_Y, 7},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 2}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 3},
        {SDL_CONTROLLER_BUTTON_START, -1},      {SDL_CONTROLLER_BUTTON_DPAD_UP, -1}};
    for (const auto& [b, index] : buttons) EXPECT_EQ(controller_button_to_button_index(b), index) << b;
}

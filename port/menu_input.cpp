/*
 * Turns SDL events into actions and button captures for whichever PC page is open.
 * route_menu_controller_event first brings the stored stick and trigger directions up to date,
 * then passes the event to the graphics page or, if that is absent or closed, to the controls
 * page. The handlers decide from a copy of the page taken for that event and change the real one
 * through its action, capture and input-family functions. Keys and controller buttons share the
 * button indices 0 to 7, and the stored bindings count from index 4.
 */
#include "port/menu_input.h"

#include <SDL.h>

#include <array>
#include <map>

#include "port/controls_view.h"
#include "port/graphics_menu.h"

namespace vantorelium {

namespace {

// About half of SDL's axis range. The limit itself still counts as centred: 16000 gives 0 and
// 16001 gives 1.
constexpr int32_t kDeadZone = 16000;

// Left stick x, left stick y, left trigger, right trigger: -1, 0 or +1 each.
using Directions = std::array<int32_t, 4>;

// Keyed by SDL's instance id, so two controllers keep separate directions. An id seen for the
// first time starts with four zeros, meaning at rest.
std::map<SDL_JoystickID, Directions>& directions() {
    static std::map<SDL_JoystickID, Directions> map;
    return map;
}

// The index into Directions; the right stick gives -1 and is not tracked.
int32_t tracked_axis(uint8_t axis) {
    switch (axis) {
        case SDL_CONTROLLER_AXIS_LEFTX: return 0;
        case SDL_CONTROLLER_AXIS_LEFTY: return 1;
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT: return 2;
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: return 3;
        default: return -1;
    }
}

// SDL reports triggers from 0 upwards, so a trigger gives 0 or 1 but not -1.
int32_t direction_of(int32_t value) { return value > kDeadZone ? 1 : value < -kDeadZone ? -1 : 0; }

// The action of a stick that just entered a direction; -1 for a trigger.
int32_t stick_action(uint8_t axis, int32_t direction) {
    // SDL's y axis grows downwards, hence a positive y is down. Callers pass a non-zero direction;
    // 0 would read as left or up.
    if (axis == SDL_CONTROLLER_AXIS_LEFTX) return direction > 0 ? kActionRight : kActionLeft;
    if (axis == SDL_CONTROLLER_AXIS_LEFTY) return direction > 0 ? kActionDown : kActionUp;
    return -1;
}

int32_t arrow_key_action(SDL_Scancode scancode) {
    switch (scancode) {
        case SDL_SCANCODE_RIGHT: return kActionRight;
        case SDL_SCANCODE_LEFT: return kActionLeft;
        case SDL_SCANCODE_DOWN: return kActionDown;
        case SDL_SCANCODE_UP: return kActionUp;
        default: return -1;
    }
}

int32_t dpad_action(uint8_t button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_DPAD_UP: return kActionUp;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return kActionDown;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return kActionLeft;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return kActionRight;
        default: return -1;
    }
}

// The face button bound to slot 0 selects, the one bound to slot 1 goes back.
int32_t bound_action(int32_t button, const Settings& settings) {
    // A binding of 0 stands for button 4, which is Z on the keyboard and SDL's A button.
    if (button == settings.bindings[0] + 4) return kActionSelect;
    if (button == settings.bindings[1] + 4) return kActionBack;
    return -1;
}

bool is_back_button(uint8_t button) {
    return button == SDL_CONTROLLER_BUTTON_BACK || button == SDL_CONTROLLER_BUTTON_START;
}

void route_to_graphics(const SDL_Event& event, bool from_port, int32_t family, const GraphicsEditor& editor,
                       int32_t direction, int32_t previous) {
    int32_t action = -1;
    // Auto-repeat is ignored, so a held key acts once.
    if (event.type == SDL_KEYDOWN && event.key.repeat == 0) {
        set_graphics_menu_input_family(0);
        const SDL_Scancode key = event.key.keysym.scancode;
        action = key == SDL_SCANCODE_RETURN   ? kActionSelect
                 : key == SDL_SCANCODE_ESCAPE ? kActionBack
                                              : arrow_key_action(key);
        // The fixed keys are tried first, then the bindings of the page's working copy.
        if (action < 0) action = bound_action(scancode_to_button_index(key), editor.working);
    } else if (event.type == SDL_CONTROLLERBUTTONDOWN && from_port) {
        set_graphics_menu_input_family(family);
        const uint8_t button = event.cbutton.button;
        action = is_back_button(button) ? kActionBack : dpad_action(button);
        if (action < 0) action = bound_action(controller_button_to_button_index(button), editor.working);
    } else if (event.type == SDL_CONTROLLERAXISMOTION && from_port && direction != 0 && direction != previous) {
        // Reached when a direction was just entered, so a held stick acts once, while a jump
        // straight from left to right counts as new. A trigger sets the family too but has no
        // action.
        set_graphics_menu_input_family(family);
        action = stick_action(event.caxis.axis, direction);
    }
    if (action >= 0) graphics_menu_action(action);
}

void cancel_capture() {
    controls_view_action(kActionCancelCapture);
    // With the directions forgotten, a stick still held counts as a fresh move at its next motion
    // event.
    directions().clear();
}

void route_to_controls(const SDL_Event& event, bool from_port, int32_t family, const ControlsView& view,
                       int32_t direction, int32_t previous) {
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        // Without the focus no key press would arrive to finish a capture, so it is called off.
        cancel_capture();
    } else if (event.type == SDL_CONTROLLERDEVICEREMOVED && from_port) {
        cancel_capture();
    } else if (event.type == SDL_KEYDOWN && event.key.repeat == 0) {
        set_controls_view_input_family(0);
        const SDL_Scancode key = event.key.keysym.scancode;
        const int32_t button = scancode_to_button_index(key);
        // Tested first, so Escape goes back even during a capture.
        if (key == SDL_SCANCODE_ESCAPE) {
            controls_view_action(kActionBack);
        } else if (view.capturing) {
            // Keys outside the eight mapped ones are ignored and do not end the capture.
            if (button >= 0) controls_view_capture(button, 0);
        } else {
            int32_t action = key == SDL_SCANCODE_RETURN ? kActionSelect : arrow_key_action(key);
            // These are the bindings the page's prompts name, see build_controls_view.
            if (action < 0) action = bound_action(button, view.in_force);
            if (action >= 0) controls_view_action(action);
        }
    } else if (event.type == SDL_CONTROLLERBUTTONDOWN && from_port) {
        set_controls_view_input_family(family);
        const uint8_t sdl_button = event.cbutton.button;
        const int32_t button = controller_button_to_button_index(sdl_button);
        // A mapped button is either captured or looked up in the bindings; it does not fall
        // through to the tests below, which serve the unmapped back, start and D-pad buttons.
        if (button >= 0) {
            if (view.capturing) {
                controls_view_capture(button, family);
            } else if (const int32_t action = bound_action(button, view.in_force); action >= 0) {
                controls_view_action(action);
            }
        } else if (is_back_button(sdl_button)) {
            controls_view_action(kActionBack);
        } else if (!view.capturing) {
            // During a capture the D-pad does nothing, so the selected row cannot move away under
            // it.
            if (const int32_t action = dpad_action(sdl_button); action >= 0) controls_view_action(action);
        }
    } else if (event.type == SDL_CONTROLLERAXISMOTION && from_port) {
        const uint8_t axis = event.caxis.axis;
        if (view.capturing) {
            // Triggers arrive as axes, so crossing the dead zone stands for the press: left is
            // index 0, right is 1. One already stored as pressed must be released first.
            if (direction == 1 && previous != 1 &&
                (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) {
                controls_view_capture(axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? 0 : 1, family);
            }
        } else if (direction != 0 && direction != previous) {
            // A trigger yields -1 and, unlike on the graphics page, leaves the input family as it
            // was.
            if (const int32_t action = stick_action(axis, direction); action >= 0) {
                set_controls_view_input_family(family);
                controls_view_action(action);
            }
        }
    }
}

}  // namespace

// Shares its indices with the controller: K and L stand for the left and right trigger, J and S
// for the left and right shoulder button.
int32_t scancode_to_button_index(int32_t scancode) {
    switch (scancode) {
        case SDL_SCANCODE_K: return 0;
        case SDL_SCANCODE_L: return 1;
        case SDL_SCANCODE_J: return 2;
        case SDL_SCANCODE_S: return 3;
        case SDL_SCANCODE_Z: return 4;
        case SDL_SCANCODE_X: return 5;
        case SDL_SCANCODE_A: return 6;
        case SDL_SCANCODE_I: return 7;
        default: return -1;
    }
}

// Never gives 0 or 1, since SDL reports the triggers as axes; route_to_controls supplies those two
// itself.
int32_t controller_button_to_button_index(int32_t button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A: return 4;
        case SDL_CONTROLLER_BUTTON_B: return 5;
        case SDL_CONTROLLER_BUTTON_X: return 6;
        case SDL_CONTROLLER_BUTTON_Y: return 7;
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return 2;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return 3;
        default: return -1;
    }
}

void reset_menu_directions() { directions().clear(); }

void route_menu_controller_event(const SDL_Event& event, bool from_port, int32_t family) {
    int32_t direction = 0, previous = 0;
    if (event.type == SDL_CONTROLLERAXISMOTION && from_port) {
        const int32_t axis = tracked_axis(event.caxis.axis);
        if (axis >= 0) {
            // Stored even when no page is open, so a stick already held when a page appears is not
            // taken for a new move. `stored` refers to the map entry, so `previous` has to be read
            // before the entry is overwritten.
            int32_t& stored = directions()[event.caxis.which][static_cast<size_t>(axis)];
            previous = stored;
            direction = direction_of(event.caxis.value);
            stored = direction;
        }
    }
    // Done for any removed controller, assigned to a port or not, so the map keeps no ids of
    // devices that are gone.
    if (event.type == SDL_CONTROLLERDEVICEREMOVED) directions().erase(event.cdevice.which);

    // A page that is closed but not yet destroyed must not take input, so the controls page is
    // asked instead.
    if (const std::optional<GraphicsEditor> editor = snapshot_graphics_menu(); editor && editor->state != kEditorClosed) {
        route_to_graphics(event, from_port, family, *editor, direction, previous);
    } else if (const std::optional<ControlsView> view = snapshot_controls_view()) {
        route_to_controls(event, from_port, family, *view, direction, previous);
    }
}

}  // namespace vantorelium

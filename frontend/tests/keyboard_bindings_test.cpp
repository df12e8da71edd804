/*
 * Checks how key events and controller state become a 16-bit button word and a stick position.
 * KeyboardState folds SDL events into a mask, keyboard_buttons_from_mask turns that mask into a
 * word, and map_pad_to_buttons merges the word with a controller snapshot for one port. Both
 * mappings take face bindings and a magic choice naming the input that gives C-down. The bindings
 * and the choice also live in process-wide settings, so tests that change them end on the identity
 * binding and choice 6.
 */
#include "frontend/keyboard_bindings.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace vantorelium {
namespace {

SDL_Event key(Uint32 type, SDL_Scancode code) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = code;
    return e;
}

SDL_Event window_event(Uint8 id) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = id;
    return e;
}

// Slot n reads face n: A, B, C-left and C-up come from faces 0 to 3 in that order.
const ControllerBindings kDefault{};

ControllerSnapshot pad_with(void (*set)(PadState&)) {
    ControllerSnapshot snap;
    snap.connected = true;
    snap.instance_id = 3;
    snap.name = "pad";
    set(snap.pad);
    return snap;
}

TEST(KeyboardStateTest, KeysSetAndClearTheirBitsAndFocusLossReleasesAll) {
    KeyboardState keys;
    EXPECT_TRUE(keys.handle_event(key(SDL_KEYDOWN, SDL_SCANCODE_Z)));
    EXPECT_TRUE(keys.handle_event(key(SDL_KEYDOWN, SDL_SCANCODE_Z)));  // repeat
    EXPECT_TRUE(keys.handle_event(key(SDL_KEYDOWN, SDL_SCANCODE_RETURN)));
    EXPECT_TRUE(keys.handle_event(key(SDL_KEYDOWN, SDL_SCANCODE_K)));
    EXPECT_FALSE(keys.handle_event(key(SDL_KEYDOWN, SDL_SCANCODE_Q)));  // not mapped
    // Z is 0x10000, Return 0x1000 and K 0x100000. Faces and K sit above the low 16 bits because
    // their button depends on the bindings and the magic choice.
    EXPECT_EQ(keys.mask(), 0x10000u | 0x1000u | 0x100000u);
    EXPECT_FALSE(keys.handle_event(key(SDL_KEYUP, SDL_SCANCODE_Z)));
    EXPECT_EQ(keys.mask(), 0x1000u | 0x100000u);
    EXPECT_FALSE(keys.handle_event(window_event(SDL_WINDOWEVENT_FOCUS_GAINED)));
    EXPECT_EQ(keys.mask(), 0x1000u | 0x100000u);
    // A key let go while another window has the focus may send no key-up here; without this
    // clearing its button would stay held.
    EXPECT_FALSE(keys.handle_event(window_event(SDL_WINDOWEVENT_FOCUS_LOST)));
    EXPECT_EQ(keys.mask(), 0u);
    // A key released after the focus change stays released.
    EXPECT_FALSE(keys.handle_event(key(SDL_KEYUP, SDL_SCANCODE_RETURN)));
    EXPECT_EQ(keys.mask(), 0u);
}

TEST(KeyboardStateTest, EveryMappedKeyGivesItsButton) {
    struct Case {
        SDL_Scancode code;
        uint16_t word;  // with default bindings and magic 6
    };
    // Choice 6 is the west face, so A gives C-down instead of C-left. K has no button of its own
    // and gives nothing unless the choice is 0.
    const Case cases[] = {
        {SDL_SCANCODE_Z, kButtonA},          {SDL_SCANCODE_X, kButtonB},
        {SDL_SCANCODE_A, kButtonCDown},      {SDL_SCANCODE_I, kButtonCUp},
        {SDL_SCANCODE_K, 0},                 {SDL_SCANCODE_L, kButtonCRight},
        {SDL_SCANCODE_J, kButtonL},          {SDL_SCANCODE_S, kButtonR},
        {SDL_SCANCODE_C, kButtonZ},          {SDL_SCANCODE_RETURN, kButtonStart},
        {SDL_SCANCODE_UP, kButtonDpadUp},    {SDL_SCANCODE_DOWN, kButtonDpadDown},
        {SDL_SCANCODE_LEFT, kButtonDpadLeft}, {SDL_SCANCODE_RIGHT, kButtonDpadRight},
    };
    for (const Case& c : cases) {
        KeyboardState keys;
        keys.handle_event(key(SDL_KEYDOWN, c.code));
        EXPECT_EQ(keyboard_buttons_from_mask(keys.mask(), kDefault, 6), c.word) << SDL_GetScancodeName(c.code);
    }
}

TEST(KeyboardStateTest, MagicButtonChoicesOnTheKeyboard) {
    const uint32_t k = 0x100000, l = kButtonCRight, j = kButtonL, s = kButtonR;
    const uint32_t face2 = 0x40000;
    // Choices 0 to 3 are the keys K, L, J and S; 4 plus a face number picks a face. L, J and S
    // keep their own button and add C-down, while a magic face gives C-down in place of its own.
    EXPECT_EQ(keyboard_buttons_from_mask(k, kDefault, 0), kButtonCDown);
    EXPECT_EQ(keyboard_buttons_from_mask(l, kDefault, 1), kButtonCRight | kButtonCDown);
    EXPECT_EQ(keyboard_buttons_from_mask(j, kDefault, 2), kButtonL | kButtonCDown);
    EXPECT_EQ(keyboard_buttons_from_mask(s, kDefault, 3), kButtonR | kButtonCDown);
    // West face as magic: C-down only, no C-left.
    EXPECT_EQ(keyboard_buttons_from_mask(face2, kDefault, 6), kButtonCDown);
    // West face with another magic choice: C-left.
    EXPECT_EQ(keyboard_buttons_from_mask(face2, kDefault, 7), kButtonCLeft);
    // Outside 0 to 7 nothing is magic, so C-down cannot appear even with all four face bits
    // (0xF0000) held.
    for (int32_t none : {8, -1, 100}) {
        EXPECT_EQ(keyboard_buttons_from_mask(k | l | j | s | 0xF0000, kDefault, none) & kButtonCDown, 0) << none;
    }
}

TEST(KeyboardStateTest, ButtonsUsesTheCurrentBindings) {
    KeyboardState keys;
    keys.handle_event(key(SDL_KEYDOWN, SDL_SCANCODE_X));  // face 1
    set_magic_binding(6);
    // Slot 0 now reads face 1, so the held X key gives A. The mask stores faces, not buttons, so
    // the change below turns it back into B without a new key event.
    set_controller_bindings(ControllerBindings{{1, 0, 2, 3}});
    EXPECT_EQ(keys.buttons(), kButtonA);
    set_controller_bindings(ControllerBindings{});
    EXPECT_EQ(keys.buttons(), kButtonB);
}

TEST(BindingsTest, PackAndUnpack) {
    set_controller_bindings(ControllerBindings{{3, 2, 1, 0}});
    EXPECT_EQ(controller_bindings(), (ControllerBindings{{3, 2, 1, 0}}));
    set_controller_bindings(ControllerBindings{});
    EXPECT_EQ(controller_bindings(), (ControllerBindings{{0, 1, 2, 3}}));
    // -1 is a usable setting meaning no magic input, so the sign must survive being stored.
    set_magic_binding(-1);
    EXPECT_EQ(magic_binding(), -1);
    set_magic_binding(6);

    const ControllerBindings b{{2, 1, 3, 0}};
    EXPECT_EQ(b.face_for_slot(1), 1);
    EXPECT_EQ(b.face_for_slot(3), 0);
    EXPECT_EQ(b.face_for_slot(7), 2);   // any other slot reads slot 0
    EXPECT_EQ(b.face_for_slot(-1), 2);
}

TEST(MapPadTest, DefaultFacesWithWestAsMagic) {
    struct Case {
        void (*set)(PadState&);
        uint16_t word;
    };
    // West gives C-down as the magic input. The right trigger counts as pressed above 8192, so
    // 8193 gives C-right and 8192 nothing. The left trigger has no button of its own, so even
    // fully pulled it gives nothing under choice 6.
    const Case cases[] = {
        {[](PadState& p) { p.a = 1; }, kButtonA},
        {[](PadState& p) { p.b = 1; }, kButtonB},
        {[](PadState& p) { p.x = 1; }, kButtonCDown},
        {[](PadState& p) { p.y = 1; }, kButtonCUp},
        {[](PadState& p) { p.back = 1; }, kButtonZ},
        {[](PadState& p) { p.start = 1; }, kButtonStart},
        {[](PadState& p) { p.left_shoulder = 1; }, kButtonL},
        {[](PadState& p) { p.right_shoulder = 1; }, kButtonR},
        {[](PadState& p) { p.trigger_right = 8193; }, kButtonCRight},
        {[](PadState& p) { p.trigger_right = 8192; }, 0},
        {[](PadState& p) { p.trigger_left = 32767; }, 0},
    };
    for (const Case& c : cases) {
        const LogicalPad out = map_pad_to_buttons(0, pad_with(c.set), 0, kDefault, 6);
        EXPECT_EQ(out.buttons, c.word);
        EXPECT_EQ(out.stick_x, 0.0f);
        EXPECT_EQ(out.stick_y, 0.0f);
    }
}

// The right trigger keeps C-right and adds C-down, as a shoulder keeps its button; north loses
// C-up when it is magic. Choices 8 and -1 name no input, so west falls back to C-left.
TEST(MapPadTest, MagicChoicesOnAController) {
    auto right_trigger = pad_with([](PadState& p) { p.trigger_right = 20000; });
    EXPECT_EQ(map_pad_to_buttons(0, right_trigger, 0, kDefault, 1).buttons, kButtonCRight | kButtonCDown);
    auto left_trigger = pad_with([](PadState& p) { p.trigger_left = 8193; });
    EXPECT_EQ(map_pad_to_buttons(0, left_trigger, 0, kDefault, 0).buttons, kButtonCDown);
    auto shoulders = pad_with([](PadState& p) { p.left_shoulder = 1; });
    EXPECT_EQ(map_pad_to_buttons(0, shoulders, 0, kDefault, 2).buttons, kButtonL | kButtonCDown);
    auto north = pad_with([](PadState& p) { p.y = 1; });
    EXPECT_EQ(map_pad_to_buttons(0, north, 0, kDefault, 7).buttons, kButtonCDown);
    auto west = pad_with([](PadState& p) { p.x = 1; });
    EXPECT_EQ(map_pad_to_buttons(0, west, 0, kDefault, 8).buttons, kButtonCLeft);
    EXPECT_EQ(map_pad_to_buttons(0, west, 0, kDefault, -1).buttons, kButtonCLeft);
}

TEST(MapPadTest, RemappedFaces) {
    // Slot 1 (B) holds face 0, so south gives B; slot 2 (C-left) holds face 3, so north gives
    // C-left. Slot 3 (C-up) holds west.
    const ControllerBindings swapped{{1, 0, 3, 2}};
    auto south = pad_with([](PadState& p) { p.a = 1; });
    EXPECT_EQ(map_pad_to_buttons(0, south, 0, swapped, 6).buttons, kButtonB);
    auto north = pad_with([](PadState& p) { p.y = 1; });
    EXPECT_EQ(map_pad_to_buttons(0, north, 0, swapped, 6).buttons, kButtonCLeft);
    auto west = pad_with([](PadState& p) { p.x = 1; });
    EXPECT_EQ(map_pad_to_buttons(0, west, 0, swapped, 6).buttons, kButtonCDown);  // C-up withheld: west is magic
}

TEST(MapPadTest, StickAndDpadThresholds) {
    struct Case {
        void (*set)(PadState&);
        float x, y;
        uint16_t word;
    };
    // The stick is read as -1, 0 or 1 per axis, and 8192 itself still counts as centred. D-pad and
    // stick feed the same directions: opposite ones cancel, so D-pad left against a stick at 30000
    // gives neither movement nor bits.
    const Case cases[] = {
        {[](PadState& p) { p.left_x = -8192; }, 0, 0, 0},
        {[](PadState& p) { p.left_x = -8193; }, -1, 0, kButtonDpadLeft},
        {[](PadState& p) { p.left_x = 8193; }, 1, 0, kButtonDpadRight},
        {[](PadState& p) { p.left_y = -8193; }, 0, 1, kButtonDpadUp},  // SDL's y grows downwards
        {[](PadState& p) { p.left_y = 8193; }, 0, -1, kButtonDpadDown},
        {[](PadState& p) { p.dpad_left = 1; p.left_x = 30000; }, 0, 0, 0},
        {[](PadState& p) { p.dpad_up = 1; p.dpad_right = 1; }, 1, 1, kButtonDpadUp | kButtonDpadRight},
    };
    for (const Case& c : cases) {
        const LogicalPad out = map_pad_to_buttons(1, pad_with(c.set), 0, kDefault, 6);
        EXPECT_EQ(out.stick_x, c.x);
        EXPECT_EQ(out.stick_y, c.y);
        EXPECT_EQ(out.buttons, c.word);
    }
}

TEST(MapPadTest, KeyboardBelongsToPortZeroAndItsArrowsOverrideTheStick) {
    const ControllerSnapshot none;
    const uint16_t keys = kButtonA | kButtonDpadLeft | kButtonDpadRight | kButtonDpadUp | kButtonDpadDown;
    LogicalPad p0 = map_pad_to_buttons(0, none, keys, kDefault, 6);
    EXPECT_EQ(p0.buttons, keys);
    EXPECT_EQ(p0.stick_x, 1.0f);   // right wins over left
    EXPECT_EQ(p0.stick_y, -1.0f);  // down wins over up
    LogicalPad p1 = map_pad_to_buttons(1, none, keys, kDefault, 6);
    EXPECT_EQ(p1.buttons, 0);
    EXPECT_EQ(p1.stick_x, 0.0f);

    // Keyboard left held while the controller pushes right.
    auto pushed_right = pad_with([](PadState& p) { p.left_x = 32767; });
    // The word keeps both directions, but the stick follows the keyboard, so it reads -1 instead
    // of cancelling to 0.
    LogicalPad mixed = map_pad_to_buttons(0, pushed_right, kButtonDpadLeft, kDefault, 6);
    EXPECT_EQ(mixed.buttons, kButtonDpadLeft | kButtonDpadRight);
    EXPECT_EQ(mixed.stick_x, -1.0f);

    // Port 2 stays idle even with a connected controller and held keys.
    LogicalPad beyond = map_pad_to_buttons(2, pushed_right, keys, kDefault, 6);
    EXPECT_EQ(beyond.buttons, 0);
    EXPECT_EQ(beyond.stick_x, 0.0f);
}

TEST(LabelsTest, TablesAndUnknowns) {
    // One row per family, the keyboard first. Columns follow the magic choice numbers, with faces
    // 0 to 3 in columns 4 to 7.
    const char* expected[4][8] = {
        {"K", "L", "J", "S", "Z", "X", "A", "I"},
        {"LT", "RT", "LB", "RB", "A", "B", "X", "Y"},
        {"L2", "R2", "L1", "R1", "Cross", "Circle", "Square", "Triangle"},
        {"ZL", "ZR", "L", "R", "B", "A", "Y", "X"},
    };
    for (int family = 0; family < 4; ++family) {
        for (unsigned button = 0; button < 8; ++button) {
            EXPECT_STREQ(button_label(family, button), expected[family][button]);
        }
        for (int face = 0; face < 4; ++face) {
            EXPECT_STREQ(face_button_label(family, face), expected[family][face + 4]);
        }
        EXPECT_STREQ(button_label(family, 8), "?");
        EXPECT_STREQ(face_button_label(family, 4), "?");
        EXPECT_STREQ(face_button_label(family, -1), "?");
    }
    EXPECT_STREQ(button_label(7, 0), "?");
    EXPECT_STREQ(button_label(-1, 0), "?");
    EXPECT_STREQ(face_button_label(4, 0), "?");
    // Slot 0 holds face 2, which is Square in the PlayStation row.
    EXPECT_STREQ(binding_label(kFamilyPlayStation, ControllerBindings{{2, 1, 0, 3}}, 0), "Square");
    EXPECT_STREQ(binding_label(kFamilyNintendoSwitch, kDefault, 1), "A");
}

}  // namespace
}  // namespace vantorelium

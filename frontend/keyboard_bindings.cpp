/*
 * Turns SDL key events and controller snapshots into the console's button word and a
 * three-position stick. Key events set and clear bits in one mask, which is translated when the
 * buttons are asked for, through the bindings and magic button current at that moment. Pads go
 * through the same face translation, and the keyboard word is then laid over port 0. Bindings and
 * magic button are atomics shared by setters and readers, so they can change while keys are held.
 */
#include "frontend/keyboard_bindings.h"

#include <SDL2/SDL.h>

namespace vantorelium {

namespace {

constexpr uint32_t kFaceKeyBase = 16;            // bits 16..19: faces 0..3
constexpr uint32_t kLeftTriggerKey = 0x100000;   // the K key
constexpr int32_t kStickThreshold = 8192;

// Two bits per slot, slot 0 lowest: 0xE4 is 11 10 01 00 in binary, so slots 0..3 start on faces
// 0..3.
std::atomic<uint32_t> g_bindings{0xE4};
// 6 is face 2, which the default bindings also put on C-left.
std::atomic<int32_t> g_magic{6};

// Faces and K get bits above the 16-bit console word because their meaning depends on the bindings
// or the magic button; the other keys are console buttons already. 0 marks an unmapped key.
uint32_t key_bit(SDL_Scancode scancode) {
    switch (scancode) {
        case SDL_SCANCODE_Z: return 0x10000;
        case SDL_SCANCODE_X: return 0x20000;
        case SDL_SCANCODE_A: return 0x40000;
        case SDL_SCANCODE_I: return 0x80000;
        case SDL_SCANCODE_K: return kLeftTriggerKey;
        case SDL_SCANCODE_L: return kButtonCRight;
        case SDL_SCANCODE_J: return kButtonL;
        case SDL_SCANCODE_S: return kButtonR;
        case SDL_SCANCODE_C: return kButtonZ;
        case SDL_SCANCODE_RETURN: return kButtonStart;
        case SDL_SCANCODE_UP: return kButtonDpadUp;
        case SDL_SCANCODE_DOWN: return kButtonDpadDown;
        case SDL_SCANCODE_LEFT: return kButtonDpadLeft;
        case SDL_SCANCODE_RIGHT: return kButtonDpadRight;
        default: return 0;
    }
}

bool face_in(const bool (&pressed)[4], int32_t face) {
    return face >= 0 && face < 4 && pressed[face];
}

// Adds A, B, C-up and C-left from the pressed faces; a face that is the magic button gives no
// C-up or C-left.
uint16_t face_buttons(const bool (&pressed)[4], const ControllerBindings& bindings, int32_t magic) {
    uint16_t word = 0;
    if (face_in(pressed, bindings.face_for_slot(0))) word |= kButtonA;
    if (face_in(pressed, bindings.face_for_slot(1))) word |= kButtonB;
    const int32_t c_up_face = bindings.face_for_slot(3);
    if (face_in(pressed, c_up_face) && magic != c_up_face + 4) word |= kButtonCUp;
    const int32_t c_left_face = bindings.face_for_slot(2);
    // Under the defaults face 2 sits in slot 2 and magic is 6, so 2 + 4 matches and C-left is left
    // out; the callers then add C-down for that press.
    if (face_in(pressed, c_left_face) && magic != c_left_face + 4) word |= kButtonCLeft;
    return word;
}

constexpr const char* kLabels[4][8] = {
    {"K", "L", "J", "S", "Z", "X", "A", "I"},
    {"LT", "RT", "LB", "RB", "A", "B", "X", "Y"},
    {"L2", "R2", "L1", "R1", "Cross", "Circle", "Square", "Triangle"},
    {"ZL", "ZR", "L", "R", "B", "A", "Y", "X"},
};

}  // namespace

int32_t ControllerBindings::face_for_slot(int slot) const {
    switch (slot) {
        case 1: return faces[1];
        case 2: return faces[2];
        case 3: return faces[3];
        default: return faces[0];
    }
}

void set_controller_bindings(const ControllerBindings& bindings) {
    // One word holds the whole set, so a reader sees either the old bindings or the new ones, not
    // a mixture. Faces must be 0..3, or they spill into the next slot's bits; {1, 0, 2, 3} packs
    // to 1 + 0 + 32 + 192 = 0xE1.
    const uint32_t word = static_cast<uint32_t>(bindings.faces[0]) + 4u * static_cast<uint32_t>(bindings.faces[1]) +
                          16u * static_cast<uint32_t>(bindings.faces[2]) + 64u * static_cast<uint32_t>(bindings.faces[3]);
    g_bindings.exchange(word);
}

ControllerBindings controller_bindings() {
    const uint32_t word = g_bindings.load();
    ControllerBindings bindings;
    for (int slot = 0; slot < 4; ++slot) {
        bindings.faces[slot] = static_cast<int32_t>((word >> (2 * slot)) & 3u);
    }
    return bindings;
}

void set_magic_binding(int32_t magic) { g_magic.store(magic); }
int32_t magic_binding() { return g_magic.load(); }

bool KeyboardState::handle_event(const SDL_Event& event) {
    if (event.type == SDL_WINDOWEVENT) {
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            // Keys may be let go while another window has the focus, so none is left waiting for
            // its key-up.
            mask_.store(0);
        }
        return false;
    }
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) {
        return false;
    }
    const uint32_t bit = key_bit(event.key.keysym.scancode);
    if (bit == 0) {
        return false;
    }
    if (event.type == SDL_KEYDOWN) {
        // A repeated key-down leaves the mask as it was but still returns true.
        mask_.fetch_or(bit);
        return true;
    }
    mask_.fetch_and(~bit);
    return false;
}

uint16_t KeyboardState::buttons() const {
    return keyboard_buttons_from_mask(mask_.load(), controller_bindings(), magic_binding());
}

KeyboardState& keyboard_state() {
    static constinit KeyboardState state;
    return state;
}

uint16_t keyboard_buttons_from_mask(uint32_t mask, const ControllerBindings& bindings, int32_t magic) {
    // Bits 16 and up are dropped here and come back below as faces and the left trigger.
    uint16_t word = static_cast<uint16_t>(mask & 0xFFFFu);
    bool faces[4];
    for (uint32_t face = 0; face < 4; ++face) {
        faces[face] = (mask & (1u << (kFaceKeyBase + face))) != 0;
    }
    word |= face_buttons(faces, bindings, magic);
    bool magic_held = false;
    switch (magic) {
        case 0: magic_held = (mask & kLeftTriggerKey) != 0; break;
        // A magic key keeps its own button: L with magic 1 gives C-right and C-down, 0x0005.
        case 1: magic_held = (mask & kButtonCRight) != 0; break;
        case 2: magic_held = (mask & kButtonL) != 0; break;
        case 3: magic_held = (mask & kButtonR) != 0; break;
        case 4: case 5: case 6: case 7: magic_held = faces[magic - 4]; break;
        default: break;
    }
    if (magic_held) {
        word |= kButtonCDown;
    }
    return word;
}

LogicalPad map_pad_to_buttons(unsigned int port, const ControllerSnapshot& snapshot, uint16_t keyboard_buttons,
                              const ControllerBindings& bindings, int32_t magic) {
    LogicalPad out;
    if (port >= 2) {
        return out;
    }
    // The keyboard plays on port 0, with or without a connected pad there.
    const uint16_t keyboard = port == 0 ? keyboard_buttons : 0;
    out.buttons = keyboard;

    if (snapshot.connected) {
        const PadState& p = snapshot.pad;
        const bool faces[4] = {p.a != 0, p.b != 0, p.x != 0, p.y != 0};
        uint16_t word = face_buttons(faces, bindings, magic);
        if (p.back != 0) word |= kButtonZ;
        if (p.start != 0) word |= kButtonStart;

        // Opposite directions cancel to 0 and then give no D-pad bit. A reading of exactly 8192 is
        // still centred, and SDL's y axis grows downwards, so a negative left_y is up.
        const int left = (p.dpad_left != 0 || p.left_x < -kStickThreshold) ? 1 : 0;
        const int right = (p.dpad_right != 0 || p.left_x > kStickThreshold) ? 1 : 0;
        const int up = (p.dpad_up != 0 || p.left_y < -kStickThreshold) ? 1 : 0;
        const int down = (p.dpad_down != 0 || p.left_y > kStickThreshold) ? 1 : 0;
        out.stick_x = static_cast<float>(right - left);
        out.stick_y = static_cast<float>(up - down);
        if (out.stick_x < 0.0f) word |= kButtonDpadLeft;
        if (out.stick_x > 0.0f) word |= kButtonDpadRight;
        if (out.stick_y > 0.0f) word |= kButtonDpadUp;
        if (out.stick_y < 0.0f) word |= kButtonDpadDown;

        if (p.left_shoulder != 0) word |= kButtonL;
        if (p.right_shoulder != 0) word |= kButtonR;
        if (p.trigger_right > kStickThreshold) word |= kButtonCRight;

        bool magic_held = false;
        switch (magic) {
            case 0: magic_held = p.trigger_left > kStickThreshold; break;
            case 1: magic_held = p.trigger_right > kStickThreshold; break;
            case 2: magic_held = p.left_shoulder != 0; break;
            case 3: magic_held = p.right_shoulder != 0; break;
            case 4: case 5: case 6: case 7: magic_held = faces[magic - 4]; break;
            default: break;
        }
        if (magic_held) word |= kButtonCDown;
        out.buttons |= word;
    }

    // The keyboard overrides the pad's stick. With both opposite keys down the later line wins, so
    // right beats left and down beats up, while both D-pad bits stay in the word.
    if (keyboard & kButtonDpadLeft) out.stick_x = -1.0f;
    if (keyboard & kButtonDpadRight) out.stick_x = 1.0f;
    if (keyboard & kButtonDpadUp) out.stick_y = 1.0f;
    if (keyboard & kButtonDpadDown) out.stick_y = -1.0f;
    return out;
}

const char* button_label(int family, unsigned int physical_button) {
    if (family < 0 || family > 3 || physical_button >= 8) {
        return "?";
    }
    return kLabels[family][physical_button];
}

const char* face_button_label(int family, int face) {
    // Checked before the cast: face -1 plus 4 would otherwise become physical button 3 and name a
    // shoulder.
    if (face < 0 || face > 3) {
        return "?";
    }
    return button_label(family, static_cast<unsigned int>(face) + 4u);
}

const char* binding_label(int family, const ControllerBindings& bindings, int slot) {
    return face_button_label(family, bindings.face_for_slot(slot));
}

}  // namespace vantorelium

// The player's devices as console controller input: the keyboard's key mask, the face-button
// bindings and the magic button, the button labels of each controller family, and the mapping
// of a controller snapshot plus the keyboard onto the console's button word and digital stick.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "common/controller_family.h"
#include "frontend/controller_registry.h"

union SDL_Event;

namespace vantorelium {

// Console button word.
inline constexpr uint16_t kButtonA = 0x8000;
inline constexpr uint16_t kButtonB = 0x4000;
inline constexpr uint16_t kButtonZ = 0x2000;
inline constexpr uint16_t kButtonStart = 0x1000;
inline constexpr uint16_t kButtonDpadUp = 0x0800;
inline constexpr uint16_t kButtonDpadDown = 0x0400;
inline constexpr uint16_t kButtonDpadLeft = 0x0200;
inline constexpr uint16_t kButtonDpadRight = 0x0100;
inline constexpr uint16_t kButtonL = 0x0020;
inline constexpr uint16_t kButtonR = 0x0010;
inline constexpr uint16_t kButtonCUp = 0x0008;
inline constexpr uint16_t kButtonCDown = 0x0004;
inline constexpr uint16_t kButtonCLeft = 0x0002;
inline constexpr uint16_t kButtonCRight = 0x0001;

// Faces by position: 0 south, 1 east, 2 west, 3 north. Physical buttons that may be the magic
// button: 0 left trigger, 1 right trigger, 2 left shoulder, 3 right shoulder, 4..7 faces 0..3.
struct ControllerBindings {
    // Face driving each action slot: slot 0 A, slot 1 B, slot 2 C-left, slot 3 C-up.
    std::array<int32_t, 4> faces = {0, 1, 2, 3};

    int32_t face_for_slot(int slot) const;
    bool operator==(const ControllerBindings&) const = default;
};

void set_controller_bindings(const ControllerBindings& bindings);
ControllerBindings controller_bindings();
void set_magic_binding(int32_t magic);
int32_t magic_binding();

// The keyboard's key mask: bits 0..15 are console buttons set directly, bits 16..19 stand for
// faces 0..3 and bit 20 for the left trigger.
class KeyboardState {
public:
    constexpr KeyboardState() = default;
    // True exactly when the event pressed a mapped key; a focus loss releases every key.
    bool handle_event(const SDL_Event& event);
    // The keyboard's console button word under the current bindings and magic binding.
    uint16_t buttons() const;
    uint32_t mask() const { return mask_.load(); }

private:
    std::atomic<uint32_t> mask_{0};
};

KeyboardState& keyboard_state();

// The keyboard word for a given key mask, bindings and magic binding.
uint16_t keyboard_buttons_from_mask(uint32_t mask, const ControllerBindings& bindings, int32_t magic);

struct LogicalPad {
    uint16_t buttons = 0;
    float stick_x = 0.0f;  // -1, 0 or +1; positive is right
    float stick_y = 0.0f;  // -1, 0 or +1; positive is up
};

LogicalPad map_pad_to_buttons(unsigned int port, const ControllerSnapshot& snapshot, uint16_t keyboard_buttons,
                              const ControllerBindings& bindings, int32_t magic);

// Labels in each family's own words; "?" for an unknown family or button.
const char* button_label(int family, unsigned int physical_button);
const char* face_button_label(int family, int face);
const char* binding_label(int family, const ControllerBindings& bindings, int slot);

}  // namespace vantorelium

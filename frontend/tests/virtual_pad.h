// Virtual SDL game controllers for tests of the controller code.
#pragma once

#include <SDL2/SDL.h>

#include <string>
#include <vector>

namespace vantorelium::testkit {

struct RumbleCall {
    Uint16 low;
    Uint16 high;
};

// One attached virtual game controller with the QA layout (6 axes, 15 buttons); remembers the
// rumble requests it receives.
class VirtualPad {
public:
    explicit VirtualPad(const char* name = nullptr, SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = static_cast<Uint16>(type);
        desc.naxes = 6;
        desc.nbuttons = 15;
        desc.nhats = 0;
        desc.name = name;
        desc.userdata = this;
        desc.Rumble = [](void* self, Uint16 low, Uint16 high) -> int {
            static_cast<VirtualPad*>(self)->rumbles.push_back({low, high});
            return 0;
        };
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index >= 0) {
            instance_id = SDL_JoystickGetDeviceInstanceID(index);
            joystick = SDL_JoystickOpen(index);
        }
    }
    ~VirtualPad() { detach(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    void detach() {
        if (joystick != nullptr) {
            SDL_JoystickClose(joystick);
            joystick = nullptr;
        }
        if (instance_id >= 0) {
            for (int i = 0; i < SDL_NumJoysticks(); ++i) {
                if (SDL_JoystickGetDeviceInstanceID(i) == instance_id) {
                    SDL_JoystickDetachVirtual(i);
                    break;
                }
            }
            instance_id = -1;
        }
    }
    void button(int b, bool down) {
        SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0);
        SDL_JoystickUpdate();
    }
    void axis(int a, Sint16 value) {
        SDL_JoystickSetVirtualAxis(joystick, a, value);
        SDL_JoystickUpdate();
    }

    SDL_JoystickID instance_id = -1;
    SDL_Joystick* joystick = nullptr;
    std::vector<RumbleCall> rumbles;
};

// Starts SDL's game-controller layer without video or audio; physical devices reached through
// HIDAPI stay out of the way.
inline bool init_sdl_controllers() {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    return SDL_Init(SDL_INIT_GAMECONTROLLER) == 0;
}

}  // namespace vantorelium::testkit

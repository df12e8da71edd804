/*
 * Keeps at most two SDL game controllers open, one per port, and answers events and polls with
 * port numbers and copied state. The startup scan and hot-plug both open devices through
 * open_device, which picks the port. Controllers are recognised by SDL instance id, because device
 * indices shift as devices come and go. Public methods lock the mutex and then call the private
 * helpers; the mutex is not recursive, so a helper must not call a public method.
 */
#include "frontend/controller_registry.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

namespace vantorelium {

namespace {

// About a quarter of an axis's range of 32767. The comparison is strict: 8192 does not count as
// input, 8193 does.
constexpr int32_t kAxisThreshold = 8192;

// False for an empty port and also for a controller that was unplugged but whose removal event has
// not been handled yet.
bool attached(SDL_GameController* controller) {
    return controller != nullptr && SDL_GameControllerGetAttached(controller) == SDL_TRUE;
}

int32_t instance_of(SDL_GameController* controller) {
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    return joystick != nullptr ? SDL_JoystickInstanceID(joystick) : -1;
}

}  // namespace

// Axes are passed on as SDL reports them, with no dead zone: sticks from -32768 to 32767, triggers
// from 0 to 32767.
PadState read_pad_state(SDL_GameController* controller) {
    auto button = [controller](SDL_GameControllerButton b) -> uint8_t {
        return SDL_GameControllerGetButton(controller, b) != 0 ? 1 : 0;
    };
    PadState pad;
    pad.a = button(SDL_CONTROLLER_BUTTON_A);
    pad.b = button(SDL_CONTROLLER_BUTTON_B);
    pad.x = button(SDL_CONTROLLER_BUTTON_X);
    pad.y = button(SDL_CONTROLLER_BUTTON_Y);
    pad.back = button(SDL_CONTROLLER_BUTTON_BACK);
    pad.start = button(SDL_CONTROLLER_BUTTON_START);
    pad.dpad_up = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
    pad.dpad_down = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    pad.dpad_left = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    pad.dpad_right = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    pad.left_shoulder = button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    pad.right_shoulder = button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    pad.left_x = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
    pad.left_y = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY);
    pad.trigger_left = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    pad.trigger_right = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    return pad;
}

ControllerRegistry::~ControllerRegistry() {
    // After SDL_Quit the handles are gone already; closing them again would touch freed memory.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0) {
        close_all();
    }
}

void ControllerRegistry::open_controllers() {
    std::lock_guard<std::mutex> lock(mutex_);
    scan_devices();
}

// Repeating a scan is harmless to controllers already held, since open_device refuses an instance
// that has a port. An unmapped joystick is logged again by each scan that reaches it.
void ControllerRegistry::scan_devices() {
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (controllers_[0] != nullptr && controllers_[1] != nullptr) {
            return;
        }
        open_device(index);
    }
}

// Chooses the port before opening, so a device with no port to go to is never opened. False covers
// a refusal as well as an SDL failure.
bool ControllerRegistry::open_device(int device_index) {
    if (device_index < 0) {
        return false;
    }
    if (SDL_IsGameController(device_index) != SDL_TRUE) {
        const char* name = SDL_JoystickNameForIndex(device_index);
        // 32 hexadecimal digits and the terminator.
        char guid[33] = {};
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index), guid, sizeof guid);
        std::fprintf(stderr, "Unmapped SDL joystick: %s, GUID=%s\n", name != nullptr ? name : "unknown", guid);
        std::fflush(stderr);
        return false;
    }
    const int32_t instance = SDL_JoystickGetDeviceInstanceID(device_index);
    // SDL also sends an added event for devices present at startup, which the first scan may have
    // opened; without this test one controller could take both ports.
    if (instance < 0 || port_of_instance(instance) != -1) {
        return false;
    }

    int port = -1;
    // Reservations are set as a pair, so the first entry tells whether there are any. With 5 and 7
    // reserved, instance 7 goes to port 1 even while port 0 is empty, and instance 6 is refused
    // although a port is free.
    if (preferred_[0] < 0) {
        port = controllers_[0] == nullptr ? 0 : (controllers_[1] == nullptr ? 1 : -1);
    } else if (instance == preferred_[0] && controllers_[0] == nullptr) {
        port = 0;
    } else if (instance == preferred_[1] && controllers_[1] == nullptr) {
        port = 1;
    }
    if (port < 0) {
        return false;
    }

    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (controller == nullptr) {
        return false;
    }
    const int32_t opened_instance = instance_of(controller);
    // The index may have come to mean another device by the time of the open, so the handle is
    // kept only if it is the instance the port was chosen for.
    if (!attached(controller) || opened_instance < 0 || opened_instance != instance ||
        port_of_instance(instance) != -1) {
        SDL_GameControllerClose(controller);
        return false;
    }
    controllers_[port] = controller;
    return true;
}

int32_t ControllerRegistry::port_of_instance(int32_t instance_id) const {
    // SDL uses -1 as its failure value, so a negative id must not be compared with what a handle
    // reports.
    if (instance_id < 0) {
        return -1;
    }
    for (int32_t port = 0; port < 2; ++port) {
        if (controllers_[port] != nullptr) {
            SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controllers_[port]);
            if (joystick != nullptr && SDL_JoystickInstanceID(joystick) == instance_id) {
                return port;
            }
        }
    }
    return -1;
}

int32_t ControllerRegistry::handle_event(const SDL_Event& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED:
            // For an added device `which` is a device index; for a removed one it is an instance
            // id.
            open_device(event.cdevice.which);
            return -1;
        case SDL_CONTROLLERDEVICEREMOVED: {
            const int32_t port = port_of_instance(event.cdevice.which);
            if (port >= 0) {
                SDL_GameControllerClose(controllers_[port]);
                controllers_[port] = nullptr;
                // Offers the freed port to a device that is already connected but found no room,
                // such as a third controller. The other port keeps its controller.
                scan_devices();
            }
            return -1;
        }
        case SDL_CONTROLLERBUTTONDOWN:
            return port_of_instance(event.cbutton.which);
        case SDL_CONTROLLERAXISMOTION:
            if (std::abs(static_cast<int32_t>(event.caxis.value)) > kAxisThreshold) {
                return port_of_instance(event.caxis.which);
            }
            return -1;
        default:
            return -1;
    }
}

ControllerSnapshots ControllerRegistry::snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    ControllerSnapshots result;
    for (int port = 0; port < 2; ++port) {
        SDL_GameController* controller = controllers_[port];
        // A skipped port keeps the snapshot defaults: not connected, instance -1, everything
        // released.
        if (!attached(controller)) {
            continue;
        }
        ControllerSnapshot& snap = result[port];
        snap.connected = true;
        snap.instance_id = instance_of(controller);
        if (const char* name = SDL_GameControllerName(controller)) {
            snap.name = name;
        }
        snap.pad = read_pad_state(controller);
    }
    return result;
}

int32_t ControllerRegistry::port_of(int32_t instance_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_of_instance(instance_id);
}

void ControllerRegistry::rumble(unsigned int port, bool on) {
    if (port >= 2) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    SDL_GameController* controller = controllers_[port];
    if (!attached(controller)) {
        return;
    }
    if (on) {
        // Full strength on both motors for 250 ms, after which SDL stops by itself; a longer
        // rumble needs repeated calls.
        SDL_GameControllerRumble(controller, 0xFFFF, 0xFFFF, 250);
    } else {
        SDL_GameControllerRumble(controller, 0, 0, 0);
    }
}

bool ControllerRegistry::set_preferred_instances(int32_t first, int32_t second) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative id would read as "no reservation", and with equal ids the second port could never
    // be matched. A refusal leaves the earlier reservation unchanged.
    if (first < 0 || second < 0 || first == second || controllers_[0] != nullptr || controllers_[1] != nullptr) {
        return false;
    }
    preferred_[0] = first;
    preferred_[1] = second;
    return true;
}

// Clearing each slot makes a second call, such as the destructor's, find nothing to close.
// Reservations stay in force.
void ControllerRegistry::close_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (SDL_GameController*& controller : controllers_) {
        if (controller != nullptr) {
            SDL_GameControllerClose(controller);
            controller = nullptr;
        }
    }
}

ControllerRegistry& controller_registry() {
#ifdef _WIN32
    static ControllerRegistry registry;
#else
    // constinit makes the build fail if the registry ever needs run-time construction. Its
    // destructor still runs at exit, possibly after SDL_Quit.
    static constinit ControllerRegistry registry;
#endif
    return registry;
}

}  // namespace vantorelium

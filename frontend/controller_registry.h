// The two SDL game controllers that feed the console's controller ports 0 and 1: port
// assignment, hot-plug, per-port snapshots and rumble. The registry is the only owner of SDL
// game-controller handles in the game executable.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

union SDL_Event;
struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;

namespace vantorelium {

// Raw state of one game controller: twelve buttons (0 or 1) and four axes.
struct PadState {
    uint8_t a = 0;
    uint8_t b = 0;
    uint8_t x = 0;
    uint8_t y = 0;
    uint8_t back = 0;
    uint8_t start = 0;
    uint8_t dpad_up = 0;
    uint8_t dpad_down = 0;
    uint8_t dpad_left = 0;
    uint8_t dpad_right = 0;
    uint8_t left_shoulder = 0;
    uint8_t right_shoulder = 0;
    int16_t left_x = 0;
    int16_t left_y = 0;
    int16_t trigger_left = 0;
    int16_t trigger_right = 0;

    bool operator==(const PadState&) const = default;
};

// One port's controller as copied out of the registry.
struct ControllerSnapshot {
    bool connected = false;
    int32_t instance_id = -1;
    std::string name;
    PadState pad;

    bool operator==(const ControllerSnapshot&) const = default;
};

// Port 0 and port 1.
using ControllerSnapshots = std::array<ControllerSnapshot, 2>;

PadState read_pad_state(SDL_GameController* controller);

class ControllerRegistry {
public:
#ifdef _WIN32
    ControllerRegistry() = default;  // mingw-w64's std::mutex has no constant initialiser
#else
    constexpr ControllerRegistry() = default;
#endif
    ~ControllerRegistry();
    ControllerRegistry(const ControllerRegistry&) = delete;
    ControllerRegistry& operator=(const ControllerRegistry&) = delete;

    // Opens game controllers into the free ports.
    void open_controllers();
    // Performs hot-plug; returns the port (0 or 1) that produced a significant input event, else -1.
    int32_t handle_event(const SDL_Event& event);
    ControllerSnapshots snapshot();
    // The port whose controller has `instance_id`, attached or not (a removed controller keeps
    // its port until handle_event sees the removal); -1 when no port holds it.
    int32_t port_of(int32_t instance_id);
    void rumble(unsigned int port, bool on);
    // Reserves port 0 for `first` and port 1 for `second`; only while both ports are empty.
    bool set_preferred_instances(int32_t first, int32_t second);
    void close_all();

private:
    // These run with the mutex held.
    void scan_devices();
    bool open_device(int device_index);
    int32_t port_of_instance(int32_t instance_id) const;

    std::mutex mutex_;
    SDL_GameController* controllers_[2] = {nullptr, nullptr};
    int32_t preferred_[2] = {-1, -1};
};

// The game executable's registry.
ControllerRegistry& controller_registry();

}  // namespace vantorelium

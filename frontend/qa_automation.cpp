/*
 * Turns commands from a growing text file into button changes on two SDL virtual controllers.
 * After init has checked the file and attached the devices, poll rereads the file, compares it
 * with the text already consumed and applies the next finished JSON line. The change comes back as
 * a QaAction, and the driver must wait for it before finishing another line. An error in poll goes
 * through fail, which sets failed_ and lets go of the buttons; release closes and detaches the
 * devices.
 */
#include "frontend/qa_automation.h"

#include "common/regular_file.h"

#include <SDL2/SDL.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <system_error>

namespace vantorelium {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kHighestButton = 20;  // every SDL game-controller button number

bool is_integer(const json& value) { return value.is_number_integer(); }  // signed or unsigned, no fraction

}  // namespace

int32_t qa_button_from_name(const std::string& name) {
    static const struct {
        const char* name;
        int32_t button;
    } kButtons[] = {
        {"south", SDL_CONTROLLER_BUTTON_A},
        {"east", SDL_CONTROLLER_BUTTON_B},
        {"west", SDL_CONTROLLER_BUTTON_X},
        {"north", SDL_CONTROLLER_BUTTON_Y},
        {"back", SDL_CONTROLLER_BUTTON_BACK},
        {"start", SDL_CONTROLLER_BUTTON_START},
        {"left-shoulder", SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
        {"right-shoulder", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
        {"up", SDL_CONTROLLER_BUTTON_DPAD_UP},
        {"down", SDL_CONTROLLER_BUTTON_DPAD_DOWN},
        {"left", SDL_CONTROLLER_BUTTON_DPAD_LEFT},
        {"right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    };
    for (const auto& entry : kButtons) {
        if (name == entry.name) {
            return entry.button;
        }
    }
    return -1;
}

// For folder /data, /data/qa/a.jsonl gives qa/a.jsonl and passes, /other/a gives ../other/a and
// fails on the .. element, and /data itself gives a single dot and fails.
bool is_path_inside(const fs::path& candidate, const fs::path& folder) {
    const fs::path relative = candidate.lexically_relative(folder);
    if (relative.empty() || relative == "." || relative.is_absolute()) {
        return false;
    }
    for (const fs::path& element : relative) {
        if (element == "..") {
            return false;
        }
    }
    return true;
}

QaControllers::~QaControllers() {
    // After SDL_Quit the joysticks are gone already.
    if (SDL_WasInit(SDL_INIT_JOYSTICK) != 0) {
        release();
    }
}

// Errors here do not set failed_, so init may be tried again after one of them, but not after a
// failed poll.
bool QaControllers::init(const fs::path& actions_path, const fs::path& data_folder, std::string& error) {
    error.clear();
    if (active_ || failed_) {
        error = "QA controllers already initialized";
        return false;
    }
    if (!actions_path.is_absolute() || !data_folder.is_absolute()) {
        error = "QA requires absolute actions and data directory paths";
        return false;
    }
    std::error_code ec;
    // Both paths are resolved before they are compared, so a link inside the data folder that
    // points elsewhere counts as outside.
    const fs::path data = fs::canonical(data_folder, ec);
    if (ec) {
        error = "QA data directory unavailable";
        return false;
    }
    const fs::path actions = fs::canonical(actions_path, ec);
    if (ec) {
        error = "QA actions file must be inside the explicit data directory";
        return false;
    }
    const fs::file_status status = fs::status(actions, ec);
    if (ec || !fs::is_regular_file(status) || !is_path_inside(actions, data)) {
        error = "QA actions file must be inside the explicit data directory";
        return false;
    }
    const std::uintmax_t size = fs::file_size(actions, ec);
    if (ec || size > kQaActionsFileLimit) {
        error = "QA actions file exceeds limit";
        return false;
    }
    actions_path_ = actions;

    for (int port = 0; port < 2; ++port) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 6;
        // Buttons 0 to 14, which reach up to SDL_CONTROLLER_BUTTON_DPAD_RIGHT, the highest number
        // in the name table.
        desc.nbuttons = 15;
        desc.nhats = 2;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) {
            error = "QA virtual gamecontroller attachment failed";
            release();
            return false;
        }
        // Device indexes shift when devices come and go, so the instance ID is remembered. It is
        // stored before the open, so that release can still detach the device if a later step
        // fails.
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
        instance_ids_[port] = instance;
        if (instance < 0 || SDL_IsGameController(index) != SDL_TRUE) {
            // Without an instance ID release could not find this device, so it is detached by
            // index here.
            if (instance < 0) {
                SDL_JoystickDetachVirtual(index);
            }
            error = "QA virtual gamecontroller attachment failed";
            release();
            return false;
        }
        joysticks_[port] = SDL_JoystickOpen(index);
        if (joysticks_[port] == nullptr) {
            error = "QA virtual joystick open failed";
            release();
            return false;
        }
    }
    active_ = true;
    return true;
}

// On an error applied stays empty. A poll before init is an error too: it sets failed_, and init
// then refuses to run.
bool QaControllers::poll(std::vector<QaAction>& applied, std::string& error) {
    applied.clear();
    error.clear();
    if (!active_ || failed_) {
        return fail("QA controllers are not active", error);
    }
    std::error_code ec;
    // The buffer is kept between polls, which come every pass of the main loop. A file replaced
    // by a pipe or a device is refused without waiting on it.
    std::string& text = read_buffer_;
    switch (read_regular_file(actions_path_, kQaActionsFileLimit, text, ec)) {
        case RegularFileRead::ok: break;
        case RegularFileRead::missing:
        case RegularFileRead::too_large: return fail("QA actions file missing or too large", error);
        default: return fail("QA actions file unreadable", error);
    }
    // The file may only grow: the consumed bytes must be unchanged for the offset below to mark
    // the start of a new line.
    if (text.size() < consumed_.size() || text.compare(0, consumed_.size(), consumed_) != 0) {
        return fail("QA actions file was truncated or replaced", error);
    }

    std::size_t c = consumed_.size();
    const std::size_t first_newline = text.find('\n', c);
    if (first_newline != std::string::npos && text.find('\n', first_newline + 1) != std::string::npos) {
        return fail("QA actions file has multiple unacknowledged commands", error);
    }

    std::vector<QaAction> pending;
    // With one finished command and part of the next, the first pass applies the command and the
    // second finds no line end, checks the tail's length and leaves it for a later poll.
    while (c < text.size()) {
        const std::size_t newline = text.find('\n', c);
        if (newline == std::string::npos) {
            if (text.size() - c > kQaLineLimit) {
                return fail("QA partial action exceeds line limit", error);
            }
            break;
        }
        if (newline - c > kQaLineLimit) {
            return fail("QA action exceeds line limit", error);
        }
        std::string line = text.substr(c, newline - c);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Malformed text or an empty line yields a discarded value, which is not an object and so
        // fails the check below. A size of four with all four names present rules out extra keys.
        const json command = json::parse(line, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
        if (!command.is_object() || command.size() != 4 || !command.contains("seq") || !command.contains("port") ||
            !command.contains("button") || !command.contains("pressed") || !is_integer(command["seq"]) ||
            !is_integer(command["port"]) || !command["button"].is_string() || !command["pressed"].is_boolean()) {
            return fail("QA action JSONL shape invalid", error);
        }
        const json& seq = command["seq"];
        const json& port_value = command["port"];
        const bool seq_matches = seq.is_number_unsigned() && seq.get<uint64_t>() == next_sequence_;
        // The parser stores non-negative integers as unsigned. Port 2 or a huge value becomes -1
        // before any signed conversion, and a negative port stays negative, so both are refused.
        const int64_t port_number = port_value.is_number_unsigned()
                                        ? (port_value.get<uint64_t>() <= 1 ? port_value.get<int64_t>() : -1)
                                        : port_value.get<int64_t>();
        const bool port_valid = port_number == 0 || port_number == 1;
        const int32_t button = qa_button_from_name(command["button"].get<std::string>());
        // Sequence numbers start at 1 and rise by one. After 512 applied commands, number 513 is
        // refused even if it is well formed.
        if (!seq_matches || applied_ >= kQaCommandLimit || !port_valid || button < 0) {
            return fail("QA action sequence, port, or button invalid", error);
        }
        const int32_t port = static_cast<int32_t>(port_number);
        const bool pressed = command["pressed"].get<bool>();
        if (SDL_JoystickSetVirtualButton(joysticks_[port], button, pressed ? 1 : 0) != 0) {
            return fail("QA virtual button update failed", error);
        }
        pending.push_back({next_sequence_, port, button, pressed});
        ++next_sequence_;
        ++applied_;
        c = newline + 1;
    }
    consumed_.assign(text, 0, c);
    // Virtual button values take effect at the next joystick update, so the change made above
    // reaches the game through these two calls.
    SDL_JoystickUpdate();
    SDL_PumpEvents();
    applied = std::move(pending);
    return true;
}

// Results are ignored because the loop runs past the 15 buttons that init declares.
void QaControllers::release_buttons() {
    for (SDL_Joystick* joystick : joysticks_) {
        if (joystick != nullptr) {
            for (int button = 0; button <= kHighestButton; ++button) {
                SDL_JoystickSetVirtualButton(joystick, button, 0);
            }
        }
    }
    SDL_JoystickUpdate();
}

// Buttons are let go so that none stays held in the game. The joysticks stay open and active_
// keeps its value until release.
bool QaControllers::fail(const std::string& message, std::string& error) {
    error = message;
    failed_ = true;
    release_buttons();
    return false;
}

// A repeated call does nothing. Joysticks are closed before their devices are detached, and each
// device is looked up afresh by instance ID because detaching one can move the others.
void QaControllers::release() {
    if (joysticks_[0] == nullptr && joysticks_[1] == nullptr && instance_ids_[0] < 0 && instance_ids_[1] < 0) {
        return;
    }
    release_buttons();
    for (SDL_Joystick*& joystick : joysticks_) {
        if (joystick != nullptr) {
            SDL_JoystickClose(joystick);
            joystick = nullptr;
        }
    }
    for (int32_t& instance : instance_ids_) {
        if (instance >= 0) {
            for (int index = 0; index < SDL_NumJoysticks(); ++index) {
                if (SDL_JoystickGetDeviceInstanceID(index) == instance) {
                    SDL_JoystickDetachVirtual(index);
                    break;
                }
            }
        }
        instance = -1;
    }
    active_ = false;
}

QaControllers& qa_controllers() {
    static QaControllers controllers;
    return controllers;
}

}  // namespace vantorelium

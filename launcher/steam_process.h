// Whether Steam (of one Steam folder), its web helper, another Steam client, or the game runs,
// answered from one snapshot of the running processes; starting Steam with or without
// "-shutdown" and waiting for it with fixed polls and time limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorelium::launcher {

struct ProcessInfo {
    uint32_t pid = 0;
    uint32_t parent_pid = 0;
    std::string name;              // lower-cased (ASCII)
    std::filesystem::path image;   // empty when unknown
};

struct SteamProcessState {
    bool snapshot_ok = false;
    bool client_running = false;
    bool web_helper_running = false;
    bool other_client_running = false;
    bool game_running = false;

    bool clear() const {
        return snapshot_ok && !client_running && !web_helper_running && !other_client_running && !game_running;
    }
};

// Where the process list comes from: /proc on Linux, Toolhelp on Windows; tests give their own.
using ProcessSnapshot = std::function<std::optional<std::vector<ProcessInfo>>()>;
std::optional<std::vector<ProcessInfo>> snapshot_processes();

// Components of `root` match the leading components of `path`, ignoring case.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root);

// The classification of one snapshot (nothing: no snapshot).
SteamProcessState classify_processes(const std::optional<std::vector<ProcessInfo>>& processes,
                                     const std::filesystem::path& steam_root,
                                     const std::filesystem::path& game_executable);

SteamProcessState steam_process_state(const std::filesystem::path& steam_root,
                                      const std::filesystem::path& game_executable,
                                      const ProcessSnapshot& snapshot = snapshot_processes);

// The client program in a Steam folder: "steam.exe" on Windows, "steam.sh" elsewhere.
std::filesystem::path steam_client_program(const std::filesystem::path& steam_root);

// Starts the client (with "-shutdown" when asked); true when the process was created.
bool start_steam(const std::filesystem::path& steam_root, bool shutdown);

inline constexpr std::chrono::milliseconds kSteamPollInterval{200};
inline constexpr std::chrono::seconds kSteamStartLimit{15};
inline constexpr std::chrono::seconds kSteamShutdownLimit{20};

// The clock and the pause of the waits; tests give a fake one.
struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
WaitClock real_wait_clock();

// Polls `state` every 200 ms: two hits in a row (client up for a start; client and web helper
// gone for a shutdown) succeed; no snapshot or another client fails at once; 15 s (start) or 20 s
// (shutdown) without success fail.
bool wait_for_steam(const std::function<SteamProcessState()>& state, bool for_start,
                    const WaitClock& clock = real_wait_clock());

}  // namespace vantorelium::launcher

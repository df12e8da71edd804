// Adding the installed game to one Steam account as a non-Steam shortcut with its artwork: the
// account's shortcuts.vdf is edited by byte ranges under a lock folder while Steam is closed, and
// the file and the pictures are published in one transaction with kept backups.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "launcher/artwork.h"
#include "launcher/profile.h"
#include "launcher/result.h"
#include "launcher/steam_accounts.h"
#include "launcher/steam_process.h"
#include "launcher/steam_vdf.h"

namespace vantorelium::launcher {

inline constexpr char kSteamLockName[] = ".carrowdunes-steam.lock";
inline constexpr char kSteamWorkPrefix[] = "carrowdunes-steam-";
inline constexpr char kSteamReopenFailed[] = " | Steam could not reopen";

// The outside world of the Steam task; tests replace each part.
struct SteamEnvironment {
    const SteamRegistry* registry = &platform_steam_registry();
    ProcessSnapshot snapshot = snapshot_processes;
    std::function<bool(const std::filesystem::path& root, bool shutdown)> start = start_steam;
    WaitClock clock = real_wait_clock();
};

// The first entry whose Exe (one pair of surrounding quotes removed) names the game executable.
const ShortcutEntry* find_shortcut_for_exe(const std::vector<ShortcutEntry>& entries,
                                           const std::filesystem::path& game_executable);

Result add_to_steam(const SteamAccount& account, const std::filesystem::path& install_dir,
                    const ArtworkChoice& choice, const ProjectProfile& profile,
                    const SteamEnvironment& environment = {});

}  // namespace vantorelium::launcher

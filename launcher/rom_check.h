// The ROM the player chose, and the checks that tell a complete installation: required files,
// the game executable and a ROM cache that matches the profile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "launcher/profile.h"
#include "launcher/result.h"

namespace vantorelium::launcher {

struct RomSelection {
    std::filesystem::path source;
    std::vector<uint8_t> rom;  // empty unless the check succeeded
    Result result;
};

// Code 1 for "io_error", 2 for any other read error (token as detail), 3 for a wrong digest.
RomSelection check_rom_choice(const std::filesystem::path& path, const ProjectProfile& profile);

bool rom_matches_profile(std::span<const uint8_t> bytes, const ProjectProfile& profile);
bool cache_ready(const std::filesystem::path& folder, const ProjectProfile& profile);
bool required_files_present(const std::filesystem::path& folder, const ProjectProfile& profile);
bool installed_files_present(const std::filesystem::path& folder, const ProjectProfile& profile);
bool is_installed(const std::filesystem::path& folder, const ProjectProfile& profile);

}  // namespace vantorelium::launcher

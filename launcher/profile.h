// The fixed description of the package the launcher installs, the launcher's preferences file
// (launcher.conf: format tag, language, install folder) and the game's language file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/result.h"

namespace vantorelium::launcher {

inline constexpr char kLauncherVersion[] = "1.2.1";
inline constexpr char kConfigTag[] = "carrowdunes-launcher-1";
inline constexpr uint64_t kConfigLimit = 0x10000;
inline constexpr int kLanguageCount = 6;
inline constexpr const char* kLanguageCodesList[kLanguageCount] = {"en", "es", "de", "fr", "it", "pt"};

struct ProjectProfile {
    std::string product_name;
    std::filesystem::path game_executable;
    std::vector<std::filesystem::path> required_files;
    std::vector<std::filesystem::path> optional_files;
    uint64_t rom_size = 0;
    std::string rom_sha256;
    std::filesystem::path icon;
    std::filesystem::path rom_cache;
    std::string update_source;
    std::filesystem::path package_archive;
};

// The package this build installs. The Windows build names the Windows files; other builds name
// their own executables and carry no DLLs. The digest is the build's accepted ROM digest.
ProjectProfile make_project_profile();

struct LauncherConfig {
    std::string language = "en";
    std::filesystem::path install_dir;
};

// "<user data folder>/Carrowdunes/launcher.conf"; empty when no user data folder is known.
std::filesystem::path launcher_config_path();
// "<user data folder>/Programs/Carrowdunes"; empty when no user data folder is known.
std::filesystem::path default_install_dir();

// Never fails: a missing, unreadable, oversized or malformed file (an install folder that is not
// valid UTF-8 included) gives the default.
LauncherConfig read_launcher_config(const std::filesystem::path& path);
// The file's text for a configuration (three lines).
std::string format_launcher_config(const LauncherConfig& config);
LauncherConfig parse_launcher_config(std::string_view text);
Result write_launcher_config(const std::filesystem::path& path, const LauncherConfig& config);

// "data/language.txt" in the install folder.
Result write_language_file(const std::filesystem::path& install_dir, std::string_view language);

std::string normalize_language(std::string_view code);

// Writes the bytes beside the target and renames them over it; refuses a folder or link target.
bool write_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes);

}  // namespace vantorelium::launcher

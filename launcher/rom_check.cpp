/*
 * Decides whether a chosen ROM is the accepted one and whether a folder holds a complete
 * installation. Both questions end in rom_matches_profile, so a picked file and the cached copy
 * are held to the same size and digest. is_installed combines the executable, the required files
 * and the ROM cache.
 */
#include "launcher/rom_check.h"

#include "common/rom_cache.h"
#include "common/rom_image.h"
#include "launcher/file_utils.h"
#include "launcher/launcher_platform.h"

namespace vantorelium::launcher {

namespace fs = std::filesystem;

RomSelection check_rom_choice(const fs::path& path, const ProjectProfile& profile) {
    RomImage image = read_rom_file(path);
    if (!image.valid()) {
        // Code 1 means the file could not be read and 2 that its content was rejected; 3 below is
        // a readable ROM other than the profile's.
        const int code = image.error == rom_error::kIoError ? 1 : 2;
        return RomSelection{path, {}, Result{code, image.error}};
    }
    if (!rom_matches_profile(image.bytes, profile)) {
        return RomSelection{path, {}, Result{3, ""}};
    }
    return RomSelection{path, std::move(image.bytes), Result{}};
}

bool rom_matches_profile(std::span<const uint8_t> bytes, const ProjectProfile& profile) {
    // The size is compared first, so a file of the wrong length is never hashed.
    return bytes.size() == profile.rom_size && sha256_hex(bytes) == profile.rom_sha256;
}

bool cache_ready(const fs::path& folder, const ProjectProfile& profile) {
    if (!is_safe_path_under(folder, profile.rom_cache)) {
        return false;
    }
    bool cache_invalid = false;
    const auto bytes = load_rom_cache(
        {join_relative(folder, profile.rom_cache)}, static_cast<std::size_t>(profile.rom_size),
        [&profile](std::span<const uint8_t> candidate) { return rom_matches_profile(candidate, profile); },
        cache_invalid);
    // Only a cache that passed the check yields bytes; why it failed is not passed on.
    return bytes.has_value();
}

bool required_files_present(const fs::path& folder, const ProjectProfile& profile) {
    for (const fs::path& entry : profile.required_files) {
        if (!is_safe_relative_path(entry) || !is_nonempty_regular_file(join_relative(folder, entry))) {
            return false;
        }
    }
    return true;
}

bool installed_files_present(const fs::path& folder, const ProjectProfile& profile) {
    return is_safe_relative_path(profile.game_executable) &&
           has_executable_header(join_relative(folder, profile.game_executable)) &&
           required_files_present(folder, profile);
}

bool is_installed(const fs::path& folder, const ProjectProfile& profile) {
    // The cache comes last because it means reading and hashing the whole ROM, which a missing
    // file makes unnecessary.
    return !folder.empty() && installed_files_present(folder, profile) && cache_ready(folder, profile);
}

}  // namespace vantorelium::launcher

/*
 * Describes the package to install and keeps the launcher's small settings files. The
 * configuration goes through format_launcher_config on its way to disk and parse_launcher_config
 * on its way back, and both pass the language through normalize_language, so an unknown code
 * becomes English in either direction. Both writers hand their bytes to write_file_atomically,
 * which prepares a temporary file next to the target and renames it into place, so a reader finds
 * the old content or the new, not a half-written file. Write failures are reported as code 9 with
 * the path concerned.
 */
#include "launcher/profile.h"

#include <iomanip>
#include <sstream>

#include "common/durable_file.h"
#include "common/utf8.h"
#include "launcher/file_utils.h"
#include "launcher/launcher_platform.h"
#include "vantorelium/build_config.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantorelium::launcher {

namespace fs = std::filesystem;

Result make_path_result(int code, const fs::path& path) { return Result{code, path_to_utf8(path)}; }

ProjectProfile make_project_profile() {
    ProjectProfile profile;
    profile.product_name = "Carrowdunes";
#ifdef _WIN32
    profile.game_executable = "vantorelium.exe";
    profile.required_files = {"carrowdunes-launcher.exe", "lib/SDL2.dll",           "lib/dxcompiler.dll",
                              "lib/dxil.dll",             "launcher-assets/icon.png", "launcher-assets/Inter.ttf",
                              "launcher-assets/OFL-Inter.txt"};
    profile.optional_files = {"vantorelium-config.exe"};
#else
    profile.game_executable = "vantorelium";
    profile.required_files = {"carrowdunes-launcher", "launcher-assets/icon.png", "launcher-assets/Inter.ttf",
                              "launcher-assets/OFL-Inter.txt"};
#endif
    const char* const optional[] = {"licenses/README.md",
                                    "licenses/DXC-LICENSE.TXT",
                                    "licenses/DXC-1.8.2505.1-LICENSE-LLVM.txt",
                                    "licenses/DXC-1.8.2505.1-LICENSE-MIT.txt",
                                    "licenses/DXC-1.8.2505.1-LICENSE-MS.txt",
                                    "licenses/JSON-3.12.0-LICENSE.MIT",
                                    "licenses/SDL2-2.26.3-LICENSE.txt",
                                    "licenses/SDL2-2.32.0-LICENSE.txt",
                                    "gamecontrollerdb.txt",
                                    "README.md",
                                    "BUILD.json",
                                    "SHA256SUMS",
                                    "LICENSE",
                                    "RELEASE_NOTES.md",
                                    "THIRD_PARTY_NOTICES.md",
                                    "licenses/SDL2-LICENSE.txt",
                                    "licenses/JSON-LICENSE.MIT",
                                    "assets/README.md",
                                    "docs/BUILD.json",
                                    "docs/SHA256SUMS",
                                    "docs/CONTROLS.md",
                                    "docs/TROUBLESHOOTING.md",
                                    "docs/RELEASE-NOTES.md",
                                    "licenses/THIRD_PARTY_NOTICES.md",
                                    "licenses/controller-db/LICENSE",
                                    "licenses/controller-db/provenance.json"};
    // Appended rather than assigned, so the Windows-only entry set above stays in the list.
    for (const char* file : optional) {
        profile.optional_files.emplace_back(file);
    }
    // 0x800000 is 8,388,608 bytes (8 MiB); a ROM must match this size exactly as well as the
    // digest.
    profile.rom_size = 0x800000;
    profile.rom_sha256 = build::kRomSha256;
    profile.icon = "launcher-assets/icon.png";
    profile.rom_cache = "data/vantorelium-us-rev0/rom.z64";
    profile.update_source = "vantorelium/carrowdunes";
    profile.package_archive = "installer/game.zip";
    return profile;
}

fs::path launcher_config_path() {
    const fs::path root = user_data_root();
    // An empty root is passed on as an empty path; joining to it would give a relative path that
    // depends on the current folder.
    return root.empty() ? fs::path() : root / "Carrowdunes" / "launcher.conf";
}

fs::path default_install_dir() {
    const fs::path root = user_data_root();
    return root.empty() ? fs::path() : root / "Programs" / "Carrowdunes";
}

// The comparison is exact and case-sensitive: "de" is kept, while "DE", "de-AT" and an empty code
// give "en".
std::string normalize_language(std::string_view code) {
    for (const char* known : kLanguageCodesList) {
        if (code == known) {
            return known;
        }
    }
    return "en";
}

// std::quoted lets a folder with spaces survive the whitespace-separated reading in
// parse_launcher_config. It also escapes backslashes and quotes, so C:\My Games is stored as
// "C:\\My Games".
std::string format_launcher_config(const LauncherConfig& config) {
    std::ostringstream out;
    out << kConfigTag << '\n'
        << normalize_language(config.language) << '\n'
        << std::quoted(path_to_utf8(config.install_dir)) << '\n';
    return out.str();
}

LauncherConfig parse_launcher_config(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string tag;
    std::string language;
    std::string folder;
    // The reads run left to right and stop at the first failure, so a file with fewer than three
    // fields gives the default. A different tag does too, which means that changing kConfigTag
    // discards existing preferences.
    if (!(in >> tag >> language >> std::quoted(folder)) || tag != kConfigTag) {
        return {};
    }
    // Only the exception matters here; the converted text is dropped.
    try {
        (void)win32::utf8_to_utf16(folder);  // a folder that is not UTF-8 makes the file malformed
    } catch (const std::exception&) {
        return {};
    }
    return LauncherConfig{normalize_language(language), path_from_utf8(folder)};
}

LauncherConfig read_launcher_config(const fs::path& path) {
    if (path.empty()) {
        return {};
    }
    // At most kConfigLimit (65,536 bytes) is accepted, so an oversized file is not loaded into
    // memory.
    const std::optional<std::vector<uint8_t>> bytes = read_file_limited(path, kConfigLimit);
    if (!bytes) {
        return {};
    }
    return parse_launcher_config(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

namespace {

// The span borrows the string's memory. The callers pass a temporary string directly in the call
// to write_file_atomically, where it lives until that call has returned; storing the span in a
// variable first would leave it dangling.
std::span<const uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result write_launcher_config(const fs::path& path, const LauncherConfig& config) {
    if (!write_file_atomically(path, as_bytes(format_launcher_config(config)))) {
        return make_path_result(9, path);
    }
    return {};
}

Result write_language_file(const fs::path& install_dir, std::string_view language) {
    // Checked before the path is joined and written, because an empty install folder would make
    // the target relative to the current folder.
    if (install_dir.empty() || !is_safe_path_under(install_dir, "data/language.txt")) {
        return make_path_result(9, install_dir);
    }
    const fs::path target = install_dir / "data" / "language.txt";
    if (!write_file_atomically(target, as_bytes(normalize_language(language) + "\n"))) {
        return make_path_result(9, target);
    }
    return {};
}

// Checks the target, writes the bytes to a new file in a fresh folder beside it, then renames that
// file over the target. A failure before the rename leaves the old file as it was.
bool write_file_atomically(const fs::path& target, std::span<const uint8_t> bytes) {
    if (target.empty()) {
        return false;
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(target, error);
    if (error) {
        return false;
    }
    // symlink_status looks at the link itself, whereas status would report the file it points to
    // and let a link pass as a regular file.
    const fs::file_status status = fs::symlink_status(absolute, error);
    const bool missing = status.type() == fs::file_type::not_found;
    // A missing target may also set the error code, yet it is the normal case on a first write, so
    // only other errors stop here.
    if (error && !missing) {
        return false;
    }
    if (!missing && status.type() != fs::file_type::regular) {
        return false;  // a folder, a link or anything else is never replaced
    }
#ifdef _WIN32
    // Windows can report a file as regular although it carries a reparse point, so the attribute
    // is tested separately.
    if (!missing && (GetFileAttributesW(absolute.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
#endif
    // Placed in the target's own parent folder so that the final step is a rename within one
    // volume, not a copy across two.
    fs::path temporary_folder = make_unique_directory(absolute.parent_path(), kWritePrefix);
    if (temporary_folder.empty()) {
        return false;
    }
    ScopedDirectory guard(temporary_folder);
    const fs::path temporary = temporary_folder / "new";
    // On stable storage before it takes the old file's place.
    return write_file_durably(temporary, bytes.data(), bytes.size(), FileAccess::shared, error) &&
           replace_path(temporary, absolute, error);
}

}  // namespace vantorelium::launcher

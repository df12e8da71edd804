/*
 * Each step returns its own result code at once, so the game process starts only after the file,
 * cache and language steps have all succeeded.
 */
#include "launcher/game_start.h"

#include "launcher/file_utils.h"
#include "launcher/launcher_platform.h"
#include "launcher/rom_check.h"

namespace vantorelium::launcher {

namespace fs = std::filesystem;

Result play_game(const fs::path& install_dir, std::string_view language, const ProjectProfile& profile) {
    if (install_dir.empty() || !installed_files_present(install_dir, profile) || !cache_ready(install_dir, profile)) {
        return make_path_result(10, install_dir);
    }
    std::error_code error;
    // Resolved once, so that the language file, the executable, the working folder and the data
    // folder all hang from one absolute path without links.
    const fs::path canon = fs::canonical(install_dir, error);
    if (error) {
        return make_path_result(10, install_dir);
    }
    const Result language_written = write_language_file(canon, language);
    if (!language_written.ok()) {
        return language_written;
    }
    const fs::path executable = join_relative(canon, profile.game_executable);
    if (!start_process(executable, {}, canon, canon / "data")) {
        return make_path_result(11, executable);
    }
    return {};
}

}  // namespace vantorelium::launcher

#include "launcher/game_start.h"

#include "launcher/file_utils.h"
#include "launcher/launcher_platform.h"
#include "launcher/rom_check.h"

namespace vantorelium::launcher {

namespace fs = std::filesystem;

namespace {

bool names_data_dir(std::string_view entry) {
    constexpr std::string_view prefix = "VANTORELIUM_DATA_DIR=";
    if (entry.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = entry[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> make_game_environment(const std::vector<std::string>& current, const fs::path& data_folder) {
    std::vector<std::string> entries;
    for (const std::string& entry : current) {
        if (!names_data_dir(entry)) {
            entries.push_back(entry);
        }
    }
    entries.push_back(std::string(kDataDirVariable) + "=" + path_to_utf8(data_folder));
    return entries;
}

Utf16String quote_argument(std::basic_string_view<Utf16Char> text) {
    Utf16String quoted(1, Utf16Char('"'));
    std::size_t backslashes = 0;
    for (const Utf16Char c : text) {
        if (c == Utf16Char('\\')) {
            ++backslashes;
            continue;
        }
        quoted.append(c == Utf16Char('"') ? 2 * backslashes + 1 : backslashes, Utf16Char('\\'));
        quoted.push_back(c);
        backslashes = 0;
    }
    quoted.append(2 * backslashes, Utf16Char('\\'));
    quoted.push_back(Utf16Char('"'));
    return quoted;
}

bool start_process(const fs::path& application, const std::vector<std::string>& arguments,
                   const fs::path& working_folder, const fs::path& data_folder) {
    std::vector<std::string> argv{path_to_utf8(application)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = current_environment();
    if (!data_folder.empty()) {
        environment = make_game_environment(environment, data_folder);
    }
    return start_detached_process(argv, environment, working_folder);
}

Result play_game(const fs::path& install_dir, std::string_view language, const ProjectProfile& profile) {
    if (install_dir.empty() || !installed_files_present(install_dir, profile) || !cache_ready(install_dir, profile)) {
        return make_path_result(10, install_dir);
    }
    std::error_code error;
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

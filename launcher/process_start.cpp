/*
 * Starts a program detached from the launcher, with the application path as its first argument and
 * an environment based on the launcher's own. When a data folder is given, that environment first
 * goes through make_game_environment, which replaces the variable naming the folder.
 * quote_argument is independent of this path and turns one UTF-16 argument into a quoted form that
 * Windows command-line parsing reads back unchanged.
 */
#include "common/utf8.h"
#include "launcher/game_start.h"
#include "launcher/launcher_platform.h"

namespace vantorelium::launcher {

namespace fs = std::filesystem;

namespace {

// Ignores ASCII case because Windows does so for variable names. The '=' in the prefix keeps a
// longer name such as VANTORELIUM_DATA_DIR2 from matching.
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
        // Backslashes are special only before a quote: one before a quote becomes 2 * 1 + 1 = 3,
        // while the one in a\b stays single.
        quoted.append(c == Utf16Char('"') ? 2 * backslashes + 1 : backslashes, Utf16Char('\\'));
        quoted.push_back(c);
        backslashes = 0;
    }
    // A trailing run is doubled, or its last backslash would escape the closing quote.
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

}  // namespace vantorelium::launcher

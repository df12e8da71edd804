// Starting the installed game: the installation is checked once more, the language file written,
// and the game started detached in its folder with VANTORELIUM_DATA_DIR naming its data folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "launcher/profile.h"
#include "launcher/result.h"

namespace vantorelium::launcher {

inline constexpr char kDataDirVariable[] = "VANTORELIUM_DATA_DIR";

// {0, ""}, 9 (language file), 10 (no complete installation) or 11 (the process did not start).
Result play_game(const std::filesystem::path& install_dir, std::string_view language, const ProjectProfile& profile);

// Starts `application` with `arguments` in `working_folder`; with a data folder the child's
// environment is the launcher's with VANTORELIUM_DATA_DIR replaced.
bool start_process(const std::filesystem::path& application, const std::vector<std::string>& arguments,
                   const std::filesystem::path& working_folder, const std::filesystem::path& data_folder);

// The launcher's entries in order without any VANTORELIUM_DATA_DIR (any letter case), then
// "VANTORELIUM_DATA_DIR=<data folder>" last.
std::vector<std::string> make_game_environment(const std::vector<std::string>& current,
                                               const std::filesystem::path& data_folder);

// One argument as Windows programs split their command line: always in double quotes,
// backslashes doubled only before a quote or the closing quote.
Utf16String quote_argument(std::basic_string_view<Utf16Char> text);

}  // namespace vantorelium::launcher

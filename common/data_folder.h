// Where the game keeps its files, how a run names itself, and which language the PC menus use.
// Shared by the game executable and the launcher, which resolve the same data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorelium {

inline constexpr char kRunIdUntracked[] = "untracked";
inline constexpr char kRunIdInvalid[] = "invalid-run-id";
inline constexpr std::size_t kMaxRunIdLength = 128;

// Language indices of the PC menus; 0 (English) is also the fallback.
inline constexpr int32_t kLanguageEnglish = 0;
inline constexpr int32_t kLanguageCount = 6;
inline constexpr const char* kLanguageCodes[kLanguageCount] = {"en", "es", "de", "fr", "it", "pt"};

// The file in the data folder that names the language (written by the launcher).
inline constexpr char kLanguageFileName[] = "language.txt";
// Only files shorter than this are read.
inline constexpr std::size_t kLanguageFileLimit = 32;

// The run id rule applied to a value of VANTORELIUM_RUN_ID (nullptr: the variable is unset).
std::string run_id_from_value(const char* value);

// The run id as the environment gives it now.
std::string read_run_id();

// The process's run id: computed once at the first call, the same text for the whole process.
const std::string& run_id();

// The data folder rule applied to its inputs: the value of VANTORELIUM_DATA_DIR (nullptr when
// unset) and the executable's folder as SDL reports it (nullptr when unknown).
std::filesystem::path data_directory_from(const char* data_dir_variable, const char* sdl_base_path);

// The data folder: VANTORELIUM_DATA_DIR when set and not empty, else "data" beside the
// executable. Empty when no folder can be determined. Recomputed at every call.
std::filesystem::path data_directory();

// A language code with an optional UTF-8 byte-order mark and surrounding white space.
std::optional<int32_t> parse_language_code(std::string_view bytes);

// The language: `variable_value` (VANTORELIUM_LANGUAGE, empty when unset) when it names one,
// else the data folder's "language.txt", else English.
int32_t read_language(const std::filesystem::path& data_folder, std::string_view variable_value);

}  // namespace vantorelium

/*
 * Settles the run id, the data folder and the menu language from the environment, with fallbacks.
 * The rules live in functions that take plain values, such as run_id_from_value and
 * data_directory_from, and thin wrappers supply the environment and SDL's answers. Only the run id
 * is cached; the folder and language are worked out anew at each call.
 */
#include "common/data_folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/regular_file.h"
#include "common/utf8.h"

namespace vantorelium {

namespace {

bool is_run_id_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

#ifdef _WIN32
// The variable as the wide environment holds it; empty when unset. The narrow copy of the
// environment is in the ANSI code page, which cannot hold every folder name (a user folder named
// after a player with an accented name is enough to break it).
std::wstring wide_environment_variable(const wchar_t* name) {
    // The size includes the terminating null, so 0 means unset and 1 means set but empty.
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size <= 1) {
        return {};
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    // On success the length excludes the null, so it is below size. If the variable grew between
    // the calls, the length returned is the size needed, and the value becomes empty.
    value.resize(length < size ? length : 0);
    return value;
}
#endif

}  // namespace

std::string run_id_from_value(const char* value) {
    if (value == nullptr) {
        return kRunIdUntracked;
    }
    // An id of 128 bytes is accepted and one of 129 is invalid; a variable set to nothing is
    // invalid, not untracked.
    const std::string_view text(value);
    if (text.empty() || text.size() > kMaxRunIdLength) {
        return kRunIdInvalid;
    }
    for (char c : text) {
        if (!is_run_id_byte(c)) {
            return kRunIdInvalid;
        }
    }
    return std::string(text);
}

std::string read_run_id() { return run_id_from_value(std::getenv("VANTORELIUM_RUN_ID")); }

// The static is initialised at the first call, so later changes to the environment do not alter
// the id.
const std::string& run_id() {
    static const std::string id = read_run_id();
    return id;
}

std::filesystem::path data_directory_from(const char* data_dir_variable, const char* sdl_base_path) {
    if (data_dir_variable != nullptr && data_dir_variable[0] != '\0') {
        return path_from_utf8(data_dir_variable);
    }
    if (sdl_base_path == nullptr) {
        return {};
    }
    // A trailing separator leaves the path without a file name, so "/opt/game/" is first reduced
    // to "/opt/game" and the result is "/opt/game/data".
    std::filesystem::path base = path_from_utf8(sdl_base_path).lexically_normal();
    if (!base.has_filename()) {
        base = base.parent_path();
    }
    return base / "data";
}

std::filesystem::path data_directory() {
#ifdef _WIN32
    if (std::wstring variable = wide_environment_variable(L"VANTORELIUM_DATA_DIR"); !variable.empty()) {
        return std::filesystem::path(std::move(variable));
    }
#else
    const char* variable = std::getenv("VANTORELIUM_DATA_DIR");
    if (variable != nullptr && variable[0] != '\0') {
        return data_directory_from(variable, nullptr);
    }
#endif
    char* base = SDL_GetBasePath();
    if (base == nullptr) {
        return {};
    }
    std::filesystem::path folder;
    // SDL allocated the base path, so it must be freed even when building the folder throws.
    try {
        folder = data_directory_from(nullptr, base);
    } catch (...) {
        SDL_free(base);
        throw;
    }
    SDL_free(base);
    return folder;
}

std::optional<int32_t> parse_language_code(std::string_view bytes) {
    // The mark is dropped before blanks are trimmed, so it counts only as the very first bytes. A
    // mark followed by "de\r\n" leaves "de" and gives index 2; "DE" matches nothing.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
        bytes.remove_prefix(3);
    }
    while (!bytes.empty() && is_blank(bytes.front())) {
        bytes.remove_prefix(1);
    }
    while (!bytes.empty() && is_blank(bytes.back())) {
        bytes.remove_suffix(1);
    }
    for (int32_t index = 0; index < kLanguageCount; ++index) {
        if (bytes == kLanguageCodes[index]) {
            return index;
        }
    }
    return std::nullopt;
}

int32_t read_language(const std::filesystem::path& data_folder, std::string_view variable_value) {
    if (const auto chosen = parse_language_code(variable_value)) {
        return *chosen;
    }
    std::string bytes;
    std::error_code ec;
    // Anything but a regular file shorter than the limit falls back to English.
    if (read_regular_file(data_folder / kLanguageFileName, kLanguageFileLimit - 1, bytes, ec) != RegularFileRead::ok) {
        return kLanguageEnglish;
    }
    return parse_language_code(bytes).value_or(kLanguageEnglish);
}

}  // namespace vantorelium

// Where the two programs take their run-time loaded libraries from: "SDL2.dll" and
// "dxcompiler.dll" ship in a folder named "lib" beside the executables and are loaded from
// there only, never from the system search path. A library that cannot be loaded from there ends
// the process with exit code 126 after a plain line on standard error and a message box.
//
// In the Windows build `load_required_library` is the delay-load notification hook. On Linux the
// libraries are linked normally and only the policy below is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorelium {

inline constexpr const char* kManagedLibraries[] = {"SDL2.dll", "dxcompiler.dll"};
inline constexpr char kLibraryFolderName[] = "lib";
inline constexpr int kLibraryFailureExitCode = 126;
// The delay-load notification sent just before a library is loaded.
inline constexpr unsigned kNotifyPreLoadLibrary = 1;
// LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS.
inline constexpr uint32_t kLibraryLoadFlags = 0x1100;
// Buffer for the executable's path, in UTF-16 units; a result this long counts as truncated.
inline constexpr std::size_t kModulePathCapacity = 32768;

inline constexpr char kLibraryErrorBoxText[] =
    "A required library could not be loaded from the game's lib folder. Extract the complete package and keep "
    "lib beside the executables.";
inline constexpr char kLibraryErrorBoxCaption[] = "Vantorelium library error";

#ifdef _WIN32
inline constexpr char kLibraryErrorKind[] = "Windows error";
#else
inline constexpr char kLibraryErrorKind[] = "system error";
#endif

// One of the managed names, compared without regard to ASCII case.
bool is_managed_library(std::string_view name);

// False for a failed (0) or truncated (== capacity) module-path query.
bool module_path_complete(std::size_t reported_length, std::size_t capacity = kModulePathCapacity);

enum class LibraryLoadAction {
    default_search,  // not ours: the loader goes its usual way
    load_from_lib,   // load `library_path` with kLibraryLoadFlags
    fail,            // the executable's path is unknown: fail_required_library
};

struct LibraryLoadPlan {
    LibraryLoadAction action = LibraryLoadAction::default_search;
    std::filesystem::path library_path;
};

// What to do for one notification. `executable_path` is the executable's full path, empty when
// the query failed or was truncated.
LibraryLoadPlan plan_library_load(unsigned notification, std::string_view name,
                                  const std::filesystem::path& executable_path);

// "Vantorelium: cannot load lib/<name> (<kind> <code>).\n"
std::string library_failure_line(std::string_view name, unsigned long error_code,
                                 std::string_view error_kind = kLibraryErrorKind);

// Writes the failure line with the thread's last error, shows the message box (Windows) and
// ends the process at once with exit code 126.
[[noreturn]] void fail_required_library(const char* name);

}  // namespace vantorelium

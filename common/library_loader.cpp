/*
 * Decides where a run-time loaded library comes from and carries the decision out in the Windows
 * delay-load hook. The decision is a plain function of the notification, the library's name and
 * the executable's path, so it needs no Windows call; the hook gathers those inputs and acts on
 * the plan. A managed library either loads from the chosen path or ends the process, while other
 * names are left to the usual loader.
 */
#include "common/library_loader.h"

#include <cerrno>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#if __has_include(<delayimp.h>)
#include <delayimp.h>
// Without the header the hook below is not compiled at all.
#define VANTORELIUM_HAS_DELAY_LOAD 1
#endif
#else
#include <unistd.h>
#endif

#include "common/utf8.h"

namespace vantorelium {

namespace {

// Works on ASCII letters alone, so the result does not depend on the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_managed_library(std::string_view name) {
    for (const char* managed : kManagedLibraries) {
        if (equal_ignoring_ascii_case(name, managed)) {
            return true;
        }
    }
    return false;
}

// GetModuleFileNameW returns the length without the terminator on success, hence below the
// capacity, and the capacity itself when it had to cut the path.
bool module_path_complete(std::size_t reported_length, std::size_t capacity) {
    return reported_length != 0 && reported_length < capacity;
}

LibraryLoadPlan plan_library_load(unsigned notification, std::string_view name,
                                  const std::filesystem::path& executable_path) {
    if (notification != kNotifyPreLoadLibrary || !is_managed_library(name)) {
        return {};
    }
    if (executable_path.empty()) {
        return {LibraryLoadAction::fail, {}};
    }
    // The folder is the path without its last element (and the separators before it).
    const std::filesystem::path folder = executable_path.parent_path();
    // For "/opt/game/run" and "SDL2.dll" this gives "/opt/game/lib/SDL2.dll". The name keeps the
    // case in which it was asked for.
    return {LibraryLoadAction::load_from_lib, folder / kLibraryFolderName / std::filesystem::path(std::string(name))};
}

std::string library_failure_line(std::string_view name, unsigned long error_code, std::string_view error_kind) {
    std::string line = "Vantorelium: cannot load lib/";
    line += name;
    line += " (";
    line += error_kind;
    line += " ";
    line += std::to_string(error_code);
    line += ").\n";
    return line;
}

[[noreturn]] void fail_required_library(const char* name) {
#ifdef _WIN32
    // Read before anything else, since later calls may overwrite the thread's last error.
    const unsigned long error = GetLastError();
#else
    const unsigned long error = static_cast<unsigned long>(errno);
#endif
    const std::string line = library_failure_line(name != nullptr ? name : "", error);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
#ifdef _WIN32
    const Utf16String text = win32::utf8_to_utf16(kLibraryErrorBoxText);
    const Utf16String caption = win32::utf8_to_utf16(kLibraryErrorBoxCaption);
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
    ExitProcess(kLibraryFailureExitCode);
#else
    // _exit runs no exit handlers and flushes no streams, which is why stderr is flushed by hand
    // above.
    _exit(kLibraryFailureExitCode);
#endif
}

#ifdef VANTORELIUM_HAS_DELAY_LOAD

// The delay-load notification hook: the two managed libraries come from "lib" beside the
// executable and nowhere else.
FARPROC WINAPI load_required_library(unsigned notification, PDelayLoadInfo info) {
    if (info == nullptr || info->szDll == nullptr) {
        return nullptr;
    }
    std::filesystem::path executable;
    // The hook is called for other notifications too, so the path is queried only when the plan
    // will need it. A failed or cut query leaves `executable` empty, which the plan turns into
    // `fail`.
    if (notification == kNotifyPreLoadLibrary && is_managed_library(info->szDll)) {
        std::wstring buffer(kModulePathCapacity, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(kModulePathCapacity));
        if (module_path_complete(length)) {
            buffer.resize(length);
            executable = buffer;
        }
    }
    const LibraryLoadPlan plan = plan_library_load(notification, info->szDll, executable);
    switch (plan.action) {
        case LibraryLoadAction::default_search:
            return nullptr;
        case LibraryLoadAction::fail:
            // Does not return, so control cannot fall into the next case.
            fail_required_library(info->szDll);
        case LibraryLoadAction::load_from_lib:
            break;
    }
    HMODULE module = LoadLibraryExW(plan.library_path.c_str(), nullptr, kLibraryLoadFlags);
    if (module == nullptr) {
        fail_required_library(info->szDll);
    }
    return reinterpret_cast<FARPROC>(module);
}

// The delay-load helper finds the hook by this exact symbol name, so neither the name nor the C
// linkage may change.
extern "C" const PfnDliHook __pfnDliNotifyHook2 = load_required_library;

#endif

}  // namespace vantorelium

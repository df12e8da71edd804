/*
 * Wraps the operating-system calls behind the launcher's file replacement, environment lookup,
 * process start and process checks, with one set of bodies for Windows and another for POSIX
 * systems, chosen by _WIN32. Text crosses the interface as narrow strings: the Windows half
 * converts values to and from UTF-16, while the POSIX half passes the bytes through unchanged. No
 * function keeps state between calls. Failure shows in the return value as false or an empty
 * result, and replace_path adds an error code. user_data_root builds on read_environment_variable
 * and treats an empty value as unset.
 */
#include "launcher/launcher_platform.h"

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "common/durable_file.h"
#include "common/utf8.h"
#include "launcher/file_utils.h"
#include "launcher/game_start.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
extern char** environ;
#endif

namespace vantorelium::launcher {

namespace fs = std::filesystem;

#ifdef _WIN32

bool replace_path(const fs::path& from, const fs::path& to, std::error_code& error) {
    error.clear();
    // MOVEFILE_WRITE_THROUGH holds the call back until the move has reached the disk.
    // MOVEFILE_COPY_ALLOWED is not passed, so moving a file to another volume fails instead of
    // becoming a slow copy.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        return false;
    }
    return true;
}

std::string read_environment_variable(std::string_view name) {
    // Each byte is widened on its own, which is correct for ASCII names such as LOCALAPPDATA.
    const std::wstring wide(name.begin(), name.end());
    // With no buffer the call returns the size including the terminating null, while the second
    // call returns the length without it: the value "abc" gives needed 4 and then got 3.
    const DWORD needed = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (needed == 0) {
        return {};
    }
    std::wstring value(needed, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), needed);
    // got reaches needed when another thread made the value longer between the two calls; that
    // counts as unset rather than returning a cut value.
    if (got == 0 || got >= needed) {
        return {};
    }
    value.resize(got);
    return utf16_to_utf8(value);
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) {
        return entries;
    }
    // The block is a run of null-terminated strings closed by an empty one. For "A=1", "B=2" the
    // entries start at offsets 0 and 4, and the null at offset 8 ends the loop.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        entries.push_back(utf16_to_utf8(entry));
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

bool start_detached_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                            const fs::path& working_folder) {
    if (argv.empty()) {
        return false;
    }
    const std::wstring application = win32::utf8_to_utf16(argv[0]);
    std::wstring command_line;
    for (const std::string& argument : argv) {
        if (!command_line.empty()) {
            command_line.push_back(L' ');
        }
        command_line += quote_argument(win32::utf8_to_utf16(argument));
    }
    // Builds the same layout that GetEnvironmentStringsW returns: a null after each entry and one
    // more to close the block.
    std::wstring block;
    for (const std::string& entry : environment) {
        block += win32::utf8_to_utf16(entry);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the mutable buffer.
    // CREATE_UNICODE_ENVIRONMENT is required because the block is UTF-16, and FALSE keeps the
    // launcher's handles from being inherited.
    const BOOL created = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(),
                                        working_folder.empty() ? nullptr : working_folder.c_str(), &startup,
                                        &process);
    if (!created) {
        return false;
    }
    // Closing both handles only gives up the launcher's references; the new process keeps running.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

fs::path user_data_root() {
    const std::string local = read_environment_variable("LOCALAPPDATA");
    return local.empty() ? fs::path() : path_from_utf8(local);
}

bool has_executable_header(const fs::path& path) { return has_mz_header(path); }

unsigned long current_process_id() { return GetCurrentProcessId(); }

bool process_is_running(unsigned long id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        // Being refused access proves that the process exists, so it counts as running.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    // A process handle becomes signalled when the process ends, so a zero-length wait that times
    // out means it is still running.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

#else

// rename(2) followed by a sync of the destination's folder stands in for MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
bool replace_path(const fs::path& from, const fs::path& to, std::error_code& error) {
    error.clear();
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    sync_directory(to.parent_path(), error);
    // A move between folders changes two directories, so the removal of the old name is synced as
    // well.
    if (to.parent_path() != from.parent_path()) {
        std::error_code ignored;
        sync_directory(from.parent_path(), ignored);
    }
    error.clear();  // the move itself happened; a folder that cannot sync is no failure of it
    return true;
}

// getenv stands in for GetEnvironmentVariableW.
std::string read_environment_variable(std::string_view name) {
    // A string_view need not end in a null, which getenv requires, hence the temporary string.
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
}

// environ stands in for GetEnvironmentStringsW.
std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

// posix_spawn with an argument vector (no shell) in a new session stands in for CreateProcessW;
// a detached thread reaps the child when it ends.
bool start_detached_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                            const fs::path& working_folder) {
    if (argv.empty()) {
        return false;
    }
    // Both pointer arrays borrow the caller's strings, which outlive the posix_spawn call, and
    // both need a closing null pointer.
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    std::vector<char*> entries;
    for (const std::string& entry : environment) {
        entries.push_back(const_cast<char*>(entry.c_str()));
    }
    entries.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!working_folder.empty()) {
        // The folder change runs in the child only, so the launcher's own working folder stays as
        // it was.
        posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    }
    pid_t child = -1;
    // posix_spawn returns the error number directly, so zero means success and errno is not
    // consulted.
    const int spawned = posix_spawn(&child, arguments[0], &actions, &attributes, arguments.data(), entries.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return false;
    }
    // child is captured by value because this function returns long before the thread ends.
    // waitpid is repeated when a signal interrupts it.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

fs::path user_data_root() {
    const std::string local = read_environment_variable("LOCALAPPDATA");
    if (!local.empty()) {
        return path_from_utf8(local);
    }
    // The XDG data folder stands in for LOCALAPPDATA.
    const std::string xdg = read_environment_variable("XDG_DATA_HOME");
    if (!xdg.empty()) {
        return path_from_utf8(xdg);
    }
    const std::string home = read_environment_variable("HOME");
    if (!home.empty()) {
        return path_from_utf8(home) / ".local" / "share";
    }
    return {};
}

// ELF stands in for the "MZ" mark of a Windows executable.
bool has_executable_header(const fs::path& path) { return has_elf_header(path); }

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

// kill(2) with signal 0 checks only that the process exists.
bool process_is_running(unsigned long id) {
    // kill gives special meaning to ids outside the positive range: 0 addresses the caller's own
    // process group, and 4294967295 would turn into -1, which addresses every process the caller
    // may signal.
    if (id == 0 || id > static_cast<unsigned long>(INT32_MAX)) {
        return false;
    }
    // EPERM means that the process exists but belongs to another user. A process that has ended
    // but was not yet reaped also counts as running.
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

#endif

}  // namespace vantorelium::launcher

// The few operating-system services the launcher needs beyond the standard library, behind one
// interface: replacing a file or folder by rename, the environment, and starting a detached
// process. Windows uses its own calls; elsewhere each function names what it stands in for.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantorelium::launcher {

// Moves `from` over `to` (replacing a file), commits the result to stable storage (the parent
// folder of `to` is synced after the move). False with `error` set on failure.
bool replace_path(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

// The variable's value; empty when unset or empty.
std::string read_environment_variable(std::string_view name);

// The process's environment as "NAME=value" entries, in their order.
std::vector<std::string> current_environment();

// Starts `argv[0]` (an absolute path, not searched) with `argv` and `environment`, in
// `working_folder` (the launcher's own when empty). The process is detached from the launcher's
// session and never waited for by the caller; its exit is reaped so no zombie stays. True when
// the process was created.
bool start_detached_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                            const std::filesystem::path& working_folder);

// The per-user data folder the launcher keeps its files under: LOCALAPPDATA when set, else on
// Linux the XDG data folder ($XDG_DATA_HOME, else ~/.local/share). Empty when none is known.
std::filesystem::path user_data_root();

// This process's id, and whether a process with the given id runs now (one that cannot be
// queried for lack of rights counts as running).
unsigned long current_process_id();
bool process_is_running(unsigned long id);

// Whether the file names the platform's executable format: "MZ" on Windows, ELF elsewhere.
bool has_executable_header(const std::filesystem::path& path);

}  // namespace vantorelium::launcher

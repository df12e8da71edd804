/*
 * Tells from a process list whether Steam, its web helper or a game is running, and starts, stops
 * and waits for Steam. A platform-specific snapshot yields plain records, which the classifier
 * turns into flags by comparing names, image paths and chains of parent processes. The waiting
 * loop knows nothing of processes: it calls a state function repeatedly and judges the flags.
 * Snapshot, state function and clock are all passed in, so classification and waiting can run
 * without a real Steam.
 */
#include "launcher/steam_process.h"

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "common/utf8.h"
#include "launcher/file_utils.h"
#include "launcher/game_start.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

namespace vantorelium::launcher {

namespace fs = std::filesystem;

namespace {

// Changes A to Z only; bytes of multi-byte UTF-8 characters pass through unchanged.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool is_client_name(const std::string& name) { return name == "steam" || name == "steam.exe"; }
bool is_web_helper_name(const std::string& name) { return name == "steamwebhelper" || name == "steamwebhelper.exe"; }

// Processes that belong to Steam itself and so are not evidence of a game. "steam-runtime-l" is
// there because Linux cuts the "comm" name to 15 characters.
bool is_steam_service_name(const std::string& name) {
    static const std::set<std::string> names{"steam",          "steam.exe",          "steamwebhelper",
                                             "steamwebhelper.exe", "steamservice.exe", "steamerrorreporter",
                                             "steamerrorreporter.exe", "crashpad_handler", "steam-runtime-l",
                                             "steam-runtime-launcher-service"};
    return names.count(name) != 0;
}

// Bounds each walk up the parents. A parent pid may have been reused by a later process, so the
// links can form a loop.
constexpr int kParentChainLimit = 64;

}  // namespace

#ifdef _WIN32

std::optional<std::vector<ProcessInfo>> snapshot_processes() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::vector<ProcessInfo> processes;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure size is set first.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        ProcessInfo info{entry.th32ProcessID, entry.th32ParentProcessID, lower_ascii(utf16_to_utf8(entry.szExeFile)), {}};
        // A process that may not be opened is still listed, with an empty image; the classifier
        // handles that case.
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)) {
            std::vector<wchar_t> buffer(32768);
            DWORD size = static_cast<DWORD>(buffer.size());
            // On input the size is the buffer's capacity in characters, on return the length
            // without the terminator.
            if (QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
                info.image = fs::path(std::wstring(buffer.data(), size));
            }
            CloseHandle(process);
        }
        processes.push_back(std::move(info));
    }
    CloseHandle(snapshot);
    return processes;
}

#else

// /proc stands in for the Toolhelp snapshot: pid and parent from "stat", the name from "comm",
// the image from the "exe" link. A process that ends during the walk is left out.
std::optional<std::vector<ProcessInfo>> snapshot_processes() {
    std::error_code error;
    fs::directory_iterator it("/proc", error);
    if (error) {
        return std::nullopt;
    }
    std::vector<ProcessInfo> processes;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        const std::string name = it->path().filename().string();
        // Folders named by digits alone are processes; the other entries of /proc are passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat_file(it->path() / "stat");
        std::string stat;
        if (!std::getline(stat_file, stat)) {
            continue;  // gone
        }
        // The name stands in parentheses and may itself contain spaces or ")". For "42 (a) b) S 1
        // ..." the last ")" is the one before " S 1", which gives state S and parent 1.
        const std::size_t close = stat.rfind(')');
        unsigned long pid = 0;
        unsigned long parent = 0;
        char state = 0;
        if (close == std::string::npos || std::sscanf(stat.c_str(), "%lu", &pid) != 1 ||
            std::sscanf(stat.c_str() + close + 1, " %c %lu", &state, &parent) != 2) {
            continue;
        }
        std::ifstream comm_file(it->path() / "comm");
        std::string comm;
        if (!std::getline(comm_file, comm)) {
            continue;
        }
        ProcessInfo info{static_cast<uint32_t>(pid), static_cast<uint32_t>(parent), lower_ascii(comm), {}};
        std::error_code link_error;
        // The link cannot be read for kernel threads or, usually, for processes of other users;
        // the image then stays empty.
        const fs::path image = fs::read_symlink(it->path() / "exe", link_error);
        if (!link_error) {
            info.image = image;
        }
        processes.push_back(std::move(info));
    }
    return processes;
}

#endif

// Compares the text of the paths and resolves no links. Below root "/home/a/Steam",
// "/home/a/steam/bin/x" matches, while "/home/a/Steam2/x" does not, because whole components are
// compared. An empty path is under nothing, so a process with an unknown image never passes.
bool path_is_under(const fs::path& path, const fs::path& root) {
    if (path.empty()) {
        return false;
    }
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) {
            break;  // a trailing separator of the root
        }
        if (p == path.end() || lower_ascii(r->string()) != lower_ascii(p->string())) {
            return false;
        }
    }
    return true;
}

// Works in passes, since the later ones need the full set of client pids: first the direct
// matches, then the chains above web helpers, then the descendants of the client. Without a
// snapshot the default state is returned, whose clear() is false, so an unknown situation is not
// mistaken for a closed Steam.
SteamProcessState classify_processes(const std::optional<std::vector<ProcessInfo>>& processes, const fs::path& steam_root,
                                     const fs::path& game_executable) {
    SteamProcessState state;
    if (!processes) {
        return state;
    }
    state.snapshot_ok = true;
    const std::string game_name = lower_ascii(path_to_utf8(game_executable.filename()));
    std::map<uint32_t, const ProcessInfo*> by_pid;
    for (const ProcessInfo& process : *processes) {
        // The map points into the caller's vector, which stays unchanged for the whole call.
        by_pid.emplace(process.pid, &process);
    }
    std::set<uint32_t> clients;
    for (const ProcessInfo& process : *processes) {
        // Either test is enough. The image path also finds a game whose reported name was
        // shortened.
        if (process.name == game_name || (!process.image.empty() && same_path(process.image, game_executable))) {
            state.game_running = true;
        }
        const std::string image_name = lower_ascii(path_to_utf8(process.image.filename()));
        if (is_client_name(process.name) && (process.image.empty() || is_client_name(image_name))) {
            // A client whose image is unknown fails this test and counts as another client, since
            // it cannot be tied to this Steam folder.
            if (path_is_under(process.image, steam_root)) {
                state.client_running = true;
                clients.insert(process.pid);
            } else {
                state.other_client_running = true;
            }
        }
        if (is_web_helper_name(process.name) && path_is_under(process.image, steam_root)) {
            state.web_helper_running = true;
        }
    }
    // Processes standing between the client and a web helper. With client 100, wrapper 200 and
    // helper 300, the walk from 300 visits 200 and then meets 100, so 200 is excluded and not
    // taken for a game.
    std::set<uint32_t> excluded;
    for (const ProcessInfo& process : *processes) {
        if (!is_web_helper_name(process.name)) {
            continue;
        }
        std::vector<uint32_t> visited;
        const ProcessInfo* current = &process;
        for (int step = 0; step < kParentChainLimit; ++step) {
            const uint32_t parent = current->parent_pid;
            if (parent == 0 || parent == current->pid) {
                break;
            }
            if (clients.count(parent) != 0) {
                // Ancestry also reveals a helper whose image is unknown or lies outside the Steam
                // folder.
                state.web_helper_running = true;
                excluded.insert(visited.begin(), visited.end());
                break;
            }
            const auto found = by_pid.find(parent);
            if (found == by_pid.end()) {
                break;
            }
            visited.push_back(parent);
            current = found->second;
        }
    }
    for (const ProcessInfo& process : *processes) {
        // Service names are skipped only as starting points. The walk may still pass through one,
        // so a program started by a Steam service below the client counts as a game.
        if (excluded.count(process.pid) != 0 || is_steam_service_name(process.name)) {
            continue;
        }
        const ProcessInfo* current = &process;
        for (int step = 0; step < kParentChainLimit; ++step) {
            const uint32_t parent = current->parent_pid;
            if (parent == 0 || parent == current->pid) {
                break;
            }
            // Any other descendant of the client sets the flag, whatever its name, not just the
            // executable that was asked about.
            if (clients.count(parent) != 0) {
                state.game_running = true;
                break;
            }
            const auto found = by_pid.find(parent);
            // What runs below a web helper belongs to Steam's interface, so the walk ends there.
            if (found == by_pid.end() || is_web_helper_name(found->second->name)) {
                break;
            }
            current = found->second;
        }
    }
    return state;
}

SteamProcessState steam_process_state(const fs::path& steam_root, const fs::path& game_executable,
                                      const ProcessSnapshot& snapshot) {
    return classify_processes(snapshot(), steam_root, game_executable);
}

fs::path steam_client_program(const fs::path& steam_root) {
#ifdef _WIN32
    return steam_root / "steam.exe";
#else
    return steam_root / "steam.sh";  // the client's start script in a Steam folder
#endif
}

bool start_steam(const fs::path& steam_root, bool shutdown) {
    return start_process(steam_client_program(steam_root),
                         shutdown ? std::vector<std::string>{"-shutdown"} : std::vector<std::string>{}, steam_root, {});
}

WaitClock real_wait_clock() {
    // A steady clock keeps the limits right when the system time is changed during a wait.
    return WaitClock{[] { return std::chrono::steady_clock::now(); },
                     [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

// The state is read before the first pause, so success takes at least two polls and one pause. At
// 200 ms a start gets at most 75 polls and a shutdown at most 100.
bool wait_for_steam(const std::function<SteamProcessState()>& state, bool for_start, const WaitClock& clock) {
    const auto start = clock.now();
    const auto limit = for_start ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(kSteamStartLimit)
                                 : std::chrono::duration_cast<std::chrono::steady_clock::duration>(kSteamShutdownLimit);
    int hits = 0;
    for (;;) {
        const SteamProcessState now = state();
        if (!now.snapshot_ok || now.other_client_running) {
            return false;
        }
        // A start ignores the web helper, but a shutdown must see it gone too.
        const bool hit = for_start ? now.client_running : !now.client_running && !now.web_helper_running;
        // A miss resets the count, so a state seen for a single poll, as during a restart, does
        // not pass.
        hits = hit ? hits + 1 : 0;
        if (hits == 2) {
            return true;
        }
        clock.sleep(kSteamPollInterval);
        // Measured from the beginning, so the time spent taking snapshots counts against the limit
        // as well.
        if (clock.now() - start >= limit) {
            return false;
        }
    }
}

}  // namespace vantorelium::launcher

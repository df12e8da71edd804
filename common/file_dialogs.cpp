/*
 * Turns a request for a path into one run of a dialog backend and hands the answer back, empty
 * when nothing was chosen. Filters travel as UTF-16 texts, are borrowed as pointer pairs for the
 * call, and each backend rewrites their comma lists into its own pattern syntax. Both backends
 * raise their failure flag first and lower it on a choice or a cancel, so an early return counts
 * as a failure. The backend is created on first need under a mutex, while the dialog itself runs
 * outside that lock. On Windows the calling thread needs init_file_dialogs before a dialog and
 * quit_file_dialogs after it; choose_rom_file does both itself.
 */
#include "common/file_dialogs.h"

#include <mutex>

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// POSIX leaves this declaration to the program. It stands outside the namespace because it must
// name the C library's global variable, through which zenity inherits the display settings.
extern char** environ;
#endif

namespace vantorelium {

std::atomic<bool> file_dialog_open{false};

namespace {

#ifndef _WIN32

// Runs zenity and reads the chosen path from its standard output.
class ZenityDialogBackend final : public FileDialogBackend {
public:
    std::optional<std::filesystem::path> open(std::span<const FileDialogFilterItem> filters) override {
        return run(zenity_arguments(false, filters));
    }
    std::optional<std::filesystem::path> save(std::span<const FileDialogFilterItem> filters) override {
        return run(zenity_arguments(true, filters));
    }
    std::optional<std::filesystem::path> pick_folder() override { return run(zenity_folder_arguments()); }
    bool last_dialog_failed() const override { return failed_.load(); }

private:
    // Starts arguments[0] through PATH, collects its standard output until end of file, then reaps
    // it and judges the exit status. Blocks the calling thread until the dialog is closed.
    std::optional<std::filesystem::path> run(const std::vector<std::string>& arguments) {
        // zenity ends with 1 when the player cancels or closes it; anything else that gives no
        // path means the dialog could not be shown.
        failed_.store(true);
        if (!graphical_session_available()) {
            return std::nullopt;
        }
        int channel[2];
        // Close-on-exec keeps both raw pipe ends out of the child. The copy that adddup2 makes as
        // standard output does not carry that flag, so it is the one end zenity keeps.
        if (pipe2(channel, O_CLOEXEC) != 0) {
            return std::nullopt;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // argv borrows the strings' buffers, so `arguments` must stay unchanged until the spawn
        // returns. The closing null pointer marks the end of the list.
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        pid_t child = 0;
        const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end has to go before reading: while it is open, read would never
        // report end of file and the loop below would hang.
        close(channel[1]);
        if (spawned != 0) {
            close(channel[0]);
            return std::nullopt;
        }
        std::string output;
        char buffer[4096];
        // Reading comes before waitpid, because a child with more output than the pipe holds would
        // block on its write while the parent waited for it. A signal (EINTR) just repeats the
        // read.
        for (;;) {
            const ssize_t n = read(channel[0], buffer, sizeof buffer);
            if (n > 0) {
                output.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        close(channel[0]);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // Exit code 1 stores false, a cancel; code 5, say, or death by a signal stores true.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failed_.store(!WIFEXITED(status) || WEXITSTATUS(status) != 1);
            return std::nullopt;
        }
        // Removes one newline only, the one printed after the path, so a file name that itself
        // ends in a newline keeps its own.
        if (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        failed_.store(false);
        if (output.empty()) {
            return std::nullopt;
        }
        return std::filesystem::path(output);
    }

    // Outcome of the latest run: true from its start until a choice or a cancel is known.
    std::atomic<bool> failed_{false};
};

#else

// The shell's common item dialog. It needs COM on the calling thread (init_file_dialogs); without
// it, or on any failure, the dialog counts as cancelled.
class WindowsDialogBackend final : public FileDialogBackend {
public:
    std::optional<std::filesystem::path> open(std::span<const FileDialogFilterItem> filters) override {
        return run(CLSID_FileOpenDialog, filters);
    }
    std::optional<std::filesystem::path> save(std::span<const FileDialogFilterItem> filters) override {
        return run(CLSID_FileSaveDialog, filters);
    }
    std::optional<std::filesystem::path> pick_folder() override { return run(CLSID_FileOpenDialog, {}, true); }
    bool last_dialog_failed() const override { return failed_.load(); }

private:
    // Shows one dialog and blocks until it is closed. Open and save dialogs are both driven
    // through IFileDialog, the interface they share, so choosing a folder is just one more option
    // on the open dialog.
    std::optional<std::filesystem::path> run(REFCLSID kind, std::span<const FileDialogFilterItem> filters,
                                             bool folders = false) {
        failed_.store(true);
        IFileDialog* dialog = nullptr;
        if (FAILED(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                    reinterpret_cast<void**>(&dialog))) ||
            dialog == nullptr) {
            return std::nullopt;
        }
        // Only files of the file system: the caller needs a path.
        FILEOPENDIALOGOPTIONS options = 0;
        if (SUCCEEDED(dialog->GetOptions(&options))) {
            dialog->SetOptions(options | FOS_FORCEFILESYSTEM | (folders ? FOS_PICKFOLDERS : 0));
        }
        // COMDLG_FILTERSPEC holds bare pointers, so `patterns` must outlive Show. The reserve is
        // needed for correctness: a vector that grew would move its strings, and pointers to short
        // texts stored inside the string objects would dangle.
        std::vector<Utf16String> patterns;
        std::vector<COMDLG_FILTERSPEC> types;
        patterns.reserve(filters.size());
        for (const FileDialogFilterItem& item : filters) {
            if (item.name != nullptr && item.spec != nullptr) {
                patterns.push_back(windows_filter_pattern(item.spec));
                types.push_back(COMDLG_FILTERSPEC{item.name, patterns.back().c_str()});
            }
        }
        std::optional<std::filesystem::path> chosen;
        // Starts as a failure so that a refused SetFileTypes, which skips Show, is not taken for a
        // cancel below. With no types, as in the folder chooser, SetFileTypes is left out and Show
        // runs directly.
        HRESULT shown = E_FAIL;
        if ((types.empty() || SUCCEEDED(dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data()))) &&
            SUCCEEDED(shown = dialog->Show(nullptr))) {
            failed_.store(false);
            IShellItem* item = nullptr;
            if (SUCCEEDED(dialog->GetResult(&item)) && item != nullptr) {
                // The shell allocates this text and the caller must free it with CoTaskMemFree, so
                // it is copied into `chosen` first.
                PWSTR text = nullptr;
                if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &text)) && text != nullptr) {
                    chosen = std::filesystem::path(text);
                    CoTaskMemFree(text);
                }
                item->Release();
            }
        }
        // Show reports a cancel as an error code, so it has to be told apart here from real
        // failures, which leave the flag set.
        if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
            failed_.store(false);
        }
        dialog->Release();
        return chosen;
    }

    std::atomic<bool> failed_{false};
};

#endif

std::shared_ptr<FileDialogBackend> platform_backend() {
#ifdef _WIN32
    return std::make_shared<WindowsDialogBackend>();
#else
    return std::make_shared<ZenityDialogBackend>();
#endif
}

// Guards installed_backend, which stays null until the first dialog or the first
// set_file_dialog_backend.
std::mutex backend_mutex;
std::shared_ptr<FileDialogBackend> installed_backend;

// Returns a shared owner rather than a reference, so a backend replaced from another thread stays
// alive until the dialog running on it has ended.
std::shared_ptr<FileDialogBackend> current_backend() {
    std::lock_guard<std::mutex> lock(backend_mutex);
    if (!installed_backend) {
        installed_backend = platform_backend();
    }
    return installed_backend;
}

// Keeps file_dialog_open set for the life of one dialog.
class DialogShowing {
public:
    DialogShowing() { file_dialog_open.store(true); }
    // Clearing in the destructor also lowers the flag when a backend or a filter conversion
    // throws.
    ~DialogShowing() { file_dialog_open.store(false); }
    DialogShowing(const DialogShowing&) = delete;
    DialogShowing& operator=(const DialogShowing&) = delete;
};

// `items` points into `filters`, which the caller keeps alive for the whole call.
std::filesystem::path show(bool save, const std::vector<FileDialogFilter>& filters) {
    DialogShowing showing;
    const std::vector<FileDialogFilterItem> items = make_nfd_filter_items(filters);
    const std::shared_ptr<FileDialogBackend> backend = current_backend();
    if (!backend) {
        return {};
    }
    const std::optional<std::filesystem::path> chosen = save ? backend->save(items) : backend->open(items);
    return chosen.value_or(std::filesystem::path());
}

#ifdef _WIN32
// True when init_file_dialogs took a COM reference on this thread that quit_file_dialogs has to
// give back. COM is initialised per thread, and so is this flag.
thread_local bool com_initialised_here = false;
#endif

}  // namespace

// Gives back null when no backend was in place yet. Passing that null in again selects the
// platform's dialog, so a caller can save and restore without a special case.
std::shared_ptr<FileDialogBackend> set_file_dialog_backend(std::shared_ptr<FileDialogBackend> backend) {
    std::lock_guard<std::mutex> lock(backend_mutex);
    std::shared_ptr<FileDialogBackend> previous = std::move(installed_backend);
    installed_backend = backend ? std::move(backend) : platform_backend();
    return previous;
}

FileDialogFilter make_file_dialog_filter(std::string_view name, std::string_view spec) {
    return FileDialogFilter{win32::utf8_to_utf16(name), win32::utf8_to_utf16(spec)};
}

std::vector<FileDialogFilterItem> make_nfd_filter_items(const std::vector<FileDialogFilter>& filters) {
    std::vector<FileDialogFilterItem> items;
    items.reserve(filters.size());
    for (const FileDialogFilter& filter : filters) {
        items.push_back(FileDialogFilterItem{filter.name.c_str(), filter.spec.c_str()});
    }
    return items;
}

std::filesystem::path open_file_dialog(const std::vector<FileDialogFilter>& filters) { return show(false, filters); }

std::filesystem::path save_file_dialog(const std::vector<FileDialogFilter>& filters) { return show(true, filters); }

std::filesystem::path pick_folder_dialog() {
    DialogShowing showing;
    const std::shared_ptr<FileDialogBackend> backend = current_backend();
    return backend ? backend->pick_folder().value_or(std::filesystem::path()) : std::filesystem::path();
}

bool init_file_dialogs() {
#ifdef _WIN32
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // RPC_E_CHANGED_MODE means the thread already runs COM under another threading model. A dialog
    // can still be tried, so the result is true, but no reference was taken and CoUninitialize
    // must not be called for it.
    com_initialised_here = SUCCEEDED(result);
    return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE;
#else
    return true;
#endif
}

void quit_file_dialogs() {
#ifdef _WIN32
    if (com_initialised_here) {
        CoUninitialize();
        com_initialised_here = false;
    }
#endif
}

std::filesystem::path open_rom_dialog() { return choose_rom_file().path; }

// Brackets the dialog with init and quit on one thread, also when something in between throws. If
// COM could not be started, creating the Windows dialog fails and that arrives as `failed`.
RomDialogChoice choose_rom_file() {
    init_file_dialogs();
    RomDialogChoice choice;
    try {
        const std::vector<FileDialogFilter> filters = {
            make_file_dialog_filter(kRomDialogFilterName, kRomDialogFilterSpec)};
        DialogShowing showing;
        const std::vector<FileDialogFilterItem> items = make_nfd_filter_items(filters);
        const std::shared_ptr<FileDialogBackend> backend = current_backend();
        if (backend) {
            choice.path = backend->open(items).value_or(std::filesystem::path());
            choice.failed = choice.path.empty() && backend->last_dialog_failed();
        } else {
            choice.failed = true;
        }
    } catch (...) {
        // The block's locals, the showing flag and the backend reference among them, are already
        // destroyed here, so COM is released after them.
        quit_file_dialogs();
        throw;
    }
    quit_file_dialogs();
    return choice;
}

#ifdef _WIN32

// For "z64,zip" the first round takes 0 to 3 and the second 4 to 7; start then becomes 8, past the
// size of 7, and the loop ends. Empty entries add nothing, so "z64,,zip" gives the same pattern
// and an empty spec gives an empty one.
Utf16String windows_filter_pattern(std::basic_string_view<Utf16Char> spec) {
    Utf16String pattern;
    std::size_t start = 0;
    while (start <= spec.size()) {
        std::size_t end = spec.find(L',', start);
        if (end == std::basic_string_view<Utf16Char>::npos) {
            end = spec.size();
        }
        if (end > start) {
            if (!pattern.empty()) {
                pattern += L';';
            }
            pattern += L"*.";
            pattern += spec.substr(start, end - start);
        }
        start = end + 1;
    }
    return pattern;
}

#else

bool graphical_session_available() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

std::vector<std::string> zenity_folder_arguments() { return {"zenity", "--file-selection", "--directory"}; }

// A filter named "Disk" with spec "z64,001" becomes "--file-filter=Disk | *.z64 *.Z64 *.001". Each
// filter is one argument of its own, so spaces in a name need no quoting.
std::vector<std::string> zenity_arguments(bool save, std::span<const FileDialogFilterItem> filters) {
    std::vector<std::string> arguments = {"zenity", "--file-selection"};
    if (save) {
        arguments.push_back("--save");
    }
    for (const FileDialogFilterItem& item : filters) {
        if (item.name == nullptr || item.spec == nullptr) {
            continue;
        }
        // "Name | *.a *.A *.b *.B": the extensions match in either case, as on Windows.
        std::string filter = "--file-filter=" + utf16_to_utf8(item.name) + " |";
        const std::string spec = utf16_to_utf8(item.spec);
        std::size_t start = 0;
        while (start <= spec.size()) {
            std::size_t end = spec.find(',', start);
            if (end == std::string::npos) {
                end = spec.size();
            }
            const std::string extension = spec.substr(start, end - start);
            if (!extension.empty()) {
                std::string upper = extension;
                for (char& c : upper) {
                    if (c >= 'a' && c <= 'z') {
                        c = static_cast<char>(c - 'a' + 'A');
                    }
                }
                filter += " *." + extension;
                // An extension without lower-case letters equals its upper-case form and is listed
                // once.
                if (upper != extension) {
                    filter += " *." + upper;
                }
            }
            start = end + 1;
        }
        arguments.push_back(std::move(filter));
    }
    return arguments;
}

#endif

}  // namespace vantorelium

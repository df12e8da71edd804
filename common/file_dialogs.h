// Native open and save dialogs behind one interface. On Windows the dialog is the shell's common
// item dialog; on Linux it is zenity, started with a fixed argument vector (no shell). With no
// display, no zenity, no COM on the thread or any failure no path comes back, and the backend
// tells such a failure from a cancel. Tests install a scripted backend.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace vantorelium {

// One filter of a dialog: a display name and comma-separated extensions without dots.
struct FileDialogFilter {
    Utf16String name;
    Utf16String spec;
};

// A filter as the dialog backend takes it; points into a FileDialogFilter's texts.
struct FileDialogFilterItem {
    const Utf16Char* name = nullptr;
    const Utf16Char* spec = nullptr;
};

// True while an open or save dialog is showing; the renderer skips its work meanwhile.
extern std::atomic<bool> file_dialog_open;

inline constexpr char kRomDialogFilterName[] = "Nintendo 64 ROM or ZIP";
inline constexpr char kRomDialogFilterSpec[] = "z64,v64,n64,zip";

class FileDialogBackend {
public:
    virtual ~FileDialogBackend() = default;
    // The chosen path, or nothing when the player cancelled or the dialog failed.
    virtual std::optional<std::filesystem::path> open(std::span<const FileDialogFilterItem> filters) = 0;
    virtual std::optional<std::filesystem::path> save(std::span<const FileDialogFilterItem> filters) = 0;
    // A folder chooser; backends without one count as cancelled.
    virtual std::optional<std::filesystem::path> pick_folder() { return std::nullopt; }
    // Whether the last dialog that gave no path could not be shown at all (no display, no dialog
    // program, one that failed) rather than being cancelled by the player.
    virtual bool last_dialog_failed() const { return false; }
};

// Installs `backend` for every later dialog and returns the one it replaces; nullptr goes back to
// the platform's dialog.
std::shared_ptr<FileDialogBackend> set_file_dialog_backend(std::shared_ptr<FileDialogBackend> backend);

// Throws what win32::utf8_to_utf16 throws.
FileDialogFilter make_file_dialog_filter(std::string_view name, std::string_view spec);

// Valid while `filters` lives and is not changed.
std::vector<FileDialogFilterItem> make_nfd_filter_items(const std::vector<FileDialogFilter>& filters);

// The chosen path; empty when cancelled or failed.
std::filesystem::path open_file_dialog(const std::vector<FileDialogFilter>& filters);
std::filesystem::path save_file_dialog(const std::vector<FileDialogFilter>& filters);
// The chosen folder (no default folder); empty when cancelled or failed.
std::filesystem::path pick_folder_dialog();

// Start and end the dialog machinery for the calling thread (COM on Windows; nothing elsewhere).
bool init_file_dialogs();
void quit_file_dialogs();

// The ROM selector's dialog: one filter, "Nintendo 64 ROM or ZIP" = "z64,v64,n64,zip".
std::filesystem::path open_rom_dialog();

// The same dialog, telling a dialog that could not be shown (`failed`) from a cancelled one (an
// empty path without `failed`).
struct RomDialogChoice {
    std::filesystem::path path;
    bool failed = false;
};
RomDialogChoice choose_rom_file();

#ifdef _WIN32
// A filter's spec as the Windows dialog takes it: "z64,zip" becomes "*.z64;*.zip".
Utf16String windows_filter_pattern(std::basic_string_view<Utf16Char> spec);
#else
// The zenity argument vector for one dialog (argv[0] is "zenity").
std::vector<std::string> zenity_arguments(bool save, std::span<const FileDialogFilterItem> filters);
// The zenity argument vector of the folder chooser.
std::vector<std::string> zenity_folder_arguments();
// Whether a graphical session is reachable (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool graphical_session_available();
#endif

}  // namespace vantorelium

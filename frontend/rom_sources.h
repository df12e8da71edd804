// Where the game's cartridge image comes from, in order: the command-line path, the ROM cache in
// the data folder, a matching file beside the executable (the package root), and last the
// selector, which asks the player for a file until one is accepted or the player cancels. A
// newly accepted image is written to the cache.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/rom_image.h"

namespace vantorelium {

inline constexpr int kExitRomValidationFailure = 65;

// The package-root search looks at this many folder entries and tries this many candidates.
inline constexpr std::size_t kPackageRootEntryLimit = 512;
inline constexpr std::size_t kPackageRootCandidateLimit = 16;
// A candidate's stem, reduced to lower-case ASCII letters and digits, contains this word.
inline constexpr char kProductWord[] = "vantorelium";

inline constexpr char kRomErrorBoxTitle[] = "Vantorelium error";
// The reason of a start-up that needed the file chooser and could not show it.
inline constexpr char kRomSelectorUnavailable[] = "rom_selector_unavailable";
inline constexpr char kRomNotSupportedTitle[] = "ROM not supported";
inline constexpr char kRomNotSupportedText[] =
    "This ROM is not compatible. Vantorelium requires an unmodified USA ROM (NQZE rev0). European ROMs and other "
    "revisions are not supported.\n\nChoose a compatible ROM in the next window.";
inline constexpr char kRomUnreadableTitle[] = "ROM could not be opened";
inline constexpr char kRomUnreadableText[] =
    "The selected ROM could not be read. Choose a complete, readable .z64, .v64, .n64 file or a ZIP containing "
    "exactly one ROM.\n\nChoose another file in the next window.";

using RomImageAcceptor = std::function<bool(const RomImage&)>;
// Returns the chosen path; empty when the player cancelled.
using RomChooser = std::function<std::filesystem::path()>;
// Told the error code of each refused file.
using RomRejection = std::function<void(const std::string& reason)>;
// Shows a modal error box; false when it could not be shown.
using ErrorBox = std::function<bool(const std::string& title, const std::string& text)>;

// The first qualifying file beside the executable (sorted, at most 16 tried) that reads as a valid
// image and passes `accept`. Refused candidates are skipped silently.
std::optional<RomImage> find_rom_in_package_root(const std::filesystem::path& folder, const RomImageAcceptor& accept);

// Whether a folder entry's name makes it a package-root candidate (extension and product word).
bool is_package_root_candidate_name(const std::filesystem::path& file_name);

// Orders paths element by element as UTF-16 code units (case-sensitive; a prefix sorts first).
bool path_less_utf16(const std::filesystem::path& a, const std::filesystem::path& b);

// The selector loop: the initial path (may be empty), then the chooser, until an image is
// accepted (returned) or the chooser is cancelled (nothing). A valid image that `accept` refuses
// is "unknown_revision_or_modified".
std::optional<RomImage> select_rom(std::filesystem::path initial_path, const RomImageAcceptor& accept,
                                   const RomChooser& chooser, const RomRejection& reject);

// The hint shown for a ROM failure that ends start-up.
std::string_view rom_failure_hint(std::string_view reason);

// SDL's simple error box, no parent window.
bool show_sdl_error_box(const std::string& title, const std::string& text);

// Reports a ROM failure that ends start-up: "fatal_rom_validation" on standard error, an error
// box, exit code 65.
[[noreturn]] void fatal_rom_validation(std::string_view reason, const ErrorBox& box = show_sdl_error_box);
// The same for a failure with a known cause (the file and the system's reason): a
// "rom_failure_detail" line on standard error first, and the box shows the cause under the hint.
[[noreturn]] void fatal_rom_validation_with_detail(std::string_view reason, const std::string& detail,
                                                   const ErrorBox& box = show_sdl_error_box);

// The selector's rejection: "rom_selection_rejected" on standard error and an error box; when
// the box cannot be shown, start-up ends through fatal_rom_validation with the same reason.
void reject_rom_selection(const std::string& reason, const ErrorBox& box = show_sdl_error_box);

// The ROM cache path list of the data folder; ends the process ("rom_cache_unwritable") when the
// data folder is unknown.
std::vector<std::filesystem::path> rom_cache_paths();

// The executable's folder as SDL knows it; nothing when it does not.
std::optional<std::filesystem::path> executable_folder();

// Everything the acquisition order needs, so that tests can script it.
struct RomAcquisitionSources {
    std::string command_line_path;                        // UTF-8; empty when none was given
    std::vector<std::filesystem::path> cache_paths;
    std::optional<std::filesystem::path> package_root;    // nothing when the folder is unknown
    std::function<bool(std::span<const uint8_t>)> accept; // the acceptance test on canonical bytes
    RomChooser chooser;
    RomRejection reject;
    std::FILE* events = stderr;                           // "rom_cache_invalid", "rom_discovered_in_package_root"
};

enum class RomSource { command_line, cache, package_root, selector };

struct RomAcquisition {
    enum class Outcome { acquired, cancelled, cache_unwritable };
    Outcome outcome = Outcome::cancelled;
    RomSource source = RomSource::selector;
    std::vector<uint8_t> bytes;  // the accepted canonical image when acquired
    std::string error;           // the store's error code when the cache could not be written
    std::string detail;          // then also the cache file and the system's reason
};

// Runs the acquisition order: a command-line path goes straight to the selector; otherwise the
// cache, then the package root, then the selector. An image found outside the cache is stored.
RomAcquisition acquire_rom(const RomAcquisitionSources& sources);

}  // namespace vantorelium

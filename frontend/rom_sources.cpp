/*
 * Finds the ROM image at startup and reports why one could not be used. Without a command-line
 * path, acquire_rom tries the cache, then the package root, then the file chooser; with one, it
 * goes straight to select_rom, which falls back to the chooser if that file is refused. An image
 * from outside the cache must be stored there before it counts as acquired. The fatal functions
 * write an event, show a box if they can and end the process, so code after them does not run.
 */
#include "frontend/rom_sources.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "common/data_folder.h"
#include "common/file_dialogs.h"
#include "common/rom_cache.h"
#include "common/utf8.h"
#include "frontend/event_log.h"

namespace vantorelium {

namespace {

namespace fs = std::filesystem;

Utf16String element_as_utf16(const fs::path& element) {
    const std::string text = path_to_utf8(element);
    try {
        return win32::utf8_to_utf16(text);
    } catch (const std::exception&) {
        // Not UTF-8: order by the raw bytes instead.
        Utf16String widened;
        for (const char c : text) {
            // The cast through unsigned char keeps byte 0xE9 as 0x00E9; a signed char would be
            // widened to 0xFFE9 and sort elsewhere.
            widened.push_back(static_cast<Utf16Char>(static_cast<unsigned char>(c)));
        }
        return widened;
    }
}

bool is_rom_file_extension(std::string_view extension) {
    return extension == ".z64" || extension == ".v64" || extension == ".n64" || extension == ".zip";
}

}  // namespace

// Case, spaces and punctuation in the stem do not matter: "My-Game (U).z64" is reduced to
// "mygameu" before the search. Non-ASCII bytes are dropped as well.
bool is_package_root_candidate_name(const fs::path& file_name) {
    if (!is_rom_file_extension(lowercase_extension(file_name.extension().string()))) {
        return false;
    }
    std::string reduced;
    for (const char c : path_to_utf8(file_name.stem())) {
        if (c >= 'A' && c <= 'Z') {
            reduced.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            reduced.push_back(c);
        }
    }
    return reduced.find(kProductWord) != std::string::npos;
}

// The first differing element decides, and a path that is a prefix of the other comes first. Equal
// paths give false in both directions, as std::sort requires.
bool path_less_utf16(const fs::path& a, const fs::path& b) {
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        const Utf16String ea = element_as_utf16(*ia);
        const Utf16String eb = element_as_utf16(*ib);
        if (ea != eb) {
            return ea < eb;
        }
    }
    return ia == a.end() && ib != b.end();
}

std::optional<RomImage> find_rom_in_package_root(const fs::path& folder, const RomImageAcceptor& accept) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return std::nullopt;
    }
    std::vector<fs::path> candidates;
    std::size_t examined = 0;
    // The limit counts every entry looked at, not just candidates, so a huge folder cannot hold up
    // the start.
    while (it != fs::directory_iterator() && examined < kPackageRootEntryLimit) {
        ++examined;
        const fs::directory_entry& entry = *it;
        std::error_code status_error;
        const fs::file_status status = entry.status(status_error);
        if (!status_error && fs::is_regular_file(status) && is_package_root_candidate_name(entry.path().filename())) {
            candidates.push_back(entry.path());
        }
        // An error while advancing ends the scan, but the candidates found so far are still tried.
        it.increment(ec);
        if (ec) {
            break;
        }
    }
    // Directory order is unspecified, so sorting comes before the cut; otherwise the files kept
    // could differ between systems.
    std::sort(candidates.begin(), candidates.end(), path_less_utf16);
    if (candidates.size() > kPackageRootCandidateLimit) {
        candidates.resize(kPackageRootCandidateLimit);
    }
    for (const fs::path& candidate : candidates) {
        RomImage image = read_rom_file(candidate);
        if (image.valid() && accept(image)) {
            return image;
        }
    }
    return std::nullopt;
}

// Loops until an image is accepted or the chooser returns an empty path. The reject callback may
// end the process instead of returning.
std::optional<RomImage> select_rom(fs::path initial_path, const RomImageAcceptor& accept, const RomChooser& chooser,
                                   const RomRejection& reject) {
    fs::path path = std::move(initial_path);
    for (;;) {
        if (path.empty()) {
            path = chooser();
            if (path.empty()) {
                return std::nullopt;
            }
        }
        RomImage image = read_rom_file(path);
        if (image.valid() && !accept(image)) {
            // A readable but unaccepted image becomes a failure, so both kinds of refusal share
            // the reporting below.
            image = RomImage::failure(rom_error::kUnknownRevisionOrModified);
        }
        if (image.valid()) {
            return image;
        }
        reject(image.error);
        // Without this the same refused file would be read again forever instead of opening the
        // chooser.
        path.clear();
    }
}

// The returned views point to string literals and stay valid. A reason not listed gets the general
// hint at the end.
std::string_view rom_failure_hint(std::string_view reason) {
    if (reason == rom_error::kIoError) {
        return "Check that the ROM path exists and is readable; pass it as the first argument.";
    }
    if (reason == rom_error::kUnknownRevisionOrModified) {
        return "Use an unmodified US NQZE rev0 dump; other revisions are not supported.";
    }
    if (reason == rom_error::kAmbiguousArchive) {
        return "Choose a ZIP containing exactly one z64, v64 or n64 ROM.";
    }
    if (reason == "rom_selection_cancelled") {
        return "Select a local ROM or pass its path as the first argument.";
    }
    if (reason == kRomSelectorUnavailable) {
        return "No file chooser could be opened; pass the ROM's path as the first argument.";
    }
    if (reason == kRomCacheUnwritable) {
        return "Cannot write to the game's data folder. Move the complete game folder to a writable location and try "
               "again.";
    }
    return "Choose a local NQZE rev0 ROM in z64, v64, n64 or ZIP format.";
}

bool show_sdl_error_box(const std::string& title, const std::string& text) {
#ifndef _WIN32
    // Without a graphical session SDL falls back to running zenity, which fails to open a display
    // and still reports the box as shown.
    if (!graphical_session_available()) {
        return false;
    }
#endif
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) == 0;
}

void fatal_rom_validation(std::string_view reason, const ErrorBox& box) {
    const std::string_view hint = rom_failure_hint(reason);
    // Logged before the box opens, so the reason is recorded even if no box can be shown.
    EventLine("fatal_rom_validation").text("phase", "startup").text("reason", reason).text("hint", hint).write(stderr);
    if (box) {
        box(kRomErrorBoxTitle, std::string(hint));
    }
    std::fflush(stdout);
    std::exit(kExitRomValidationFailure);
}

void fatal_rom_validation_with_detail(std::string_view reason, const std::string& detail, const ErrorBox& box) {
    if (detail.empty()) {
        fatal_rom_validation(reason, box);
    }
    EventLine("rom_failure_detail").text("reason", reason).text("detail", detail).write(stderr);
    const std::string text = std::string(rom_failure_hint(reason)) + "\n\n" + detail;
    // The wrapper ignores the text it is handed and shows the hint with the detail added. The
    // wrapper itself is never empty, so box has to be tested inside it.
    fatal_rom_validation(reason, [&](const std::string& title, const std::string&) { return box && box(title, text); });
}

// Returns only if the player was shown a box, after which select_rom opens the chooser again. With
// no box shown, the process ends.
void reject_rom_selection(const std::string& reason, const ErrorBox& box) {
    EventLine("rom_selection_rejected").text("reason", reason).write(stderr);
    const bool unsupported = reason == rom_error::kUnknownRevisionOrModified;
    const bool shown = box && box(unsupported ? kRomNotSupportedTitle : kRomUnreadableTitle,
                                  unsupported ? kRomNotSupportedText : kRomUnreadableText);
    if (!shown) {
        fatal_rom_validation(reason, box);
    }
}

std::vector<fs::path> rom_cache_paths() {
    std::vector<fs::path> paths = rom_cache_path_list(data_directory());
    if (paths.empty()) {
        fatal_rom_validation(kRomCacheUnwritable);
    }
    return paths;
}

std::optional<fs::path> executable_folder() {
    char* base = SDL_GetBasePath();
    if (base == nullptr) {
        return std::nullopt;
    }
    // Copied first, because the buffer from SDL must be given back with SDL_free.
    const std::string text(base);
    SDL_free(base);
    return path_from_utf8(text);
}

RomAcquisition acquire_rom(const RomAcquisitionSources& sources) {
    RomAcquisition result;
    const auto accept_image = [&](const RomImage& image) { return sources.accept(image.bytes); };
    const auto store = [&](std::vector<uint8_t> bytes, RomSource source) {
        // If the cache cannot be written, the result carries the error and detail but no bytes,
        // even though the image itself was accepted.
        if (!store_rom_cache(sources.cache_paths, bytes, result.error, result.detail)) {
            result.outcome = RomAcquisition::Outcome::cache_unwritable;
            return;
        }
        result.outcome = RomAcquisition::Outcome::acquired;
        result.source = source;
        result.bytes = std::move(bytes);
    };

    if (sources.command_line_path.empty()) {
        bool cache_invalid = false;
        // A cached image is returned as it is, without being stored again.
        if (auto cached = load_rom_cache(sources.cache_paths, kRomImageSize, sources.accept, cache_invalid)) {
            result.outcome = RomAcquisition::Outcome::acquired;
            result.source = RomSource::cache;
            result.bytes = std::move(*cached);
            return result;
        }
        // An invalid cache is only logged; the search goes on, and a successful store follows any
        // image found later.
        if (cache_invalid) {
            write_event(sources.events, "rom_cache_invalid");
        }
        if (sources.package_root) {
            if (auto found = find_rom_in_package_root(*sources.package_root, accept_image)) {
                write_event(sources.events, "rom_discovered_in_package_root");
                store(std::move(found->bytes), RomSource::package_root);
                return result;
            }
        }
    }

    // With no command-line path this is empty, which makes select_rom open the chooser at once.
    const fs::path initial = path_from_utf8(sources.command_line_path);
    auto selected = select_rom(initial, accept_image, sources.chooser, sources.reject);
    if (!selected) {
        result.outcome = RomAcquisition::Outcome::cancelled;
        return result;
    }
    store(std::move(selected->bytes),
          sources.command_line_path.empty() ? RomSource::selector : RomSource::command_line);
    return result;
}

}  // namespace vantorelium

/*
 * Loads a cached image from the first path whose bytes have the right size and satisfy the
 * caller's acceptor, and stores a new one at the first path that can be replaced. Storing first
 * compares the existing caches with the new bytes, then writes a temporary sibling and renames it
 * over the target, so a failed write leaves the old file under its name. A rename function returns
 * just a bool, so the system's reason travels beside it in last_rename_error, which has to be
 * cleared before the first rename and copied before the next.
 */
#include "common/rom_cache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "common/durable_file.h"
#include "common/regular_file.h"
#include "common/utf8.h"

namespace vantorelium {

namespace {

namespace fs = std::filesystem;

// The reason of the calling thread's last failed rename.
thread_local std::error_code last_rename_error;

// Records the outcome on success too, so a good rename wipes the reason of an earlier failure on
// this thread.
bool system_rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    last_rename_error = ec;
    return !ec;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

bool out_of_space(const std::error_code& error) {
    if (error == std::errc::no_space_on_device) return true;
#ifdef EDQUOT
    if (error == std::error_code(EDQUOT, std::generic_category())) return true;
#endif
#ifdef _WIN32
    // ERROR_HANDLE_DISK_FULL and ERROR_DISK_FULL, which the library may not map to ENOSPC.
    if (error.category() == std::system_category() && (error.value() == 39 || error.value() == 112)) return true;
#endif
    return false;
}

// "<system's reason> (<cache file>)"; a full disk also says how much to free.
std::string failure_detail(const std::error_code& failure, const fs::path& path, std::size_t size) {
    std::string text = failure.message() + " (" + path_to_utf8(path) + ")";
    if (out_of_space(failure)) {
        constexpr std::size_t kMiB = std::size_t{1} << 20;
        // Rounds up to whole MiB so the figure covers the entire file: 1048577 bytes give 2,
        // exactly 1048576 give 1.
        text += "; free at least " + std::to_string((size + kMiB - 1) / kMiB) + " MiB on that drive and try again";
    }
    return text;
}

}  // namespace

std::vector<fs::path> rom_cache_path_list(const fs::path& data_folder) {
    if (data_folder.empty()) {
        return {};
    }
    return {data_folder / kRomCacheRelativePath};
}

std::optional<std::vector<uint8_t>> read_rom_cache_file(const fs::path& path, std::size_t exact_size) {
    std::error_code ec;
    std::vector<uint8_t> bytes;
    // exact_size doubles as the read limit: the reader refuses a longer file, the size comparison
    // a shorter one.
    if (read_regular_file(path, exact_size, bytes, ec) != RegularFileRead::ok || bytes.size() != exact_size) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::vector<uint8_t>> load_rom_cache(const std::vector<fs::path>& paths, std::size_t exact_size,
                                                   const RomBytesAcceptor& accept, bool& cache_invalid) {
    cache_invalid = false;
    for (const fs::path& path : paths) {
        if (path.empty()) {
            continue;
        }
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        // An absent path, or one whose status cannot be read, is passed over without touching
        // cache_invalid.
        if (ec || !fs::exists(status)) {
            continue;
        }
        auto bytes = read_rom_cache_file(path, exact_size);
        if (bytes && accept(*bytes)) {
            return bytes;
        }
        // The flag stays set when a later path succeeds, so a caller can receive bytes and
        // cache_invalid together.
        cache_invalid = true;
    }
    return std::nullopt;
}

bool store_rom_cache(const std::vector<fs::path>& paths, std::span<const uint8_t> bytes, std::string& error) {
    std::string detail;
    return store_rom_cache(paths, bytes, error, detail);
}

bool store_rom_cache(const std::vector<fs::path>& paths, std::span<const uint8_t> bytes, std::string& error,
                     std::string& detail) {
    // Name lookup before `::` ignores variables, so this reaches the namespace despite the
    // parameter called detail. The null write selects write_file_durably.
    return detail::store_rom_cache(paths, bytes, error, detail, nullptr);
}

bool replace_rom_cache_file(const fs::path& target, std::span<const uint8_t> bytes) {
    return detail::replace_rom_cache_file(target, bytes, system_rename);
}

namespace detail {

bool store_rom_cache(const std::vector<fs::path>& paths, std::span<const uint8_t> bytes, std::string& error,
                     std::string& detail, const WriteFunction& write) {
    error.clear();
    detail.clear();
    // A cache that already holds the image is left as it is: nothing is written, so a read-only
    // data folder with a good cache still starts.
    for (const fs::path& path : paths) {
        const auto cached = read_rom_cache_file(path, bytes.size());
        if (cached && std::equal(cached->begin(), cached->end(), bytes.begin(), bytes.end())) {
            return true;
        }
    }
    for (const fs::path& path : paths) {
        std::error_code failure;
        if (replace_rom_cache_file(path, bytes, system_rename, &failure, write)) {
            detail.clear();
            return true;
        }
        // A write or rename passed in may return false without giving a reason; a generic one
        // keeps the message meaningful.
        if (!failure) failure = std::make_error_code(std::errc::io_error);
        detail = failure_detail(failure, path, bytes.size());
    }
    error = kRomCacheUnwritable;
    return false;
}

// The name stays in the target's folder so that the later rename need not cross file systems.
// Clock ticks plus a random number make a clash with a leftover or another process unlikely, e.g.
// rom.z64.tmp-812345-90210.
fs::path temporary_sibling(const fs::path& target) {
    static std::random_device random;
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    fs::path name = target.filename();
    name += ".tmp-" + std::to_string(static_cast<long long>(ticks)) + "-" +
            std::to_string(static_cast<uint32_t>(random()));
    return target.parent_path() / name;
}

bool replace_rom_cache_file(const fs::path& target, std::span<const uint8_t> bytes, const RenameFunction& rename,
                            std::error_code* failure, const WriteFunction& write) {
    const auto fail = [&](std::error_code reason) {
        if (failure != nullptr) *failure = reason;
        return false;
    };
    // Refused before anything is touched, so empty input cannot replace a good cache with an empty
    // file.
    if (target.empty() || bytes.empty()) {
        return fail(std::make_error_code(std::errc::invalid_argument));
    }
    std::error_code ec;
    const fs::path folder = target.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) {
            return fail(ec);
        }
    }

    const fs::path temporary = temporary_sibling(target);
    const bool written = write ? write(temporary, bytes, ec)
                               : write_file_durably(temporary, bytes.data(), bytes.size(), FileAccess::shared, ec);
    if (!written) {
        remove_quietly(temporary);
        return fail(ec);
    }

    // A rename function passed in need not set this variable; without the clearing, an older
    // failure on this thread would be reported.
    last_rename_error.clear();
    if (!rename(temporary, target)) {
        const std::error_code first = last_rename_error;
        // The target could not be replaced in place: move it aside, put the new file in, and
        // restore the old one if that fails.
        const fs::file_status status = fs::status(target, ec);
        // Moving aside helps only when a regular file is in the way; for a missing target or a
        // folder, the first rename's reason is reported.
        if (ec || !fs::is_regular_file(status)) {
            remove_quietly(temporary);
            return fail(first);
        }
        fs::path aside = temporary_sibling(target);
        aside += ".old";
        if (!rename(target, aside)) {
            remove_quietly(temporary);
            return fail(last_rename_error ? last_rename_error : first);
        }
        if (!rename(temporary, target)) {
            // Copied before the restoring rename below, because system_rename overwrites
            // last_rename_error whatever its outcome.
            const std::error_code second = last_rename_error ? last_rename_error : first;
            rename(aside, target);
            remove_quietly(temporary);
            return fail(second);
        }
        remove_quietly(aside);
    }
    sync_directory(folder, ec);  // the file itself is committed; a folder that cannot sync keeps it
    return true;
}

}  // namespace detail

}  // namespace vantorelium

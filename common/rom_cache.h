// The ROM cache: the accepted canonical image kept as "vantorelium-us-rev0/rom.z64" in the data
// folder, so later starts read it without asking. Shared with the launcher, which writes the same
// file. The cache is read raw (no byte-order conversion, no archive); it is replaced by writing a
// temporary sibling, committing it to stable storage and renaming it over the old file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorelium {

// The identifier of the one supported cartridge, also the cache's folder name.
inline constexpr char kRomId[] = "vantorelium-us-rev0";
inline constexpr char kRomCacheRelativePath[] = "vantorelium-us-rev0/rom.z64";
inline constexpr char kRomCacheUnwritable[] = "rom_cache_unwritable";

using RomBytesAcceptor = std::function<bool(std::span<const uint8_t>)>;

// The cache files to try, in order, for a data folder; empty when the folder is unknown.
std::vector<std::filesystem::path> rom_cache_path_list(const std::filesystem::path& data_folder);

// The first cache file that exists, has exactly `exact_size` bytes and passes `accept`.
// `cache_invalid` is set when a file was there but was refused.
std::optional<std::vector<uint8_t>> load_rom_cache(const std::vector<std::filesystem::path>& paths,
                                                   std::size_t exact_size, const RomBytesAcceptor& accept,
                                                   bool& cache_invalid);

// The file's bytes when it is exactly `exact_size` long and fully readable.
std::optional<std::vector<uint8_t>> read_rom_cache_file(const std::filesystem::path& path, std::size_t exact_size);

// Writes the bytes to the first cache path that takes them, unless a cache file already holds
// exactly these bytes (then nothing is written); on failure `error` is
// "rom_cache_unwritable".
bool store_rom_cache(const std::vector<std::filesystem::path>& paths, std::span<const uint8_t> bytes,
                     std::string& error);
// The same; on failure `detail` also names the last cache file tried and the system's reason
// ("Read-only file system (<path>)"); when the reason is a full disk it says how much space to free
// there. Files already in the folder are left as they were.
bool store_rom_cache(const std::vector<std::filesystem::path>& paths, std::span<const uint8_t> bytes,
                     std::string& error, std::string& detail);

// Replaces one cache file (parent folders are created). Leaves no temporary file behind; when the
// old file had to be moved aside and the new one cannot take its place, the old one is restored.
bool replace_rom_cache_file(const std::filesystem::path& target, std::span<const uint8_t> bytes);

namespace detail {
// The rename used by replace_rom_cache_file; tests substitute one that fails on purpose.
using RenameFunction = std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;
// The write of the temporary file; tests substitute one that meets a full disk. None: the durable
// write of common/durable_file.h.
using WriteFunction = std::function<bool(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                         std::error_code& error)>;
bool replace_rom_cache_file(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                            const RenameFunction& rename, std::error_code* failure = nullptr,
                            const WriteFunction& write = nullptr);
// store_rom_cache with that write.
bool store_rom_cache(const std::vector<std::filesystem::path>& paths, std::span<const uint8_t> bytes,
                     std::string& error, std::string& detail, const WriteFunction& write);
// "<file name>.tmp-<steady clock ns>-<random>" beside `target`.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);
}  // namespace detail

}  // namespace vantorelium

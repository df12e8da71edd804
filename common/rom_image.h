// Reading a cartridge image from a file or a ZIP archive, converting it to the canonical
// big-endian ("z64") order, and the acceptance test against the build's expected digest.
// Shared by the game executable and the launcher. Nothing here prints or throws for bad input:
// every failure is one of the error codes below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantorelium/build_config.h"

namespace vantorelium {

inline constexpr std::size_t kRomImageSize = 0x800000;             // 8 MiB
inline constexpr std::uintmax_t kRomFileSizeLimit = 0x2000000;     // 32 MiB, refused before reading
inline constexpr std::size_t kRomHeaderMinimum = 64;

// Error codes (exact texts).
namespace rom_error {
inline constexpr char kIoError[] = "io_error";
inline constexpr char kUnexpectedSize[] = "unexpected_size";
inline constexpr char kTruncatedRom[] = "truncated_rom";
inline constexpr char kInvalidHeader[] = "invalid_header";
inline constexpr char kInvalidArchive[] = "invalid_archive";
inline constexpr char kUnsupportedArchiveMethod[] = "unsupported_archive_method";
inline constexpr char kEncryptedArchive[] = "encrypted_archive";
inline constexpr char kAmbiguousArchive[] = "ambiguous_archive";
inline constexpr char kNoRomInArchive[] = "no_rom_in_archive";
inline constexpr char kUnknownRevisionOrModified[] = "unknown_revision_or_modified";
}  // namespace rom_error

// One candidate image: on success `bytes` holds exactly kRomImageSize bytes in big-endian order
// and `error` is empty; on failure `bytes` is empty and `error` holds the code.
struct RomImage {
    std::vector<uint8_t> bytes;
    std::string error;

    bool valid() const noexcept { return error.empty(); }
    static RomImage failure(std::string_view code) { return RomImage{{}, std::string(code)}; }
};

enum class RomByteOrder { unknown, z64, v64, n64 };

// Told by the first four bytes: 80 37 12 40 z64, 37 80 40 12 v64, 40 12 37 80 n64.
RomByteOrder detect_rom_byte_order(std::span<const uint8_t> bytes);

// Reads one file: an archive when it starts with "PK" or its extension is ".zip" (any case),
// else a raw image.
RomImage read_rom_file(const std::filesystem::path& path);

// Finds the single ".z64", ".v64" or ".n64" entry of an archive held in memory, extracts it
// (checking its CRC-32) and normalises it.
RomImage read_rom_from_zip(std::span<const uint8_t> archive);

// Checks the size and the byte-order mark of a raw image and converts it to big-endian order
// in place.
RomImage normalize_rom_image(std::vector<uint8_t> raw);

// From the last "." of `name` to its end, ASCII letters lower-cased; empty without a ".".
std::string lowercase_extension(std::string_view name);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);

// The acceptance test: the digest of the canonical image equals `expected_sha256`.
bool rom_digest_matches(std::span<const uint8_t> bytes,
                        std::string_view expected_sha256 = build::kRomSha256);

}  // namespace vantorelium

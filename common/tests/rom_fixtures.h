// Test fixtures for ROM reading: a deterministic synthetic 8 MiB cartridge image, its other byte
// orders, and ZIP archives written byte by byte (so damaged, encrypted and oddly compressed
// entries can be made on purpose).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/rom_image.h"

namespace vantorelium::testkit {

// Canonical (big-endian, "z64") 8 MiB image: the z64 mark, then pseudo-random bytes from `seed`.
std::vector<uint8_t> make_synthetic_rom(uint32_t seed = 0x5EED1234u);

// The same image in another byte order (z64 returns a copy).
std::vector<uint8_t> to_byte_order(const std::vector<uint8_t>& canonical, RomByteOrder order);

struct ZipEntrySpec {
    std::string name;
    std::vector<uint8_t> data;
    uint16_t method = 0;                       // 0 stored, 8 deflated; any other id stores `data` as is
    bool encrypted = false;                    // general-purpose flag bit 0
    bool dos_directory = false;                // external attribute 0x10
    std::optional<uint32_t> crc_override = std::nullopt;    // a wrong CRC-32 on purpose
    std::optional<uint32_t> declared_size = std::nullopt;    // a different uncompressed size in the headers
    uint16_t extra_flags = 0;                  // further general-purpose flag bits (0x20 patch data, ...)
};

// A complete archive: local headers with data, the central directory, the end record.
std::vector<uint8_t> build_zip(const std::vector<ZipEntrySpec>& entries);

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// Writes `bytes` only when the file does not already hold them (so the build sees no change).
void write_file_if_changed(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// The audio microcode's digest as the game checks it before every audio task (throws when the
// image is too short to hold the microcode).
uint64_t audio_microcode_xxh3(const std::vector<uint8_t>& canonical);

// The header a test build of the game executable is compiled with: the digests of the image it
// accepts (kSyntheticRomSha256, kSyntheticAudioUcodeXxh3) and any further constants given as
// (name, 64-bit value) pairs, written only when its text changes.
void write_rom_digest_header(const std::filesystem::path& path, const std::string& tool, const std::vector<uint8_t>& canonical,
                             const std::vector<std::pair<std::string, uint64_t>>& extra = {});
std::vector<uint8_t> read_file(const std::filesystem::path& path);

// A fresh empty folder under the system's temporary folder, removed on destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

}  // namespace vantorelium::testkit

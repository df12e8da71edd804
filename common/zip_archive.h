// Read-only access to one ZIP archive file through libzip: the entry list with the fields a
// validator needs, and streaming extraction of one entry into a strictly sequential sink, so an
// entry of any size never has to fit in memory. Used by the launcher's package reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vantorelium {

struct ZipEntryInfo {
    std::string name;  // raw bytes of the stored name
    uint64_t size = 0;
    uint64_t compressed_size = 0;
    uint32_t crc32 = 0;
    uint16_t method = 0;
    bool encrypted = false;
    bool method_supported = false;
    bool directory = false;  // the name ends in '/'
    uint8_t host_system = 0;
    uint32_t external_attributes = 0;
};

class ZipArchive {
public:
    // Nothing when the file cannot be opened or holds no readable central directory.
    static std::optional<ZipArchive> open(const std::filesystem::path& path);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    uint64_t entry_count() const;
    std::optional<ZipEntryInfo> entry(uint64_t index) const;

    // Receives the entry's bytes in order: `offset` is the number of bytes handed over before.
    // Returning false stops the extraction.
    using Sink = std::function<bool(uint64_t offset, std::span<const uint8_t> bytes)>;

    // Decompresses the entry into `sink` in chunks of at most `chunk` bytes. True only when the
    // whole entry arrived and libzip's own checks (CRC-32 included) passed.
    bool extract(uint64_t index, const Sink& sink, std::size_t chunk = 65536) const;

private:
    struct State;
    explicit ZipArchive(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vantorelium

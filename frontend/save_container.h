// A durable 512-byte record kept in a checksummed 524-byte file with a ".bak" copy of the last
// good version. Holds the EEPROM save and the PC options ("settings.dat").
//
// File layout: "QVEP", version 1 (u32 little-endian), CRC-32 of the payload (u32 little-endian),
// then the 512 payload bytes. A write goes through "<path>.tmp", is committed to stable storage
// and renamed into place; a valid current file first becomes the backup. A damaged file never
// replaces a good one: loading falls back to the backup, and storing is refused while both are
// damaged. Every error text names the file it is about, so the player knows which file to
// restore.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace vantorelium {

inline constexpr std::size_t kSavePayloadSize = 512;
inline constexpr std::size_t kSaveHeaderSize = 12;
inline constexpr std::size_t kSaveContainerSize = kSaveHeaderSize + kSavePayloadSize;  // 524
inline constexpr uint32_t kSaveContainerVersion = 1;
inline constexpr char kSaveContainerMagic[4] = {'Q', 'V', 'E', 'P'};

using SavePayload = std::array<uint8_t, kSavePayloadSize>;

// The fixed parts of the error texts (the file's path follows each in parentheses).
inline constexpr char kSaveBothInvalidText[] = "EEPROM save and backup are invalid; restore a valid copy";
inline constexpr char kSaveInspectText[] = "cannot inspect EEPROM save: ";
inline constexpr char kSaveInspectBackupText[] = "cannot inspect EEPROM backup: ";
inline constexpr char kSaveCreateDirectoryText[] = "cannot create EEPROM directory: ";
inline constexpr char kSaveWriteTemporaryText[] = "cannot durably write EEPROM temporary file";

// The same texts for the PC options file: a damaged options file is not reported as a save, and
// its defaults come back when the player removes it.
inline constexpr char kOptionsBothInvalidText[] =
    "options file and backup are invalid; remove them to restore the default options";
inline constexpr char kOptionsInspectText[] = "cannot inspect options file: ";
inline constexpr char kOptionsInspectBackupText[] = "cannot inspect options backup: ";
inline constexpr char kOptionsCreateDirectoryText[] = "cannot create options directory: ";
inline constexpr char kOptionsWriteTemporaryText[] = "cannot durably write options temporary file";

// Which file a SaveFile keeps: it decides the words of the error texts.
enum class SaveFileKind { eeprom, options };

// The owner's test of a payload's values. A whole container whose values fail it counts as
// damaged when a store decides what becomes the backup.
using SavePayloadCheck = bool (*)(std::span<const uint8_t, kSavePayloadSize> payload);

// The CRC-32 of zlib (reflected polynomial 0xEDB88320, initial value and final inversion).
uint32_t save_crc32(const uint8_t* data, std::size_t length);

// The 524 container bytes for a payload.
std::array<uint8_t, kSaveContainerSize> build_save_container(std::span<const uint8_t, kSavePayloadSize> payload);

// True only for a valid container (exactly 524 bytes, magic, version 1, checksum); its payload
// is then copied into `destination`, which is otherwise left alone.
bool read_save_container(const std::filesystem::path& path, std::span<uint8_t, kSavePayloadSize> destination);

class SaveFile {
public:
    explicit SaveFile(std::filesystem::path path, SaveFileKind kind = SaveFileKind::eeprom,
                      SavePayloadCheck usable = nullptr);

    // The current file, then the backup; with neither present the payload is all zeros (a first
    // run). Fails, leaving `destination` alone, when a file is there but neither is valid or
    // when a file's status cannot be read.
    bool load(std::span<uint8_t, kSavePayloadSize> destination, std::string& error) const;

    // Replaces the current file with a container of `payload`, keeping the previous valid one as
    // the backup; with a payload check, a current file whose values fail it is removed instead,
    // so it never replaces a good backup. Refused (nothing written) while load fails, or while a
    // file is there and neither passes the check. A store that fails leaves no temporary file
    // behind.
    bool store(std::span<const uint8_t, kSavePayloadSize> payload, std::string& error) const;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path backup_path() const;
    std::filesystem::path temporary_path() const;

private:
    // A valid container whose payload passes the check (when there is one).
    bool holds_usable(const std::filesystem::path& file) const;

    std::filesystem::path path_;
    SaveFileKind kind_;
    SavePayloadCheck usable_;
};

}  // namespace vantorelium

/*
 * Keeps a fixed-size payload in a checksummed container file, with the previous version beside it
 * as a backup. Loading tries the current file, then the backup, and gives zeros only when neither
 * exists. Storing first makes sure that loading would succeed, then writes a temporary file, turns
 * a good current file into the backup and renames the temporary one into place. That order leaves
 * a complete version under one of the two names whenever an earlier one existed, even if the
 * process stops midway. Damaged or unusable files are not overwritten when no good copy remains.
 */
#include "frontend/save_container.h"

#include "common/regular_file.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/durable_file.h"
#include "common/utf8.h"

namespace vantorelium {

namespace {

namespace fs = std::filesystem;

// Writes byte by byte, so the file is the same on hosts of either byte order: 0x12345678 becomes
// 78 56 34 12.
void put_u32le(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t get_u32le(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

std::string quoted(const fs::path& path) { return " (" + path_to_utf8(path) + ")"; }

// A missing file, a missing folder on the way and a name the system cannot take all mean
// "not there".
bool is_not_found(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
           error == std::errc::filename_too_long;
}

enum class Presence { missing, present, unknown };

// Does not follow links, so a dangling link counts as present and is not mistaken for a fresh
// start. A missing file may show up as an error code or only as a file type; both give `missing`.
// `error` stays set only for `unknown`.
Presence presence_of(const fs::path& path, std::error_code& error) {
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) {
        if (is_not_found(error)) {
            error.clear();
            return Presence::missing;
        }
        return Presence::unknown;
    }
    return status.type() == fs::file_type::not_found ? Presence::missing : Presence::present;
}

struct SaveTexts {
    const char* both_invalid;
    const char* inspect;
    const char* inspect_backup;
    const char* create_directory;
    const char* write_temporary;
};

const SaveTexts& texts_of(SaveFileKind kind) {
    static constexpr SaveTexts eeprom{kSaveBothInvalidText, kSaveInspectText, kSaveInspectBackupText,
                                      kSaveCreateDirectoryText, kSaveWriteTemporaryText};
    static constexpr SaveTexts options{kOptionsBothInvalidText, kOptionsInspectText, kOptionsInspectBackupText,
                                       kOptionsCreateDirectoryText, kOptionsWriteTemporaryText};
    return kind == SaveFileKind::options ? options : eeprom;
}

std::string both_invalid_text(const SaveTexts& texts, const fs::path& path, const fs::path& backup) {
    return std::string(texts.both_invalid) + " (" + path_to_utf8(path) + ", backup " + path_to_utf8(backup) + ")";
}

// Appends to the whole name, so "a.sav" becomes "a.sav.bak". The result stays in the same folder,
// which keeps the later renames within one file system.
fs::path with_suffix(const fs::path& path, const char* suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

}  // namespace

// zlib takes a 32-bit length, so longer data goes in pieces of at most 1 GiB, with the running
// value carried over. Empty data gives 0.
uint32_t save_crc32(const uint8_t* data, std::size_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (length > 0) {
        const uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = crc32(crc, data, chunk);
        data += chunk;
        length -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

// The magic is at byte 0, the version at 4 and the checksum at 8, with the payload after the
// header. The checksum covers the payload alone; read_save_container compares the magic and the
// version separately.
std::array<uint8_t, kSaveContainerSize> build_save_container(std::span<const uint8_t, kSavePayloadSize> payload) {
    std::array<uint8_t, kSaveContainerSize> bytes{};
    std::memcpy(bytes.data(), kSaveContainerMagic, 4);
    put_u32le(bytes.data() + 4, kSaveContainerVersion);
    put_u32le(bytes.data() + 8, save_crc32(payload.data(), payload.size()));
    std::memcpy(bytes.data() + kSaveHeaderSize, payload.data(), kSavePayloadSize);
    return bytes;
}

// The destination is written only after every check has passed, so a failed read leaves it
// untouched and load can go on to the backup.
bool read_save_container(const fs::path& path, std::span<uint8_t, kSavePayloadSize> destination) {
    std::string text;
    std::error_code ec;
    if (read_regular_file(path, kSaveContainerSize, text, ec) != RegularFileRead::ok ||
        text.size() != kSaveContainerSize) {
        return false;  // missing, not a regular file, unreadable, shorter or longer than a container
    }
    const auto* bytes_data = reinterpret_cast<const uint8_t*>(text.data());
    std::array<uint8_t, kSaveContainerSize> bytes{};
    std::memcpy(bytes.data(), bytes_data, kSaveContainerSize);
    if (std::memcmp(bytes.data(), kSaveContainerMagic, 4) != 0 || get_u32le(bytes.data() + 4) != kSaveContainerVersion ||
        get_u32le(bytes.data() + 8) != save_crc32(bytes.data() + kSaveHeaderSize, kSavePayloadSize)) {
        return false;
    }
    std::memcpy(destination.data(), bytes.data() + kSaveHeaderSize, kSavePayloadSize);
    return true;
}

SaveFile::SaveFile(fs::path path, SaveFileKind kind, SavePayloadCheck usable)
    : path_(std::move(path)), kind_(kind), usable_(usable) {}

fs::path SaveFile::backup_path() const { return with_suffix(path_, ".bak"); }

fs::path SaveFile::temporary_path() const { return with_suffix(path_, ".tmp"); }

// Without a check from the owner, an intact container is enough.
bool SaveFile::holds_usable(const fs::path& file) const {
    SavePayload payload{};
    return read_save_container(file, payload) && (usable_ == nullptr || usable_(payload));
}

// Does not apply the owner's check: an intact container with unusable values is still returned,
// and the caller must judge it. On failure the destination keeps its old contents.
bool SaveFile::load(std::span<uint8_t, kSavePayloadSize> destination, std::string& error) const {
    error.clear();
    if (read_save_container(path_, destination)) {
        return true;
    }
    const fs::path backup = backup_path();
    if (read_save_container(backup, destination)) {
        return true;
    }
    const SaveTexts& texts = texts_of(kind_);
    std::error_code ec;
    const Presence current = presence_of(path_, ec);
    // A file that cannot be inspected is an error and not a missing one; zeros returned here could
    // later be stored over a good save.
    if (current == Presence::unknown) {
        error = texts.inspect + ec.message() + quoted(path_);
        return false;
    }
    const Presence previous = presence_of(backup, ec);
    if (previous == Presence::unknown) {
        error = texts.inspect_backup + ec.message() + quoted(backup);
        return false;
    }
    if (current == Presence::present || previous == Presence::present) {
        error = both_invalid_text(texts, path_, backup);
        return false;
    }
    std::memset(destination.data(), 0, kSavePayloadSize);
    return true;
}

bool SaveFile::store(std::span<const uint8_t, kSavePayloadSize> payload, std::string& error) const {
    error.clear();
    SavePayload scratch{};
    // The loaded values are thrown away; only the outcome matters. Success means that a valid
    // container exists or that both names are free.
    if (!load(scratch, error)) {
        return false;  // both files damaged: keep them for the player to restore
    }

    const SaveTexts& texts = texts_of(kind_);
    std::error_code ec;
    // Applies when neither file passes the owner's check but at least one may exist, since
    // `unknown` counts here too. A first store, with both names free, goes on.
    if (usable_ != nullptr && !holds_usable(path_) && !holds_usable(backup_path()) &&
        (presence_of(path_, ec) != Presence::missing || presence_of(backup_path(), ec) != Presence::missing)) {
        // Values the owner cannot use are kept for the player as damaged files are.
        error = both_invalid_text(texts, path_, backup_path());
        return false;
    }
    const fs::path folder = path_.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) {
            error = texts.create_directory + ec.message() + quoted(folder);
            return false;
        }
    }

    const auto container = build_save_container(payload);
    const fs::path temporary = temporary_path();
    // Whatever ends the store early takes the temporary file with it: a full disk must not leave
    // a short or empty file behind.
    struct TemporaryFile {
        const fs::path& path;
        bool placed = false;
        ~TemporaryFile() {
            std::error_code ignored;
            if (!placed) fs::remove(path, ignored);
        }
    } pending{temporary};
    // The new data is complete on disk before the current file is touched, so a failed write costs
    // nothing but the temporary file.
    if (!write_file_durably(temporary, container.data(), container.size(), FileAccess::owner_only, ec)) {
        error = texts.write_temporary + quoted(temporary) + ": " + ec.message();
        return false;
    }

    const Presence current = presence_of(path_, ec);
    if (current == Presence::unknown) {
        error = ec.message() + quoted(path_);
        return false;
    }
    if (current == Presence::present) {
        // Only a usable file may replace the backup. If the current one is not usable, the checks
        // above have shown that the backup is, so removing the current file loses no good version.
        if (holds_usable(path_)) {
            // The valid current file becomes the backup; the rename replaces the older backup.
            const fs::path backup = backup_path();
            fs::rename(path_, backup, ec);
            if (ec) {
                error = ec.message() + " (" + path_to_utf8(path_) + " -> " + path_to_utf8(backup) + ")";
                return false;
            }
        } else {
            // The backup holds the last valid version; the damaged file, or one whose values
            // cannot be used, goes.
            fs::remove(path_, ec);
            if (ec) {
                error = ec.message() + quoted(path_);
                return false;
            }
        }
    }

    // Until this rename succeeds, the current name may be free. A stop at that point leaves the
    // backup, which load then returns.
    fs::rename(temporary, path_, ec);
    if (ec) {
        error = ec.message() + " (" + path_to_utf8(temporary) + " -> " + path_to_utf8(path_) + ")";
        return false;
    }
    // The temporary name is gone after the rename, so the destructor has nothing left to remove.
    pending.placed = true;
    // Makes the renames themselves durable. A failure here returns false although the new file is
    // already in place, so false does not prove that the old data is still current.
    if (!sync_directory(folder, ec)) {
        error = ec.message() + quoted(folder.empty() ? fs::path(".") : folder);
        return false;
    }
    return true;
}

}  // namespace vantorelium

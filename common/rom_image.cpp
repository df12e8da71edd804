/*
 * Turns a ROM file, plain or inside a ZIP archive, into an image of one fixed size in z64 byte
 * order, and computes SHA-256 digests. read_rom_file makes one bounded read and picks the route by
 * the leading bytes or the extension; the archive route selects and unpacks a single entry, and
 * both routes end in normalize_rom_image, so they share its header and size checks. Failures come
 * back as error codes inside RomImage. Loading does not check a digest: a caller that needs a
 * particular image has to call rom_digest_matches on the normalized bytes itself.
 */
#include "common/rom_image.h"

#include "common/regular_file.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

namespace vantorelium {

namespace {

namespace fs = std::filesystem;

// The same four header bytes in three orders: v64 exchanges the bytes of each pair, n64 reverses
// each group of four. The first four bytes are thus enough to tell which conversion is needed.
constexpr uint8_t kMarkZ64[4] = {0x80, 0x37, 0x12, 0x40};
constexpr uint8_t kMarkV64[4] = {0x37, 0x80, 0x40, 0x12};
constexpr uint8_t kMarkN64[4] = {0x40, 0x12, 0x37, 0x80};

// The smallest archive: an end-of-central-directory record and nothing else.
constexpr std::size_t kEndOfDirectorySize = 22;

// The DOS "directory" attribute bit of a ZIP entry's external attributes.
constexpr uint32_t kDosDirectoryAttribute = 0x10;

// General-purpose flags of a ZIP entry: encrypted, patch data, strong encryption.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagPatchData = 0x0020;
constexpr uint16_t kFlagStrongEncryption = 0x0040;

// Both conversions work a 64-bit word at a time (the image's size is a multiple of eight).
void swap_halfwords(uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 7 < size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        // Each byte moves to its neighbour's place, which works on hosts of either byte order. For
        // one half of the word, 0x37804012 gives 0x80001200 | 0x00370040 = 0x80371240.
        word = ((word & 0x00FF00FF00FF00FFull) << 8) | ((word >> 8) & 0x00FF00FF00FF00FFull);
        std::memcpy(data + i, &word, 8);
    }
    // Handles the up to seven bytes left after the 64-bit steps; an odd last byte stays as it is.
    for (; i + 1 < size; i += 2) {
        const uint8_t first = data[i];
        data[i] = data[i + 1];
        data[i + 1] = first;
    }
}

void reverse_words(uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 7 < size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        // Reversing all eight bytes also exchanges the two words: rotate them back.
        word = __builtin_bswap64(word);
        // Bytes 0 to 7 stand as 7 6 5 4 3 2 1 0 after the swap; rotating by 32 bits gives 3 2 1 0
        // 7 6 5 4, each word reversed in its own place.
        word = (word << 32) | (word >> 32);
        std::memcpy(data + i, &word, 8);
    }
    for (; i + 3 < size; i += 4) {
        uint32_t word;
        std::memcpy(&word, data + i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(data + i, &word, 4);
    }
}

bool is_rom_entry_name(std::string_view name) {
    const std::string extension = lowercase_extension(name);
    return extension == ".z64" || extension == ".v64" || extension == ".n64";
}

// Built from single bytes, so the result does not depend on the host's byte order or alignment:
// 0x34 0x12 gives 0x1234. There is no range check here or in le32 and le64; callers must first
// make sure the bytes exist.
uint16_t le16(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t le32(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint32_t>(le16(bytes, at)) | (static_cast<uint32_t>(le16(bytes, at + 2)) << 16);
}

uint64_t le64(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint64_t>(le32(bytes, at)) | (static_cast<uint64_t>(le32(bytes, at + 4)) << 32);
}

// The general-purpose flags of every central-directory record, in directory order (the order of
// the reader's entry indices). The ZIP reader keeps them to itself, but they say whether an entry
// holds patch data or uses strong encryption. Nothing when the directory cannot be walked.
std::optional<std::vector<uint16_t>> central_directory_flags(std::span<const uint8_t> zip) {
    constexpr uint32_t kEndSignature = 0x06054b50;
    constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
    constexpr uint32_t kZip64EndSignature = 0x06064b50;
    constexpr uint32_t kRecordSignature = 0x02014b50;
    constexpr std::size_t kRecordSize = 46;
    if (zip.size() < kEndOfDirectorySize) {
        return std::nullopt;
    }
    // The end record is the last one, followed by at most a 65535-byte comment.
    const std::size_t lowest = zip.size() - kEndOfDirectorySize > 0xFFFF ? zip.size() - kEndOfDirectorySize - 0xFFFF : 0;
    std::optional<std::size_t> end;
    // Searches backwards so the last signature wins. The decrement happens after the comparison,
    // so the first position tried is size - 22 and the last is `lowest`; a 22-byte archive starts
    // at 1 and tests position 0 once.
    for (std::size_t at = zip.size() - kEndOfDirectorySize + 1; at-- > lowest;) {
        if (le32(zip, at) == kEndSignature) {
            end = at;
            break;
        }
    }
    if (!end) {
        return std::nullopt;
    }
    uint64_t count = le16(zip, *end + 10);
    uint64_t offset = le32(zip, *end + 16);
    // These maximum values mean the real numbers did not fit and stand in the ZIP64 end record.
    // Its offset comes from a 20-byte locator directly before the ordinary end record.
    if (count == 0xFFFF || offset == 0xFFFFFFFF) {
        if (*end < 20 || le32(zip, *end - 20) != kZip64LocatorSignature) {
            return std::nullopt;
        }
        const uint64_t record = le64(zip, *end - 20 + 8);
        // Comparing `record` with the size first keeps the subtraction from wrapping. The 56 bytes
        // required cover the last field read, eight bytes at offset 48.
        if (record > zip.size() || zip.size() - record < 56 || le32(zip, record) != kZip64EndSignature) {
            return std::nullopt;
        }
        count = le64(zip, record + 32);
        offset = le64(zip, record + 48);
    }
    std::vector<uint16_t> flags;
    uint64_t at = offset;
    for (uint64_t i = 0; i < count; ++i) {
        // The count comes from the archive and is not trusted for an allocation: a count that is
        // too high ends here, at the first position without a complete, signed record.
        if (at > zip.size() || zip.size() - at < kRecordSize || le32(zip, at) != kRecordSignature) {
            return std::nullopt;
        }
        flags.push_back(le16(zip, at + 8));
        // A record is 46 fixed bytes plus the name, extra field and comment, whose lengths stand
        // at 28, 30 and 32. With an 8-byte name and nothing else, the next record is 54 bytes on.
        at += kRecordSize + le16(zip, at + 28) + le16(zip, at + 30) + le16(zip, at + 32);
    }
    return flags;
}

// Discarding releases the archive without trying to write anything back, which suits one opened
// read-only.
struct ArchiveCloser {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};

struct EntryCloser {
    void operator()(zip_file_t* entry) const noexcept { zip_fclose(entry); }
};

// Reads the one ROM entry into a pre-sized buffer. The final read past the end makes the reader
// verify the entry's CRC-32.
bool extract_entry(zip_t* archive, zip_uint64_t index, std::vector<uint8_t>& out) {
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        return false;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const zip_int64_t n = zip_fread(entry.get(), out.data() + done, out.size() - done);
        // Zero means the data ended before the buffer was full, so it counts as a failure just
        // like a negative result.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    uint8_t extra = 0;
    if (zip_fread(entry.get(), &extra, 1) != 0) {
        return false;  // a read error (CRC mismatch, damaged data) or more data than declared
    }
    // release() gives up ownership so the deleter does not close the entry a second time, and lets
    // the result of closing be checked.
    return zip_fclose(entry.release()) == 0;
}

}  // namespace

RomByteOrder detect_rom_byte_order(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4) {
        return RomByteOrder::unknown;
    }
    if (std::memcmp(bytes.data(), kMarkZ64, 4) == 0) {
        return RomByteOrder::z64;
    }
    if (std::memcmp(bytes.data(), kMarkV64, 4) == 0) {
        return RomByteOrder::v64;
    }
    if (std::memcmp(bytes.data(), kMarkN64, 4) == 0) {
        return RomByteOrder::n64;
    }
    return RomByteOrder::unknown;
}

// The result keeps the dot, so "a.tar.ZIP" gives ".zip" and a name without a dot gives an empty
// string. Only A to Z are changed, independent of the locale.
std::string lowercase_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    std::string extension(name.substr(dot));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

// The header is judged before the exact size, so a long enough file with unknown leading bytes
// reports kInvalidHeader even when its size is wrong too. Taking the vector by value lets the
// conversion work in place, without a second image in memory.
RomImage normalize_rom_image(std::vector<uint8_t> raw) {
    if (raw.size() < kRomHeaderMinimum) {
        return RomImage::failure(rom_error::kTruncatedRom);
    }
    const RomByteOrder order = detect_rom_byte_order(raw);
    if (order == RomByteOrder::unknown) {
        return RomImage::failure(rom_error::kInvalidHeader);
    }
    if (raw.size() != kRomImageSize) {
        return RomImage::failure(raw.size() < kRomImageSize ? rom_error::kTruncatedRom : rom_error::kUnexpectedSize);
    }
    if (order == RomByteOrder::v64) {
        swap_halfwords(raw.data(), raw.size());
    } else if (order == RomByteOrder::n64) {
        reverse_words(raw.data(), raw.size());
    }
    return RomImage{std::move(raw), {}};
}

RomImage read_rom_from_zip(std::span<const uint8_t> archive_bytes) {
    // Shorter than the end-of-directory record: not an archive (the reader would take an empty
    // block for an empty archive).
    if (archive_bytes.size() < kEndOfDirectorySize) {
        return RomImage::failure(rom_error::kInvalidArchive);
    }
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells the library not to free the buffer, so archive_bytes must outlive the archive.
    zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return RomImage::failure(rom_error::kInvalidArchive);
    }
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        // Opening takes over the source only when it succeeds; after a failure it still has to be
        // freed here.
        zip_source_free(source);
        return RomImage::failure(rom_error::kInvalidArchive);
    }

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) {
        return RomImage::failure(rom_error::kInvalidArchive);
    }
    // Used only when it agrees with the reader on the number of entries.
    std::optional<std::vector<uint16_t>> flags = central_directory_flags(archive_bytes);
    // With differing counts an index could pick another entry's flags, so the list is dropped and
    // the checks below rest on the library's own entry data.
    if (flags && flags->size() != static_cast<std::size_t>(count)) {
        flags.reset();
    }
    bool found = false;
    zip_uint64_t rom_index = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // A field of `stat` has a meaning only when its `valid` bit is set, so an entry without a
        // known name or size fails the whole archive.
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 ||
            (stat.valid & ZIP_STAT_SIZE) == 0) {
            return RomImage::failure(rom_error::kInvalidArchive);
        }
        const std::string_view name(stat.name);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) != 0) {
            return RomImage::failure(rom_error::kInvalidArchive);
        }
        const bool directory = (!name.empty() && name.back() == '/') || (attributes & kDosDirectoryAttribute) != 0;
        if (directory || !is_rom_entry_name(name)) {
            continue;
        }
        // A second candidate is refused rather than guessed at. The first has already passed the
        // checks below by then, so an encrypted first entry reports kEncryptedArchive even when
        // another ROM follows.
        if (found) {
            return RomImage::failure(rom_error::kAmbiguousArchive);
        }
        const uint16_t entry_flags = flags ? (*flags)[index] : 0;
        if (((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) ||
            (entry_flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0) {
            return RomImage::failure(rom_error::kEncryptedArchive);
        }
        if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0 ||
            (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) ||
            (entry_flags & kFlagPatchData) != 0) {
            return RomImage::failure(rom_error::kUnsupportedArchiveMethod);
        }
        // Requiring the exact declared size lets the buffer below have a fixed size, whatever an
        // archive claims; extract_entry then confirms that the data really has that length.
        if (stat.size != kRomImageSize) {
            return RomImage::failure(stat.size < kRomImageSize ? rom_error::kTruncatedRom : rom_error::kUnexpectedSize);
        }
        found = true;
        rom_index = index;
    }
    if (!found) {
        return RomImage::failure(rom_error::kNoRomInArchive);
    }
    std::vector<uint8_t> image(kRomImageSize);
    if (!extract_entry(archive.get(), rom_index, image)) {
        return RomImage::failure(rom_error::kInvalidArchive);
    }
    archive.reset();
    // The entry's extension only made it a candidate; its bytes decide the order, so z64 data
    // named ".n64" is left unswapped.
    return normalize_rom_image(std::move(image));
}

RomImage read_rom_file(const fs::path& path) {
    // The file is read once, straight into the buffer the image is handed over in.
    std::error_code ec;
    std::vector<uint8_t> bytes;
    switch (read_regular_file(path, kRomFileSizeLimit, bytes, ec)) {
        case RegularFileRead::ok: break;
        case RegularFileRead::too_large: return RomImage::failure(rom_error::kUnexpectedSize);
        // Missing, not regular and failed all become kIoError; the reason in `ec` is not passed
        // on.
        default: return RomImage::failure(rom_error::kIoError);
    }

    const bool starts_like_archive = bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K';
    // A ".zip" name sends the file to the archive reader even without a leading "PK", and an
    // archive is recognised under any name.
    if (starts_like_archive || lowercase_extension(path.extension().string()) == ".zip") {
        return read_rom_from_zip(bytes);
    }
    return normalize_rom_image(std::move(bytes));
}

namespace {

#ifdef _WIN32
// SHA-256 through the Windows CNG API, fed in chunks that fit its 32-bit lengths.
bool sha256_digest(std::span<const uint8_t> bytes, unsigned char (&digest)[32]) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return false;
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    for (size_t offset = 0; ok && offset < bytes.size();) {
        // Chunks of at most 1 GiB fit a ULONG: 2.5 GiB is hashed in three calls. Empty input skips
        // the loop and still gets a digest.
        const ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size() - offset, 1u << 30));
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + offset), chunk, 0));
        offset += chunk;
    }
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, 32, 0));
    // Reached on failure as well, so both handles are released on each path; the hash is null when
    // creating it failed.
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}
#else
bool sha256_digest(std::span<const uint8_t> bytes, unsigned char (&digest)[32]) {
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The library writes into a buffer large enough for its longest digest; only an exact 32-byte
    // result is copied out.
    if (EVP_Digest(bytes.data(), bytes.size(), full, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        return false;
    }
    std::memcpy(digest, full, 32);
    return true;
}
#endif

}  // namespace

std::string sha256_hex(std::span<const uint8_t> bytes) {
    unsigned char digest[32];
    if (!sha256_digest(bytes, digest)) {
        return {};  // never equal to a digest
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(64, '0');
    for (unsigned int i = 0; i < 32; ++i) {
        // The high half of each byte comes first, so 0xA7 becomes "a7".
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return text;
}

bool rom_digest_matches(std::span<const uint8_t> bytes, std::string_view expected_sha256) {
    const std::string digest = sha256_hex(bytes);
    // The comparison is exact, so expected_sha256 must be 64 lower-case hex digits. The emptiness
    // test keeps a failed hash from matching an empty expected value.
    return !digest.empty() && digest == expected_sha256;
}

}  // namespace vantorelium

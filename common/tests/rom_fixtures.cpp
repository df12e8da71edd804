/*
 * Makes the inputs the ROM tests run on: synthetic images, ZIP archives assembled field by field,
 * and scratch folders with plain file reading and writing. One image is generated in canonical
 * order, and the other byte orders and the archives are derived from it, so a test can compare
 * what it reads back with the bytes it started from. Broken input is requested through the archive
 * entry fields, while failures of the helpers themselves are thrown as exceptions. The digest
 * header writer hashes an image and leaves an unchanged file alone.
 */
#include "common/tests/rom_fixtures.h"

#include "common/rom_constants.h"

#ifndef _WIN32
#include <unistd.h>
#endif
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vantorelium::testkit {

namespace {

// Low byte first, as ZIP fields require; bits above 16 are dropped. Through put32, 0x04034b50
// becomes 50 4B 03 04, so the archive begins with "PK".
void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// ZIP entries hold a bare deflate stream, and the negative window size (-15) makes zlib leave out
// its own header and checksum. The buffer has the size deflateBound promises to be enough, so a
// single Z_FINISH call must reach Z_STREAM_END; any other result is an error. The stream is
// released on both paths after a successful init.
std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& data) {
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        deflateEnd(&stream);
        throw std::runtime_error("deflate failed");
    }
    // Trims the worst-case buffer to the bytes produced; this length becomes the entry's
    // compressed size.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

// A xorshift generator fills the image one 32-bit word at a time, high byte first, so the result
// is the same on every host. The step by four relies on an image size that is a multiple of four.
std::vector<uint8_t> make_synthetic_rom(uint32_t seed) {
    std::vector<uint8_t> image(kRomImageSize);
    // Zero would stay zero under xor and shift and give a blank image, so seed 0 is replaced by 1
    // and yields the same image as seed 1.
    uint32_t state = seed != 0 ? seed : 1;
    for (std::size_t i = 0; i < image.size(); i += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[i] = static_cast<uint8_t>(state >> 24);
        image[i + 1] = static_cast<uint8_t>(state >> 16);
        image[i + 2] = static_cast<uint8_t>(state >> 8);
        image[i + 3] = static_cast<uint8_t>(state);
    }
    // Written after the loop, over the first generated word; the rest of the image keeps its
    // pseudo-random bytes.
    const uint8_t mark[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(mark, mark + 4, image.begin());
    return image;
}

// For the mark 80 37 12 40, v64 swaps each pair to 37 80 40 12 and n64 reverses each word to 40 12
// 37 80. Applying the same order twice restores the input. An incomplete group at the end is left
// as it is.
std::vector<uint8_t> to_byte_order(const std::vector<uint8_t>& canonical, RomByteOrder order) {
    std::vector<uint8_t> out = canonical;
    if (order == RomByteOrder::v64) {
        for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
            std::swap(out[i], out[i + 1]);
        }
    } else if (order == RomByteOrder::n64) {
        for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
            std::swap(out[i], out[i + 3]);
            std::swap(out[i + 1], out[i + 2]);
        }
    }
    return out;
}

// Each entry goes to two buffers in one pass: its local header and data to `out`, its directory
// record to `central`. The directory is appended last because its offset is known only once all
// the entry data is in place.
std::vector<uint8_t> build_zip(const std::vector<ZipEntrySpec>& entries) {
    constexpr uint16_t kDosTime = 0;
    // Month and day count from 1, so an all-zero date would be invalid; this value is 0 + 32 + 1 =
    // 33.
    constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
    std::vector<uint8_t> out;
    std::vector<uint8_t> central;
    for (const ZipEntrySpec& entry : entries) {
        // Method 8 is the one id that transforms the data. An entry may claim another method while
        // holding plain bytes, which is enough to test a refusal by id.
        const std::vector<uint8_t> stored = entry.method == 8 ? raw_deflate(entry.data) : entry.data;
        // The checksum covers the uncompressed data, whatever the method. An override lands in
        // both headers, so they still agree with each other.
        const uint32_t crc = entry.crc_override.value_or(
            static_cast<uint32_t>(crc32(0L, entry.data.data(), static_cast<uInt>(entry.data.size()))));
        const uint32_t size = entry.declared_size.value_or(static_cast<uint32_t>(entry.data.size()));
        const uint16_t flags = static_cast<uint16_t>((entry.encrypted ? 1 : 0) | entry.extra_flags);
        // Taken before the local header is appended, since the directory record must point at that
        // header's first byte; it is 0 for the first entry.
        const uint32_t offset = static_cast<uint32_t>(out.size());

        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, entry.method);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, crc);
        put32(out, static_cast<uint32_t>(stored.size()));
        put32(out, size);
        put16(out, static_cast<uint32_t>(entry.name.size()));
        put16(out, 0);
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), stored.begin(), stored.end());

        put32(central, 0x02014b50);
        put16(central, 20);
        // The high byte of "version made by" is 0, meaning DOS, so the external attributes below
        // are read as DOS attributes.
        put16(central, 20);
        put16(central, flags);
        put16(central, entry.method);
        put16(central, kDosTime);
        put16(central, kDosDate);
        put32(central, crc);
        put32(central, static_cast<uint32_t>(stored.size()));
        put32(central, size);
        put16(central, static_cast<uint32_t>(entry.name.size()));
        // Extra field length, comment length, starting disk and internal attributes, all zero.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, entry.dos_directory ? 0x10 : 0x20);
        put32(central, offset);
        central.insert(central.end(), entry.name.begin(), entry.name.end());
    }
    const uint32_t central_offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054b50);
    // This is a single-volume archive: both disk numbers are 0 and the two entry counts are equal.
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

// Replaces any existing content; the parent folder must exist. A failed open also leaves the
// stream in error, so the one check after the write covers both.
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path.string());
    }
    // One read of the whole file: the byte-by-byte stream iterator takes seconds over the
    // sanitizer build's programs and images. A file without a size (a pipe) is read to its end.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The size was taken before the read, so a file that has shrunk since then makes the read fail
    // and throws instead of returning a padded tail.
    std::vector<uint8_t> bytes(size);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return bytes;
}

TempFolder::TempFolder() {
#ifdef _WIN32
    // No mkdtemp: try fresh random names until one can be created.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate =
            std::filesystem::temp_directory_path() / ("vantorelium-test-" + std::to_string(random()));
        std::error_code ec;
        // Returns false when the name already exists, so another process's folder is never
        // adopted; the loop tries a new name.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
#else
    // mkdtemp replaces the X characters in place, hence the writable string, and path_ is set from
    // it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorelium-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
#endif
}

// Uses the error_code overloads, because an exception leaving a destructor would end the test
// program. Each folder is opened up before the iterator advances, so the walk can then descend
// into it.
TempFolder::~TempFolder() {
    std::error_code ec;
    // Make read-only folders left by a test removable again.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        if (it->is_directory(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    // The walk does not visit its own root, so the root's permissions are restored separately;
    // without write access its children could not be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void write_file_if_changed(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    // The size comparison comes first and spares a read when it differs. For a missing file
    // file_size sets ec, so the file is written.
    if (std::filesystem::file_size(path, ec) == bytes.size() && !ec && read_file(path) == bytes) {
        return;
    }
    write_file(path, bytes);
}

uint64_t audio_microcode_xxh3(const std::vector<uint8_t>& canonical) {
    const auto digest = rom_constants::audio_microcode_digest_from_rom(canonical);
    if (!digest) {
        throw std::out_of_range("the image is too short to hold the audio microcode");
    }
    return *digest;
}

void write_rom_digest_header(const std::filesystem::path& path, const std::string& tool, const std::vector<uint8_t>& canonical,
                             const std::vector<std::pair<std::string, uint64_t>>& extra) {
    std::ostringstream text;
    text << "// Generated by " << tool << ": the digests of a test image.\n"
         << "#pragma once\n\n"
         << "namespace vantorelium::test_rom {\n"
         << "inline constexpr char kSyntheticRomSha256[] = \"" << sha256_hex(canonical) << "\";\n"
         << "inline constexpr unsigned long long kSyntheticAudioUcodeXxh3 = 0x" << std::hex << audio_microcode_xxh3(canonical)
         << "ull;\n";
    // std::hex set above stays in force on the stream, so these values come out in hexadecimal
    // too. The names are pasted unchanged and must be valid C++ identifiers.
    for (const auto& [name, value] : extra) {
        text << "inline constexpr unsigned long long " << name << " = 0x" << value << "ull;\n";
    }
    text << "}  // namespace vantorelium::test_rom\n";
    const std::string s = text.str();
    write_file_if_changed(path, std::vector<uint8_t>(s.begin(), s.end()));
}

}  // namespace vantorelium::testkit

// Reading, normalising and accepting cartridge images from files and ZIP archives.
#include "common/rom_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/tests/rom_fixtures.h"

namespace vantorelium {
namespace {

using testkit::build_zip;
using testkit::make_synthetic_rom;
using testkit::TempFolder;
using testkit::to_byte_order;
using testkit::write_file;
using testkit::ZipEntrySpec;

// Built on first use and shared by the tests in this program, so the 8 MiB are generated once. It
// is const: a test that needs altered bytes takes a copy.
const std::vector<uint8_t>& canonical() {
    static const std::vector<uint8_t> image = make_synthetic_rom();
    return image;
}

// Cuts from the end or pads with 0xAB, and leaves the front alone. A four-byte mark stretched to
// 64 bytes is therefore a valid mark followed by 60 filler bytes.
std::vector<uint8_t> with_size(std::vector<uint8_t> bytes, std::size_t size) {
    bytes.resize(size, 0xAB);
    return bytes;
}

TEST(RomImage, Sha256MatchesKnownVectors) {
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    // The digest takes a view of bytes, so the text is passed as pointer and length, without its
    // terminating zero.
    EXPECT_EQ(sha256_hex({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RomImage, DigestAcceptanceComparesWithTheGivenDigest) {
    const std::string digest = sha256_hex(canonical());
    EXPECT_TRUE(rom_digest_matches(canonical(), digest));
    std::vector<uint8_t> modified = canonical();
    // Flips a single bit well inside the image, leaving mark and size intact, so the digest is the
    // one thing that can tell the two apart.
    modified[0x1234] ^= 1;
    EXPECT_FALSE(rom_digest_matches(modified, digest));
    // The build's placeholder digest accepts no image.
    EXPECT_FALSE(rom_digest_matches(canonical()));
}

// The function works on plain text from the last dot onwards and does not know about folders:
// "folder.v1/ROM" gives ".v1/rom". A caller holding a whole path should pass just the file name.
// No dot gives an empty string, while a final dot gives ".".
TEST(RomImage, LowercaseExtension) {
    EXPECT_EQ(lowercase_extension("Game.Z64"), ".z64");
    EXPECT_EQ(lowercase_extension("a.b.ZIP"), ".zip");
    EXPECT_EQ(lowercase_extension("folder.v1/ROM"), ".v1/rom");
    EXPECT_EQ(lowercase_extension("noext"), "");
    EXPECT_EQ(lowercase_extension("trailing."), ".");
    EXPECT_EQ(lowercase_extension("\xC3\x89.N64"), ".n64");  // only ASCII letters change
}

TEST(RomImage, EveryByteOrderBecomesTheCanonicalImage) {
    for (const RomByteOrder order : {RomByteOrder::z64, RomByteOrder::v64, RomByteOrder::n64}) {
        std::vector<uint8_t> raw = to_byte_order(canonical(), order);
        // Detection has to come before the next step, which moves `raw` away.
        EXPECT_EQ(detect_rom_byte_order(raw), order);
        const RomImage image = normalize_rom_image(std::move(raw));
        ASSERT_TRUE(image.valid()) << image.error;
        EXPECT_TRUE(image.bytes == canonical()) << "order " << static_cast<int>(order);
    }
}

// The cases fix which error wins. Below 64 bytes the image is truncated even with a valid mark.
// From 64 bytes an unknown mark is reported as a bad header, even when the size is wrong too: 64
// zero bytes give kInvalidHeader, but 64 bytes with a good mark give kTruncatedRom. With a known
// mark the exact size decides, tested one byte either side.
TEST(RomImage, NormaliseRefusesBadImages) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    const std::vector<uint8_t> z64 = canonical();
    // The first word becomes 12 37 12 40, which matches none of the three byte orders, while the
    // size stays correct.
    const std::vector<uint8_t> unknown_mark = [&] {
        auto bytes = z64;
        bytes[0] = 0x12;
        return bytes;
    }();
    const Case cases[] = {
        {"empty", {}, rom_error::kTruncatedRom},
        {"63 bytes with a valid mark", with_size({0x80, 0x37, 0x12, 0x40}, 63), rom_error::kTruncatedRom},
        {"64 bytes with a valid mark", with_size({0x80, 0x37, 0x12, 0x40}, 64), rom_error::kTruncatedRom},
        {"64 bytes with no mark", std::vector<uint8_t>(64, 0), rom_error::kInvalidHeader},
        {"8 MiB with an unknown first word", unknown_mark, rom_error::kInvalidHeader},
        {"one byte short", with_size(z64, kRomImageSize - 1), rom_error::kTruncatedRom},
        {"one byte long", with_size(z64, kRomImageSize + 1), rom_error::kUnexpectedSize},
        {"9 MiB v64", with_size(to_byte_order(z64, RomByteOrder::v64), 9 << 20), rom_error::kUnexpectedSize},
    };
    for (const Case& c : cases) {
        const RomImage image = normalize_rom_image(c.bytes);
        EXPECT_EQ(image.error, c.error) << c.what;
        // A refused image must come back without bytes, so a caller that overlooks the error has
        // no partial data to use.
        EXPECT_TRUE(image.bytes.empty()) << c.what;
    }
}

// Each test gets its own folder. `read` goes through a real file because the name matters: the
// extension takes part in choosing between image and archive. Reusing a name within a test
// overwrites the earlier file.
class RomFileTest : public ::testing::Test {
protected:
    RomImage read(const std::string& name, const std::vector<uint8_t>& bytes) {
        write_file(folder / name, bytes);
        return read_rom_file(folder / name);
    }
    TempFolder folder;
};

TEST_F(RomFileTest, ReadsRawImagesInEveryOrder) {
    // The last file has no extension and still loads, so the byte order must come from the
    // content.
    const struct {
        const char* name;
        RomByteOrder order;
    } files[] = {{"game.z64", RomByteOrder::z64}, {"game.v64", RomByteOrder::v64}, {"game.n64", RomByteOrder::n64},
                 {"no-extension", RomByteOrder::n64}};
    for (const auto& f : files) {
        const RomImage image = read(f.name, to_byte_order(canonical(), f.order));
        ASSERT_TRUE(image.valid()) << f.name << ": " << image.error;
        EXPECT_TRUE(image.bytes == canonical()) << f.name;
    }
}

TEST_F(RomFileTest, MissingOrUnreadableFileIsIoError) {
    EXPECT_EQ(read_rom_file(folder / "missing.z64").error, rom_error::kIoError);
    EXPECT_EQ(read_rom_file(folder.path()).error, rom_error::kIoError);  // a folder has no file size
    // Root can read files whatever their permission bits, so this part would fail under uid 0.
    if (geteuid() != 0) {
        write_file(folder / "locked.z64", canonical());
        // The folder stays writable, so the locked file can still be deleted when the test ends.
        std::filesystem::permissions(folder / "locked.z64", std::filesystem::perms::none);
        EXPECT_EQ(read_rom_file(folder / "locked.z64").error, rom_error::kIoError);
    }
}

TEST_F(RomFileTest, FileOver32MiBIsRefusedBeforeReading) {
    // A sparse 40 MiB file that is also unreadable: refusing it by size must not even open it.
    const auto path = folder / "huge.z64";
    { std::ofstream(path, std::ios::binary).put('\x80'); }
    // Extends the one-byte file to 41,943,040 bytes without writing them, past the 32 MiB limit.
    // The braces above close the stream first, so its byte is already on disk.
    std::filesystem::resize_file(path, 40u << 20);
    if (geteuid() != 0) {
        // With no permissions an attempt to open the file would give kIoError, so getting
        // kUnexpectedSize shows that the size was checked first. Root would not be stopped, and
        // there the size alone is tested.
        std::filesystem::permissions(path, std::filesystem::perms::none);
    }
    EXPECT_EQ(read_rom_file(path).error, rom_error::kUnexpectedSize);
    // Exactly 32 MiB is read, and then fails on its size as an image.
    const auto limit = folder / "limit.z64";
    // The valid mark keeps the header check from being the reason for the refusal.
    write_file(limit, with_size({0x80, 0x37, 0x12, 0x40}, kRomFileSizeLimit));
    EXPECT_EQ(read_rom_file(limit).error, rom_error::kUnexpectedSize);
}

TEST_F(RomFileTest, ArchiveIsToldByContentOrZipExtension) {
    // A .z64 whose content starts with "PK" is read as an archive.
    const auto zip = build_zip({{"inner.z64", canonical()}});
    // The extension says image and the content says archive; the content wins.
    const RomImage disguised = read("game.z64", zip);
    ASSERT_TRUE(disguised.valid()) << disguised.error;
    EXPECT_TRUE(disguised.bytes == canonical());
    // An upper-case .ZIP without "PK" is still an archive (and a broken one).
    EXPECT_EQ(read("game.ZIP", canonical()).error, rom_error::kInvalidArchive);
    // Empty files: an empty archive cannot be opened; an empty image is too short.
    EXPECT_EQ(read("empty.zip", {}).error, rom_error::kInvalidArchive);
    // The same zero bytes give a different error from the line above because of the name alone.
    EXPECT_EQ(read("empty.z64", {}).error, rom_error::kTruncatedRom);
    // A two-byte "PK" file is too short to be told by content and has a ROM extension.
    EXPECT_EQ(read("pk.z64", {'P', 'K'}).error, rom_error::kTruncatedRom);
}

TEST_F(RomFileTest, ReadsEachByteOrderFromAnArchive) {
    for (const RomByteOrder order : {RomByteOrder::z64, RomByteOrder::v64, RomByteOrder::n64}) {
        // The name stays Game.N64 while the content changes order, so in two of the three passes
        // the extension disagrees with the bytes. The entry also sits in a subfolder, has an
        // upper-case extension, is deflated and follows an unrelated file.
        const auto zip = build_zip({{"readme.txt", {'h', 'i'}}, {"roms/Game.N64", to_byte_order(canonical(), order), 8}});
        const RomImage image = read("game.zip", zip);
        ASSERT_TRUE(image.valid()) << image.error;
        EXPECT_TRUE(image.bytes == canonical());
    }
}

// Each archive is built in memory and read without a file. Where several problems meet, the table
// fixes the winner: an encrypted first ROM is reported as encrypted even though a second follows,
// but an encrypted second ROM makes the archive ambiguous.
TEST(RomZip, ArchiveCases) {
    const std::vector<uint8_t> rom = canonical();
    const std::vector<uint8_t> text = {'t', 'e', 'x', 't'};
    // These bytes carry no valid mark either, yet the expected error is kTruncatedRom: an archive
    // entry is judged by its size before its header.
    const std::vector<uint8_t> half(kRomImageSize / 2, 0x80);
    struct Case {
        const char* what;
        std::vector<ZipEntrySpec> entries;
        const char* error;  // nullptr: accepted
    };
    // Entry fields are positional: name, data, method, encrypted, DOS directory, CRC override,
    // declared size, extra flags. The bzip2 and LZMA entries hold plain bytes, so their method id
    // alone must cause the refusal. In the "longer than declared" case the headers promise exactly
    // 8 MiB and the stream yields 16 bytes more, so the declared size passes and the extraction
    // has to notice.
    const Case cases[] = {
        {"empty archive", {}, rom_error::kNoRomInArchive},
        {"only other files", {{"notes.txt", text}, {"inner.zip", text}}, rom_error::kNoRomInArchive},
        {"directory named like a ROM", {{"game.z64/", {}}}, rom_error::kNoRomInArchive},
        {"DOS directory named like a ROM", {{"game.z64", {}, 0, false, true}}, rom_error::kNoRomInArchive},
        {"two ROM entries", {{"a.z64", rom}, {"b.v64", rom}}, rom_error::kAmbiguousArchive},
        {"second ROM encrypted", {{"a.z64", rom}, {"b.z64", rom, 0, true}}, rom_error::kAmbiguousArchive},
        {"first ROM encrypted", {{"a.z64", rom, 0, true}, {"b.z64", rom}}, rom_error::kEncryptedArchive},
        {"bzip2 entry", {{"a.z64", rom, 12}}, rom_error::kUnsupportedArchiveMethod},
        {"LZMA entry", {{"a.n64", rom, 14}}, rom_error::kUnsupportedArchiveMethod},
        {"4 MiB entry", {{"a.z64", half}}, rom_error::kTruncatedRom},
        {"9 MiB entry", {{"a.z64", with_size(rom, 9 << 20)}}, rom_error::kUnexpectedSize},
        {"patch data", {{"a.z64", rom, 0, false, false, std::nullopt, std::nullopt, 0x20}},
         rom_error::kUnsupportedArchiveMethod},
        {"patch data after another file", {{"x.txt", text}, {"a.z64", rom, 8, false, false, std::nullopt, std::nullopt, 0x20}},
         rom_error::kUnsupportedArchiveMethod},
        {"strong encryption", {{"a.z64", rom, 0, false, false, std::nullopt, std::nullopt, 0x40}},
         rom_error::kEncryptedArchive},
        {"CRC mismatch", {{"a.z64", rom, 0, false, false, 0xDEADBEEF}}, rom_error::kInvalidArchive},
        {"deflated data longer than declared",
         {{"a.z64", with_size(rom, kRomImageSize + 16), 8, false, false, std::nullopt, kRomImageSize}},
         rom_error::kInvalidArchive},
        {"CRC mismatch, deflated", {{"a.z64", rom, 8, false, false, 0xDEADBEEF}}, rom_error::kInvalidArchive},
        {"8 MiB entry with a bad mark", {{"a.z64", with_size({1, 2, 3, 4}, kRomImageSize)}}, rom_error::kInvalidHeader},
        {"a problem in another file is ignored", {{"x.txt", text, 14, true}, {"a.z64", rom}}, nullptr},
        {"patch data in another file is ignored",
         {{"x.txt", text, 0, false, false, std::nullopt, std::nullopt, 0x20}, {"a.z64", rom}}, nullptr},
        {"deflated ROM", {{"a.z64", rom, 8}}, nullptr},
    };
    for (const Case& c : cases) {
        const RomImage image = read_rom_from_zip(build_zip(c.entries));
        if (c.error == nullptr) {
            EXPECT_TRUE(image.valid()) << c.what << ": " << image.error;
            EXPECT_TRUE(image.bytes == rom) << c.what;
        } else {
            EXPECT_EQ(image.error, c.error) << c.what;
            EXPECT_TRUE(image.bytes.empty()) << c.what;
        }
    }
}

TEST(RomZip, DamagedArchivesAreInvalid) {
    const std::vector<uint8_t> zip = build_zip({{"a.z64", canonical()}});
    const std::vector<uint8_t> cut_in_half(zip.begin(), zip.begin() + static_cast<long>(zip.size() / 2));
    // The end record is 22 bytes long here, having no comment, so 12 bytes of it remain.
    const std::vector<uint8_t> end_record_cut(zip.begin(), zip.end() - 10);
    std::vector<uint8_t> data_cut = zip;  // the entry's data shortened, directory intact
    // Removes 1,000 bytes. The local header takes 30 bytes plus 5 for the name, so offset 100 lies
    // in the image data. The directory now starts 1,000 bytes before the offset stored in the end
    // record.
    data_cut.erase(data_cut.begin() + 100, data_cut.begin() + 1100);
    // A local header signature with nothing behind it: it looks like an archive by its first bytes
    // but has no directory.
    const std::vector<uint8_t> not_an_archive = {'P', 'K', 3, 4, 0, 0, 0, 0};
    // The cast is needed because data_cut is not const, and the list must hold pointers of a
    // single type.
    for (const std::vector<uint8_t>* bytes : {&cut_in_half, &end_record_cut, static_cast<const std::vector<uint8_t>*>(&data_cut), &not_an_archive}) {
        EXPECT_EQ(read_rom_from_zip(*bytes).error, rom_error::kInvalidArchive);
    }
    // The entry's data corrupted in place: the CRC-32 check fails during extraction.
    std::vector<uint8_t> flipped = zip;
    // The entry is stored uncompressed, so this changes one image byte (5000 - 35 = 4965) and
    // leaves headers, sizes and mark intact. XOR with 0xFF changes the byte whatever its value.
    flipped[5000] ^= 0xFF;
    EXPECT_EQ(read_rom_from_zip(flipped).error, rom_error::kInvalidArchive);
}

}  // namespace
}  // namespace vantorelium

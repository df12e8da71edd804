// ROM reading as the Windows build does it: SHA-256 through CNG, ZIP archives through the libzip
// built from Debian's source package over the mingw zlib, files under a UTF-16 file system.
#include <gtest/gtest.h>

#include <string>

#include "common/rom_image.h"
#include "common/tests/rom_fixtures.h"

namespace vantorelium {
namespace {

TEST(WindowsRomReading, Sha256ThroughTheSystemMatchesKnownVectors) {
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(sha256_hex({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // More than one block, with a tail.
    const std::string million(1000000, 'a');
    EXPECT_EQ(sha256_hex({reinterpret_cast<const uint8_t*>(million.data()), million.size()}),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(WindowsRomReading, ArchivesAndByteOrdersGiveTheCanonicalImage) {
    const std::vector<uint8_t> canonical = testkit::make_synthetic_rom();
    testkit::TempFolder folder;
    const auto swapped = testkit::to_byte_order(canonical, RomByteOrder::v64);
    testkit::write_file(folder / "game.zip",
                        testkit::build_zip({{"readme.txt", {'h', 'i'}}, {"game.v64", swapped, 8}}));
    const RomImage fromZip = read_rom_file(folder / "game.zip");
    ASSERT_TRUE(fromZip.valid()) << fromZip.error;
    EXPECT_TRUE(fromZip.bytes == canonical);
    EXPECT_EQ(sha256_hex(fromZip.bytes), sha256_hex(canonical));

    // A damaged CRC is refused, as on Linux.
    testkit::ZipEntrySpec damaged{"game.z64", canonical, 8};
    damaged.crc_override = 0x12345678u;
    testkit::write_file(folder / "damaged.zip", testkit::build_zip({damaged}));
    EXPECT_FALSE(read_rom_file(folder / "damaged.zip").valid());
}

}  // namespace
}  // namespace vantorelium

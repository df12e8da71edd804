/*
 * Checks how launcher pictures are validated, staged into a work folder and catalogued. Pictures
 * are made in memory, by shared fixtures or by black_png where the pixel count must be huge and
 * the file small. The validation cases sit on both sides of each limit. The staging cases write
 * files to one temporary folder and look for the results in another, so what was chosen shows in
 * the staged names and contents.
 */
#include "launcher/artwork.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/tests/rom_fixtures.h"
#include "launcher/tests/launcher_fixtures.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;

// A black 8-bit grey PNG of any size, small on disk (zlib from the system, not the encoder under test).
std::vector<uint8_t> black_png(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Writes length, type, data and CRC. The length counts the data alone, while the CRC covers
    // type and data, which is why `start` is taken after the length is written.
    const auto chunk = [&out](const char* type, const std::vector<uint8_t>& data) {
        const auto put32 = [&out](uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                out.push_back(static_cast<uint8_t>(v >> shift));
            }
        };
        put32(static_cast<uint32_t>(data.size()));
        const std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        put32(static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    };
    std::vector<uint8_t> header(13, 0);
    for (int i = 0; i < 4; ++i) {
        // Big-endian, as PNG requires: a width of 8192 becomes 00 00 20 00.
        header[static_cast<std::size_t>(i)] = static_cast<uint8_t>(width >> (24 - 8 * i));
        header[static_cast<std::size_t>(4 + i)] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    header[8] = 8;  // bit depth; colour type 0 (grey)
    chunk("IHDR", header);
    // Each row has one filter byte before its pixels, so 8192 by 4096 takes 4096 * 8193 =
    // 33,558,528 bytes.
    const std::vector<uint8_t> raw(static_cast<std::size_t>(height) * (width + 1), 0);  // filter byte 0, black
    // compress2 takes the buffer's room in `size` and leaves the packed length there, so the
    // buffer is cut to it afterwards.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    EXPECT_EQ(compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED), Z_OK);
    packed.resize(size);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return out;
}

TEST(ArtworkCheck, SignatureSizeAndFullDecode) {
    EXPECT_EQ(check_artwork_image(testing::png_image(1, 1)), ".png");
    EXPECT_EQ(check_artwork_image(testing::jpeg_image(16, 9)), ".jpg");
    // One pixel over the side limit is refused though the picture is tiny; 8192 still passes.
    EXPECT_EQ(check_artwork_image(testing::png_image(8193, 1)), std::nullopt);
    EXPECT_EQ(check_artwork_image(testing::png_image(8192, 1)), ".png");
    // 33,554,432 pixels at most.
    EXPECT_EQ(check_artwork_image(black_png(8192, 4096)), ".png");
    // Both sides are within 8192, but 8192 * 4097 = 33,562,624 pixels, so only the limit on the
    // area can refuse it.
    EXPECT_EQ(check_artwork_image(black_png(8192, 4097)), std::nullopt);
    std::vector<uint8_t> truncated = testing::png_image(64, 64);
    // Half the file still has its PNG signature, so it takes a full decode to notice the loss.
    truncated.resize(truncated.size() / 2);
    EXPECT_EQ(check_artwork_image(truncated), std::nullopt);
    const std::vector<uint8_t> gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(check_artwork_image(gif), std::nullopt);
    EXPECT_EQ(check_artwork_image({}), std::nullopt);
}

// Slots are filled out of order and slot 1 is left empty, so the staged list closes the gap: the
// hero picture of slot 2 comes second, and the package icon third.
TEST(ArtworkStaging, ChoosesDownloadsBeforeFilesAndTheExtensionByContent) {
    TempFolder work;
    TempFolder files;
    testkit::write_file(files / "cover.png", testing::jpeg_image(6, 9));  // a JPEG named .png
    testkit::write_file(files / "hero.png", testing::png_image(3, 1));
    testkit::write_file(files / "package-icon.png", testing::png_image(2, 2));
    ArtworkChoice choice;
    choice.files[0] = files / "cover.png";
    choice.files[2] = files / "hero.png";
    choice.images[2] = testing::jpeg_image(4, 4);  // the download wins over the file
    std::vector<StagedArtwork> staged;
    ASSERT_EQ(stage_artwork(choice, files / "package-icon.png", work.path(), staged), Result{});
    ASSERT_EQ(staged.size(), 3u);
    EXPECT_EQ(staged[0].file, work / "assetp.jpg");
    EXPECT_EQ(staged[1].file, work / "asset_hero.jpg");
    EXPECT_EQ(testkit::read_file(staged[1].file), choice.images[2]);
    EXPECT_EQ(staged[2].file, work / "asset_icon.png");  // the package icon stands in

    // Without a package icon the icon slot is skipped; a bad file names itself.
    staged.clear();
    ASSERT_EQ(stage_artwork(ArtworkChoice{}, "", work.path(), staged), Result{});
    EXPECT_TRUE(staged.empty());
    testkit::write_file(files / "bad.png", {'n', 'o'});
    choice = {};
    choice.files[3] = files / "bad.png";
    // The detail is the source path the user chose, not a name in the work folder.
    EXPECT_EQ(stage_artwork(choice, "", work.path(), staged), (Result{16, (files / "bad.png").string()}));
}

TEST(ArtworkCatalogue, ThirteenEntriesInCategoryOrder) {
    const auto catalogue = artwork_catalogue();
    ASSERT_EQ(catalogue.size(), 13u);
    uint64_t previous = 0;
    for (const ArtworkEntry& entry : catalogue) {
        // Equal neighbours are allowed, since a category may have several entries; only a step
        // back fails.
        EXPECT_GE(entry.category, previous);
        previous = entry.category;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(std::string(entry.page).rfind("https://", 0), 0u);
    }
    EXPECT_EQ(std::string(catalogue[12].image_path), "/icon/3d5ac5d089b2a3265e292f374567eacf.png");
}

}  // namespace
}  // namespace vantorelium::launcher

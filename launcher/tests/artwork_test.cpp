#include "launcher/artwork.h"

#include <gtest/gtest.h>

#include "common/tests/rom_fixtures.h"
#include "launcher/tests/launcher_fixtures.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;

TEST(ArtworkCheck, SignatureSizeAndFullDecode) {
    EXPECT_EQ(check_artwork_image(testing::png_image(1, 1)), ".png");
    EXPECT_EQ(check_artwork_image(testing::jpeg_image(16, 9)), ".jpg");
    EXPECT_EQ(check_artwork_image(testing::png_image(8193, 1)), std::nullopt);
    EXPECT_EQ(check_artwork_image(testing::png_image(8192, 1)), ".png");
    std::vector<uint8_t> truncated = testing::png_image(64, 64);
    truncated.resize(truncated.size() / 2);
    EXPECT_EQ(check_artwork_image(truncated), std::nullopt);
    const std::vector<uint8_t> gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(check_artwork_image(gif), std::nullopt);
    EXPECT_EQ(check_artwork_image({}), std::nullopt);
}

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
    EXPECT_EQ(stage_artwork(choice, "", work.path(), staged), (Result{16, (files / "bad.png").string()}));
}

TEST(ArtworkCatalogue, ThirteenEntriesInCategoryOrder) {
    const auto catalogue = artwork_catalogue();
    ASSERT_EQ(catalogue.size(), 13u);
    uint64_t previous = 0;
    for (const ArtworkEntry& entry : catalogue) {
        EXPECT_GE(entry.category, previous);
        previous = entry.category;
        EXPECT_EQ(std::string(entry.page).rfind("https://", 0), 0u);
    }
    EXPECT_EQ(std::string(catalogue[12].image_path), "/icon/3d5ac5d089b2a3265e292f374567eacf.png");
}

}  // namespace
}  // namespace vantorelium::launcher

/*
 * Builds ROM images and install folders in a temporary directory and puts them through the checks
 * that come before a game counts as installed. A ROM choice goes in as a path and comes out as a
 * result, a source path and the image bytes, while the cache and package checks answer only yes or
 * no. The tests begin with input that is accepted and then spoil one thing at a time, so a refusal
 * points to a single cause.
 */
#include "launcher/rom_check.h"

#include <gtest/gtest.h>

#include "common/tests/rom_fixtures.h"
#include "launcher/tests/launcher_fixtures.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testing::test_profile;
using testkit::TempFolder;

TEST(RomChoice, AcceptsTheProfilesImageInAnyFormAndNamesEveryRefusal) {
    TempFolder root;
    const ProjectProfile profile = test_profile();
    const std::vector<uint8_t> rom = testkit::make_synthetic_rom();
    testkit::write_file(root / "good.v64", testkit::to_byte_order(rom, RomByteOrder::v64));
    testkit::write_file(root / "good.zip", testkit::build_zip({{"game.z64", rom, 8}}));
    // Twice the accepted image: the first half matches byte for byte, so only the total size is
    // wrong.
    std::vector<uint8_t> doubled = rom;
    doubled.insert(doubled.end(), rom.begin(), rom.end());
    testkit::write_file(root / "big.z64", doubled);
    // Two images in one archive are refused even though both entries hold the same bytes.
    testkit::write_file(root / "two.zip", testkit::build_zip({{"a.z64", rom}, {"b.n64", rom}}));
    testkit::write_file(root / "other.z64", testkit::make_synthetic_rom(7));

    // Both forms must yield the same bytes as rom, so byte order and packing are undone before the
    // image is returned. The source stays the path that was picked.
    for (const char* name : {"good.v64", "good.zip"}) {
        const RomSelection selection = check_rom_choice(root / name, profile);
        EXPECT_EQ(selection.result, Result{}) << name;
        EXPECT_EQ(selection.rom, rom) << name;
        EXPECT_EQ(selection.source, root / name);
    }
    struct Refusal {
        const char* name;
        Result result;
    };
    const Refusal refusals[] = {
        {"big.z64", {2, "unexpected_size"}},
        {"two.zip", {2, "ambiguous_archive"}},
        {"missing.z64", {1, "io_error"}},
        {"other.z64", {3, ""}},
    };
    // A refusal also has to leave rom empty, so that a caller cannot carry on with rejected bytes.
    for (const Refusal& r : refusals) {
        const RomSelection selection = check_rom_choice(root / r.name, profile);
        EXPECT_EQ(selection.result, r.result) << r.name;
        EXPECT_TRUE(selection.rom.empty()) << r.name;
    }
    // The build's own profile does not accept the synthetic image.
    EXPECT_EQ(check_rom_choice(root / "good.v64", make_project_profile()).result.code, 3);
}

TEST(CacheReady, ExactSizeExactDigestAndNoLinkedDataFolder) {
    TempFolder root;
    const ProjectProfile profile = test_profile();
    std::vector<uint8_t> rom = testkit::make_synthetic_rom();
    const fs::path cache = root / "game" / profile.rom_cache;
    fs::create_directories(cache.parent_path());
    testkit::write_file(cache, rom);
    EXPECT_TRUE(cache_ready(root / "game", profile));

    rom.push_back(0);
    testkit::write_file(cache, rom);
    EXPECT_FALSE(cache_ready(root / "game", profile));
    // The size is right again but one bit differs, so only the digest can catch it. The same XOR
    // further down restores the image.
    rom.pop_back();
    rom[0x400000] ^= 1;
    testkit::write_file(cache, rom);
    EXPECT_FALSE(cache_ready(root / "game", profile));

    // A valid cache reached through a linked data folder is refused.
    fs::create_directories(root / "linked");
    fs::create_directory_symlink(root / "game" / "data", root / "linked" / "data");
    rom[0x400000] ^= 1;
    testkit::write_file(cache, rom);
    // Checked through the real folder first, so the refusal through the link cannot come from the
    // contents of the cache.
    EXPECT_TRUE(cache_ready(root / "game", profile));
    EXPECT_FALSE(cache_ready(root / "linked", profile));
}

TEST(InstalledFiles, ExecutableHeaderAndNonEmptyRequiredFiles) {
    TempFolder root;
    const ProjectProfile profile = test_profile();
    testing::make_package_root(root.path(), profile, testing::GameForm::unpacked);
    EXPECT_TRUE(required_files_present(root.path(), profile));
    EXPECT_TRUE(installed_files_present(root.path(), profile));
    EXPECT_FALSE(is_installed(root.path(), profile));  // no ROM cache yet
    EXPECT_FALSE(is_installed("", profile));

    // These three bytes stop one short of the ELF mark 0x7F E L F: the file exists and is not
    // empty, yet it fails the header check.
    testkit::write_file(root / profile.game_executable, {0x7F, 'E', 'L'});
    EXPECT_FALSE(installed_files_present(root.path(), profile));
    // The good executable goes back first, which leaves the emptied required file as the only
    // reason for both checks to fail.
    testkit::write_file(root / profile.game_executable, testing::executable_bytes());
    testkit::write_file(root / profile.required_files.back(), {});
    EXPECT_TRUE(!required_files_present(root.path(), profile) && !installed_files_present(root.path(), profile));
}

}  // namespace
}  // namespace vantorelium::launcher

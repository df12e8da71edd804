/*
 * Runs install_game on generated package roots and checks the returned Result, the files in the
 * target, the progress reports and that no working folder stays behind. The fixture's install()
 * passes the current members on, so a test picks its failure by changing the ROM selection or the
 * source folder between calls. A Result is compared as code and detail, where the detail is mostly
 * the path at fault. Replaceable file operations let the last test make the final rename fail.
 */
#include "launcher/install.h"

#include <gtest/gtest.h>

#include "common/tests/rom_fixtures.h"
#include "common/utf8.h"
#include "launcher/tests/launcher_fixtures.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testing::entries_with_prefix;
using testing::GameForm;
using testing::make_package_root;
using testing::PackageEntry;
using testing::read_text;
using testing::write_text;
using testkit::TempFolder;

// The source folder starts empty, so each test calls make_package_root first with the form of game
// it needs.
class Installing : public ::testing::Test {
protected:
    // The language is fixed to "de", which is why the tests expect "de\n" in language.txt.
    Result install(const fs::path& target, const ProgressCallback& progress = nullptr,
                   const FileOperations& operations = default_file_operations()) {
        return install_game(source.path(), target, rom, "de", progress, profile, operations);
    }
    // Takes the folder that would hold the working folders: the parent of a new target, or the
    // package root itself when installing in place.
    void expect_no_leftovers(const fs::path& folder) {
        EXPECT_TRUE(entries_with_prefix(folder, kInstallPrefix).empty());
        EXPECT_TRUE(entries_with_prefix(folder, kRollbackPrefix).empty());
    }
    ProjectProfile profile = testing::test_profile();
    RomSelection rom = testing::good_rom_selection();
    TempFolder source;
    TempFolder work;
};

TEST_F(Installing, NewFolderFromPackageWithOrderedProgress) {
    // With both forms present the executables differ: the package holds executable_bytes(4096,
    // 0x22), the unpacked file executable_bytes(128, 0x33), so the bytes show which one was
    // installed.
    make_package_root(source.path(), profile, GameForm::both);
    std::vector<InstallProgress> reports;
    const fs::path target = work / "Carrowdunes";
    ASSERT_EQ(install(target, [&](const InstallProgress& p) { reports.push_back(p); }), Result{});

    EXPECT_TRUE(is_installed(target, profile));
    EXPECT_EQ(read_text(target / "data" / "language.txt"), "de\n");
    EXPECT_TRUE(fs::exists(target / "README.md"));
    EXPECT_FALSE(fs::exists(target / "LICENSE"));  // empty optional file
    // The archive is only an input and is not copied into the installation.
    EXPECT_FALSE(fs::exists(target / profile.package_archive));
    // The package wins over the unpacked executable.
    EXPECT_EQ(testkit::read_file(target / profile.game_executable), testing::executable_bytes(4096, 0x22));
    expect_no_leftovers(work.path());

    // The opening report and the four compared as the tail make five; with fewer, end() - 4 could
    // reach the opening report or run past the beginning.
    ASSERT_GE(reports.size(), 5u);
    const uint64_t total = reports.front().total;
    EXPECT_EQ(reports.front(), (InstallProgress{0, 0, total}));
    EXPECT_GT(total, 4096u);
    // With a total of 9000, the reports would begin with {0, 0, 9000}, end the first stage with
    // {0, 9000, 9000} and close with one report for each of the stages 1, 2 and 3, which carry no
    // byte counts.
    const auto tail = std::vector<InstallProgress>(reports.end() - 4, reports.end());
    EXPECT_EQ(tail, (std::vector<InstallProgress>{{0, total, total}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
}

TEST_F(Installing, EmptyTargetBecomesTheInstallationButAFileKeepsItUntouched) {
    make_package_root(source.path(), profile, GameForm::unpacked);
    fs::create_directories(work / "empty");
    ASSERT_EQ(install(work / "empty"), Result{});
    EXPECT_TRUE(is_installed(work / "empty", profile));
    EXPECT_EQ(testkit::read_file(work / "empty" / profile.game_executable), testing::executable_bytes(128, 0x33));

    write_text(work / "full" / "mine.txt", "mine");
    EXPECT_EQ(install(work / "full"), (Result{5, (work / "full").string()}));
    EXPECT_EQ(std::distance(fs::directory_iterator(work / "full"), fs::directory_iterator()), 1);
    // The first call in this test filled this folder, so it is now refused like any other folder
    // with contents. The reported path has lost its trailing separator.
    EXPECT_EQ(install(work.path() / "empty/"), (Result{5, (work / "empty").string()}));  // trailing separator
    expect_no_leftovers(work.path());
}

TEST_F(Installing, RefusedTargetsAndInputs) {
    make_package_root(source.path(), profile, GameForm::package);
    write_text(work / "file", "x");
    fs::create_directories(work / "real");
    fs::create_directory_symlink(work / "real", work / "link");
    EXPECT_EQ(install("/"), (Result{4, "/"}));
    EXPECT_EQ(install(""), (Result{4, ""}));
    EXPECT_EQ(install(work / "file"), (Result{4, (work / "file").string()}));
    // The link leads to an empty folder, which would be accepted if named directly; the link
    // itself is the reason for the refusal.
    EXPECT_EQ(install(work / "link"), (Result{4, (work / "link").string()}));
    // Installing in place is refused only in this form: the same call on an unpacked root succeeds
    // in a later test.
    EXPECT_EQ(install(source.path()), (Result{4, source.path().string()}));  // the package root with a package

    // A selection that already failed hands its own Result through unchanged.
    rom = RomSelection{"x", {}, Result{2, "truncated_rom"}};
    EXPECT_EQ(install(work / "a"), (Result{2, "truncated_rom"}));
    // This selection claims success, yet the call returns 3, so install_game judges the ROM bytes
    // itself.
    rom = RomSelection{"x", testkit::make_synthetic_rom(3), Result{}};
    EXPECT_EQ(install(work / "a"), (Result{3, ""}));
    // The good ROM is restored so that the missing required file is the only reason left to
    // refuse.
    rom = testing::good_rom_selection();
    fs::remove(source / profile.required_files.front());
    EXPECT_EQ(install(work / "a"), (Result{6, source.path().string()}));
    EXPECT_FALSE(fs::exists(work / "a"));
    expect_no_leftovers(work.path());
}

TEST_F(Installing, PackageRulesRefuseWithThePackagePath) {
    make_package_root(source.path(), profile, GameForm::package);
    const fs::path package = source / profile.package_archive;
    const std::string exe = path_to_utf8(profile.game_executable);
    const std::vector<uint8_t> good = testing::executable_bytes(64);
    struct Case {
        const char* label;
        std::vector<uint8_t> archive;
        int code;
    };
    // Code 6 stands for an archive refused for its form, code 8 for an entry whose contents fail:
    // a wrong checksum or no executable header. The declared size 0x10000001 is 256 * 1024 * 1024
    // + 1, one byte over the limit, although the entry really holds the small good program.
    const Case cases[] = {
        {"two entries", testkit::build_zip({{exe, good}, {"extra", good}}), 6},
        {"another name", testkit::build_zip({{exe + "x", good}}), 6},
        {"encrypted", testkit::build_zip({{exe, good, 0, true}}), 6},
        {"three bytes", testkit::build_zip({{exe, {0x7F, 'E', 'L'}}}), 6},
        {"over 256 MiB declared", testkit::build_zip({{exe, good, 0, false, false, std::nullopt, 0x10000001u}}), 6},
        {"not a zip", {'n', 'o', 't', ' ', 'z', 'i', 'p'}, 6},
        {"crc mismatch, deflated", testkit::build_zip({{exe, good, 8, false, false, 0x12345678u}}), 8},
        {"crc mismatch, stored", testkit::build_zip({{exe, good, 0, false, false, 0x12345678u}}), 8},
        {"not an executable", testkit::build_zip({{exe, std::vector<uint8_t>(64, 'x')}}), 8},
    };
    // Each case overwrites the same package file and must leave the target absent, so the next one
    // starts from the same state.
    for (const Case& c : cases) {
        testkit::write_file(package, c.archive);
        EXPECT_EQ(install(work / "t"), (Result{c.code, package.string()})) << c.label;
        EXPECT_FALSE(fs::exists(work / "t")) << c.label;
        expect_no_leftovers(work.path());
    }
    // A Unix link, written by libzip with its file-type bits.
    testing::write_package(package, {PackageEntry{exe, good, true, 0120777u << 16}});
    // Octal 0120777 is the link file type with mode 0777, and a zip entry keeps its Unix mode in
    // the upper 16 bits of the external attributes, hence the shift. The contents are a good
    // executable, so only the type speaks against it.
    EXPECT_EQ(install(work / "t"), (Result{6, package.string()}));
    // An archive over 256 MiB is refused before it is read (sparse file).
    testkit::write_file(package, testkit::build_zip({{exe, good}}));
    fs::resize_file(package, kPackageLimit + 1);
    EXPECT_EQ(install(work / "t"), (Result{6, package.string()}));
    expect_no_leftovers(work.path());
}

TEST_F(Installing, InPlaceWithoutPackagePublishesOnlyLanguageAndCache) {
    make_package_root(source.path(), profile, GameForm::unpacked);
    // An older choice is put in place to show that installing replaces it.
    write_text(source / "data" / "language.txt", "it\n");
    std::vector<InstallProgress> reports;
    ASSERT_EQ(install(source.path(), [&](const InstallProgress& p) { reports.push_back(p); }), Result{});
    EXPECT_EQ(read_text(source / "data" / "language.txt"), "de\n");
    EXPECT_TRUE(is_installed(source.path(), profile));
    // The list is complete: with nothing to copy there is no report for stage 0.
    EXPECT_EQ(reports, (std::vector<InstallProgress>{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
    expect_no_leftovers(source.path());
    // Publishing single files into an existing folder uses a prefix of its own, which
    // expect_no_leftovers does not cover.
    EXPECT_TRUE(entries_with_prefix(source.path(), ".vantorelium-publish-").empty());
}

TEST_F(Installing, FailedFinalRenameLeavesTheTargetAsItWas) {
    make_package_root(source.path(), profile, GameForm::package);
    // Only the rename is replaced, and it reports failure without touching the disk; removal stays
    // real so that the cleanup can still work.
    const FileOperations failing{[](const fs::path&, const fs::path&) { return false; },
                                 default_file_operations().remove_file};
    fs::create_directories(work / "empty");
    EXPECT_EQ(install(work / "empty", nullptr, failing), (Result{7, (work / "empty").string()}));
    // An empty folder that was there before must be there again and still be empty, while a target
    // that did not exist must not appear.
    EXPECT_TRUE(fs::is_directory(work / "empty"));
    EXPECT_TRUE(fs::is_empty(work / "empty"));
    EXPECT_EQ(install(work / "new", nullptr, failing), (Result{7, (work / "new").string()}));
    EXPECT_FALSE(fs::exists(work / "new"));
    expect_no_leftovers(work.path());
}

}  // namespace
}  // namespace vantorelium::launcher

/*
 * Checks the launcher's own settings file, the language file written for the game, and the folders
 * both settle on. Most cases write into a temporary folder and then compare the exact bytes, the
 * returned Result and what is left beside the file. Code 9 is the failure expected whenever a
 * target can't be written. The last test changes the process environment and has to put it back
 * for the tests that follow.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/tests/rom_fixtures.h"
#include "launcher/file_utils.h"
#include "launcher/profile.h"
#include "launcher/tests/launcher_fixtures.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testing::entries_with_prefix;
using testing::read_text;
using testing::write_text;
using testkit::TempFolder;

TEST(LauncherConfig, QuotesAndBackslashesSurviveAWriteAndARead) {
    TempFolder root;
    const fs::path file = root / "Carrowdunes" / "launcher.conf";  // the folder does not exist yet
    const LauncherConfig written{"pt", "/games/with \"quote\" and \\back\\slash"};
    ASSERT_EQ(write_launcher_config(file, written), Result{});
    // The path goes in quotes, and each quote or backslash inside it gains a backslash.
    EXPECT_EQ(read_text(file), "carrowdunes-launcher-1\npt\n\"/games/with \\\"quote\\\" and \\\\back\\\\slash\"\n");
    const LauncherConfig read = read_launcher_config(file);
    EXPECT_EQ(read.language, "pt");
    EXPECT_EQ(read.install_dir, written.install_dir);
    // No entry with the write prefix may be left beside the finished file.
    EXPECT_TRUE(entries_with_prefix(file.parent_path(), kWritePrefix).empty());

    // An unknown language doesn't make the write fail; it comes back as "en".
    ASSERT_EQ(write_launcher_config(file, LauncherConfig{"xx", "/y"}), Result{});
    EXPECT_EQ(read_launcher_config(file).language, "en");
}

// The file says "de" because every refusal gives "en", so a file that was read can be told from
// one that was not. The content is 31 bytes, padded with 65,505 spaces to reach exactly 0x10000,
// and one more space is too many.
TEST(LauncherConfig, SizeLimitIsSixtyFourKibibytes) {
    TempFolder root;
    const std::string content = "carrowdunes-launcher-1\nde\n\"/x\"\n";
    write_text(root / "exact", content + std::string(0x10000 - content.size(), ' '));
    write_text(root / "over", content + std::string(0x10001 - content.size(), ' '));
    EXPECT_EQ(read_launcher_config(root / "exact").language, "de");
    EXPECT_EQ(read_launcher_config(root / "over").language, "en");
    EXPECT_EQ(read_launcher_config(root / "missing").language, "en");
    EXPECT_EQ(read_launcher_config("").language, "en");
}

// The link case checks both ends: the link must still be a link and its target must keep its text,
// so neither replacing the link nor writing through it would pass.
TEST(LauncherConfig, FolderOrLinkTargetIsNeverReplaced) {
    TempFolder root;
    fs::create_directories(root / "dir.conf");
    write_text(root / "real.conf", "keep");
    fs::create_symlink(root / "real.conf", root / "link.conf");
    for (const char* name : {"dir.conf", "link.conf"}) {
        const Result result = write_launcher_config(root / name, LauncherConfig{});
        EXPECT_EQ(result.code, 9) << name;
        EXPECT_EQ(result.detail, (root / name).string());
    }
    EXPECT_TRUE(fs::is_symlink(root / "link.conf"));
    EXPECT_EQ(read_text(root / "real.conf"), "keep");
    EXPECT_TRUE(fs::is_directory(root / "dir.conf"));
    EXPECT_TRUE(entries_with_prefix(root.path(), kWritePrefix).empty());
    EXPECT_EQ(write_launcher_config("", LauncherConfig{}), (Result{9, ""}));
}

TEST(LanguageFile, WrittenIntoDataUnlessDataIsALink) {
    TempFolder root;
    ASSERT_EQ(write_language_file(root / "game", "fr"), Result{});
    EXPECT_EQ(read_text(root / "game" / "data" / "language.txt"), "fr\n");
    // Codes match by exact case, so "FR" is written as "en" and still counts as success.
    ASSERT_EQ(write_language_file(root / "game", "FR"), Result{});
    EXPECT_EQ(read_text(root / "game" / "data" / "language.txt"), "en\n");

    fs::create_directories(root / "elsewhere");
    fs::create_directories(root / "linked");
    fs::create_directory_symlink(root / "elsewhere", root / "linked" / "data");
    // The detail names the install folder, not the linked data folder, and nothing may appear
    // where the link leads.
    EXPECT_EQ(write_language_file(root / "linked", "de"), (Result{9, (root / "linked").string()}));
    EXPECT_FALSE(fs::exists(root / "elsewhere" / "language.txt"));
    EXPECT_EQ(write_language_file("", "de"), (Result{9, ""}));
}

TEST(LauncherPaths, UserDataFolderFromLocalAppDataElseXdg) {
    const char* saved_local = std::getenv("LOCALAPPDATA");
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    // Copied before the first setenv, which may invalidate what getenv returned. The old pointers
    // serve afterwards only as a test for null, so a variable that was unset is unset again
    // instead of being left empty.
    const std::string local = saved_local ? saved_local : "";
    const std::string xdg = saved_xdg ? saved_xdg : "";
    ::setenv("LOCALAPPDATA", "/local", 1);
    ::setenv("XDG_DATA_HOME", "/xdg", 1);
    EXPECT_EQ(launcher_config_path(), fs::path("/local/Carrowdunes/launcher.conf"));
    EXPECT_EQ(default_install_dir(), fs::path("/local/Programs/Carrowdunes"));
    ::unsetenv("LOCALAPPDATA");
    EXPECT_EQ(launcher_config_path(), fs::path("/xdg/Carrowdunes/launcher.conf"));
    ::unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // The last fallback needs HOME, so this check is left out where it is unset or empty.
    if (home != nullptr && *home != '\0') {
        EXPECT_EQ(default_install_dir(), fs::path(home) / ".local/share/Programs/Carrowdunes");
    }
    // Reached even after a failed check, because EXPECT doesn't leave the test as ASSERT would.
    saved_local ? (void)::setenv("LOCALAPPDATA", local.c_str(), 1) : (void)::unsetenv("LOCALAPPDATA");
    saved_xdg ? (void)::setenv("XDG_DATA_HOME", xdg.c_str(), 1) : (void)::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vantorelium::launcher

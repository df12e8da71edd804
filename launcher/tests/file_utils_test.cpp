/*
 * Exercises the launcher's path, directory and file helpers on the real file system. Apart from
 * the one that reads /proc, each test builds its files and links in its own TempFolder, so the
 * tests share no state and can run in any order. The helpers report failure through their return
 * value (false, an empty path or an empty optional), and the tests check that value together with
 * what is left on disk.
 */
#include "launcher/file_utils.h"

#include <gtest/gtest.h>

#include <fstream>


#include "common/tests/rom_fixtures.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;

void put(const fs::path& path, const std::string& text) {
    // An ofstream does not create folders, so the parent comes first. The temporary stream below
    // is closed at the end of its statement, so the file is complete when put returns.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SafePathUnder, RefusesAnyLinkOnTheWayButAcceptsMissingElements) {
    TempFolder root;
    EXPECT_TRUE(is_safe_path_under(root.path(), "data/language.txt"));
    EXPECT_TRUE(is_safe_path_under(root.path(), "data\\language.txt"));
    EXPECT_FALSE(is_safe_path_under(root.path(), "../outside"));

    // A link whose target lies inside the root is refused too: only the path as written counts.
    fs::create_directories(root / "inside");
    fs::create_directory_symlink(root / "inside", root / "data");
    // The same text passed at the top of the test while "data" did not exist. Now "data" is a
    // link, and it is refused both in the middle of the path and as its last element.
    EXPECT_FALSE(is_safe_path_under(root.path(), "data/language.txt"));
    EXPECT_FALSE(is_safe_path_under(root.path(), "data"));

    // A link as the last element, even dangling.
    fs::create_directories(root / "ok");
    fs::create_symlink(root / "missing", root / "ok" / "file");
    EXPECT_FALSE(is_safe_path_under(root.path(), "ok/file"));
    EXPECT_TRUE(is_safe_path_under(root.path(), "ok/other"));

    // The root itself is never examined.
    fs::create_directory_symlink(root / "inside", root / "rootlink");
    EXPECT_TRUE(is_safe_path_under(root / "rootlink", "x"));
}

TEST(SamePath, FileIdentityThenLexicalComparison) {
    TempFolder root;
    fs::create_directories(root / "x");
    fs::create_directory_symlink(root / "x", root / "y");
    EXPECT_TRUE(same_path(root / "x", root / "y"));
    // Nothing under /no/such exists, so there is no file identity to ask for and the normalized
    // text decides: "./" drops out and "a/.." cancels itself.
    EXPECT_TRUE(same_path("/no/such/games/X", "/no/such/games/./X"));
    EXPECT_TRUE(same_path("/no/such/a/../X", "/no/such/X"));
    // Normalizing keeps a trailing separator, so for missing paths X and X/ differ.
    EXPECT_FALSE(same_path("/no/such/X", "/no/such/X/"));
    EXPECT_TRUE(same_path(root / "x", root.path() / "x/"));  // existing: identity decides
#ifndef _WIN32
    EXPECT_FALSE(same_path("/no/such/X", "/no/such/x"));  // case matters off Windows
#endif
}

TEST(UniqueDirectory, CreatesParentsAndExactlyOneFolder) {
    TempFolder root;
    const fs::path made = make_unique_directory(root / "a" / "b", ".vantorelium-write-");
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(made.parent_path(), root / "a" / "b");
    // rfind with position 0 can match only at the start, so this is a prefix test: 0 means the
    // name begins with it.
    EXPECT_EQ(made.filename().string().rfind(".vantorelium-write-", 0), 0u);
    EXPECT_TRUE(make_unique_directory("", "x").empty());

    put(root / "file", "x");
    EXPECT_TRUE(make_unique_directory(root / "file", "x").empty());  // parent is a file

    const std::string suffix = random_name_suffix();
    // The search starts at index 1, so a minus sign in front of the first number does not count as
    // the dash between two parts.
    const std::size_t dash = suffix.find('-', 1);
    ASSERT_NE(dash, std::string::npos);
    EXPECT_EQ(suffix.find_first_not_of("-0123456789"), std::string::npos);
}

TEST(ScopedDirectory, RemovesUnlessReleased) {
    TempFolder root;
    fs::path kept;
    {
        // The block exists for its closing brace, where both destructors run. The removed folder
        // holds a file one level further down, so its removal has to be recursive.
        ScopedDirectory removed(make_unique_directory(root.path(), "r-"));
        put(removed.path() / "deep" / "file", "x");
        ScopedDirectory stays(make_unique_directory(root.path(), "k-"));
        // Taken before release(), so the check below does not depend on what path() returns
        // afterwards.
        kept = stays.path();
        stays.release();
    }
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

TEST(ExistsNoFollow, LinksExistEvenDangling) {
    TempFolder root;
    std::error_code error;
    EXPECT_FALSE(exists_no_follow(root / "missing", error));
    EXPECT_FALSE(error);
    // A missing parent also counts as plain absence: false with no error set, which callers can
    // tell from a query that failed.
    EXPECT_FALSE(exists_no_follow(root / "missing" / "below", error));
    EXPECT_FALSE(error);
    fs::create_symlink(root / "missing", root / "dangling");
    EXPECT_TRUE(exists_no_follow(root / "dangling", error));
    EXPECT_FALSE(error);
}

TEST(ReadFileLimited, ExactLimitAndChangingFiles) {
    TempFolder root;
    put(root / "f", "12345");
    // The limit is inclusive: five bytes pass with 5, and with 4 the result is nothing at all, not
    // the first four bytes.
    ASSERT_TRUE(read_file_limited(root / "f", 5).has_value());
    EXPECT_EQ(read_file_limited(root / "f", 5)->size(), 5u);
    EXPECT_FALSE(read_file_limited(root / "f", 4).has_value());
    EXPECT_FALSE(read_file_limited(root / "missing", 100).has_value());
    put(root / "empty", "");
    ASSERT_TRUE(read_file_limited(root / "empty", 0).has_value());
    EXPECT_TRUE(read_file_limited(root / "empty", 0)->empty());
}

#ifdef __linux__
TEST(ReadFileLimited, FileGrowingDuringTheReadGivesNothing) {
    // /proc files report size 0 and then deliver bytes, like a file that grew after the size query.
    EXPECT_FALSE(read_file_limited("/proc/self/stat", 100).has_value());
}
#endif

TEST(WriteWholeFile, MissingParentCreatesNothing) {
    TempFolder root;
    const std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_FALSE(write_whole_file(root / "no" / "file", bytes));
    EXPECT_FALSE(fs::exists(root / "no"));
    EXPECT_TRUE(write_whole_file(root / "file", bytes));
    EXPECT_EQ(testkit::read_file(root / "file"), bytes);
}

TEST(FilesIdentical, ComparesSizeAndEveryByte) {
    TempFolder root;
    put(root / "e1", "");
    put(root / "e2", "");
    // The files differ only at offset 70000, so a comparison that stopped after a first block of
    // 64 KiB (65536 bytes) would wrongly call a and b equal.
    put(root / "a", std::string(70000, 'x') + "a");
    put(root / "b", std::string(70000, 'x') + "b");
    put(root / "c", std::string(70000, 'x') + "a");
    EXPECT_TRUE(files_identical(root / "e1", root / "e2"));
    EXPECT_FALSE(files_identical(root / "a", root / "b"));
    EXPECT_TRUE(files_identical(root / "a", root / "c"));
    EXPECT_FALSE(files_identical(root / "a", root / "e1"));
    EXPECT_FALSE(files_identical(root / "a", root / "missing"));
}

TEST(ExecutableHeaders, NeedFourReadableBytes) {
    TempFolder root;
    put(root / "mz", "MZ\x90");
    // The explicit length keeps the final NUL; built from the literal alone, the string would end
    // after three bytes, like the file before it.
    put(root / "mz4", std::string("MZ\x90\0", 4));
    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // ELF would become part of it.
    put(root / "elf", "\x7F" "ELF\x02");
    put(root / "elf3", "\x7F" "EL");
    EXPECT_FALSE(has_mz_header(root / "mz"));
    EXPECT_TRUE(has_mz_header(root / "mz4"));
    EXPECT_TRUE(has_elf_header(root / "elf"));
    EXPECT_FALSE(has_elf_header(root / "elf3"));
    EXPECT_FALSE(has_elf_header(root / "mz4"));
}

}  // namespace
}  // namespace vantorelium::launcher

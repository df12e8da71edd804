// The ROM cache: reading exactly-sized files, acceptance, and replacing the file safely.
#include "common/rom_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/rom_image.h"
#include "common/tests/rom_fixtures.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::TempFolder;
using testkit::write_file;

std::vector<uint8_t> pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 31);
    }
    return bytes;
}

std::vector<fs::path> leftovers(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "rom.z64") {
            names.push_back(entry.path().filename());
        }
    }
    return names;
}

TEST(RomCache, PathListIsTheOneCacheFileOfTheDataFolder) {
    const auto paths = rom_cache_path_list("/games/data");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], fs::path("/games/data/vantorelium-us-rev0/rom.z64"));
    EXPECT_TRUE(rom_cache_path_list("").empty());
}

TEST(RomCache, LoadTakesOnlyAnExactlySizedAcceptedFile) {
    TempFolder data;
    const auto paths = rom_cache_path_list(data.path());
    constexpr std::size_t kSize = 4096;
    const auto good = pattern(kSize, 7);
    int accept_calls = 0;
    const RomBytesAcceptor accept = [&](std::span<const uint8_t> bytes) {
        ++accept_calls;
        return std::equal(bytes.begin(), bytes.end(), good.begin(), good.end());
    };
    bool invalid = true;

    // No file: a silent miss.
    EXPECT_FALSE(load_rom_cache(paths, kSize, accept, invalid));
    EXPECT_FALSE(invalid);

    fs::create_directories(paths[0].parent_path());
    for (const std::size_t size : {kSize - 1, kSize + 1}) {
        write_file(paths[0], pattern(size, 7));
        EXPECT_FALSE(load_rom_cache(paths, kSize, accept, invalid)) << size;
        EXPECT_TRUE(invalid) << size;
    }
    EXPECT_EQ(accept_calls, 0);  // a wrong size is refused whatever the content

    write_file(paths[0], pattern(kSize, 8));  // right size, refused by the acceptance test
    EXPECT_FALSE(load_rom_cache(paths, kSize, accept, invalid));
    EXPECT_TRUE(invalid);

    write_file(paths[0], good);
    const auto loaded = load_rom_cache(paths, kSize, accept, invalid);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(invalid);
    EXPECT_EQ(*loaded, good);

    // An empty path in the list is skipped; a later good path still loads.
    EXPECT_TRUE(load_rom_cache({fs::path(), paths[0]}, kSize, accept, invalid));
}

TEST(RomCache, ReadCacheFileNeedsExactSizeAndFullRead) {
    TempFolder folder;
    write_file(folder / "f", pattern(100, 1));
    EXPECT_TRUE(read_rom_cache_file(folder / "f", 100));
    EXPECT_FALSE(read_rom_cache_file(folder / "f", 99));
    EXPECT_FALSE(read_rom_cache_file(folder / "missing", 100));
    EXPECT_FALSE(read_rom_cache_file(folder.path(), 100));
}

TEST(RomCache, StoreCreatesFoldersAndReplacesWithoutLeftovers) {
    TempFolder data;
    const auto paths = rom_cache_path_list(data / "nested" / "data");
    std::string error = "stale";
    ASSERT_TRUE(store_rom_cache(paths, pattern(5000, 1), error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(read_file(paths[0]), pattern(5000, 1));
    ASSERT_TRUE(store_rom_cache(paths, pattern(6000, 2), error));
    EXPECT_EQ(read_file(paths[0]), pattern(6000, 2));
    EXPECT_TRUE(leftovers(paths[0].parent_path()).empty());
}

// The image a cache file already holds is not written again: the file stays the same file, and a
// cache folder that takes no new file (unwritable where permissions apply) does not fail it.
TEST(RomCache, StoringTheImageTheCacheHoldsWritesNothing) {
    TempFolder data;
    const auto paths = rom_cache_path_list(data.path());
    std::string error;
    ASSERT_TRUE(store_rom_cache(paths, pattern(5000, 1), error));
    struct stat before {};
    ASSERT_EQ(::stat(paths[0].c_str(), &before), 0);
    const fs::path folder = paths[0].parent_path();
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(store_rom_cache(paths, pattern(5000, 1), error)) << error;
    struct stat after {};
    ASSERT_EQ(::stat(paths[0].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    fs::permissions(folder, fs::perms::owner_all);
    // Other bytes are written as before.
    ASSERT_TRUE(store_rom_cache(paths, pattern(5000, 2), error));
    EXPECT_EQ(read_file(paths[0]), pattern(5000, 2));
    EXPECT_TRUE(leftovers(folder).empty());
}

TEST(RomCache, StoreFailsAsUnwritable) {
    TempFolder data;
    std::string error;
    // A file where the cache folder should be: the folder cannot be created.
    write_file(data / "vantorelium-us-rev0", {1});
    std::string detail;
    EXPECT_FALSE(store_rom_cache(rom_cache_path_list(data.path()), pattern(10, 0), error, detail));
    EXPECT_EQ(error, "rom_cache_unwritable");
    // The cause names the cache file and gives the system's reason.
    EXPECT_EQ(detail, std::make_error_code(std::errc::not_a_directory).message() + " (" +
                          (data / "vantorelium-us-rev0" / "rom.z64").string() + ")");
    EXPECT_FALSE(store_rom_cache(rom_cache_path_list(data.path()), pattern(10, 0), error));
    // An unknown data folder gives an empty list.
    EXPECT_FALSE(store_rom_cache({}, pattern(10, 0), error));
    EXPECT_EQ(error, "rom_cache_unwritable");
    // Empty bytes are never written.
    EXPECT_FALSE(replace_rom_cache_file(data / "other" / "rom.z64", {}));
    if (geteuid() != 0) {
        // A read-only data folder.
        TempFolder readonly;
        fs::permissions(readonly.path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(store_rom_cache(rom_cache_path_list(readonly.path()), pattern(10, 0), error));
        EXPECT_EQ(error, "rom_cache_unwritable");
    }
}

TEST(RomCache, TemporaryNamesSitBesideTheTargetAndDiffer) {
    const fs::path target = "/data/vantorelium-us-rev0/rom.z64";
    const fs::path a = detail::temporary_sibling(target);
    const fs::path b = detail::temporary_sibling(target);
    EXPECT_EQ(a.parent_path(), target.parent_path());
    EXPECT_EQ(a.filename().string().rfind("rom.z64.tmp-", 0), 0u) << a;
    EXPECT_NE(a, b);
}

// When the rename over the target fails, the old file is moved aside, the new one put in place
// and the old one removed; when the new one cannot be put in place, the old one comes back.
TEST(RomCache, ReplaceFallsBackToMovingTheOldFileAside) {
    TempFolder folder;
    const fs::path target = folder / "rom.z64";
    write_file(target, pattern(64, 1));

    int renames = 0;
    const detail::RenameFunction first_fails = [&](const fs::path& from, const fs::path& to) {
        if (++renames == 1) {
            return false;
        }
        std::error_code ec;
        fs::rename(from, to, ec);
        return !ec;
    };
    ASSERT_TRUE(detail::replace_rom_cache_file(target, pattern(64, 2), first_fails));
    EXPECT_EQ(renames, 3);
    EXPECT_EQ(read_file(target), pattern(64, 2));
    EXPECT_TRUE(leftovers(folder.path()).empty());

    renames = 0;
    std::vector<std::pair<fs::path, fs::path>> calls;
    const detail::RenameFunction put_in_place_fails = [&](const fs::path& from, const fs::path& to) {
        calls.emplace_back(from, to);
        ++renames;
        if (renames == 1 || renames == 3) {
            return false;
        }
        std::error_code ec;
        fs::rename(from, to, ec);
        return !ec;
    };
    EXPECT_FALSE(detail::replace_rom_cache_file(target, pattern(64, 3), put_in_place_fails));
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].second.extension(), ".old");
    EXPECT_EQ(calls[3].first, calls[1].second);  // the rollback
    EXPECT_EQ(read_file(target), pattern(64, 2));
    EXPECT_TRUE(leftovers(folder.path()).empty());

    // A target that is not a regular file is not moved aside.
    const fs::path folder_target = folder / "dir.z64";
    fs::create_directory(folder_target);
    renames = 0;
    EXPECT_FALSE(detail::replace_rom_cache_file(folder_target, pattern(8, 1), put_in_place_fails));
    EXPECT_EQ(renames, 1);
    EXPECT_TRUE(fs::is_directory(folder_target));
    EXPECT_EQ(leftovers(folder.path()).size(), 1u);  // only dir.z64 itself
}

TEST(RomCache, CacheFileHoldsExactlyTheBytes) {
    TempFolder data;
    const auto rom = testkit::make_synthetic_rom();
    std::string error;
    ASSERT_TRUE(store_rom_cache(rom_cache_path_list(data.path()), rom, error));
    bool invalid = false;
    const auto loaded = load_rom_cache(rom_cache_path_list(data.path()), kRomImageSize,
                                       [&](std::span<const uint8_t> b) { return rom_digest_matches(b, sha256_hex(rom)); },
                                       invalid);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == rom);
    struct stat info {};
    ASSERT_EQ(::stat((data / kRomCacheRelativePath).c_str(), &info), 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(kRomImageSize));
}

}  // namespace
}  // namespace vantorelium

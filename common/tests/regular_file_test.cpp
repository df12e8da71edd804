// Files named from outside are read without ever waiting on a pipe or device, and only when they
// are regular files; the readers built on this keep their own failure paths.
#include "common/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "common/data_folder.h"
#include "common/tests/rom_fixtures.h"
#include "runtime/testing/child_process.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;
using testkit::run_in_child;
using testkit::TempFolder;

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(RegularFile, ReadsOnlyRegularFilesWithinTheLimit) {
    TempFolder folder;
    const fs::path dir = folder.path();
    write_text(dir / "plain", "hello");
    fs::create_symlink(dir / "plain", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe", dir / "link-to-pipe");
    fs::create_directories(dir / "folder");

    struct Case {
        const char* name;
        std::size_t max_size;
        RegularFileRead expected;
        std::string bytes;
    };
    const Case cases[] = {
        {"plain", 5, RegularFileRead::ok, "hello"},
        {"plain", 4, RegularFileRead::too_large, ""},
        {"link", 100, RegularFileRead::ok, "hello"},
        {"absent", 100, RegularFileRead::missing, ""},
        {"pipe", 100, RegularFileRead::not_regular, ""},
        {"link-to-pipe", 100, RegularFileRead::not_regular, ""},
        {"folder", 100, RegularFileRead::not_regular, ""},
    };
    // In a child under an alarm: a reader that waited on the pipe would otherwise hang the test.
    const auto r = run_in_child([&] {
        ::alarm(5);
        for (const Case& c : cases) {
            std::string bytes = "stale";
            std::error_code ec;
            const RegularFileRead got = read_regular_file(dir / c.name, c.max_size, bytes, ec);
            if (got != c.expected || bytes != c.bytes || ec) {
                std::fprintf(stderr, "%s: result %d bytes '%s'\n", c.name, static_cast<int>(got), bytes.c_str());
            }
        }
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
}

TEST(RegularFile, ALanguageFileThatIsAPipeFallsBackToEnglishAtOnce) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder.path() / "language.txt").c_str(), 0600), 0);
    const auto r = run_in_child([&] {
        ::alarm(5);
        std::exit(read_language(folder.path(), "") == kLanguageEnglish ? 0 : 1);
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace vantorelium

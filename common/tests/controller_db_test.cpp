/*
 * Runs the controller mapping reader on real files in a temporary folder and checks, for each
 * file, the status, the number of mappings SDL added, the message and the printed line. The reader
 * takes two candidate paths and returns one result for each in the same order, so the tests index
 * results[0] and results[1] directly. SDL's mapping table belongs to the process and outlives a
 * single test, so what counts as added depends on what ran before. The loader, which prints, runs
 * in a child process whose error output is compared.
 */
#include "common/controller_db.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "runtime/testing/child_process.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;

// Two Linux mappings for made-up devices; each call names devices SDL has not seen yet, so the
// tests also hold when they all run in one process.
std::string two_mappings() {
    // The counter fills four hexadecimal digits of both device ids, so the first call gives
    // 03000000aa1100010100000000000000. Were an id repeated in one process, SDL would update the
    // known mapping and the added counts checked below would drop.
    static int serial = 0;
    // The text needs 180 characters, 16 for the comment line and 82 for each mapping, plus the
    // final null. snprintf would silently cut a text that outgrew the buffer.
    char text[256];
    ++serial;
    std::snprintf(text, sizeof text,
                  "# test database\n"
                  "03000000aa11%04x0100000000000000,Test Pad One,a:b0,b:b1,x:b2,y:b3,platform:Linux,\n"
                  "03000000aa11%04x0200000000000000,Test Pad Two,a:b0,b:b1,x:b2,y:b3,platform:Linux,\n",
                  serial, serial);
    return text;
}

// Gives each test an empty folder of its own. The process id and the test name together keep
// parallel runs and neighbouring tests apart.
class MappingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vantorelium-mappings-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by a run that was killed may still be here.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Creates the parent folders too, so names such as "exe/gamecontrollerdb.txt" work. The
    // temporary stream closes at the end of its statement, so the content is complete before the
    // path is returned, and binary mode keeps the byte count exact for the size test.
    fs::path write(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        return path;
    }

    fs::path dir_;
};

TEST_F(MappingFileTest, MissingCandidatesStayMissingAndPrintNothing) {
    // An empty path and a path whose folder does not exist both count as missing, and each still
    // takes its place in the results.
    const auto results = read_controller_mapping_file(fs::path(), dir_ / "none" / "gamecontrollerdb.txt");
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        EXPECT_EQ(r.status, "missing");
        EXPECT_EQ(r.added, 0);
        EXPECT_EQ(r.message, "");
        EXPECT_EQ(controller_mapping_status_line(r), "");
    }
    EXPECT_EQ(results[1].path, dir_ / "none" / "gamecontrollerdb.txt");
}

TEST_F(MappingFileTest, LoadsMappingsAndCountsWhatSdlAdded) {
    const std::string text = two_mappings();
    const fs::path path = write("gamecontrollerdb.txt", text);
    const auto results = read_controller_mapping_file(path, fs::path());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, "loaded");
    EXPECT_EQ(results[0].added, 2);
    EXPECT_EQ(controller_mapping_status_line(results[0]), "SDL controller mappings: loaded, added=2\n");
    EXPECT_EQ(results[1].status, "missing");
    // Start of the second mapping: the first line break after "Test Pad One", plus one. The 32
    // characters from there are the device id.
    const std::size_t second_line = text.find('\n', text.find("Test Pad One")) + 1;
    // Asking SDL by device id shows that the mapping reached its table, which the count alone does
    // not. The returned string is the caller's and must go back through SDL_free.
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(text.substr(second_line, 32).c_str()));
    ASSERT_NE(mapping, nullptr);
    EXPECT_NE(std::string(mapping).find("Test Pad Two"), std::string::npos);
    SDL_free(mapping);
}

TEST_F(MappingFileTest, SameFileInBothFoldersIsReadTwiceInOrder) {
    const std::string text = two_mappings();
    const fs::path first = write("exe/gamecontrollerdb.txt", text);
    const fs::path second = write("data/gamecontrollerdb.txt", text);
    const auto results = read_controller_mapping_file(first, second);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].path, first);
    EXPECT_EQ(results[1].path, second);
    EXPECT_EQ(results[0].status, "loaded");
    EXPECT_EQ(results[1].status, "loaded");
    EXPECT_EQ(results[0].added, 2);
    // SDL replaces mappings it already knows instead of adding them again.
    EXPECT_EQ(results[1].added, 0);
}

TEST_F(MappingFileTest, EmptyFileIsLoadedWithNothingAdded) {
    const auto results = read_controller_mapping_file(write("gamecontrollerdb.txt", ""), fs::path());
    EXPECT_EQ(results[0].status, "loaded");
    EXPECT_EQ(results[0].added, 0);
    // An empty file still earns a status line, unlike a missing one, whose line is empty.
    EXPECT_EQ(controller_mapping_status_line(results[0]), "SDL controller mappings: loaded, added=0\n");
}

TEST_F(MappingFileTest, SizeLimitIsFourMebibytesInclusive) {
    // A valid mapping followed by comment lines up to exactly the limit.
    std::string content = "03000000aa11ffff0300000000000000,Test Pad Three,a:b0,platform:Linux,\n";
    // Each filler line is 64 bytes long: two for the "# ", 61 letters and the line break.
    const std::string comment = "# " + std::string(61, 'x') + "\n";
    while (content.size() + comment.size() <= kControllerMappingFileLimit) {
        content += comment;
    }
    // The last line fills the gap exactly; the 2 stands for its "#" and line break. With a limit
    // of 4194304 bytes, the 69-byte mapping and 65534 filler lines leave 59 bytes, so 57 letters
    // are added. At least two bytes must be left, or the unsigned subtraction wraps around.
    content += "#" + std::string(kControllerMappingFileLimit - content.size() - 2, 'y') + "\n";
    ASSERT_EQ(content.size(), kControllerMappingFileLimit);

    auto results = read_controller_mapping_file(write("exact.txt", content), fs::path());
    EXPECT_EQ(results[0].status, "loaded");
    EXPECT_EQ(results[0].added, 1);

    // One byte more than the limit turns the result into an error.
    content += "\n";
    results = read_controller_mapping_file(write("over.txt", content), fs::path());
    EXPECT_EQ(results[0].status, "error");
    EXPECT_EQ(results[0].added, 0);
    EXPECT_EQ(results[0].message, "Mapping file exceeds 4 MiB");
    EXPECT_EQ(controller_mapping_status_line(results[0]),
              "SDL controller mappings: error, added=0: Mapping file exceeds 4 MiB\n");
}

TEST_F(MappingFileTest, FailureOfOneFileDoesNotStopTheOther) {
    // The name exists but is a folder, so the status is "error" and not "missing". The message is
    // only required to be non-empty.
    fs::create_directories(dir_ / "folder.txt");
    const auto results = read_controller_mapping_file(dir_ / "folder.txt", write("ok.txt", two_mappings()));
    EXPECT_EQ(results[0].status, "error");
    EXPECT_FALSE(results[0].message.empty());
    EXPECT_EQ(results[0].added, 0);
    EXPECT_EQ(results[1].status, "loaded");
}

TEST_F(MappingFileTest, UnreadableFileIsAnError) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    const fs::path path = write("locked.txt", two_mappings());
    // TearDown can still delete the file, because removal needs rights on the folder and not on
    // the file.
    fs::permissions(path, fs::perms::none);
    const auto results = read_controller_mapping_file(path, fs::path());
    EXPECT_EQ(results[0].status, "error");
    EXPECT_EQ(results[0].message, "Cannot open mapping file");
}

TEST_F(MappingFileTest, LoaderPrintsOneLinePerFileFoundAndNeverThePath) {
    write("data/gamecontrollerdb.txt", two_mappings());
    const fs::path data = dir_ / "data";
    const auto child = testkit::run_in_child([&] { load_controller_mappings(data); });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0);
    // No mapping file stands beside the test program, so only the data folder's file reports.
    EXPECT_EQ(child.err, "SDL controller mappings: loaded, added=2\n");

    // An empty data folder path yields no candidate there, and nothing is printed.
    const auto empty = testkit::run_in_child([&] { load_controller_mappings(fs::path()); });
    EXPECT_EQ(empty.err, "");

    // The game's loader looks in its data folder.
    write("game/gamecontrollerdb.txt", "");
    const fs::path game = dir_ / "game";
    // The variable is set inside the child, so the environment of the test program stays as it
    // was.
    const auto from_data_folder = testkit::run_in_child([&] {
        ::setenv("VANTORELIUM_DATA_DIR", game.c_str(), 1);
        load_controller_mappings();
    });
    EXPECT_EQ(from_data_folder.err, "SDL controller mappings: loaded, added=0\n");
}

}  // namespace
}  // namespace vantorelium

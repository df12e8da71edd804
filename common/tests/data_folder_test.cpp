// Run id, data folder and language rules.
#include "common/data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/tests/rom_fixtures.h"

namespace vantorelium {
namespace {

using testkit::TempFolder;
using testkit::write_file;

// Unset and empty are different cases: without a variable the run is "untracked", while a variable
// set to nothing is an invalid id.
TEST(RunId, Rules) {
    const std::string longest(128, 'a');
    const struct {
        const char* value;  // nullptr: unset
        std::string expected;
    } cases[] = {
        {nullptr, "untracked"},
        {"", "invalid-run-id"},
        {"run-1.2_A", "run-1.2_A"},
        {longest.c_str(), longest},
        {"with blank", "invalid-run-id"},
        {"a/b", "invalid-run-id"},
        {"caf\xC3\xA9", "invalid-run-id"},
        {"quote\"", "invalid-run-id"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_id_from_value(c.value), c.expected) << (c.value ? c.value : "(unset)");
    }
    // 129 characters are one too many, as the 128 in the table are still accepted. The temporary
    // string lives until the end of the statement, so the pointer stays valid during the call.
    EXPECT_EQ(run_id_from_value(std::string(129, 'a').c_str()), "invalid-run-id");
}

TEST(RunId, ReadsTheEnvironmentAndStaysFixedForTheProcess) {
    ::setenv("VANTORELIUM_RUN_ID", "first", 1);
    EXPECT_EQ(read_run_id(), "first");
    // The first run_id() call fixes the value for the process. This test therefore needs to be the
    // first caller, or the earlier value would be returned here.
    const std::string& fixed = run_id();
    EXPECT_EQ(fixed, "first");
    ::setenv("VANTORELIUM_RUN_ID", "second", 1);
    EXPECT_EQ(read_run_id(), "second");
    EXPECT_EQ(run_id(), "first");
    // The same object is returned each time, so callers may keep the reference.
    EXPECT_EQ(&run_id(), &fixed);
    ::unsetenv("VANTORELIUM_RUN_ID");
    EXPECT_EQ(read_run_id(), "untracked");
}

TEST(DataDirectory, Rules) {
    // The variable wins unchanged (a relative path stays relative, nothing is normalised).
    EXPECT_EQ(data_directory_from("some/../rel", "/opt/game/"), std::filesystem::path("some/../rel"));
    // Empty or unset: "data" beside the executable, normalised, without a doubled separator.
    EXPECT_EQ(data_directory_from("", "/opt/game/"), std::filesystem::path("/opt/game/data"));
    // The "." and the "bin/.." drop out and the two trailing separators collapse before "data" is
    // added.
    EXPECT_EQ(data_directory_from(nullptr, "/opt/./bin/../game//"), std::filesystem::path("/opt/game/data"));
    EXPECT_EQ(data_directory_from(nullptr, "/opt/game"), std::filesystem::path("/opt/game/data"));
    // No folder known at all.
    EXPECT_TRUE(data_directory_from(nullptr, nullptr).empty());
    EXPECT_TRUE(data_directory_from("", nullptr).empty());
}

TEST(DataDirectory, FollowsTheEnvironmentAtEveryCall) {
    ::setenv("VANTORELIUM_DATA_DIR", "/tmp/one", 1);
    EXPECT_EQ(data_directory(), std::filesystem::path("/tmp/one"));
    ::setenv("VANTORELIUM_DATA_DIR", "", 1);
    const std::filesystem::path beside = data_directory();
    EXPECT_EQ(beside.filename(), "data");
    EXPECT_TRUE(beside.is_absolute());
    ::unsetenv("VANTORELIUM_DATA_DIR");
    // Unset and empty lead to the same folder, unlike the run id, where they differ.
    EXPECT_EQ(data_directory(), beside);
}

TEST(Language, ParseCodes) {
    // Spaces, tabs and line ends around a code are dropped, and so is one complete byte-order mark
    // in front. A vertical tab is not dropped, and a mark cut to two bytes counts as text, so both
    // fail. When adding cases, mind that a hexadecimal escape swallows following letters a to f:
    // "pt" may follow \xBF directly, "de" may not.
    const struct {
        std::string bytes;
        std::optional<int32_t> expected;
    } cases[] = {
        {"en", 0}, {"es", 1}, {"de", 2}, {"fr", 3}, {"it", 4}, {"pt", 5},
        {"\xEF\xBB\xBFpt\n", 5}, {" \t de \r\n", 2},
        {"", std::nullopt}, {"\xEF\xBB\xBF", std::nullopt}, {" \n", std::nullopt},
        {"DE", std::nullopt}, {"German", std::nullopt}, {"d e", std::nullopt}, {"de\v", std::nullopt},
        {"\xEF\xBB", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_language_code(c.bytes), c.expected) << '"' << c.bytes << '"';
    }
}

TEST(Language, VariableThenFileThenEnglish) {
    TempFolder data;
    const auto file = data / kLanguageFileName;
    const auto bytes = [](std::string text) { return std::vector<uint8_t>(text.begin(), text.end()); };

    // The second argument is the variable's value, passed in directly, so the environment plays no
    // part here.
    EXPECT_EQ(read_language(data.path(), ""), 0);  // no file
    write_file(file, bytes("fr"));
    EXPECT_EQ(read_language(data.path(), "de"), 2);  // the variable wins
    EXPECT_EQ(read_language(data.path(), "DE"), 3);  // not a code: the file decides
    EXPECT_EQ(read_language(data.path(), "German"), 3);
    EXPECT_EQ(read_language(data.path(), ""), 3);

    write_file(file, bytes("\xEF\xBB\xBFpt\n"));
    EXPECT_EQ(read_language(data.path(), ""), 5);
    write_file(file, bytes("pt" + std::string(40, ' ')));
    EXPECT_EQ(read_language(data.path(), ""), 0);  // 32 bytes or more are not read
    // The limit counts the raw bytes before blanks are dropped: 2 + 29 = 31 is read, while 2 + 30
    // = 32 below is refused, although both would trim to "pt".
    write_file(file, bytes("pt" + std::string(29, ' ')));
    EXPECT_EQ(read_language(data.path(), ""), 5);  // 31 bytes
    write_file(file, bytes("pt" + std::string(30, ' ')));
    EXPECT_EQ(read_language(data.path(), ""), 0);  // exactly 32
    write_file(file, bytes("\xEF\xBB\xBF"));
    EXPECT_EQ(read_language(data.path(), ""), 0);
    write_file(file, bytes("xx"));
    EXPECT_EQ(read_language(data.path(), ""), 0);

    // The file has to go first, since create_directory cannot replace it.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);  // a folder in place of the file
    EXPECT_EQ(read_language(data.path(), ""), 0);
}

}  // namespace
}  // namespace vantorelium

/*
 * Checks the diagnostics log, which writes one JSON object per line. Each test points a log at a
 * path of its own, opens it, writes records and compares the file's exact text. A successful open
 * creates the folders it needs and writes a session record first, so later records always follow
 * one. The failure tests put obstacles in the way of the path or use a device that is always full.
 * The last test covers the text filter on its own.
 */
#include "frontend/diagnostics_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/testing/child_process.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;

// The two values use different letters, so passing them in the wrong order would show in the
// session record.
const std::string kBuildId(64, 'b');
const std::string kRomDigest(64, 'a');

class DiagnosticsLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("vantorelium-diag-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier process that had the same id.
        fs::remove_all(dir_);
        // None of these folders exist yet, so open() has to create them.
        path_ = dir_ / "data" / "diagnostics" / diagnostics_file_name(1700000000123, "run-1");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Tests call this while the log is still open, so each record must reach the file as it is
    // written and not only on closing. Binary mode keeps the bytes exactly as stored.
    std::vector<std::string> lines() const {
        std::ifstream in(path_, std::ios::binary);
        std::string all{std::istreambuf_iterator<char>(in), {}};
        return testkit::split_lines(all);
    }

    fs::path dir_;
    fs::path path_;
};

// The expected record for default settings, byte for byte. Keys are in alphabetical order at every
// level, so a new key has to go in its sorted place.
std::string session_line(const std::string& run_id) {
    return R"({"backend":"dravix-vulkan","build_id":")" + kBuildId +
           R"(","event":"session_started","graphics":{"aspect":"16:9","refresh":"original","resolution":"auto",)"
           R"("status":"requested_unverified"},"rom_sha256":")" +
           kRomDigest + R"(","run_id":")" + run_id +
           R"(","schema_version":1,"settings":{"bindings":[0,1,2,3],"family_override":"auto"}})";
}

TEST_F(DiagnosticsLogTest, SessionStartsWithItsRecordAndKeysInOrder) {
    EXPECT_EQ(path_.filename(), "1700000000123-run-1.jsonl");
    DiagnosticsLog log;
    // Starts with old text to show that a successful open clears it.
    std::string error = "stale";
    ASSERT_TRUE(log.open(path_, "run-1", kBuildId, kRomDigest, Settings{}, error)) << error;
    EXPECT_EQ(error, "");
    log.write_error("audio_queue_failed");
    // A null code is written as "unknown" and does not crash or skip the record.
    log.write_error(nullptr);
    log.write_gpu_ready("llvmpipe (LLVM 15.0.6, 256 bits)");
    log.write_audio_device_change("reopened");
    // The comma in the GPU name is gone because that text is filtered before it is written. The
    // GPU line needs the x delimiter, since the )" inside it would end an ordinary raw string
    // early.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           session_line("run-1"),
                           R"({"code":"audio_queue_failed","event":"error"})",
                           R"({"code":"unknown","event":"error"})",
                           R"x({"event":"gpu_ready","gpu":"llvmpipe (LLVM 15.0.6 256 bits)"})x",
                           R"({"event":"audio_device_change","status":"reopened"})",
                       }));
}

TEST_F(DiagnosticsLogTest, SettingsInTheSessionRecord) {
    Settings s;
    s.bindings = {3, 1, 0, 2};
    s.family_override = "nintendo-switch";
    // The settings are stored as numbers but logged as names: aspect 0 becomes "4:3", refresh 4
    // "unlimited" and resolution 5 "2160p".
    s.graphics.aspect = 0;
    s.graphics.refresh = 4;
    s.graphics.resolution = 5;
    DiagnosticsLog log;
    std::string error;
    ASSERT_TRUE(log.open(path_, "r", kBuildId, kRomDigest, s, error)) << error;
    const std::string line = lines().at(0);
    EXPECT_NE(line.find(R"("graphics":{"aspect":"4:3","refresh":"unlimited","resolution":"2160p",)"), std::string::npos)
        << line;
    // Bindings keep the order they were given in. The closing braces in the pattern also require
    // settings to be the last key in the record.
    EXPECT_NE(line.find(R"("settings":{"bindings":[3,1,0,2],"family_override":"nintendo-switch"}})"),
              std::string::npos)
        << line;
}

TEST_F(DiagnosticsLogTest, SecondRunWithTheSameNameAppends) {
    std::string error;
    {
        // The inner block closes the first log before the second one opens the same file.
        DiagnosticsLog first;
        ASSERT_TRUE(first.open(path_, "run-1", kBuildId, kRomDigest, Settings{}, error));
        first.write_error("runtime_error");
    }
    DiagnosticsLog second;
    ASSERT_TRUE(second.open(path_, "run-1", kBuildId, kRomDigest, Settings{}, error));
    const auto all = lines();
    // Two session records with the error between them: the second open neither truncates the file
    // nor leaves out its own session record.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], session_line("run-1"));
    EXPECT_EQ(all[2], session_line("run-1"));
}

TEST_F(DiagnosticsLogTest, WritesBeforeOpenAreDroppedAndOpenStillWorks) {
    DiagnosticsLog log;
    log.write_error("runtime_error");
    log.write_gpu_ready("gpu");
    std::string error;
    ASSERT_TRUE(log.open(path_, "run-1", kBuildId, kRomDigest, Settings{}, error)) << error;
    log.write_error("dravix_setup_failed");
    // The early records are lost, not held back until the file opens, so the session record is
    // still the first line.
    EXPECT_EQ(lines(), (std::vector<std::string>{session_line("run-1"),
                                                 R"({"code":"dravix_setup_failed","event":"error"})"}));
}

TEST_F(DiagnosticsLogTest, OpenFailures) {
    fs::create_directories(dir_ / "data");
    // The temporary stream closes at the end of this statement, leaving a plain file where open()
    // needs a folder.
    std::ofstream(dir_ / "data" / "diagnostics") << "a file where the folder belongs";
    DiagnosticsLog log;
    std::string error;
    // Each text names the file and gives the system's reason.
    EXPECT_FALSE(log.open(path_, "run-1", kBuildId, kRomDigest, Settings{}, error));
    EXPECT_EQ(error.rfind("cannot create diagnostics directory: ", 0), 0u) << error;
    EXPECT_NE(error.find("(" + (dir_ / "data" / "diagnostics").string() + ")"), std::string::npos) << error;

    // Removes the first obstacle so that folder creation succeeds and opening the file itself is
    // what fails.
    fs::remove(dir_ / "data" / "diagnostics");
    fs::create_directories(path_);  // a folder where the file belongs
    EXPECT_FALSE(log.open(path_, "run-1", kBuildId, kRomDigest, Settings{}, error));
    // The reason is taken from the standard library, so the test does not depend on one system's
    // wording.
    EXPECT_EQ(error, "cannot open diagnostics file: " + std::make_error_code(std::errc::is_a_directory).message() +
                         " (" + path_.string() + ")");
}

TEST_F(DiagnosticsLogTest, FullDiskLosesRecordsSilently) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    DiagnosticsLog log;
    std::string error;
    // /dev/full can be opened, but every write to it fails for lack of space. Since open() writes
    // the session record itself, it can report the problem straight away.
    EXPECT_FALSE(log.open("/dev/full", "run-1", kBuildId, kRomDigest, Settings{}, error));
    EXPECT_EQ(error, "cannot write diagnostics file: No space left on device (/dev/full)");
    log.write_error("runtime_error");  // dropped, no crash, no message
    log.write_audio_device_change("unavailable");
}

TEST_F(DiagnosticsLogTest, AnUnknownMicrocodeIsRecordedWithBothDigests) {
    DiagnosticsLog log;
    std::string error;
    ASSERT_TRUE(log.open(path_, "run-1", kBuildId, kRomDigest, Settings{}, error)) << error;
    // The arguments are the text digest and then the data digest, but sorted keys put data_xxh3
    // first in the record.
    log.write_unknown_graphics_microcode("0123456789abcdef", "fedcba9876543210");
    EXPECT_EQ(lines(), (std::vector<std::string>{session_line("run-1"),
                                                 R"({"data_xxh3":"fedcba9876543210","event":"unknown_graphics_microcode",)"
                                                 R"("text_xxh3":"0123456789abcdef"})"}));
}

TEST(SanitizeDiagnosticTextTest, KeepsAllowedBytesUpTo128) {
    EXPECT_EQ(sanitize_diagnostic_text("NVIDIA GeForce RTX 4090 (rev_1.0-x)"), "NVIDIA GeForce RTX 4090 (rev_1.0-x)");
    // The trademark sign is three bytes in UTF-8 and all of them are dropped, along with the
    // quotes, slash and newline. Nothing is put in their place, so "Pro" and "W7900" run together.
    EXPECT_EQ(sanitize_diagnostic_text("Radeon\xE2\x84\xA2 \"Pro\"/W7900\n"), "Radeon ProW7900");
    // When no allowed byte is left, the result is "unknown", the same as for empty input.
    EXPECT_EQ(sanitize_diagnostic_text("\xE2\x84\xA2\"/\\{}"), "unknown");
    EXPECT_EQ(sanitize_diagnostic_text(""), "unknown");
    // The letters repeat every 26 places, so a result cut from the wrong offset would not match.
    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(sanitize_diagnostic_text(long_text), long_text.substr(0, 128));
    // Dropped bytes do not count toward the limit.
    EXPECT_EQ(sanitize_diagnostic_text(std::string(300, '#') + long_text), long_text.substr(0, 128));
}

}  // namespace
}  // namespace vantorelium

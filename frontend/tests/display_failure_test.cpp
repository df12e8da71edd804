// The game's end when its X display fails: the line, the diagnostics record and the exit code,
// whichever way the display failed, and a second failure meanwhile changes none of them.
#include "frontend/display_failure.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/diagnostics_log.h"
#include "runtime/testing/child_process.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;

DisplayFailure refused_map_window() {
    DisplayFailure f;
    f.error = "BadWindow (invalid Window parameter)";
    f.error_code = 3;
    f.request = "X_MapWindow";
    f.request_code = 8;
    f.resource = 0x400005;
    return f;
}

DisplayFailure connection_lost() {
    DisplayFailure f;
    f.connection_lost = true;
    return f;
}

TEST(DisplayFailure, EndsWithItsLineItsRecordAndCode70) {
    struct Case {
        const char* label;
        DisplayFailure failure;
        std::string line;
        std::string record;
    };
    const std::vector<Case> cases = {
        {"connection lost", connection_lost(), R"({"event":"fatal_display","reason":"connection_lost"})",
         R"({"code":"display_connection_lost","event":"error"})"},
        {"request refused", refused_map_window(),
         R"x({"event":"fatal_display","reason":"request_refused","error":"BadWindow (invalid Window parameter)",)x"
         R"("error_code":3,"request":"X_MapWindow","request_code":8,"minor_code":0,"resource":"0x400005"})",
         R"({"code":"display_request_refused","event":"error"})"},
    };
    const fs::path dir = fs::temp_directory_path() / ("vantorelium-display-failure-" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        fs::remove_all(dir);
        const fs::path log = dir / "diagnostics" / "1-run.jsonl";
        const auto child = testkit::run_in_child([&] {
            std::string error;
            if (!diagnostics_log().open(log, "run", std::string(64, 'b'), std::string(64, 'a'), Settings{}, error)) {
                std::_Exit(2);
            }
            end_for_display_failure(c.failure);
        });
        ASSERT_TRUE(child.exited) << c.label << ": signal " << child.signal;
        EXPECT_EQ(child.exit_code, 70) << c.label;
        const std::vector<std::string> err = testkit::split_lines(child.err);
        EXPECT_EQ(err, std::vector<std::string>{c.line}) << c.label;
        std::ifstream in(log, std::ios::binary);
        const std::vector<std::string> lines =
            testkit::split_lines(std::string{std::istreambuf_iterator<char>(in), {}});
        ASSERT_EQ(lines.size(), 2u) << c.label;
        EXPECT_EQ(lines[1], c.record) << c.label;
    }
    fs::remove_all(dir);
}

TEST(DisplayFailure, TwoAtOnceEndTheProcessOnce) {
    // Both failures start at the same moment, on two threads. Without the one claim of the
    // process's end, the second line gets out before the first thread's end in about one run of
    // ten, so a hundred runs show it.
    for (int run = 0; run < 100; ++run) {
        const auto child = testkit::run_in_child([] {
            std::atomic<int> ready{0};
            std::atomic<bool> go{false};
            auto fail = [&](DisplayFailure failure) {
                ready.fetch_add(1);
                while (!go.load()) {
                }
                end_for_display_failure(failure);
            };
            std::thread first(fail, refused_map_window());
            std::thread second(fail, connection_lost());
            while (ready.load() < 2) {
            }
            go.store(true);
            first.join();
            second.join();
        });
        ASSERT_TRUE(child.exited) << "run " << run << ": signal " << child.signal;
        EXPECT_EQ(child.exit_code, 70) << "run " << run;
        const std::vector<std::string> err = testkit::split_lines(child.err);
        ASSERT_EQ(err.size(), 1u) << "run " << run << "\n" << child.err;
        EXPECT_EQ(err[0].rfind(R"({"event":"fatal_display","reason":")", 0), 0u) << child.err;
    }
}

}  // namespace
}  // namespace vantorelium

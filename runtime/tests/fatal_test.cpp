/*
 * Pins the exact stderr line and exit status of the runtime's fatal reports. Each fatal call ends
 * its process, so it runs in a child and the parent compares the captured output; only the
 * escaping helper is called directly. Most reports exit with 71 and share one JSON layout, while
 * the untranslated and unresolved-call reports have layouts of their own and the latter exits with
 * 70.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/fatal.h"
#include "runtime/recomp.h"
#include "runtime/testing/child_process.h"

using vantorelium::testkit::run_in_child;
using vantorelium::testkit::split_lines;

TEST(Fatal, JsonEscape) {
    EXPECT_EQ(json_escape("plain"), "plain");
    EXPECT_EQ(json_escape("a\"b"), "a\\\"b");
    EXPECT_EQ(json_escape("t\tn\nr\r\\"), "t\\tn\\nr\\r\\\\");
    // Other control bytes and non-ASCII bytes pass unchanged.
    EXPECT_EQ(json_escape(std::string("\x01\xC3\xA9", 3)), std::string("\\u0001\xC3\xA9", 8));
}

TEST(Fatal, UnsupportedLineEscapesAndExits71) {
    // The quote in the symbol must come out escaped, and the small callsite 0x12 is padded to
    // eight digits.
    const auto r = run_in_child([] { fatal_unsupported("sym\"bol", 0x800D3874, 0x12, "some-phase"); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_EQ(r.err,
              "{\"event\":\"fatal_unsupported\",\"symbol\":\"sym\\\"bol\",\"address\":\"0x800D3874\","
              "\"callsite\":\"0x00000012\",\"phase\":\"some-phase\"}\n");
}

TEST(Fatal, TrapsPrintTheirFields) {
    // Lambdas without captures convert to plain function pointers, so each row can pair a call
    // with the full line it must print.
    struct Case {
        void (*fn)();
        const char* line;
    } cases[] = {
        {[] { mips_break_trap(0x800D3874); },
         "{\"event\":\"fatal_unsupported\",\"symbol\":\"mips_break\",\"address\":\"0x800D3874\",\"callsite\":"
         "\"0x00000000\",\"phase\":\"guest-break-instruction\"}\n"},
        {[] { jump_table_out_of_bounds("func_800D9210", 0x800D9264, 0x800F13F4); },
         "{\"event\":\"fatal_unsupported\",\"symbol\":\"func_800D9210\",\"address\":\"0x800D9264\",\"callsite\":"
         "\"0x800F13F4\",\"phase\":\"jump-table-out-of-bounds\"}\n"},
        {[] { exception_dispatch_recomp(nullptr, nullptr); },
         "{\"event\":\"fatal_unsupported\",\"symbol\":\"exception_dispatch\",\"address\":\"0x800D7D2C\","
         "\"callsite\":\"0x00000000\",\"phase\":\"guest-exception-dispatch\"}\n"},
        {[] { exception_resume_recomp(nullptr, nullptr); },
         "{\"event\":\"fatal_unsupported\",\"symbol\":\"exception_resume\",\"address\":\"0x800D7E84\","
         "\"callsite\":\"0x00000000\",\"phase\":\"guest-exception-resume\"}\n"},
        {[] { osProbeTLB_recomp(nullptr, nullptr); },
         "{\"event\":\"fatal_unsupported\",\"symbol\":\"osProbeTLB\",\"address\":\"0x800D6CE0\",\"callsite\":"
         "\"0x00000000\",\"phase\":\"guest-tlb-probe\"}\n"},
        {[] { osSetCompare_recomp(nullptr, nullptr); },
         "{\"event\":\"fatal_unsupported\",\"symbol\":\"osSetCompare\",\"address\":\"0x800DB830\",\"callsite\":"
         "\"0x00000000\",\"phase\":\"guest-cp0-timer\"}\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_in_child(c.fn);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 71);
        EXPECT_EQ(r.err, c.line);
    }
}

TEST(Fatal, ManyThreadsFailingTogetherPrintOneLine) {
    const auto r = run_in_child([] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // Eight threads race to report. The first one must end the process before another can
            // add a second line.
            threads.emplace_back([i] { fatal_unsupported("racer", static_cast<uint32_t>(i), 0, "race"); });
        }
        // The joins keep the body from returning normally before one of the threads has ended the
        // process.
        for (auto& t : threads) {
            t.join();
        }
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    const auto lines = split_lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // Any thread may win, so the address, which carries the thread's index, is left unchecked.
    EXPECT_NE(lines[0].find("\"symbol\":\"racer\""), std::string::npos);
}

TEST(Fatal, UntranslatedTrapLine) {
    const auto r = run_in_child([] { untranslated_function_trap(0x80025C50); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_EQ(r.err, "{\"event\":\"fatal_untranslated\",\"target\":\"0x80025C50\"}\n");
}

TEST(Fatal, UnresolvedIndirectLine) {
    const auto r = run_in_child([] { unresolved_indirect_call(0x12345678, 0x80025C80); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 70);
    EXPECT_EQ(r.err,
              "{\"event\":\"fatal_unresolved_indirect\",\"phase\":\"m1-recompiled-entry\",\"target\":\"0x12345678\","
              "\"callsite\":\"0x80025C80\"}\n");
}

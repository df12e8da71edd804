// Event lines: "event" first, escaped text values, one write per line.
#include "frontend/event_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "runtime/testing/child_process.h"

namespace vantorelium {
namespace {

TEST(EventLine, KeysInOrderWithEventFirst) {
    EXPECT_EQ(EventLine("rom_validated").text("rom_id", "vantorelium-us-rev0").text("run_id", "r1").str(),
              R"({"event":"rom_validated","rom_id":"vantorelium-us-rev0","run_id":"r1"})");
    // The unsigned value is 2^64 - 1, which would print as -1 if it passed through a signed type
    // and would be rounded in a double.
    EXPECT_EQ(EventLine("qa").number("p1", -3).unsigned_number("p2", 18446744073709551615ull).boolean("on", true).str(),
              R"({"event":"qa","p1":-3,"p2":18446744073709551615,"on":true})");
    // JSON has no NaN, so such a real becomes null; json() inserts its text unquoted, so a caller
    // must hand it valid JSON.
    EXPECT_EQ(EventLine("m").real("ms", 1.5).real("bad", std::numeric_limits<double>::quiet_NaN()).json("obj", R"({"a":1})").str(),
              R"({"event":"m","ms":1.5,"bad":null,"obj":{"a":1}})");
}

TEST(EventLine, TextIsEscapedSoALineStaysOneObject) {
    EXPECT_EQ(json_string("a\"b\\c\nd\te\x01\x7f"), R"("a\"b\\c\nd\te\u0001\u007f")");
    // The two UTF-8 bytes of one accented letter pass through unchanged.
    EXPECT_EQ(json_string("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
    EXPECT_EQ(EventLine("x").text("path", "C:\\roms\\\"a\".z64").str(),
              R"({"event":"x","path":"C:\\roms\\\"a\".z64"})");
}

TEST(EventLine, WritesOneFlushedLine) {
    const auto result = testkit::run_in_child([] {
        // A newline alone flushes stdout only on a terminal; here the output is captured, so
        // write() itself has to flush.
        EventLine("first").text("k", "v").write(stdout);
        write_event(stderr, "rom_cache_invalid");
        std::_Exit(0);  // no flush at exit: the lines must already be out
    });
    EXPECT_EQ(result.out, "{\"event\":\"first\",\"k\":\"v\"}\n");
    EXPECT_EQ(result.err, "{\"event\":\"rom_cache_invalid\"}\n");
}

}  // namespace
}  // namespace vantorelium

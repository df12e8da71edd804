// The stubs of pending guest functions run a test's stand-in when one is registered and trap
// otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "generated/testing/guest_machine.h"
#include "generated/testing/stand_ins.h"
#include "runtime/lookup.h"
#include "runtime/testing/child_process.h"

using vantorelium::testkit::GuestMachine;
using vantorelium::testkit::run_in_child;
using vantorelium::testkit::StandIns;

namespace {

// A pending function that the indirect-call table serves, or 0 once none is left.
uint32_t some_pending_key() {
    // A pending function is usable here if the table has a key for it, because the tests reach the
    // stub through lookup_guest_function. The first match in file order is taken, so the chosen
    // address changes as functions get translated.
    uint32_t count = 0;
    const uint32_t* keys = lookup_guest_keys(&count);
    const std::set<uint32_t> key_set(keys, keys + count);
    std::ifstream in(std::filesystem::path(VANTORELIUM_SOURCE_DIR) / "generated/pending_functions.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0x", 0) != 0) {
            continue;
        }
        const auto address = static_cast<uint32_t>(std::stoul(line, nullptr, 16));
        if (key_set.count(address) != 0) {
            return address;
        }
    }
    return 0;
}

TEST(StandIns, PendingStubRunsTheRegisteredStandInAndRecordsTheCall) {
    const uint32_t address = some_pending_key();
    if (address == 0) {
        GTEST_SKIP() << "every function is translated";
    }
    GuestMachine m;
    StandIns stand_ins;
    stand_ins.set(address, [](uint8_t* rdram, recomp_context* ctx) {
        sw(rdram, static_cast<int32_t>(0x80200000u), ctx->gpr[reg::a1]);
        ctx->gpr[reg::v0] = sx32(7u);
    });
    m.set_args({0x11, 0x22, 0x33, 0x44});
    m.call(lookup_guest_function(address));
    EXPECT_EQ(m.v0(), 7u);
    EXPECT_EQ(m.read_u32(0x80200000), 0x22u);
    const auto calls = stand_ins.calls_of(address);
    // Asserted rather than expected, because the lines below index the first call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].a0, 0x11u);
    EXPECT_EQ(calls[0].a3, 0x44u);
}

TEST(StandIns, PendingStubTrapsOnceTheStandInsAreGone) {
    const uint32_t address = some_pending_key();
    if (address == 0) {
        GTEST_SKIP() << "every function is translated";
    }
    {
        StandIns stand_ins;
        stand_ins.returns(address, 1);
    }
    // The trap ends its process with code 71, so the call is made in a child and judged from
    // outside.
    const auto r = run_in_child([address] {
        GuestMachine m;
        m.call(lookup_guest_function(address));
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    char expected[64];
    // The report names the target with eight uppercase hex digits, so the address is formatted the
    // same way before the search.
    std::snprintf(expected, sizeof expected, "\"target\":\"0x%08X\"", address);
    EXPECT_NE(r.err.find("fatal_untranslated"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
}

}  // namespace

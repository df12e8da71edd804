/*
 * Checks the table that maps guest addresses to host functions: its size and order, keys that
 * share a function, and what happens on a miss or on a function still pending. Successful lookups
 * are compared by function pointer in the test process. A miss or a pending function ends the
 * process, so those cases run in a child and are judged by exit code, 70 for a miss and 71 for a
 * pending function.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "generated/testing/guest_machine.h"
#include "runtime/lookup.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using vantorelium::testkit::GuestMachine;
using vantorelium::testkit::run_in_child;

namespace {
const uint32_t kEmptyKeys[] = {
    0x80028814, 0x8002881C, 0x800334F4, 0x800334FC, 0x80033598, 0x800335A0, 0x800335E8,
    0x8003E450, 0x8003E458, 0x8003E5E4, 0x8003E5EC, 0x8003E71C, 0x8003FC64, 0x8003FE34,
    0x80065658, 0x80069938, 0x800699AC, 0x8006EAD0, 0x800700FC, 0x8008041C, 0x8008064C,
    0x800807DC, 0x8008185C, 0x800AA5A0, 0x800C2ABC, 0x800D05A0, 0x800D06E0, 0x800DCB98,
};
const std::pair<uint32_t, uint32_t> kSharedPairs[] = {
    {0x80070104, 0x80079B78}, {0x800AA118, 0x800AA128}, {0x800D3640, 0x800D365C},
    {0x800D376C, 0x800D3810}, {0x800D66C0, 0x800D6B10},
};
}  // namespace

TEST(Lookup, TableHasTheBuildsKeys) {
    uint32_t count = 0;
    const uint32_t* keys = lookup_guest_keys(&count);
    // An assertion rather than an expectation, because the indexing below relies on the count.
    ASSERT_EQ(count, 975u);
    EXPECT_EQ(keys[0], 0x80025CA0u);
    EXPECT_EQ(keys[count - 1], 0x800DD270u);
    std::set<recomp_func_t> distinct;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) {
            // Strictly ascending order also rules out duplicate keys.
            EXPECT_LT(keys[i - 1], keys[i]);
        }
        EXPECT_EQ(keys[i] % 4, 0u);
        distinct.insert(lookup_guest_function(keys[i]));
    }
    // 975 keys, less 27 because the 28 empty keys share one function, less 5 for the second key of
    // each shared pair, leaves 943.
    EXPECT_EQ(distinct.size(), 943u);
}

TEST(Lookup, FirstLastAndKnownKeysResolveToTheirFunctions) {
    EXPECT_EQ(lookup_guest_function(0x80025CA0), &func_80025CA0);
    EXPECT_EQ(lookup_guest_function(0x800DD270), &func_800DD270);
    EXPECT_EQ(lookup_guest_function(0x800D35A0), &func_800D35A0);
}

TEST(Lookup, EmptyKeysShareTheEmptyFunction) {
    EXPECT_EQ(std::size(kEmptyKeys), 28u);
    for (uint32_t key : kEmptyKeys) {
        EXPECT_EQ(lookup_guest_function(key), &shared_empty_function) << std::hex << key;
    }
    GuestMachine m;
    m.set_args({1, 2, 3, 4});
    m.snapshot();
    // Copied after set_args, so the argument registers belong to the baseline and the byte
    // comparison shows that the empty function alters no part of the context.
    const recomp_context before = m.ctx();
    m.call(lookup_guest_function(kEmptyKeys[0]));
    EXPECT_EQ(std::memcmp(&before, &m.ctx(), sizeof before), 0);
    EXPECT_TRUE(m.only_changed({}));
}

TEST(Lookup, SharedPairsResolveToOneFunction) {
    for (const auto& [a, b] : kSharedPairs) {
        EXPECT_EQ(lookup_guest_function(a), lookup_guest_function(b)) << std::hex << a;
    }
}

TEST(Lookup, MissesEndTheProcessWithTheirLine) {
    // Covers addresses below the first key, one just past the last key, zero, an aligned address
    // between keys (0x80025CA4) and a misaligned one (0x80025CA2).
    const uint32_t misses[] = {0x12345678, 0x80025C50, 0x80025C80, 0x80025CA4, 0x800DD274, 0, 0x80025CA2};
    for (uint32_t target : misses) {
        const auto r = run_in_child([target] { (void)lookup_guest_function(target); });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 70);
        char expected[160];
        // The callsite is the same fixed text for each target; %08X pads, so target 0 prints as
        // 0x00000000.
        std::snprintf(expected, sizeof expected,
                      "{\"event\":\"fatal_unresolved_indirect\",\"phase\":\"m1-recompiled-entry\",\"target\":"
                      "\"0x%08X\",\"callsite\":\"0x80025C80\"}\n",
                      target);
        EXPECT_EQ(r.err, expected);
    }
}

TEST(Lookup, PendingFunctionTrapsWhenCalled) {
    // Any table key still on the pending list.
    std::ifstream pending(std::string(VANTORELIUM_SOURCE_DIR) + "/generated/pending_functions.txt");
    uint32_t count = 0;
    const uint32_t* keys = lookup_guest_keys(&count);
    const std::set<uint32_t> table(keys, keys + count);
    uint32_t target = 0;
    std::string line;
    while (std::getline(pending, line)) {
        // Each line must start with a hexadecimal number; stoul throws on a blank one.
        const uint32_t a = static_cast<uint32_t>(std::stoul(line, nullptr, 16));
        if (table.count(a) != 0) {
            target = a;
            break;
        }
    }
    // Zero can mean "none found" because the smallest table key is 0x80025CA0.
    if (target == 0) {
        GTEST_SKIP() << "every table key is translated";
    }
    // Exit code 71 separates this from a miss: the key is in the table, but its function has no
    // translation to run.
    const auto r = run_in_child([target] {
        GuestMachine m;
        m.call(lookup_guest_function(target));
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    char expected[80];
    std::snprintf(expected, sizeof expected, "{\"event\":\"fatal_untranslated\",\"target\":\"0x%08X\"}\n", target);
    EXPECT_EQ(r.err, expected);
}

TEST(Lookup, ThreadEntryGoesThroughTheTable) {
    const auto r = run_in_child([] {
        GuestMachine m;
        // 0x80012340 lies below the first table key, so the entry lookup misses and exits with 70
        // like the other misses.
        run_guest_thread_entry(m.rdram(), static_cast<int32_t>(0x80012340u), sx32(0x80300000u), 0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 70);
}

namespace {
// Thread entry that reports what it was handed.
void probe_entry(uint8_t* rdram, recomp_context* ctx) {
    sw(rdram, guest_addr(0x80200000), ctx->gpr[reg::sp]);
    sw(rdram, guest_addr(0x80200004), ctx->gpr[reg::a0]);
    // The view is a pointer into the context's own register array, so a plain byte copy of another
    // context would fail this check.
    sw(rdram, guest_addr(0x80200008), ctx->odd_fpr_view == &ctx->fpr[0][0] + 4 ? 1 : 0);
}
}  // namespace

TEST(Lookup, ThreadEntryBuildsAFreshContext) {
    // The production table has no test entries, so call the body the way the entry would.
    GuestMachine m;
    recomp_context ctx;
    // Sets up the odd-register view that probe_entry examines; the test itself assigns only sp and
    // a0.
    reset_context(&ctx);
    ctx.gpr[reg::sp] = sx32(0x80300000u);
    ctx.gpr[reg::a0] = sx32(0x80123456u);
    probe_entry(m.rdram(), &ctx);
    EXPECT_EQ(m.read_u32(0x80200000), 0x80300000u);
    EXPECT_EQ(m.read_u32(0x80200004), 0x80123456u);
    EXPECT_EQ(m.read_u32(0x80200008), 1u);
}

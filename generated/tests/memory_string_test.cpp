/*
 * Exercises the guest's memory and string routines: several copies, a block clear, length, search
 * and a print stub that does nothing but spill its arguments. Most tests place data at chosen
 * alignments, take a snapshot, call the routine and then check the bytes, the return value and
 * that nothing outside the expected range changed. Argument order differs between the copies: the
 * first two take the destination first, the grouped and overlapping ones the source first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "generated/testing/guest_machine.h"
#include "vantorelium/guest_functions.h"

using vantorelium::testkit::GuestMachine;

namespace {
// Ascending bytes, so a shifted or repeated copy is visible; values wrap past 255.
std::vector<uint8_t> pattern(size_t n, uint8_t start = 1) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}
}  // namespace

TEST(MemoryRoutines, ByteCopyReturnsDestination) {
    GuestMachine m;
    // Source and destination are both odd and differ in alignment within a word.
    m.write_bytes(0x80100001, pattern(7));
    m.set_args({0x80200003, 0x80100001, 7});
    m.snapshot();
    m.call(func_800D35A0);
    EXPECT_EQ(m.v0(), 0x80200003u);
    EXPECT_EQ(m.read_bytes(0x80200003, 7), pattern(7));
    EXPECT_TRUE(m.only_changed({{0x80200003, 0x8020000A}}));
    EXPECT_TRUE(m.callee_saved_preserved());
}

TEST(MemoryRoutines, FormatterCopyOutReturnsEndOfCopy) {
    GuestMachine m;
    m.write_cstring(0x80100000, "hello");
    m.set_args({0x80200000, 0x80100000, 5});
    const uint32_t sp = GuestMachine::kDefaultStack;
    m.snapshot();
    m.call(func_800D3160);
    // Returns destination plus count, unlike the byte copy above, which returns the destination
    // itself.
    EXPECT_EQ(m.v0(), 0x80200005u);
    EXPECT_EQ(m.read_bytes(0x80200000, 5), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    // The count is also left in t6, a scratch register, and the test pins that down.
    EXPECT_EQ(m.gpr(reg::t6), 5);
    // Its frame: ra at sp-24+20, a2 in the caller's slot at sp+8.
    EXPECT_EQ(m.read_u32(sp - 4), 0x80025C80u);
    EXPECT_EQ(m.read_u32(sp + 8), 5u);
    EXPECT_TRUE(m.only_changed({{0x80200000, 0x80200005}, {sp - 4, sp}, {sp + 8, sp + 12}}));
    EXPECT_TRUE(m.callee_saved_preserved());
}

TEST(MemoryRoutines, GroupedCopy) {
    // Counts below four, exact multiples of four and multiples with a remainder; for 0 the allowed
    // range is empty, so nothing may change.
    for (uint32_t count : {0u, 1u, 3u, 4u, 7u, 8u, 13u}) {
        GuestMachine m;
        m.write_bytes(0x80100002, pattern(16));
        m.set_args({0x80100002, 0x80200001, count});
        m.snapshot();
        m.call(func_800DD0F0);
        const auto src = pattern(16);
        EXPECT_EQ(m.read_bytes(0x80200001, count), std::vector<uint8_t>(src.begin(), src.begin() + count));
        EXPECT_TRUE(m.only_changed({{0x80200001, 0x80200001 + count}})) << count;
    }
    GuestMachine m;  // negative count copies nothing
    m.write_bytes(0x80100000, pattern(8));
    // The count is signed, so 0xFFFFFFFF is -1.
    m.set_args({0x80100000, 0x80200000, 0xFFFFFFFF});
    m.snapshot();
    m.call(func_800DD0F0);
    EXPECT_TRUE(m.only_changed({}));
}

TEST(MemoryRoutines, OverlappingCopyMatchesMemmove) {
    // (source offset, destination offset, count) relative to a base; covers both directions, the
    // aligned block paths and the byte path.
    struct Case {
        int src, dst;
        uint32_t count;
    } cases[] = {
        {0, 1, 20}, {1, 0, 20}, {0, 4, 100}, {4, 0, 100}, {3, 7, 77}, {7, 3, 77}, {2, 66, 50},
        {66, 2, 50}, {0, 0, 40}, {5, 9, 0}, {1, 2, 15}, {0, 32, 33}, {32, 0, 33}, {1, 5, 16},
    };
    for (const auto& c : cases) {
        GuestMachine m;
        const uint32_t base = 0x80100000;
        // Bytes run from 10 to 209 without wrapping, so each of the 200 values is unique.
        const auto data = pattern(200, 10);
        m.write_bytes(base, data);
        std::vector<uint8_t> expected = data;
        // The host memmove works on an identical buffer and serves as the reference. For {0, 1,
        // 20} a plain forward copy would spread byte 0 over the whole destination.
        std::memmove(expected.data() + c.dst, expected.data() + c.src, c.count);
        m.set_args({base + c.src, base + c.dst, c.count});
        m.snapshot();
        m.call(copy_bytes_overlapping);
        // The whole buffer is compared, so the source bytes outside the destination must also
        // survive.
        EXPECT_EQ(m.read_bytes(base, 200), expected) << c.src << "->" << c.dst << " x" << c.count;
        EXPECT_EQ(m.v0(), base + c.dst);
        EXPECT_TRUE(m.only_changed({{base + c.dst, base + c.dst + c.count}}));
    }
}

// Start and length vary so that head, middle and tail all occur: from 0x80100003, 11 bytes are one
// byte up to a word boundary, two whole words and two bytes left over.
TEST(MemoryRoutines, BlockClear) {
    struct Case {
        uint32_t addr;
        uint32_t count;
    } cases[] = {{0x80100001, 13}, {0x80100000, 0}, {0x80100003, 11}, {0x80100002, 12},
                 {0x80100000, 32}, {0x80100001, 100}, {0x80100000, 7}, {0x80100004, 64}};
    for (const auto& c : cases) {
        GuestMachine m;
        // The 0xFF fill begins 16 bytes before the lowest address cleared and runs past the end,
        // so a zero in the result must come from the routine.
        m.fill(0x800FFFF0, 0x200, 0xFF);
        m.set_args({c.addr, c.count});
        m.snapshot();
        m.call(func_800D3A30);
        const auto bytes = m.read_bytes(c.addr, c.count);
        EXPECT_EQ(bytes, std::vector<uint8_t>(c.count, 0)) << std::hex << c.addr << " " << std::dec << c.count;
        EXPECT_TRUE(m.only_changed({{c.addr, c.addr + c.count}})) << c.count;
    }
}

TEST(StringRoutines, LengthAndSearch) {
    GuestMachine m;
    m.write_cstring(0x80100001, "abc");
    m.set_args({0x80100001});
    m.call(func_800D35CC);
    EXPECT_EQ(m.v0(), 3u);
    m.write_cstring(0x80100010, "");
    m.set_args({0x80100010});
    m.call(func_800D35CC);
    EXPECT_EQ(m.v0(), 0u);

    // Zero means not found, and searching for 0 finds the terminator at 0x80100004. Just the low
    // byte of the character counts: 0x163 is treated as 0x63, which is 'c'.
    struct Case {
        uint32_t ch;
        uint32_t expected;
    } cases[] = {{'c', 0x80100003}, {'a', 0x80100001}, {'z', 0}, {0, 0x80100004}, {0x163, 0x80100003}};
    for (const auto& c : cases) {
        m.set_args({0x80100001, c.ch});
        m.call(func_800D35F4);
        EXPECT_EQ(m.v0(), c.expected) << c.ch;
    }
}

TEST(StringRoutines, DebugPrintOnlySpillsArguments) {
    // The second address is another table key for the same function, so both must behave alike.
    for (auto fn : {&func_800D3640, lookup_guest_function(0x800D365C)}) {
        GuestMachine m;
        m.set_args({1, 2, 3, 4});
        m.snapshot();
        m.call(fn);
        const uint32_t sp = GuestMachine::kDefaultStack;
        EXPECT_EQ(m.read_u32(sp), 1u);
        EXPECT_EQ(m.read_u32(sp + 12), 4u);
        // The four argument slots are the whole effect of the call.
        EXPECT_TRUE(m.only_changed({{sp, sp + 16}}));
        EXPECT_TRUE(m.callee_saved_preserved());
    }
}

/*
 * Runs the wobble, tilt and quad-slot routines against a simulated guest machine and judges them
 * by the memory they leave. The tests build a fresh machine, seed the addresses a routine reads or
 * should overwrite, call it through its function pointer and compare. Where stray writes matter, a
 * snapshot taken after seeding and before the call is the baseline for the change check.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace wobble_quads_test {

namespace {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kOne = 0x3F800000;

struct Store {
    uint32_t offset;
    int width;  // 2 or 4 bytes
    uint32_t value;
};

struct WobbleCase {
    const char* name;
    recomp_func_t fn;
    std::vector<Store> stores;
};

// Each setter writes exactly its fields of the current record, nothing else of the wobble block.
TEST(WobbleSetters, StoreExactlyTheirFields) {
    const std::vector<WobbleCase> cases = {
        {"z axis", func_800B839C,
         {{9336, 2, 1}, {9334, 2, 1}, {9348, 2, 0}, {9342, 2, 0}, {9354, 2, 10000}, {9366, 2, 3072}, {9376, 4, 0x3F400000}}},
        {"all axes", func_800B83FC,
         {{9336, 2, 1}, {9334, 2, 1}, {9344, 2, 0x4000}, {9346, 2, 0}, {9348, 2, 0}, {9338, 2, 0}, {9340, 2, 0},
          {9342, 2, 0}, {9350, 2, 2500}, {9352, 2, 2500}, {9354, 2, 10000}, {9362, 2, 1792}, {9364, 2, 1792},
          {9366, 2, 1792}, {9368, 4, kOne}, {9372, 4, kOne}, {9376, 4, kOne}}},
        {"speed factors", func_800B84D0, {{9368, 4, 0x3F000000}, {9372, 4, 0x40000000}, {9376, 4, 0x3E800000}}},
        {"slow z axis", func_800B850C,
         {{9336, 2, 1}, {9334, 2, 1}, {9348, 2, 0}, {9342, 2, 0}, {9354, 2, 15000}, {9366, 2, 768}, {9376, 4, kOne}}},
    };
    for (const WobbleCase& c : cases) {
        SCOPED_TRACE(c.name);
        GameplayMachine m(false);
        // Seeds the four constants that two of the setters load: the z-axis factor at 0x800F10F0,
        // then the x, y and z factors. The last three differ, so a swapped load would fail.
        m.write_u32(0x800F10F0, 0x3F400000);
        m.write_u32(0x800F10F4, 0x3F000000);
        m.write_u32(0x800F10F8, 0x40000000);
        m.write_u32(0x800F10FC, 0x3E800000);
        // Covers offsets 9300 to 9419 with a nonzero pattern, so that storing 0 into a field also
        // counts as a change.
        m.fill(kRecord + 9300, 120, 0xEE);
        m.snapshot();
        m.call(c.fn);
        std::set<uint32_t> expected;
        for (const Store& s : c.stores) {
            const uint32_t at = kRecord + s.offset;
            EXPECT_EQ(s.width == 2 ? m.read_u16(at) : m.read_u32(at), s.value) << "+" << s.offset;
            // Widens each store to its bytes: {9376, 4} permits changes at 9376 to 9379 and no
            // further.
            for (int k = 0; k < s.width; ++k) expected.insert(at + static_cast<uint32_t>(k));
        }
        for (const uint32_t at : m.changed_bytes()) {
            EXPECT_TRUE(expected.count(at)) << "stray write at +" << at - kRecord;
        }
    }
}

TEST(TiltReset, FollowsScrollFromAnIdentityMatrix) {
    GameplayMachine m(false);
    // Unequal x and y values, the second with its top bit set, expose swapped axes in the four
    // words checked below.
    m.write_u32(kRecord + 11080, 0x00012345);
    m.write_u32(kRecord + 11084, 0xFFFF8000);
    m.fill(0x8015F510, 36, 0x55);
    m.write_u32(0x80139E60, 17);
    m.snapshot();
    m.call(func_800B7DC0);
    EXPECT_EQ(m.read_u32(0x800E9118), 0x00012345u);
    EXPECT_EQ(m.read_u32(0x800E911C), 0xFFFF8000u);
    EXPECT_EQ(m.read_u32(0x800E9120), 0x00012345u);
    EXPECT_EQ(m.read_u32(0x800E9124), 0xFFFF8000u);
    for (uint32_t k = 0; k < 9; ++k) {
        // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix.
        EXPECT_EQ(m.read_f32(0x8015F510 + 4 * k), k % 4 == 0 ? 1.0f : 0.0f) << k;
    }
    EXPECT_EQ(m.read_u32(0x80139E60), 0u);
    EXPECT_TRUE(m.only_changed({{0x800E9118, 0x800E9128}, {0x8015F510, 0x8015F534}, {0x80139E60, 0x80139E64}}));
}

// The regions adjoin: 32 entries of 28 bytes end at 2344 + 896 = 3240, the spare ends at 3268, and
// 32 stack bytes end at the count, 3300.
constexpr uint32_t kQuads = kRecord + 2344;
constexpr uint32_t kSpare = kRecord + 3240;
constexpr uint32_t kQuadCount = kRecord + 3300;

TEST(QuadSlots, ResetThenHandOutInOrderAndOverflowToTheSpare) {
    GameplayMachine m(false);
    m.fill(kQuads, 3301 - 2344, 0xEE);
    m.snapshot();
    m.call(func_800BA56C);
    EXPECT_EQ(m.read_u8(kQuadCount), 0);
    for (uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(m.read_u8(kRecord + 3268 + i), i);
        EXPECT_EQ(m.read_u8(kQuads + 28 * i), i);
        EXPECT_EQ(m.read_u8(kQuads + 28 * i + 26), 0);
        EXPECT_EQ(m.read_u8(kQuads + 28 * i + 1), 0xEE) << "the rest of an entry is left for the caller";
    }
    EXPECT_EQ(m.read_u8(kSpare), 0xEE);

    for (uint32_t i = 0; i < 32; ++i) {
        m.call(func_800BA5D0);
        EXPECT_EQ(m.v0(), kQuads + 28 * i);
    }
    EXPECT_EQ(m.read_u8(kQuadCount), 32);
    for (int extra = 0; extra < 2; ++extra) {
        m.call(func_800BA5D0);
        EXPECT_EQ(m.v0(), kSpare) << "every overflowing caller shares the spare entry";
        EXPECT_EQ(m.read_u8(kQuadCount), 32);
    }
}

TEST(QuadSlots, HandOutFollowsTheFreeStack) {
    GameplayMachine m(false);
    m.call(func_800BA56C);
    // Replaces the first two stack bytes, so the entry must come from the stack and not from the
    // count: index 9 gives offset 252.
    m.write_u8(kRecord + 3268, 9);
    m.write_u8(kRecord + 3269, 3);
    m.call(func_800BA5D0);
    EXPECT_EQ(m.v0(), kQuads + 28 * 9);
    m.call(func_800BA5D0);
    EXPECT_EQ(m.v0(), kQuads + 28 * 3);
    EXPECT_EQ(m.read_u8(kQuadCount), 2);
}

}  // namespace

}  // namespace wobble_quads_test

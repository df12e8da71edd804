/*
 * Runs the guest routines that manage a pool of 256 particle records plus one overflow record,
 * then reads the guest memory back to check them. PoolBench numbers the two player records and
 * runs the pool reset, so its tests start with no record in use, and allocate claims one index at
 * a time. The setter tests address records by index without claiming them first, since the setters
 * take the index as an argument. Several tests take a snapshot just before the call and then name
 * the ranges allowed to change, which catches stray writes.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kParticles = 0x8013FAF8;
// Count of claimed records, and also the free stack position of the next index to hand out: with 3
// in use, entry 3 comes next.
constexpr uint32_t kInUse = 0x800E6DBC;
constexpr uint32_t kFreeStack = 0x8015F5C0;
constexpr uint32_t kPlayer2 = 0x80113488;

// Records lie 208 bytes apart, so particle(7) is 0x8013FAF8 + 1456 = 0x801400A8. Index 256, just
// past the pool, is the overflow record.
constexpr uint32_t particle(uint32_t i) { return kParticles + 208 * i; }
GuestRange record_range(uint32_t i) { return {particle(i), particle(i) + 208}; }

struct PoolBench {
    // A claim copies the current player's number into the record, so the numbers are set here for
    // both players. The reset then fills the free stack that allocate draws from.
    PoolBench() {
        m.write_u16(0x80110220 + 9138, 1);
        m.write_u16(kPlayer2 + 9138, 2);
        m.call(func_800A80E4);
    }
    uint32_t allocate() {
        m.call(func_800A70B0);
        return m.v0();
    }
    int16_t in_use() const { return static_cast<int16_t>(m.read_u16(kInUse)); }
    GameplayMachine m{false};
};

// The three state commands and their keys, as the record holds them.
struct State {
    // Both combine words are kept because both differ between the presets. The first words of the
    // other two commands are fixed, so state_of checks them instead of returning them.
    uint32_t geometry, geometry_key, combine_w0, combine_w1, combine_key, render_mode, render_mode_key;
    bool operator==(const State&) const = default;
};
// The commands start at +0x80, +0x90 and +0xA0, each two words long with its key in the halfword
// that follows. The checks must be EXPECT, because ASSERT cannot be used in a function that
// returns a value.
State state_of(const GuestMachine& m, uint32_t r) {
    EXPECT_EQ(m.read_u32(r + 0x80), 0xB7000000u);
    EXPECT_EQ(m.read_u32(r + 0xA0), 0xB900031Du);
    return {m.read_u32(r + 0x84), m.read_u16(r + 0x88), m.read_u32(r + 0x90), m.read_u32(r + 0x94),
            m.read_u16(r + 0x98), m.read_u32(r + 0xA4), m.read_u16(r + 0xA8)};
}
constexpr State kResetState{0x00000205, 13, 0xFCFFFFFF, 0xFFFCF279, 16, 0x00552078, 1};
// Differs from the reset state only in the geometry word and its key.
constexpr State kDecalState{0x00000001, 8, 0xFCFFFFFF, 0xFFFCF279, 16, 0x00552078, 1};
constexpr State kTranslucentState{0x00000205, 13, 0xFC121824, 0xFF33FFFF, 7, 0x00504A50, 6};

// Four pairs of halfwords, stored P0 to P3 from +180 up to +196.
std::array<uint16_t, 8> tex_coords(const GuestMachine& m, uint32_t r) {
    std::array<uint16_t, 8> out{};
    for (uint32_t k = 0; k < 8; ++k) out[k] = m.read_u16(r + 180 + 2 * k);
    return out;
}

TEST(ParticlePool, ResetBuildsTheFreeStackAndResetsEachPooledRecord) {
    GameplayMachine m(false);
    // Record 7 as a used record leaves it; record 256 (overflow) is never reset.
    const uint32_t r = particle(7);
    // With 0xAB in every byte, a field the reset writes can be told from one it leaves alone.
    m.fill(r, 208, 0xAB);
    m.fill(particle(256), 208, 0xCD);
    m.write_u16(kInUse, 99);
    m.snapshot();
    m.call(func_800A80E4);

    EXPECT_EQ(m.read_u16(kInUse), 0);
    // Entry 256 of the stack, at 0x8015F5C0 + 2 * 256, holds the overflow index, so the stack is
    // 257 halfwords long and ends at 0x8015F7C2.
    EXPECT_EQ(m.read_u16(0x8015F7C0), 256);
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(m.read_u16(kFreeStack + 2 * i), i);
    EXPECT_EQ(m.read_u32(r), 0u);
    EXPECT_EQ(m.read_u8(r + 4), 0);
    EXPECT_EQ(m.read_u8(r + 5), 1);
    EXPECT_EQ(m.read_u8(r + 6), 4);
    EXPECT_EQ(m.read_u16(r + 8), 0);
    EXPECT_EQ(state_of(m, r), kResetState);
    for (uint32_t o = 0x48; o < 0x54; o += 4) EXPECT_EQ(m.read_u32(r + o), 0u) << "velocity +" << o;
    for (uint32_t o = 0x60; o < 0x6C; o += 4) EXPECT_EQ(m.read_u32(r + o), 0u) << "spin +" << o;
    // Position, angles, vertices, colours, texture coordinates, texture, palette and fade stay.
    for (const uint32_t o : {7u, 10u, 0x3Cu, 0x54u, 108u, 0xACu, 180u, 0xC4u, 0xC8u}) {
        EXPECT_EQ(m.read_u8(r + o), 0xAB) << "+" << o;
    }
    EXPECT_EQ(m.read_bytes(particle(256), 208), std::vector<uint8_t>(208, 0xCD));
    EXPECT_TRUE(m.only_changed({{kParticles, particle(256)}, {kFreeStack, 0x8015F7C2}, {kInUse, kInUse + 2},
                                GameplayMachine::stack_range()}));
}

TEST(ParticlePool, TheLastReleasedIndexIsHandedOutNext) {
    PoolBench b;
    EXPECT_EQ(b.allocate(), 0u);
    EXPECT_EQ(b.allocate(), 1u);
    EXPECT_EQ(b.allocate(), 2u);
    EXPECT_EQ(b.in_use(), 3);

    b.m.write_u32(particle(1), 20);  // live
    b.m.set_args({0xFFFF0001});      // the index is the low halfword
    b.m.call(func_800A6F08);
    EXPECT_EQ(b.in_use(), 2);
    EXPECT_EQ(b.m.read_u32(particle(1)), 0u);
    EXPECT_EQ(b.m.read_u8(particle(1) + 4), 0);
    // The release lowered the count from 3 to 2 and stored index 1 at entry 2, which is +4. The
    // next claim takes that 1, and the one after it finds the untouched 3 in entry 3.
    EXPECT_EQ(b.m.read_u16(kFreeStack + 4), 1);
    EXPECT_EQ(b.allocate(), 1u);
    EXPECT_EQ(b.allocate(), 3u);
    EXPECT_EQ(b.in_use(), 4);
}

TEST(ParticlePool, AFullPoolHandsOutTheOverflowRecordEveryTime) {
    PoolBench b;
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(b.allocate(), i);
    // The reset skips record 256, so clearing its first 8 bytes makes the 1s found later at +4 and
    // +5 proof that the claim wrote them.
    b.m.fill(particle(256), 8, 0);
    EXPECT_EQ(b.allocate(), 256u);
    EXPECT_EQ(b.allocate(), 256u);
    // Overflow claims do not raise the count, so the stack position never moves past entry 256.
    EXPECT_EQ(b.in_use(), 256);
    EXPECT_EQ(b.m.read_u8(particle(256) + 5), 1);
    EXPECT_EQ(b.m.read_u8(particle(256) + 4), 1);  // claimed like any other
}

TEST(ParticlePool, AClaimTakesTheCurrentPlayersNumber) {
    PoolBench b;
    point_at_player(b.m.rdram(), 2);
    const uint32_t r = particle(0);
    // Stale values at +0xC8, +8 and +6, which the claim must turn into 0, 0 and 4. They go in
    // before the snapshot so that they do not count as changes.
    b.m.write_u32(r + 0xC8, 0x800E3AD8);
    b.m.write_u16(r + 8, 0x1F);
    b.m.write_u8(r + 6, 3);
    b.m.snapshot();
    EXPECT_EQ(b.allocate(), 0u);
    EXPECT_EQ(b.m.read_u8(r + 4), 2);
    EXPECT_EQ(b.m.read_u8(r + 6), 4);
    EXPECT_EQ(b.m.read_u16(r + 8), 0);
    EXPECT_EQ(b.m.read_u32(r + 0xC8), 0u);
    EXPECT_TRUE(b.m.only_changed({record_range(0), {kInUse, kInUse + 2}, GameplayMachine::stack_range()}));
}

TEST(ParticleSetters, PresetsAndSquaresWriteTheirStateAndTexture) {
    struct Case {
        const char* label;
        recomp_func_t fn;
        // Record index, texture address and alpha, passed alike to all four routines.
        uint32_t a0, a1, a2;
        State state;
        bool square;
    };
    const Case cases[] = {
        {"translucent preset", func_800A8158, 5, 0x80201000, 0x1280, kTranslucentState, false},
        {"decal preset", func_800A81DC, 5, 0x80201000, 0x1280, kDecalState, false},
        {"translucent white square", func_800A8260, 5, 0x80201000, 0x1280, kTranslucentState, true},
        {"decal square", func_800A8318, 5, 0x80201000, 0x1280, kDecalState, true},
    };
    for (const Case& c : cases) {
        PoolBench b;
        const uint32_t r = particle(5);
        // Each colour byte gets its own value, so the decal square can be shown to leave all 16 as
        // they were.
        for (uint32_t k = 0; k < 16; ++k) b.m.write_u8(r + 108 + k, static_cast<uint8_t>(k));
        b.m.snapshot();
        b.m.run(c.fn, {c.a0, c.a1, c.a2});
        EXPECT_EQ(state_of(b.m, r), c.state) << c.label;
        EXPECT_TRUE(b.m.only_changed({record_range(5), GameplayMachine::stack_range()})) << c.label;
        if (!c.square) {
            // The plain presets set the state but leave the texture word at 0, even though an
            // address was passed.
            EXPECT_EQ(b.m.read_u32(r + 0xC4), 0u) << c.label;
            continue;
        }
        EXPECT_EQ(b.m.read_u32(r + 0xC4), 0x80201000u) << c.label;
        // Corners of a 32 by 32 texture in storage order: (0,0), (31,0), (0,31), (31,31).
        EXPECT_EQ(tex_coords(b.m, r), (std::array<uint16_t, 8>{0, 0, 31, 0, 0, 31, 31, 31})) << c.label;
        std::vector<uint8_t> colours = b.m.read_bytes(r + 108, 16);
        if (c.fn == func_800A8260) {
            // White with the alpha's low byte.
            EXPECT_EQ(colours, std::vector<uint8_t>({255, 255, 255, 0x80, 255, 255, 255, 0x80, 255, 255, 255, 0x80, 255,
                                                     255, 255, 0x80}));
        } else {
            for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(colours[k], k) << c.label;
        }
    }
}

// The setters take the four vertices in drawing order P0, P1, P3, P2 and store them P0..P3.
TEST(ParticleSetters, ArgumentsInDrawingOrderAreStoredInStorageOrder) {
    {
        PoolBench b;
        const uint32_t r = particle(9);
        b.m.snapshot();
        // The second list carries on after the fourth argument: P0 is (1,2), P1 is (3,4), P3 is
        // (5,6) and P2 is (7,8), so the last two pairs swap places in the record.
        b.m.run(func_800A8388, {9, 0x80205000, 1, 2}, {3, 4, 5, 6, 7, 8});
        EXPECT_EQ(tex_coords(b.m, r), (std::array<uint16_t, 8>{1, 2, 3, 4, 7, 8, 5, 6}));
        EXPECT_EQ(b.m.read_u32(r + 0xC4), 0x80205000u);
        EXPECT_EQ(state_of(b.m, r), kDecalState);
        EXPECT_TRUE(b.m.only_changed({record_range(9), GameplayMachine::stack_range()}));
    }
    {
        PoolBench b;
        const uint32_t r = particle(9);
        b.m.snapshot();
        // This setter takes no texture address and writes only the coordinates.
        b.m.run(func_800A8414, {9, 1, 2, 3}, {0xFFFF, 5, 6, 7, 8});
        EXPECT_EQ(tex_coords(b.m, r), (std::array<uint16_t, 8>{1, 2, 3, 0xFFFF, 7, 8, 5, 6}));
        EXPECT_EQ(state_of(b.m, r), kResetState);  // no state change
        EXPECT_TRUE(b.m.only_changed({{r + 180, r + 196}, GameplayMachine::stack_range()}));
    }
    {
        PoolBench b;
        const uint32_t r = particle(9);
        b.m.snapshot();
        // Three halfwords a vertex, with P3 (7,8,9) passed before P2 (10,11,0x5678). Only the low
        // halfword is stored, so 0xFFFFFFFD reads back as -3 and 0x12345678 as 0x5678.
        b.m.run(func_800A8590, {9, 1, 2, 0xFFFFFFFD}, {4, 5, 6, 7, 8, 9, 10, 11, 0x12345678});
        std::array<int16_t, 12> local{};
        for (uint32_t k = 0; k < 12; ++k) local[k] = static_cast<int16_t>(b.m.read_u16(r + 10 + 2 * k));
        EXPECT_EQ(local, (std::array<int16_t, 12>{1, 2, -3, 4, 5, 6, 10, 11, 0x5678, 7, 8, 9}));
        EXPECT_TRUE(b.m.only_changed({{r + 10, r + 34}, GameplayMachine::stack_range()}));
    }
    {
        PoolBench b;
        const uint32_t r = particle(9);
        // Alpha is the fourth byte of each colour. The setter is given only three components a
        // vertex, so these four bytes must survive it.
        for (uint32_t k = 0; k < 4; ++k) b.m.write_u8(r + 111 + 4 * k, static_cast<uint8_t>(0xA0 + k));
        b.m.snapshot();
        b.m.run(func_800A8620, {9, 1, 2, 0x103}, {4, 5, 6, 7, 8, 9, 10, 11, 12});
        EXPECT_EQ(b.m.read_bytes(r + 108, 16),
                  std::vector<uint8_t>({1, 2, 3, 0xA0, 4, 5, 6, 0xA1, 10, 11, 12, 0xA2, 7, 8, 9, 0xA3}));
        EXPECT_TRUE(b.m.only_changed({{r + 108, r + 124}, GameplayMachine::stack_range()}));
    }
}

TEST(ParticleSetters, ABlockFaceTakesItsTextureCoordinatesAndTheKindsPalette) {
    PoolBench b;
    const uint32_t kind = 0x80250000;
    // Each halfword holds its own offset, so the coordinates read back tell which entries the
    // routine picked.
    for (uint32_t k = 0; k < 600; k += 2) b.m.write_u16(kind + k, static_cast<uint16_t>(k));
    // The byte at +8 chooses the palette. Palettes are 32 bytes apart, so 11 gives 0x800E3AD8 +
    // 352 = 0x800E3C38.
    b.m.write_u8(kind + 8, 11);
    const uint32_t r = particle(2);
    b.m.snapshot();
    b.m.run(func_800A8484, {2, kind, 0x80207000, 2}, {3});
    // Face 2 of variant 3: the eight halfwords at +440 .. +454.
    EXPECT_EQ(tex_coords(b.m, r), (std::array<uint16_t, 8>{440, 442, 444, 446, 448, 450, 452, 454}));
    EXPECT_EQ(b.m.read_u32(r + 0xC4), 0x80207000u);
    EXPECT_EQ(b.m.read_u32(r + 0xC8), 0x800E3AD8u + 32 * 11);
    EXPECT_EQ(state_of(b.m, r), kDecalState);
    EXPECT_TRUE(b.m.only_changed({record_range(2), GameplayMachine::stack_range()}));
}

}  // namespace

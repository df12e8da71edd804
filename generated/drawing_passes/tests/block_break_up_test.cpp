/*
 * Checks the routines that break a field block into flying quads, one particle record of 208 bytes
 * per quad. BreakBench sets up a block, its kind record and known corners and shades, and replaces
 * the geometry, pool, random and light routines. Each test runs one break-up, then reads the
 * records by pool index along with the cell and the trace. The inputs are all different, so a
 * value in a record tells which corner, shade or texture halfword it was taken from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "runtime/testing/child_process.h"

namespace {

using namespace vantorelium::testkit;

constexpr uint32_t kKindRecord = 0x80200000;
constexpr uint32_t kOtherKindRecord = 0x80204000;
constexpr int kKind = 5;
constexpr int kVariant = 2;
constexpr int16_t kValue = 9 * kKind + kVariant;
constexpr uint32_t kParticles = 0x8013FAF8;
constexpr uint32_t kSurface = 0x80160C78;
constexpr uint32_t kVelocity = 0x80160C6C;
constexpr uint32_t kLife = 0x80131728;
constexpr uint32_t kKindStaged = 0x80131758;
constexpr uint32_t kPaletteStaged = 0x80131770;
constexpr uint32_t kVariantStaged = 0x8015F87E;
// Holds a cell value; a block with that same value takes the twelve-quad path.
constexpr uint32_t kSpecial = 0x80134BF8;

// Corners C0-C7 (x, y, z) and the shade halfwords of the five faces.
constexpr uint32_t kCorners[8][3] = {
    {0x8015ED9C, 0x8015EDA4, 0x8015EDAC}, {0x8015F4D2, 0x8015F4DC, 0x8015F4E0}, {0x8015EDBC, 0x8015EE1A, 0x8015EEC8},
    {0x8015EDB0, 0x8015EDB4, 0x8015EDB8}, {0x8015F4E4, 0x8015F4E8, 0x8015F4EE}, {0x8015F59A, 0x8015F5A0, 0x8015F5A6},
    {0x8015F536, 0x8015F566, 0x8015F594}, {0x8015F4F6, 0x8015F4FE, 0x8015F506}};
// The first twelve are the top face's, three per vertex: entries 0-2 belong to S0, 3-5 to S1, 6-8
// to S2 and 9-11 to S3.
constexpr uint32_t kShades[] = {0x8015F7EC, 0x8015F7FC, 0x8015F80C, 0x8015F7F4, 0x8015F804, 0x8015F814, 0x8015F7F8,
                                0x8015F808, 0x8015F818, 0x8015F7F0, 0x8015F800, 0x8015F810, 0x8015FB40, 0x8015FDFA,
                                0x8015FE0E, 0x8015FB46, 0x8015FE00, 0x80160C10, 0x80160C24, 0x80160C44, 0x80160C58,
                                0x80160C22, 0x80160C3C, 0x80160C56, 0x8015F894, 0x8015F968, 0x8015FA08, 0x8015F88C,
                                0x8015F89C, 0x8015FA00, 0x8015F854, 0x8015F868, 0x8015F880, 0x8015F85C, 0x8015F878,
                                0x8015F888};

// Gives each corner and axis its own number: corner 0 is (-150, -140, -130) and corner 3 is (150,
// 160, 170).
int16_t corner(int k, int c) { return static_cast<int16_t>(100 * (k + 1) + 10 * c - 250); }
uint32_t particle(int i) { return kParticles + 208 * static_cast<uint32_t>(i); }

// A field with one block of kind 5 variant 2 at (6, 7, 2), the view origin at (2, 3), the
// corner routines leaving fixed corners and a chosen centre, and a pool handing out 0, 1, ...
struct BreakBench {
    BreakBench() {
        m.write_u32(guest_globals::kKindObjectTable + 4 * kKind, kKindRecord);
        // Palette 6, seen in the records as 0x800E3AD8 + 32 * 6.
        m.write_u8(kKindRecord + 8, 6);
        // Texture pairs: each halfword holds its own offset from +120.
        for (uint32_t n = 0; n < 6 * 48; ++n) {
            m.write_u16(kKindRecord + 120 + 2 * n, static_cast<uint16_t>(2 * n));
        }
        m.write_u16(guest_globals::kPlayerCount, 1);
        // With this origin, column 6 becomes 5 and row 7 becomes 4; the trace shows them row
        // first, as "place 4 5".
        m.write_u32(m.record() + 11040, 1);
        m.write_u32(m.record() + 11044, 3);
        // Matches none of the blocks used here, so the special path stays off until a test sets
        // it.
        m.write_u16(kSpecial, 0x7FFF);
        m.write_f32(0x800F10D8, 1000.0f);
        m.write_f32(0x800F10DC, 0.9f);
        m.set_cell(6, 7, 2, kValue);
        for (int k = 0; k < 8; ++k) {
            for (int c = 0; c < 3; ++c) m.write_u16(kCorners[k][c], static_cast<uint16_t>(corner(k, c)));
        }
        // The low byte repeats that of the address, so a colour byte names its source; the 0x300
        // above it must be dropped on the way.
        for (const uint32_t a : kShades) m.write_u16(a, static_cast<uint16_t>(0x300 | (a & 0xFF)));
        const auto log = [this](const char* name, int args) {
            return [this, name, args](uint8_t*, recomp_context* ctx) {
                std::string line = name;
                for (int k = 0; k < args; ++k) line += " " + std::to_string(static_cast<int32_t>(ctx->gpr[reg::a0 + k]));
                trace.push_back(line);
            };
        };
        stand_ins.set(0x80097CEC, log("level", 2));
        stand_ins.set(0x80097E3C, log("place", 2));
        stand_ins.set(0x80096488, log("shade", 1));
        // Reads the centre when called, so a test may change it after the bench is built.
        stand_ins.set(0x800A86B0, [this](uint8_t* rdram, recomp_context*) {
            for (int k = 0; k < 3; ++k) mem_write_u32(rdram, guest_addr(kSurface + 4 * k), static_cast<uint32_t>(centre[k]));
        });
        // Hands out indexes without limit, which makes next_particle the number of quads made as
        // well.
        stand_ins.set(0x800A70B0, [this](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = next_particle++; });
        // The result depends on the range asked for: 0x5000 for 0x7FFF, 0 for an empty range, else
        // spread_draw, so the spread can be worked out by hand.
        stand_ins.set(0x80081E90, [this](uint8_t*, recomp_context* ctx) {
            const int64_t n = ctx->gpr[reg::a0];
            ctx->gpr[reg::v0] = n == 0x7FFF ? 0x5000 : (n == 0 ? 0 : spread_draw);
        });
        stand_ins.set(0x800BF80C, [this, log](uint8_t* rdram, recomp_context* ctx) {
            log("light", 4)(rdram, ctx);
            const uint32_t sp = static_cast<uint32_t>(ctx->gpr[reg::sp]);
            // Adds the two stack arguments to the line that the log call just pushed, so that call
            // has to come first.
            trace.back() += " " + std::to_string(mem_read_u32(rdram, guest_addr(sp + 16))) + " " +
                            std::to_string(mem_read_u32(rdram, guest_addr(sp + 20)));
        });
    }
    void by_flags(uint32_t speed, int spread, int life, int flags, int x = 6, int y = 7, int z = 2) {
        m.run(func_800B5DBC, {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z), speed},
              {static_cast<uint32_t>(spread), static_cast<uint32_t>(life), static_cast<uint32_t>(flags)});
    }
    // The face index a quad's texture pairs came from (kind record 5, variant 2).
    int face_of(int i) const { return (m.read_u16(particle(i) + 0xB4) - 96 * kVariant) / 16; }
    int32_t word(uint32_t a) const { return static_cast<int32_t>(m.read_u32(a)); }

    GameplayMachine m{false};
    StandIns stand_ins;
    std::vector<std::string> trace;
    // Distance 5 from the origin (3, 4, 0), which keeps the direction at 3/5 and 4/5.
    int32_t centre[3] = {3, 4, 0};
    int spread_draw = 3;
    int next_particle = 0;
};

TEST(BlockBreakUp, FlagsChooseFacesPaletteAndLight) {
    struct Case {
        const char* label;
        int players, flags;
        std::vector<int> faces;
        uint32_t palette;
        uint32_t geometry;
    };
    // Bits are taken in the order 0x10, 1, 2, 4, 8 and stand for faces 4, 0, 1, 3, 2, so bit 4 is
    // face 3 and bit 8 is face 2. That is why 0xC5 gives faces 0 and 3, and 0x48 gives face 2.
    const Case cases[] = {
        {"all faces, one player", 1, 0x1F, {4, 0, 1, 3, 2}, 0x800E3AD8 + 32 * 6, 0x20205},
        {"two players keep the top face", 2, 0x1F, {4}, 0x800E3AD8 + 32 * 6, 0x20205},
        {"0x80: palette 15, white", 1, 0x90, {4}, 0x800E3CB8, 0x205},
        {"0x40 and 0x80: palette 10, white", 1, 0xC5, {0, 3}, 0x800E3C18, 0x205},
        {"0x40 alone: own palette, white", 1, 0x48, {2}, 0x800E3AD8 + 32 * 6, 0x205},
    };
    for (const Case& c : cases) {
        BreakBench b;
        b.m.write_u16(guest_globals::kPlayerCount, static_cast<uint16_t>(c.players));
        b.by_flags(0x18000, 16, 60, c.flags);
        // Must hold before the loop, which would otherwise read records that were never filled.
        ASSERT_EQ(b.next_particle, static_cast<int>(c.faces.size())) << c.label;
        for (size_t i = 0; i < c.faces.size(); ++i) {
            const int p = static_cast<int>(i);
            EXPECT_EQ(b.face_of(p), c.faces[i]) << c.label;
            EXPECT_EQ(b.m.read_u32(particle(p) + 0xC8), c.palette) << c.label;
            EXPECT_EQ(b.m.read_u32(particle(p) + 0x84), c.geometry) << c.label;
            EXPECT_EQ(b.m.read_u16(particle(p) + 0x88), c.geometry == 0x205 ? 13 : 15) << c.label;
            if (c.geometry == 0x205) {
                // The shift leaves out the fourth byte, which this path does not write.
                EXPECT_EQ(b.m.read_u32(particle(p) + 0x6C) >> 8, 0xFFFFFFu) << c.label;
            }
        }
        EXPECT_EQ(b.m.cell(6, 7, 2), 0) << c.label;
        // The shading call gets 31, all five faces, whichever faces the flags choose.
        EXPECT_EQ(b.trace, (std::vector<std::string>{"level 2 17050", "place 4 5", "shade 31"})) << c.label;
    }
}

TEST(BlockBreakUp, TopQuadRecordFromTheFaceAndTheStaging) {
    BreakBench b;
    // Needed by only_changed at the end, which compares memory with this moment.
    b.m.snapshot();
    b.by_flags(0x18000, 16, 60, 0x10);
    const uint32_t p = particle(0);
    EXPECT_EQ(b.word(p), 60);
    EXPECT_EQ(b.m.read_u8(p + 6), 4);
    EXPECT_EQ(b.m.read_u16(p + 8), 11);
    // Face 4 is C0, C3, C2, C1, each as (y, x, z); the record keeps Q0, Q1, Q3, Q2.
    const int order[4] = {0, 3, 1, 2};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(p + 10 + 6 * n)), corner(order[n], 1)) << n;
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(p + 12 + 6 * n)), corner(order[n], 0)) << n;
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(p + 14 + 6 * n)), corner(order[n], 2)) << n;
    }
    // The position is stored row first, so 4 comes before 3, in 16.16.
    EXPECT_EQ(b.m.read_u32(p + 0x3C), 4u << 16);
    EXPECT_EQ(b.m.read_u32(p + 0x40), 3u << 16);
    EXPECT_EQ(b.m.read_u32(p + 0x44), 0u);
    // Speed 0x18000 at (3, 4, 0): length 5, base (719023, 958697, 0); spread 3 x the face sums << 8.
    EXPECT_EQ(b.word(kVelocity), 719023);
    EXPECT_EQ(b.word(kVelocity + 4), 958697);
    EXPECT_EQ(b.word(kVelocity + 8), 0);
    const int sum_y = corner(0, 1) + corner(3, 1) + corner(2, 1) + corner(1, 1);
    const int sum_x = corner(0, 0) + corner(3, 0) + corner(2, 0) + corner(1, 0);
    const int sum_z = corner(0, 2) + corner(3, 2) + corner(2, 2) + corner(1, 2);
    // The corner sums are 40 for y, 0 for x and 80 for z. With a draw of 3 the spread is 40 * 3 *
    // 256 = 30720, giving 749743 here; the next word stays at 958697 and the last is 61440.
    EXPECT_EQ(b.word(p + 0x4C), 719023 + sum_y * 3 * 256);
    EXPECT_EQ(b.word(p + 0x48), 958697 + sum_x * 3 * 256);
    EXPECT_EQ(b.word(p + 0x50), sum_z * 3 * 256);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(b.m.read_u32(p + 0x54 + 4 * k), 0u);
        EXPECT_EQ(b.m.read_u32(p + 0x60 + 4 * k), 0x1000u << 12);
    }
    // Shade bytes of S0, S1, S3, S2 at +0x6C, +0x70, +0x74, +0x78; the fourth bytes untouched.
    EXPECT_EQ(b.m.read_u32(p + 0x6C), 0xECFC0C00u);
    EXPECT_EQ(b.m.read_u32(p + 0x70), 0xF4041400u);
    EXPECT_EQ(b.m.read_u32(p + 0x74), 0xF0001000u);
    EXPECT_EQ(b.m.read_u32(p + 0x78), 0xF8081800u);
    const uint32_t words[][2] = {{0x80, 0xB7000000}, {0x84, 0x20205}, {0x90, 0xFC121824}, {0x94, 0xFF33FFFF},
                                 {0xA0, 0xB900031D}, {0xA4, 0x005049D8}, {0xAC, 0xFFFF},     {0xB0, 0xFFFFFBBC},
                                 {0xC4, 0x800E2AD0}, {0xC8, 0x800E3AD8 + 32 * 6}};
    for (const auto& w : words) EXPECT_EQ(b.m.read_u32(p + w[0]), w[1]) << std::hex << w[0];
    EXPECT_EQ(b.m.read_u16(p + 0x98), 7);
    EXPECT_EQ(b.m.read_u16(p + 0xA8), 2);
    // The eight halfwords run from 256 to 270, the 16 bytes of face 4 in variant 2.
    for (int n = 0; n < 8; ++n) EXPECT_EQ(b.m.read_u16(p + 0xB4 + 2 * n), 96 * kVariant + 64 + 2 * n);
    // The third range holds both the velocity and the surface point, as the latter starts right
    // after the former's 12 bytes. A write outside the listed ranges fails the test.
    EXPECT_TRUE(b.m.only_changed({{p, p + 208},
                                  {0x80131728, 0x8013178C},
                                  {kVelocity, kSurface + 12},
                                  {kVariantStaged, kVariantStaged + 2},
                                  b.m.cells_range(),
                                  b.m.flags_range(),
                                  b.m.rows_range(),
                                  b.m.heights_range(),
                                  GameplayMachine::stack_range()}));
}

TEST(BlockBreakUp, NothingBreaksWithoutABlockOrOutOfView) {
    struct Case {
        const char* label;
        int x, y, z;
        int16_t value;
        int32_t centre_x;
        // Whether the cell is cleared although no quads appear. Layer 0 and kind 31 are turned
        // away before the field is touched; the other two cases lose their block first.
        bool emptied;
    };
    const Case cases[] = {
        {"layer 0", 6, 7, 0, kValue, 3, false},
        {"kind 31", 6, 7, 2, 9 * 31, 3, false},
        {"column 16 is off the window", 16, 7, 2, kValue, 3, true},
        {"centre at the view origin", 6, 7, 2, kValue, 0, true},
    };
    for (const Case& c : cases) {
        BreakBench b;
        b.m.set_cell(c.x, c.y, c.z, c.value);
        b.centre[0] = c.centre_x;
        // With row and height at 0, centre_x alone sets the distance, so 0 means no direction to
        // fly in.
        b.centre[1] = 0;
        b.by_flags(0x18000, 16, 60, 0x1F, c.x, c.y, c.z);
        EXPECT_EQ(b.next_particle, 0) << c.label;
        EXPECT_EQ(b.m.cell(c.x, c.y, c.z), c.emptied ? 0 : c.value) << c.label;
    }
}

TEST(BlockBreakUp, SpecialObjectMakesTwelveSlowingTopQuads) {
    BreakBench b;
    b.m.write_u16(kSpecial, static_cast<uint16_t>(kValue));
    b.m.write_f32(0x800F10DC, 0.5f);
    // Flags 0x1F would give five quads on the ordinary path; here they give twelve top quads. A
    // life of 4000 halves to exactly 1 at the twelfth, so each quad has a lifetime above 0.
    b.by_flags(0x18000, 16, 4000, 0x1F);
    ASSERT_EQ(b.next_particle, 12);
    EXPECT_EQ(b.trace.front(), "light 6 7 255 128 128 1");
    int32_t vx = 600;  // 1000 / 5 x 3
    int32_t vy = 800;
    int32_t life = 4000;
    for (int i = 0; i < 12; ++i) {
        const uint32_t p = particle(i);
        EXPECT_EQ(b.m.read_u32(p + 0xC8), 0x800E3C98u) << i;
        EXPECT_EQ(b.m.read_u32(p + 0x84), 0x205u) << i;
        EXPECT_EQ(b.word(p + 0x4C), vx) << i;  // no spread
        EXPECT_EQ(b.word(p + 0x48), vy) << i;
        EXPECT_EQ(b.word(p), life) << i;
        // Rounds toward zero at each step: 600, 450, 337. Scaling the first speed by a power of
        // 0.75 would drift from this.
        vx = static_cast<int32_t>(static_cast<float>(vx) * 0.75f);
        vy = static_cast<int32_t>(static_cast<float>(vy) * 0.75f);
        life /= 2;
    }
    EXPECT_EQ(b.m.cell(6, 7, 2), 0);
}

TEST(BlockBreakUp, SpecialObjectTexturePairsComeFromThePreviousBreakUp) {
    // No break-up before: the record is 0 and the quads take zero pairs.
    BreakBench first;
    first.m.write_u16(kSpecial, static_cast<uint16_t>(kValue));
    first.by_flags(0x18000, 16, 60, 0x10);
    ASSERT_EQ(first.next_particle, 12);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(first.m.read_u16(particle(0) + 0xB4 + 2 * n), 0) << n;

    // An earlier break-up left another kind's record: it is read with the full cell value.
    BreakBench later;
    later.m.write_u16(kSpecial, static_cast<uint16_t>(kValue));
    later.m.write_u32(kKindStaged, kOtherKindRecord);
    // Offset 120 + 96 * 47 + 64: the index is the whole cell value 47, not variant 2, and the
    // record is the one staged earlier, not the block's own.
    later.m.write_u16(kOtherKindRecord + 120 + 96 * kValue + 64, 0x4242);
    later.by_flags(0x18000, 16, 60, 0x10);
    ASSERT_EQ(later.next_particle, 12);
    EXPECT_EQ(later.m.read_u16(particle(0) + 0xB4), 0x4242);
    EXPECT_EQ(static_cast<int16_t>(later.m.read_u16(kVariantStaged)), kValue);
}

TEST(BlockBreakUp, FixedBreakUpFliesWhiteQuadsStraightUp) {
    struct Case {
        int players;
        std::vector<int> faces;
    };
    for (const Case& c : {Case{1, {4, 0, 1, 3, 2}}, Case{2, {4}}}) {
        BreakBench b;
        b.m.write_u16(guest_globals::kPlayerCount, static_cast<uint16_t>(c.players));
        // Takes just the cell; with no flags, the player count alone decides between five faces
        // and the top one.
        b.m.run(func_800B6AA8, {6, 7, 2});
        ASSERT_EQ(b.next_particle, static_cast<int>(c.faces.size()));
        const int sum_y = corner(0, 1) + corner(3, 1) + corner(2, 1) + corner(1, 1);
        // The y sum is 40, so the spread adds 120 to 0x80000.
        EXPECT_EQ(b.word(particle(0) + 0x4C), 0x80000 + 3 * sum_y);  // spread without the shift
        for (size_t i = 0; i < c.faces.size(); ++i) {
            const uint32_t p = particle(static_cast<int>(i));
            EXPECT_EQ(b.face_of(static_cast<int>(i)), c.faces[i]);
            EXPECT_EQ(b.word(p), 45);
            EXPECT_EQ(b.word(p + 0xB0), -1456);
            // Masks off the low 20 bits, where the face's own spread lies; for the top face it is
            // 3 * 80 = 240.
            EXPECT_EQ(b.word(p + 0x50) & 0xFFF00000, 0x200000);
            for (const uint32_t colour : {0x6Cu, 0x70u, 0x74u, 0x78u}) EXPECT_EQ(b.m.read_u32(p + colour), 0xFFFFFFFFu);
            EXPECT_EQ(b.m.read_u32(p + 0xC8), 0x800E3AD8u + 32 * 6);
        }
        EXPECT_EQ(b.m.read_u16(0x80131740), 0x800);
    }
}

TEST(BlockBreakUp, FixedSpeedBreakUpAnchorsFiveQuadsAtTheCell) {
    BreakBench b;
    b.m.run(func_800B75B4, {6, 7, 2});
    ASSERT_EQ(b.next_particle, 5);
    // 768 / 5 * 3 is 460.8 and 768 / 5 * 4 is 614.4; both lose their fraction.
    EXPECT_EQ(b.word(kVelocity), 460);  // 768 / 5 x 3, truncated
    EXPECT_EQ(b.word(kVelocity + 4), 614);
    for (int i = 0; i < 5; ++i) {
        const uint32_t p = particle(i);
        EXPECT_EQ(b.word(p), 16);
        EXPECT_EQ(b.m.read_u16(p + 8), 27);
        EXPECT_EQ(b.m.read_u32(p + 0xB0), 0xFFFFF001u);
        // The anchor is the field cell, column first, not the centre that sets the velocity.
        EXPECT_EQ(b.m.read_u32(p + 0x3C), 6u << 16);  // column, row, layer of the cell
        EXPECT_EQ(b.m.read_u32(p + 0x40), 7u << 16);
        EXPECT_EQ(b.m.read_u32(p + 0x44), 2u << 16);
        EXPECT_EQ(b.m.read_u32(p + 0x84), 0x20205u);
        EXPECT_EQ(b.m.read_u32(p + 0x60), 0x1000u << 11);
        // The fourth byte of the first colour, set to 0xFF here, whereas the break-up by flags
        // leaves it untouched.
        EXPECT_EQ(b.m.read_u8(p + 0x6F), 0xFF);
    }
    EXPECT_EQ(b.m.read_u32(particle(0) + 0x6C), 0xECFC0CFFu);
}

TEST(BlockBreakUp, FixedSpeedBreakUpAtTheViewOriginHasNoBaseVelocity) {
    BreakBench b;
    b.centre[0] = b.centre[1] = b.centre[2] = 0;
    // A leftover value, so the zeros below prove that the velocity was written. Five quads are
    // still made, where the break-up by flags makes none for a centre at the origin.
    b.m.write_u32(kVelocity, 12345);
    b.m.run(func_800B75B4, {6, 7, 2});
    ASSERT_EQ(b.next_particle, 5);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(b.word(kVelocity + 4 * k), 0) << k;
}

TEST(BlockBreakUp, ZeroLifetimeStopsAtTheGuestBreak) {
    for (const bool fixed : {false, true}) {
        // The guest break ends the process, so each case runs in a child, and its exit code 71
        // tells that stop from a crash or a normal return.
        const auto result = run_in_child([fixed] {
            BreakBench b;
            if (fixed) {
                // func_800B667C is called directly here, so its staged lifetime has to be zeroed
                // in memory; the other case passes a life of 0 as an argument.
                b.m.write_u16(0x80131740, 0);
                b.m.write_u16(kLife, 0);
                b.m.run(func_800B667C, {1, 2, 3, 4}, {});
            } else {
                b.by_flags(0x18000, 16, 0, 0x10);
            }
        });
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 71) << fixed;
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "generated/gameplay_field/tests/field_test_support.h"
#include "generated/testing/gameplay_bench.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {
namespace debris_test {

constexpr uint32_t kRec = 0x80110220;
constexpr uint32_t kParticles = 0x8013FAF8;
constexpr uint32_t kInUse = 0x800E6DBC;
constexpr uint32_t kKindRecord = 0x80250000;
constexpr uint32_t kObject = 0x80252000;
constexpr uint32_t kVelocity = 0x80160C6C;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80330000;

// Callees, all in other files.
constexpr uint32_t kLayerScale = 0x80097CEC;
constexpr uint32_t kBlockCorners = 0x80097E3C;
constexpr uint32_t kFaces = 0x80096488;
constexpr uint32_t kRandom = 0x80081E90;
constexpr uint32_t kLightColumn = 0x800BF80C;
constexpr uint32_t kBreakLightColumn = 0x800A91FC;
constexpr uint32_t kBreakPlain = 0x800A96CC;
constexpr uint32_t kSound = 0x8007D45C;
constexpr uint32_t kFreeSlots = 0x800CD350;

constexpr auto& kCorners = field_tests::kCornerSlots;

constexpr uint32_t particle(uint32_t i) { return kParticles + 208 * i; }
int32_t word(const GuestMachine& m, uint32_t a) { return static_cast<int32_t>(m.read_u32(a)); }
int16_t half(const GuestMachine& m, uint32_t a) { return static_cast<int16_t>(m.read_u16(a)); }

// Kind 2 (its record at kKindRecord) on player 1's field; the block-corner routines stood in by
// one that lays a block whose corners have the mean `centre`, 20 wide, 20 high.
struct DebrisBench {
    DebrisBench() {
        m.write_u16(kRec + 9138, 1);
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.call(func_800A80E4);
        m.write_u32(guest_globals::kKindObjectTable + 8, kKindRecord);
        m.write_u32(kKindRecord + 80, 0x800E3B18);
        // Gives each of the nine variants its own pointer and its own eight halfwords, so that a
        // wrong variant shows in the result: variant 3 has 0x80260300 and 300 to 307.
        for (uint32_t v = 0; v < 9; ++v) {
            m.write_u32(kKindRecord + 84 + 4 * v, 0x80260000 + 0x100 * v);
            for (uint32_t k = 0; k < 8; ++k) m.write_u16(kKindRecord + 96 * v + 0xB8 + 2 * k, static_cast<uint16_t>(100 * v + k));
        }
        // The launch speeds, 50 for the light-column break and 100 for the plain one, and below
        // them the values these breaks leave in the cell, 77 and 88.
        m.write_f32(0x800F1060, 50.0f);
        m.write_f32(0x800F1064, 100.0f);
        m.write_u16(0x80134BF8, 77);
        m.write_u16(0x80135AD0, 88);
        stand_ins.set(kLayerScale);
        stand_ins.set(kFaces);
        // The callback keeps a pointer to the bench, so a bench must not be copied or moved once
        // built. `centre` is read when the guest makes the call, which lets a test change it after
        // construction.
        stand_ins.set(kBlockCorners, [this](uint8_t* rdram, recomp_context*) {
            for (int c = 0; c < 8; ++c) {
                // On each axis four of the eight corners get +10 and four get -10, so the offsets
                // cancel and the mean is exactly `centre`.
                const int dx = (c == 2 || c == 3 || c == 5 || c == 6) ? 10 : -10;
                const int dy = (c == 1 || c == 2 || c == 5 || c == 6) ? 10 : -10;
                const int dz = c < 4 ? 10 : -10;
                const int v[3] = {centre[0] + dx, centre[1] + dy, centre[2] + dz};
                for (int k = 0; k < 3; ++k) mem_write_u16(rdram, guest_addr(kCorners[c][k]), static_cast<uint16_t>(v[k]));
            }
        });
        stand_ins.set(kRandom, [this](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = draws[draw++ % 3]; });
    }
    int centre[3] = {30, 40, 0};
    int64_t draws[3] = {0x4001, 0x3FFF, 0};
    int draw = 0;
    GameplayMachine m{false};
    StandIns stand_ins;
};

TEST(BlockDebris, ABrokenBlockInTheWindowLaunchesASpinningFadingQuadOutward) {
    struct Case {
        const char* label;
        recomp_func_t fn;
        uint8_t flag_byte;
        int16_t left;
        std::array<uint16_t, 8> tex;  // storage order from the face's Q0..Q3
        int32_t vx, vy;
    };
    // Variant 3's pairs Q0..Q3 are (300, 301) .. (306, 307). Speed 50 or 100 over length 50.
    const Case cases[] = {
        {"light-column break", func_800A91FC, 0, 77, {306, 307, 304, 305, 302, 303, 300, 301}, 40, 30},
        {"plain break", func_800A96CC, 0, 88, {300, 301, 302, 303, 304, 305, 306, 307}, 80, 60},
        {"plain break, flag byte set", func_800A96CC, 1, 0, {300, 301, 302, 303, 304, 305, 306, 307}, 80, 60},
    };
    for (const Case& c : cases) {
        DebrisBench b;
        b.m.write_u8(guest_globals::kStageFlagByte, c.flag_byte);
        // A cell holds nine times the kind plus the variant, so 21 is kind 2, variant 3. The
        // neighbour's 19 must come through unchanged.
        b.m.set_cell(5, 6, 0, 2 * 9 + 3);
        b.m.set_cell(6, 6, 0, 19);
        b.m.snapshot();
        // The field is 32 cells each way, so the low five bits count: 0x25 is 37, and 37 - 32 = 5,
        // while 0x106 is 262, and 262 - 8 * 32 = 6.
        b.m.run(c.fn, {0xFFFFFF25, 0x106});  // column 5, row 6 after the wrap
        EXPECT_EQ(b.m.cell(5, 6, 0), c.left) << c.label;
        EXPECT_EQ(b.m.cell(6, 6, 0), 19) << c.label;

        const auto scale = b.stand_ins.calls_of(kLayerScale);
        ASSERT_EQ(scale.size(), 1u) << c.label;
        EXPECT_EQ(scale[0].a0, 0u);
        EXPECT_EQ(scale[0].a1, 0x429Au);
        const auto corners = b.stand_ins.calls_of(kBlockCorners);
        ASSERT_EQ(corners.size(), 1u) << c.label;
        EXPECT_EQ(corners[0].a0, 6u) << "row offset first";
        EXPECT_EQ(corners[0].a1, 5u);
        ASSERT_EQ(b.stand_ins.calls_of(kFaces).size(), 1u);
        EXPECT_EQ(b.stand_ins.calls_of(kFaces)[0].a0, 31u);

        EXPECT_EQ(b.m.read_u16(kInUse), 1) << c.label;
        const uint32_t r = particle(0);
        EXPECT_EQ(word(b.m, r), 45) << c.label;
        EXPECT_EQ(b.m.read_u8(r + 4), 1);
        EXPECT_EQ(b.m.read_u8(r + 6), 4);
        EXPECT_EQ(b.m.read_u16(r + 8), 0x0B);
        // Centred corners: P0 = C0, P1 = C3, P2 = C1, P3 = C2.
        std::array<int16_t, 12> local{};
        for (uint32_t k = 0; k < 12; ++k) local[k] = half(b.m, r + 10 + 2 * k);
        // Each point is a corner less the centre: C0 is (20, 30, 10) less (30, 40, 0), so (-10,
        // -10, 10). Here x still comes before y, unlike in the position below.
        EXPECT_EQ(local, (std::array<int16_t, 12>{-10, -10, 10, 10, -10, 10, -10, 10, 10, 10, 10, 10})) << c.label;
        // The centre (30, 40, 0): its y is the particle's x, in position and velocity alike.
        EXPECT_EQ(word(b.m, r + 0x3C), 40 << 16) << c.label;
        EXPECT_EQ(word(b.m, r + 0x40), 30 << 16) << c.label;
        EXPECT_EQ(word(b.m, r + 0x44), 0) << c.label;
        // The direction is (0.6, 0.8, 0), so speed 50 gives (30, 40, 0) and speed 100 gives (60,
        // 80, 0); the swap then puts 40 or 80 first.
        EXPECT_EQ(word(b.m, r + 0x48), c.vx) << c.label;
        EXPECT_EQ(word(b.m, r + 0x4C), c.vy) << c.label;
        EXPECT_EQ(word(b.m, r + 0x50), 0) << c.label;
        EXPECT_EQ(word(b.m, kVelocity), c.vx) << c.label;
        EXPECT_EQ(word(b.m, kVelocity + 4), c.vy) << c.label;
        EXPECT_EQ(word(b.m, kVelocity + 8), 0) << c.label;
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(word(b.m, r + 0x54 + 4 * k), 0) << c.label;
        // The spins agree with (draw - 0x4000) * 0x1000: 0x4001 gives 0x1000, 0x3FFF gives -0x1000
        // and 0 gives -0x4000000.
        EXPECT_EQ(word(b.m, r + 0x60), 0x1000) << c.label;
        EXPECT_EQ(word(b.m, r + 0x64), -0x1000) << c.label;
        EXPECT_EQ(word(b.m, r + 0x68), -0x4000000) << c.label;
        std::array<uint16_t, 8> tex{};
        // The light-column break stores the face's pairs from Q3 back to Q0, the plain break from
        // Q0 to Q3.
        for (uint32_t k = 0; k < 8; ++k) tex[k] = b.m.read_u16(r + 180 + 2 * k);
        EXPECT_EQ(tex, c.tex) << c.label;
        EXPECT_EQ(b.m.read_u32(r + 0xC4), 0x80260300u) << c.label;
        EXPECT_EQ(b.m.read_u32(r + 0xC8), 0x800E3B18u) << c.label;
        // The alpha starts at 65535 and falls by 1456 a tick, which is 65535 / 45 cut to a whole
        // number. After 45 ticks 15 is left, so it does not drop below zero within the particle's
        // life.
        EXPECT_EQ(b.m.read_u32(r + 0xAC), 0xFFFFu);
        EXPECT_EQ(word(b.m, r + 0xB0), -1456);
        EXPECT_EQ(b.m.read_bytes(r + 108, 16), std::vector<uint8_t>(16, 255)) << c.label;
        EXPECT_EQ(b.m.read_u16(r + 0x98), 7) << "translucent combine key";
        EXPECT_EQ(b.m.read_u16(r + 0xA8), 6) << "translucent render-mode key";
        EXPECT_TRUE(field_tests::changes_within(
            b.m, {{b.m.cell_address(5, 6, 0), b.m.cell_address(5, 6, 0) + 2},
                  {particle(0), particle(1)},
                  {kInUse, kInUse + 2},
                  {kVelocity, kVelocity + 12},
                  {guest_globals::kSurfacePoint, guest_globals::kSurfacePoint + 12},
                  {0x8015ED9C, 0x8015EEC8 + 2},
                  {0x8015F4D2, 0x8015F5A8},
                  GameplayMachine::stack_range()}))
            << c.label;
    }
}

// A particle is made when column and row, each less the window's origin and wrapped to 0..31, are
// both at most 13, a window 14 cells square. With origin 20, column 5 gives 5 - 20 + 32 = 17,
// which is outside, and column 1 gives 13, which is inside.
TEST(BlockDebris, CellsOutsideTheVisibleWindowAreOverwrittenWithoutAParticle) {
    struct Case {
        int32_t origin_column, origin_row;
        int x, y;
        bool particle;
    };
    const Case cases[] = {
        {0, 0, 13, 13, true}, {0, 0, 14, 0, false}, {0, 0, 0, 14, false},
        {20, 0, 5, 0, false},   // 17 columns on after the wrap
        {20, 0, 1, 3, true},    // 13
        {30, 30, 1, 11, true},  // 3 and 13
        {30, 30, 12, 1, false},  // 14 and 3
    };
    for (const Case& c : cases) {
        DebrisBench b;
        b.m.write_u32(kRec + 0x2B20, static_cast<uint32_t>(c.origin_column));
        b.m.write_u32(kRec + 0x2B24, static_cast<uint32_t>(c.origin_row));
        b.m.set_cell(c.x, c.y, 0, 2 * 9);
        b.m.run(func_800A96CC, {static_cast<uint32_t>(c.x), static_cast<uint32_t>(c.y)});
        const std::string label = "origin " + std::to_string(c.origin_column) + "," + std::to_string(c.origin_row) + " cell " +
                                  std::to_string(c.x) + "," + std::to_string(c.y);
        EXPECT_EQ(b.m.cell(c.x, c.y, 0), 88) << label;
        EXPECT_EQ(b.m.read_u16(kInUse), c.particle ? 1 : 0) << label;
        EXPECT_EQ(b.stand_ins.calls_of(kBlockCorners).size(), c.particle ? 1u : 0u) << label;
    }
}

// A block centred on the origin has a squared length of 0, one far out a sum that wraps past
// 2^31: the direction then takes the conversion's defined value, and nothing else goes wrong.
TEST(BlockDebris, AZeroOrWrappedSquaredLengthGivesTheDefinedVelocity) {
    struct Case {
        const char* label;
        int centre[3];
    };
    // 3 * 30000 * 30000 is 2,700,000,000, which as a signed 32-bit sum is -1,594,967,296 and has
    // no real square root. With the centre at 0 the length to divide by is 0. The position does
    // not depend on the length, so it must still be right.
    const Case cases[] = {{"zero length", {0, 0, 0}}, {"sum wraps negative", {30000, 30000, 30000}}};
    for (const Case& c : cases) {
        DebrisBench b;
        for (int k = 0; k < 3; ++k) b.centre[k] = c.centre[k];
        b.m.set_cell(1, 1, 0, 2 * 9);
        b.m.run(func_800A96CC, {1, 1});
        const uint32_t r = particle(0);
        for (uint32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(b.m.read_u32(kVelocity + 4 * k), 0x80000000u) << c.label << " " << k;
            EXPECT_EQ(b.m.read_u32(r + 0x48 + 4 * k), 0x80000000u) << c.label << " " << k;
        }
        EXPECT_EQ(b.m.read_u32(r + 0x3C), static_cast<uint32_t>(c.centre[1]) << 16) << c.label;
        EXPECT_EQ(word(b.m, r), 45) << c.label;
    }
}

// Byte 15 of an N64 vertex is its alpha. On draw n the particle's alpha has fallen n - 1 times, so
// on the 45th it is 65535 - 44 * 1456 = 1471, whose upper byte is 5. The loop runs five frames
// past that, so a particle that lived too long would raise the count.
TEST(BlockDebris, WithOneTickAFrameTheParticleIsDrawnFortyFiveTimesLastWithAlphaFive) {
    DebrisBench b;
    b.stand_ins.returns(kFreeSlots, 1024);
    b.m.write_u32(guest_globals::kRetraceTicks, 1);
    b.m.set_cell(3, 4, 0, 2 * 9);
    b.m.run(func_800A96CC, {3, 4});
    int drawn = 0, last_alpha = -1;
    for (int frame = 0; frame < 50; ++frame) {
        b.m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        b.m.run(func_800A742C, {kVertices});
        // Four vertices mean that the quad was drawn. The test does not clear this count between
        // frames, so a total of 45 also depends on the guest routine setting it afresh on each
        // call.
        if (b.m.read_u32(guest_globals::kVertexCount) == 4) {
            ++drawn;
            last_alpha = b.m.read_u8(kVertices + 15);
        }
    }
    EXPECT_EQ(drawn, 45);
    EXPECT_EQ(last_alpha, 5);
    EXPECT_EQ(b.m.read_u16(kInUse), 0);
}

// ---- debris timers ----------------------------------------------------------------------

constexpr uint32_t kTimers = kRec + 1446;
// The 32 entries of 6 bytes end at 1446 + 192 = 1638, so the count byte follows the table
// directly.
constexpr uint32_t kTimerCount = kRec + 1638;
constexpr uint32_t kSoundPlayed = kRec + 1436;

// One player with a piece of kind 2 in object slot 5. With the breaks, the light column and the
// sound replaced, a test sees which calls are made, while the cells themselves stay as it set
// them.
struct TimerBench {
    TimerBench() {
        m.write_u16(kRec + 9138, 1);
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.write_u32(guest_globals::kObjectTable + 4 * 5, kObject);
        m.write_u16(kObject + 2, 2);  // the piece's kind
        stand_ins.set(kBreakPlain);
        stand_ins.set(kBreakLightColumn);
        stand_ins.set(kLightColumn, [this](uint8_t* rdram, recomp_context* ctx) {
            // Arguments five and six lie on the guest stack at sp + 16 and sp + 20, above the room
            // kept for the four register arguments.
            const auto stack = [&](int16_t o) { return mem_read_u32(rdram, addiu(ctx->gpr[reg::sp], o)); };
            column_colours.emplace_back(stack(16), stack(20));
        });
        stand_ins.set(kSound);
    }
    std::vector<std::pair<uint32_t, uint32_t>> column_colours;  // blue and mode of each light column
    // The mask starts 10 bytes into the object; i steps 6 bytes and j steps 2, so each i has three
    // halfwords, one for each j.
    void mask(int i, int j, int16_t v) { m.write_u16(kObject + 10 + 6 * static_cast<uint32_t>(i) + 2 * static_cast<uint32_t>(j), static_cast<uint16_t>(v)); }
    // An entry is the object slot as a halfword, column and row as bytes, then the ticks as a
    // halfword. A slot of -1 marks it empty, whatever the other four bytes hold.
    void timer(uint32_t e, int16_t object, uint8_t column, uint8_t row, uint16_t ticks) {
        m.write_u16(kTimers + 6 * e, static_cast<uint16_t>(object));
        m.write_u8(kTimers + 6 * e + 2, column);
        m.write_u8(kTimers + 6 * e + 3, row);
        m.write_u16(kTimers + 6 * e + 4, ticks);
    }
    std::vector<std::pair<uint32_t, uint32_t>> breaks(uint32_t address) const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& c : stand_ins.calls_of(address)) out.emplace_back(c.a0, c.a1);
        return out;
    }
    GameplayMachine m{false};
    StandIns stand_ins;
};

TEST(DebrisTimers, TheResetEmptiesAllThirtyTwoEntriesAndNothingElse) {
    TimerBench b;
    b.m.fill(kTimers, 6 * 32, 0x11);
    b.m.snapshot();
    b.m.call(func_800A91C4);
    std::vector<GuestRange> kinds;
    for (uint32_t e = 0; e < 32; ++e) {
        EXPECT_EQ(half(b.m, kTimers + 6 * e), -1) << e;
        EXPECT_EQ(b.m.read_bytes(kTimers + 6 * e + 2, 4), std::vector<uint8_t>(4, 0x11)) << e;
        kinds.push_back({kTimers + 6 * e, kTimers + 6 * e + 2});
    }
    EXPECT_TRUE(field_tests::changes_within(b.m, kinds));
}

TEST(DebrisTimers, SixtyTicksAtTwoAStepFireOnTheThirtiethStep) {
    TimerBench b;
    b.m.call(func_800A91C4);
    b.mask(0, 0, 1);
    b.m.set_cell(7, 8, 0, 2 * 9);
    // The count is 1 although the entry that fires is number 3: it switches the whole table on or
    // off and does not limit how far the scan goes.
    b.m.write_u8(kTimerCount, 1);
    b.timer(3, 5, 7, 8, 60);
    b.timer(9, -1, 7, 8, 1);  // empty: skipped however few its ticks
    b.m.write_u16(guest_globals::kFrameSteps, 2);
    // 29 steps of 2 take off 58 and leave 2. The 30th brings the ticks to 0, breaks the cell and
    // empties the entry, so a 31st step adds no second break.
    for (int step = 1; step <= 29; ++step) b.m.call(func_800A9DB8);
    EXPECT_EQ(b.m.read_u16(kTimers + 6 * 3 + 4), 2);
    EXPECT_TRUE(b.breaks(kBreakPlain).empty());
    b.m.call(func_800A9DB8);
    EXPECT_EQ(b.breaks(kBreakPlain), (std::vector<std::pair<uint32_t, uint32_t>>{{7, 8}}));
    EXPECT_EQ(half(b.m, kTimers + 6 * 3), -1);
    EXPECT_EQ(b.m.read_u16(kTimers + 6 * 9 + 4), 1);
    EXPECT_EQ(b.m.read_u8(kTimerCount), 1);  // the count is never lowered
    b.m.call(func_800A9DB8);
    EXPECT_EQ(b.breaks(kBreakPlain).size(), 1u);

    // With the fill count 0 no entry is looked at.
    b.timer(4, 5, 7, 8, 1);
    b.m.write_u8(kTimerCount, 0);
    b.m.call(func_800A9DB8);
    EXPECT_EQ(b.m.read_u16(kTimers + 6 * 4 + 4), 1);
    EXPECT_EQ(b.breaks(kBreakPlain).size(), 1u);
}

TEST(DebrisBreak, OnlyMaskedCellsStillHoldingThePiecesKindBreak) {
    for (const int16_t theme : {0, 4}) {
        TimerBench b;
        b.m.write_u16(guest_globals::kStageTheme, static_cast<uint16_t>(theme));
        // Column 254 (30 on the field), row 3: mask cells (0, 0), (1, 1), (2, 2) and (2, 0).
        b.mask(0, 0, 1);
        b.mask(1, 1, 2);
        b.mask(2, 2, 3);
        b.mask(2, 0, 4);
        b.m.set_cell(30, 3, 0, 2 * 9 + 1);
        b.m.set_cell(31, 4, 0, 3 * 9);  // another kind
        b.m.set_cell(0, 5, 0, 2 * 9 + 8);
        b.m.set_cell(0, 3, 0, 0);       // emptied meanwhile
        b.m.set_cell(31, 3, 0, 2 * 9);  // the piece's kind, but outside the mask
        // The slot is taken from the low 16 bits and the column and row from the low 8, so this is
        // slot 5, column 254, row 3.
        b.m.run(func_800A9BA8, {0xABCD0005, 0x1FE, 0x303});
        // Element (0, 0) is column 254, which is field column 30. Element (2, 2) is column 256,
        // which wraps to 0 as a byte, and its cell value 26 is the last one of kind 2, which runs
        // from 18 to 26. Element (1, 1) meets 27, kind 3, and (2, 0) meets an empty cell.
        const std::vector<std::pair<uint32_t, uint32_t>> expected = {{254, 3}, {0, 5}};
        if (theme != 4) {
            EXPECT_EQ(b.breaks(kBreakPlain), expected);
            EXPECT_TRUE(b.breaks(kBreakLightColumn).empty());
            EXPECT_TRUE(b.stand_ins.calls_of(kLightColumn).empty());
            continue;
        }
        // Theme 4: a white-yellow light column first, then the light-column break.
        EXPECT_TRUE(b.breaks(kBreakPlain).empty());
        EXPECT_EQ(b.breaks(kBreakLightColumn), expected);
        std::vector<uint32_t> order;
        for (const auto& c : b.stand_ins.calls()) {
            if (c.address != kSound) order.push_back(c.address);
        }
        EXPECT_EQ(order, (std::vector<uint32_t>{kLightColumn, kBreakLightColumn, kLightColumn, kBreakLightColumn}));
        const auto columns = b.stand_ins.calls_of(kLightColumn);
        EXPECT_EQ(columns[1].a0, 0u);
        EXPECT_EQ(columns[1].a1, 5u);
        EXPECT_EQ(columns[1].a2, 255u);
        EXPECT_EQ(columns[1].a3, 255u);
        EXPECT_EQ(b.column_colours, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0, 1}}));
    }
}

TEST(DebrisBreak, TheBreakSoundRules) {
    struct Case {
        int16_t theme;
        uint8_t played;
        int16_t players;
        int sound;  // 0 = none
    };
    // The sound is 31 with one player and 59 with two. Once the played byte is set, themes 3, 8
    // and 9 still sound, while themes 0 and 4 stay silent.
    const Case cases[] = {
        {0, 0, 1, 31}, {0, 1, 1, 0}, {0, 0, 2, 59}, {3, 1, 1, 31}, {8, 1, 2, 59}, {9, 1, 1, 31}, {4, 1, 1, 0}, {4, 0, 1, 31},
    };
    for (const Case& c : cases) {
        TimerBench b;  // an empty mask: nothing breaks, the rules hold all the same
        b.m.write_u16(guest_globals::kStageTheme, static_cast<uint16_t>(c.theme));
        b.m.write_u8(kSoundPlayed, c.played);
        b.m.write_u16(guest_globals::kPlayerCount, static_cast<uint16_t>(c.players));
        b.m.run(func_800A9BA8, {5, 0, 0});
        const std::string label = "theme " + std::to_string(c.theme) + " played " + std::to_string(c.played) + " players " +
                                  std::to_string(c.players);
        const auto sounds = b.stand_ins.calls_of(kSound);
        if (c.sound == 0) {
            EXPECT_TRUE(sounds.empty()) << label;
            EXPECT_EQ(b.m.read_u8(kSoundPlayed), c.played) << label;
            continue;
        }
        ASSERT_EQ(sounds.size(), 1u) << label;
        EXPECT_EQ(sounds[0].a0, guest_globals::kEffectPlayer) << label;
        EXPECT_EQ(sounds[0].a1, 0x800E2828u) << label;
        EXPECT_EQ(sounds[0].a2, static_cast<uint32_t>(c.sound)) << label;
        EXPECT_EQ(b.m.read_u8(kSoundPlayed), 1) << label;
    }
}

TEST(DebrisBreakDeathTest, AnEmptyObjectSlotEndsWithTheGuestFault) {
    // EXPECT_EXIT runs the block in a child process, so the bench is built inside it. Slot 5 holds
    // a null pointer, and using it must end the run with code 71 instead of carrying on with a
    // made-up object.
    EXPECT_EXIT(
        {
            TimerBench b;
            b.m.write_u32(guest_globals::kObjectTable + 4 * 5, 0);
            b.m.run(func_800A9BA8, {5, 0, 0});
        },
        ::testing::ExitedWithCode(71), "guest-memory-outside-image");
}

}  // namespace debris_test
}  // namespace

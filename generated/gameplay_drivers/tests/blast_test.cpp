/*
 * Follows the blast through its life: the start that schedules the removals and measures the ring
 * radius, the frame step that advances the clock and sweeps cells, the effects past frame 280, the
 * ring drawing between, and the end that restores sound, palette and empty cells. Clock, sweep
 * position and active flag live in the play record, and tests set them directly to enter the blast
 * at a chosen frame. Neighbouring routines are faked where a test needs their arguments, while the
 * ring geometry and display-list tests run the real drawing code and compare the words it writes.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "generated/gameplay_drivers/tests/drivers_test_support.h"

namespace {
namespace blast_test {

using namespace vantorelium::testkit;
using namespace gameplay::record;
using drivers_test::SceneModel;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kEffect = 0x8007D45C;
constexpr uint32_t kFadeBack = 0x800AE5EC;
constexpr uint32_t kTilt = 0x800B839C;
constexpr uint32_t kEventRoutine = 0x800AB4C8;
constexpr uint32_t kSurfaceVector = 0x80098D8C;
constexpr uint32_t kCountedColumn = 0x800C4260;
constexpr uint32_t kRing = 0x800C48D4;
constexpr uint32_t kSuspended = kRecord + 0x5A4;
constexpr uint32_t kChannel = 0x80280000;  // handle of the channel effect 34 plays on
// Sound status is reached through two steps: the handle's first word holds the address of the
// status byte. Stopping a sound must write the byte and leave that pointer alone.
constexpr uint32_t kChannelStatus = kChannel + 4;  // its status byte, which the handle's first word points at
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80330000;
constexpr uint32_t kSineTable = 0x800EA350;  // quarter wave, 1024 halfwords

struct Bench {
    Bench() : m(false), models(stand_ins) {
        for (const uint32_t a : {kFadeBack, kTilt, kEventRoutine}) stand_ins.set(a);
        // The faked sound routine returns this handle for any effect number, so a test can see
        // which handle the blast keeps.
        stand_ins.returns(kEffect, kChannel);
        m.write_u16(kRecord + kPlayerNumber, 1);
        m.write_u16(guest_globals::kFrameSteps, 1);
        m.write_u32(kRecord + kViewColumn, 20);
        m.write_u32(kRecord + kViewRow, 5);
        // The idle handle needs the same pointer layout as a real one, because the blast also
        // writes a status through it.
        m.write_u32(guest_globals::kDummySoundHandle, guest_globals::kDummySoundStatus);
        m.write_u32(kChannel, kChannelStatus);
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        m.write_u32(guest_globals::kVertexCursor, kVertices);
        // The scene-file word that the start passes on; it comes back in the recorded model load.
        m.write_u32(0x80103404, 0x80250000);
    }
    // Places the blast at `clock`, its sweep where that clock put it.
    void running_at(int32_t clock) {
        // The sweep position must match the clock, or the next step would sweep everything between
        // the two. The full sweep of 256 positions spans 431 frames: clock 100 gives 25600 / 431 =
        // 59.
        m.write_u8(kRecord + kBlastActive, 1);
        m.write_u32(kRecord + kBlastClock, static_cast<uint32_t>(clock));
        m.write_u16(kRecord + kBlastSweepPos, static_cast<uint16_t>(clock * 256 / 431));
    }
    void step(int16_t retraces) {
        m.write_u16(guest_globals::kFrameSteps, static_cast<uint16_t>(retraces));
        m.call(func_800C4EBC);
    }
    // Swept cells in call order, since the tests check the order as well as the set.
    std::vector<std::pair<int, int>> swept() const {
        std::vector<std::pair<int, int>> out;
        for (const auto& c : stand_ins.calls_of(kCountedColumn)) out.push_back({static_cast<int>(c.a0), static_cast<int>(c.a1)});
        return out;
    }
    std::vector<uint32_t> effects() const {
        std::vector<uint32_t> out;
        for (const auto& c : stand_ins.calls_of(kEffect)) out.push_back(c.a2);
        return out;
    }
    GameplayMachine m;
    StandIns stand_ins;
    drivers_test::SceneModels models;
};

// A surface-vector fake leaving (x, y, z) where the routine leaves its vector.
void surface_vector(Bench& b, int32_t x, int32_t y, int32_t z) {
    // The three values are captured by copy because the fake runs long after this function has
    // returned.
    b.stand_ins.set(kSurfaceVector, [x, y, z](uint8_t* rdram, recomp_context*) {
        mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint), static_cast<uint32_t>(x));
        mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 4), static_cast<uint32_t>(y));
        mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 8), static_cast<uint32_t>(z));
    });
}

TEST(Blast, StartSchedulesTheViewCentreAndMeasuresTheRings) {
    Bench b;
    surface_vector(b, 300, -400, 1200);
    b.m.write_u32(kRecord + kViewColumn, 28);  // centre (28 + 7) mod 32 = 3
    // Close to the top of a signed halfword, so the offset added later makes it wrap.
    b.m.write_u32(kRecord + kFocusX, 0x7F00);
    b.m.write_u32(kRecord + kFocusY, 0x0100);
    b.m.write_u8(kRecord + kSpecialLevel, 3);
    b.m.write_u8(kRecord + kBlastMark, 9);
    b.m.write_u8(kRecord + kBlastPalette, 1);
    b.m.write_u8(0x800E90BC, 0x42);  // palette 1's target of fade entry 3
    // Faked to count its calls; the real removals would bury what this test looks at.
    b.stand_ins.set(0x800C4654);
    b.m.call(func_800C5254);

    EXPECT_EQ(static_cast<int8_t>(b.m.read_u8(kRecord + kSpecialLevel)), -1);
    EXPECT_EQ(b.m.read_u8(kRecord + kBlastActive), 1);
    EXPECT_EQ(b.m.read_u32(kRecord + kBlastClock), 0u);
    // 0xFFFF is position -1, which lets the first frame start one place before the view's first
    // cell.
    EXPECT_EQ(b.m.read_u16(kRecord + kBlastSweepPos), 0xFFFF);
    EXPECT_EQ(b.m.read_u8(kRecord + kBlastMark), 0);
    EXPECT_EQ(b.m.read_u8(kRecord + kColourFades + 3 * 30 + 13), 0x42);
    EXPECT_EQ(b.m.read_u32(guest_globals::kSurfacePoint), 300u) << "the set-up's centre gave way to the vector";
    EXPECT_EQ(b.m.read_u16(guest_globals::kBlastDelayBase), 153);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(b.m.read_u8(kRecord + kCellCounters + k), 1) << k;

    const auto columns = b.stand_ins.calls_of(0x800C4654);
    // 17 x 17 columns from -8 to 8 on both axes, with the second argument changing fastest.
    ASSERT_EQ(columns.size(), 289u);
    EXPECT_EQ((std::pair{static_cast<int32_t>(columns.front().a0), static_cast<int32_t>(columns.front().a1)}), (std::pair{-8, -8}));
    EXPECT_EQ((std::pair{static_cast<int32_t>(columns[1].a0), static_cast<int32_t>(columns[1].a1)}), (std::pair{-8, -7}));
    EXPECT_EQ((std::pair{columns.back().a0, columns.back().a1}), (std::pair{8u, 8u}));

    ASSERT_EQ(b.models.loads.size(), 1u);
    EXPECT_EQ(b.models.loads[0], (SceneModel{0, 0, 0, 1, 0x80250000, 1, 0, 0x10000, 1, 0}));
    const auto vector = b.stand_ins.calls_of(kSurfaceVector);
    ASSERT_EQ(vector.size(), 1u);
    // Both focus coordinates arrive 0x200 higher: 0x7F00 becomes 0x8100, which is -0x7F00 as a
    // signed halfword, and 0x0100 becomes 0x300.
    EXPECT_EQ((std::vector<int32_t>{static_cast<int16_t>(vector[0].a0), static_cast<int16_t>(vector[0].a1),
                                    static_cast<int32_t>(vector[0].a2)}),
              (std::vector<int32_t>{-0x7F00, 0x300, 0x900}));
    // The length of the faked vector: 90000 + 160000 + 1440000 = 1690000, whose root is exactly
    // 1300.
    EXPECT_EQ(b.m.read_u16(guest_globals::kRingRadius), 1300);
    EXPECT_EQ(b.m.read_u8(kSuspended), 1);
    EXPECT_EQ(b.effects(), std::vector<uint32_t>{39});

    b.m.snapshot();
    b.m.call(func_800C5254);
    EXPECT_TRUE(b.m.only_changed({GameplayMachine::stack_range()})) << "a running blast is not started again";
}

TEST(Blast, SetUpCentresSevenCellsIntoTheViewAndSchedulesByDistance) {
    Bench b;
    std::vector<std::vector<int>> scheduled;
    // Records the cell, the delay in a3 and the fifth argument from the stack, which is the time
    // left after that delay. The two add up to the latest time, 408.
    b.stand_ins.set(0x800B4740, [&](uint8_t* rdram, recomp_context* ctx) {
        scheduled.push_back({static_cast<int>(ctx->gpr[reg::a0]), static_cast<int>(ctx->gpr[reg::a1]),
                             static_cast<int16_t>(ctx->gpr[reg::a3]), static_cast<int16_t>(lw(rdram, addiu(ctx->gpr[reg::sp], 16)))});
    });
    b.stand_ins.set(0x800AF424);
    b.m.write_u32(kRecord + kViewColumn, 30);
    b.m.write_u32(kRecord + kViewRow, 2);
    // A one-cell kind at the centre (5, 9) and three columns east; the window's latest times 255.
    const uint32_t kind = 0x80300000;
    b.m.write_u16(kind, 10);
    b.m.write_u16(kind + kPieceId, 1);
    b.m.write_u16(kind + 10, 1);
    b.m.write_u32(guest_globals::kKindObjectTable + 4, kind);
    // Filling the whole table with one value makes the result independent of which entries the
    // routine reads.
    for (uint32_t k = 0; k < 256; ++k) b.m.write_u8(0x800E9190 + k, 255);
    // The second piece is three columns from the centre, and 18 extra frames for it means 6 per
    // cell of distance.
    for (const int x : {5, 8}) {
        b.m.set_cell(x, 9, 1, 10);
        b.m.write_u8(b.m.height_address(x, 9), 1);
    }
    // Fills in the caller's object record as far as the set-up needs it: a 1 at +4 and the cell's
    // coordinates at +10 and +12.
    b.stand_ins.set(0x80093214, [](uint8_t* rdram, recomp_context* ctx) {
        mem_write_u16(rdram, guest_addr(static_cast<uint32_t>(ctx->gpr[reg::a0]) + 4), 1);
        mem_write_u16(rdram, guest_addr(static_cast<uint32_t>(ctx->gpr[reg::a0]) + 10), static_cast<uint16_t>(ctx->gpr[reg::a1]));
        mem_write_u16(rdram, guest_addr(static_cast<uint32_t>(ctx->gpr[reg::a0]) + 12), static_cast<uint16_t>(ctx->gpr[reg::a2]));
    });
    b.stand_ins.set(0x80092454);
    b.m.call(func_800C47F0);

    EXPECT_EQ(b.m.read_u32(guest_globals::kSurfacePoint), 5u) << "(30 + 7) mod 32";
    EXPECT_EQ(b.m.read_u32(guest_globals::kSurfacePoint + 4), 9u);
    // Latest time 255 / 2 + 281 = 408: the centre is due at 153, three cells east at 153 + 18.
    EXPECT_EQ(scheduled, (std::vector<std::vector<int>>{{5, 9, 153, 408 - 153}, {8, 9, 171, 408 - 171}}));
}

TEST(Blast, FirstFrameSweepsFromTheRowAboveTheQuadrants) {
    Bench b;
    b.stand_ins.set(kCountedColumn);
    b.running_at(0);
    // running_at(0) stores position 0, so the -1 that a real start leaves is written over it.
    b.m.write_u16(kRecord + kBlastSweepPos, 0xFFFF);
    b.m.write_u32(guest_globals::kVertexCount, 77);
    b.step(1);
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 0u);
    EXPECT_EQ(b.m.read_u32(kRecord + kBlastClock), 1u);
    EXPECT_EQ(b.m.read_u16(kRecord + kBlastSweepPos), 0);
    // o = -1: i = 15, j = -1 from the view's (20, 5); then o = 0.
    const std::vector<std::pair<int, int>> want = {{(20 + 15) % 32 + 16, 4}, {(20 + 15) % 32 + 16, 20}, {3, 20},
                                                   {20 + 16, 5},            {20 + 16, 21},            {20, 21}};
    // Once the position changes, the old one is swept again along with the new, here -1 and 0. A
    // position gives column o mod 16 and row o / 16 rounded down, and three calls for the
    // quadrants to the right, diagonally and below. The column wraps at 32 before 16 is added: 20
    // + 15 = 35 becomes 3, then 19.
    EXPECT_EQ(b.swept(), want);

    b.stand_ins.forget_calls();
    // An unchanged position sweeps nothing, so the old position is not repeated on such a frame.
    b.running_at(100);
    b.step(1);  // 101 * 256 / 431 = 59, as at 100: nothing swept
    EXPECT_TRUE(b.swept().empty());
}

TEST(Blast, LastFrameSweepsPastRowFifteenAndEnds) {
    Bench b;
    b.stand_ins.set(kCountedColumn);
    // 430 * 256 / 431 = 255, one short of the end; five more frames carry the clock past 431.
    b.running_at(430);  // sweep position 255
    b.m.write_u32(kRecord + kBlastSound, kChannel);
    b.m.write_u8(kChannelStatus, 1);
    b.m.write_u8(kRecord + kBlastPalette, 2);
    // A nonzero idle status shows that the end clears this byte too, not just the playing
    // channel's.
    b.m.write_u8(guest_globals::kDummySoundStatus, 5);
    b.step(5);  // 435: 435 * 256 / 431 = 258
    EXPECT_EQ(b.m.read_u16(kRecord + kBlastSweepPos), 258);
    const auto cells = b.swept();
    ASSERT_EQ(cells.size(), 12u) << "positions 255 to 258";
    // Positions past 255 are not cut off: 256 to 258 fall on row 16. The sums are passed on
    // unwrapped, so columns and rows above 31 reach the routine.
    EXPECT_EQ(cells[3], (std::pair{20 + 16, 5 + 16})) << "o = 256: i 0, row 16";
    EXPECT_EQ(cells[11], (std::pair{22, 37})) << "o = 258";

    EXPECT_EQ(b.m.read_u8(kChannelStatus), 0);
    EXPECT_EQ(b.m.read_u32(kChannel), kChannelStatus) << "the handle itself stays whole";
    EXPECT_EQ(b.m.read_u32(kRecord + kBlastSound), guest_globals::kDummySoundHandle);
    EXPECT_EQ(b.m.read_u8(guest_globals::kDummySoundStatus), 0);
    EXPECT_EQ(b.m.read_u32(guest_globals::kDummySoundHandle), guest_globals::kDummySoundStatus)
        << "the idle handle still points at its status byte";
    EXPECT_EQ(b.stand_ins.calls_of(kFadeBack).size(), 1u);
    EXPECT_EQ(b.m.read_u8(kRecord + kBlastActive), 0);
    EXPECT_EQ(b.m.read_u8(kRecord + kBlastPalette), 0);
    EXPECT_TRUE(b.stand_ins.calls_of(kEventRoutine).empty()) << "no refill without the stage flag";
}

TEST(Blast, EndRefillsEmptyLayerOneCellsWithTheStageFlag) {
    Bench b;
    b.stand_ins.set(kCountedColumn);
    // Clock 431 and 432 both give position 256, so this frame ends the blast without sweeping.
    b.running_at(431);
    // The end writes through the stored sound handle, so it has to point at a valid one.
    b.m.write_u32(kRecord + kBlastSound, kChannel);
    b.m.write_u8(guest_globals::kStageFlagByte, 1);
    for (int j = 0; j < 16; ++j) {
        for (int i = 0; i < 16; ++i) {
            // Fills the odd cell of each 2 x 2 block in the 32 x 32 field, leaving out (7, 1) and
            // (31, 19).
            if (!(i == 3 && j == 0) && !(i == 15 && j == 9)) b.m.set_cell(2 * i + 1, 2 * j + 1, 1, 5);
        }
    }
    b.m.set_cell(6, 0, 1, 5);  // even cells do not count
    b.step(1);
    std::vector<std::vector<uint32_t>> got;
    for (const auto& c : b.stand_ins.calls_of(kEventRoutine)) got.push_back({c.a0, c.a1, c.a2, c.a3});
    // The refill is given the even corner of the block whose odd cell was empty: (7, 1) gives 6, 0
    // and (31, 19) gives 30, 18. The filled cell at (6, 0) does not hold it back.
    EXPECT_EQ(got, (std::vector<std::vector<uint32_t>>{{0x80131F78, 6, 0, 0}, {0x80131F78, 30, 18, 0}}));
}

TEST(Blast, EffectsOfFrameTwoEightyPlayOnce) {
    Bench b;
    b.stand_ins.set(kCountedColumn);
    // The frame runs from 279 to 284 and so crosses 280. The next one starts beyond it and must
    // stay silent.
    b.running_at(279);
    b.step(5);
    EXPECT_EQ(b.effects(), (std::vector<uint32_t>{33, 34}));
    // The handle returned for effect 34 is kept in the record so that the end of the blast can
    // stop that sound.
    EXPECT_EQ(b.m.read_u32(kRecord + kBlastSound), kChannel);
    EXPECT_EQ(b.m.read_u8(kChannelStatus), 1);
    EXPECT_EQ(b.m.read_u32(kChannel), kChannelStatus);
    EXPECT_EQ(b.stand_ins.calls_of(kTilt).size(), 1u);
    b.step(5);
    EXPECT_EQ(b.effects().size(), 2u);

}

TEST(Blast, EffectsNeedAFrameThatEndsPastTwoEighty) {
    Bench b;
    b.stand_ins.set(kCountedColumn);
    b.running_at(275);
    b.step(5);
    EXPECT_TRUE(b.effects().empty()) << "ending at 280 is not past it";
    // This frame starts at exactly 280 and ends at 281. Together with the case above, the effects
    // play when the start is at most 280 and the end is greater.
    b.step(1);
    EXPECT_EQ(b.effects(), (std::vector<uint32_t>{33, 34})) << "a frame starting at 280 still passes it";
}

TEST(Blast, RingGateAndPhases) {
    {
        Bench b;
        b.stand_ins.set(kRing);
        for (const auto& [clock, drawn] : {std::pair{153, false}, std::pair{154, true}, std::pair{280, true}, std::pair{281, false}}) {
            const uint32_t head = b.m.read_u32(guest_globals::kDisplayListHead);
            b.running_at(clock);
            b.m.call(func_800C4E78);
            // The ring routine is faked and emits nothing, so a drawn frame advances the head by
            // just the 12 set-up commands of 8 bytes.
            EXPECT_EQ(b.m.read_u32(guest_globals::kDisplayListHead), drawn ? head + 12 * 8 : head) << clock;
        }
    }

    Bench r;
    r.stand_ins.set(kRing);
    // The leading ring's phase is 256 per frame after 153: 155 gives 2 * 256 = 512. Each later
    // ring trails by another 256, so phases are negative in the first frames and are passed on
    // that way.
    for (const auto& [clock, q] : {std::pair{154, 256}, std::pair{155, 512}, std::pair{280, 127 * 256}}) {
        r.stand_ins.forget_calls();
        r.running_at(clock);
        r.m.call(func_800C4C78);
        std::vector<std::pair<int32_t, uint32_t>> got;
        for (const auto& c : r.stand_ins.calls_of(kRing)) got.push_back({static_cast<int32_t>(c.a0), c.a1});
        EXPECT_EQ(got, (std::vector<std::pair<int32_t, uint32_t>>{{q, 0}, {q - 256, 1}, {q - 512, 2}, {q - 768, 3}}))
            << clock;
    }
}

TEST(Blast, RingPassCommandsWordForWord) {
    Bench b;
    b.running_at(200);
    // The texture pointer the pass loads; it must reappear as the second word of the 0xFD700000
    // command.
    b.m.write_u32(0x80134BF4, 0x80456780);
    b.m.call(func_800C4C78);
    const std::vector<uint32_t> head = {
        0xE7000000, 0,          0xFC121824, 0xFF33FFFF, 0xB900031D, 0x00504A50, 0xB6000000, 0x001F3205,
        0xB7000000, 0x00000005, 0xFD700000, 0x80456780, 0xF5700000, 0x07054150, 0xE6000000, 0,
        0xF3000000, 0x071FF200, 0xE7000000, 0,          0xF5680800, 0x00054150, 0xF2000000, 0x0007C07C};
    std::vector<uint32_t> got;
    for (uint32_t k = 0; k < head.size(); ++k) got.push_back(b.m.read_u32(kDisplayList + 4 * k));
    EXPECT_EQ(got, head);
    // Then 4 rings x 32 squares of three commands each.
    for (uint32_t square = 0; square < 128; ++square) {
        const uint32_t at = kDisplayList + 12 * 8 + 24 * square;
        // Loads four vertices of 16 bytes, the 0x40 in the low half, so the address moves on by 64
        // per square.
        ASSERT_EQ(b.m.read_u32(at), 0x04300040u) << square;
        ASSERT_EQ(b.m.read_u32(at + 4), kVertices + 64 * square) << square;
        ASSERT_EQ(b.m.read_u32(at + 8), 0xBF000000u);
        // Triangle indices are stored times 10: 0x00, 0x0A, 0x14 is vertices 0, 1, 2, and the
        // second triangle's 0x14, 0x1E, 0x00 is 2, 3, 0.
        ASSERT_EQ(b.m.read_u32(at + 12), 0x00000A14u);
        ASSERT_EQ(b.m.read_u32(at + 16), 0xBF000000u);
        ASSERT_EQ(b.m.read_u32(at + 20), 0x02141E00u);
    }
    EXPECT_EQ(b.m.read_u32(guest_globals::kDisplayListHead), kDisplayList + (12 + 3 * 128) * 8);
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCursor), kVertices + 128 * 64);
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 512u);
}

TEST(Blast, RingSquaresLieOnTheSphere) {
    Bench b;
    // A table whose last entry is 0x7FFF: sine and cosine of quarter turns are exact.
    for (uint32_t k = 0; k < 1024; ++k) b.m.write_u16(kSineTable + 2 * k, static_cast<uint16_t>(k * 32));
    b.m.write_u16(kSineTable + 2 * 1023, 0x7FFF);
    b.m.write_u16(guest_globals::kRingRadius, 1024);

    struct Square {
        uint32_t index;
        int16_t x, y, z;
    };
    struct Case {
        const char* label;
        int32_t phase;
        uint32_t ring;
        int16_t w;
        uint8_t alpha;
        std::vector<Square> squares;
    };
    // Size and alpha shrink with the ring index: half-width 64 - 16 * ring and alpha 128 - 32 *
    // ring. Phase 0x4000 is a quarter turn from the pole. Phases below 0 or beyond 0x8000 are held
    // at the nearer pole.
    const std::vector<Case> cases = {
        // At the pole every square sits at (0, 0): ring 3 starts there while its phase is negative.
        {"pole, negative phase", -512, 3, 16, 32, {{0, 0, 0, 1023}, {8, 0, 0, 1023}}},
        {"past the far pole", 0x9000, 0, 64, 128, {{0, 0, 0, -1024}}},
        // On the equator rho = 1023; sine and cosine shift arithmetically (-1022.97 gives -1023).
        {"equator", 0x4000, 1, 48, 96, {{0, 0, 1022, 0}, {8, 1022, 0, 0}, {16, 0, -1023, 0}, {24, -1023, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Rewound for each case so that square n starts at kVertices + 64 * n.
        b.m.write_u32(guest_globals::kVertexCursor, kVertices);
        b.m.write_u32(guest_globals::kVertexCount, 0);
        b.m.run(func_800C48D4, {static_cast<uint32_t>(c.phase), c.ring});
        EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 128u);
        // A ring has 32 squares, so indices 0, 8, 16 and 24 are quarter turns apart.
        for (const Square& s : c.squares) {
            const uint32_t v = kVertices + 64 * s.index;
            // Sign of the x and y offset, then the two texture coordinates. The four corners share
            // one z, so a square stays parallel to the x-y plane wherever it sits on the sphere.
            const int corners[4][4] = {{-1, -1, 0, 0}, {1, -1, 0x7C0, 0}, {1, 1, 0x7C0, 0x7C0}, {-1, 1, 0, 0x7C0}};
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t at = v + 16 * k;
                EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(at)), s.x + corners[k][0] * c.w) << s.index << "/" << k;
                EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(at + 2)), s.y + corners[k][1] * c.w) << s.index << "/" << k;
                EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(at + 4)), s.z);
                EXPECT_EQ(b.m.read_u16(at + 8), corners[k][2]);
                EXPECT_EQ(b.m.read_u16(at + 10), corners[k][3]);
                EXPECT_EQ(b.m.read_u32(at + 12), 0xFFFFFF00u | c.alpha);
            }
        }
    }
}

TEST(Blast, NegativeRingRadiusStoresMinusOne) {
    Bench b;
    // 50000 squared is 2500000000, which reads as -1794967296 in a signed word. There is no real
    // root, and the stored radius must be 0xFFFF.
    surface_vector(b, 50000, 0, 0);  // the squared sum wraps negative in 32 bits
    b.stand_ins.set(0x800C4654);
    b.m.call(func_800C5254);
    EXPECT_EQ(b.m.read_u16(guest_globals::kRingRadius), 0xFFFF);
}

}  // namespace blast_test
}  // namespace

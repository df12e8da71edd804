/*
 * Checks markers that are launched into one of three slots, fly along a curved path and, on
 * landing, start a quad and place something at a cell. The bench replaces the surface, quad and
 * placing routines, fills in two player records and the globals, and resets the slots before each
 * test. Launch tests call the slot, path and pending-count routines directly. Pass tests skip the
 * launch: a helper writes a marker in flight into slot 0, and the per-frame pass then draws, moves
 * and lands it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace {
namespace flying_markers_test {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kRecord2 = 0x80113488;
constexpr uint32_t kSlots = 0x8013D380;
// Three 76-byte slots end at 0x8013D380 + 228 = 0x8013D464, where three free-list bytes begin; the
// count of used slots follows them at 0x8013D467.
constexpr uint32_t kFree = 0x8013D464;
constexpr uint32_t kCount = 0x8013D467;
constexpr uint32_t kSurface = 0x80098D8C;
constexpr uint32_t kRandom = 0x80081E90;
constexpr uint32_t kQuad = 0x800BA5D0;
constexpr uint32_t kPlace = 0x80093A00;
constexpr uint32_t kQuadEntry = 0x80310000;
constexpr uint32_t kLaunchPoint = 0x80160C28;
constexpr uint32_t kMid = 0x80160C84;
constexpr uint32_t kEnd = 0x80160C90;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80330000;

// Within a slot, bytes 1 and 2 are kind and owner and bytes 3 to 5 the landing cell. Three words
// at 8 are the drawn position and byte 20 tells whether it is visible. The words at 32, 44 and 56
// are position, velocity and acceleration with 16 fraction bits; the halfword at 68 counts ticks,
// and bytes 70 to 72 are the colour.
uint32_t slot(int i) { return kSlots + 76 * static_cast<uint32_t>(i); }

struct Bench {
    Bench() : m(false), players(stand_ins) {
        // The surface point of (x, y, lift) is (x, y, lift), always visible.
        stand_ins.set(kSurface, [](uint8_t* rdram, recomp_context* ctx) {
            for (int k = 0; k < 3; ++k) {
                // The arguments are signed halfwords, so they are sign-extended before being
                // stored as words; a negative coordinate would otherwise turn into a large
                // positive one.
                mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 4 * k),
                              static_cast<uint32_t>(static_cast<int16_t>(ctx->gpr[reg::a0 + k])));
            }
            ctx->gpr[reg::v0] = 0;
        });
        stand_ins.returns(kQuad, kQuadEntry);
        stand_ins.set(kPlace);
        m.write_u16(kRecord + 9138, 1);
        m.write_u16(kRecord2 + 9138, 2);
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.write_u16(guest_globals::kGameMode, 1);
        m.write_u16(guest_globals::kFrameSteps, 1);
        m.write_f32(kRecord + 9248, 3000.0f);
        m.write_f32(kRecord + 9276, 584.0f);  // projection distance 2048
        // Landing cells are measured from this cell (20, 3), modulo 32. The farthest landing
        // offset is 11, and 20 + 11 = 31 just avoids wrapping.
        m.write_u32(kRecord + 11056, 20);
        m.write_u32(kRecord + 11060, 3);
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        m.write_u32(guest_globals::kVertexCursor, kVertices);
        m.write_u16(guest_globals::kPlayFadeLevel, 255);
        m.call(func_800C1604);
    }
    GameplayMachine m;
    StandIns stand_ins;
    PlayerSwitchFake players;
};

TEST(FlyingMarkers, SlotsAreHandedOutAndFreed) {
    Bench b;
    for (int n = 0; n < 4; ++n) b.m.run(func_800C18F8, {0x103});  // kind 3: a slot without a path
    EXPECT_EQ(b.m.read_u8(kCount), 3) << "the fourth launch is dropped";
    EXPECT_EQ(b.m.read_u8(slot(2) + 1), 3);
    EXPECT_EQ(b.m.read_u8(slot(2) + 2), 1);
    EXPECT_EQ(b.m.read_u16(slot(2) + 68), 30);
    EXPECT_EQ(b.m.read_u8(slot(2) + 72), 255);

    // Freeing lowers the count from 3 to 2 and stores the slot's index in free-list byte 2, the
    // place the next launch reads. That is why slot 1 comes back first.
    b.m.run(func_800C1F30, {slot(1)});
    EXPECT_EQ(b.m.read_u8(kCount), 2);
    EXPECT_EQ(b.m.read_u8(kFree + 2), 1);
    EXPECT_EQ(b.m.read_u8(slot(1) + 1), 0);
    b.m.snapshot();
    // A second free of the same slot must not store its index again, or two later launches could
    // be given one slot.
    b.m.run(func_800C1F30, {slot(1)});
    EXPECT_TRUE(b.m.only_changed({GameplayMachine::stack_range()})) << "freeing a free slot changes nothing";
    b.m.run(func_800C18F8, {2});
    EXPECT_EQ(b.m.read_u8(slot(1) + 1), 2) << "the freed slot is the next one handed out";

    b.m.call(func_800C1604);
    EXPECT_EQ(b.m.read_u8(kCount), 0);
    b.m.snapshot();
    b.m.run(func_800C1F30, {slot(0)});
    EXPECT_TRUE(b.m.only_changed({GameplayMachine::stack_range()})) << "nothing is freed while the count is 0";
}

TEST(FlyingMarkers, LandingCellsKeepOneAxisNearTheEdge) {
    Bench b;
    // The landing cell depends on random draws, so the check is repeated 24 times with kinds 1 and
    // 2 in turn. The reset in each round puts the launch into slot 0 again.
    for (int n = 0; n < 24; ++n) {
        b.m.call(func_800C1604);
        b.m.run(func_800C18F8, {static_cast<uint32_t>(1 + n % 2)});
        // Masking with 31 gives the offset modulo 32 even when the cell number is smaller than the
        // origin: cell 2 from 20 gives 14.
        const int dx = (b.m.read_u8(slot(0) + 3) - 20) & 31;
        const int dy = (b.m.read_u8(slot(0) + 4) - 3) & 31;
        const auto edge = [](int d) { return d == 4 || d == 5 || d == 10 || d == 11; };
        EXPECT_TRUE(edge(dx) || edge(dy)) << dx << ", " << dy;
        EXPECT_TRUE(dx >= 4 && dx <= 11 && dy >= 4 && dy <= 11) << dx << ", " << dy;
        // The end point lies within 16 cells of the launch point on each axis.
        EXPECT_LE(std::abs(static_cast<int32_t>(b.m.read_u32(kEnd) - b.m.read_u32(kLaunchPoint))), 0x1000);
        // The end point's second word is compared with the third word of the launch point, as the
        // two points keep that axis at different places.
        EXPECT_LE(std::abs(static_cast<int32_t>(b.m.read_u32(kEnd + 4) - b.m.read_u32(kLaunchPoint + 8))), 0x1000);
        // A cell is 256 units and the field repeats after 32 cells, or 0x2000 units. The end point
        // may lie in a neighbouring repeat, so only its remainder has to match the cell.
        EXPECT_EQ(b.m.read_u32(kEnd) & 0x1FFF, static_cast<uint32_t>(b.m.read_u8(slot(0) + 3)) << 8);
    }
}

TEST(FlyingMarkers, GameModeThreeLandsAtAFixedCellAfterTheDraws) {
    Bench b;
    b.stand_ins.returns(kRandom, 1);
    b.m.write_u16(guest_globals::kGameMode, 3);
    b.m.write_u32(kRecord + 11056, 30);
    b.m.run(func_800C18F8, {1});
    // The three random draws are still made although the cell is fixed, so later users of the
    // random sequence see the same values as in other modes.
    EXPECT_EQ(b.stand_ins.calls_of(kRandom).size(), 3u);
    EXPECT_EQ(b.m.read_u8(slot(0) + 3), 3) << "(30 + 5) mod 32";
    EXPECT_EQ(b.m.read_u8(slot(0) + 4), 7);
    EXPECT_EQ(b.m.read_u8(slot(0) + 5), 2);
    EXPECT_EQ(b.m.read_u32(kEnd + 8), 512u);
}

TEST(FlyingMarkers, PathPassesTheMiddleAndEndPoints) {
    for (const int n : {30, 60}) {
        SCOPED_TRACE(n);
        Bench b;
        const int32_t p0[3] = {0x0800, 0x0300, 0x2000}, p1[3] = {0x0C00, 0x0900, 0x1000}, p2[3] = {0x1400, 0x0A00, 0x0200};
        for (uint32_t k = 0; k < 3; ++k) {
            b.m.write_u32(guest_globals::kSurfacePoint + 4 * k, static_cast<uint32_t>(p0[k]));
            b.m.write_u32(kMid + 4 * k, static_cast<uint32_t>(p1[k]));
            b.m.write_u32(kEnd + 4 * k, static_cast<uint32_t>(p2[k]));
        }
        b.m.write_u16(slot(0) + 68, static_cast<uint16_t>(n));
        b.m.run(func_800C1654, {slot(0)});
        // The path is a parabola per axis that meets the middle point at half time and the end
        // point at full time. On the first axis with n = 30, the velocity is 1024 / 30 = 34.13 and
        // the acceleration 4 x 1024 / 900 = 4.55, so tick 15 gives 2048 + 512 + 512 = 3072.
        const int64_t h = n / 2;
        for (uint32_t k = 0; k < 3; ++k) {
            const int64_t pos = static_cast<int32_t>(b.m.read_u32(slot(0) + 32 + 4 * k));
            const int64_t v = static_cast<int32_t>(b.m.read_u32(slot(0) + 44 + 4 * k));
            const int64_t a = static_cast<int32_t>(b.m.read_u32(slot(0) + 56 + 4 * k));
            EXPECT_EQ(pos, int64_t{p0[k]} << 16);
            EXPECT_NEAR(static_cast<double>(pos + h * v + h * h * a / 2) / 65536.0, p1[k], 0.01) << k;
            // The tolerance is wider here because rounding grows with time squared: one lost unit
            // of acceleration costs 450 / 65536 = 0.007 at tick 30 but 1800 / 65536 = 0.027 at
            // tick 60.
            EXPECT_NEAR(static_cast<double>(pos + n * v + n * n * a / 2) / 65536.0, p2[k], 0.05) << k;
        }
    }
}

TEST(FlyingMarkers, PendingLaunchCounts) {
    Bench b;
    b.m.run(func_800C1E38, {3});
    b.m.run(func_800C1E38, {0});
    // Neither 0 nor 0xFFFF, which is -1 as a halfword, changes the pending count, so it stays at
    // 3.
    b.m.run(func_800C1E38, {0xFFFF});
    EXPECT_EQ(b.m.read_u16(kRecord + 1440), 3);
    // Just the low byte of the second argument selects the player: 0x102 means player 2.
    b.m.run(func_800C1EB0, {2, 0x102});
    EXPECT_EQ(b.m.read_u16(kRecord2 + 1442), 2) << "player 2 selected, then restored";
    EXPECT_EQ(b.m.read_u32(guest_globals::kCurrentPlayRecord), kRecord);
    for (const uint16_t mode : {3, 4}) {
        b.m.write_u16(guest_globals::kGameMode, mode);
        b.m.run(func_800C1EB0, {5, 1});
        EXPECT_EQ(b.m.read_u16(kRecord + 1442), 0) << mode;
    }
    b.m.run(func_800C1E38, {3});
    EXPECT_EQ(b.m.read_u16(kRecord + 1440), 3) << "mode 4 adds nothing";
}

// A marker in flight in slot 0: kind, owner, 30 ticks, 1 cell per tick along x.
void flying(Bench& b, uint8_t kind, uint8_t owner) {
    // The count must not be 0: freeing does nothing then, and the marker would keep its slot after
    // landing.
    b.m.write_u8(kCount, 1);
    b.m.write_u8(slot(0) + 1, kind);
    b.m.write_u8(slot(0) + 2, owner);
    b.m.write_bytes(slot(0) + 3, {9, 10, 2});
    b.m.write_u32(slot(0) + 32, 0x0100u << 16);
    b.m.write_u32(slot(0) + 36, 0x0200u << 16);
    b.m.write_u32(slot(0) + 40, 0x0300u << 16);
    b.m.write_u32(slot(0) + 44, 256u << 16);
    b.m.write_u16(slot(0) + 68, 30);
    // Each colour byte equals its own offset, 70 to 72 or 0x46 to 0x48, so swapped channels would
    // show in the vertex colour.
    for (const uint8_t c : {70, 71, 72}) b.m.write_u8(slot(0) + c, static_cast<uint8_t>(c));
}

TEST(FlyingMarkerPass, LandsInFrameTwentyNineAfterTwentyEightAdvances) {
    for (const uint8_t kind : {1, 2}) {
        SCOPED_TRACE(int{kind});
        Bench b;
        flying(b, kind, 1);
        int frames = 0;
        while (b.m.read_u8(slot(0) + 1) != 0 && frames < 40) {
            // Both cursors are rewound in each round, so after the loop the buffers start with the
            // output of the landing frame.
            b.m.write_u32(guest_globals::kVertexCursor, kVertices);
            b.m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
            b.m.call(func_800C25FC);
            ++frames;
        }
        EXPECT_EQ(frames, 29);
        EXPECT_EQ(b.m.read_u8(kCount), 0);
        EXPECT_EQ(b.m.read_u16(kQuadEntry + 2), 0x0100 + 28 * 256) << "the quad starts where the marker was drawn";
        EXPECT_EQ(b.m.read_u16(kQuadEntry + 4), 0x0200);
        EXPECT_EQ(b.m.read_u32(kQuadEntry + 12), 0x1999u);
        EXPECT_EQ(b.m.read_u32(kQuadEntry + 16), 0x00C00000u);
        EXPECT_EQ(b.m.read_u32(kQuadEntry + 20), 0xFFF66667u);
        EXPECT_EQ(b.m.read_u16(kQuadEntry + 24), 20);
        const auto place = b.stand_ins.calls_of(kPlace);
        ASSERT_EQ(place.size(), 1u);
        EXPECT_EQ((std::vector<uint32_t>{place[0].a0, place[0].a1, place[0].a2, place[0].a3}),
                  (std::vector<uint32_t>{9, 10, 2, kind == 1 ? 1u : 0u}));
        // The last frame drew the sprite at the drawn position in the marker's colour.
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kVertices)), 0x0100 + 28 * 256 - 16);
        EXPECT_EQ(b.m.read_u32(kVertices + 12), 0x46474800u | 0xFF);
        // The set-up takes 14 commands of 8 bytes, so the sprite's first command, the vertex load,
        // is found right behind them.
        EXPECT_EQ(b.m.read_u32(kDisplayList + 14 * 8), 0x04300040u);
    }
}

TEST(FlyingMarkerPass, FadedSceneAndOtherPlayersMarkersStayPut) {
    Bench b;
    flying(b, 1, 1);
    b.m.write_u16(guest_globals::kPlayFadeLevel, 0);
    // A non-zero count makes the reset visible: a faded scene still clears the vertex count, but
    // leaves the marker and the display list alone.
    b.m.write_u32(guest_globals::kVertexCount, 9);
    b.m.snapshot();
    b.m.call(func_800C25FC);
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 0u);
    EXPECT_TRUE(b.m.only_changed({{guest_globals::kVertexCount, guest_globals::kVertexCount + 4}, GameplayMachine::stack_range()}));

    Bench other;
    flying(other, 1, 2);
    other.m.call(func_800C25FC);
    EXPECT_EQ(other.m.read_u16(slot(0) + 68), 30);
    EXPECT_EQ(other.m.read_u32(guest_globals::kDisplayListHead), kDisplayList + 14 * 8) << "set-up only";
}

TEST(FlyingMarkerPass, AnInvisibleMarkerDrawsNothingButFlies) {
    Bench b;
    b.stand_ins.returns(kSurface, 1);
    flying(b, 2, 1);
    b.m.write_u32(guest_globals::kSurfacePoint, 77);
    b.m.call(func_800C25FC);
    EXPECT_EQ(b.m.read_u8(slot(0) + 20), 0);
    EXPECT_EQ(b.m.read_u32(slot(0) + 8), 77u) << "the drawn position keeps what the surface routine left";
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 0u);
    EXPECT_EQ(b.m.read_u16(slot(0) + 68), 29);
    EXPECT_EQ(b.m.read_u32(slot(0) + 32), (0x0100u + 256) << 16);
}

}  // namespace flying_markers_test
}  // namespace

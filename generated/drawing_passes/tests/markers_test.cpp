/*
 * Checks three effect passes by reading back the vertices, display list commands and record fields
 * they leave in guest memory. Bobbing markers and glints are first added to lists of eight and
 * then drawn by a pass, while an arriving piece is started once and advanced by repeated passes
 * until its life byte is 0. The surface routine is a fake that either reports a position as out of
 * view or turns it into a point, so tests choose visibility by coordinate and brightness through
 * the shared sum. Arrival builds on the same bench and adds a scripted random source and a record
 * of the faces drawn.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace markers_test {

namespace {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kSurface = 0x80098D8C;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80330000;
constexpr uint32_t kSineTable = 0x800EA350;
constexpr uint32_t kNormal0 = 0x8015F7EA;
constexpr uint32_t kMarkers = kRecord + 1990;
constexpr uint32_t kGlints = kRecord + 370;

// Eight slots of 44 bytes end at offset 1990 + 352 = 2342, exactly where the marker count is kept,
// so a write into a ninth slot would land on the count and beyond.
uint32_t marker(int n) { return kMarkers + 44 * static_cast<uint32_t>(n); }

// The head, cursor and list addresses are set before a test calls a pass, so expected commands and
// vertices can be addressed from fixed starts.
struct Bench {
    Bench() : m(false) {
        m.write_u16(guest_globals::kFrameSteps, 5);
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        m.write_u32(guest_globals::kVertexCursor, kVertices);
        m.write_u32(0x801326DC, 0x80456000);
        // Every position is visible at surface point (x, y, lift) unless its x is 0x7F00;
        // the direction heights sum to `sum`.
        stand_ins.set(kSurface, [this](uint8_t* rdram, recomp_context* ctx) {
            // A result of 1 means out of view. The point is left unwritten then, so a pass that
            // ignored the result would draw stale coordinates.
            if (static_cast<int16_t>(ctx->gpr[reg::a0]) == 0x7F00) {
                ctx->gpr[reg::v0] = 1;
                return;
            }
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint), static_cast<uint32_t>(ctx->gpr[reg::a0] >> 4));
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 4), static_cast<uint32_t>(ctx->gpr[reg::a1] >> 4));
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 8), static_cast<uint32_t>(static_cast<int16_t>(ctx->gpr[reg::a2])));
            // The whole sum goes into a single height, and it is read when the fake is called, so
            // a test can change the brightness between passes.
            mem_write_u16(rdram, guest_addr(kNormal0), static_cast<uint16_t>(sum));
            ctx->gpr[reg::v0] = 0;
        });
    }
    uint32_t head() const { return m.read_u32(guest_globals::kDisplayListHead); }
    GameplayMachine m;
    StandIns stand_ins;
    int16_t sum = 400;
};

TEST(BobbingMarkers, AddsUpToEight) {
    Bench b;
    // The last two arguments are the ends of the bob, here -256 and 768. Half their distance, 512,
    // is the amplitude stored at offset 34.
    for (int n = 0; n < 9; ++n) b.m.run(func_800C04B8, {static_cast<uint32_t>(0x100 * n), 0x200, 0xFFFFFF00, 0x300});
    EXPECT_EQ(b.m.read_u8(kRecord + 2342), 8);
    EXPECT_EQ(b.m.read_u16(marker(7) + 38), 0x700);
    EXPECT_EQ(b.m.read_u16(marker(7) + 42), 0x100) << "middle of -256 and 768";
    EXPECT_EQ(b.m.read_u16(marker(7) + 34), 0x200);
    EXPECT_EQ(b.m.read_u16(kRecord + 1990 + 44 * 8 + 38), 0) << "the ninth is ignored";
    b.m.call(func_800C04A8);
    EXPECT_EQ(b.m.read_u8(kRecord + 2342), 0);
}

TEST(BobbingMarkers, BobTrailAndFade) {
    Bench b;
    // A straight ramp replaces the sine, so each entry shows which index was read.
    for (uint32_t k = 0; k < 1024; ++k) b.m.write_u16(kSineTable + 2 * k, static_cast<uint16_t>(k * 32));
    b.m.run(func_800C04B8, {0x200, 0x300, 0, 0x200});
    b.m.write_u16(marker(0) + 32, 0x4000 - 1057);  // the next frame's angle is a quarter turn

    b.m.call(func_800C090C);
    const auto first = b.stand_ins.calls_of(kSurface);
    ASSERT_EQ(first.size(), 1u);
    // The angle is used before it advances: 0x3BDF >> 4 is entry 957, holding 30624, and 256 *
    // 30624 >> 15 is 239, so the lift is 256 + 239 = 495.
    EXPECT_EQ(static_cast<int16_t>(first[0].a2), 0x100 + ((0x100 * ((0x3BDF >> 4) * 32)) >> 15)) << "middle + amplitude x sine";
    EXPECT_EQ(b.m.read_u16(marker(0) + 32), 0x4000) << "+1057 per frame whatever the ticks";
    EXPECT_EQ(b.m.read_u8(marker(0) + 36), 1);
    // The point was written at sum / 4 = 100 (x 16), drawn with alpha 100, then dimmed by 512.
    EXPECT_EQ(b.m.read_u8(kVertices + 15), 100);
    // Brightness is stored times 16, so 1600 draws as alpha 100, and one frame of dimming takes
    // off 512, or 32 alpha steps.
    EXPECT_EQ(b.m.read_u16(marker(0) + 24), 1600 - 512);
    // The point lies at 0x200 >> 4 = 32 and the first vertex 16 before it, because the trail
    // square is centred on its point.
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kVertices)), (0x200 >> 4) - 16);
    EXPECT_EQ(b.m.read_u16(kVertices + 16 + 8), 1984);
    EXPECT_EQ(b.head(), kDisplayList + (5 + 11) * 8);
    EXPECT_EQ(b.m.read_u32(kDisplayList + 5 * 8), 0xBA000E02u);
    EXPECT_EQ(b.m.read_u32(kDisplayList + 6 * 8 + 4), 0x80456000u);
    EXPECT_EQ(b.m.read_u32(kDisplayList + 13 * 8 + 4), kVertices);

    b.sum = 1200;  // 300 / 4 steps over 255: full brightness
    b.m.call(func_800C090C);
    // The first point has now been dimmed twice, leaving 576, while the new one in the second ring
    // slot starts from the ceiling of 255 * 16 = 4080.
    EXPECT_EQ(b.m.read_u16(marker(0) + 24), 1600 - 1024);
    EXPECT_EQ(b.m.read_u16(marker(0) + 26), 0xFF0 - 512);
    // Two glowing points of four vertices each. The four of the previous pass are not included, so
    // the count starts again with each pass.
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 8u);
}

TEST(BobbingMarkers, OutsideTheWindowTheSlotGoesDark) {
    Bench b;
    b.m.run(func_800C04B8, {0x7F00, 0x300, 0, 0});
    b.m.write_u16(marker(0) + 24, 0x200);  // an older point still glowing
    // Slot 3 is the last of the four in the ring, so this frame must both darken it and wrap the
    // index.
    b.m.write_u8(marker(0) + 36, 3);
    b.m.write_u16(marker(0) + 30, 0x7777);
    b.m.write_u16(marker(0) + 6, 0x1234);
    b.m.call(func_800C090C);
    EXPECT_EQ(b.m.read_u16(marker(0) + 30), 0);
    EXPECT_EQ(b.m.read_u16(marker(0) + 6), 0x1234) << "positions stay";
    EXPECT_EQ(b.m.read_u8(marker(0) + 36), 0) << "ring index wraps";
    EXPECT_EQ(b.m.read_u16(marker(0) + 24), 0) << "drawn once more, then dimmed to 0";
    // Only the point in slot 0 still glows; dark slots add no vertices.
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 4u);
}

TEST(SurfaceGlints, AddsDrawsAndStopsAtTheFirstInvisible) {
    Bench b;
    b.m.call(func_800C0EE8);
    EXPECT_EQ(b.head(), kDisplayList + 13 * 8) << "an empty list still sets up";

    const uint32_t glints[][3] = {{0x100, 0x200, 0x40}, {0x7F00, 0, 0}, {0x300, 0x300, 0}};
    for (const auto& g : glints) b.m.run(func_800C0BF8, {g[0], g[1], g[2]});
    // Together with the three above this makes nine adds, so the count has to stop at 8.
    for (int n = 0; n < 6; ++n) b.m.run(func_800C0BF8, {1, 1, 1});
    EXPECT_EQ(b.m.read_u8(kRecord + 418), 8);
    EXPECT_EQ(b.m.read_u16(kGlints + 6 * 7), 1);

    Bench d;
    for (const auto& g : glints) d.m.run(func_800C0BF8, {g[0], g[1], g[2]});
    // A second bench is needed, since the first one has a full list and a display list head that
    // has already moved.
    d.sum = -40;
    d.m.call(func_800C0EE8);
    // One visible glint costs three commands. The third glint would be visible, but it comes after
    // the hidden one and is not drawn.
    EXPECT_EQ(d.head(), kDisplayList + (13 + 3) * 8) << "the second glint ends the pass";
    EXPECT_EQ(d.m.read_u32(kDisplayList + 13 * 8 + 4), kVertices);
    EXPECT_EQ(d.m.read_u16(kVertices), 0x10);
    EXPECT_EQ(d.m.read_u16(kVertices + 2), 0x20);
    EXPECT_EQ(d.m.read_u16(kVertices + 4), 0x40);
    EXPECT_EQ(d.m.read_u16(kVertices + 32), 0x30) << "the square starts at the point and extends by 32";
    EXPECT_EQ(d.m.read_u16(kVertices + 32 + 2), 0x40);
    EXPECT_EQ(d.m.read_u8(kVertices + 15), 0) << "a negative sum gives alpha 0";
    EXPECT_EQ(d.m.read_u32(guest_globals::kVertexCount), 4u);
}

}  // namespace

// ---- arriving piece -----------------------------------------------------------------------

namespace {

constexpr uint32_t kRandom = 0x80081E90;
constexpr uint32_t kTopFace = 0x8009C330;
constexpr uint32_t kNormals = 0x8009849C;
constexpr uint32_t kPiece = 0x80300000;

// The base constructor runs first, so the frame step of 5 set there is replaced by 1 here.
struct Arrival : Bench {
    Arrival() {
        stand_ins.set(kRandom, [this](uint8_t*, recomp_context* ctx) {
            // Draws are used up from the front. Once the script is empty each further draw gives
            // 3, so a start that needs no special values can leave it unset.
            ctx->gpr[reg::v0] = draws.empty() ? 3 : draws.front();
            if (!draws.empty()) draws.erase(draws.begin());
        });
        stand_ins.set(kNormals);
        stand_ins.set(kTopFace, [this](uint8_t* rdram, recomp_context*) {
            // Alpha and graphics address are read from globals at the moment of the call, because
            // the next face overwrites them.
            alphas.push_back(mem_read_u16(rdram, guest_addr(0x8015EDB6)));
            graphics.push_back(mem_read_u32(rdram, guest_addr(0x8015EDA0)));
        });
        m.write_u8(kPiece + 8, 2);
        m.write_u16(kPiece + 10 + 6 * 1 + 2 * 2, 3);  // one block, row 1, column 2, graphics 3
        m.write_u16(guest_globals::kFrameSteps, 1);
    }
    std::vector<uint32_t> draws;
    std::vector<uint32_t> alphas, graphics;
};

}  // namespace

TEST(ArrivingPiece, StartRetriesZeroOffsetsAndSkipsWithTheFlag) {
    Arrival a;
    // A draw of 1024 amounts to a zero offset and is repeated. One offset takes 1024 and 5, the
    // other 1024, 1024 and 7, which makes the five draws expected below.
    a.draws = {1024, 5, 1024, 1024, 7};
    a.m.run(func_800C0308, {kPiece, 33, 4, 3}, {0});
    EXPECT_EQ(a.stand_ins.calls_of(kRandom).size(), 5u);
    EXPECT_EQ(a.m.read_u32(kRecord + 1640), kPiece);
    EXPECT_EQ(a.m.read_u8(kRecord + 1644), 255);
    // Column 33 wraps at 32 to column 1, which is 256 in units of 256 per cell.
    EXPECT_EQ(a.m.read_u16(kRecord + 1646), 256);
    EXPECT_EQ(a.m.read_u16(kRecord + 1648), 0) << "row 4 starts four rows back";
    EXPECT_EQ(a.m.read_u16(kRecord + 1650), 2432);
    EXPECT_EQ(a.m.read_u16(kRecord + 1654), 1024);
    // The distance still to travel: from the starting height 2432 down to row 3, at 3 * 256 = 768.
    EXPECT_EQ(static_cast<int16_t>(a.m.read_u16(kRecord + 1656)), 768 - 2432);

    Arrival skip;
    skip.m.snapshot();
    // The second list holds the fifth argument, passed on the stack, which is why the stack range
    // is the one area allowed to change.
    skip.m.run(func_800C0308, {kPiece, 1, 1, 1}, {1});
    EXPECT_TRUE(skip.stand_ins.calls_of(kRandom).empty());
    EXPECT_TRUE(skip.m.only_changed({GameplayMachine::stack_range()}));
}

TEST(ArrivingPiece, ElevenPassesWithFadingTrails) {
    Arrival a;
    a.m.run(func_800C0308, {kPiece, 2, 3, 1}, {0});
    std::vector<int> progress;
    int passes = 0;
    // The bound of 20 ends the loop if the life byte never reaches 0, and the check on the number
    // of passes then fails.
    while (a.m.read_u8(kRecord + 1644) != 0 && passes < 20) {
        progress.push_back(static_cast<int16_t>(a.m.read_u16(kRecord + 1658)));
        a.m.call(func_800BFDA4);
        ++passes;
    }
    EXPECT_EQ(passes, 11);
    EXPECT_EQ(progress.front(), 0);
    // Eleven readings from 0 to 240 are ten steps of 24, so a copy that lags by 72 is three passes
    // behind.
    EXPECT_EQ(progress.back(), 240);
    // Stops the test before the slice below could run past the end of a shorter list.
    ASSERT_GE(a.alphas.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>(a.alphas.begin(), a.alphas.begin() + 4), (std::vector<uint32_t>{128, 96, 64, 32}));
    EXPECT_EQ(a.graphics.front(), kPiece + 24 + 96 * 3);
    EXPECT_EQ(a.m.read_u32(kDisplayList + 10 * 8 + 4), 0x800E3AD8u + 32 * 2) << "the piece's palette";

    // The last copy of the first pass lags 72 behind and is drawn at the start: x = 256 + 1 x 256,
    // y = start y + 2 x 256; the surface fake reports x / 16.
    const auto surface = a.stand_ins.calls_of(kSurface);
    EXPECT_EQ(surface[0].a0, 2u * 256 + 256);
    EXPECT_EQ(static_cast<int16_t>(surface[0].a1), static_cast<int16_t>(3 * 256 - 1024 + 512));
    EXPECT_EQ(static_cast<int16_t>(surface[0].a2), 2432 - 256);
    EXPECT_EQ(a.m.read_u16(0x8015F84E), 16);
}

}  // namespace markers_test

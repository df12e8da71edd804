#include <gtest/gtest.h>

#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace {
namespace field_marks_test {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
// Eight entries of 16 bytes end at 1856 + 128 = 1984, exactly where the index of the next entry is
// kept.
constexpr uint32_t kRing = kRecord + 1856;
constexpr uint32_t kRingNext = kRecord + 1984;
constexpr uint32_t kPiece = 0x80200000;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80330000;
constexpr uint32_t kSurface = 0x80098D8C;
constexpr uint32_t kSine = 0x800D4D00;

uint32_t mark(int i) { return kRing + 16 * static_cast<uint32_t>(i); }

struct Bench {
    Bench() : m(false) {
        m.write_u16(guest_globals::kFrameSteps, 2);
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        m.write_u32(guest_globals::kVertexCursor, kVertices);
        // Starts nonzero so that a pass has to reset the count itself; a leftover 77 would fail
        // the checks for 0 and 4.
        m.write_u32(guest_globals::kVertexCount, 77);
        // Corner slots C0-C3 at (1, 2, 3) .. (4, 5, 6) with the surface point (100, 200, 300).
        const uint32_t slots[4][3] = {{0x8015ED9C, 0x8015EDA4, 0x8015EDAC},
                                      {0x8015F4D2, 0x8015F4DC, 0x8015F4E0},
                                      {0x8015EDBC, 0x8015EE1A, 0x8015EEC8},
                                      {0x8015EDB0, 0x8015EDB4, 0x8015EDB8}};
        // The lambda copies slots because that array ends with the constructor, and it keeps a
        // pointer to this Bench, which therefore has to stay where it was built.
        stand_ins.set(kSurface, [this, slots](uint8_t* rdram, recomp_context* ctx) {
            positions.push_back({static_cast<int16_t>(ctx->gpr[reg::a0]), static_cast<int16_t>(ctx->gpr[reg::a1]),
                                 static_cast<int16_t>(ctx->gpr[reg::a2])});
            if (hidden) {
                ctx->gpr[reg::v0] = 1;
                return;
            }
            for (uint32_t c = 0; c < 4; ++c) {
                for (uint32_t k = 0; k < 3; ++k) mem_write_u16(rdram, guest_addr(slots[c][k]), static_cast<uint16_t>(c + 1 + k));
            }
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint), 100);
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 4), 200);
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 8), 300);
            ctx->gpr[reg::v0] = 0;
        });
        stand_ins.set(kSine, [this](uint8_t*, recomp_context* ctx) {
            angles.push_back(static_cast<uint32_t>(ctx->gpr[reg::a0]));
            ctx->gpr[reg::v0] = 0x4000;
        });
        // Index 10 matches the one add passes: these bytes become the vertex colour 0x112233, and
        // the pointer written next is the texture address in the command list.
        m.write_bytes(0x800E90DC + 3 * 10, {0x11, 0x22, 0x33});
        m.write_u32(0x80131F28 + 4 * 10, 0x80404000);
        // The row takes 2 and 0xFFFF, the latter as -1: row 5 gives 256 x (5 - 1) + 128 x 2 - 128
        // = 1152.
        m.write_u16(kPiece + 1858, 1);
        m.write_u16(kPiece + 1860, 2);
        m.write_u16(kPiece + 1862, 1);
        m.write_u16(kPiece + 1864, 0xFFFF);
    }
    void add(uint32_t life, uint32_t column = 3, uint32_t row = 5, uint32_t height = 8) {
        m.run(func_800B3DEC, {life, 10, kPiece, column}, {row, height});
    }
    // The list runs from its fixed start to wherever the guest moved the head, so an unmoved head
    // gives an empty vector.
    std::vector<uint32_t> commands() const {
        std::vector<uint32_t> words;
        for (uint32_t a = kDisplayList; a < m.read_u32(guest_globals::kDisplayListHead); a += 4) words.push_back(m.read_u32(a));
        return words;
    }
    GameplayMachine m;
    StandIns stand_ins;
    std::vector<std::vector<int16_t>> positions;
    std::vector<uint32_t> angles;
    bool hidden = false;
};

TEST(FieldMarks, AddPlacesTheMarkAndTheRingWraps) {
    Bench b;
    b.add(60);
    EXPECT_EQ(b.m.read_u8(mark(0)), 1);
    // A life of 60 is stored as 60 x 1.5 = 90 twice: at +2 the part left, at +4 the full span the
    // fade divides by.
    EXPECT_EQ(b.m.read_u16(mark(0) + 2), 90);
    EXPECT_EQ(b.m.read_u16(mark(0) + 4), 90);
    EXPECT_EQ(b.m.read_u8(mark(0) + 6), 10);
    EXPECT_EQ(b.m.read_u16(mark(0) + 8), 1024) << "256 x (3 + 1) + 128 x 1 - 128";
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(mark(0) + 10)), 256 * 4 + 256 - 128);
    EXPECT_EQ(b.m.read_u16(mark(0) + 12), 256 * 8 - 128);
    EXPECT_EQ(b.m.read_u8(kRingNext), 1);

    b.add(1);
    EXPECT_EQ(b.m.read_u16(mark(1) + 2), 1) << "1.5 truncates to 1";
    for (int n = 2; n < 8; ++n) b.add(60);
    EXPECT_EQ(b.m.read_u8(kRingNext), 0);
    // A stale alpha is planted here so that reuse of the entry has to clear it.
    b.m.write_u8(mark(0) + 14, 99);
    b.add(7);
    EXPECT_EQ(b.m.read_u16(mark(0) + 2), 10) << "the ninth replaces the oldest";
    EXPECT_EQ(b.m.read_u8(mark(0) + 14), 0);

    b.m.call(func_800B3DA8);
    EXPECT_EQ(b.m.read_u8(kRingNext), 0);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(b.m.read_u8(mark(n)), 0);
}

TEST(FieldMarks, PassWithoutLiveMarksAppendsNothing) {
    Bench b;
    // The entry has life left but its live byte at +0 is 0, and that byte decides.
    b.m.write_u8(mark(3) + 2, 50);
    b.m.call(func_800B4394);
    EXPECT_TRUE(b.commands().empty());
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 0u);
}

TEST(FieldMarks, PassDrawsWithLastFramesAlphaThenFades) {
    Bench b;
    b.add(60);
    b.m.call(func_800B4394);
    // The first ten words are the set-up, written even when a mark is out of view; the rest bind
    // the texture, load four vertices and draw two triangles.
    const std::vector<uint32_t> expected = {
        0xE7000000, 0,          0xFC121824, 0xFF33FFFF, 0xB900031D, 0x00504240, 0xB6000000, 0x001F3205,
        0xB7000000, 0x00000004, 0xFD700000, 0x80404000, 0xF5700000, 0x07000000, 0xE6000000, 0,
        0xF3000000, 0x071FF200, 0xE7000000, 0,          0xF5680800, 0,          0xF2000000, 0x0007C07C,
        0x04300040, kVertices,  0xBF000000, 0x00000A14, 0xBF000000, 0x02141E00};
    EXPECT_EQ(b.commands(), expected);
    EXPECT_EQ(b.positions, (std::vector<std::vector<int16_t>>{{1024, 1152, 1920}}));
    // Vertex order C0, C3, C2, C1 with their texture corners; alpha 0 in the first frame.
    const int corner_of[4] = {0, 3, 2, 1};
    const uint16_t st[4][2] = {{2048, 0}, {0, 0}, {0, 2048}, {2048, 2048}};
    for (uint32_t n = 0; n < 4; ++n) {
        const uint32_t v = kVertices + 16 * n;
        // For the second vertex, corner 3 gives c = 4 and so the point (104, 205, 306).
        const uint16_t c = static_cast<uint16_t>(corner_of[n] + 1);
        EXPECT_EQ(b.m.read_u16(v), 100 + c);
        EXPECT_EQ(b.m.read_u16(v + 2), 200 + c + 1);
        EXPECT_EQ(b.m.read_u16(v + 4), 300 + c + 2);
        EXPECT_EQ(b.m.read_u16(v + 8), st[n][0]);
        EXPECT_EQ(b.m.read_u16(v + 10), st[n][1]);
        EXPECT_EQ(b.m.read_u32(v + 12), 0x11223300u) << n;
    }
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCursor), kVertices + 64);
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 4u);
    // The angle is 0x8000 x life left / stored life, taken before the step is subtracted, so 90 /
    // 90 gives the full 0x8000.
    EXPECT_EQ(b.angles, std::vector<uint32_t>{0x8000});
    EXPECT_EQ(b.m.read_u8(mark(0) + 14), 127) << "0x4000 x 255 >> 15";
    EXPECT_EQ(b.m.read_u16(mark(0) + 2), 88);

    b.m.call(func_800B4394);
    EXPECT_EQ(b.m.read_u32(kVertices + 64 + 12) & 0xFF, 127u) << "drawn with the stored alpha";
    EXPECT_EQ(b.angles.back(), 0x8000u * 88 / 90);
}

TEST(FieldMarks, ExpiryOutOfViewAndZeroLife) {
    Bench b;
    b.add(60);
    b.m.write_u16(mark(0) + 2, 2);  // life equal to the step: drawn once more, then freed
    b.add(60);
    b.m.write_u16(mark(1) + 4, 0);  // a stored life of 0 fades with angle 0
    b.hidden = true;
    b.m.call(func_800B4394);
    EXPECT_EQ(b.positions.size(), 2u);
    EXPECT_EQ(b.commands().size(), 10u) << "out of view: only the set-up";
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 0u);
    // Marks age out of view as well, so this one is freed although nothing was drawn.
    EXPECT_EQ(b.m.read_u8(mark(0)), 0);
    EXPECT_EQ(b.m.read_u8(mark(1)), 1);
    EXPECT_EQ(b.angles.back(), 0u);
    b.m.call(func_800B4394);
    EXPECT_EQ(b.positions.size(), 3u) << "a freed mark is not drawn";
}

// Drawing accepts a live byte of 2 while ageing needs exactly 1, so the life stays at 90 and no
// sine is asked for.
TEST(FieldMarks, ALiveByteOtherThan1IsDrawnButNeverAges) {
    Bench b;
    b.add(60);
    b.m.write_u8(mark(0), 2);
    b.m.call(func_800B4394);
    EXPECT_EQ(b.positions.size(), 1u);
    EXPECT_TRUE(b.angles.empty());
    EXPECT_EQ(b.m.read_u16(mark(0) + 2), 90);
}

}  // namespace field_marks_test
}  // namespace

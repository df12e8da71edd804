/*
 * Checks the pool of quad effects from taking an entry, through drawing and ageing it, to freeing
 * it. func_800BA5D0 hands out an entry, the test fills in its fields, and func_800BABB4 draws the
 * live entries and advances them by the frame step. A free quad is spread around its own position,
 * whereas an anchored one takes its corners and centre from the surface routine, replaced here by
 * a fake with fixed answers. Results are read from the display list and from the vertices behind
 * the cursor.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace {
namespace quad_effects_test {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kCount = kRecord + 3300;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80330000;

// A frame step of 2 makes each per tick rate count twice per pass, so code that advanced by one
// tick a frame would give different values.
struct Bench {
    Bench() : m(false) {
        m.write_u16(guest_globals::kFrameSteps, 2);
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        m.write_u32(guest_globals::kVertexCursor, kVertices);
        // This address comes back as a word of the expected set-up commands, which shows that the
        // pass reads it from here.
        m.write_u32(0x8013448C, 0x80405000);
        m.call(func_800BA56C);
        stand_ins.set(0x80098D8C, [this](uint8_t* rdram, recomp_context* ctx) {
            ++surface_calls;
            // Upper corners C0-C3: (0x100, 0, 0), (0, 0x100, 0), (0x100, 0x100, 0), (0, 0, 0x40) at (1000, 2000, 30).
            const uint32_t slots[4][3] = {{0x8015ED9C, 0x8015EDA4, 0x8015EDAC},
                                          {0x8015F4D2, 0x8015F4DC, 0x8015F4E0},
                                          {0x8015EDBC, 0x8015EE1A, 0x8015EEC8},
                                          {0x8015EDB0, 0x8015EDB4, 0x8015EDB8}};
            const uint16_t values[4][3] = {{0x100, 0, 0}, {0, 0x100, 0}, {0x100, 0x100, 0}, {0, 0, 0x40}};
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 3; ++k) mem_write_u16(rdram, guest_addr(slots[c][k]), values[c][k]);
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint), 1000);
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 4), 2000);
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 8), 30);
            ctx->gpr[reg::v0] = 0;
        });
    }
    // Takes an entry from the pool and fills it by hand. Size and alpha are 16.16 fixed point, so
    // 0x000A0000 is 10 and the growth 0x8000 is half a unit a tick. Flag 1 anchors the quad to the
    // surface, and the returned address lets a test read the entry after a pass.
    uint32_t take(int16_t x, int16_t y, int16_t z, uint32_t size, uint32_t alpha, int16_t ticks, uint8_t flags) {
        m.call(func_800BA5D0);
        const uint32_t e = m.v0();
        m.write_u16(e + 2, static_cast<uint16_t>(x));
        m.write_u16(e + 4, static_cast<uint16_t>(y));
        m.write_u16(e + 6, static_cast<uint16_t>(z));
        m.write_u32(e + 8, size);
        m.write_u32(e + 12, 0x8000);
        m.write_u32(e + 16, alpha);
        m.write_u32(e + 20, 0xFFF00000);  // -16 a tick
        m.write_u16(e + 24, static_cast<uint16_t>(ticks));
        m.write_u8(e + 26, 1);
        m.write_u8(e + 27, flags);
        return e;
    }
    // Reads from the start of the list up to the current head, so the output of several passes
    // adds up in one list.
    std::vector<uint32_t> commands() const {
        std::vector<uint32_t> words;
        for (uint32_t a = kDisplayList; a < m.read_u32(guest_globals::kDisplayListHead); a += 4) words.push_back(m.read_u32(a));
        return words;
    }
    // Vertices are 16 bytes each, and the value is read as signed because corners can lie on the
    // negative side.
    int16_t vh(int n, uint32_t off) const { return static_cast<int16_t>(m.read_u16(kVertices + 16 * static_cast<uint32_t>(n) + off)); }
    GameplayMachine m;
    StandIns stand_ins;
    int surface_calls = 0;
};

// The 26 words are 13 commands of two words. Each pass emits them even when it has no quad to
// draw, so longer expectations start from this list.
const std::vector<uint32_t> kSetUp = {0xE7000000, 0,          0xFC121824, 0xFF33FFFF, 0xB900031D, 0x00504240, 0xB6000000,
                                      0x001F3205, 0xB7000000, 0x00000004, 0xBA000E02, 0,          0xFD700000, 0x80405000,
                                      0xF5700000, 0x07054150, 0xE6000000, 0,          0xF3000000, 0x071FF200, 0xE7000000,
                                      0,          0xF5680800, 0x00054150, 0xF2000000, 0x0007C07C};

TEST(QuadEffects, EmptyPassEmitsItsSetUp) {
    Bench b;
    // A leftover value shows that the pass itself sets the count back to 0.
    b.m.write_u32(guest_globals::kVertexCount, 9);
    b.m.call(func_800BABB4);
    EXPECT_EQ(b.commands(), kSetUp);
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 0u);
}

TEST(QuadEffects, FreeQuadGrowsFadesAndIsFreedAfterItsLastTick) {
    Bench b;
    const uint32_t e = b.take(100, 200, 300, 0x000A0000, 0x01200000, 2, 0);  // alpha 288 draws as 255
    b.m.call(func_800BABB4);
    std::vector<uint32_t> expected = kSetUp;
    // One load of four vertices, then two triangles, 0-1-2 and 2-3-0, that share a diagonal.
    for (const uint32_t w : {0x04300040u, kVertices, 0xBF000000u, 0x00000A14u, 0xBF000000u, 0x02141E00u}) expected.push_back(w);
    EXPECT_EQ(b.commands(), expected);
    // The size reaches out from the centre in both directions: 100 - 10 = 90 and 100 + 10 = 110.
    const int16_t pos[4][2] = {{90, 190}, {110, 190}, {110, 210}, {90, 210}};
    const int16_t st[4][2] = {{0, 0}, {1984, 0}, {1984, 1984}, {0, 1984}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(b.vh(k, 0), pos[k][0]);
        EXPECT_EQ(b.vh(k, 2), pos[k][1]);
        EXPECT_EQ(b.vh(k, 4), 300);
        EXPECT_EQ(b.vh(k, 8), st[k][0]);
        EXPECT_EQ(b.vh(k, 10), st[k][1]);
        EXPECT_EQ(b.m.read_u32(kVertices + 16 * static_cast<uint32_t>(k) + 12), 0xFFFFFFFFu);
    }
    // The pass draws first and advances afterwards: the corners used size 10, and the entry now
    // holds 10 + 2 * 0.5 = 11.
    EXPECT_EQ(b.m.read_u32(e + 8), 0x000B0000u);
    // Only the drawn alpha is limited to 255. The stored one goes from 288 to 288 - 2 * 16 = 256,
    // so it would still draw at full strength.
    EXPECT_EQ(b.m.read_u32(e + 16), 0x01000000u) << "the stored alpha keeps its own value";
    EXPECT_EQ(b.m.read_u16(e + 24), 0) << "exactly the step: drawn with 0 left";
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 4u);
    EXPECT_EQ(b.m.read_u32(0x80160C78), 100u);

    b.m.write_u32(e + 16, 0xFFFF0000);  // negative alpha would draw as 0
    // No ticks are left for a step of 2, so the entry goes before drawing, and this pass adds
    // nothing but its set-up commands.
    b.m.call(func_800BABB4);
    EXPECT_EQ(b.m.read_u8(e + 26), 0) << "freed without drawing";
    EXPECT_EQ(b.m.read_u8(kCount), 0);
    EXPECT_EQ(b.m.read_u8(kRecord + 3268), 0);
    EXPECT_EQ(b.commands().size(), 2 * kSetUp.size() + 6);
}

TEST(QuadEffects, AnchoredQuadScalesTheSurfaceCorners) {
    Bench b;
    // Size 0x8000 is a factor of one half here, applied to the surface corners, so a component of
    // 0x100 moves a vertex by 0x80.
    const uint32_t e = b.take(0x300, 0x400, 0x100, 0x00008000, 0xFFFF0000, 10, 1);
    b.m.call(func_800BABB4);
    EXPECT_EQ(b.surface_calls, 1);
    // Half of C0, C3, C2, C1 around the surface point; alpha below 0 draws as 0.
    const int16_t pos[4][3] = {{1000 + 0x80, 2000, 30}, {1000, 2000, 30 + 0x20}, {1000 + 0x80, 2000 + 0x80, 30}, {1000, 2000 + 0x80, 30}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(b.vh(k, 0), pos[k][0]) << k;
        EXPECT_EQ(b.vh(k, 2), pos[k][1]) << k;
        EXPECT_EQ(b.vh(k, 4), pos[k][2]) << k;
        EXPECT_EQ(b.m.read_u8(kVertices + 16 * static_cast<uint32_t>(k) + 15), 0);
    }
    // Out of view: still advanced, nothing drawn.
    b.stand_ins.set(0x80098D8C, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 1; });
    const size_t before = b.commands().size();
    b.m.call(func_800BABB4);
    EXPECT_EQ(b.commands().size(), before + kSetUp.size());
    // Two passes of two ticks leave 10 - 4 = 6, and the size has grown from 0.5 to 2.5, so the
    // hidden pass aged the entry like the visible one.
    EXPECT_EQ(b.m.read_u16(e + 24), 6);
    EXPECT_EQ(b.m.read_u32(e + 8), 0x00028000u);
}

// With the count already at 0 the free must not lower it, as the byte would wrap to 255. The
// entry's live byte stays set as well.
TEST(QuadEffects, FreeWithCountZeroLeavesTheEntryLive) {
    Bench b;
    const uint32_t e = b.take(0, 0, 0, 0, 0, 0, 0);
    b.m.write_u8(kCount, 0);
    b.m.run(func_800BA628, {e});
    EXPECT_EQ(b.m.read_u8(e + 26), 1);
    EXPECT_EQ(b.m.read_u8(kCount), 0);
}

}  // namespace quad_effects_test
}  // namespace

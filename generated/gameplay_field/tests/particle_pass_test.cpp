/*
 * Tests func_800A742C, the pass that walks the particle records of the current player, advances
 * them and writes their texture loads, vertices and triangles. The bench resets the records, quad
 * takes one through the guest allocator and fills it, a test changes its flags and fields, and
 * pass draws into a fixed display list and vertex area. The checks read those areas and the
 * records back. Player, ticks and list head live in guest globals, so they carry over from one
 * pass to the next unless a test sets them again.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "generated/gameplay_field/tests/field_test_support.h"
#include "generated/testing/gameplay_bench.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {
namespace particle_pass_test {

constexpr uint32_t kParticles = 0x8013FAF8;
constexpr uint32_t kInUse = 0x800E6DBC;
constexpr uint32_t kFreeStack = 0x8015F5C0;
constexpr uint32_t kVertexIndex = 0x800E44EC;
constexpr uint32_t kFreeSlots = 0x800CD350;
constexpr uint32_t kSurfaceAt = 0x80098D8C;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80330000;
constexpr uint32_t kTrig[6] = {0x8015F598, 0x8015F59E, 0x8015F5A4, 0x8015F5AA, 0x8015F5B0, 0x8015F5B6};

// Records are 208 bytes apart. The pass walks indices 0 to 255; index 256 is the overflow record
// behind them.
constexpr uint32_t particle(uint32_t i) { return kParticles + 208 * i; }

using field_tests::lay_sine_table;

struct Vertex {
    int16_t x, y, z, s, t;
    uint32_t rgba;
    bool operator==(const Vertex&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Vertex& v) {
    // The hex setting would stay on the stream, so std::dec puts it back for whatever is printed
    // next.
    return o << "(" << v.x << ", " << v.y << ", " << v.z << " st " << v.s << ", " << v.t << " rgba " << std::hex << v.rgba
             << std::dec << ")";
}

struct PassBench {
    PassBench() {
        m.write_u16(guest_globals::kPlayRecord1 + 9138, 1);
        m.write_u16(guest_globals::kPlayRecord2 + 9138, 2);
        m.call(func_800A80E4);
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        m.write_u32(guest_globals::kRetraceTicks, 1);
        lay_sine_table(m);
        // The pass asks this routine how many vertex slots are free. 1024 is four for each of 256
        // records, so room is not short unless a test replaces the answer.
        stand_ins.returns(kFreeSlots, 1024);
    }

    // A live quad of the current player, not moving: local vertices P0..P3 = (1, 2, 3) ..
    // (10, 11, 12), the default texture square, colours 0x11223344 + k, a 32 x 32 texture.
    uint32_t quad(int32_t life = 10) {
        m.call(func_800A70B0);
        const uint32_t i = m.v0();
        const uint32_t r = particle(i);
        m.write_u32(r, static_cast<uint32_t>(life));
        for (uint32_t k = 0; k < 12; ++k) m.write_u16(r + 10 + 2 * k, static_cast<uint16_t>(k + 1));
        // Texel corners for P0 to P3: (0, 0), (31, 0), (0, 31), (31, 31). They run in rows, so
        // going round the square means drawing P3 before P2.
        const uint16_t square[8] = {0, 0, 31, 0, 0, 31, 31, 31};
        for (uint32_t k = 0; k < 8; ++k) m.write_u16(r + 180 + 2 * k, square[k]);
        for (uint32_t k = 0; k < 4; ++k) m.write_u32(r + 108 + 4 * k, 0x11223344 + k);
        m.write_u32(r + 0xC4, 0x80240000);
        return i;
    }

    // The list head is not put back here, so a second pass appends its commands. The vertices
    // start again at kVertices, because the pass resets the vertex count.
    void pass() {
        m.set_args({kVertices, 0xDEADBEEF});
        m.call(func_800A742C);
    }
    std::vector<uint32_t> commands() const {
        std::vector<uint32_t> words;
        for (uint32_t a = kDisplayList; a < m.read_u32(guest_globals::kDisplayListHead); a += 4) words.push_back(m.read_u32(a));
        return words;
    }
    Vertex vertex(uint32_t n) const {
        const uint32_t v = kVertices + 16 * n;
        // Vertices are 16 bytes. The halfword at offset 6 is not read, so no comparison of
        // vertices covers it.
        const auto h = [&](uint32_t o) { return static_cast<int16_t>(m.read_u16(v + o)); };
        return {h(0), h(2), h(4), h(8), h(10), m.read_u32(v + 12)};
    }
    int32_t life(uint32_t i) const { return static_cast<int32_t>(m.read_u32(particle(i))); }
    uint32_t vertex_count() const { return m.read_u32(guest_globals::kVertexCount); }

    GameplayMachine m{false};
    StandIns stand_ins;
};

const std::vector<uint32_t> kPipeSyncOnly = {0xE7000000, 0};

TEST(ParticlePass, OnlyLiveRecordsOfTheCurrentPlayerAreDrawn) {
    PassBench b;
    point_at_player(b.m.rdram(), 2);
    const uint32_t theirs = b.quad();
    point_at_player(b.m.rdram(), 1);
    b.quad(0);                                  // not live
    b.m.write_u8(particle(b.quad()) + 5, 0);    // not taken
    // The overflow record, live and the current player's, is never walked.
    const uint32_t overflow = particle(256);
    b.m.write_u32(overflow, 10);
    b.m.write_u8(overflow + 4, 1);
    b.m.write_u8(overflow + 5, 1);
    b.m.write_u8(overflow + 6, 4);
    // Both counters start off zero, so the pass is seen to reset them even when it draws nothing.
    b.m.write_u32(guest_globals::kVertexCount, 9);
    b.m.write_u16(kVertexIndex, 5);
    b.m.snapshot();
    b.pass();
    EXPECT_EQ(b.commands(), kPipeSyncOnly);
    EXPECT_EQ(b.vertex_count(), 0u);
    EXPECT_EQ(b.m.read_u16(kVertexIndex), 0);
    EXPECT_TRUE(b.m.only_changed({{kDisplayList, kDisplayList + 8},
                                  {guest_globals::kDisplayListHead, guest_globals::kDisplayListHead + 4},
                                  {guest_globals::kVertexCount, guest_globals::kVertexCount + 4},
                                  {kVertexIndex, kVertexIndex + 2},
                                  GameplayMachine::stack_range()}));

    // Player 2's own pass draws its record.
    point_at_player(b.m.rdram(), 2);
    b.pass();
    EXPECT_EQ(b.vertex_count(), 4u);
    EXPECT_EQ(b.life(theirs), 9);
}

// A quad and a triangle with the reset state's keys, then a translucent quad: texture loads for
// every record, state commands only where a key changed.
TEST(ParticlePass, EmitsTextureLoadsChangedStatesVerticesAndTriangles) {
    PassBench b;
    const uint32_t a = b.quad();
    b.m.write_u32(particle(a) + 0x3C, 0x00640000);  // position x 100
    // The word is -1.5 in 16.16, but its high halfword is taken as it stands and reads -2, so P0's
    // y becomes 2 - 2 = 0.
    b.m.write_u32(particle(a) + 0x40, 0xFFFE8000);  // y -2 (high halfword)
    b.m.write_u32(particle(a) + 0x44, 0x00010000);  // z 1
    const uint32_t t = b.quad();
    b.m.write_u8(particle(t) + 6, 3);
    b.m.write_u32(particle(t) + 0xC4, 0x800E2AD0);  // the block texture with a palette
    b.m.write_u32(particle(t) + 0xC8, 0x800E3AF8);
    const uint32_t c = b.quad();
    b.m.write_u32(particle(c) + 0xC4, 0x80241000);  // its own 8-bit texture with a palette
    b.m.write_u32(particle(c) + 0xC8, 0x800E3B18);
    b.m.set_gpr(reg::a0, c);
    b.m.call(func_800A8158);
    b.pass();

    // In a triangle command the low bytes are vertex numbers times ten: 0x0A14 is 0, 1, 2 and
    // 0x141E is 0, 2, 3. A vertex load ends in its size in bytes, 0x40 for four and 0x30 for
    // three, so the addresses move on by 64 and then 48, and c starts at kVertices + 112.
    const std::vector<uint32_t> expected = {
        0xE7000000, 0,  // the pass's own pipe sync
        // a: 16-bit colour texture, all three states, four vertices, two triangles
        0xE7000000, 0, 0xBA000E02, 0, 0xF5400000, 0, 0xFD100000, 0x80240000, 0xF5100000, 0x07054150,
        0xE6000000, 0, 0xF3000000, 0x073FF100, 0xE7000000, 0, 0xF5101000, 0x00054150, 0xF2000000, 0x0007C07C,
        0xB6000000, 0x001F3205, 0xB7000000, 0x00000205,
        0xE7000000, 0, 0xFCFFFFFF, 0xFFFCF279,
        0xE7000000, 0, 0xB900031D, 0x00552078,
        0x04300040, kVertices, 0xBF000000, 0x00000A14, 0xBF000000, 0x0000141E,
        // t: palette and block texture, same keys, three vertices, one triangle
        0xE7000000, 0, 0xBA000E02, 0x00008000, 0xFD100000, 0x800E3AF8, 0xE8000000, 0, 0xF5000100, 0x07000000,
        0xE6000000, 0, 0xF0000000, 0x0703C000, 0xE7000000, 0, 0xF5400000, 0, 0xFD500000, 0x800E2AD0,
        0xF5500000, 0x07000000, 0xE6000000, 0, 0xF3000000, 0x073FF080, 0xE7000000, 0, 0xF5402000, 0,
        0xF2000000, 0x003FC03C,
        0x04200030, kVertices + 64, 0xBF000000, 0x00000A14,
        // c: palette and its 16 x 16 texture; the translucent combine and render mode only
        0xE7000000, 0, 0xBA000E02, 0x00008000, 0xFD100000, 0x800E3B18, 0xE8000000, 0, 0xF5000100, 0x07000000,
        0xE6000000, 0, 0xF0000000, 0x0703C000, 0xE7000000, 0, 0xF5480000, 0, 0xFD500000, 0x80241000,
        0xF5500000, 0x07000000, 0xE6000000, 0, 0xF3000000, 0x0707F400, 0xE7000000, 0, 0xF5480400, 0,
        0xF2000000, 0x0003C03C,
        0xE7000000, 0, 0xFC121824, 0xFF33FFFF,
        0xE7000000, 0, 0xB900031D, 0x00504A50,
        0x04300040, kVertices + 112, 0xBF000000, 0x00000A14, 0xBF000000, 0x0000141E,
    };
    EXPECT_EQ(b.commands(), expected);

    // Drawing order P0, P1, P3, P2; positions plus the high halfwords; texels x 64.
    const Vertex quad_a[4] = {{101, 0, 4, 0, 0, 0x11223344},
                              {104, 3, 7, 1984, 0, 0x11223345},
                              {110, 9, 13, 1984, 1984, 0x11223347},
                              {107, 6, 10, 0, 1984, 0x11223346}};
    for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(b.vertex(n), quad_a[n]) << n;
    // A three-cornered record draws P0, P1 and P3 and skips P2, so its last vertex is (10, 11, 12)
    // with the fourth colour.
    const Vertex triangle[3] = {{1, 2, 3, 0, 0, 0x11223344}, {4, 5, 6, 1984, 0, 0x11223345}, {10, 11, 12, 1984, 1984, 0x11223347}};
    for (uint32_t n = 0; n < 3; ++n) EXPECT_EQ(b.vertex(4 + n), triangle[n]) << n;
    EXPECT_EQ(b.vertex(7), (Vertex{1, 2, 3, 0, 0, 0x11223344}));
    EXPECT_EQ(b.vertex_count(), 11u);
    EXPECT_EQ(b.m.read_u16(kVertexIndex), 11);
    for (const uint32_t i : {a, t, c}) EXPECT_EQ(b.life(i), 9) << i;
}

TEST(ParticlePass, AnAnchoredRecordOutsideTheWindowNeitherMovesNorAges) {
    for (const bool inside : {false, true}) {
        PassBench b;
        // Takes the place of the surface lookup: it stores the point (1000, -20, 5) and returns 0
        // for inside the window and nonzero for outside.
        b.stand_ins.set(kSurfaceAt, [inside](uint8_t* rdram, recomp_context* ctx) {
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint), 1000);
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 4), static_cast<uint32_t>(-20));
            mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 8), 5);
            ctx->gpr[reg::v0] = inside ? 0 : 1;
        });
        const uint32_t i = b.quad();
        const uint32_t r = particle(i);
        b.m.write_u16(r + 8, 0x12);  // anchored, moving
        b.m.write_u32(r + 0x3C, 0x00123456);
        b.m.write_u32(r + 0x40, 0x0080FF00);
        b.m.write_u32(r + 0x44, 0xFFFFFF00);
        b.m.write_u32(r + 0x48, 0x100);
        b.m.write_u32(r + 0x60, 0x10000);
        b.pass();

        const auto calls = b.stand_ins.calls_of(kSurfaceAt);
        ASSERT_EQ(calls.size(), 1u);
        // Bits 8..23 of each position word as a signed halfword.
        EXPECT_EQ(calls[0].a0, 0x1234u);
        EXPECT_EQ(calls[0].a1, 0xFFFF80FFu);
        EXPECT_EQ(calls[0].a2, 0xFFFFFFFFu);
        EXPECT_EQ(b.m.read_u32(r + 0x3C), inside ? 0x00123556u : 0x00123456u);
        EXPECT_EQ(b.m.read_u32(r + 0x54), inside ? 0x10000u : 0u);
        EXPECT_EQ(b.life(i), inside ? 9 : 10);
        if (!inside) {
            EXPECT_EQ(b.commands(), kPipeSyncOnly);
            EXPECT_EQ(b.vertex_count(), 0u);
            continue;
        }
        // Placed at the surface point instead of its own position.
        EXPECT_EQ(b.vertex(0), (Vertex{1001, -18, 8, 0, 0, 0x11223344}));
        // Vertex 3 is P2, local (7, 8, 9), moved by the surface point: 7 + 1000, 8 - 20, 9 + 5.
        EXPECT_EQ(b.vertex(3), (Vertex{1007, -12, 14, 0, 1984, 0x11223346}));
    }
}

// Live means nonzero, not positive: -4 is drawn and released, while 0 is passed over and not
// released a second time. The ticks are taken off the life, and a result of 0 or less releases the
// record, so 3 - 5 ends it in this pass and 2 - 1 does not.
TEST(ParticlePass, ARecordIsDrawnInTheFrameItsLifeRunsOutAndReleasedAfter) {
    struct Case {
        int32_t life;
        uint32_t ticks;
        bool drawn, released;
    };
    const Case cases[] = {{1, 1, true, true}, {0, 1, false, false}, {3, 5, true, true}, {2, 1, true, false}, {-4, 1, true, true}};
    for (const Case& c : cases) {
        PassBench b;
        // This record outlasts the pass and accounts for 4 vertices and 1 in use, whatever happens
        // to the record under test.
        b.quad();
        const uint32_t i = b.quad(c.life);
        b.m.write_u32(guest_globals::kRetraceTicks, c.ticks);
        b.pass();
        const std::string label = "life " + std::to_string(c.life) + " ticks " + std::to_string(c.ticks);
        EXPECT_EQ(b.vertex_count(), c.drawn ? 8u : 4u) << label;
        EXPECT_EQ(b.m.read_u16(kInUse), c.released ? 1 : 2) << label;
        if (c.released) {
            EXPECT_EQ(b.life(i), 0) << label;
            EXPECT_EQ(b.m.read_u8(particle(i) + 4), 0) << label;
            // The released index goes back on the stack at the place of the new in-use count: one
            // record is left, so it is halfword 1.
            EXPECT_EQ(b.m.read_u16(kFreeStack + 2), i) << label;
        } else {
            EXPECT_EQ(b.life(i), c.drawn ? c.life - static_cast<int32_t>(c.ticks) : c.life) << label;
        }
    }
}

// The alpha word is 16 bits and its high byte is drawn. From 65535, steps of 1456 give 64079,
// 62623 and 61167, which draw as 250, 244 and 238. After 45 steps 15 is left; the 46th would go
// below zero and stops at 0.
TEST(ParticlePass, TheFadeDrawsItsAlphaBeforeTheStepAndStopsAtTheEnds) {
    PassBench b;
    const uint32_t r = particle(b.quad(1000));
    b.m.write_u16(r + 8, 0x08);
    b.m.write_u32(r + 0xAC, 0xFFFF);
    b.m.write_u32(r + 0xB0, static_cast<uint32_t>(-1456));
    const uint8_t expected[4] = {255, 250, 244, 238};
    for (int frame = 0; frame < 50; ++frame) {
        // Starts the list afresh, so it does not grow over the fifty passes.
        b.m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        b.pass();
        for (uint32_t n = 0; n < 4; ++n) {
            const uint8_t alpha = static_cast<uint8_t>(b.vertex(n).rgba);
            if (frame < 4) {
                EXPECT_EQ(alpha, expected[frame]) << frame;
            }
            if (frame >= 46) {
                EXPECT_EQ(alpha, 0) << frame;
            }
        }
    }
    EXPECT_EQ(b.m.read_u32(r + 0xAC), 0u);

    // Rising past the top stops at 0xFFFF; two ticks take two steps.
    b.m.write_u32(r + 0xAC, 0xFE00);
    b.m.write_u32(r + 0xB0, 0x80);
    b.m.write_u32(guest_globals::kRetraceTicks, 2);
    b.pass();
    // 0xFE00 plus two steps of 0x80 is 0xFF00. The next pass would reach 0x10000 and is held at
    // 0xFFFF.
    EXPECT_EQ(b.m.read_u32(r + 0xAC), 0xFF00u);
    b.pass();
    EXPECT_EQ(b.m.read_u32(r + 0xAC), 0xFFFFu);
    EXPECT_EQ(static_cast<uint8_t>(b.vertex(0).rgba), 0xFF);
}

// The spin worked out here from the console's sine and cosine: about y, then z, then x.
std::array<int16_t, 3> spun(GuestMachine& m, int16_t x, int16_t y, int16_t z, uint16_t ax, uint16_t ay, uint16_t az) {
    const auto trig = [&](recomp_func_t fn, uint16_t a) {
        m.set_args({a});
        m.call(fn);
        return static_cast<int32_t>(static_cast<int16_t>(m.v0()));
    };
    const int32_t sx = trig(func_800D4D00, ax), cx = trig(func_800D4F10, ax);
    const int32_t sy = trig(func_800D4D00, ay), cy = trig(func_800D4F10, ay);
    const int32_t sz = trig(func_800D4D00, az), cz = trig(func_800D4F10, az);
    const int16_t x1 = static_cast<int16_t>((cy * x - sy * z) >> 15);
    const int16_t z1 = static_cast<int16_t>((sy * x + cy * z) >> 15);
    const int16_t x2 = static_cast<int16_t>((cz * x1 + sz * y) >> 15);
    const int16_t y2 = static_cast<int16_t>((cz * y - sz * x1) >> 15);
    return {x2, static_cast<int16_t>((cx * y2 + sx * z1) >> 15), static_cast<int16_t>((cx * z1 - sx * y2) >> 15)};
}

// Two ticks add the spin and the speed twice. For the quarter turn, twice 0x20000000 is
// 0x40000000, whose high halfword 0x4000 is a quarter of the full 0x10000. Twice 0xF0F00000 wraps
// in 32 bits, as an angle may.
TEST(ParticlePass, SpinAndMotionAdvanceByTheTicksBeforeTheVerticesArePlaced) {
    struct Case {
        const char* label;
        uint32_t spin[3];  // per tick, 16.16
    };
    const Case cases[] = {
        {"quarter turn about y", {0, 0x20000000, 0}},
        {"all three", {0x091A0000, 0x1B3C8000, 0xF0F00000}},
    };
    for (const Case& c : cases) {
        PassBench b;
        b.m.write_u32(guest_globals::kRetraceTicks, 2);
        const uint32_t r = particle(b.quad());
        b.m.write_u16(r + 8, 0x03);
        b.m.write_u16(r + 10, 1000);
        b.m.write_u16(r + 12, static_cast<uint16_t>(-300));
        b.m.write_u16(r + 14, 40);
        for (uint32_t k = 0; k < 3; ++k) {
            // The low halfword is the angle's fraction: it has to survive the addition, but the
            // sine is taken from the high halfword.
            b.m.write_u32(r + 0x54 + 4 * k, 0x00001234);
            b.m.write_u32(r + 0x60 + 4 * k, c.spin[k]);
            b.m.write_u32(r + 0x48 + 4 * k, 0x00018000);
        }
        b.pass();
        uint16_t angle[3];
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t word = b.m.read_u32(r + 0x54 + 4 * k);
            EXPECT_EQ(word, 0x00001234u + 2 * c.spin[k]) << c.label;
            EXPECT_EQ(b.m.read_u32(r + 0x3C + 4 * k), 0x00030000u) << c.label;  // 1.5 a tick, two ticks
            angle[k] = static_cast<uint16_t>(word >> 16);
        }
        const auto p = spun(b.m, 1000, -300, 40, angle[0], angle[1], angle[2]);
        EXPECT_EQ(b.vertex(0).x, p[0] + 3) << c.label;
        EXPECT_EQ(b.vertex(0).y, p[1] + 3) << c.label;
        EXPECT_EQ(b.vertex(0).z, p[2] + 3) << c.label;
        for (uint32_t k = 0; k < 3; ++k) {
            b.m.set_args({angle[k]});
            b.m.call(func_800D4D00);
            // The pass leaves the sines and cosines it used in kTrig, in pairs for x, y and z, and
            // they must belong to the angles after the step.
            EXPECT_EQ(b.m.read_u16(kTrig[2 * k]), static_cast<uint16_t>(b.m.v0())) << c.label;
            b.m.set_args({angle[k]});
            b.m.call(func_800D4F10);
            EXPECT_EQ(b.m.read_u16(kTrig[2 * k + 1]), static_cast<uint16_t>(b.m.v0())) << c.label;
        }
    }
    // By hand: a quarter turn about y takes +x to +z.
    PassBench b;
    const uint32_t r = particle(b.quad());
    b.m.write_u16(r + 8, 0x01);
    b.m.write_u16(r + 10, 1000);
    b.m.write_u16(r + 12, 0);
    b.m.write_u16(r + 14, 0);
    b.m.write_u32(r + 0x58, 0x40000000);
    b.pass();
    // Two turns scale the length and each drops the fraction: 1000 x 32767 >> 15 is 999, and 999 x
    // 32767 >> 15 is 998.
    EXPECT_EQ(b.vertex(0), (Vertex{0, 0, 998, 0, 0, 0x11223344}));
}

TEST(ParticlePass, TheTiltFlagDrawsTheTiltedLocalVertexWithoutThePosition) {
    PassBench b;
    // The rows give x, y and z, so (10, 20, -3) becomes (20, -10, -1.5). The spin flag with a
    // quarter turn and an x position of 256 are set as well, and neither may show in the result.
    const float tilt[9] = {0, 1, 0, -1, 0, 0, 0, 0, 0.5f};
    for (uint32_t e = 0; e < 9; ++e) b.m.write_f32(guest_globals::kTiltMatrix + 4 * e, tilt[e]);
    const uint32_t r = particle(b.quad());
    b.m.write_u16(r + 8, 0x05);
    b.m.write_u32(r + 0x58, 0x40000000);
    b.m.write_u32(r + 0x3C, 0x01000000);
    b.m.write_u16(r + 10, 10);
    b.m.write_u16(r + 12, 20);
    b.m.write_u16(r + 14, static_cast<uint16_t>(-3));
    b.pass();
    // z: -1.5 truncates toward zero.
    EXPECT_EQ(b.vertex(0), (Vertex{20, -10, -1, 0, 0, 0x11223344}));
    EXPECT_EQ(b.vertex(1), (Vertex{5, -4, 3, 1984, 0, 0x11223345}));
}

// The pass wants four free slots for each record counted at kInUse, not for those it would really
// draw: 3 in use need 12, so 11 is refused although one quad is live. The comparison is signed, so
// 0xFFFFFFFC counts as -4. A refused pass does not age the record either.
TEST(ParticlePass, TooLittleRoomForFourVerticesARecordEmitsOnlyThePipeSync) {
    struct Case {
        int16_t in_use;
        uint32_t free_slots;
        bool drawn;
    };
    const Case cases[] = {{3, 11, false}, {3, 12, true}, {1, 3, false}, {1, 0xFFFFFFFC, false}, {256, 1024, true}};
    for (const Case& c : cases) {
        PassBench b;
        b.stand_ins.returns(kFreeSlots, c.free_slots);
        const uint32_t i = b.quad();
        // Written after the quad is taken, since the allocator keeps this count itself and would
        // change it again.
        b.m.write_u16(kInUse, static_cast<uint16_t>(c.in_use));
        b.pass();
        const std::string label = std::to_string(c.in_use) + " in use, free " + std::to_string(static_cast<int32_t>(c.free_slots));
        EXPECT_EQ(b.life(i), c.drawn ? 9 : 10) << label;
        EXPECT_EQ(b.vertex_count(), c.drawn ? 4u : 0u) << label;
        if (!c.drawn) {
            EXPECT_EQ(b.commands(), kPipeSyncOnly) << label;
        }
    }
}

}  // namespace particle_pass_test
}  // namespace

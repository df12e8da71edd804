/*
 * Checks blocks that fly through the air as spinning cubes and may write a field value where they
 * land. The bench sets up one kind record and replaces the surface, turning, shading, face and
 * field-writing routines with lambdas that log their calls, so the order of steps can be compared
 * as text. Tests fill entries from a `Flight` and run either the whole pass, with its display list
 * set-up and closing, or the routine for a single entry. In both cases an entry is moved and
 * counted down first, then landed if its time is up, and then drawn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace {
namespace flying_pass_test {

using namespace vantorelium::testkit;

constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kKindRecord = 0x80200000;
constexpr int kKind = 3;
// The value packs two numbers: 29 / 9 = 3 is the kind, which picks the record from the object
// table, and the remainder 2 picks a 96-byte part within that record.
constexpr int16_t kValue = 9 * kKind + 2;
constexpr uint32_t kSurface = 0x80160C78;
// Each row holds the addresses of one cube corner's three coordinates, which are scattered
// halfwords. Rows 0 to 3 are the upper corners and rows 4 to 7 the lower ones.
constexpr uint32_t kCorners[8][3] = {
    {0x8015ED9C, 0x8015EDA4, 0x8015EDAC}, {0x8015F4D2, 0x8015F4DC, 0x8015F4E0}, {0x8015EDBC, 0x8015EE1A, 0x8015EEC8},
    {0x8015EDB0, 0x8015EDB4, 0x8015EDB8}, {0x8015F4E4, 0x8015F4E8, 0x8015F4EE}, {0x8015F59A, 0x8015F5A0, 0x8015F5A6},
    {0x8015F536, 0x8015F566, 0x8015F594}, {0x8015F4F6, 0x8015F4FE, 0x8015F506}};

std::string join(std::initializer_list<int64_t> values) {
    std::string s;
    // Each value gets a space in front, so a name can be put directly before the result: "place"
    // and 1, 2 give "place 1 2".
    for (const int64_t v : values) s += " " + std::to_string(v);
    return s;
}

// Velocities and spins are added once per tick to the position and the angles; the anchor moves
// with the same velocity as the position. The landing fields are the cell passed to the field
// write.
struct Flight {
    int16_t position[3], velocity[3], anchor[3], angles[3], spins[3];
    int16_t ticks;
    uint8_t state;
    int16_t landing[3];
};

// The face routines stand in: the surface routine leaves upper corners 10n + k around the point
// it is given (or reports it out of view), the turn and the shading only record their calls.
struct FlyBench {
    FlyBench() : m(false) {
        m.write_u16(guest_globals::kFrameSteps, 2);
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        m.write_u32(guest_globals::kKindObjectTable + 4 * kKind, kKindRecord);
        m.write_u8(kKindRecord + 8, 0x1B);  // palette 11
        stand_ins.set(0x80098D8C, [this](uint8_t* rdram, recomp_context* ctx) {
            const int64_t p[3] = {static_cast<int16_t>(ctx->gpr[reg::a0]), static_cast<int16_t>(ctx->gpr[reg::a1]),
                                  static_cast<int16_t>(ctx->gpr[reg::a2])};
            trace.push_back("place" + join({p[0], p[1], p[2]}));
            for (int n = 0; n < 4; ++n) {
                // Just the four upper corners are written, as small offsets that differ for every
                // corner and axis, so a mix-up in the later copying and adding shows in the sums.
                for (int k = 0; k < 3; ++k) mem_write_u16(rdram, guest_addr(kCorners[n][k]), static_cast<uint16_t>(10 * n + k));
            }
            for (int k = 0; k < 3; ++k) mem_write_u32(rdram, guest_addr(kSurface + 4 * k), static_cast<uint32_t>(p[k]));
            // The length of the whole trace is compared, so a landing write logged earlier counts
            // as well and shifts the number by one.
            ctx->gpr[reg::v0] = static_cast<int>(trace.size()) == hidden_place ? 1 : 0;
        });
        stand_ins.set(0x800A9050, [this](uint8_t* rdram, recomp_context* ctx) {
            const uint32_t sp = static_cast<uint32_t>(ctx->gpr[reg::sp]);
            // Registers hold addresses sign-extended to 64 bits, so the mask brings them back to
            // 32 bits. The fifth and sixth arguments lie on the stack at 16 and 20. The angle in
            // a3 is left unmasked so that a sign extension would be seen.
            turns.push_back(join({ctx->gpr[reg::a0] & 0xFFFFFFFF, ctx->gpr[reg::a1] & 0xFFFFFFFF,
                                  ctx->gpr[reg::a2] & 0xFFFFFFFF, ctx->gpr[reg::a3],
                                  mem_read_u32(rdram, guest_addr(sp + 16)), mem_read_u32(rdram, guest_addr(sp + 20))}));
        });
        stand_ins.set(0x8009849C, [this](uint8_t*, recomp_context*) { trace.push_back("shade"); });
        const uint32_t emitters[6] = {0x8009C330, 0x8009C6D4, 0x8009CA98, 0x8009CE38, 0x8009D1D4, 0x8009D570};
        for (const uint32_t f : emitters) {
            stand_ins.set(f, [this, f](uint8_t*, recomp_context*) { faces.push_back(f); });
        }
        const auto writer = [this](const char* name) {
            // The inner lambda copies the name pointer, which refers to a string literal, so it
            // stays valid after `writer` has gone out of scope.
            return [this, name](uint8_t*, recomp_context* ctx) {
                trace.push_back(name + join({ctx->gpr[reg::a0], ctx->gpr[reg::a1], ctx->gpr[reg::a2], ctx->gpr[reg::a3]}));
            };
        };
        stand_ins.set(0x8008B220, writer("write"));
        stand_ins.set(0x8008B424, writer("mark"));
    }
    // The 32 entries of 44 bytes end at 3302 + 1408 = 4710, the offset of the byte that the reset
    // clears along with the states.
    uint32_t entry(int i) const { return m.record() + 3302 + 44 * static_cast<uint32_t>(i); }
    void put(int i, const Flight& f) {
        const uint32_t e = entry(i);
        m.write_u16(e, static_cast<uint16_t>(kValue));
        for (int k = 0; k < 3; ++k) {
            m.write_u16(e + 4 + 2 * k, static_cast<uint16_t>(f.position[k]));
            m.write_u16(e + 10 + 2 * k, static_cast<uint16_t>(f.velocity[k]));
            m.write_u16(e + 16 + 2 * k, static_cast<uint16_t>(f.anchor[k]));
            m.write_u16(e + 22 + 2 * k, static_cast<uint16_t>(f.angles[k]));
            m.write_u16(e + 28 + 2 * k, static_cast<uint16_t>(f.spins[k]));
            m.write_u16(e + 38 + 2 * k, static_cast<uint16_t>(f.landing[k]));
        }
        m.write_u16(e + 34, static_cast<uint16_t>(f.ticks));
        // The state is a single byte at 36, and 0 means that the entry is free; the landing cell
        // follows it at 38.
        m.write_u8(e + 36, f.state);
    }
    int16_t get(int i, int offset) const { return static_cast<int16_t>(m.read_u16(entry(i) + offset)); }
    std::vector<uint32_t> commands() const {
        std::vector<uint32_t> words;
        for (uint32_t a = kDisplayList; a < m.read_u32(guest_globals::kDisplayListHead); a += 4) words.push_back(m.read_u32(a));
        return words;
    }
    // Runs one entry without the pass's set-up and closing, so the display list holds just that
    // block's own commands.
    void one(int i) { m.run(func_800BB3D0, {entry(i)}); }

    GameplayMachine m;
    StandIns stand_ins;
    std::vector<std::string> trace;
    std::vector<std::string> turns;
    std::vector<uint32_t> faces;
    int hidden_place = 0;  // the place call (1-based) that reports out of view
};

const Flight kFlying = {{0x500, 0x600, 0x300}, {3, -5, 70}, {0x580, 0x680, 0x300}, {100, 200, 300}, {10, -20, 0},
                        9, 2, {5, 6, 3}};

TEST(FlyingPass, ResetFreesEveryEntryAndNothingElse) {
    FlyBench b;
    for (int i = 0; i < 32; ++i) b.put(i, kFlying);
    b.m.write_u8(b.m.record() + 4710, 17);
    b.m.snapshot();
    b.m.call(func_800BADB8);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(b.m.read_u8(b.entry(i) + 36), 0) << i;
    EXPECT_EQ(b.m.read_u8(b.m.record() + 4710), 0);
    std::vector<uint32_t> expected;
    for (int i = 0; i < 32; ++i) expected.push_back(b.entry(i) + 36);
    expected.push_back(b.m.record() + 4710);
    // The list is compared in full and in rising address order, so one stray byte written, or one
    // state missed, fails the test.
    EXPECT_EQ(b.m.changed_bytes(), expected);
}

TEST(FlyingPass, SetUpAndCloseAroundNoLiveBlocks) {
    FlyBench b;
    b.m.write_u32(guest_globals::kVertexCount, 40);
    b.m.call(func_800BBCA4);
    const std::vector<uint32_t> w = b.commands();
    // Two words per command: 5 for the modes, 96 for sixteen palettes of 6 commands each, 10 for
    // the texture and 2 to close, which makes 226 words.
    ASSERT_EQ(w.size(), 2u * (5 + 96 + 10 + 2));
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 10),
              (std::vector<uint32_t>{0xE7000000, 0, 0xB900031D, 0x00552078, 0xFC121824, 0xFF33FFFF, 0xB6000000,
                                     0x001F3205, 0xB7000000, 0x00022205}));
    // The last palette is checked because its address, 32 x 15 bytes past the first, shows that
    // the loop covers all sixteen.
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 10 + 12 * 15, w.begin() + 10 + 12 * 16),
              (std::vector<uint32_t>{0xFD100000, 0x800E3AD8 + 32 * 15, 0xE8000000, 0, 0xF50001F0, 0x07000000, 0xE6000000,
                                     0, 0xF0000000, 0x0703C000, 0xE7000000, 0}));
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 202, w.end()),
              (std::vector<uint32_t>{0xE7000000, 0, 0xBA000E02, 0x00008000, 0xF5400000, 0, 0xFD500000, 0x800E2AD0,
                                     0xF5500000, 0x07000000, 0xE6000000, 0, 0xF3000000, 0x073FF080, 0xE7000000, 0,
                                     0xF5402000, 0, 0xF2000000, 0x003FC03C, 0xE7000000, 0, 0xBA000E02, 0}));
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 0u);
    EXPECT_EQ(b.m.read_u16(0x8015F84E), 16);
    EXPECT_TRUE(b.trace.empty());
}

TEST(FlyingPass, BlockMovesTurnsAndIsDrawnAsACube) {
    FlyBench b;
    b.put(4, kFlying);
    b.m.call(func_800BBCA4);
    // Two ticks of motion: position and anchor by 2 x velocity, angles by 2 x spin.
    const int16_t expected[][2] = {{4, 0x506}, {6, 0x5F6}, {8, 0x38C}, {16, 0x586}, {18, 0x676}, {20, 0x38C},
                                   {22, 120},  {24, 160},  {26, 300},  {34, 7}};
    for (const auto& f : expected) EXPECT_EQ(b.get(4, f[0]), f[1]) << f[0];
    EXPECT_EQ(b.m.read_u8(b.entry(4) + 36), 2);
    // The anchor is placed first, then the block's position 256 units below and 256 above its
    // height: 908 - 256 = 652 and 908 + 256 = 1164. The lower ring has to come before the upper
    // one, since both are produced in the upper corners' addresses and the second call overwrites
    // the first.
    EXPECT_EQ(b.trace, (std::vector<std::string>{"place 1414 1654 908", "place 1286 1526 652", "place 1286 1526 1164",
                                                 "shade"}));
    // Lower corners from the lower ring, upper from the upper ring; the pivot is the anchor point.
    for (int n = 0; n < 4; ++n) {
        const int lower[3] = {1286, 1526, 652};
        const int upper[3] = {1286, 1526, 1164};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kCorners[n + 4][k])), 10 * n + k + lower[k]) << n << k;
            EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kCorners[n][k])), 10 * n + k + upper[k]) << n << k;
        }
    }
    // The two ring calls overwrite the surface point, so it has to be set back to the anchor
    // before the corners are turned about it.
    EXPECT_EQ(b.m.read_u32(kSurface), 1414u);
    ASSERT_EQ(b.turns.size(), 8u);
    EXPECT_EQ(b.turns[0], join({0x8015ED9C, 0x8015EDA4, 0x8015EDAC, 120, 160, 300}));
    EXPECT_EQ(b.turns[7], join({0x8015F4F6, 0x8015F4FE, 0x8015F506, 120, 160, 300}));
    EXPECT_EQ(b.faces, (std::vector<uint32_t>{0x8009C330, 0x8009C6D4, 0x8009CA98, 0x8009CE38, 0x8009D1D4, 0x8009D570}));
    const std::vector<uint32_t> w = b.commands();
    // The set-up fills (5 + 96 + 10) x 2 = 222 words. The block adds two commands, with palette
    // 11, the low four bits of 0x1B, placed from bit 20 up; the last four words close the pass.
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 222, w.end()),
              (std::vector<uint32_t>{0xE8000000, 0, 0xF5402000, 0x0B << 20, 0xE7000000, 0, 0xBA000E02, 0}));
    // The remainder 2 of the value leads to 96 x 2 + 120 = 312 bytes into the kind record; the
    // second word checked is a pointer to this one.
    EXPECT_EQ(b.m.read_u32(0x8015EDA0), kKindRecord + 96 * 2 + 120);
    EXPECT_EQ(b.m.read_u32(0x8015EDA8), 0x8015EDA0u);
}

TEST(FlyingPass, NegativeAnglesTurnAsUnsignedHalfwords) {
    FlyBench b;
    Flight f = kFlying;
    // -2 is stored as 0xFFFE and must arrive as 65534. The spin is set to 0 so that the angle
    // keeps this value through the move.
    f.angles[0] = -2;
    f.spins[0] = 0;
    b.put(0, f);
    b.one(0);
    ASSERT_FALSE(b.turns.empty());
    EXPECT_EQ(b.turns[0], join({0x8015ED9C, 0x8015EDA4, 0x8015EDAC, 0xFFFE, 160, 300}));
}

TEST(FlyingPass, LandingWritesOnceAndDrawsOnceMore) {
    struct Case {
        uint8_t state;
        const char* write;  // the field write on landing, or none
        uint32_t flying_palette;
    };
    // States 2 and 4 call different field routines on landing, while 3 and 7 call none. State 4
    // also flies with palette 8, the 0x00800000 here.
    const Case cases[] = {{2, "write 5 6 3 29", 0x0B << 20}, {4, "mark 5 6 3 29", 0x00800000},
                          {3, nullptr, 0x0B << 20},          {7, nullptr, 0x0B << 20}};
    for (const Case& c : cases) {
        FlyBench b;
        Flight f = kFlying;
        f.ticks = 3;
        f.state = c.state;
        b.put(0, f);
        b.one(0);  // 1 tick left: still flying
        EXPECT_EQ(b.commands(), (std::vector<uint32_t>{0xE8000000, 0, 0xF5402000, c.flying_palette}));
        b.trace.clear();
        // One tick is left and the step is 2, so the block lands, yet it still moves by the full
        // step: the anchor is at 1408 + 4 x 3 = 1420 after two calls.
        b.one(0);  // lands, drawn with its kind's palette
        std::vector<std::string> expected;
        if (c.write) expected.push_back(c.write);
        for (const char* p : {"place 1420 1644 1048", "place 1292 1516 792", "place 1292 1516 1304"}) expected.push_back(p);
        expected.push_back("shade");
        EXPECT_EQ(b.trace, expected) << int{c.state};
        EXPECT_EQ(b.m.read_u8(b.entry(0) + 36), 0);
        // The kind's own palette 11 is used in the landing frame for state 4 too, which flew with
        // palette 8 a call earlier.
        EXPECT_EQ(b.commands().back(), 0x0Bu << 20);
        b.trace.clear();
        b.one(0);
        EXPECT_TRUE(b.trace.empty()) << "a landed block is free";
        EXPECT_EQ(b.commands().size(), 8u);
    }
}

TEST(FlyingPass, OutOfViewStillCountsDownAndLands) {
    for (const int hidden : {1, 2, 3}) {
        FlyBench b;
        Flight f = kFlying;
        f.ticks = 1;
        b.put(0, f);
        b.hidden_place = hidden + 1;  // the landing write comes first in the trace
        b.one(0);
        EXPECT_EQ(b.trace.front(), "write 5 6 3 29") << hidden;
        // Drawing stops at the first place call that reports out of view: the trace holds the
        // landing write and the place calls up to the hidden one, and no shading.
        EXPECT_EQ(b.trace.size(), static_cast<size_t>(1 + hidden)) << hidden;
        EXPECT_TRUE(b.commands().empty()) << hidden;
        EXPECT_TRUE(b.faces.empty()) << hidden;
        EXPECT_EQ(b.m.read_u8(b.entry(0) + 36), 0) << hidden;
    }
}

TEST(FlyingPass, NoTicksMovesNothingAndLandsOnlyTheSpent) {
    FlyBench b;
    b.m.write_u16(guest_globals::kFrameSteps, 0);
    Flight spent = kFlying;
    spent.ticks = 0;
    b.put(0, kFlying);
    // Both entries share one landing cell, so the count of writes tells them apart: with a step of
    // 0 the entry with 0 ticks lands, the one with 9 does not, and exactly one write is logged.
    b.put(1, spent);
    b.m.call(func_800BBCA4);
    EXPECT_EQ(b.get(0, 4), 0x500);
    EXPECT_EQ(b.get(0, 22), 100);
    EXPECT_EQ(b.get(0, 34), 9);
    EXPECT_EQ(b.m.read_u8(b.entry(0) + 36), 2);
    EXPECT_EQ(b.m.read_u8(b.entry(1) + 36), 0);
    EXPECT_EQ(std::count(b.trace.begin(), b.trace.end(), "write 5 6 3 29"), 1);
}

}  // namespace flying_pass_test
}  // namespace

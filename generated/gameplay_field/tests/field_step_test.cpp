#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {
namespace field_step_test {

constexpr uint32_t kRec = 0x80110220;
constexpr uint32_t kGrid = 0x801270F0;  // player 1's vertex grid
constexpr uint32_t kDisplayListHead = 0x800F22B4;
constexpr uint32_t kList = 0x80700000;
constexpr uint32_t kVertexCursor = 0x8015F848;
constexpr uint32_t kVertices = 0x80780000;
constexpr uint32_t kPalettes = 0x800E3AD8;
// Heads and tails hold six bytes a palette. The tables lie 96 bytes apart, which is room for
// sixteen palettes, and the record that replaces number 15 in mode 1 follows the tails at
// 0x800E93B0.
constexpr uint32_t kHeads = 0x800E92F0;
constexpr uint32_t kTails = 0x800E9350;
constexpr uint32_t kVertexNormals = 0x8015EED0;
constexpr uint32_t kRowStepNormals = 0x8015EE20;
constexpr uint32_t kColumnStepNormals = 0x8015EDC0;
constexpr uint32_t kCounterA = 0x8015FDF4, kCounterB = 0x8015FDFC, kCountdown = 0x80160C1A;
constexpr uint32_t kTopLayerSeen = 0x8015D770, kInsetCount = 0x8015FDEE, kLateCellCount = 0x80160C12;
constexpr uint32_t kSine = 0x800D4D00;

constexpr uint32_t kQuadrants[4] = {0x8009E630, 0x8009EB28, 0x8009F024, 0x8009F520};
constexpr uint32_t kTopLayerPass = 0x8009FA20, kInsetPass = 0x800A18F4, kLatePass = 0x800A1E58;
constexpr uint32_t kFloorPass = 0x800A0ED8, kPiecePass = 0x8009AB60;

// Five bits each of red, green and blue sit above a lowest bit that is set here every time, so
// black is 0x0001 and not 0. Channels are not clamped: a negative one borrows from the fields
// above it, and the cast keeps the low 16 bits.
uint16_t colour(int r, int g, int b) { return static_cast<uint16_t>(r * 2048 + g * 64 + b * 2 + 1); }

// The six bytes are start and end pairs for red, then green, then blue. {16, 24, 8, 8, 0, 4} runs
// red from 16 towards 24, holds green at 8 and runs blue from 0 towards 4.
void set_ramp(GuestMachine& m, uint32_t table, int p, std::array<uint8_t, 6> ramp) {
    for (int i = 0; i < 6; ++i) m.write_u8(table + 6 * p + i, ramp[i]);
}

// The field step with the geometry walkers stood in: they record their calls, and the first
// quadrant raises the deferred-pass requests that a case asks for.
struct FieldBench {
    explicit FieldBench(uint8_t top = 0, uint8_t insets = 0, uint8_t late = 0) {
        m.write_u32(kDisplayListHead, kList);
        m.write_u32(kVertexCursor, kVertices);
        for (const uint32_t q : kQuadrants) stand_ins.set(q);
        // The flags are raised from inside the first quadrant's call, so the step sees them change
        // while it runs, whatever they held before. The capture is by value because the callback
        // runs after the constructor's parameters are gone.
        stand_ins.set(kQuadrants[0], [=](uint8_t* rdram, recomp_context*) {
            mem_write_u8(rdram, guest_addr(kTopLayerSeen), top);
            mem_write_u8(rdram, guest_addr(kInsetCount), insets);
            mem_write_u8(rdram, guest_addr(kLateCellCount), late);
        });
        for (const uint32_t p : {kTopLayerPass, kInsetPass, kLatePass, kFloorPass, kPiecePass}) stand_ins.set(p);
    }
    std::vector<uint32_t> called() const {
        std::vector<uint32_t> out;
        for (const auto& c : stand_ins.calls()) out.push_back(c.address);
        return out;
    }
    // Reads the display list from its start up to the head pointer that the step left in memory,
    // as pairs of 32-bit words. If the head never moved from kList, the result is empty.
    std::vector<std::array<uint32_t, 2>> commands() const {
        std::vector<std::array<uint32_t, 2>> out;
        for (uint32_t a = kList; a < m.read_u32(kDisplayListHead); a += 8) out.push_back({m.read_u32(a), m.read_u32(a + 4)});
        return out;
    }
    StandIns stand_ins;
    GameplayMachine m{false};
};

TEST(FieldStep, EmitsTheSetUpAndRunsTheWalkersInOrder) {
    FieldBench b;
    // A non-zero word here goes with the call to 0x80097CEC, which takes the halfword at kRec +
    // 9192 as its second argument. The step must leave the word at 0, as checked below.
    b.m.write_u32(0x800E44F0, 77);
    b.m.write_u16(kRec + 9192, 17050);
    b.stand_ins.set(0x80097CEC);
    b.m.call(func_800A348C);
    // The whole list is compared, so a missing, extra or reordered command fails the test. The
    // second word of the ninth command is the palette table's address, kPalettes.
    const std::vector<std::array<uint32_t, 2>> expected = {
        {0xE7000000, 0x00000000}, {0xB6000000, 0x001F3205}, {0xB7000000, 0x00020205}, {0xFC121824, 0xFF33FFFF},
        {0xB900031D, 0x00552078}, {0xE7000000, 0x00000000}, {0xBA000E02, 0x00008000}, {0xF5400000, 0x00000000},
        {0xFD100000, 0x800E3AD8}, {0xE8000000, 0x00000000}, {0xF5000100, 0x07000000}, {0xE6000000, 0x00000000},
        {0xF0000000, 0x073FC000}, {0xE7000000, 0x00000000}, {0xFD500000, 0x800E2AD0}, {0xF5500000, 0x07000000},
        {0xE6000000, 0x00000000}, {0xF3000000, 0x073FF080}, {0xE7000000, 0x00000000}, {0xF5402000, 0x00000000},
        {0xF2000000, 0x003FC03C}, {0xBA000E02, 0x00000000}, {0xBA000E02, 0x00000000},
    };
    EXPECT_EQ(b.commands(), expected);
    ASSERT_EQ(b.stand_ins.calls_of(0x80097CEC).size(), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(0x80097CEC)[0].a0, 0u);
    // Only the low 16 bits are compared, since the value started as a halfword in the record.
    EXPECT_EQ(b.stand_ins.calls_of(0x80097CEC)[0].a1 & 0xFFFF, 17050u);
    EXPECT_EQ(b.called(), (std::vector<uint32_t>{0x80097CEC, kQuadrants[0], kQuadrants[1], kQuadrants[2], kQuadrants[3], kFloorPass,
                                                 kPiecePass}));
    // The piece pass receives the vertex cursor. It still equals kVertices because the stood-in
    // walkers add no vertices.
    EXPECT_EQ(b.stand_ins.calls_of(kPiecePass)[0].a0, kVertices);
    EXPECT_EQ(b.m.read_u32(0x800E44F0), 0u);
    EXPECT_EQ(b.m.read_u16(0x8015F84E), 16);
    EXPECT_EQ(b.m.read_u16(0x8015EDB6), 255);
}

TEST(FieldStep, DeferredPassesRunOnlyWhenTheQuadrantsAskForThem) {
    struct Case {
        const char* label;
        uint8_t top, insets, late;
        std::vector<uint32_t> between;  // calls after the quadrants, before the top-layer pass
    };
    // The flags are tested for being non-zero, not used as repeat counts: 2, 8 and 64 still give
    // one call to each pass. The top layer goes before the floor pass, while insets and late cells
    // follow it.
    const Case cases[] = {
        {"top layer", 1, 0, 0, {kTopLayerPass, kFloorPass}},
        {"insets and late cells", 0, 3, 1, {kFloorPass, kInsetPass, kLatePass}},
        {"all three", 2, 8, 64, {kTopLayerPass, kFloorPass, kInsetPass, kLatePass}},
    };
    for (const Case& c : cases) {
        FieldBench b(c.top, c.insets, c.late);
        b.m.call(func_800A348C);
        // The full order is the four quadrants, then the passes of the case, then the piece pass,
        // which closes the step in each case.
        std::vector<uint32_t> expected(std::begin(kQuadrants), std::end(kQuadrants));
        expected.insert(expected.end(), c.between.begin(), c.between.end());
        expected.push_back(kPiecePass);
        EXPECT_EQ(b.called(), expected) << c.label;
    }
}

TEST(FieldStep, FrameCountersRunThrough257ValuesAndTheCountdownWraps) {
    struct Case {
        const char* label;
        uint16_t a, b;
        int16_t countdown;
        uint16_t a_after, b_after;
        int16_t countdown_after;
    };
    // Both counters take the values 0 to 256, so 255 goes on to 256 and only 256 returns to 0. The
    // countdown goes from 1 to 0, and from 0 to 255 rather than to -1. The two counters get
    // different values in each case, so mixing them up would show.
    const Case cases[] = {
        {"middle", 0, 100, 5, 1, 101, 4},
        {"255 reaches 256", 255, 256, 1, 256, 0, 0},
        {"256 wraps to 0", 256, 255, 0, 0, 256, 255},
    };
    for (const Case& c : cases) {
        FieldBench b;
        b.m.write_u16(kCounterA, c.a);
        b.m.write_u16(kCounterB, c.b);
        b.m.write_u16(kCountdown, static_cast<uint16_t>(c.countdown));
        b.m.call(func_800A348C);
        EXPECT_EQ(b.m.read_u16(kCounterA), c.a_after) << c.label;
        EXPECT_EQ(b.m.read_u16(kCounterB), c.b_after) << c.label;
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kCountdown)), c.countdown_after) << c.label;
    }
}

TEST(PalettePulse, TheSineScalesTheStartColoursOfPalettesNineAndFourteen) {
    struct Case {
        const char* label;
        int16_t sine;
        int k;
    };
    // The expected k is the sine moved up by 32768 and divided by 8192, rounded down: 65535 gives
    // 7, 32768 gives 4, 32767 gives 3 and 0 gives 0. The pair 0 and -1 pins the boundary between
    // two levels.
    const Case cases[] = {{"top of the wave", 32767, 7}, {"bottom", -32768, 0}, {"middle", 0, 4}, {"just below", -1, 3}};
    for (const Case& c : cases) {
        GameplayMachine m(false);
        StandIns stand_ins;
        // The sine is widened with its sign first, so that -1 reaches the routine as 0xFFFFFFFF
        // and not as 0x0000FFFF.
        stand_ins.returns(kSine, static_cast<uint32_t>(static_cast<int32_t>(c.sine)));
        // Starting at 0xF000 makes the phase wrap: an advance of 0x1800 gives 0x10800, of which
        // the halfword keeps 0x0800. The sine must be asked for the advanced phase, not the old
        // one.
        m.write_u16(kRec + 1986, 0xF000);
        for (const int p : {9, 14}) {
            set_ramp(m, kHeads, p, {16, 24, 8, 8, 0, 4});
            set_ramp(m, kTails, p, {10, 22, 0, 0, 31, 19});
        }
        m.snapshot();
        m.call(func_800A2E88);
        EXPECT_EQ(m.read_u16(kRec + 1986), 0x0800) << c.label;
        EXPECT_EQ(stand_ins.calls_of(kSine).at(0).a0 & 0xFFFF, 0x0800u) << c.label;
        for (const int p : {9, 14}) {
            const uint32_t at = kPalettes + 32 * p;
            // Only the start colours are scaled by k eighths. The steps still come from the
            // unscaled pairs, so red rises by (24 - 16) / 4 = 2 an entry even when k is 0. With k
            // = 7, red starts at 16 * 7 / 8 = 14.
            const int r0 = 16 * c.k / 8, g0 = 8 * c.k / 8;
            for (int i = 0; i < 4; ++i) EXPECT_EQ(m.read_u16(at + 2 * i), colour(r0 + 2 * i, g0, i)) << c.label << i;
            const int tr = 10 * c.k / 8, tb = 31 * c.k / 8;
            // Tail entries follow the four head entries, hence the offset of 8 bytes. At k = 0
            // blue starts at 0 and still falls by 1 an entry, so it borrows from the higher
            // fields: entry 1 is 2048 - 2 + 1 = 0x07FF.
            for (int i = 0; i < 12; ++i) EXPECT_EQ(m.read_u16(at + 8 + 2 * i), colour(tr + i, 0, tb - i)) << c.label << i;
        }
        // Besides the phase and the two whole palettes of 32 bytes, only the stack may change. The
        // other fourteen palettes must stay as they were.
        EXPECT_TRUE(m.only_changed({{kRec + 1986, kRec + 1988},
                                    {kPalettes + 32 * 9, kPalettes + 32 * 10},
                                    {kPalettes + 32 * 14, kPalettes + 32 * 15},
                                    GameplayMachine::stack_range()}))
            << c.label;
    }
    GameplayMachine bottom(false);
    StandIns stand_ins;
    stand_ins.returns(kSine, static_cast<uint32_t>(-32768));
    // Even a full white start scales to black at the bottom of the wave, and the lowest bit stays
    // set, which gives 0x0001.
    set_ramp(bottom, kHeads, 9, {31, 31, 31, 31, 31, 31});
    bottom.call(func_800A2E88);
    EXPECT_EQ(bottom.read_u16(kPalettes + 32 * 9), 0x0001);
}

TEST(NormalTables, VectorsOfTheGridAreScaledTo120) {
    struct Case {
        const char* label;
        std::array<int16_t, 3> bytes_6_8_10;
        std::array<int16_t, 3> normal;
    };
    // A vector is taken y first, negated and scaled to length 120. {3, 4, 0} has length 5, so 4 *
    // 120 / 5 = 96 and 3 * 120 / 5 = 72, both negative. {1, 1, 1} gives 69.28, cut towards zero to
    // 69. The zero vector has no length to divide by and must come out as zero.
    const Case cases[] = {
        {"straight up", {0, 0, 200}, {0, 0, -120}},
        {"taken y first", {3, 4, 0}, {-96, -72, 0}},
        {"zero stays zero", {0, 0, 0}, {0, 0, 0}},
        {"truncated", {1, 1, 1}, {-69, -69, -69}},
    };
    GameplayMachine m(false);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Grid records are 12 bytes long, and the vector to normalise is in their second half, at
        // bytes 6, 8 and 10.
        for (int k = 0; k < 3; ++k) m.write_u16(kGrid + 12 * (40 + i) + 6 + 2 * k, static_cast<uint16_t>(cases[i].bytes_6_8_10[k]));
    }
    // Row steps: record 112 to 113; column steps: record 7 to 23.
    const int16_t p112[3] = {10, 20, 30}, p113[3] = {13, 24, 30}, p7[3] = {-5, 9, 100}, p23[3] = {-5, 9, 150};
    for (int k = 0; k < 3; ++k) {
        m.write_u16(kGrid + 12 * 112 + 2 * k, static_cast<uint16_t>(p112[k]));
        m.write_u16(kGrid + 12 * 113 + 2 * k, static_cast<uint16_t>(p113[k]));
        m.write_u16(kGrid + 12 * 7 + 2 * k, static_cast<uint16_t>(p7[k]));
        m.write_u16(kGrid + 12 * 23 + 2 * k, static_cast<uint16_t>(p23[k]));
    }
    m.call(func_800A2374);
    const auto entry = [&](uint32_t table, int i) {
        return std::array<int16_t, 3>{static_cast<int16_t>(m.read_u16(table + 6 * i)), static_cast<int16_t>(m.read_u16(table + 6 * i + 2)),
                                      static_cast<int16_t>(m.read_u16(table + 6 * i + 4))};
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(entry(kVertexNormals, 40 + static_cast<int>(i)), cases[i].normal) << cases[i].label;
    // Step vectors are also taken y first and scaled to 120, but keep their sign: {3, 4, 0}
    // becomes {96, 72, 0}.
    EXPECT_EQ(entry(kRowStepNormals, 0), (std::array<int16_t, 3>{96, 72, 0}));
    EXPECT_EQ(entry(kColumnStepNormals, 0), (std::array<int16_t, 3>{0, 0, 120}));
    EXPECT_EQ(static_cast<int16_t>(m.read_u16(0x8015F842)), 1482);
}

// ---- initialisers ----------------------------------------------------------------------------

TEST(BlockPalettes, RampsFromHeadAndTailRecordsAndPaletteFifteenByMode) {
    struct Case {
        const char* label;
        uint16_t mode;
        bool own_fifteen;
    };
    const Case cases[] = {{"mode 1", 1, true}, {"mode 3", 3, false}, {"mode 4", 4, false}};
    for (const Case& c : cases) {
        GameplayMachine m(false);
        m.write_u16(0x800E44A8, c.mode);
        // A leftover value that the routine has to clear, checked at the end of the case.
        m.write_u16(kRec + 9130, 0x5555);
        set_ramp(m, kHeads, 0, {31, 0, 0, 8, 4, 4});
        set_ramp(m, kTails, 0, {0, 24, 31, 31, 12, 0});
        // Start and end are equal in each pair, so palette 15 is one flat colour, and reading its
        // first and last entries tells which record supplied both the head and the tail part.
        set_ramp(m, kHeads, 15, {1, 1, 2, 2, 3, 3});
        set_ramp(m, kTails, 15, {1, 1, 2, 2, 3, 3});
        set_ramp(m, 0x800E93B0, 0, {9, 9, 9, 9, 9, 9});
        m.call(func_800A29D4);
        // Red runs from 31 to 0 over four entries, with the offset cut towards zero: 31 * i / 4
        // gives 0, 7, 15 and 23, which leaves 31, 24, 16 and 8. The end value itself is not
        // reached within the four entries.
        const int reds[4] = {31, 24, 16, 8};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m.read_u16(kPalettes + 2 * i), colour(reds[i], 2 * i, 4)) << c.label;
        for (int i = 0; i < 12; ++i) EXPECT_EQ(m.read_u16(kPalettes + 8 + 2 * i), colour(2 * i, 31, 12 - i)) << c.label;
        const uint16_t fifteen = c.own_fifteen ? colour(9, 9, 9) : colour(1, 2, 3);
        EXPECT_EQ(m.read_u16(kPalettes + 32 * 15), fifteen) << c.label;
        EXPECT_EQ(m.read_u16(kPalettes + 32 * 15 + 30), fifteen) << c.label;
        // Palette 7 has no ramp laid for it, so its bytes are zero and it must come out black,
        // with the lowest bit still set.
        EXPECT_EQ(m.read_u16(kPalettes + 32 * 7), colour(0, 0, 0)) << c.label;
        EXPECT_EQ(m.read_u16(kRec + 9130), 0) << c.label;
    }
}

TEST(FadeTargetRamp, WritesAsManyEntriesAsTheCountByte) {
    struct Case {
        const char* label;
        uint8_t count;
        std::vector<uint16_t> ramp;
    };
    // Entry i of n is 255 * (n - i) / n, rounded down. For n = 3 that gives 255, 170 and 85; for n
    // = 8 the second entry is 255 * 7 / 8 = 223. A count of 0 must write nothing, so there is also
    // nothing to divide by.
    const Case cases[] = {
        {"none", 0, {}},
        {"one", 1, {255}},
        {"three", 3, {255, 170, 85}},
        {"eight", 8, {255, 223, 191, 159, 127, 95, 63, 31}},
    };
    for (const Case& c : cases) {
        GameplayMachine m(false);
        m.write_u8(kRec + 12827, c.count);
        m.snapshot();
        m.call(func_800A6928);
        for (size_t i = 0; i < c.ramp.size(); ++i) EXPECT_EQ(m.read_u16(0x800E6DB0 + 2 * i), c.ramp[i]) << c.label << i;
        EXPECT_TRUE(m.only_changed({{0x800E6DB0, 0x800E6DB0 + 2u * c.count}})) << c.label;
    }
}

// Lays three path tables with different contents, so the path read back shows which one the
// routine chose. The routine runs in the constructor; mode, player count and player number
// therefore have to be passed in, and setting them later has no effect on the path.
struct PathBench {
    PathBench(uint16_t mode, uint16_t players, uint16_t player) {
        m.write_u16(0x800E44A8, mode);
        m.write_u16(0x8015D980, players);
        m.write_u16(kRec + 9138, player);
        const int16_t one[9] = {0, 0, 0, 30, 0, 0, 40, 0, 0};
        const int16_t two[9] = {2, 5, 6, 4, 7, 8, 7, 9, 10};
        const int16_t four[9] = {1, 1, 1, 31, 1, 1, 41, 1, 1};
        for (int i = 0; i < 9; ++i) {
            m.write_u16(0x800E6D20 + 2 * i, static_cast<uint16_t>(one[i]));
            m.write_u16(0x800E6D34 + 2 * i, static_cast<uint16_t>(two[i]));
            m.write_u16(0x800E6D0C + 2 * i, static_cast<uint16_t>(four[i]));
        }
        m.call(func_800A6340);
    }
    // Gathers the nine halfwords as three points of x, y and z. The last two are not adjacent to
    // the first seven in memory, hence the address list.
    std::array<int16_t, 9> path() const {
        const uint32_t at[9] = {0x80160CA0, 0x80160CA2, 0x80160CA4, 0x80160CA6, 0x80160CA8, 0x80160CAA, 0x80160CAC, 0x801614B0, 0x80161538};
        std::array<int16_t, 9> out{};
        for (int i = 0; i < 9; ++i) out[i] = static_cast<int16_t>(m.read_u16(at[i]));
        return out;
    }
    GameplayMachine m{false};
};

TEST(SlotPath, VelocityAndAccelerationFollowThePath) {
    PathBench b(1, 1, 1);
    EXPECT_EQ(b.path(), (std::array<int16_t, 9>{0, 0, 0, 30, 0, 0, 40, 0, 0}));
    EXPECT_EQ(b.m.read_u16(0x8016153C), 15);
    EXPECT_EQ(b.m.read_u16(0x8013FAE8), 27);
    // The velocity is twice the end x of 40 over the 15 steps. The acceleration then makes x pass
    // 30 after 7 steps, by solving 7v + 49a / 2 = 30, which gives about -0.2993.
    const float velocity = 80.0f / 15.0f;
    EXPECT_FLOAT_EQ(b.m.read_f32(kRec + 0x2388), velocity);
    EXPECT_NEAR(b.m.read_f32(kRec + 0x2388), 5.3333f, 1e-4);
    EXPECT_NEAR(b.m.read_f32(kRec + 0x2368), -0.2993f, 1e-4);
    EXPECT_FLOAT_EQ(b.m.read_f32(kRec + 0x2368), ((30.0f - velocity * 7.0f) * 2.0f) / 49.0f);
    EXPECT_EQ(b.m.read_f32(kRec + 0x236C), 0.0f);
    // Ten entries of 12 bytes start out with the same velocity. The words are compared as raw
    // bits, so the first and third components must be exact copies.
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(b.m.read_u32(kRec + 0x22F0 + 12 * n), b.m.read_u32(kRec + 0x2388)) << n;
        EXPECT_EQ(b.m.read_u32(kRec + 0x22F0 + 12 * n + 8), b.m.read_u32(kRec + 0x2390)) << n;
    }
    EXPECT_EQ(b.m.read_u16(kRec + 0x2386), 0xFFFF);
    EXPECT_EQ(b.m.read_bytes(kRec + 0x21C0, 19),
              (std::vector<uint8_t>{15, 15, 15, 0, 15, 15, 15, 0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0x88}));
}

TEST(SlotPath, TwoPlayerPathsModeFourAndTheMirroredSecondPlayer) {
    struct Case {
        const char* label;
        uint16_t mode, players, player;
        std::array<int16_t, 9> path;
        uint16_t steps, size;
    };
    // Player 2 gets x mirrored as 10 - x, so 2, 4 and 7 become 8, 6 and 3 while y and z stay. Mode
    // 3 takes the two-player path and size even with one player. In the last case the path and the
    // 30 steps are those of mode 4, but the size is 17 as for two players.
    const Case cases[] = {
        {"mode 4", 4, 1, 1, {1, 1, 1, 31, 1, 1, 41, 1, 1}, 30, 27},
        {"player 1 of two", 1, 2, 1, {2, 5, 6, 4, 7, 8, 7, 9, 10}, 15, 17},
        {"player 2 mirrors x", 1, 2, 2, {8, 5, 6, 6, 7, 8, 3, 9, 10}, 15, 17},
        {"mode 3, one player", 3, 1, 1, {2, 5, 6, 4, 7, 8, 7, 9, 10}, 15, 17},
        {"two players, unknown player number", 4, 2, 0, {1, 1, 1, 31, 1, 1, 41, 1, 1}, 30, 17},
    };
    for (const Case& c : cases) {
        PathBench b(c.mode, c.players, c.player);
        EXPECT_EQ(b.path(), c.path) << c.label;
        EXPECT_EQ(b.m.read_u16(0x8016153C), c.steps) << c.label;
        EXPECT_EQ(b.m.read_u16(0x8013FAE8), c.size) << c.label;
        // The slot's own x starts at the first path point, after any mirroring: 8 for player 2.
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kRec + 0x2394)), c.path[0]) << c.label;
    }
}

TEST(ModeFourSlots, PlacedOnlyInModeFour) {
    for (const uint16_t mode : {4, 1}) {
        GameplayMachine m(false);
        m.write_u16(0x800E44A8, mode);
        m.write_u8(kRec + 420, 7);
        for (int n = 0; n < 8; ++n) {
            for (int k = 0; k < 3; ++k) m.write_f32(0x800E6D48 + 12 * n + 4 * k, static_cast<float>(10 * n + k));
        }
        m.snapshot();
        m.call(func_800A6878);
        if (mode != 4) {
            // Outside mode 4 not a single byte may change, so the 7 at kRec + 420 stays as well.
            EXPECT_TRUE(m.only_changed({}));
            continue;
        }
        EXPECT_EQ(m.read_u8(kRec + 420), 0);
        for (int n = 0; n < 8; ++n) {
            // The source packs three floats in 12 bytes, while each slot takes 16 and gets 255 as
            // its fourth float. Whole numbers this small are exact in a float, so plain equality
            // holds.
            for (int k = 0; k < 3; ++k) EXPECT_EQ(m.read_f32(kRec + 0x21D8 + 16 * n + 4 * k), static_cast<float>(10 * n + k));
            EXPECT_EQ(m.read_f32(kRec + 0x21D8 + 16 * n + 12), 255.0f);
        }
        EXPECT_TRUE(m.only_changed({{kRec + 420, kRec + 421}, {kRec + 0x21D8, kRec + 0x21D8 + 128}}));
    }
}

}  // namespace field_step_test
}  // namespace

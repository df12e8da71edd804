/*
 * Tests the set-up of a round by running func_800906E8 on guest memory and checking what it
 * leaves: the filled field, the piece table, the heap pointer, music and palette loads, and two
 * random states. Bench prepares the memory and serves the stage entry; the level tests install
 * their own file loader. A test adjusts entry and memory before the call and reads the records
 * after it. Expected random states come from stepping the same generator on a separate machine, so
 * an extra or missing draw shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <xxhash.h>

#include "generated/testing/gameplay_bench.h"
#include "generated/testing/stand_ins.h"

using namespace vantorelium::testkit;

namespace round_setup_test {

namespace {

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kRecord2 = 0x80113488;
constexpr uint32_t kStage = guest_globals::kStageRecord;
// These two are addresses of words holding the heap's current top and its end; kHeapStart is the
// value the top starts with.
constexpr uint32_t kHeapTop = 0x800F22C0;
constexpr uint32_t kHeapEnd = 0x800FC5AC;
constexpr uint32_t kHeapStart = 0x80166F20;
constexpr uint32_t kState = guest_globals::kRandomState;
constexpr uint32_t kStream = kRecord + 0x239C;

// The state after `draws` steps of the generator from `state`.
uint32_t stepped(uint32_t state, int draws) {
    // The oracle persists between calls, so the state is written anew each time. A separate
    // machine keeps the bench's own state untouched; with 0 draws the state comes back as given.
    static GuestMachine oracle;
    oracle.write_u32(kState, state);
    for (int i = 0; i < draws; ++i) {
        // The argument is set before each call because a routine may overwrite its argument
        // registers.
        oracle.set_args({2});
        oracle.call(func_80081E90);
    }
    return oracle.read_u32(kState);
}
// The stream word after `deals` deals: each turns s into s XOR step(s).
uint32_t dealt(uint32_t stream, int deals) {
    for (int i = 0; i < deals; ++i) stream ^= stepped(stream, 1);
    return stream;
}

// A round set-up bench: the kinds built, the heap, a stage entry served by a loader fake, and
// recording fakes for music, the pillar list, the line test, the slot lookup and the archives.
struct Bench {
    Bench() {
        m.write_u32(kHeapTop, kHeapStart);
        m.write_u32(kHeapEnd, 0x80266000);
        for (int i = 0; i < 6; ++i) m.write_u32(0x800E4508 + 4 * i, m.kind_record(32 + i));
        for (int i = 0; i < 11; ++i) m.write_u16(0x800E4520 + 2 * i, static_cast<uint16_t>(i));
        m.write_u16(guest_globals::kGameMode, 1);
        m.write_u16(kRecord + 0x23B2, 1);
        m.write_u16(kRecord + 0x25C2, 3);
        m.write_u32(kState, 0x12345678);
        m.write_u32(kStream, 0x0BADF00D);
        // The lambda reads entry through this, so a test may change entry after construction, up
        // to the set-up call.
        stand_ins.set(0x8002A870, [this](uint8_t* rdram, recomp_context* ctx) {
            for (int k = 0; k < 13; ++k) mem_write_u8(rdram, guest_addr(guest_globals::kStageEntry + k), entry[k]);
            func_80088914(rdram, ctx);
        });
        for (const uint32_t a : {0x8002ACDCu, 0x8007F720u, 0x8007ACFCu, 0x800C04B8u, 0x80074AC8u}) stand_ins.set(a);
        // One fade-and-switch step finishes the load.
        stand_ins.set(0x8007FE4C, [](uint8_t* rdram, recomp_context* ctx) { mem_write_u8(rdram, ctx->gpr[reg::a0] + 0x1580, 1); });
        stand_ins.returns(0x800C8E24, 0);
        stand_ins.set(0x800AF318, [](uint8_t* rdram, recomp_context* ctx) {
            for (int s = 0; s < 48; ++s) {
                const uint32_t r = mem_read_u32(rdram, guest_addr(guest_globals::kObjectTable + 4 * s));
                if (r != 0 && static_cast<int16_t>(mem_read_u16(rdram, guest_addr(r + 2))) == ctx->gpr[reg::a0]) {
                    ctx->gpr[reg::v0] = s;
                    return;
                }
            }
            ctx->gpr[reg::v0] = -1;
        });
    }
    uint64_t field_hash() const {
        // 9 layers of 1,024 cells: two bytes a cell for the codes, 18,432, and one for the flags,
        // 9,216.
        const auto cells = m.read_bytes(kPlayerGrids[0].cells, 18432);
        const auto flags = m.read_bytes(kPlayerGrids[0].flags, 9216);
        return XXH3_64bits(cells.data(), cells.size()) ^ XXH3_64bits(flags.data(), flags.size());
    }

    // Layer count, value, kind count 3, colour codes 2, 0, 1, pattern bits, pitch, interlude, size
    // level, theme index 6 (theme 6: no layout draws), kind mask 0x07, no text.
    uint8_t entry[13] = {3, 0, 3, 2, 0, 1, 0, 8, 0, 2, 6, 0x07, 0};
    GameplayMachine m;
    StandIns stand_ins;
    PlayerSwitchFake players{stand_ins};
};

// Binds the bench's members to local names. The void casts quiet unused-variable warnings in tests
// that use just some of them.
#define BENCH       \
    Bench b;        \
    auto& m = b.m;  \
    auto& stand_ins = b.stand_ins; \
    auto& entry = b.entry;         \
    (void)stand_ins;               \
    (void)entry

}  // namespace

TEST(RoundSetup, DrawsDealsHeapAndLayers) {
    for (const int layers : {3, 1, 0}) {
        BENCH;
        entry[0] = static_cast<uint8_t>(layers);
        m.call(func_800906E8);
        // Two kind-7 pieces on each of layers 1 to L - 1 (a column and a row draw each), then two
        // draws for each of the 2,049 attempts of every layer.
        const int draws = (layers > 0 ? 4 * (layers - 1) : 0) + 4098 * layers;
        EXPECT_EQ(m.read_u32(kState), stepped(0x12345678, draws)) << layers;
        // The deals do not depend on the kind-7 pieces: 26 fixed ones plus 2,049 per layer, so 26
        // remain for 0 layers.
        EXPECT_EQ(m.read_u32(kStream), dealt(0x0BADF00D, 16 + 9 + 2049 * layers + 1)) << layers;
        EXPECT_EQ(m.read_u32(kHeapTop), kHeapStart) << "work buffer given back";
        EXPECT_EQ(m.read_u8(kRecord + 0x2B6C), layers);
        for (int z = 1; z <= 7; ++z) {
            int filled = 0;
            for (int x = 0; x < 32; ++x)
                for (int y = 0; y < 32; ++y) filled += m.cell(x, y, z) != 0;
            EXPECT_EQ(filled, z <= layers ? 1024 : 0) << "layer " << z << " of " << layers;
        }
        // Dividing by 9 drops the variant and leaves the kind.
        EXPECT_EQ(m.cell(0, 0, 0) / 9, 9) << "kind-9 floor";
        EXPECT_EQ(static_cast<int32_t>(m.read_u32(kRecord + 0x2B28)), 0x400000);
        EXPECT_EQ(m.read_u16(kRecord + 0x1E8), 7);
        EXPECT_EQ(m.read_u16(kRecord + 0x2414), 0x429A);
    }
}

TEST(RoundSetup, PieceTableColoursAndRandomMusic) {
    BENCH;
    entry[0] = 1;
    // Player 2 with colour byte 3; player 1's colour byte 2.
    m.write_u16(guest_globals::kRoundLevel, 12);
    point_at_player(m.rdram(), 2);
    m.write_u16(kRecord2 + 0x23B2, 1);  // the music follows player number 1
    m.write_u16(kRecord2 + 0x25C2, 3);
    m.write_u32(kRecord2 + 0x239C, 0x0BADF00D);
    m.write_u8(kRecord2 + 0x3102, 3);
    // The same field in player 1's record: 0x80110220 + 0x3102.
    m.write_u8(0x80113322, 2);
    m.write_u32(0x800E0B20, 1);
    // Bounds the random track to 1 through 20.
    m.write_u16(0x800E28E4, 20);
    m.call(func_800906E8);
    EXPECT_EQ(m.read_u32(kState), stepped(0x12345678, 1 + 4098)) << "one more draw for the random track";
    const auto tracks = stand_ins.calls_of(0x8007F720);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(stand_ins.calls_of(0x8007ACFC).size(), 2u) << "a new track waits for its load";
    EXPECT_EQ(m.read_u8(0x80107290 + 0x1581), 1);
    EXPECT_GE(tracks[0].a0, 1u);
    EXPECT_LE(tracks[0].a0, 20u);
    EXPECT_EQ(tracks[0].a1, 0x80107290u);

    const uint32_t table = guest_globals::kObjectTable;
    EXPECT_EQ(m.read_u16(guest_globals::kKindCount), 3);
    EXPECT_EQ(m.read_u32(table + 0), m.kind_record(32));
    EXPECT_EQ(m.read_u32(table + 8), m.kind_record(34));
    // The stage's three kinds take slots 0 to 2; slots 3 to 21 share one filler record, and the
    // fixed kinds checked here begin at 22.
    for (int s = 3; s <= 21; ++s) EXPECT_EQ(m.read_u32(table + 4 * s), 0x801317C0u) << s;
    EXPECT_EQ(m.read_u32(table + 4 * 22), m.kind_record(0));
    EXPECT_EQ(m.read_u32(table + 4 * 23), m.kind_record(38));
    EXPECT_EQ(m.read_u32(table + 4 * 24), m.kind_record(7));
    EXPECT_EQ(m.read_u32(table + 4 * 30), m.kind_record(1));
    EXPECT_EQ(m.read_u32(table + 4 * 31), m.kind_record(25));
    EXPECT_EQ(m.read_u32(table + 4 * 46), m.kind_record(10));
    EXPECT_EQ(m.read_u32(table + 4 * 47), m.kind_record(8));
    EXPECT_EQ(m.read_u16(kRecord2 + 0x3232), 22);

    EXPECT_EQ(m.read_u16(0x801309F0), 1);
    EXPECT_EQ(m.read_u16(0x80130A1C), 3);
    EXPECT_EQ(m.read_u16(0x80130A24), 3) << "index 0 takes the default 2 + 1";
    // Palettes 1 to 3 loaded from the entries of the colour-set table, then palette 0.
    const auto loads = stand_ins.calls_of(0x8002ACDC);
    ASSERT_GE(loads.size(), 4u);
    EXPECT_EQ(loads[0].a1, 0x80130A28u);
}

TEST(RoundSetup, PlayStyleTwoAndPlayerTwoKeepsTheMusic) {
    BENCH;
    entry[0] = 1;
    m.write_u16(0x800DFD4C, 2);
    point_at_player(m.rdram(), 2);
    m.write_u16(kRecord2 + 0x23B2, 2);
    m.write_u16(kRecord2 + 0x25C2, 3);
    m.call(func_800906E8);
    EXPECT_EQ(m.read_u16(kRecord2 + 0x2374), 22);
    // 0xFFFF is -1 as a signed halfword: here just the first of the three holds 22, while the mode
    // 4 test below expects 22 in all three.
    EXPECT_EQ(m.read_u16(kRecord2 + 0x2376), 0xFFFF);
    EXPECT_EQ(m.read_u16(kRecord2 + 0x2378), 0xFFFF);
    EXPECT_TRUE(stand_ins.calls_of(0x8007F720).empty());
    EXPECT_FALSE(stand_ins.calls_of(0x800C8E24).empty()) << "refused placements ask the line test";
}

TEST(RoundSetup, SameSeedSameField) {
    BENCH;
    entry[0] = 2;
    m.call(func_800906E8);
    const uint64_t first = b.field_hash();
    uint64_t second = 0;
    {
        // A second bench starts from the same seed and stream, so equal hashes mean cells and
        // flags depend on nothing carried over from the first run.
        Bench again;
        again.entry[0] = 2;
        again.m.call(func_800906E8);
        second = again.field_hash();
    }
    EXPECT_EQ(second, first);
}

TEST(RoundSetup, FullHeapIsRefused) {
    BENCH;
    // Leaves 0x4000 bytes, too few for the work buffer. EXPECT_EXIT runs the call in a child
    // process, so exit code 71 does not end the test run.
    m.write_u32(kHeapTop, 0x80266000 - 0x4000);
    EXPECT_EXIT(m.call(func_800906E8), ::testing::ExitedWithCode(71), "work-buffer-beyond-heap");
}

TEST(RoundSetup, LevelFileOfModeFour) {
    BENCH;
    m.write_u16(guest_globals::kGameMode, 4);
    m.write_u16(kRecord + 0x23BA, 2);
    // Level: last index 2, values 5 and 9 (little-endian), one cell code 0x0047 at (4, 5, 1).
    stand_ins.set(0x8002AB74, [](uint8_t* rdram, recomp_context* ctx) {
        const int64_t buffer = ctx->gpr[reg::a1];
        // A level is a 0x1C-byte header and 8 layers of 2,048 bytes, 0x401C in all. Its halfwords
        // are little-endian and guest memory is big-endian, so the 2 is written as 0x0200.
        for (uint32_t k = 0; k < 0x401C; k += 2) mem_write_u16(rdram, buffer + k, 0xFF00);  // code 63
        mem_write_u16(rdram, buffer + 4, 0x0200);
        mem_write_u16(rdram, buffer + 6, 0x0500);
        mem_write_u16(rdram, buffer + 8, 0x0900);
        // Cells are stored last to first within a layer: (4, 5) is cell 164, so it sits at 1023 -
        // 164 = 859. 0x4700 swaps to 0x0047, whose low six bits are 7.
        mem_write_u16(rdram, buffer + 0x1C + 2048 * 1 + 2 * (1023 - (32 * 5 + 4)), 0x4700);
        ctx->gpr[reg::v0] = 0x401C;
    });
    m.call(func_800906E8);
    ASSERT_EQ(stand_ins.calls_of(0x8002AB74).size(), 1u);
    EXPECT_EQ(stand_ins.calls_of(0x8002AB74)[0].a2, 10u) << "entry n + 8";
    EXPECT_EQ(m.read_u16(kRecord + 0x25C6), 2);
    EXPECT_EQ(m.read_u16(kRecord + 0x25C4), 5);
    EXPECT_EQ(m.read_u16(kRecord + 0x25C8), 9);
    // Last index 2 means three entries, and both players' records receive them.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.read_u16(kRecord + 0x2374 + 2 * i), 22) << i;
        EXPECT_EQ(m.read_u16(kRecord2 + 0x2374 + 2 * i), 22) << i;
    }
    EXPECT_EQ(m.cell(4, 5, 1), 81 + 8 - 1) << "code 7 is kind 9 in mode 4, mask entry m(1, 0)";
    EXPECT_EQ(m.read_u16(kPlayerGrids[1].cells + 2 * (1024 + 5 * 32 + 4)), 88) << "player 2 holds player 1's cells";
    EXPECT_EQ(m.read_u32(kRecord + 0x2B28), 0x400008u);
    EXPECT_EQ(m.read_u16(kRecord + 0x1E8), 15);
    EXPECT_EQ(m.read_u16(kRecord + 0x1EA), 15);
    EXPECT_EQ(stand_ins.calls_of(0x8002ACDC).size(), 2u) << "no palettes in mode 4: only palette 0 and the single slot";
}

TEST(RoundSetup, LevelRefusals) {
    BENCH;
    m.write_u16(guest_globals::kGameMode, 3);
    m.write_u16(guest_globals::kModeVariant, 4);
    // Each refusal happens in a child process, so the parent's bench stays as set and serves the
    // next case.
    EXPECT_EXIT(m.call(func_800906E8), ::testing::ExitedWithCode(71), "level-variant-unknown");
    m.write_u16(guest_globals::kModeVariant, 1);
    stand_ins.set(0x8002AB74, [](uint8_t* rdram, recomp_context* ctx) {
        mem_write_u16(rdram, ctx->gpr[reg::a1] + 4, 0x0A00);  // last index 10
        ctx->gpr[reg::v0] = 0x401C;
    });
    EXPECT_EXIT(m.call(func_800906E8), ::testing::ExitedWithCode(71), "level-piece-list-too-long");
    // The returned size is what is checked: 0x5000 exceeds the 0x401C of a full level.
    stand_ins.returns(0x8002AB74, 0x5000);
    EXPECT_EXIT(m.call(func_800906E8), ::testing::ExitedWithCode(71), "level-larger-than-buffer");
}

TEST(ByteSwaps, WordsAndHalfwords) {
    GuestMachine m;
    m.set_args({0x12345678});
    m.call(func_80090688);
    // The register is 64 bits wide, so the swapped word is expected sign-extended.
    EXPECT_EQ(m.gpr(reg::v0), sx32(0x78563412u));
    m.set_args({0xABCDEF01});
    m.call(func_800906C8);
    // Just the low half takes part: 0xEF01 becomes 0x01EF, with zeros above.
    EXPECT_EQ(m.gpr(reg::v0), 0x01EF);
    for (int i = 0; i < 7; ++i) m.write_u16(0x800E6C80 + 2 * i, static_cast<uint16_t>(100 + i));
    m.set_args({0x80110220, 9});
    // The table has seven entries, so 9 wraps to 9 - 7 = 2 and picks 102.
    m.call(func_800905A4);
    EXPECT_EQ(m.read_u16(0x80110220 + 0x2468), 102);
}

}  // namespace round_setup_test

/*
 * Runs the appearing-block routines on a simulated machine and checks the display-list words, the
 * memory and the order of calls they leave behind. The bench swaps the routines they call for
 * recorders, so a test places entries in a ring, runs a pass and compares the trace. An entry
 * counts down by the frame's steps, is drawn with rising alpha, and is written to the field once
 * its ticks run out. Tests that run several passes clear the trace in between, as it keeps
 * growing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
// Nine entries of 12 bytes fill offsets 8 to 115; the byte at 116, right after them, is the ring's
// index.
constexpr uint32_t kRing = kRecord + 8;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kKindRecord = 0x80200000;
constexpr uint32_t kAlpha = 0x8015EDB6;
constexpr int kKind = 3;

uint32_t entry(int i) { return kRing + 12 * static_cast<uint32_t>(i); }

// The recorders hold a pointer to this object, so it must stay where it was built.
struct Bench {
    Bench() : m(false) {
        // Each pass takes two ticks off an entry.
        m.write_u16(guest_globals::kFrameSteps, 2);
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        m.write_u32(guest_globals::kKindObjectTable + 4 * kKind, kKindRecord);
        // The low four bits select the palette; they come back as 0x0B << 20 in the tile command.
        m.write_u8(kKindRecord + 8, 0x1B);  // palette 11
        m.write_u32(kRecord + 11040, 30);   // view origin (30, 0)
        const auto log = [this](const char* name) {
            return [this, name](uint8_t* rdram, recomp_context* ctx) {
                std::string line = name;
                // Alpha is one shared halfword that the next block overwrites, so it is read at
                // the moment a face is emitted.
                if (line == "emit") line += " alpha " + std::to_string(mem_read_u16(rdram, guest_addr(kAlpha)));
                if (line == "write" || line == "occupied" || line == "walk")
                    line += " " + std::to_string(static_cast<int32_t>(ctx->gpr[reg::a0])) + " " +
                            std::to_string(static_cast<int32_t>(ctx->gpr[reg::a1])) + " " +
                            std::to_string(static_cast<int32_t>(ctx->gpr[reg::a2])) + " " +
                            std::to_string(static_cast<int32_t>(ctx->gpr[reg::a3]));
                trace.push_back(line);
                // By now the line may carry arguments, hence the prefix test. The occupancy
                // routine returns the bench's setting, the other recorders return 0.
                ctx->gpr[reg::v0] = line.rfind("occupied", 0) == 0 ? occupied : 0;
            };
        };
        stand_ins.set(0x80097CEC, log("corners"));
        stand_ins.set(0x80097E3C, [](uint8_t*, recomp_context*) {});
        stand_ins.set(0x8009849C, [](uint8_t*, recomp_context*) {});
        // The five face routines share one recorder; their addresses show which faces were drawn
        // and in what order.
        for (const uint32_t f : {0x8009C330u, 0x8009CA98u, 0x8009CE38u, 0x8009D1D4u, 0x8009D570u}) {
            stand_ins.set(f, [this, f, log](uint8_t* rdram, recomp_context* ctx) {
                faces.push_back(f);
                log("emit")(rdram, ctx);
            });
        }
        stand_ins.set(0x8008B220, log("write"));
        stand_ins.set(0x80093B84, log("occupied"));
        stand_ins.set(0x800AF424, log("walk"));
    }
    // Entry layout: column, row and layer bytes, then halfwords at 4 (value), 6 (face mask), 8
    // (ticks left) and 10 (total ticks). The value is 9 * 3 + 2 = 29, the last number of the write
    // lines; an entry with 0 ticks left is free.
    void put(int i, int x, int y, int layer, int faces_mask, int left, int total) {
        m.write_bytes(entry(i), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(layer)});
        m.write_u16(entry(i) + 4, 9 * kKind + 2);
        m.write_u16(entry(i) + 6, static_cast<uint16_t>(faces_mask));
        m.write_u16(entry(i) + 8, static_cast<uint16_t>(left));
        m.write_u16(entry(i) + 10, static_cast<uint16_t>(total));
    }
    // Returns the list as flat words up to the current head, two words to a command.
    std::vector<uint32_t> commands() const {
        std::vector<uint32_t> words;
        for (uint32_t a = kDisplayList; a < m.read_u32(guest_globals::kDisplayListHead); a += 4) words.push_back(m.read_u32(a));
        return words;
    }
    GameplayMachine m;
    StandIns stand_ins;
    std::vector<std::string> trace;
    std::vector<uint32_t> faces;
    int occupied = 1;
};

TEST(AppearingPass, SetUpAndCloseWithoutLiveBlocks) {
    Bench b;
    b.m.call(func_800BD418);
    const std::vector<uint32_t> w = b.commands();
    // Ten set-up commands, six for each of 16 palettes, then nine to close. In words, the palettes
    // start at 20 and take 12 each, so the tail starts at 20 + 192 = 212.
    ASSERT_EQ(w.size(), 2u * (10 + 96 + 7 + 2));
    const std::vector<uint32_t> head(w.begin(), w.begin() + 20);
    EXPECT_EQ(head, (std::vector<uint32_t>{0xE7000000, 0, 0xBA000E02, 0x00008000, 0xBA000C02, 0x00002000, 0xB6000000,
                                           0x001F3205, 0xB7000000, 0x00022205, 0xFC121824, 0xFF33FFFF, 0xB900031D,
                                           0x005049D8, 0xE7000000, 0, 0xBA000E02, 0x00008000, 0xF5400000, 0}));
    const std::vector<uint32_t> palette15(w.begin() + 20 + 12 * 15, w.begin() + 20 + 12 * 16);
    EXPECT_EQ(palette15, (std::vector<uint32_t>{0xFD100000, 0x800E3AD8 + 32 * 15, 0xE8000000, 0, 0xF50001F0, 0x07000000,
                                                0xE6000000, 0, 0xF0000000, 0x0703C000, 0xE7000000, 0}));
    const std::vector<uint32_t> tail(w.begin() + 212, w.end());
    EXPECT_EQ(tail, (std::vector<uint32_t>{0xFD500000, 0x800E2AD0, 0xF5500000, 0x07000000, 0xE6000000, 0, 0xF3000000,
                                           0x073FF080, 0xE7000000, 0, 0xF5402000, 0, 0xF2000000, 0x003FC03C,
                                           0xE7000000, 0, 0xBA000E02, 0}));
}

TEST(AppearingPass, AlphaFollowsTheElapsedTicks) {
    struct Case {
        int left, total;
        uint16_t alpha;
    };
    // Alpha is 256 times the elapsed share, clamped to 0..255: 5 of 10 gives 128, 0 left gives 256
    // and so 255, and 20 left of 10 goes negative and so 0.
    const Case cases[] = {{10, 10, 0}, {5, 10, 128}, {0, 10, 255}, {20, 10, 0}};
    for (const Case& c : cases) {
        Bench b;
        b.put(0, 31, 3, 2, 0x1F, c.left, c.total);
        b.m.run(func_800BD170, {entry(0)});
        EXPECT_EQ(b.m.read_u16(kAlpha), c.alpha) << c.left << "/" << c.total;
        EXPECT_EQ(b.faces, (std::vector<uint32_t>{0x8009C330, 0x8009CA98, 0x8009CE38, 0x8009D1D4, 0x8009D570}));
        EXPECT_EQ(b.commands(), (std::vector<uint32_t>{0xE8000000, 0, 0xF5402000, 0x0B << 20}));
        // Value 29 is variant 2, whose textures start 2 * 96 bytes after offset 120 of the kind
        // record.
        EXPECT_EQ(b.m.read_u32(0x8015EDA0), kKindRecord + 96 * 2 + 120);
        EXPECT_EQ(b.m.read_u32(0x8015EDA8), 0x8015EDA0u);
        EXPECT_EQ(b.m.read_u16(0x8015F84E), 16);
    }
}

TEST(AppearingPass, LandsOnceDrawnOnItsLastFrame) {
    Bench b;
    b.put(0, 31, 3, 2, 0x10, 3, 4);
    b.put(4, 0, 5, 1, 0x02, 2, 4);   // lands in layer 1: no occupancy test, no walk
    b.put(6, 20, 5, 3, 0x02, 2, 4);  // out of view (column 20 - 30 = 22): counts and lands unseen
    b.m.call(func_800BD418);
    // 3 - 2 = 1 tick remains, so this block has been drawn but not yet written to the field.
    EXPECT_EQ(b.m.read_u16(entry(0) + 8), 1);
    b.trace.clear();
    b.m.call(func_800BD418);
    // Alpha uses the tick left before the countdown: (4 - 1) / 4 * 256 = 192. The walk then starts
    // one less in column, row and layer: 30, 2, 1.
    EXPECT_EQ(b.trace, (std::vector<std::string>{"corners", "emit alpha 192", "write 31 3 2 29", "occupied 31 3 2 0",
                                                  "walk " + std::to_string(static_cast<int32_t>(0x80134490)) + " 30 2 1"}));
    EXPECT_EQ(b.m.read_u16(entry(0) + 8), 0);
    b.trace.clear();
    b.m.call(func_800BD418);
    EXPECT_TRUE(b.trace.empty()) << "a landed block is free";
}

TEST(AppearingPass, LowLayersAndHiddenBlocks) {
    Bench b;
    b.put(4, 0, 5, 1, 0x02, 2, 4);
    b.put(6, 20, 5, 3, 0x02, 2, 4);
    // With the cell reported empty, the layer 3 block is still written and tested, but no walk
    // follows.
    b.occupied = 0;
    b.m.call(func_800BD418);
    EXPECT_EQ(b.trace, (std::vector<std::string>{"corners", "emit alpha 128", "write 0 5 1 29", "write 20 5 3 29",
                                                  "occupied 20 5 3 0"}));
    // Gives the reset something to clear: a live entry and an index of 5.
    b.m.write_u16(entry(0) + 8, 9);
    b.m.write_u8(kRecord + 116, 5);
    b.m.call(func_800BD12C);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(b.m.read_u16(entry(i) + 8), 0);
    EXPECT_EQ(b.m.read_u8(kRecord + 116), 0);
}

}  // namespace

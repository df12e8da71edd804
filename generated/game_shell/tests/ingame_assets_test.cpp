#include <gtest/gtest.h>

#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;
namespace services = vantorelium::testkit::shell_services;

namespace {

std::vector<uint32_t> range(uint32_t first, uint32_t count) {
    std::vector<uint32_t> out;
    for (uint32_t k = 0; k < count; ++k) out.push_back(first + k);
    return out;
}

// Keeps order and duplicates, so an entry that is loaded twice, such as 22, must be written twice.
std::vector<uint32_t> join(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class IngameAssets : public ::testing::Test {
protected:
    void SetUp() override {
        b.install_services();
        b.stand_ins.returns(0x800334D8, 0x100000);
        b.stand_ins.set(0x800AE5EC);
        b.stand_ins.set(0x800B903C);
        b.stand_ins.set(0x800AF09C, [](uint8_t* rdram, recomp_context* ctx) {
            mem_write_u32(rdram, sx32(kCurrentPlayRecord), ctx->gpr[reg::a0] == 2 ? kPlayRecord2 : kPlayRecord1);
        });
        b.m.write_u32(kHeapTop, 0x80100000);
        b.m.write_u16(kPlayerCount, 1);
    }
    void load(int16_t mode, int16_t players) {
        b.m.write_u16(kGameMode, static_cast<uint16_t>(mode));
        b.m.write_u16(kPlayerCount, static_cast<uint16_t>(players));
        // Calls recorded earlier are dropped, so lookups by index such as at(0) count from this
        // load.
        b.stand_ins.forget_calls();
        b.m.call(func_80073290);
    }
    std::vector<uint32_t> front_entries() const {
        std::vector<uint32_t> out;
        // Loads from other addresses are recorded as well; just those from 0x736C50 are kept, in
        // the order they were made.
        for (const auto& [a, e] : b.loads()) {
            if (a == 0x736C50) out.push_back(e);
        }
        return out;
    }
    ShellBench b;
};

TEST_F(IngameAssets, ModeFourWithOnePlayer) {
    load(4, 1);
    EXPECT_EQ(front_entries(), join({{22, 22, 194, 121, 202, 117, 54, 39, 104, 105, 99, 106, 107}, range(252, 20),
                                     {98, 17}}));
    EXPECT_EQ(b.stand_ins.calls_of(services::kFontSlot).at(0).a1, 2u);
    // The one-player loader: no effect models of its own in mode 4.
    const auto scenes = b.stand_ins.calls_of(services::kLoadScene);
    EXPECT_EQ(scenes.back().a0, 113u);
}

TEST_F(IngameAssets, ModeThreeWithOnePlayer) {
    load(3, 1);
    EXPECT_EQ(front_entries(),
              join({{22, 194, 145, 147, 8, 9, 10, 11, 146, 164, 202, 165, 198, 199, 200, 166}, range(252, 20),
                    {98, 17, 122, 96, 124, 125, 126, 43, 192}, range(222, 10), range(237, 9),
                    {246, 59, 60, 61, 65, 68}}));
    EXPECT_EQ(b.m.read_u8(0x80103395), 0u) << "no names with one player";
    // The word holds the pointer that was passed to the first model call; the mode 3 interface
    // test fills this same word before its model is drawn.
    EXPECT_EQ(b.m.read_u32(0x801033C0), b.stand_ins.calls_of(services::kMakeModel).at(0).a0);
}

TEST_F(IngameAssets, TwoPlayersInModeSix) {
    b.m.write_cstring(0x80260000, "ANNA");
    b.m.write_cstring(0x80260010, "BENEDIKTA");
    b.m.write_u32(kPlayRecord1 + 0x3108, 0x80260000);
    b.m.write_u32(kPlayRecord2 + 0x3108, 0x80260010);
    load(6, 2);
    EXPECT_EQ(front_entries(), join({{22, 22, 194}, range(252, 20), {98, 17, 122, 96, 124, 125, 126, 43, 192, 45, 46,
                                      279, 95, 97},
                                     range(222, 10), range(237, 9), {246, 15, 59, 60, 61, 65, 68}}));
    // A name slot is nine characters followed by a length byte, so the first length sits at
    // 0x8010338C + 9 and the second name starts one byte later. ANNA meets its zero at index 4,
    // which becomes the length.
    EXPECT_EQ(b.m.read_cstring(0x8010338C), "ANNA");
    EXPECT_EQ(b.m.read_u8(0x80103395), 4u);
    EXPECT_EQ(b.m.read_bytes(0x80103396, 9), (std::vector<uint8_t>{'B', 'E', 'N', 'E', 'D', 'I', 'K', 'T', 'A'}));
    EXPECT_EQ(b.m.read_u8(0x8010339F), 0u) << "nine characters: no zero met, no length";
    // The two-player loader ran, with each player selected in turn.
    const auto selects = b.stand_ins.calls_of(0x800AF09C);
    ASSERT_EQ(selects.size(), 2u);
    EXPECT_EQ(selects[1].a0, 2u);
    EXPECT_EQ(b.m.read_u32(0x801033D4), b.m.read_u32(0x801033DC));
}

TEST_F(IngameAssets, PlayerColoursAndTheModeTable) {
    load(7, 1);  // outside the mode table: the last row
    // Samples six of the entries 1 to 200 (1, 38, 75 and so on to 186). Entry 0 is outside the
    // filled range and must stay zero.
    for (uint32_t k = 1; k <= 200; k += 37) {
        EXPECT_EQ(b.m.read_u16(kPlayRecord1 + 0x2DAE + 2 * k), 0x1AD5u) << k;
    }
    EXPECT_EQ(b.m.read_u16(kPlayRecord1 + 0x2DAE), 0u);
    EXPECT_EQ(b.m.read_u16(kPlayRecord2 + 0x2DAE + 2), 0u) << "player 2 is not touched with one player";
    // The 200th byte triple holds the unpacked colour 30, 95, 87, whose five-bit form is the
    // 0x1AD5 seen above.
    EXPECT_EQ(b.m.read_bytes(0x8010345B + 3 * 199, 3), (std::vector<uint8_t>{30, 95, 87}));
    const auto entries = front_entries();
    // Takes the six entries that come before the last five, the part of the list that depends on
    // the mode table's row.
    const std::vector<uint32_t> tail(entries.end() - 11, entries.end() - 5);
    EXPECT_EQ(tail, (std::vector<uint32_t>{98, 17, 38, 53, 121, 202}));
    EXPECT_EQ(b.m.read_u32(kLevelHeapMark), b.m.read_u32(kHeapTop));
}

}  // namespace

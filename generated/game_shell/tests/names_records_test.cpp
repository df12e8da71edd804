/*
 * Runs guest routines that pack names into six bytes and keep progress slots, rankings and player
 * settings in a save image, then checks the bytes they leave. The helpers put text or packed bytes
 * at fixed guest addresses, set the arguments and call the routine. The record tests share a
 * fixture that starts with the name "AB", a zeroed image and eight free slots, so a slot has to be
 * bound or claimed before progress has a place to go. Mode, stage and step are guest globals that
 * must be set before the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"
#include "generated/testing/stand_ins.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;
namespace services = vantorelium::testkit::shell_services;

namespace {
namespace names_records_test {

constexpr uint32_t kImage = kSaveImage;
constexpr uint32_t kText = 0x80260000;
constexpr uint32_t kPacked = 0x80260100;
constexpr uint32_t kNamePointer = 0x80113328;

// The destination is the first argument and the source the second. The six bytes are copied out on
// return, so two packs can stand in one comparison although both use the same addresses.
std::vector<uint8_t> pack(ShellBench& b, const std::vector<uint8_t>& text) {
    b.m.write_bytes(kText, text);
    b.m.set_args({kPacked, kText});
    b.m.call(func_800651E4);
    return b.m.read_bytes(kPacked, 6);
}

// Filling the output with 0xEE means the routine has to write all eight bytes itself, including
// the zeros after a short name. It also wipes the text an earlier pack left at this address.
std::vector<uint8_t> unpack(ShellBench& b, const std::vector<uint8_t>& packed) {
    b.m.write_bytes(kPacked, packed);
    b.m.fill(kText, 8, 0xEE);
    b.m.set_args({kText, kPacked});
    b.m.call(func_800654C8);
    return b.m.read_bytes(kText, 8);
}

TEST(PackedNames, PackAndUnpack) {
    ShellBench b;
    // Each character is stored as its code minus 32 in six bits, lowest bits first. 'A' is 33 and
    // 'B' is 34, so byte 0 is 33 | 34 << 6 cut to eight bits, 0xA1, and byte 1 is 34 >> 2 | 63 <<
    // 4 cut the same way, 0xF8. Code 63 fills the unused places.
    EXPECT_EQ(pack(b, {'A', 'B', 0, 0, 0, 0, 0, 0}), (std::vector<uint8_t>{0xA1, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(unpack(b, {0xA1, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF}), (std::vector<uint8_t>{'A', 'B', 0, 0, 0, 0, 0, 0}));
    // A NUL or an underscore ends the name; what follows is dropped.
    EXPECT_EQ(pack(b, {'A', 0, 'C', 'D', 'E', 'F', 'G', 'H'}), pack(b, {'A', 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pack(b, {'A', '_', 'C', 0, 0, 0, 0, 0}), pack(b, {'A', 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pack(b, {0, 0, 0, 0, 0, 0, 0, 0}), std::vector<uint8_t>(6, 0xFF));
    // Characters of 96 and up are not masked: their high bits mix into the next code.
    EXPECT_EQ(pack(b, {'a', 0, 0, 0, 0, 0, 0, 0})[0], static_cast<uint8_t>(65 | 63 << 6));
    EXPECT_EQ(pack(b, {' ', 'a', 0, 0, 0, 0, 0, 0})[1], static_cast<uint8_t>(((65 >> 2) & 0x0F) | 63 << 4));
}

TEST(PackedNames, EveryCharacterFromSpaceToCaretRoundTrips) {
    ShellBench b;
    for (uint32_t first = 32; first <= 94; first += 8) {
        std::vector<uint8_t> text;
        for (uint32_t k = 0; k < 8; ++k) {
            const uint32_t ch = first + k;
            // The last block runs from 88 to 95. Code 95 is the underscore, which would end the
            // name, so 94 takes its place.
            text.push_back(static_cast<uint8_t>(ch <= 94 && ch != 95 ? ch : 94));
        }
        EXPECT_EQ(unpack(b, pack(b, text)), text) << first;
    }
}

// A machine with a current name "AB" and the per-mode constants of the gameplay library.
class Records : public ::testing::Test {
protected:
    void SetUp() override {
        b.install_services();
        // Steps per stage for the current mode. Slots store stage x steps + step, so the expected
        // counts below rest on these numbers.
        b.stand_ins.set(0x80089C9C, [](uint8_t* rdram, recomp_context* ctx) {
            const int16_t mode = static_cast<int16_t>(mem_read_u16(rdram, sx32(kGameMode)));
            ctx->gpr[reg::v0] = mode == 1 || mode == 9 ? 10 : mode == 4 ? 100 : mode == 5 ? 30 : mode == 6 ? 7 : 1;
        });
        // Stages in a full run. Once a run is complete, stages from this number on are counted
        // separately.
        b.stand_ins.set(0x80089D04, [](uint8_t* rdram, recomp_context* ctx) {
            const int16_t mode = static_cast<int16_t>(mem_read_u16(rdram, sx32(kGameMode)));
            ctx->gpr[reg::v0] = mode == 1 ? 5 : mode == 5 || mode == 6 || mode == 9 ? 3 : 1;
        });
        b.m.write_cstring(kText, "AB");
        b.m.write_u32(kNamePointer, kText);
        b.m.fill(kImage, 512, 0);
        // Slots are 20 bytes long and hold the packed name from byte 4. A first name byte of 0xFF
        // marks a free slot; the zero left by the fill would count as taken.
        for (uint32_t s = 0; s < 8; ++s) {
            b.m.write_u8(kImage + 0xCC + 20 * s + 4, 0xFF);
        }
    }
    // Stores "AB" in packed form, so the lookup by current name finds this slot until the text at
    // kText changes.
    void bind_slot(uint32_t s) {
        b.m.write_bytes(kImage + 0xCC + 20 * s + 4, {0xA1, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});
    }
    uint32_t update(uint32_t completed) {
        b.m.set_args({completed});
        b.m.call(func_800660B8);
        return b.m.v0();
    }
    uint32_t restore() {
        b.m.call(func_80066854);
        return b.m.v0();
    }
    uint8_t slot_byte(uint32_t s, uint32_t k) const { return b.m.read_u8(kImage + 0xCC + 20 * s + k); }
    ShellBench b;
};

TEST_F(Records, ProgressMovesOneStepAtATime) {
    bind_slot(3);
    b.m.write_u16(kGameMode, 1);
    b.m.write_u16(kStage, 1);
    b.m.write_u16(kRoundLevel, 3);
    // Stage 1, step 3 in mode 1 is 1 x 10 + 3 = 13. A stored 12 is one behind and advances; a
    // stored 11 is two behind and stays. Both updates still write to the EEPROM.
    b.m.write_u8(kImage + 0xCC + 20 * 3 + 11, 12);
    EXPECT_EQ(update(0), 1u);
    EXPECT_EQ(slot_byte(3, 11), 13);
    b.m.write_u8(kImage + 0xCC + 20 * 3 + 11, 11);
    update(0);
    EXPECT_EQ(slot_byte(3, 11), 11);
    EXPECT_EQ(b.stand_ins.calls_of(services::kEepromWrite).size(), 2u);
}

TEST_F(Records, ACompletedRunSetsTheStyleBitAndTheFullCount) {
    bind_slot(0);
    b.m.write_u16(kGameMode, 5);
    b.m.write_u8(kPlayerStyles, 2);
    update(1);
    EXPECT_EQ(b.m.read_u8(kImage + 0x16C + 0), 1u << 2);
    EXPECT_EQ(slot_byte(0, 10), 60);  // (3 - 1) x 30
    // Afterwards the second count advances: (stage - 3) x 30 + step.
    b.m.write_u16(kStage, 3);
    b.m.write_u16(kRoundLevel, 1);
    update(0);
    EXPECT_EQ(slot_byte(0, 15), 1);
}

TEST_F(Records, ANameWithoutASlotClaimsTheFirstFreeOne) {
    b.m.write_u16(kGameMode, 1);
    b.m.write_u8(kImage + 0xCC + 4, 0x00);  // slot 0 taken by another name
    // The 0x77 bytes play the part of an earlier owner's data. Claiming has to clear them, or the
    // new name would inherit that progress. The free mark comes after the fill, which covers it.
    b.m.fill(kImage + 0xCC + 20, 20, 0x77);
    b.m.write_u8(kImage + 0xCC + 20 + 4, 0xFF);
    b.m.fill(kImage + 0x16C + 5, 5, 0x77);
    b.m.write_u8(kPlayerStyles, 5);
    b.m.write_u16(kMenuListCursors, 0x0102);
    EXPECT_EQ(update(0), 1u);
    EXPECT_EQ(b.m.read_bytes(kImage + 0xCC + 20 + 4, 6), (std::vector<uint8_t>{0xA1, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(b.m.read_u16(kImage + 0xCC + 20), 0u);
    EXPECT_EQ(b.m.read_bytes(kImage + 0xCC + 20 + 10, 10), std::vector<uint8_t>(10, 0));
    EXPECT_EQ(b.m.read_bytes(kImage + 0x16C + 5, 5), std::vector<uint8_t>(5, 0));
    EXPECT_EQ(b.m.read_u8(kImage + 0x194 + 1), 5u);
    // Only the low byte of the cursor halfword is kept: 0x0102 gives 2.
    EXPECT_EQ(b.m.read_u8(kImage + 0x19C + 1), 2u);

    // Every slot taken: nothing is claimed or written.
    for (uint32_t s = 0; s < 8; ++s) b.m.write_u8(kImage + 0xCC + 20 * s + 4, 0);
    b.m.write_cstring(kText, "ZZ");
    b.stand_ins.forget_calls();
    EXPECT_EQ(update(0), 0u);
    EXPECT_TRUE(b.stand_ins.calls_of(services::kEepromWrite).empty());
    b.m.write_u16(kGameMode, 10);
    EXPECT_EQ(update(0), 0u);
}

TEST_F(Records, ModeFourKeepsTheValueOfANewBest) {
    bind_slot(0);
    b.m.write_u16(kGameMode, 4);
    // The value is split into halfwords with the low one first. It is stored because step 5 beats
    // the 4 already in the slot.
    b.m.write_u32(0x80112D2C, 0x00012345);
    b.m.write_u8(kImage + 0xCC + 12, 4);
    b.m.write_u16(kRoundLevel, 5);
    update(0);
    EXPECT_EQ(slot_byte(0, 12), 5);
    EXPECT_EQ(b.m.read_u16(kImage + 0xCC), 0x2345u);
    EXPECT_EQ(b.m.read_u16(kImage + 0xCC + 2), 0x0001u);
    EXPECT_EQ(b.m.read_u16(0x800DFD54), 1u);

    // The live value and the stage are spoiled first, so restore has to rebuild them from the
    // slot: 5 / 100 gives stage 0, step 5.
    b.m.write_u32(0x80112D2C, 0);
    b.m.set_args({});
    b.m.write_u16(kStage, 9);
    EXPECT_EQ(restore(), 1u);
    EXPECT_EQ(b.m.read_u32(0x80112D2C), 0x00012345u);
    EXPECT_EQ(b.m.read_u16(kStage), 0u);
    EXPECT_EQ(b.m.read_u16(kRoundLevel), 5u);
}

TEST_F(Records, RestoreSplitsTheCountIntoStageAndStep) {
    bind_slot(2);
    b.m.write_u16(kGameMode, 5);
    // 65 = 2 x 30 + 5, so stage 2, step 5.
    b.m.write_u8(kImage + 0xCC + 40 + 10, 65);
    b.m.write_u8(kImage + 0x194 + 2, 1);
    b.m.write_u8(kImage + 0x19C + 2, 6);  // above 4 without extra VS entries: back to 0
    EXPECT_EQ(restore(), 1u);
    EXPECT_EQ(b.m.read_u16(kStage), 2u);
    EXPECT_EQ(b.m.read_u16(kRoundLevel), 5u);
    EXPECT_EQ(b.m.read_u16(kRoundLevelKept), 5u);
    EXPECT_EQ(b.m.read_u16(0x80102666), 2u);
    EXPECT_EQ(b.m.read_u8(kPlayerStyles), 1u);
    EXPECT_EQ(b.m.read_u16(kMenuListCursors), 0u);

    // With the style's completion bit the second count is used, after the full run's stages.
    b.m.write_u8(kImage + 0x16C + 10, 1 << 1);
    // 31 splits into 1 x 30 + 1, and the three stages of the full run are added: stage 4, step 1.
    b.m.write_u8(kImage + 0xCC + 40 + 15, 31);
    restore();
    EXPECT_EQ(b.m.read_u16(kStage), 4u);
    EXPECT_EQ(b.m.read_u16(kRoundLevel), 1u);

    b.m.write_cstring(kText, "XY");
    EXPECT_EQ(restore(), 0u);
}

TEST_F(Records, RankingInsertion) {
    // Table 3 (mode 2), highest first: 500, 400, 300, 200, 100.
    for (uint32_t p = 0; p < 5; ++p) b.m.write_u32(kImage + 0x7C + 4 * (15 + p), 500 - 100 * p);
    b.m.write_u16(kSaveWriteEnabled, 1);
    b.m.set_args({2, kText, 300});
    b.m.call(func_800658A8);
    EXPECT_EQ(b.m.v0(), 1u);
    // Places are numbered through all tables, five to each, so this table starts at 15. The new
    // 300 goes in front of the old one at 15 + 2; the lower entries move down and the 100 drops
    // out.
    EXPECT_EQ(b.m.read_u16(kRankingNewPlace), 17u);
    std::vector<uint32_t> values;
    for (uint32_t p = 0; p < 5; ++p) values.push_back(b.m.read_u32(kImage + 0x7C + 4 * (15 + p)));
    EXPECT_EQ(values, (std::vector<uint32_t>{500, 400, 300, 300, 200}));
    EXPECT_EQ(b.m.read_bytes(kImage + 4 + 6 * 17, 2), (std::vector<uint8_t>{0xA1, 0xF8}));
    EXPECT_EQ(b.stand_ins.calls_of(services::kEepromWrite).size(), 1u);

    // Table 2 (mode 4), lowest first: equal values go in front.
    for (uint32_t p = 0; p < 5; ++p) b.m.write_u32(kImage + 0x7C + 4 * (10 + p), 1000000);
    b.m.set_args({4, kText, 1000000});
    b.m.call(func_800658A8);
    EXPECT_EQ(b.m.read_u16(kRankingNewPlace), 10u);
    b.m.set_args({4, kText, 1000001});
    b.m.call(func_800658A8);
    EXPECT_EQ(b.m.v0(), 0u);
    EXPECT_EQ(b.m.read_u16(kRankingNewPlace), 0xFFFFu);

    b.m.snapshot();
    b.m.set_args({3, kText, 1});
    b.m.call(func_800658A8);
    EXPECT_EQ(b.m.v0(), 0u);
    // Mode 3 has no ranking to insert into, so the save image must stay as it was.
    EXPECT_TRUE(b.m.only_changed({{0x80380000, 0x80380010}, {kRankingNewPlace, kRankingNewPlace + 2}}));
}

TEST_F(Records, CurrentAndStoredNamesGoThroughTheImage) {
    b.m.write_u8(kPlayerStyles, 3);
    b.m.write_u16(kMenuListCursors, 0x0204);
    b.m.call(func_80065660);
    EXPECT_EQ(b.m.read_bytes(kImage + 0x1A4, 6), (std::vector<uint8_t>{0xA1, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(b.m.read_u8(kImage + 0x1AA), 3u);
    EXPECT_EQ(b.m.read_u8(kImage + 0x1EF), 4u);
    // Clearing the style between storing and loading proves that the 3 read below comes from the
    // image.
    b.m.write_u8(kPlayerStyles, 0);
    b.m.call(func_800656C8);
    EXPECT_EQ(b.m.read_u32(kNamePointer), kPlayerNames);
    EXPECT_EQ(b.m.read_cstring(kPlayerNames), "AB");
    EXPECT_EQ(b.m.read_u8(0x80113322), 3u);
    EXPECT_EQ(b.m.read_u8(kPlayerStyles), 3u);
    EXPECT_EQ(b.m.read_u16(kMenuListCursors), 4u);

    for (uint32_t i = 0; i < 8; ++i) {
        // Lengths run from 1 to 8. Entries are 9 bytes apart, which leaves room for a NUL after a
        // full eight-character name.
        b.m.write_cstring(kPlayerNames + 9 * i, std::string(1 + i % 8, static_cast<char>('C' + i)));
        b.m.write_u8(kPlayerStyles + i, static_cast<uint8_t>(i % 7));
        b.m.write_u8(kPlayerNumbers + i, static_cast<uint8_t>(10 + i));
    }
    b.m.call(func_80065748);
    b.m.fill(kPlayerNames, 72, 0);
    b.m.fill(kPlayerStyles, 16, 0);
    b.m.call(func_800657FC);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(b.m.read_cstring(kPlayerNames + 9 * i), std::string(1 + i % 8, static_cast<char>('C' + i)));
        EXPECT_EQ(b.m.read_u8(kPlayerNumbers + i), 10 + i);
    }
}

TEST_F(Records, SlotSettingsAndCompletionByte) {
    bind_slot(4);
    b.m.write_u16(kGameMode, 9);
    // Each slot has five completion bytes, so slot 4 starts at 20, and mode 9 uses the last of the
    // five.
    b.m.write_u8(kImage + 0x16C + 20 + 4, 0x55);
    b.m.call(func_80065EDC);
    EXPECT_EQ(b.m.v0(), 0x55u);
    b.m.write_u16(kGameMode, 2);
    b.m.call(func_80065EDC);
    EXPECT_EQ(b.m.v0(), 0u);
    b.m.write_u8(kPlayerStyles, 6);
    b.m.write_u16(kMenuListCursors, 3);
    b.m.call(func_80065D74);
    EXPECT_EQ(b.m.read_u8(kImage + 0x194 + 4), 6u);
    EXPECT_EQ(b.m.read_u8(kImage + 0x19C + 4), 3u);
}

}  // namespace names_records_test
}  // namespace

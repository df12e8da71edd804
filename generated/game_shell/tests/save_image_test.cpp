#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;
namespace services = vantorelium::testkit::shell_services;

namespace {

// Offsets used below: ranking names from 0x04, ranking values from 0x7C, eight 20-byte record
// slots from 0xCC, five completion bytes per slot from 0x16C, one style byte per slot from 0x194,
// settings from 0x1AA, and the checksum in the last word at 0x1FC.
constexpr uint32_t kImage = kSaveImage;

class SaveImage : public ::testing::Test {
protected:
    void SetUp() override {
        b.install_services();
        // The default ranking tables of the game's data: rows for modes 5, 1, 4 and 2.
        for (uint32_t row = 0; row < 4; ++row) {
            for (uint32_t j = 0; j < 5; ++j) {
                const uint32_t text = 0x80260000 + 16 * (5 * row + j);
                // Each name is one letter, five to a row, so row 1 starts with 'F', the name the
                // fresh image must show first.
                b.m.write_cstring(text, std::string(1, static_cast<char>('A' + 5 * row + j)));
                b.m.write_u32(0x800E1568 + 20 * row + 4 * j, text);
                // Row 2 belongs to mode 4, where the lowest value ranks first, so it rises from
                // 500000 to 504000. The other rows fall from 5000 to 1000.
                b.m.write_u32(0x800E15B8 + 20 * row + 4 * j, row == 2 ? 500000 + 1000 * j : 5000 - 1000 * j);
            }
        }
        b.m.write_u16(kMusicTrackLimit, 20);
    }
    // Returns the guest routine's own result. Comparing it with the stored word shows that the two
    // agree; the formula itself is pinned by the constants in the first test.
    uint32_t checksum() {
        b.m.call(func_80066DB8);
        return b.m.v0();
    }
    void fill(uint8_t v) { b.m.fill(kImage, 512, v); }
    // Runs the save check and reports whether it took the image as valid.
    bool check() {
        // 0x7777 is a marker that neither outcome leaves behind: a valid image sets the choice to
        // 0, a replaced one to 4.
        b.m.write_u16(kMenuChoice, 0x7777);
        b.m.call(func_80067434);
        return b.m.read_u16(kMenuChoice) == 0;
    }
    void seal() {
        b.m.call(func_80066E6C);
    }
    ShellBench b;
};

TEST_F(SaveImage, ChecksumOfZerosAndOfAnErasedImage) {
    fill(0);
    // Neither blank state matches its own checksum word: zeros hold 0 where 0xA0000004 is due, and
    // 0xFF bytes hold 0xFFFFFFFF where 0xC0000004 is due.
    EXPECT_EQ(checksum(), 0xA0000004u);
    fill(0xFF);
    EXPECT_EQ(checksum(), 0xC0000004u);
    b.m.write_u32(kImage + 0x1FC, 0x12345678);  // the checksum word itself is not summed
    EXPECT_EQ(checksum(), 0xC0000004u);
}

TEST_F(SaveImage, TheFreshImageByteForByte) {
    // A pattern the builder does not write, so that bytes it leaves alone can be told from bytes
    // it sets.
    fill(0xAB);
    b.m.call(func_80066F18);
    const auto image = b.m.read_bytes(kImage, 512);
    EXPECT_EQ(image[0], 0);
    EXPECT_EQ(std::string(image.begin() + 1, image.begin() + 4), "K7V");
    // Rankings: table 0 is mode 1 (row 1 of the defaults), highest first.
    EXPECT_EQ(b.m.read_u32(kImage + 0x7C), 5000u);
    EXPECT_EQ(b.m.read_u32(kImage + 0x7C + 16), 1000u);
    // A name byte is the character less 32 with the top two bits set: 'F' is 70, so 38 | 0xC0 =
    // 0xE6. The rest of the name is 0xFF.
    EXPECT_EQ(b.m.read_bytes(kImage + 4, 6), (std::vector<uint8_t>{('F' - 32) | 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Table 2 (mode 4) lowest first, in front of the fresh 1,000,000 entries.
    EXPECT_EQ(b.m.read_u32(kImage + 0x7C + 40), 500000u);
    // A table is five 4-byte values, so table 2 starts 2 x 20 = 40 bytes in and its fifth entry
    // lies at 40 + 16 = 56.
    EXPECT_EQ(b.m.read_u32(kImage + 0x7C + 56), 504000u);
    for (uint32_t s = 0; s < 8; ++s) {
        // 0xFF in byte 4 of a slot, the first byte of its name, is what marks the slot as free.
        EXPECT_EQ(image[0xCC + 20 * s + 4], 0xFF);
        EXPECT_EQ(image[0xCC + 20 * s + 5], 0xAB) << "the rest of a free slot is not written";
    }
    for (uint32_t k = 0x1A4; k < 0x1AA; ++k) EXPECT_EQ(image[k], 0xFF);
    EXPECT_EQ(image[0x1AA], 4);
    EXPECT_EQ(image[0x1AB], 15);
    for (uint32_t k = 0x1AC; k < 0x1DC; ++k) EXPECT_EQ(image[k], 0xFF);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(image[0x1DC + i], 4);
        EXPECT_EQ(image[0x1E4 + i], 15);
    }
    EXPECT_EQ(image[0x1EC], 4);
    EXPECT_EQ(image[0x1ED], 3);
    EXPECT_EQ(image[0x1EE], 24);
    EXPECT_EQ(image[0x1EF], 0);
    EXPECT_EQ(image[0x1F0], 6);
    EXPECT_EQ(image[0x1F1], 0);
    for (uint32_t k = 0x1F2; k < 0x1F9; ++k) EXPECT_EQ(image[k], 0);
    for (uint32_t k = 0x1F9; k < 0x1FC; ++k) EXPECT_EQ(image[k], 0xAB);
    EXPECT_EQ(b.m.read_u32(kImage + 0x1FC), checksum());
    EXPECT_EQ(b.m.read_u16(kSaveWriteEnabled), 1u);
    EXPECT_EQ(b.m.read_u16(kRankingNewPlace), 0xFFFFu);

    // Written once, after the defaults went in; settings applied.
    const auto writes = b.stand_ins.calls_of(services::kEepromWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].a0, kImage);
    EXPECT_EQ(b.m.read_u32(kAudioBalance), 6u);
    EXPECT_EQ(b.m.read_u16(0x800E08A4), 3u);
    EXPECT_EQ(b.m.read_u8(0x800E0898), 4u);
    EXPECT_EQ(b.m.read_u16(0x800E089C), 15u);
    // Bit k of the flag byte at 0x1EE becomes byte k here: 24 is 8 + 16, so bytes 3 and 4 are 1.
    EXPECT_EQ(b.m.read_bytes(0x800E0890, 6), (std::vector<uint8_t>{0, 0, 0, 1, 1, 0}));
    ASSERT_EQ(b.stand_ins.calls_of(services::kEffectVolume).size(), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kEffectVolume)[0].a0, 0x7FFFu);
    EXPECT_EQ(b.stand_ins.calls_of(services::kMusicVolume)[0].a0, 0x4FFFu);
    EXPECT_EQ(b.stand_ins.calls_of(services::kMusicVolume)[0].a1, 0x80107290u);
}

TEST_F(SaveImage, AudioBalanceSetsBothLevels) {
    // At 6 both levels are full; lower values reduce the effects and higher ones the music. The
    // half-way levels are 3 x 5462 = 16386 and 3 x 3414 = 10242, a sixth of the full level rounded
    // up for each step.
    struct Case {
        uint8_t balance;
        uint32_t effects, music;
    } cases[] = {{0, 0, 0x4FFF}, {3, 16386, 0x4FFF}, {6, 0x7FFF, 0x4FFF}, {9, 0x7FFF, 10242}, {12, 0x7FFF, 0}};
    for (const Case& c : cases) {
        fill(0);
        b.m.call(func_80066F18);
        b.m.write_u8(kImage + 0x1F0, c.balance);
        seal();
        // Building the image sets the volumes too, so the log is cleared to make entry 0 the
        // check's own call.
        b.stand_ins.forget_calls();
        ASSERT_TRUE(check());
        EXPECT_EQ(b.stand_ins.calls_of(services::kEffectVolume).at(0).a0, c.effects) << int(c.balance);
        EXPECT_EQ(b.stand_ins.calls_of(services::kMusicVolume).at(0).a0, c.music) << int(c.balance);
        EXPECT_EQ(b.m.read_u16(kMusicLevel), c.music);
    }
}

TEST_F(SaveImage, ErasedMissingAndDamagedImagesAreReplaced) {
    struct Case {
        const char* what;
        uint8_t fill;
        int poke;  // offset given another value, -1 none
        uint8_t blank_start;
    } cases[] = {
        {"erased", 0xFF, -1, 4},
        {"missing (zeros)", 0x00, -1, 0},
        {"erased but one byte", 0xFF, 0x1FE, 0},
    };
    for (const Case& c : cases) {
        fill(c.fill);
        if (c.poke >= 0) b.m.write_u8(kImage + static_cast<uint32_t>(c.poke), 0x12);
        EXPECT_FALSE(check()) << c.what;
        EXPECT_EQ(b.m.read_u16(kMenuChoice), 4u) << c.what;
        EXPECT_EQ(b.m.read_u16(kMenuReturnChoice), 4u) << c.what;
        EXPECT_EQ(b.m.read_u8(kBlankSaveStart), c.blank_start) << c.what;
        EXPECT_TRUE(check()) << c.what << ": the replacement passes";
        EXPECT_EQ(b.m.read_u8(kBlankSaveStart), 0u);
    }
}

TEST_F(SaveImage, AValidImageKeepsItsDataAndAppliesItsSettings) {
    fill(0);
    b.m.call(func_80066F18);
    b.m.write_u8(kImage + 0x1F0, 0x23);  // music mode 2, balance 3
    b.m.write_u8(kImage + 0x1F1, 21);    // above the limit of 20
    b.m.write_u8(kImage + 0x1EE, 0x25);
    b.m.write_u8(kImage + 0x100, 0x5A);
    seal();
    const auto before = b.m.read_bytes(kImage, 512);
    b.stand_ins.forget_calls();
    ASSERT_TRUE(check());
    EXPECT_EQ(b.m.read_bytes(kImage, 512), before);
    EXPECT_TRUE(b.stand_ins.calls_of(services::kEepromWrite).empty());
    // Track 21 is above the limit, so the mode in use falls back to 0, while the image keeps mode
    // 2 and the track choice stays 21.
    EXPECT_EQ(b.m.read_u32(kMusicMode), 0u);
    EXPECT_EQ(b.m.read_u32(kMusicTrackChoice), 21u);
    EXPECT_EQ(b.m.read_u32(kAudioBalance), 3u);
    EXPECT_EQ(b.m.read_bytes(0x800E0890, 6), (std::vector<uint8_t>{1, 0, 1, 0, 0, 1}));
    EXPECT_EQ(b.m.read_u16(kMenuReturnChoice), 0u);

    // The limit itself is still allowed: track 20 brings music mode 2 back.
    b.m.write_u8(kImage + 0x1F1, 20);
    seal();
    ASSERT_TRUE(check());
    EXPECT_EQ(b.m.read_u32(kMusicMode), 2u);
}

TEST_F(SaveImage, AnEditedImageWithAValidChecksumIsTreatedAsDamaged) {
    // Each image is sealed after the edit, so a range rule has to reject it. In 0x36 the low half
    // is a good balance of 6, which leaves the mode in the high half as the reason.
    struct Case {
        const char* what;
        uint32_t offset;
        uint8_t value;
    } cases[] = {
        {"current style", 0x1AA, 7},  {"setting below 3", 0x1AB, 2},  {"setting above 99", 0x1AB, 100},
        {"name style", 0x1E3, 9},     {"setting 0", 0x1EC, 0},        {"setting 6", 0x1EC, 6},
        {"even rounds", 0x1ED, 4},    {"flag bit 6", 0x1EE, 0x40},    {"balance 13", 0x1F0, 13},
        {"music mode 3", 0x1F0, 0x36},
    };
    for (const Case& c : cases) {
        fill(0);
        b.m.call(func_80066F18);
        b.m.write_u8(kImage + c.offset, c.value);
        seal();
        EXPECT_FALSE(check()) << c.what;
        EXPECT_TRUE(check()) << c.what << ": the replacement passes";
    }
}

TEST_F(SaveImage, OccupiedRecordSlotsMustRestoreToAnExistingStage) {
    // Each pair steps over a limit by one count. The completed count matters when the completion
    // byte has the bit numbered like the slot's style, here 4, so 1 << 3 lets even 200 pass.
    struct Case {
        const char* what;
        uint32_t slot_offset;  // byte of slot 2
        uint8_t value;
        uint8_t completion;  // completion byte of record index 0 (mode 5)
        bool valid;
    } cases[] = {
        {"mode 5 count 149 -> stage 4", 10, 149, 0, true},
        {"mode 5 count 150 -> stage 5", 10, 150, 0, false},
        {"mode 4 count 99", 12, 99, 0, true},
        {"mode 4 count 100", 12, 100, 0, false},
        {"mode 5 completed count 59 -> stage 4", 15, 59, 1 << 4, true},
        {"mode 5 completed count 60 -> stage 5", 15, 60, 1 << 4, false},
        {"completed count without its style bit", 15, 200, 1 << 3, true},
    };
    for (const Case& c : cases) {
        fill(0);
        b.m.call(func_80066F18);
        const uint32_t slot = kImage + 0xCC + 20 * 2;
        // A name that does not start with 0xFF makes slot 2 occupied, which brings its counts
        // under the check.
        b.m.write_bytes(slot + 4, {0x21, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});
        for (uint32_t k = 10; k < 20; ++k) b.m.write_u8(slot + k, 0);
        for (uint32_t r = 0; r < 5; ++r) b.m.write_u8(kImage + 0x16C + 10 + r, 0);
        b.m.write_u8(kImage + 0x194 + 2, 4);
        // Written after the zeros above, so that the case's bytes are the ones that decide.
        b.m.write_u8(slot + c.slot_offset, c.value);
        b.m.write_u8(kImage + 0x16C + 10, c.completion);
        seal();
        EXPECT_EQ(check(), c.valid) << c.what;
    }
    // A slot style outside 0-6.
    fill(0);
    b.m.call(func_80066F18);
    b.m.write_u8(kImage + 0xCC + 4, 0x21);
    for (uint32_t k = 10; k < 20; ++k) b.m.write_u8(kImage + 0xCC + k, 0);
    for (uint32_t r = 0; r < 5; ++r) b.m.write_u8(kImage + 0x16C + r, 0);
    b.m.write_u8(kImage + 0x194, 7);
    seal();
    EXPECT_FALSE(check());
}

TEST_F(SaveImage, AnyImageEndsValid) {
    std::mt19937 random(1234);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> bytes(512);
        for (auto& v : bytes) v = static_cast<uint8_t>(random());
        if (round % 8 == 0) bytes.assign(512, 0xFF);
        b.m.write_bytes(kImage, bytes);
        // Rounds 1, 5, 9 and so on get past the checksum and put the field rules to work on random
        // data. The fixed seed makes a failing round repeatable.
        if (round % 4 == 1) seal();  // a valid checksum over random fields
        // The first result may be either. What must hold is that the image left behind passes the
        // second time.
        check();
        ASSERT_TRUE(check()) << round;
    }
}

TEST_F(SaveImage, FreeSlotsAndFreeingOne) {
    // Zeros leave no slot free, because a free slot needs 0xFF in byte 4.
    fill(0);
    b.m.call(func_80066CE8);
    EXPECT_EQ(b.m.v0(), 0u);
    b.m.write_u8(kImage + 0xCC + 20 * 7 + 4, 0xFF);
    b.m.call(func_80066CE8);
    EXPECT_EQ(b.m.v0(), 1u);

    b.stand_ins.forget_calls();
    // Only the low 16 bits count as the slot number: 0x10008 is slot 8 and is refused, while
    // 0x10003 below frees slot 3.
    for (uint32_t bad : {8u, 0xFFFFu, 0x10008u}) {
        b.m.snapshot();
        b.m.set_args({bad});
        b.m.call(func_80066D50);
        EXPECT_TRUE(b.m.only_changed({})) << bad;
    }
    EXPECT_TRUE(b.stand_ins.calls_of(services::kEepromWrite).empty());
    b.m.set_args({0x10003});
    b.m.call(func_80066D50);
    EXPECT_EQ(b.m.read_u8(kImage + 0xCC + 20 * 3 + 4), 0xFFu);
    EXPECT_EQ(b.stand_ins.calls_of(services::kEepromWrite).size(), 1u);
    // Freeing a slot also renews the checksum; without that the next check would throw the whole
    // image away.
    EXPECT_EQ(b.m.read_u32(kImage + 0x1FC), checksum());
}

TEST_F(SaveImage, ReadAndEraseGoThroughTheEeprom) {
    b.m.call(func_80066E40);
    ASSERT_EQ(b.stand_ins.calls_of(services::kEepromRead).size(), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kEepromRead)[0].a0, kImage);
    b.m.call(func_80066EA8);
    // The checksum word is erased as well, so the next check finds a fully erased image.
    EXPECT_EQ(b.m.read_bytes(kImage, 512), std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(b.stand_ins.calls_of(services::kEepromWrite).size(), 1u);
}

}  // namespace

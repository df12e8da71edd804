// The translated audio microcode: command-list loop, chunking, dispatch and every command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_fixture.h"
#include "generated/rsp/audio_rsp.h"
#include "runtime/rsp/rsp.h"
#include "runtime/rsp/vector_unit.h"
#include "runtime/testing/child_process.h"

namespace {

using vantorelium::testkit::AudioTaskFixture;
using vantorelium::testkit::Command;
using vantorelium::testkit::kDataSegmentAddress;
using vantorelium::testkit::run_in_child;
using vantorelium::testkit::split_lines;

constexpr uint32_t kBuffers = 0x5C0;  // buffer addresses in commands are relative to this

// Reads what the last task left in data memory, with the sign kept for comparisons against
// negative samples.
int16_t dmem16(uint32_t address) { return static_cast<int16_t>(rsp_dmem_load_u16(address, 0)); }

// Tests seed the data segment in guest memory, not data memory itself, because the task setup lays
// that segment into data memory. Seeds therefore stay in force for each further run() within a
// test, while results are read straight from data memory or from the guest image afterwards. Each
// test gets its own fixture.
class AudioUcodeTest : public ::testing::Test {
protected:
    // Data-memory contents before the task starts come from the data segment.
    void seg16(uint32_t dmem_address, int value) {
        fx.put_u16(kDataSegmentAddress + dmem_address, static_cast<uint16_t>(value));
    }
    void seg8(uint32_t dmem_address, uint8_t value) { fx.put_u8(kDataSegmentAddress + dmem_address, value); }
    void seg_samples(uint32_t dmem_address, const std::vector<int>& samples) {
        for (size_t i = 0; i < samples.size(); ++i) seg16(dmem_address + 2 * static_cast<uint32_t>(i), samples[i]);
    }
    void guest_samples(uint32_t physical, const std::vector<int>& samples) {
        for (size_t i = 0; i < samples.size(); ++i) {
            fx.put_u16(physical + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>(samples[i]));
        }
    }
    // Makes the list size a whole number of commands. A test that needs another size calls the
    // fixture directly.
    int32_t run(const std::vector<Command>& commands) {
        fx.set_commands(commands);
        return fx.run();
    }

    AudioTaskFixture fx;
};

// ---- command-list loop ----

TEST_F(AudioUcodeTest, EmptyListReturnsOneWithoutExecutingAnything) {
    // Marks the first command slot, so any load into the chunk area would show.
    fx.put_u32(kDataSegmentAddress + 0x380, 0xDEADBEEF);
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(rsp_dmem_load_u32(0x380, 0), 0xDEADBEEFu);  // no chunk was loaded
    // The fixture seeds this word with 0x00ABCDE0, so zero proves that the first-chunk entry ran
    // even though there was nothing to fetch.
    EXPECT_EQ(rsp_dmem_load_u32(0x320, 0), 0u);           // segment 0 cleared on the first chunk
}

TEST_F(AudioUcodeTest, FortyOneCommandsRunAsAChunkOfFortyAndAChunkOfOne) {
    std::vector<Command> list;
    // The index in the low bits is ignored by the no-operation handler and only tells the slots
    // apart: 41 commands are 328 bytes, a chunk of 320 and one of 8.
    for (uint32_t i = 0; i < 40; ++i) list.emplace_back(0x00000000 | i, 0);  // no operation
    list.emplace_back(0x07000000, 0x05123456);                              // set segment 5
    EXPECT_EQ(run(list), 1);
    EXPECT_EQ(rsp_dmem_load_u32(0x320, 4 * 5), 0x123456u);
    // The second chunk overwrote only the first command slot of the chunk area.
    EXPECT_EQ(rsp_dmem_load_u32(0x380, 0), 0x07000000u);
    EXPECT_EQ(rsp_dmem_load_u32(0x388, 0), 0x00000001u);
    // Slot 39 is at 0x380 + 39 * 8 = 0x4B8 and still holds 0x27 from the first chunk.
    EXPECT_EQ(rsp_dmem_load_u32(0x4B8, 0), 0x00000027u);
    // Segment 0 is cleared only on the first chunk; later set-segment commands may change it.
    std::vector<Command> list2(40, Command{0, 0});
    // This is command 41, so it runs from the second chunk. The value survives because later
    // chunks enter behind the store that clears segment 0.
    list2.emplace_back(0x07000000, 0x00000040);
    EXPECT_EQ(run(list2), 1);
    EXPECT_EQ(rsp_dmem_load_u32(0x320, 0), 0x40u);
}

TEST_F(AudioUcodeTest, ListWhoseSizeIsNotAMultipleOfEightEndsAfterItsLastPartialCommand) {
    // The second command's second word is not part of the list; it comes from what data memory
    // already holds after the loaded bytes.
    seg16(0x38C, 0x0300);
    // Together with the halfword before it this forms 0x03000777, which the set-segment command
    // reads as segment 3, offset 0x777.
    seg16(0x38E, 0x0777);
    fx.set_commands({{0x00000000, 0}, {0x07000000, 0x01000001}});
    // Must follow set_commands, which has just set 16. After the first command 4 bytes remain,
    // which is still above zero, so a second command is fetched; the count then becomes -4 and the
    // loop ends.
    fx.set_list_size(12);
    EXPECT_EQ(fx.run(), 1);
    EXPECT_EQ(rsp_dmem_load_u32(0x320, 4 * 3), 0x777u);
    // The second word stored in guest memory would have set segment 1 to 1, so zero shows that it
    // was not used.
    EXPECT_EQ(rsp_dmem_load_u32(0x320, 4 * 1), 0u);
}

// Both targets miss the dispatch switch after masking with 0xFFF: 0x1234 becomes 0x234 and
// 0xFFFFF000 becomes 0. Opcode 0x10 reads its handler at 0x010 + 0x20 = 0x030, the first nibble
// mask.
TEST_F(AudioUcodeTest, UnknownJumpTargetIsReportedOnStandardErrorAndReturnsThree) {
    struct Case {
        uint32_t opcode;
        uint16_t handler;  // 0: leave the table as it is
        const char* target;
    };
    const Case cases[] = {
        {0x00, 0x1234, "0x1234"},
        {0x10, 0, "0xFFFFF000"},  // past the table: the first nibble mask, sign-extended
    };
    for (const Case& c : cases) {
        AudioTaskFixture local;
        if (c.handler != 0) local.set_dispatch(c.opcode, c.handler);
        // The second word is a recognisable value that must turn up as r25 in the register dump.
        local.set_commands({{c.opcode << 24, 0x11223344}});
        // A child process lets the test capture standard error, and its exit code carries the exit
        // reason.
        const auto result = run_in_child([&] { std::exit(local.run()); });
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_EQ(result.out, "");
        const auto lines = split_lines(result.err);
        // One line names the target, four hold the registers and the last is the runner's own
        // message.
        ASSERT_EQ(lines.size(), 6u) << result.err;
        // Only the start of the line is compared, because the source line number after the colon
        // changes whenever the microcode file is edited.
        EXPECT_EQ(lines[0].rfind(std::string("Unhandled jump target ") + c.target +
                                     " in microcode vantorelium_audio_rsp, coming from "
                                     "[generated/rsp\\audio-rsp-recompiled:",
                                 0),
                  0u)
            << lines[0];
        EXPECT_EQ(lines[0].back(), ']');
        EXPECT_EQ(lines[1].rfind("Register dump: r0  = 00000000 r1  = ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind("               r8  = ", 0), 0u);
        EXPECT_NE(lines[4].find("r25 = 11223344"), std::string::npos) << lines[4];
        EXPECT_NE(lines[4].find("r24 = 00000360"), std::string::npos) << lines[4];
        EXPECT_EQ(lines[5], "RSP ucode 2 exited unexpectedly. exit_reason: 3");
    }
}

// ---- buffer commands ----

TEST_F(AudioUcodeTest, ClearZeroesWholeBlocks) {
    // Fills past both cleared places, so a block too many would be visible.
    for (uint32_t a = 0x100; a < 0x140; ++a) seg8(kBuffers + a, 0xAB);
    // A count of 8 is rounded up to one 16-byte block, so 0x100 to 0x10F become zero.
    EXPECT_EQ(run({{0x02000100, 8}, {0x02000130, 0}}), 1);
    for (uint32_t a = 0x100; a < 0x110; ++a) EXPECT_EQ(rsp_dmem_byte(kBuffers + a), 0) << a;
    EXPECT_EQ(rsp_dmem_byte(kBuffers + 0x110), 0xAB);
    EXPECT_EQ(rsp_dmem_byte(kBuffers + 0x130), 0xAB);  // count 0 clears nothing
}

TEST_F(AudioUcodeTest, MoveCopiesWholeBlocksInAscendingOrder) {
    for (uint32_t j = 0; j < 0x40; ++j) seg8(kBuffers + 0x100 + j, static_cast<uint8_t>(j + 1));
    // A count of 17 rounds up to two blocks, 32 bytes; a count of 0 copies nothing.
    EXPECT_EQ(run({{0x0A000100, (0x200u << 16) | 17}, {0x0A000100, (0x300u << 16) | 0}}), 1);
    for (uint32_t j = 0; j < 32; ++j) EXPECT_EQ(rsp_dmem_byte(kBuffers + 0x200 + j), j + 1) << j;
    EXPECT_EQ(rsp_dmem_byte(kBuffers + 0x220), 0);
    EXPECT_EQ(rsp_dmem_byte(kBuffers + 0x300), 0);
    // Overlapping forward move: block by block, so the source is read before it is overwritten
    // only within one block.
    EXPECT_EQ(run({{0x0A000100, (0x110u << 16) | 32}}), 1);
    for (uint32_t j = 0; j < 32; ++j) EXPECT_EQ(rsp_dmem_byte(kBuffers + 0x110 + j), (j % 16) + 1) << j;
}

TEST_F(AudioUcodeTest, SetSegmentRelocatesLoadBuffer) {
    // Segment 2 has base 0x100000, so the load address 0x02000010 resolves to 0x100010, where the
    // byte is 0x30 + 0x10 = 0x40.
    for (uint32_t j = 0; j < 0x40; ++j) fx.put_u8(0x100000 + j, static_cast<uint8_t>(0x30 + j));
    EXPECT_EQ(run({{0x07000000, 0x02100000},
                   {0x08000040, 0x00000010},  // in-buffer 0x40, count 16
                   {0x04000000, 0x02000010}}),
              1);
    // The field holds the relocated data-memory address, 0x600, not the offset given in the
    // command.
    EXPECT_EQ(rsp_dmem_load_u16(0x360, 0), kBuffers + 0x40);
    for (uint32_t j = 0; j < 16; ++j) EXPECT_EQ(rsp_dmem_byte(kBuffers + 0x40 + j), 0x40 + j) << j;
    EXPECT_EQ(rsp_dmem_byte(kBuffers + 0x50), 0);
}

// The handlers must leave before the transfer, because its length argument is count - 1 and would
// wrap to 0xFFFFFFFF for a count of 0.
TEST_F(AudioUcodeTest, LoadAndSaveDoNothingForACountOfZero) {
    fx.put_u32(0x120000, 0x55555555);
    seg8(kBuffers + 0x40, 0x77);
    EXPECT_EQ(run({{0x08000040, 0x00400000}, {0x04000000, 0x00110000}, {0x06000000, 0x00120000}}), 1);
    EXPECT_EQ(rsp_dmem_byte(kBuffers + 0x40), 0x77);
    EXPECT_EQ(fx.get_u32(0x120000), 0x55555555u);
}

TEST_F(AudioUcodeTest, SaveWritesTheOutBufferToGuestMemory) {
    for (uint32_t j = 0; j < 32; ++j) seg8(kBuffers + 0x80 + j, static_cast<uint8_t>(0xC0 + j));
    EXPECT_EQ(run({{0x08000000, (0x80u << 16) | 24}, {0x06000000, 0x00120000}}), 1);
    for (uint32_t j = 0; j < 24; ++j) EXPECT_EQ(fx.get_u8(0x120000 + j), 0xC0 + j) << j;
    // The byte just past the 24 saved ones is still zero, although the buffer holds 0xD8 there.
    EXPECT_EQ(fx.get_u8(0x120000 + 24), 0);
}

TEST_F(AudioUcodeTest, LoadCodebookFillsThePredictorArea) {
    for (uint32_t j = 0; j < 0x40; ++j) fx.put_u8(0x130000 + j, static_cast<uint8_t>(j + 9));
    // The length comes from the command's own low halfword, not from the count field that set
    // buffer fills. 0x20 bytes make one predictor of two vectors.
    EXPECT_EQ(run({{0x0B000020, 0x00130000}}), 1);
    for (uint32_t j = 0; j < 0x20; ++j) EXPECT_EQ(rsp_dmem_byte(0x4C0 + j), j + 9) << j;
}

TEST_F(AudioUcodeTest, SetBufferFillsMainOrAuxiliaryFields) {
    // Bit 0x00080000 of the first word selects the auxiliary fields. They share no storage with
    // the main ones, so the second command leaves the first one's values in place.
    EXPECT_EQ(run({{0x08000010, 0x00200140}, {0x08080580, 0x06C00800}}), 1);
    EXPECT_EQ(rsp_dmem_load_u16(0x360, 0), kBuffers + 0x10);
    EXPECT_EQ(rsp_dmem_load_u16(0x362, 0), kBuffers + 0x20);
    EXPECT_EQ(rsp_dmem_load_u16(0x364, 0), 0x140u);  // the count is not relocated
    EXPECT_EQ(rsp_dmem_load_u16(0x36A, 0), (kBuffers + 0x580) & 0xFFFF);
    EXPECT_EQ(rsp_dmem_load_u16(0x36C, 0), kBuffers + 0x6C0);
    EXPECT_EQ(rsp_dmem_load_u16(0x36E, 0), kBuffers + 0x800);
}

// Flag 0x08 is tested first, then 0x04, then 0x02, so 0x06 means the left volume while 0x02 alone
// means the left target and rate. With 0x08 the upper half of the second word, here 0x1234, is
// ignored.
TEST_F(AudioUcodeTest, SetVolumeByFlagsAndSetLoopOverwritesTheLeftTarget) {
    EXPECT_EQ(run({{0x09061111, 0},
                   {0x09042222, 0},
                   {0x09023333, 0x44445555},
                   {0x09006666, 0x77778888},
                   {0x09089999, 0x1234AAAA}}),
              1);
    EXPECT_EQ(rsp_dmem_load_u16(0x366, 0), 0x1111u);
    EXPECT_EQ(rsp_dmem_load_u16(0x368, 0), 0x2222u);
    EXPECT_EQ(rsp_dmem_load_u16(0x370, 0), 0x3333u);
    EXPECT_EQ(rsp_dmem_load_u16(0x372, 0), 0x4444u);
    EXPECT_EQ(rsp_dmem_load_u16(0x374, 0), 0x5555u);
    EXPECT_EQ(rsp_dmem_load_u16(0x376, 0), 0x6666u);
    EXPECT_EQ(rsp_dmem_load_u16(0x378, 0), 0x7777u);
    EXPECT_EQ(rsp_dmem_load_u16(0x37A, 0), 0x8888u);
    EXPECT_EQ(rsp_dmem_load_u16(0x37C, 0), 0x9999u);
    EXPECT_EQ(rsp_dmem_load_u16(0x37E, 0), 0xAAAAu);

    // The loop address and the left target share 0x370. The 32-bit store replaces the target and
    // the integer part of the rate, while the fraction at 0x374 survives; a left target needed
    // later has to be set after the loop address.
    EXPECT_EQ(run({{0x09023333, 0x44445555}, {0x0F000000, 0x00123450}}), 1);
    EXPECT_EQ(rsp_dmem_load_u32(0x370, 0), 0x00123450u);
    EXPECT_EQ(rsp_dmem_load_u16(0x374, 0), 0x5555u);
}

// The count is in bytes per side and is rounded up to 16, so 18 bytes become 16 samples per side
// and 64 bytes of output.
TEST_F(AudioUcodeTest, InterleavePairsEightSamplesPerStep) {
    std::vector<int> left, right;
    // There are 24 samples per side so that a third step would leave 116 at 0x340, where zero is
    // expected.
    for (int i = 0; i < 24; ++i) {
        left.push_back(100 + i);
        right.push_back(-100 - i);
    }
    seg_samples(kBuffers + 0x100, left);
    seg_samples(kBuffers + 0x180, right);
    // count 18 -> two steps of eight samples per side
    EXPECT_EQ(run({{0x08000000, (0x300u << 16) | 18}, {0x0D000000, 0x01000180}}), 1);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(dmem16(kBuffers + 0x300 + 4 * i), 100 + i) << i;
        EXPECT_EQ(dmem16(kBuffers + 0x300 + 4 * i + 2), -100 - i) << i;
    }
    EXPECT_EQ(dmem16(kBuffers + 0x340), 0);
}

TEST_F(AudioUcodeTest, MixAddsTheScaledInputWithSaturation) {
    // Elements 0 to 3 cover a plain sum, overflow in both directions and a negative input onto
    // silence. At gain 0x7FFF the input 1000 scales to 999.97 and still counts as 1000, giving
    // 1010.
    std::vector<int> in(16, 0), out(16, 0);
    in[0] = 1000;
    out[0] = 10;
    in[1] = 30000;
    out[1] = 30000;
    in[2] = -30000;
    out[2] = -30000;
    in[3] = -1000;
    seg_samples(kBuffers + 0x100, in);
    seg_samples(kBuffers + 0x180, out);
    // Here input and output are the same buffer. 0xDA83 is -9597 as a signed gain, so 20000
    // becomes 20000 - 5857.54, which ends as 14142.
    seg_samples(kBuffers + 0x200, {20000, -20000, 3});
    EXPECT_EQ(run({{0x08000000, 20},  // count 20 -> one step of 16 samples
                   {0x0C007FFF, 0x01000180},
                   {0x0C00DA83, 0x02000200}}),
              1);
    EXPECT_EQ(dmem16(kBuffers + 0x180), 1010);
    EXPECT_EQ(dmem16(kBuffers + 0x182), 32767);
    EXPECT_EQ(dmem16(kBuffers + 0x184), -32768);
    EXPECT_EQ(dmem16(kBuffers + 0x186), -1000);
    // In place at 1 - 0x257D / 32768 (about 0.7071).
    EXPECT_EQ(dmem16(kBuffers + 0x200), 14142);
    EXPECT_EQ(dmem16(kBuffers + 0x202), -14142);
    EXPECT_EQ(dmem16(kBuffers + 0x204), 2);
}

// ---- ADPCM decode ----

class AdpcmTest : public AudioUcodeTest {
protected:
    // Predictor 0: no prediction; predictor 1: running sum (every second-vector coefficient 1.0).
    void SetUp() override {
        // Each predictor takes 32 bytes, two vectors of eight. The codebook is seeded through the
        // data segment, so these tests need no load-codebook command. 2048 is 1.0 in Q11.
        for (int k = 0; k < 8; ++k) {
            seg16(0x4C0 + 2 * k, 0);
            seg16(0x4D0 + 2 * k, 0);
            seg16(0x4E0 + 2 * k, 0);
            seg16(0x4F0 + 2 * k, 2048);
        }
    }
    // Writes one ADPCM frame: the scale in the header's high nibble, the predictor in its low
    // nibble, then two values per byte with the high nibble first. The tests pass eight data
    // bytes, so frames follow each other every 9 bytes.
    void frame(uint32_t dmem_address, uint8_t header, std::initializer_list<uint8_t> data) {
        seg8(dmem_address, header);
        uint32_t j = 1;
        for (uint8_t b : data) seg8(dmem_address + j++, b);
    }
};

TEST_F(AdpcmTest, InitDecodesScaledNibblesAfterAZeroHistory) {
    // At scale 2 the signed nibbles 1, -1, 7 and -8 are multiplied by 4, giving 4, -4, 28 and -32.
    frame(kBuffers + 0x000, 0x20, {0x1F, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    frame(kBuffers + 0x009, 0xC0, {0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    // The pattern covers the history, both decoded frames and 16 bytes beyond. Init must zero the
    // first 32 bytes, and the byte at 0x160 must stay 0x5A because 32 + 64 bytes end there.
    for (uint32_t j = 0; j < 0x70; ++j) seg8(kBuffers + 0x100 + j, 0x5A);
    // With init set this old state must not reach the output; it is merely overwritten when the
    // new state is saved.
    fx.put_u32(0x140000, 0x12345678);
    EXPECT_EQ(run({{0x08000000, (0x100u << 16) | 64}, {0x01010000, 0x00140000}}), 1);
    for (uint32_t j = 0; j < 32; ++j) EXPECT_EQ(rsp_dmem_byte(kBuffers + 0x100 + j), 0) << j;
    const int expected0[16] = {4, -4, 28, -32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dmem16(kBuffers + 0x120 + 2 * i), expected0[i]) << i;
    // Scale 12 and above: the values stay as extracted (nibble in the top four bits).
    EXPECT_EQ(dmem16(kBuffers + 0x140), 4096);
    EXPECT_EQ(dmem16(kBuffers + 0x142), -4096);
    EXPECT_EQ(rsp_dmem_byte(kBuffers + 0x160), 0x5A);
    // The state is the last 32 bytes written.
    EXPECT_EQ(static_cast<int16_t>(fx.get_u16(0x140000)), 4096);
    EXPECT_EQ(static_cast<int16_t>(fx.get_u16(0x140002)), -4096);
    // Offset 0x1E is the last of the 16 saved samples, which is zero in the second frame.
    EXPECT_EQ(fx.get_u16(0x14001E), 0);
}

TEST_F(AdpcmTest, PredictionContinuesFromTheLoadedHistory) {
    std::vector<int> history(16, 0);
    // Only the last history sample matters, since predictor 1 has zeros in its first vector and
    // weighs just the previous output.
    history[15] = 100;
    guest_samples(0x140100, history);
    // scale 0, predictor 1, every value 1
    frame(kBuffers + 0x000, 0x01, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11});
    EXPECT_EQ(run({{0x08000000, (0x100u << 16) | 32}, {0x01000000, 0x00140100}}), 1);
    EXPECT_EQ(dmem16(kBuffers + 0x11E), 100);  // the loaded history
    // Each value adds 1 to the sum: the first group of eight ends at 108, and the second must pick
    // up from there to reach 116.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dmem16(kBuffers + 0x120 + 2 * i), 101 + i) << i;
    EXPECT_EQ(static_cast<int16_t>(fx.get_u16(0x140100 + 30)), 116);

    // Saturation to signed 16 bits.
    history[15] = 32760;
    // The first run saved its own state over this address, so the history has to be written again.
    // Then 32760 + 112 = 32872 exceeds the range and clips at once.
    guest_samples(0x140100, history);
    frame(kBuffers + 0x000, 0x41, {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77});  // 7 << 4 = 112
    EXPECT_EQ(run({{0x08000000, (0x100u << 16) | 32}, {0x01000000, 0x00140100}}), 1);
    EXPECT_EQ(dmem16(kBuffers + 0x120), 32767);
    EXPECT_EQ(dmem16(kBuffers + 0x13E), 32767);
}

TEST_F(AdpcmTest, LoopFlagTakesTheHistoryFromTheLoopAddress) {
    std::vector<int> history(16, 0);
    history[15] = 50;
    guest_samples(0x140200, history);
    // The single value 1 lifts the sum from 50 to 51, and the zeros after it hold it there.
    frame(kBuffers + 0x000, 0x01, {0x10, 0, 0, 0, 0, 0, 0, 0});
    // Flag 0x02 replaces only the address the history is read from. The new state still goes to
    // the address in the command itself, so the loop's copy at 0x140200 can be reused for the next
    // pass.
    EXPECT_EQ(run({{0x0F000000, 0x00140200},
                   {0x08000000, (0x100u << 16) | 32},
                   {0x01020000, 0x00140300}}),
              1);
    EXPECT_EQ(dmem16(kBuffers + 0x120), 51);
    EXPECT_EQ(dmem16(kBuffers + 0x122), 51);
    EXPECT_EQ(static_cast<int16_t>(fx.get_u16(0x140300 + 30)), 51);  // saved to the command's own state
    EXPECT_EQ(static_cast<int16_t>(fx.get_u16(0x140200 + 30)), 50);
}

TEST_F(AdpcmTest, WeightsComeFromTheDataSegmentsConstantVector) {
    // Scale 12: the values stay as extracted, so y = weight * x / 2048 with the weight at
    // element 5 of the constant vector, and the sum is shifted by element 4 (32 = a shift of 11).
    struct Case {
        int weight, shift_multiplier, expected;
    };
    const Case cases[] = {{0x0800, 32, 4096}, {0x1000, 32, 8192}, {0x0800, 16, 2048}};
    for (const Case& c : cases) {
        // Patching the segment inside the loop works because each run lays it out anew. Halving
        // the shift multiplier to 16 acts as a shift of 12: 4096 * 2048 >> 12 = 2048.
        seg16(0x00A, c.weight);
        seg16(0x008, c.shift_multiplier);
        frame(kBuffers + 0x000, 0xC0, {0x10, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(run({{0x08000000, (0x100u << 16) | 32}, {0x01010000, 0x00140000}}), 1);
        EXPECT_EQ(dmem16(kBuffers + 0x120), c.expected) << c.weight << " " << c.shift_multiplier;
    }
}

// ---- resample ----

TEST_F(AudioUcodeTest, ResampleTakesItsTapsFromTheDataSegmentsTable) {
    // Row 0 of the table at 0x040 weighs the window's second sample by one half.
    seg16(0x040, 0);
    // At unity pitch the fraction stays 0, so row 0 is the only one used and the other rows can
    // remain as laid.
    seg16(0x042, 0x4000);
    seg16(0x044, 0);
    seg16(0x046, 0);
    seg_samples(kBuffers + 0x140, std::vector<int>(16, 1000));
    EXPECT_EQ(run({{0x08000140, 16}, {0x05018000, 0x00150000}}), 1);
    // Output n is centred on window sample n + 1. With four zeros of history in front, output 3,
    // at byte 6, is the first to see a sample of 1000.
    EXPECT_EQ(dmem16(kBuffers + 0x006), 500);  // past the three samples of zero history: 1000 at half weight
}

TEST_F(AudioUcodeTest, ResampleAtUnityPitchDelaysByTheHistoryAndCarriesItOver) {
    std::vector<int> input;
    for (int i = 0; i < 32; ++i) input.push_back(100 * (i + 1));
    seg_samples(kBuffers + 0x140, input);
    // Flag 0x01 starts from zero history and pitch 0x8000 advances one input sample per output.
    EXPECT_EQ(run({{0x08000140, 32}, {0x05018000, 0x00150000}}), 1);
    EXPECT_EQ(rsp_dmem_load_u32(0xFD0, 0), 0x00150000u);
    const int expected[16] = {0, 0, 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dmem16(kBuffers + 2 * i), expected[i]) << i;
    // State: the four input samples at the final position and the fraction.
    EXPECT_EQ(static_cast<int16_t>(fx.get_u16(0x150000)), 1300);
    EXPECT_EQ(static_cast<int16_t>(fx.get_u16(0x150006)), 1600);
    EXPECT_EQ(fx.get_u16(0x150008), 0);

    // The next task continues where this one stopped.
    std::vector<int> next;
    for (int i = 0; i < 16; ++i) next.push_back(-7 * (i + 1));
    seg_samples(kBuffers + 0x140, next);
    // No flag is set, so the saved samples are put in front of the new input. The count of 8 bytes
    // is rounded up to 16, which is why eight outputs can be checked.
    EXPECT_EQ(run({{0x08000140, 8}, {0x05008000, 0x00150000}}), 1);
    const int expected2[8] = {1400, 1500, 1600, -7, -14, -21, -28, -35};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dmem16(kBuffers + 2 * i), expected2[i]) << i;
}

TEST_F(AudioUcodeTest, ResampleAtHalfPitchInterpolatesALinearRamp) {
    // The history extends the ramp backwards, so there is no step at the seam and each output is
    // predictable.
    guest_samples(0x150100, {-400, -300, -200, -100});
    std::vector<int> input;
    for (int i = 0; i < 32; ++i) input.push_back(100 * i);
    seg_samples(kBuffers + 0x140, input);
    EXPECT_EQ(run({{0x08000140, 32}, {0x05004000, 0x00150100}}), 1);
    // Output n lies at input position n / 2 - 3, hence 50 * n - 300. One unit of tolerance absorbs
    // the rounding of the taps.
    for (int n = 0; n < 16; ++n) EXPECT_NEAR(dmem16(kBuffers + 2 * n), 50 * n - 300, 1) << n;
    // 16 outputs at half pitch advance eight input samples: window 8..11, fraction 0.
    EXPECT_EQ(static_cast<int16_t>(fx.get_u16(0x150100)), 400);
    EXPECT_EQ(fx.get_u16(0x150108), 0);
}

TEST_F(AudioUcodeTest, ResampleWithTheLoopFlagRestoresTheKeptTailBeforeTheInput) {
    // State: previous samples 1..4, fraction 0, correction 4 bytes, tail 10..17.
    guest_samples(0x150200, {1, 2, 3, 4, 0, 4, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17});
    std::vector<int> input;
    for (int i = 0; i < 16; ++i) input.push_back(100 * (i + 1));
    seg_samples(kBuffers + 0x140, input);
    // Flag 0x02 without 0x01 loads the state and uses its tail. The tail has to be written before
    // the previous samples, because these overwrite its middle four values, 12 to 15.
    EXPECT_EQ(run({{0x08000140, 16}, {0x05028000, 0x00150200}}), 1);
    // The tail fills the 16 bytes before the in-buffer, the input start moves back by 4 bytes and
    // the previous samples take the 8 bytes before that start:
    //   10 11 [1 2 3 4] 16 17 | 100 200 ...   (window base at the 1)
    EXPECT_EQ(dmem16(kBuffers + 0x140 - 16), 10);
    // The input start becomes 0x140 - 4, and the four previous samples take the 8 bytes below it,
    // starting at 0x140 - 12.
    EXPECT_EQ(dmem16(kBuffers + 0x140 - 12), 1);
    const int expected[8] = {2, 3, 4, 16, 17, 100, 200, 300};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dmem16(kBuffers + 2 * i), expected[i]) << i;
}

// ---- envelope mix ----

class EnvelopeMixTest : public AudioUcodeTest {
protected:
    // Offset 0x000 is the input; the outputs are dry left, dry right, wet left and wet right in
    // that order. They are 0x40 bytes apart, so count must not exceed 32 samples.
    void fill(int input, int outputs, int count) {
        seg_samples(kBuffers + 0x000, std::vector<int>(count, input));
        for (uint32_t b : {0x100u, 0x140u, 0x180u, 0x1C0u}) seg_samples(kBuffers + b, std::vector<int>(count, outputs));
    }
    std::vector<Command> setup(uint32_t count) {
        // Dry right is set by the auxiliary form of the command, so both commands are needed even
        // when no wet output is mixed.
        return {{0x08000000, (0x100u << 16) | count}, {0x08080140, (0x180u << 16) | 0x1C0}};
    }
};

TEST_F(EnvelopeMixTest, InitMixesDryAndWetWithTheGivenVolumes) {
    fill(1000, 10, 16);
    auto list = setup(32);
    // Targets equal the starting volumes and the rates are 1.0, so the levels stay constant over
    // the whole buffer.
    list.insert(list.end(), {{0x09064000, 0},
                             {0x09042000, 0},
                             {0x09024000, 0x00010000},
                             {0x09002000, 0x00010000},
                             {0x09087FFF, 0x4000},
                             {0x03090000, 0x00160000}});
    EXPECT_EQ(run(list), 1);
    for (int i = 0; i < 16; ++i) {
        // The dry gain 0x7FFF is just below 1, so 1000 at half volume gives 499.97, cut to 499,
        // plus the 10 already there. The wet gain of exactly one half gives an even 250 on the
        // left.
        EXPECT_EQ(dmem16(kBuffers + 0x100 + 2 * i), 509) << i;  // dry left
        EXPECT_EQ(dmem16(kBuffers + 0x140 + 2 * i), 259) << i;  // dry right
        EXPECT_EQ(dmem16(kBuffers + 0x180 + 2 * i), 260) << i;  // wet left
        EXPECT_EQ(dmem16(kBuffers + 0x1C0 + 2 * i), 135) << i;  // wet right
    }
    // The 80-byte state went to the command's address: volumes, rates, targets, gains.
    EXPECT_EQ(fx.get_u32(0x160000), 0x40000000u);
    EXPECT_EQ(fx.get_u32(0x160008), 0x00010000u);
    EXPECT_EQ(fx.get_u16(0x160014), 0x7FFF);
}

TEST_F(EnvelopeMixTest, WithoutAuxiliaryOutputsOnlyTheDryBuffersChange) {
    // Loud input on loud outputs makes the dry sums clip, and any write to the wet buffers would
    // move them away from 30000.
    fill(30000, 30000, 16);
    auto list = setup(32);
    // The mix command has the init flag but not 0x08, the flag that enables the wet outputs.
    list.insert(list.end(), {{0x09067FFF, 0},
                             {0x09047FFF, 0},
                             {0x09027FFF, 0x00010000},
                             {0x09007FFF, 0x00010000},
                             {0x09087FFF, 0x7FFF},
                             {0x03010000, 0x00160000}});
    EXPECT_EQ(run(list), 1);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(dmem16(kBuffers + 0x100 + 2 * i), 32767) << i;
        EXPECT_EQ(dmem16(kBuffers + 0x140 + 2 * i), 32767) << i;
        EXPECT_EQ(dmem16(kBuffers + 0x180 + 2 * i), 30000) << i;
        EXPECT_EQ(dmem16(kBuffers + 0x1C0 + 2 * i), 30000) << i;
    }
}

TEST_F(EnvelopeMixTest, VolumesRampPerEightSamplesToTheirTargetsAndContinueFromTheState) {
    fill(16384, 0, 24);
    auto list = setup(48);
    list.insert(list.end(), {{0x09060100, 0},
                             {0x09040400, 0},
                             {0x09020400, 0x00020000},  // left: x2 per step up to 0x400
                             {0x09000100, 0x00008000},  // right: x0.5 per step down to 0x100
                             {0x09087FFF, 0},
                             {0x03090000, 0x00160000}});
    EXPECT_EQ(run(list), 1);
    // The volume is stepped before each group of eight is mixed, so the left side starts at 0x200,
    // not 0x100. Input 16384 halves the level: 0x200 gives 255 after the gain just below 1, then
    // 0x400 gives 511 and the target holds it.
    const int left[3] = {255, 511, 511};
    // The right side falls from 0x400 to 0x200 and then 0x100, where its target stops it.
    const int right[3] = {255, 127, 127};
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(dmem16(kBuffers + 0x100 + 16 * s + 2 * i), left[s]) << s;
            EXPECT_EQ(dmem16(kBuffers + 0x140 + 16 * s + 2 * i), right[s]) << s;
        }
    }
    // A following task without init continues from the saved volumes.
    fill(16384, 0, 8);
    auto more = setup(16);
    // No volume commands are sent here, so the levels can only come from the state saved at
    // 0x160000.
    more.push_back({0x03080000, 0x00160000});
    EXPECT_EQ(run(more), 1);
    EXPECT_EQ(dmem16(kBuffers + 0x100), 511);
    EXPECT_EQ(dmem16(kBuffers + 0x140), 127);
}

// ---- pole filter ----

class PoleFilterTest : public AudioUcodeTest {
protected:
    // a = 0, b = (r, r^2, .. r^8) in Q14 with r = 1/2.
    void SetUp() override {
        // The coefficients run from 8192, one half in Q14, down to 64 for the eighth power. The
        // vector at 0x4C0, which stands for the output before the previous one, is zero, leaving a
        // one-pole filter.
        for (int k = 0; k < 8; ++k) {
            seg16(0x4C0 + 2 * k, 0);
            seg16(0x4D0 + 2 * k, 8192 >> k);
        }
    }
};

TEST_F(PoleFilterTest, RunsTheOnePoleRecursionAcrossGroups) {
    std::vector<int> in(16, 0);
    in[0] = 16384;
    seg_samples(kBuffers + 0x000, in);
    // Old state that init must ignore; the run then replaces it with its last outputs.
    fx.put_u32(0x170000, 0xFFFFFFFF);
    // Input and output are both offset 0, so the filter runs in place over two groups of eight,
    // and the second group depends on the last output of the first.
    EXPECT_EQ(run({{0x08000000, (0x000u << 16) | 32}, {0x0E012000, 0x00170000}}), 1);
    // u = x * 4 * 0x2000 >> 16 = x / 2; y[n] = u[n] + y[n - 1] / 2
    for (int n = 0; n < 14; ++n) EXPECT_EQ(dmem16(kBuffers + 2 * n), 8192 >> n) << n;
    // The state is the last four outputs, samples 12 to 15, so it begins with 8192 >> 12 = 2.
    EXPECT_EQ(static_cast<int16_t>(fx.get_u16(0x170000)), 8192 >> 12);
    EXPECT_EQ(static_cast<int16_t>(fx.get_u16(0x170006)), 0);  // 8192 >> 15
}

TEST_F(PoleFilterTest, ContinuesFromTheSavedOutputsAndSkipsACountOfZero) {
    // The fourth halfword is the most recent output. With silent input it alone decides the
    // result, halving each time, with 62.5 cut to 62.
    guest_samples(0x170100, {0, 0, 0, 1000});
    seg_samples(kBuffers + 0x000, std::vector<int>(8, 0));
    EXPECT_EQ(run({{0x08000000, 16}, {0x0E004000, 0x00170100}}), 1);
    const int expected[4] = {500, 250, 125, 62};
    for (int n = 0; n < 4; ++n) EXPECT_EQ(dmem16(kBuffers + 2 * n), expected[n]) << n;

    fx.put_u32(0x170200, 0xA5A5A5A5);
    seg_samples(kBuffers + 0x000, {77});
    // The count is tested before anything else, so even with the init flag no state is cleared or
    // saved and the buffer keeps its sample.
    EXPECT_EQ(run({{0x08000000, 0}, {0x0E014000, 0x00170200}}), 1);
    EXPECT_EQ(fx.get_u32(0x170200), 0xA5A5A5A5u);
    EXPECT_EQ(dmem16(kBuffers), 77);
}

// ---- a whole frame ----

TEST_F(AudioUcodeTest, SyntheticFrameRendersDeterministically) {
    const auto first = fx.build_synthetic_frame(16, 736, 0x180000, true);
    // The frame has five runs (four of 160 samples and one of 96) and comes to 940 commands, so
    // the list crosses many chunk borders.
    ASSERT_GT(first.size(), 40u * 5);
    EXPECT_EQ(run(first), 1);
    std::vector<uint32_t> a;
    // Each word holds one left and right pair, so 736 words cover the frame.
    for (uint32_t j = 0; j < 736 * 4; j += 4) a.push_back(fx.get_u32(0x180000 + j));
    int nonzero = 0;
    for (uint32_t v : a) nonzero += v != 0;
    // Guards against a silent frame, which would compare equal in every pass below without proving
    // anything.
    EXPECT_GT(nonzero, 600);

    // Again on a fresh image, once with the vector routines' 128-bit forms and once with their
    // reference forms: the same samples.
    for (const bool simd : {rsp_vector_simd_available, false}) {
        // The switch is global, so it is put back right after the run and before the ASSERT, which
        // would leave the test early on a mismatch. Where the 128-bit forms are not available,
        // both passes use the reference forms.
        const bool saved = rsp_vector_simd_enabled;
        rsp_vector_simd_enabled = simd;
        // A new image is needed because the first run changed the saved voice states.
        AudioTaskFixture other;
        const auto again = other.build_synthetic_frame(16, 736, 0x180000, true);
        other.set_commands(again);
        EXPECT_EQ(other.run(), 1);
        rsp_vector_simd_enabled = saved;
        for (uint32_t j = 0; j < 736; ++j) ASSERT_EQ(other.get_u32(0x180000 + 4 * j), a[j]) << j << " simd " << simd;
    }
    // The word after the frame is untouched, so the last, shorter run saved only its 96 pairs.
    EXPECT_EQ(fx.get_u32(0x180000 + 736 * 4), 0u);
}

}  // namespace

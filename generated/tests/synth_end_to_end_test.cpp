// One frame from the synthesizer to samples: a synthesizer with a host-written client builds the
// command list of a frame for a voice playing a synthetic resident sample, the translated audio
// microcode runs it as an audio task, and the saved output is compared with a recorded digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "generated/rsp/audio_rsp.h"
#include "generated/rsp/tests/audio_fixture.h"
#include "generated/tests/synth_test_support.h"
#include "runtime/rsp/rsp.h"

using vantorelium::testkit::GuestMachine;
using namespace vantorelium::testkit::synth_test;

namespace {

constexpr uint32_t kOutputPhysical = 0x00610000;
constexpr uint32_t kDataSegment = 0x80700000;
constexpr uint32_t kClient = 0x80280000;
constexpr uint32_t kWave = 0x80290000;
constexpr uint32_t kSamples = 0x80500000;
constexpr uint32_t kVoice = 0x802A0000;
constexpr uint32_t kVoiceConfig = 0x802A0100;
constexpr uint32_t kFrames = 184;

void lay_data_segment(GuestMachine& m) {
    vantorelium::testkit::lay_audio_data_segment(
        [&m](uint32_t offset, uint16_t value) { m.write_u16(kDataSegment + offset, value); });
}

RspMicrocodeFunc audio_microcode(const OSTask* task) {
    return task->type == kTaskTypeAudio ? vantorelium_audio_rsp : nullptr;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) {
        h = (h ^ b) * 0x100000001B3ull;
    }
    return h;
}

}  // namespace

TEST(SynthEndToEnd, OneFrameThroughTheAudioMicrocode) {
    SKIP_WITHOUT_PHYSICAL_ADDRESSES();
    GuestMachine m;
    open_synth(m, 2, 8);

    // A host-written client: due long after this frame, so its handler is never called.
    m.write_u32(kClient + 0x08, kStringLength);
    m.set_args({kRecord, kClient});
    m.call(func_800D5110);
    m.write_u32(kClient + 0x10, 0x7000000);

    // A resident 16-bit sample: 1000 samples of a 440 Hz tone at a quarter of full scale.
    for (uint32_t i = 0; i < 1000; ++i) {
        const double s = 8192.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / kOutputRate);
        m.write_u16(kSamples + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(std::lround(s))));
    }
    m.write_u32(kWave + 0x00, kSamples);
    m.write_u32(kWave + 0x04, 2000);
    m.write_u8(kWave + 0x08, 1);

    // Bind a voice and start it: volume 0x6000, pan 96 (the synthetic pan table weights the left
    // channel T[96] against the right T[31]), effect mix 20, pitch 1.0.
    m.write_u16(kVoiceConfig, 5);
    m.set_args({kRecord, kVoice, kVoiceConfig});
    m.call(func_800D5248);
    ASSERT_EQ(m.v0(), 1u);
    m.set_stack_word(16, 0x6000);
    m.set_stack_word(20, 96);
    m.set_stack_word(24, 20);
    m.set_stack_word(28, 0);
    m.set_args({kRecord, kVoice, kWave, 0x3F800000});
    m.call(func_800D55F0);

    m.set_args({kCommands, kCountWord, kOutputPhysical, kFrames});
    m.call(func_800D06E8);
    const uint32_t count = m.read_u32(kCountWord);
    const auto cmds = read_commands(m, kCommands, m.v0());
    ASSERT_EQ(cmds.size(), count);
    // Two runs (160 and 24 frames), each: segment, 4 clears, the voice (loader 2, resampler 2,
    // mixer 2 + volumes 5 + envelope 1 in the first run, 2 + 1 after), the idle voice nothing,
    // main-bus mix 3, output 4.
    EXPECT_EQ(count, 24u + 19u);

    lay_data_segment(m);
    OSTask task{};
    task.type = kTaskTypeAudio;
    task.ucode = kAudioMicrocodeAddress;
    task.ucode_data = kDataSegment;
    task.ucode_data_size = 0x800;
    task.data_ptr = kCommands;
    task.data_size = 8 * count;
    set_rsp_microcode_lookup(audio_microcode);
    ASSERT_TRUE(run_rsp_microcode(m.rdram(), &task));

    const uint32_t out = 0x80000000u | kOutputPhysical;
    std::vector<uint8_t> bytes = m.read_bytes(out, 4 * kFrames);
    int nonzero = 0;
    int left_louder = 0;
    int left_peak = 0;
    int right_peak = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
        const int16_t l = static_cast<int16_t>(m.read_u16(out + 4 * i));
        const int16_t r = static_cast<int16_t>(m.read_u16(out + 4 * i + 2));
        nonzero += (l != 0) + (r != 0);
        left_louder += std::abs(l) > std::abs(r);
        left_peak = std::max(left_peak, std::abs(static_cast<int>(l)));
        right_peak = std::max(right_peak, std::abs(static_cast<int>(r)));
    }
    // Peaks: 8192 x volume (0x4800 x T[96] >> 15 = 0x3600 on the left, 0x4800 x T[31] >> 15 =
    // 0x1170 on the right, over 32768) x (dry T[20] + wet T[107], over 32768, the aux mix
    // reaching the main pair at full gain): about 3428 and 1107.
    EXPECT_NEAR(left_peak, 3428, 60);
    EXPECT_NEAR(right_peak, 1107, 30);
    EXPECT_GT(nonzero, 300);
    EXPECT_GT(left_louder, static_cast<int>(kFrames) / 2) << "pan 96 weights the left channel";
    EXPECT_EQ(m.read_u32(out + 4 * kFrames), 0u) << "nothing is saved past the frame";

    // Recorded from a run whose commands and levels are checked above and in the frame tests.
    EXPECT_EQ(fnv1a(bytes), 0x890951EF9FDB5C7Dull) << std::hex << fnv1a(bytes);
}

// A sounding voice through the whole chain: the commands of its first and later frames, updates
// applied at their sample times, and the resampler, delay-line and effect commands.
#include <gtest/gtest.h>

#include <algorithm>

#include "generated/tests/synth_test_support.h"

using vantorelium::testkit::GuestMachine;
using namespace vantorelium::testkit::synth_test;

namespace synth_frame_test {

namespace {

constexpr uint32_t kOutput = 0x80610000;
constexpr uint32_t kClient = 0x80280000;
constexpr uint32_t kWave = 0x80290000;
constexpr uint32_t kSamples = 0x80500000;
constexpr uint32_t kVoice = 0x802A0000;
constexpr uint32_t kVoiceConfig = 0x802A0100;

uint32_t physical(uint32_t address) { return address & 0x1FFFFFFF; }

// An open one-voice synthesizer with a client that is never due within the tests, and a driver
// voice bound to the physical voice and started on a resident 16-bit sample of 4000 bytes.
struct PlayingVoice {
    GuestMachine m;
    uint32_t pv = 0;

    explicit PlayingVoice(uint32_t attack_ms = 0) {
        open_synth(m, 1, 8);
        m.write_u32(kClient + 0x08, kStringLength);
        m.set_args({kRecord, kClient});
        m.call(func_800D5110);
        m.write_u32(kClient + 0x10, 0x7000000);
        m.write_u32(kWave + 0x00, kSamples);
        m.write_u32(kWave + 0x04, 4000);
        m.write_u8(kWave + 0x08, 1);
        m.write_u16(kVoiceConfig, 5);
        m.set_args({kRecord, kVoice, kVoiceConfig});
        m.call(func_800D5248);
        pv = m.read_u32(kVoice + 0x08);
        // volume 0x7FFF, pan 64, effect mix 0, attack
        m.set_stack_word(16, 0x7FFF);
        m.set_stack_word(20, 64);
        m.set_stack_word(24, 0);
        m.set_stack_word(28, attack_ms);
        m.set_args({kRecord, kVoice, kWave, 0x3F800000});
        m.call(func_800D55F0);
    }

    uint32_t mixer() const { return pv + 0x8C; }
    uint32_t resampler() const { return pv + 0x58; }
    uint32_t loader() const { return pv + 0x10; }

    std::vector<Command> frame(uint32_t frames) {
        m.set_args({kCommands, kCountWord, kOutput, frames});
        m.call(func_800D06E8);
        return read_commands(m, kCommands, m.v0());
    }

    // Posts a timed update (the sound driver builds volume updates itself).
    void post(uint16_t type, uint32_t time, uint32_t value, uint32_t extra = 0) {
        m.call(func_800D06B0);
        const uint32_t p = m.v0();
        ASSERT_NE(p, 0u);
        m.write_u16(p + 0x08, type);
        m.write_u32(p + 0x04, time);
        m.write_u32(p + 0x0C, value);
        m.write_u32(p + 0x10, extra);
        m.set_args({mixer(), 3, p});
        m.call(func_8002776C);
    }
};

// The mixer's main set-buffer commands (input, output pair) of a command list.
std::vector<Command> mixer_runs(const std::vector<Command>& cmds) {
    std::vector<Command> out;
    for (const auto& c : cmds) {
        const uint32_t target = c.second >> 16;
        if ((c.first >> 24) == 0x08 && (c.first & 0x00FF0000) == 0 && target >= 0x440 && target < 0x580) {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

TEST(SynthFrame, AStartedVoiceRendersItsFirstFrame) {
    SKIP_WITHOUT_PHYSICAL_ADDRESSES();
    PlayingVoice v;
    v.m.snapshot();
    const auto cmds = v.frame(160);
    EXPECT_TRUE(v.m.callee_saved_preserved());
    const uint32_t resampler_state = physical(v.m.read_u32(v.resampler() + 0x14));
    const uint32_t mixer_state = physical(v.m.read_u32(v.mixer() + 0x14));
    // Volume 0x7FFF squared is 0x7FFE; pan 64: left 0x7FFE x 0x4000 >> 15, right x 0x3F00 >> 15.
    const std::vector<Command> expected = {
        {0x07000000, 0},
        {0x02000440, 320},
        {0x02000580, 320},
        {0x020006C0, 320},
        {0x02000800, 320},
        {0x08000140, 328},                     // loader: 160 samples to DMEM 0x140
        {0x04000000, physical(kSamples)},
        {0x08000140, 320},                     // resampler: 0x140 -> 0
        {0x05018000, resampler_state},
        {0x08000000, 0x04400140},              // mixer
        {0x08080580, 0x06C00800},
        {0x09063FFF, 0},
        {0x09043EFF, 0},
        {0x09023FFF, 0x7FFFFFFF},              // zero-length segment: rate 0x7FFF.FFFF
        {0x09003EFF, 0x7FFFFFFF},
        {0x09080000, 0x7F00},                  // dry T[0], wet T[127]
        {0x03090000, mixer_state},
        {0x08000000, 320},
        {0x0C007FFF, 0x06C00440},
        {0x0C007FFF, 0x08000580},
        {0x08000000, 320},
        {0x0D000000, 0x04400580},
        {0x08000000, 640},
        {0x06000000, kOutput},
    };
    EXPECT_EQ(cmds, expected);
    EXPECT_EQ(v.m.read_u32(kCountWord), 24u);
    EXPECT_EQ(v.m.read_u32(v.loader() + 0x04), 0x80025CA0u);
    EXPECT_EQ(v.m.read_u32(v.mixer() + 0x48), 1u);
    EXPECT_TRUE(queue_of(v.m, v.mixer()).empty());

    // The next frame continues: no volume commands, resampler and mixer without their first flags.
    const auto next = v.frame(160);
    EXPECT_EQ(next.size(), 19u);
    EXPECT_EQ(next[8], (Command{0x05008000, resampler_state}));
    EXPECT_EQ(next[11], (Command{0x03080000, mixer_state}));
    EXPECT_EQ(next[6], (Command{0x04000000, physical(kSamples) + 320}));
}

TEST(SynthFrame, UpdatesSplitTheRunAtTheirTimes) {
    SKIP_WITHOUT_PHYSICAL_ADDRESSES();
    PlayingVoice v;
    v.frame(160);
    const uint32_t free_before = v.m.read_u32(kRecord + 0x2C);
    v.post(11, 160 + 64, 0x4000, 320);  // volume ramp toward 0x4000 over 320 samples
    v.post(15, 160 + 128, 0);           // stop
    const auto cmds = v.frame(160);
    // Two sub-frames of 64 samples; the stop resets the chain, so the last 32 are not rendered.
    EXPECT_EQ(mixer_runs(cmds), (std::vector<Command>{{0x08000000, 0x04400080}, {0x08000080, 0x04C00080}}));
    // The second sub-frame sends volumes again: targets for volume 0x2000, rates over 320 samples.
    const auto left = std::find_if(cmds.begin(), cmds.end(), [](const Command& c) { return (c.first >> 16) == 0x0902; });
    ASSERT_NE(left, cmds.end());
    EXPECT_EQ(left->first & 0xFFFF, 0x1000u);
    EXPECT_LT(left->second >> 16, 1u) << "a falling ramp has a factor below 1";
    EXPECT_EQ(v.m.read_u32(v.mixer() + 0x48), 0u);
    EXPECT_EQ(v.m.read_u32(v.loader() + 0x38), 0u);  // reset reached the loader
    EXPECT_EQ(v.m.read_u32(v.loader() + 0x44), kSamples);
    EXPECT_EQ(v.m.read_u32(v.resampler() + 0x24), 1u);
    EXPECT_TRUE(queue_of(v.m, v.mixer()).empty());
    EXPECT_NE(v.m.read_u32(kRecord + 0x2C), free_before);

    // Idle now: the next frame renders nothing for the voice.
    EXPECT_TRUE(mixer_runs(v.frame(160)).empty());
}

TEST(SynthFrame, AnUpdateBeyondTheRunStaysQueued) {
    SKIP_WITHOUT_PHYSICAL_ADDRESSES();
    PlayingVoice v;
    v.frame(160);
    v.post(12, 1000, 0);  // pan change well after this frame
    EXPECT_EQ(mixer_runs(v.frame(160)).size(), 1u);
    EXPECT_EQ(queue_of(v.m, v.mixer()).size(), 1u);
    // Two updates at the same time: the second renders nothing but still resends volumes.
    v.post(16, 1000, 127);
    const auto cmds = v.frame(800);
    EXPECT_EQ(mixer_runs(cmds).size(), 6u);  // four whole runs, then 40 + 0 + 120
    EXPECT_EQ(v.m.read_u16(v.mixer() + 0x18), 0u);       // pan 0
    EXPECT_EQ(v.m.read_u16(v.mixer() + 0x20), 0x7F00u);  // dry T[127]
    EXPECT_EQ(v.m.read_u16(v.mixer() + 0x22), 0u);       // wet T[0]
}

TEST(SynthFrame, AStolenVoiceFadesThenStops) {
    SKIP_WITHOUT_PHYSICAL_ADDRESSES();
    PlayingVoice v;
    v.frame(160);
    // A second request of higher priority steals the only voice: fade from the next change time,
    // stop 512 samples later, and the new owner's start waits as long.
    const uint32_t other = 0x802B0000, config = 0x802B0100;
    v.m.write_u16(config, 9);
    v.m.set_args({kRecord, other, config});
    v.m.call(func_800D5248);
    ASSERT_EQ(v.m.v0(), 1u);
    EXPECT_EQ(v.m.read_u32(kVoice + 0x08), 0u);
    const uint32_t base = v.m.read_u32(kRecord + 0x1C);
    const auto q = queue_of(v.m, v.mixer());
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(v.m.read_u32(q[1] + 0x04), base + 512);
    // The old voice no longer takes updates.
    v.m.set_args({kRecord, kVoice, 3});
    v.m.call(func_800D5560);
    EXPECT_EQ(queue_of(v.m, v.mixer()).size(), 2u);
}

// ---- resampler, line and effect commands ---------------------------------------------------

TEST(SynthPullCommands, ResamplerCapsAndQuantisesTheRatio) {
    SKIP_WITHOUT_PHYSICAL_ADDRESSES();
    PlayingVoice v;
    v.frame(160);
    v.m.write_f32(v.resampler() + 0x18, 3.0f);
    const auto cmds = v.frame(160);
    const float stored = v.m.read_f32(v.resampler() + 0x18);
    EXPECT_FLOAT_EQ(stored, 65534.0f / 32768.0f);
    // 160 x 1.99994 = 319.99: 319 source samples, the fraction carried.
    EXPECT_EQ(cmds[5], (Command{0x08000140, 640}));
    EXPECT_EQ(cmds[8].first, 0x0500FFFEu);
    EXPECT_NEAR(v.m.read_f32(v.resampler() + 0x20), 0.99, 0.01);

    // Bypass moves the source's samples unchanged.
    v.m.set_args({v.resampler(), 8, 0});
    v.m.call(func_800D6810);
    const auto bypass = v.frame(160);
    // 479 samples in, the source is 6 bytes past an 8-byte boundary: the loader moved the input.
    EXPECT_EQ(bypass[7], (Command{0x0A000146, 320}));
}

TEST(SynthPullCommands, LineSaveSplitsOnlyWhenItPassesTheEnd) {
    SKIP_WITHOUT_PHYSICAL_ADDRESSES();
    GuestMachine m;
    const uint32_t effect = 0x80220000, base = 0x80600000, end = base + 200;
    m.write_u32(effect + 0x14, base);
    m.write_u32(effect + 0x1C, 100);
    auto save = [&](uint32_t address, uint32_t samples) {
        m.set_args({effect, address, 0x6C0, samples});
        m.set_stack_word(16, 0x80210000);
        m.call(func_800DA1F0);
        return read_commands(m, 0x80210000, m.v0());
    };
    EXPECT_EQ(save(end - 8, 4), (std::vector<Command>{{0x08000000, 0x06C00008}, {0x06000000, 0x006000C0}}));
    EXPECT_EQ(save(end, 4), (std::vector<Command>{{0x08000000, 0x06C00000},
                                                  {0x06000000, 0x006000C8},
                                                  {0x08000000, 0x06C00008},
                                                  {0x06000000, 0x00600000}}));
    EXPECT_EQ(save(end - 2, 4), (std::vector<Command>{{0x08000000, 0x06C00002},
                                                      {0x06000000, 0x006000C6},
                                                      {0x08000000, 0x06C20006},
                                                      {0x06000000, 0x00600000}}));
}

TEST(SynthPullCommands, EffectFrameOfOneSection) {
    SKIP_WITHOUT_PHYSICAL_ADDRESSES();
    GuestMachine m;
    lay_synth_data(m);
    // One section: input tap 0, output tap 16, feedback 0, feed-forward 0, gain 0x4000.
    const uint32_t preset = 0x800EAB60;
    const std::vector<uint32_t> words = {1, 64, 0, 16, 0, 0, 0x4000, 0, 0, 0};
    for (size_t i = 0; i < words.size(); ++i) {
        m.write_u32(preset + 4 * static_cast<uint32_t>(i), words[i]);
    }
    open_synth(m, 1, 2, 1);
    const uint32_t effect = m.read_u32(kRecord + 0x34) + 32;
    const uint32_t line = m.read_u32(effect + 0x14);
    const uint32_t end = call_pull(m, func_800DA99C, effect, 0x80100000, 16, 0, kCommands);
    const auto cmds = read_commands(m, kCommands, end);
    const std::vector<Command> expected = {
        {0x020006C0, 32}, {0x02000800, 32},                                  // aux bus (idle voice)
        {0x08000000, 32}, {0x0C00DA83, 0x06C006C0}, {0x0C005A82, 0x080006C0},  // fold to mono
        {0x08000000, 0x06C00020}, {0x06000000, physical(line)},             // write the input
        {0x02000800, 32},                                                    // wet sum
        {0x08000000, 32}, {0x04000000, physical(line)}, {0x08000000, 32},    // input tap into 0x000
        {0x08000140, 32}, {0x04000000, physical(line + 96)}, {0x08000000, 32},  // output tap (wraps back)
        {0x08000000, 0x01400020}, {0x06000000, physical(line + 96)},        // output saved
        {0x0C004000, 0x01400800},                                            // gain into the wet sum
        {0x0A000800, 0x06C00020},
    };
    EXPECT_EQ(cmds, expected);
    EXPECT_EQ(m.read_u32(effect + 0x18), line + 32);
}

TEST(SynthPullCommands, EffectSectionWithChorusLowPassAndFeedback) {
    SKIP_WITHOUT_PHYSICAL_ADDRESSES();
    GuestMachine m;
    lay_synth_data(m);
    // One section: input tap 0, output tap 16, feedback 0x1000, feed-forward 0x2000, gain 0x4000,
    // chorus rate 1000 (increment 2 / 32000 per sample) and depth 2 (gain 2 / 2.0 x 16), cutoff 0x4000.
    const std::vector<uint32_t> words = {1, 64, 0, 16, 0x1000, 0x2000, 0x4000, 1000, 2, 0x4000};
    for (size_t i = 0; i < words.size(); ++i) {
        m.write_u32(0x800EAB60 + 4 * static_cast<uint32_t>(i), words[i]);
    }
    open_synth(m, 1, 2, 1);
    const uint32_t effect = m.read_u32(kRecord + 0x34) + 32;
    const uint32_t line = m.read_u32(effect + 0x14);
    const uint32_t sec = m.read_u32(effect + 0x20);
    const uint32_t chorus = m.read_u32(sec + 0x24), low_pass = m.read_u32(sec + 0x20);
    ASSERT_NE(chorus, 0u);
    ASSERT_NE(low_pass, 0u);
    const uint32_t end = call_pull(m, func_800DA99C, effect, 0x80100000, 16, 0, kCommands);
    const auto cmds = read_commands(m, kCommands, end);
    EXPECT_EQ(opcodes(cmds), (std::vector<uint32_t>{0x02, 0x02, 0x08, 0x0C, 0x0C, 0x08, 0x06, 0x02, 0x08, 0x04, 0x08,
                                                    0x08, 0x04, 0x08, 0x08, 0x05, 0x0C, 0x0C, 0x08, 0x06, 0x08, 0x0B,
                                                    0x0E, 0x0C, 0x0A}));
    // Chorus: phase 1.001 gives the value 0.016, so d = 32 and the ratio is 1 - 32/32768; 15 of 16
    // samples are read from 16 samples back (wrapping to the line's end) into 0x280 and resampled
    // into 0x140.
    EXPECT_EQ(cmds[11], (Command{0x08000280, 30}));
    EXPECT_EQ(cmds[12], (Command{0x04000000, physical(line + 96)}));
    EXPECT_EQ(cmds[14], (Command{0x08000280, 0x01400020}));
    EXPECT_EQ(cmds[15], (Command{0x05017FE0, physical(m.read_u32(chorus + 0x14))}));
    EXPECT_EQ(cmds[16], (Command{0x0C002000, 0x00000140}));  // feed-forward: input into the output
    EXPECT_EQ(cmds[17], (Command{0x0C001000, 0x01400000}));  // feedback: output into the input
    EXPECT_EQ(cmds[19], (Command{0x06000000, physical(line)}));
    EXPECT_EQ(cmds[20], (Command{0x08000140, 0x01400020}));
    EXPECT_EQ(cmds[21], (Command{0x0B000020, physical(low_pass + 8)}));
    EXPECT_EQ(cmds[22], (Command{0x0E012000, physical(m.read_u32(low_pass + 0x28))}));
    EXPECT_EQ(cmds[23], (Command{0x0C004000, 0x01400800}));
    EXPECT_EQ(m.read_u32(chorus + 0x24), 0u);
    EXPECT_EQ(m.read_u32(low_pass + 0x2C), 0u);
    EXPECT_EQ(static_cast<int32_t>(m.read_u32(sec + 0x18)), -1);  // the chorus read drifts by 15 - 16
    EXPECT_FLOAT_EQ(m.read_f32(chorus + 0x20), 0.984375f);
    EXPECT_NEAR(m.read_f32(sec + 0x14), 1.001f, 1e-6f);

    // A second frame: both first flags stay cleared.
    const uint32_t again = call_pull(m, func_800DA99C, effect, 0x80100000, 16, 0, kCommands);
    const auto next = read_commands(m, kCommands, again);
    for (const Command& c : next) {
        if ((c.first >> 24) == 0x05 || (c.first >> 24) == 0x0E) {
            EXPECT_EQ(c.first & 0x00FF0000u, 0u) << std::hex << c.first;
        }
    }
}

}  // namespace synth_frame_test

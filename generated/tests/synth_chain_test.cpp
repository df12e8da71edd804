// The synthesizer as a whole: opening builds the filter chains, the frame builder runs clients
// and pulls the chain, filters are set up from presets, and the pulls emit their command lists.
#include <gtest/gtest.h>

#include "generated/tests/synth_test_support.h"

using vantorelium::testkit::GuestMachine;
using namespace vantorelium::testkit::synth_test;

namespace {

constexpr uint32_t kOutput = 0x80610000;
constexpr uint32_t kClientA = 0x80280000;
// The value matters as well as the place. Stored big-endian in A's first word, it gives the bytes
// 80 28 10 00, so the string-length routine used as A's handler counts three bytes before the
// zero.
constexpr uint32_t kClientB = 0x80281000;  // A's next pointer reads as a 3-byte string

// The handler goes to +8 before the client is linked in. A new client is put at the front, so the
// one added last heads the list.
void add_client(GuestMachine& m, uint32_t client, uint32_t handler) {
    m.write_u32(client + 0x08, handler);
    m.set_args({kRecord, client});
    m.call(func_800D5110);
}

// Builds one frame; returns the commands.
std::vector<Command> build_frame(GuestMachine& m, uint32_t frames, uint32_t output = kOutput) {
    m.set_args({kCommands, kCountWord, output, frames});
    m.call(func_800D06E8);
    // Commands are 8 bytes each, so the stored count must agree with the distance between the
    // start and the returned end.
    EXPECT_EQ(m.read_u32(kCountWord), (m.v0() - kCommands) / 8);
    return read_commands(m, kCommands, m.v0());
}

// The commands of one run of an idle chain: segment, buses, output.
std::vector<Command> idle_run(uint32_t n, uint32_t output) {
    // n samples of 16 bits take 2n bytes per buffer, and the interleaved stereo output takes 4n.
    // For n = 160 a buffer is 320 bytes, 0x140, exactly the distance between 0x440, 0x580, 0x6C0
    // and 0x800. The second pair is mixed into the first before the result is interleaved and
    // saved.
    const uint32_t w = 2 * n;
    return {{0x07000000, 0},          {0x02000440, w},          {0x02000580, w},
            {0x020006C0, w},          {0x02000800, w},          {0x08000000, w},
            {0x0C007FFF, 0x06C00440}, {0x0C007FFF, 0x08000580}, {0x08000000, w},
            {0x0D000000, 0x04400580}, {0x08000000, 4 * n},      {0x06000000, output}};
}

}  // namespace

TEST(SynthDriver, OpeningBuildsTheChains) {
    GuestMachine m;
    open_synth(m, 2, 4);
    EXPECT_EQ(m.read_u32(guest_globals::kSynthGlobals), kRecord);
    EXPECT_EQ(m.read_u32(kRecord + 0x3C), 2u);
    EXPECT_EQ(m.read_u32(kRecord + 0x40), 1u);
    EXPECT_EQ(m.read_u32(kRecord + 0x44), kOutputRate);
    EXPECT_EQ(m.read_u32(kRecord + 0x48), 160u);
    EXPECT_EQ(m.read_u32(kRecord + 0x24), kStringLength);
    EXPECT_EQ(m.read_u32(kRecord + 0x28), kHeap);

    // The chain is linked from the output backwards: the output filter pulls the main bus, whose
    // first source is the auxiliary bus, whose sources are the voices.
    const uint32_t output = m.read_u32(kRecord + 0x38), main = m.read_u32(kRecord + 0x30),
                   aux = m.read_u32(kRecord + 0x34);
    EXPECT_EQ(m.read_u32(output + 0x04), 0x800D6C54u);
    EXPECT_EQ(m.read_u32(output), main);
    EXPECT_EQ(m.read_u32(main + 0x04), 0x800D66F0u);
    EXPECT_EQ(m.read_u32(main + 0x14), 1u);
    EXPECT_EQ(m.read_u32(m.read_u32(main + 0x1C)), aux);
    EXPECT_EQ(m.read_u32(aux + 0x08), 0x800D6B10u);
    EXPECT_EQ(m.read_u32(aux + 0x14), 2u);
    EXPECT_EQ(m.read_u32(aux + 0x18), 2u);

    for (int i = 0; i < 2; ++i) {
        const uint32_t pv = physical_voice(m, i);
        // The voice points to the last of its three embedded filters, because a pull enters there
        // and works back to the loader.
        EXPECT_EQ(m.read_u32(pv + 0x0C), pv + 0x8C);
        EXPECT_EQ(m.read_u32(pv + 0x8C), pv + 0x58);      // mixer <- resampler
        EXPECT_EQ(m.read_u32(pv + 0x58), pv + 0x10);      // resampler <- loader
        EXPECT_EQ(m.read_u32(pv + 0x10 + 0x04), 0x800DB38Cu);
        EXPECT_EQ(m.read_u32(pv + 0x10 + 0x08), 0x80026AF0u);
        EXPECT_EQ(m.read_u32(pv + 0x10 + 0x30), 0u);      // the factory returned 0
        EXPECT_EQ(m.read_u32(pv + 0x10 + 0x40), 1u);
        EXPECT_EQ(m.read_f32(pv + 0x58 + 0x18), 1.0f);
        EXPECT_EQ(m.read_u32(pv + 0x8C + 0x38), 1u);
        EXPECT_EQ(m.read_u16(pv + 0x8C + 0x1A), 1u);
    }
    const uint32_t first_voice = physical_voice(m, 0), second_voice = physical_voice(m, 1);
    // Voice records are 220 bytes apart in one array. Each is put at the front of the free list,
    // so the list runs in reverse order.
    EXPECT_EQ(second_voice, first_voice + 220);
    EXPECT_EQ(list_of(m, kRecord + 0x04), (std::vector<uint32_t>{second_voice, first_voice}));

    std::vector<uint32_t> params;
    // The size limit ends the walk even if the links form a ring; the count check below then
    // fails.
    for (uint32_t p = m.read_u32(kRecord + 0x2C); p != 0 && params.size() < 8; p = m.read_u32(p)) {
        params.push_back(p);
    }
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[0], params[3] + 3 * 28);  // the last record of the array heads the list

    // Opening again while open changes nothing.
    m.snapshot();
    // A different record address is passed on purpose: the second call must neither fill it nor
    // replace the driver that is already open.
    m.set_args({0x80105000, kConfig});
    m.call(func_800D056C);
    EXPECT_TRUE(m.only_changed({}));
}

TEST(SynthDriver, ClosingEmptiesTheClientListAndForgetsTheDriver) {
    GuestMachine m;
    open_synth(m, 1, 2);
    add_client(m, kClientA, kStringLength);
    m.set_args({kRecord});
    m.call(func_800D0534);
    // The client added above must be gone from the list head as well as the driver from the
    // global.
    EXPECT_EQ(m.read_u32(kRecord), 0u);
    EXPECT_EQ(m.read_u32(guest_globals::kSynthGlobals), 0u);
    m.snapshot();
    m.set_args({kRecord});
    m.call(func_800D0534);
    EXPECT_TRUE(m.only_changed({}));
}

TEST(SynthDriver, AFrameWithoutClientsBuildsNothing) {
    GuestMachine m;
    open_synth(m, 1, 2);
    // The filling shows that the count is really written as 0 and not just left alone.
    m.write_u32(kCountWord, 0x5555);
    m.set_args({kCommands, kCountWord, kOutput, 160});
    m.call(func_800D06E8);
    EXPECT_EQ(m.v0(), kCommands);
    EXPECT_EQ(m.read_u32(kCountWord), 0u);
    // The sample time stays at 0, so time does not advance while there are no clients.
    EXPECT_EQ(m.read_u32(kRecord + 0x20), 0u);
}

TEST(SynthDriver, ClientsAreCalledUntilTheyAreDueBeyondTheFrame) {
    GuestMachine m;
    open_synth(m, 1, 2);
    // B goes in first so that A heads the list and its next pointer is B's address, which A's
    // handler reads as a string.
    add_client(m, kClientB, kStringLength);
    add_client(m, kClientA, kStringLength);
    ASSERT_EQ(m.read_u32(kClientA), kClientB);
    // B is due far beyond the frame, so its handler is not called and A alone decides the timing.
    m.write_u32(kClientB + 0x10, 100000);
    // A's handler returns 3 (ms): 96 samples at 32000/s. Due at 0 and 96, then at 192.
    m.snapshot();
    const auto cmds = build_frame(m, 184);
    EXPECT_TRUE(m.callee_saved_preserved());
    EXPECT_EQ(m.read_u32(kClientA + 0x10), 192u);
    EXPECT_EQ(m.read_u32(kRecord + 0x1C), 192u);
    EXPECT_EQ(m.read_u32(kRecord + 0x20), 184u);

    // Runs of 160 and 24 frames; the output advances 4 bytes per frame.
    std::vector<Command> expected = idle_run(160, kOutput);
    // A run has at most 160 samples, the limit at +0x48 of the record, so 184 splits into 160 and
    // 24. The second run is written 160 x 4 = 640 bytes further on. A's call at sample 96 does not
    // split a run.
    const auto second = idle_run(24, kOutput + 640);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(cmds, expected);
    EXPECT_EQ(m.read_u32(m.read_u32(kRecord + 0x38) + 0x14), kOutput + 640);
}

TEST(SynthDriver, AnEmptyRunStillCollectsReleasedVoices) {
    GuestMachine m;
    open_synth(m, 2, 2);
    // A frame without clients returns early, so one is added, due far in the future, to let the
    // frame reach the collection of voices.
    add_client(m, kClientA, kStringLength);
    m.write_u32(kClientA + 0x10, 100000);
    const uint32_t pv = physical_voice(m, 0);
    m.set_args({kRecord, pv});
    m.call(func_800D0600);
    EXPECT_EQ(list_of(m, kRecord + 0x14).size(), 1u);
    // Zero samples give no commands, yet the released voice has to move from the list at +0x14
    // back to the free list at +0x04.
    const auto cmds = build_frame(m, 0);
    EXPECT_TRUE(cmds.empty());
    EXPECT_EQ(m.read_u32(kRecord + 0x14), 0u);
    EXPECT_EQ(list_of(m, kRecord + 0x04).size(), 2u);
    // The next-change time is the due client's, rounded down to 16.
    m.write_u32(kClientA + 0x10, 100007);
    build_frame(m, 0);
    // 100007 with its low four bits cleared is 100000.
    EXPECT_EQ(m.read_u32(kRecord + 0x1C), 100000u);
}

// ---- filter set-up and parameters ---------------------------------------------------------

namespace {

// Indexed by effect type: types 0 to 5 use these entries in order. Type 6 takes its table from the
// configuration, and the other types tried, 7 and 200, fall back to entry 0.
constexpr uint32_t kPresets[] = {0x800EACC8, 0x800EAB60, 0x800EABC8, 0x800EAC78, 0x800EACA0, 0x800EAC50};

// A table starts with the number of sections and the delay length, followed by eight words for
// each section.
void lay_preset(GuestMachine& m, uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) {
        m.write_u32(address + 4 * static_cast<uint32_t>(i), words[i]);
    }
}

}  // namespace

TEST(SynthFilters, EffectTypeSelectsItsPresetTable) {
    struct Case {
        uint8_t type;
        uint32_t length;
    };
    // Each table has no sections and a length that names it.
    const Case cases[] = {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}, {5, 15}, {6, 16}, {7, 10}, {200, 10}};
    for (const Case& c : cases) {
        GuestMachine m;
        lay_synth_data(m);
        for (uint32_t i = 0; i < 6; ++i) {
            lay_preset(m, kPresets[i], {0, 10 + i});
        }
        lay_preset(m, 0x80310000, {0, 16});
        lay_config(m, 1, 1, c.type);
        // The table for type 6, found through the pointer at +0x20 of the configuration. It gets
        // length 16 to tell it from the six built-in ones.
        m.write_u32(kConfig + 0x20, 0x80310000);
        m.set_args({kHeap, kHeapBuffer, kHeapSize});
        m.call(func_800D59F0);
        const uint32_t effect = 0x80320000;
        m.set_args({effect, kConfig, kHeap});
        m.call(func_800D61E0);
        EXPECT_EQ(m.read_u32(effect + 0x1C), c.length) << int(c.type);
        EXPECT_EQ(m.read_u8(effect + 0x24), 0u);
        EXPECT_EQ(m.read_u32(effect + 0x04), 0x800DA99Cu);
        EXPECT_EQ(m.read_u32(effect + 0x08), 0x800DA984u);
        EXPECT_EQ(m.read_u32(effect + 0x28), 0x800DA728u);
        EXPECT_EQ(m.read_u32(effect + 0x10), 5u);
    }
}

TEST(SynthFilters, EffectSectionsReadEightWordsEach) {
    GuestMachine m;
    lay_synth_data(m);
    // Section 0: low-pass, no chorus; section 1: chorus, no low-pass.
    lay_preset(m, 0x800EAB60, {2, 400, 0, 100, 0x1000, 0x2000, 0x3000, 0, 77, 0x4000, 200, 300, 0, 0, 0x7FFF, 500,
                               10, 0});
    lay_config(m, 1, 1, 1);
    // The heap is filled with 0xEE so that the check for a cleared delay line below cannot pass by
    // chance.
    m.fill(kHeapBuffer, 0x2000, 0xEE);
    m.set_args({kHeap, kHeapBuffer, kHeapSize});
    m.call(func_800D59F0);
    const uint32_t effect = 0x80320000;
    m.set_args({effect, kConfig, kHeap});
    m.call(func_800D61E0);

    const uint32_t sections = m.read_u32(effect + 0x20), line = m.read_u32(effect + 0x14);
    EXPECT_EQ(m.read_u8(effect + 0x24), 2u);
    EXPECT_EQ(m.read_u32(effect + 0x1C), 400u);
    EXPECT_EQ(m.read_u32(effect + 0x18), line);
    // Two sections of 40 bytes come first, and the delay line follows them directly.
    EXPECT_EQ(line, sections + 80);
    for (uint32_t i = 0; i < 400; ++i) {
        ASSERT_EQ(m.read_u16(line + 2 * i), 0u) << i;
    }
    EXPECT_EQ(m.read_u32(sections + 0x00), 0u);
    EXPECT_EQ(m.read_u32(sections + 0x04), 100u);
    // The third and fourth words change places on the way into the record: the third goes to +0x0A
    // and the fourth to +0x08.
    EXPECT_EQ(m.read_u16(sections + 0x0A), 0x1000u);
    EXPECT_EQ(m.read_u16(sections + 0x08), 0x2000u);
    EXPECT_EQ(m.read_u16(sections + 0x0C), 0x3000u);
    // The sixth word is 0 here, which means no chorus, whatever the seventh holds (77).
    EXPECT_EQ(m.read_u32(sections + 0x24), 0u);
    const uint32_t low_pass = m.read_u32(sections + 0x20);
    EXPECT_EQ(m.read_u16(low_pass), 0x4000u);
    EXPECT_EQ(m.read_u16(low_pass + 0x02), 0x2000u);

    const uint32_t s1 = sections + 40;
    EXPECT_EQ(m.read_u32(s1 + 0x00), 200u);
    EXPECT_EQ(m.read_u32(s1 + 0x04), 300u);
    EXPECT_EQ(m.read_u16(s1 + 0x0C), 0x7FFFu);
    EXPECT_EQ(m.read_u32(s1 + 0x20), 0u);
    // The sixth word, 500, is scaled by 1/1000 to 0.5, and the step per sample is 0.5 x 2 / 32000.
    EXPECT_FLOAT_EQ(m.read_f32(s1 + 0x10), static_cast<float>(0.5 * 2.0 / 32000.0));
    EXPECT_EQ(m.read_f32(s1 + 0x14), 1.0f);
    EXPECT_EQ(m.read_u32(s1 + 0x18), 0u);
    // The depth of 10 is halved and multiplied by the distance between the two taps, 300 - 200,
    // which gives 500.
    EXPECT_FLOAT_EQ(m.read_f32(s1 + 0x1C), 10.0f / 2.0f * 100.0f);
    const uint32_t chorus = m.read_u32(s1 + 0x24);
    ASSERT_NE(chorus, 0u);
    EXPECT_EQ(m.read_u32(chorus + 0x24), 1u);
    EXPECT_EQ(m.read_f32(chorus + 0x20), 0.0f);
    EXPECT_NE(m.read_u32(chorus + 0x14), 0u);
}

TEST(SynthFilters, OpeningWithAnEffectPutsItBetweenTheBuses) {
    GuestMachine m;
    lay_synth_data(m);
    lay_preset(m, 0x800EAB60, {0, 64});
    open_synth(m, 1, 1, 1);
    const uint32_t main = m.read_u32(kRecord + 0x30), aux = m.read_u32(kRecord + 0x34);
    EXPECT_EQ(m.read_u32(main + 0x14), 1u);
    // The effect record is placed 32 bytes after the start of the auxiliary bus. The main bus now
    // pulls the effect and the effect pulls the auxiliary bus, where without an effect the main
    // bus pulls it directly.
    EXPECT_EQ(m.read_u32(m.read_u32(main + 0x1C)), aux + 32);
    EXPECT_EQ(m.read_u32(aux + 32), aux);
    EXPECT_EQ(m.read_u32(aux + 32 + 0x1C), 64u);
}

TEST(SynthFilters, LowPassCoefficientsFromTheCutoff) {
    GuestMachine m;
    const uint32_t lp = 0x80200000;
    m.write_u16(lp, 0x4000);
    m.set_args({lp});
    m.call(func_800D6140);
    // The gain is 0x4000 less half the cutoff: 0x4000 - 0x2000 here, and the full 0x4000 for a
    // cutoff of 0 below.
    EXPECT_EQ(m.read_u16(lp + 0x02), 0x2000u);
    EXPECT_EQ(m.read_u32(lp + 0x2C), 1u);
    // The first eight coefficients are zero. The next eight, from +0x18 to +0x26, are rising
    // powers of the halved cutoff, where 0x2000 stands for 0.5.
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(m.read_u16(lp + 0x08 + 2 * k), 0u);
    }
    EXPECT_EQ(m.read_u16(lp + 0x18), 0x2000u);
    EXPECT_EQ(m.read_u16(lp + 0x1A), 4096u);  // 16384 x 0.5^2
    EXPECT_EQ(m.read_u16(lp + 0x26), 64u);    // 16384 x 0.5^8

    m.write_u16(lp, 0);
    // No arguments are set again, so this call relies on a0 still holding the record's address.
    m.call(func_800D6140);
    EXPECT_EQ(m.read_u16(lp + 0x02), 0x4000u);
    EXPECT_EQ(m.read_u16(lp + 0x18), 0u);
    EXPECT_EQ(m.read_u16(lp + 0x1A), 0u);
}

TEST(SynthFilters, SectionParametersByNumber) {
    GuestMachine m;
    lay_synth_data(m);
    m.write_u32(guest_globals::kSynthGlobals, kRecord);
    m.write_u32(kRecord + 0x44, 32000);
    const uint32_t effect = 0x80200000, sections = 0x80201000, lp = 0x80202000, value = 0x80203000;
    m.write_u32(effect + 0x20, sections);
    m.write_u32(sections + 40 + 0x20, lp);
    // The number is 2 + 8 x section + kind, and the value is passed by address. The two taps have
    // to be set before kind 6, because the depth is scaled by the distance between them.
    auto set = [&](uint32_t number, uint32_t v) {
        m.write_u32(value, v);
        m.set_args({effect, number, value});
        m.call(func_800DA728);
        EXPECT_EQ(m.v0(), 0u);
    };
    set(2 + 8 + 0, 0x10F);  // section 1 input tap, rounded down to 8
    set(2 + 8 + 1, 0x20F);
    set(2 + 8 + 2, 0x12345);
    set(2 + 8 + 3, 0x1111);
    set(2 + 8 + 4, 0x2222);
    set(2 + 8 + 5, 1000);
    set(2 + 8 + 6, 8);
    set(2 + 8 + 7, 0x4000);
    const uint32_t s1 = sections + 40;
    EXPECT_EQ(m.read_u32(s1 + 0x00), 0x108u);
    EXPECT_EQ(m.read_u32(s1 + 0x04), 0x208u);
    // The gains are kept in 16 bits, so 0x12345 is stored as 0x2345.
    EXPECT_EQ(m.read_u16(s1 + 0x0A), 0x2345u);
    EXPECT_EQ(m.read_u16(s1 + 0x08), 0x1111u);
    EXPECT_EQ(m.read_u16(s1 + 0x0C), 0x2222u);
    EXPECT_FLOAT_EQ(m.read_f32(s1 + 0x10), static_cast<float>(1.0 * 2.0 / 32000.0));
    // The taps lie 0x208 - 0x108 = 256 apart. The divisor is 4 here, while the set-up from a
    // preset divides by 2.
    EXPECT_FLOAT_EQ(m.read_f32(s1 + 0x1C), 8.0f / 4.0f * 256.0f);
    EXPECT_EQ(m.read_u16(lp + 0x02), 0x2000u);

    // Numbers 0 and 1 act as kinds 6 and 7 of section 0 (which has no low-pass: nothing happens).
    m.write_u32(sections + 0x04, 100);
    set(0, 4);
    EXPECT_FLOAT_EQ(m.read_f32(sections + 0x1C), 4.0f / 4.0f * 100.0f);
    m.snapshot();
    set(1, 0x4000);
    // The parameter word is written by the helper after the snapshot, so it is allowed beside the
    // stack.
    EXPECT_TRUE(m.only_changed({{value, value + 4}, {GuestMachine::kDefaultStack - 64, GuestMachine::kDefaultStack}}));
}

TEST(SynthFilters, ResamplerParametersAndForwarding) {
    GuestMachine m;
    const uint32_t resampler = 0x80200000, mixer = 0x80200100;
    // Each filter keeps its parameter routine at +8, and the resampler calls its source through
    // that field when it passes a code on.
    m.write_u32(resampler + 0x08, 0x800D6810);
    m.write_u32(mixer + 0x08, 0x8002776C);
    auto set = [&](uint32_t code, uint32_t value) {
        m.set_args({resampler, code, value});
        m.call(func_800D6810);
        EXPECT_EQ(m.v0(), 0u);
    };
    set(1, mixer);
    EXPECT_EQ(m.read_u32(resampler), mixer);
    set(7, 0x40000000);
    // The value is taken as the bits of a float: 0x40000000 is 2.0.
    EXPECT_EQ(m.read_f32(resampler + 0x18), 2.0f);
    set(8, 0);
    EXPECT_EQ(m.read_u32(resampler + 0x1C), 1u);
    // The nonzero values here and in the mixer let the reset by code 4 be seen in both filters.
    m.write_f32(resampler + 0x20, 0.5f);
    m.write_u32(mixer + 0x48, 1);
    set(4, 0x1234);
    EXPECT_EQ(m.read_u32(resampler + 0x1C), 0u);
    EXPECT_EQ(m.read_u32(resampler + 0x24), 1u);
    EXPECT_EQ(m.read_f32(resampler + 0x20), 0.0f);
    EXPECT_EQ(m.read_u32(mixer + 0x48), 0u);  // reset reached the source
    set(9, 0);
    // Code 9 acts here and is passed on as well, so the flag in the mixer is set again.
    EXPECT_EQ(m.read_u32(resampler + 0x30), 1u);
    EXPECT_EQ(m.read_u32(mixer + 0x48), 1u);
    // Codes without an action of their own go to the source unchanged: 3 queues there.
    set(3, 0x80210000);
    EXPECT_EQ(m.read_u32(mixer + 0x3C), 0x80210000u);
    set(3, 0x80210100);
    // The first buffer becomes both head (+0x3C) and tail (+0x40) of the queue; the second is
    // linked behind it and moves the tail.
    EXPECT_EQ(m.read_u32(0x80210000), 0x80210100u);
    EXPECT_EQ(m.read_u32(mixer + 0x40), 0x80210100u);
}

TEST(SynthFilters, BusAndOutputParameters) {
    GuestMachine m;
    const uint32_t bus = 0x80200000, sources = 0x80200100, out = 0x80200200;
    m.set_args({bus, sources, 4});
    m.call(func_800D5EC4);
    for (uint32_t s : {0x11u, 0x22u}) {
        m.set_args({bus, 2, s});
        m.call(func_800D66C0);
    }
    // Code 3 has no effect on a bus: the count stays at 2 and 0x33 is not stored.
    m.set_args({bus, 3, 0x33});
    m.call(func_800D66C0);
    EXPECT_EQ(m.read_u32(bus + 0x14), 2u);
    EXPECT_EQ(m.read_u32(sources), 0x11u);
    EXPECT_EQ(m.read_u32(sources + 4), 0x22u);
    // The auxiliary bus uses a different guest address for its parameter routine, but the table
    // maps it to the same function.
    EXPECT_EQ(lookup_guest_function(0x800D6B10), &func_800D66C0);

    m.set_args({out});
    m.call(func_800D5E80);
    EXPECT_EQ(m.read_u32(out + 0x18), 1u);
    m.set_args({out, 6, 0x80610000});
    m.call(func_800D6C20);
    m.set_args({out, 1, bus});
    m.call(func_800D6C20);
    // Code 2, which adds a source on a bus, must leave the address and source of the output filter
    // alone.
    m.set_args({out, 2, 0x99});
    m.call(func_800D6C20);
    EXPECT_EQ(m.read_u32(out + 0x14), 0x80610000u);
    EXPECT_EQ(m.read_u32(out), bus);
}

// ---- pulls ------------------------------------------------------------------------------

TEST(SynthPulls, BusesWithoutSourcesOnlyClear) {
    GuestMachine m;
    const uint32_t bus = 0x80200000, out = 0x80200100;
    m.set_args({bus, 0x80200080, 2});
    m.call(func_800D5F18);
    // 80 samples clear 160 bytes in each of the two auxiliary buffers, one 8-byte command per
    // buffer. The same record is then set up again as a main bus, which clears the other pair.
    EXPECT_EQ(call_pull(m, func_800D6B40, bus, 0x80100000, 80, 0, kCommands), kCommands + 16);
    EXPECT_EQ(read_commands(m, kCommands, kCommands + 16),
              (std::vector<Command>{{0x020006C0, 160}, {0x02000800, 160}}));
    m.set_args({bus, 0x80200080, 2});
    m.call(func_800D5EC4);
    EXPECT_EQ(call_pull(m, func_800D66F0, bus, 0x80100000, 80, 0, kCommands), kCommands + 16);
    EXPECT_EQ(read_commands(m, kCommands, kCommands + 16),
              (std::vector<Command>{{0x02000440, 160}, {0x02000580, 160}}));

    // The output filter adds 32 bytes after its source's commands.
    m.set_args({out});
    m.call(func_800D5E80);
    m.set_args({out, 1, bus});
    m.call(func_800D6C20);
    m.set_args({out, 6, kOutput});
    m.call(func_800D6C20);
    EXPECT_EQ(call_pull(m, func_800D6C54, out, 0x80100000, 80, 0, kCommands), kCommands + 48);
    EXPECT_EQ(read_commands(m, kCommands + 16, kCommands + 48),
              (std::vector<Command>{{0x08000000, 160}, {0x0D000000, 0x04400580}, {0x08000000, 320},
                                    {0x06000000, kOutput}}));
}

TEST(SynthPulls, ResamplerWithoutSamplesPullsNothing) {
    GuestMachine m;
    const uint32_t resampler = 0x80200000;
    m.snapshot();
    EXPECT_EQ(call_pull(m, func_800D68FC, resampler, 0x80100000, 0, 0, kCommands), kCommands);
    // A request for 0 samples returns the command pointer unchanged. The one word written is the
    // fifth argument, which o32 passes on the stack at sp + 16.
    EXPECT_TRUE(m.only_changed({{GuestMachine::kDefaultStack + 16, GuestMachine::kDefaultStack + 20}}));
}

TEST(SynthPulls, ChorusPhaseIsASawtoothAndTheValueATriangle) {
    GuestMachine m;
    const uint32_t sec = 0x80200000;
    m.write_f32(sec + 0x10, 0.01f);
    m.write_f32(sec + 0x14, 1.5f);
    m.write_f32(sec + 0x1C, 2.0f);
    m.set_args({sec, 100});
    m.call(func_800DA090);
    // The phase moves from 1.5 by 100 x 0.01 to 2.5, which is past 2, so 4 is subtracted and -1.5
    // is stored.
    EXPECT_FLOAT_EQ(m.read_f32(sec + 0x14), -1.5f);
    // The value is the absolute phase less 1, times the depth at +0x1C: (1.5 - 1) x 2 = 1.
    EXPECT_FLOAT_EQ(m.f0(), 1.0f);
    m.set_args({sec, 50});
    m.call(func_800DA090);
    EXPECT_FLOAT_EQ(m.read_f32(sec + 0x14), -1.0f);
    // The phase is now -1.5 + 0.5 = -1, where the triangle crosses zero. 0.01 is not exact in
    // binary, so a small tolerance is used around 0, where a relative comparison would be too
    // strict.
    EXPECT_NEAR(m.f0(), 0.0f, 1e-6f);
}

// Envelope mixer: the rate and volume helpers, the parameter handler's queue and forwarding.
#include <gtest/gtest.h>

#include <cmath>

#include "generated/tests/synth_test_support.h"

using vantorelium::testkit::GuestMachine;
using namespace vantorelium::testkit::synth_test;

namespace {

constexpr uint32_t kFraction = 0x80200000;

// func_80027FBC: (integer part, fraction).
std::pair<int32_t, uint16_t> rate(GuestMachine& m, double start, double target, uint32_t length) {
    // A marker value, so a helper that returns without storing the fraction fails the comparison.
    m.write_u16(kFraction, 0x5555);
    m.set_f12d(start);
    m.set_f14d(target);
    // The two doubles take up the first 16 bytes of argument space, so the length and the fraction
    // pointer travel on the stack at sp+16 and sp+20.
    m.set_stack_word(16, length);
    m.set_stack_word(20, kFraction);
    m.call(func_80027FBC);
    return {static_cast<int32_t>(m.v0()), m.read_u16(kFraction)};
}

}  // namespace

TEST(SynthMixerRate, ZeroLengthJumpsOrHolds) {
    GuestMachine m;
    lay_synth_data(m);
    m.snapshot();
    // With no time to ramp, a target at or above the start gives the largest rate, 0x7FFF.FFFF,
    // and a lower target gives zero. Equal volumes count as rising.
    EXPECT_EQ(rate(m, 100.0, 100.0, 0), (std::pair<int32_t, uint16_t>{0x7FFF, 0xFFFF}));
    EXPECT_EQ(rate(m, 100.0, 200.0, 0), (std::pair<int32_t, uint16_t>{0x7FFF, 0xFFFF}));
    EXPECT_EQ(rate(m, 200.0, 100.0, 0), (std::pair<int32_t, uint16_t>{0, 0}));
    // Registers hold 32-bit addresses sign-extended to 64 bits, so the expected stack pointer is
    // extended the same way before comparing.
    EXPECT_EQ(m.gpr(reg::sp), static_cast<int64_t>(sx32(GuestMachine::kDefaultStack)));
    EXPECT_TRUE(m.callee_saved_preserved());
}

TEST(SynthMixerRate, RampFactorsFollowTheRatio) {
    GuestMachine m;
    lay_synth_data(m);
    // 2^27 samples: 2^30 / length = 8 squarings; a constant volume keeps the factor 1.0.
    EXPECT_EQ(rate(m, 1000.0, 1000.0, 1u << 27), (std::pair<int32_t, uint16_t>{1, 0}));
    // A target below 1 and a start of 0 are both taken as 1.
    EXPECT_EQ(rate(m, 0.0, 0.25, 1u << 27), (std::pair<int32_t, uint16_t>{1, 0}));
    // Doubling: (log2(0.5) + 2) x (2^30 / 100) / 2^30 = 0.01 per step, raised to the 64th power.
    const auto doubling = rate(m, 1000.0, 2000.0, 1u << 27);
    // 1.01 to the 64th power is about 1.890, so the integer part is 1 and the fraction is near
    // 0.890 x 65536. The tolerance of 1.0 allows for the last bit of the fixed-point result.
    const double expected = std::pow(1.01, 64);
    EXPECT_EQ(doubling.first, 1);
    EXPECT_NEAR(doubling.second, (expected - 1.0) * 65536.0, 1.0);
}

TEST(SynthMixerRate, VolumeEstimateAppliesTheRatePerEightSamples) {
    struct Case {
        uint32_t elapsed;
        uint32_t integer;
        uint32_t fraction;
        float volume;
    };
    // The step count is elapsed / 8 rounded down, and the factor is integer + fraction / 65536. 24
    // samples at 0.5 give 1000 x 0.5 x 0.5 x 0.5 = 125. In the last case 0xFFFF is read as a
    // signed 16-bit -1, so the factor is -0.5.
    const Case cases[] = {
        {7, 0, 0x8000, 1000.0f},   // fewer than 8 samples: unchanged
        {16, 0, 0x8000, 250.0f},   // two steps of 0.5
        {24, 0, 0x8000, 125.0f},   // three steps
        {800, 1, 0, 1000.0f},      // factor 1.0
        {8, 0xFFFF, 0x8000, -500.0f},  // integer -1 + 0.5
    };
    for (const Case& c : cases) {
        GuestMachine m;
        m.set_f12(1000.0f);
        // The float in f12 uses up the first argument slot, so the zero is a placeholder and the
        // elapsed count goes into the second.
        m.set_args({0, c.elapsed, c.integer, c.fraction});
        m.call(func_80028410);
        EXPECT_FLOAT_EQ(m.f0(), c.volume) << c.elapsed;
    }
}

TEST(SynthMixerRate, SplitAndScale) {
    struct Split {
        double x;
        double mantissa;
        int32_t exponent;
    };
    // Splits x into mantissa x 2^exponent with the mantissa's size in [0.5, 1): 12 = 0.75 x 2^4
    // and -0.3 = -0.6 x 2^-1. Hence 1.0 becomes 0.5 x 2^1 and not 1.0 x 2^0. Zero has no such form
    // and gives 0 and 0.
    for (const Split& c : {Split{12.0, 0.75, 4}, Split{-0.3, -0.6, -1}, Split{0.0, 0.0, 0}, Split{0.5, 0.5, 0},
                           Split{1.0, 0.5, 1}}) {
        GuestMachine m;
        m.write_u32(kFraction, 0x77777777);
        m.set_f12d(c.x);
        // Two placeholders here, because a double in f12 covers two argument slots.
        m.set_args({0, 0, kFraction});
        m.call(func_80027DEC);
        EXPECT_DOUBLE_EQ(m.f0d(), c.mantissa) << c.x;
        EXPECT_EQ(static_cast<int32_t>(m.read_u32(kFraction)), c.exponent) << c.x;
    }
    struct Scale {
        double x;
        uint32_t n;
        double result;
    };
    // The multiplier is a 32-bit signed 1 shifted left by n. A shift of 31 therefore reaches the
    // sign bit and gives -2147483648, and 33 uses just its low five bits, so it acts as 1.
    for (const Scale& c : {Scale{3.0, 4, 48.0}, Scale{3.0, 0, 3.0}, Scale{1.0, 31, -2147483648.0},
                           Scale{1.0, 33, 2.0}}) {
        GuestMachine m;
        m.set_f12d(c.x);
        m.set_args({0, 0, c.n});
        m.call(func_80027F70);
        EXPECT_DOUBLE_EQ(m.f0d(), c.result) << c.x << " " << c.n;
    }
}

TEST(SynthMixerParams, QueueKeepsPostingOrderAndResetForwards) {
    GuestMachine m;
    const uint32_t mixer = 0x80200100, source = 0x80200200;
    m.write_u32(mixer + 0x08, 0x8002776C);
    const uint32_t records[] = {0x80210000, 0x80210040, 0x80210080};
    m.write_u32(records[1] + 0x04, 5);
    m.write_u32(records[2] + 0x04, 1);  // earlier time, still appended last
    for (uint32_t r : records) {
        // Code 3 appends a record at the tail kept in +0x40 and does not compare times. A caller
        // must post in the order it wants the records handled.
        m.set_args({mixer, 3, r});
        m.call(func_8002776C);
        EXPECT_EQ(m.v0(), 0u);
    }
    EXPECT_EQ(queue_of(m, mixer), (std::vector<uint32_t>{records[0], records[1], records[2]}));
    EXPECT_EQ(m.read_u32(mixer + 0x40), records[2]);

    // The source is another mixer here, so forwarded codes are visible in its fields.
    m.write_u32(source + 0x08, 0x8002776C);
    // Code 1 stores the source in the mixer's first word. Codes 4 and 9 below are passed on
    // through that link to the source's own handler at +0x08.
    m.set_args({mixer, 1, source});
    m.call(func_8002776C);
    EXPECT_EQ(m.read_u32(mixer), source);
    // The fields start with values the reset has to change, on both mixers, so the zero in the
    // source proves the forwarding.
    m.write_u32(mixer + 0x48, 1);
    m.write_u16(mixer + 0x1A, 0x1234);
    m.write_u32(source + 0x48, 1);
    m.set_args({mixer, 4, 0});
    m.call(func_8002776C);
    EXPECT_EQ(m.read_u32(mixer + 0x38), 1u);
    EXPECT_EQ(m.read_u32(mixer + 0x48), 0u);
    EXPECT_EQ(m.read_u16(mixer + 0x1A), 1u);
    EXPECT_EQ(m.read_u32(source + 0x48), 0u);
    // Code 9 raises +0x48 again on the mixer and its source, undoing that part of the reset.
    m.set_args({mixer, 9, 0});
    m.call(func_8002776C);
    EXPECT_EQ(m.read_u32(mixer + 0x48), 1u);
    EXPECT_EQ(m.read_u32(source + 0x48), 1u);

    // A null mixer is turned away before its fields are touched: the call returns 0 and writes
    // nothing.
    m.snapshot();
    m.set_args({0, 4, 0});
    m.call(func_8002776C);
    EXPECT_EQ(m.v0(), 0u);
    EXPECT_TRUE(m.only_changed({}));
}

TEST(SynthMixerPull, OutOfRangeBufferOrNullMixerBuildsNothing) {
    GuestMachine m;
    const uint32_t mixer = 0x80200100;
    // Gives +0x48 the value that code 9 sets, so the empty results below are not those of a
    // freshly reset mixer.
    m.write_u32(mixer + 0x48, 1);
    m.snapshot();
    // The first two buffer addresses lie above and below the accepted range; the third is ordinary
    // but comes with a null mixer. Each call returns the command pointer it was given.
    EXPECT_EQ(call_pull(m, func_80026DB0, mixer, 0x80400002, 16, 0, 0x80210000), 0x80210000u);
    EXPECT_EQ(call_pull(m, func_80026DB0, mixer, 0x7FFFFFFE, 16, 0, 0x80210000), 0x80210000u);
    EXPECT_EQ(call_pull(m, func_80026DB0, 0, 0x80100000, 16, 0, 0x80210000), 0x80210000u);
    EXPECT_TRUE(m.only_changed({{GuestMachine::kDefaultStack + 16, GuestMachine::kDefaultStack + 20}}));
}

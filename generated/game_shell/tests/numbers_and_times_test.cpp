#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;

namespace {

struct Drawn {
    uint32_t font;
    int32_t x;
    std::string text;
    uint32_t alpha;
};

std::string guest_string(uint8_t* rdram, int64_t at) {
    std::string s;
    for (int64_t k = 0; mem_read_u8(rdram, at + k) != 0; ++k) s.push_back(static_cast<char>(mem_read_u8(rdram, at + k)));
    return s;
}

class InterfaceTexts : public ::testing::Test {
protected:
    void SetUp() override {
        b.install_services();
        // This routine gets no font argument, so its calls are logged as font 0.
        b.stand_ins.set(0x80038478, [this](uint8_t* rdram, recomp_context* ctx) {
            drawn.push_back({0, static_cast<int32_t>(ctx->gpr[reg::a1]), guest_string(rdram, ctx->gpr[reg::a3]),
                             mem_read_u32(rdram, ctx->gpr[reg::sp] + 28)});
        });
        // The font in a1 moves x to a2 and the text pointer onto the stack. That pointer is read
        // as 32 bits and needs sign extension before it can serve as a guest address.
        b.stand_ins.set(0x800382B4, [this](uint8_t* rdram, recomp_context* ctx) {
            const int64_t sp = ctx->gpr[reg::sp];
            drawn.push_back({static_cast<uint32_t>(ctx->gpr[reg::a1]), static_cast<int32_t>(ctx->gpr[reg::a2]),
                             guest_string(rdram, sx32(mem_read_u32(rdram, sp + 16))), mem_read_u32(rdram, sp + 32)});
        });
        b.stand_ins.set(0x800388BC, [](uint8_t* rdram, recomp_context* ctx) {
            ctx->gpr[reg::v0] = 7 * static_cast<int64_t>(guest_string(rdram, ctx->gpr[reg::a0]).size());
        });
        b.m.write_u16(kPlayFadeLevel, 255);
    }
    // Flag 8 draws to the right of x = 100 and flag 4 ends there. With flag 1 the number shown is
    // ten times v, otherwise v + 1, and negative results show as 0.
    uint32_t number(int32_t v, uint32_t font, uint32_t flags, uint32_t opacity = 255) {
        drawn.clear();
        b.m.set_args({static_cast<uint32_t>(v), font, 100, 50});
        b.m.set_stack_word(16, flags);
        b.m.set_stack_word(20, 1);
        b.m.set_stack_word(24, 2);
        b.m.set_stack_word(28, 3);
        b.m.set_stack_word(32, opacity);
        b.m.call(func_80071DE8);
        return b.m.v0();
    }
    std::vector<int32_t> xs() const {
        std::vector<int32_t> out;
        for (const auto& d : drawn) out.push_back(d.x);
        return out;
    }
    // Digits are logged from the lowest up, so the list is read backwards.
    std::string shown() const {
        std::string s;
        for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) s += it->text;
        return s;
    }
    std::string time(int32_t frames, uint32_t format) {
        drawn.clear();
        b.m.write_u32(kCurrentPlayRecord, kPlayRecord1);
        b.m.write_u32(kPlayRecord1 + 0x2B0C, static_cast<uint32_t>(frames));
        b.m.set_args({format, 10, 20, 255});
        b.m.set_stack_word(16, 255);
        b.m.set_stack_word(20, 255);
        b.m.set_stack_word(24, 200);
        b.m.call(func_8007240C);
        // at() throws when nothing was drawn, so an empty result means that an empty text really
        // was drawn.
        return drawn.at(0).text;
    }
    std::vector<Drawn> drawn;
    ShellBench b;
};

TEST_F(InterfaceTexts, NumbersAreDrawnDigitByDigitWithGroupGaps) {
    struct Case {
        int32_t v;
        uint32_t font, flags;
        std::vector<int32_t> xs;
        std::string shown;
    } cases[] = {
        {1233, 0, 8, {153, 143, 133, 118}, "1234"},
        {1233, 0, 4, {100, 91, 82, 68}, "1234"},
        {1234, 0, 5, {100, 91, 82, 68, 59}, "12340"},
        {1233, 2, 4, {100, 92, 84, 74}, "1234"},
        {1233, 3, 8, {100 + 44 + 5, 140, 131, 120}, "1234"},
        {1233455, 0, 4, {100, 91, 82, 68, 59, 50, 36}, "1233456"},
        {0, 0, 8, {112}, "1"},
        {-5, 0, 8, {112}, "0"},
        {0, 0, 5, {100}, "0"},
        {1233, 0, 2, {}, ""},
    };
    for (const Case& c : cases) {
        number(c.v, c.font, c.flags);
        EXPECT_EQ(xs(), c.xs) << c.v << " flags " << c.flags;
        EXPECT_EQ(shown(), c.shown) << c.v << " flags " << c.flags;
    }
    EXPECT_EQ(number(1233, 0, 8), 165u);
    EXPECT_EQ(number(1233, 0, 4), 165u);
    EXPECT_EQ(number(1233, 1, 12), 100u + 44 + 5 + 12);
    EXPECT_EQ(drawn.size(), 8u) << "both alignments: drawn twice";
    EXPECT_EQ(drawn[0].font, 1u);
}

TEST_F(InterfaceTexts, OpacityFollowsThePlayFade) {
    b.m.write_u16(kPlayFadeLevel, 128);
    number(5, 0, 4, 200);
    // 200 x 128 / 255 is 100 in integer division. The fixture's fade level of 255 leaves opacity
    // unchanged.
    EXPECT_EQ(drawn.at(0).alpha, 200u * 128 / 255);
}

TEST_F(InterfaceTexts, Times) {
    // 100000 seconds at 60 frames each are 27 h 46 min 40 s. Format 2 keeps only the last hour
    // digit, so 27 becomes 7 and ten hours become 0.
    EXPECT_EQ(time(100000 * 60, 0), "27:46:40");
    EXPECT_EQ(time(100000 * 60, 2), "7:46:40");
    EXPECT_EQ(time(36000 * 60, 2), "0:00:00");
    EXPECT_EQ(time(59, 2), "0:00:00");
    EXPECT_EQ(time(60, 2), "0:00:01");
    EXPECT_EQ(time(600 * 60, 1), "::00");
    EXPECT_EQ(time(600 * 60, 7), "") << "an unknown format draws an empty text";
    b.m.write_u16(kGameMode, 2);
    // 5184000 frames are 24 hours. Mode 2 shows them as zero, mode 1 as the last hour digit, 4.
    EXPECT_EQ(time(5184000, 2), "0:00:00");
    b.m.write_u16(kGameMode, 1);
    EXPECT_EQ(time(5184000, 2), "4:00:00");
    EXPECT_EQ(drawn.at(0).alpha, 200u);
}

TEST_F(InterfaceTexts, TwoDigitsCentred) {
    struct Case {
        uint32_t v;
        std::string text;
    } cases[] = {{7, "07"}, {100, "99"}, {0xFFFFFFFF, "99"}, {65541, "05"}};
    for (const Case& c : cases) {
        drawn.clear();
        b.m.set_args({c.v, 160, 30, 255});
        b.m.call(func_80072964);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].text, c.text) << c.v;
        EXPECT_EQ(drawn[0].x, 160 - 7);
    }
}

TEST_F(InterfaceTexts, PulsingColourMovesBetweenItsTwoColoursAndStops) {
    b.m.write_cstring(0x80260000, "GO");
    const uint32_t a[4] = {255, 255, 200, 255};
    const uint32_t c[4] = {100, 100, 100, 255};
    auto pulse = [&](uint32_t stops) {
        drawn.clear();
        b.m.set_args({0x80260000, 10, 10, stops});
        for (uint32_t k = 0; k < 4; ++k) {
            b.m.set_stack_word(16 + 4 * k, a[k]);
            b.m.set_stack_word(32 + 4 * k, c[k]);
        }
        b.m.call(func_80074DBC);
        return static_cast<int16_t>(b.m.read_u16(0x801039AE));
    };
    b.m.write_u8(0x800E23E0, 1);
    EXPECT_EQ(pulse(1), 110);  // from B (blue 100) by (200 - 100) / 10
    EXPECT_EQ(b.m.read_u32(0x801039B4), 15u);
    std::vector<int16_t> blues;
    for (int k = 0; k < 10; ++k) blues.push_back(pulse(1));
    // Blue climbs by 10 a call and ends at 190, one step short of A's 200.
    EXPECT_EQ(blues.back(), 190);
    EXPECT_EQ(b.m.read_u8(0x800E23E0), 0u) << "stop bit 0: stops on arriving at A";
    EXPECT_EQ(pulse(1), 190) << "stopped: the colour stays";

    b.m.write_u8(0x800E23E0, 1);
    for (int k = 0; k < 10; ++k) pulse(0);
    EXPECT_EQ(b.m.read_u8(0x800E23E0), 3u) << "no stop bit: turns back toward B";
    // The first value on the way back is 190 - 10.
    EXPECT_EQ(pulse(0), 180);
}

}  // namespace

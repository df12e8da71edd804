#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;

namespace {

constexpr uint32_t kBadge1 = 0x80102C88;
constexpr uint32_t kData = 0x80200000;
constexpr uint32_t kList = 0x80250000;

// One recorded text call; alpha is the fourth stack argument, the word at sp + 28 after those at
// 16, 20 and 24.
struct Text {
    std::string text;
    uint32_t alpha;
};

// Reads up to the zero byte, so the string must be terminated.
std::string guest_string(uint8_t* rdram, int64_t at) {
    std::string s;
    for (int64_t k = 0; mem_read_u8(rdram, at + k) != 0; ++k) s.push_back(static_cast<char>(mem_read_u8(rdram, at + k)));
    return s;
}

class Badge : public ::testing::Test {
protected:
    void SetUp() override {
        b.install_services();
        b.stand_ins.set(0x80038A50, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 20; });
        b.stand_ins.set(0x800388BC, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 10; });
        // Plain numbers and pop-ups go through different routines, so they are recorded apart.
        b.stand_ins.set(0x80038478, [this](uint8_t* rdram, recomp_context* ctx) {
            texts.push_back({guest_string(rdram, ctx->gpr[reg::a3]), mem_read_u32(rdram, ctx->gpr[reg::sp] + 28)});
        });
        b.stand_ins.set(0x80038760, [this](uint8_t* rdram, recomp_context* ctx) {
            popups.push_back({guest_string(rdram, ctx->gpr[reg::a3]), mem_read_u32(rdram, ctx->gpr[reg::sp] + 28)});
        });
        b.m.write_u32(kCurrentPlayRecord, kPlayRecord1);
        b.m.write_u16(kPlayRecord1 + 0x23B2, 1);
        b.m.write_u32(kCurrentGfxRecord, kData);
        b.m.write_u16(kPlayFadeLevel, 255);
        b.m.write_u16(kFrameSteps, 1);
        // Four pointers 0x400 apart; the third, 0x80260800, turns up in the expected display list
        // below.
        for (uint32_t k = 0; k < 4; ++k) b.m.write_u32(0x80103358 + 4 * k, 0x80260000 + 0x400 * k);
        // Approach and spin steps of the game's data.
        b.m.write_f64(0x800EDF00, 0.05);
        b.m.write_f64(0x800EDF08, 0.05);
        b.m.write_f64(0x800EDF10, 0.05);
        b.m.write_f64(0x800EDF18, 0.05);
        for (uint32_t k = 0; k < 4; ++k) b.m.write_f64(0x800EDF20 + 8 * k, 1.5 + k);
        b.m.write_f64(0x800EDF48, 8.0);
        b.m.write_f64(0x800EDF58, 8.0);
        b.m.write_f32(0x800EDE9C, 1.5f);
    }
    // Clears the records and rewinds the display list, so the checks see the last call only.
    void draw(int16_t l) {
        texts.clear();
        popups.clear();
        b.m.write_u32(kDisplayListHead, kList);
        b.m.write_u16(kPlayRecord1 + 0x2B14, static_cast<uint16_t>(l));
        b.m.call(func_800699B4);
    }
    int16_t field(uint32_t offset) const { return static_cast<int16_t>(b.m.read_u16(kBadge1 + offset)); }
    std::vector<Text> texts, popups;
    ShellBench b;
};

TEST_F(Badge, TheListOpensWithTheRenderSetUpAndQuadOne) {
    b.m.write_u16(kBadge1 + 0x24, 100);
    b.m.write_u16(kPlayRecord1 + 0x2B14, 5);  // target of +0x24 is 64: one step down to 98
    draw(5);
    const auto list = b.commands(kList, b.m.read_u32(kDisplayListHead));
    // The low byte 0x62 of the 0xFA000000 command is 98, the opacity after its step from 100.
    const std::vector<std::pair<uint32_t, uint32_t>> head = {
        {0xBA000E02, 0},          {0xBA000C02, 0x00003000}, {0xB900031D, 0x00504240}, {0xB6000000, 0x00023201},
        {0xB7000000, 4},          {0xBB000001, 0x80008000}, {0xFC119623, 0xFF2FFFFF}, {0xF5101000, 0x00080200},
        {0x01030040, 0x00201640}, {0x01020040, 0x002010C0}, {0x01000040, 0x00201440}, {0x01000040, 0x00201540},
        {0xFA000000, 0x00E1FF62}, {0xFD68001F, 0x80260800}, {0xF5680800, 0x07080200}, {0xE6000000, 0},
        {0xF4000000, 0x0707C07C}, {0xE7000000, 0},          {0xF5680800, 0x00080200}, {0xF2000000, 0x0007C07C},
        {0xF2000000, 0x0007F07F}, {0x04300040, 0x800E16C8}, {0xBF000000, 0x00000A14}, {0xBF000000, 0x0000141E}};
    // Stops the test before a short list could make the range below run past its end.
    ASSERT_GE(list.size(), head.size());
    const std::vector<std::pair<uint32_t, uint32_t>> first(list.begin(), list.begin() + head.size());
    EXPECT_EQ(first, head);
    EXPECT_EQ(list.back(), std::make_pair(0xBB000000u, 0u));
    // Position A of player 1 in the two-player layout (62, 90): the integer halves of row 3.
    EXPECT_EQ(b.m.read_u32(kData + 0x10C0 + 24), (62u << 16) | 90u);
    // With this byte at 1 the same word must hold the other position, 118 and 78, again packed as
    // two halfwords.
    b.m.write_u8(0x8014D262, 1);
    draw(5);
    EXPECT_EQ(b.m.read_u32(kData + 0x10C0 + 24), (118u << 16) | 78u);
}

// With zero frame steps the opacity at +0x20 stays at 0 despite the number, yet the text is still
// drawn.
TEST_F(Badge, NoStepsNoMotionButStillDrawn) {
    b.m.write_u16(kFrameSteps, 0);
    b.m.write_u16(kBadge1 + 0x28, 100);
    b.m.write_f32(kBadge1, 10.0f);
    draw(5);
    EXPECT_EQ(field(0x28), 100);
    EXPECT_EQ(b.m.read_f32(kBadge1), 10.0f);
    EXPECT_EQ(field(0x20), 0);
    EXPECT_GT(b.m.read_u32(kDisplayListHead), kList);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "5");
}

TEST_F(Badge, OpacitiesChaseTheirTargets) {
    b.m.write_u16(kBadge1 + 0x20, 20);
    b.m.write_u16(kFrameSteps, 2);
    // Two steps of -8 take 20 to 4; the next draw's two steps of +2 take it to 8.
    draw(0);  // defaults: target 0, and -8 per step with no number
    EXPECT_EQ(field(0x20), 4);
    EXPECT_TRUE(texts.empty());
    draw(7);  // target 200: +2 per step
    EXPECT_EQ(field(0x20), 8);
    EXPECT_EQ(field(0x24), 4);  // toward 128
    // Two draws of two steps at 1.5 each make 6.
    EXPECT_EQ(b.m.read_f32(kBadge1), 2 * (1.5f + 1.5f)) << "spins added in double";
}

TEST_F(Badge, AFallPopsTheOldNumberUp) {
    draw(7);
    draw(3);
    EXPECT_EQ(field(0x28), 192);  // the decay comes before the flash
    EXPECT_EQ(b.m.read_f32(kBadge1 + 0x18), 1.5f);
    int calls = 0;
    // The calls == 0 part forces one pass, so a missing first pop-up fails at popups.at(0).
    while (!popups.empty() || calls == 0) {
        ASSERT_EQ(popups.at(0).text, "7");
        EXPECT_EQ(popups[0].alpha, 255u - 24u * static_cast<uint32_t>(calls));
        ++calls;
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, "3");
        draw(3);
    }
    // Alpha falls by 24 a call, so the eleventh pop-up has 15 and a twelfth would be below zero.
    EXPECT_EQ(calls, 11);
    // One step of 64 for each pop-up: 1024 - 704 = 320.
    EXPECT_EQ(static_cast<int32_t>(b.m.read_u32(0x800E16BC)), 1024 - 64 * 11);
    EXPECT_EQ(b.m.read_u16(0x800DFEAC), 1024u);
}

TEST_F(Badge, ARiseFadesTheOldNumberOut) {
    draw(3);
    draw(7);
    // A rise sets 128 and scale field 1.0, where a fall sets 192 and 1.5.
    EXPECT_EQ(field(0x28), 128 - 10 * 0);
    EXPECT_EQ(b.m.read_f32(kBadge1 + 0x18), 1.0f);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "3");
    EXPECT_EQ(texts[0].alpha, 255u);  // the fade restarts after this call's step
    EXPECT_EQ(texts[1].text, "7");
    for (int k = 0; k < 12; ++k) draw(7);
    // Twelve steps of 21 leave 255 - 252 = 3; the thirteenth stops at 0. The old number is drawn
    // first, so it is texts[0].
    EXPECT_EQ(texts[0].alpha, 3u);
    draw(7);
    EXPECT_EQ(texts[0].alpha, 0u) << "thirteen steps after the change";
    // Numbers above 999 are shown as 999.
    draw(1000);
    EXPECT_EQ(texts.back().text, "999");
}

}  // namespace

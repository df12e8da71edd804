#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;
namespace services = vantorelium::testkit::shell_services;

// UI-tag calls as the port's hooks would see them: "+site/anchor" for a begin, "-site" for an end.
std::vector<std::string> g_tags;

namespace {

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

}  // namespace

// With the linker's --wrap option, calls to the mangled name after __wrap_ land here. The extern C
// linkage keeps this symbol unmangled, and its spelling has to follow the hook's signature: jj
// stands for the two uint32_t arguments.
extern "C" void __wrap__ZN5shell22ui_tag_begin_hook_siteEPhP14recomp_contextjj(uint8_t*, recomp_context*,
                                                                              uint32_t site, uint32_t anchor) {
    g_tags.push_back("+" + hex(site) + "/" + std::to_string(anchor));
}
extern "C" void __wrap__ZN5shell20ui_tag_end_hook_siteEPhP14recomp_contextj(uint8_t*, recomp_context*, uint32_t site) {
    g_tags.push_back("-" + hex(site));
}

namespace {

class Elements : public ::testing::Test {
protected:
    void SetUp() override {
        g_tags.clear();
        b.install_services();
        b.m.write_u32(kDisplayListHead, 0x80200000);
        b.m.write_u16(kPlayFadeLevel, 255);
        b.m.write_u16(kPlayerCount, 1);
        b.m.write_u16(kGameMode, 1);
        // Gives each word of the asset table a pointer of its own, 0x80270000 plus its offset. A
        // recorded picture pointer of 0x80270168 then tells that the word at offset 0x168 was
        // used.
        for (uint32_t off = 0; off < 0x180; off += 4) b.m.write_u32(kIngameAssets + off, 0x80270000 + off);
    }
    ShellBench b;
};

TEST_F(Elements, WobbleDecaysAndScalesStepBy64) {
    b.m.write_u16(kFrameSteps, 2);
    b.m.write_u32(kPlaySteps, 0);                // angle 0: sine 0, cosine 1
    b.m.write_u16(0x800EA350 + 2 * 1023, 0x7FFF);  // the sine table's last entry
    b.m.write_u16(0x800E245C, 20);               // wobble x of player 0
    b.m.write_u16(0x800E2460, 20);               // wobble y
    b.m.write_u16(0x800E2454, 1024);             // scale x
    b.m.write_u16(0x800E2458, 1024);             // scale y
    b.m.call(func_80075A0C);
    // Both wobbles lose 2, one for each frame step, before the scales are computed: 18, not 20,
    // enters the product below. Scale x stays at 1024 because the sine of angle 0 cancels its
    // offset.
    EXPECT_EQ(b.m.read_u16(0x800E245C), 18u);
    EXPECT_EQ(b.m.read_u16(0x800E2460), 18u);
    EXPECT_EQ(b.m.read_u16(0x800E2454), 1024u);
    // Cosine 1.0 is 0x7FFF from the table: (18 x 32767) >> 13 = 71; two steps of 64 reach it.
    EXPECT_EQ(b.m.read_u16(0x801039F4), 1024u + 71);
    EXPECT_EQ(b.m.read_u16(0x800E2458), 1024u + 71);
}

TEST_F(Elements, PieceCounterCapsAt19AndKeepsWobbling) {
    std::vector<std::vector<uint32_t>> draws;
    b.stand_ins.set(0x80036FE4, [&draws](uint8_t* rdram, recomp_context* ctx) {
        std::vector<uint32_t> d = {static_cast<uint32_t>(ctx->gpr[reg::a1])};
        // The first four arguments travel in registers and later ones on the stack from sp + 16,
        // so d[0] is a1 and d[1 + k] is stack word k.
        for (uint32_t k = 0; k < 10; ++k) d.push_back(mem_read_u32(rdram, ctx->gpr[reg::sp] + 16 + 4 * k));
        draws.push_back(d);
    });
    b.m.write_u16(0x800E2456, 1024);  // player 1's scales
    b.m.write_u16(0x800E245A, 2048);
    b.m.write_u16(0x800E245E, 5);     // player 1's wobble
    b.m.write_u16(0x800E2462, 30);
    b.m.write_u16(0x80270000 + 0xE4 + 4 * 19, 0);  // picture header of digit 19: 16 x 24 texels
    b.m.write_u32(kIngameAssets + 0xE4 + 4 * 19, 0x80280000);
    b.m.write_u16(0x80280000, 16);
    b.m.write_u16(0x80280002, 24);
    b.m.write_u8(0x800E243D + 19, 2);
    b.m.write_bytes(0x800E90DC + 6, {10, 20, 30});
    b.m.write_u16(kPlayFadeLevel, 200);
    b.m.set_args({100, 50, 25, 1});
    b.m.call(func_8007570C);
    EXPECT_EQ(b.m.read_u16(0x800E245E), 20u) << "raised to 20";
    EXPECT_EQ(b.m.read_u16(0x800E2462), 30u) << "already above 20";
    ASSERT_EQ(draws.size(), 2u);
    // The count of 25 is drawn as 19. Positions are multiplied by 4, so x 100 gives 400. The last
    // two words shrink as the scale grows: 1024 gives 1024, 2048 gives 512.
    const std::vector<uint32_t> digit = {0x80280000, 13, 21, 400, 4 * 50 - 48 + 96, 10, 20, 30, 200, 1024, 512};
    EXPECT_EQ(draws[0], digit);
    EXPECT_EQ(draws[1][0], 0x80270000u + 0x138);
    EXPECT_EQ(draws[1][8], 200u * 150 / 255);
}

TEST_F(Elements, MarkersBlinkEveryThirdCall) {
    b.m.write_u32(0x800E23D0, 0x80260000);
    b.m.write_u16(0x800E23D4, 2);
    b.m.write_u16(0x80260000 + 4, 1);  // kind 1
    b.m.write_u16(0x80260006 + 4, 9);  // an unknown kind is skipped
    std::vector<uint16_t> levels;
    for (int k = 0; k < 6; ++k) {
        b.m.call(func_800740C4);
        levels.push_back(b.m.read_u16(0x800E23D8));
    }
    EXPECT_EQ(levels, (std::vector<uint16_t>{0x7F, 0x7F, 0x7F, 0, 0, 0}));
    const auto pictures = b.stand_ins.calls_of(services::kPicture);
    // One picture per call over six calls: the unknown kind draws nothing, and the marker is still
    // drawn in the calls that leave the level at 0.
    ASSERT_EQ(pictures.size(), 6u);
    EXPECT_EQ(pictures[0].a1, 0x80270000u + 0x168);
}

TEST_F(Elements, StatusMessageMovesEightPerStepAndEnds) {
    b.m.write_u8(0x800E44FC, 1);
    b.m.write_u16(0x801033A2, 255);
    // Zero frame steps still move the message by one step of 8. Three steps then add 24 for 32,
    // and four steps of fading out take exactly those 32 away again.
    b.m.write_u16(kFrameSteps, 0);
    b.m.call(func_80074B50);
    EXPECT_EQ(b.m.read_u16(0x801033A0), 8u);
    b.m.write_u16(kFrameSteps, 3);
    b.m.call(func_80074B50);
    EXPECT_EQ(b.m.read_u16(0x801033A0), 32u);
    b.m.write_u8(0x800E44FC, 0);  // fades out
    b.m.write_u16(0x801033AC, 1);
    b.m.write_u16(kFrameSteps, 4);
    b.m.call(func_80074B50);
    EXPECT_EQ(b.m.read_u16(0x801033A0), 0u);
    EXPECT_EQ(b.m.read_u16(0x801033AC), 0u);
    EXPECT_EQ(b.m.read_u16(kPlayFadeTarget), 255u);
}

TEST_F(Elements, ItemSlotsWithTheirSpans) {
    const uint32_t rec = kPlayRecord1;
    b.m.write_u8(rec + 0x2FFC, 2);
    b.m.write_u8(rec + 0x301C, 1);
    b.m.write_u8(rec + 0x303C, 0);
    b.m.write_u32(rec + 0x303C + 0x18, 128);
    b.m.write_u8(0x8014D266, 1);
    b.m.write_u32(0x80103454, 0x80280000);
    b.m.write_u32(0x80280000 + 0x24, 30);
    b.m.set_args({rec});
    b.m.call(func_80078BA8);
    // End calls may come without a begin: the third tag closes a site that was not opened.
    // Whatever consumes the tags has to put up with unpaired ends.
    EXPECT_EQ(g_tags, (std::vector<std::string>{"+80078C70/1", "-80078C70", "-80078D48", "+80078D48/1", "-80078D48"}));
    EXPECT_EQ(b.m.read_u8(rec + 0x301C), 1u);

    g_tags.clear();
    b.m.write_u16(kGameMode, 3);  // no begin calls in mode 3
    // The value 30 left entry 1 in state 1; 31 moves it on to state 2, so the limit lies between
    // the two.
    b.m.write_u32(0x80280000 + 0x24, 31);
    b.m.set_args({rec});
    b.m.call(func_80078BA8);
    EXPECT_EQ(g_tags, (std::vector<std::string>{"-80078C70", "-80078CE8", "-80078D48"}));
    EXPECT_EQ(b.m.read_u8(rec + 0x301C), 2u);

    // A new item: its slot arrives and its scene is loaded.
    b.stand_ins.set(0x800C3DE4);
    b.m.write_u16(rec + 0x30FC, 2);  // its low byte names the scene
    b.m.write_u16(rec + 0x2D7E, 3);
    b.m.write_u8(rec + 0x301C, 0);
    b.m.set_args({rec});
    b.m.call(func_80078BA8);
    EXPECT_EQ(b.m.read_u8(rec + 0x301C), 2u) << "entry 1 arrived and is shown";
    EXPECT_EQ(b.stand_ins.calls_of(0x800C3DE4).at(0).a0, 2u);
    EXPECT_EQ(b.m.read_u16(rec + 0x30FC), 3u);
}

TEST_F(Elements, SegmentGaugeShiftsItsPatternAndColoursTheSegments) {
    const uint32_t r = kPlayRecord1;
    constexpr uint32_t kTable = 0x80260000;
    auto gauge = [&](uint32_t segments) {
        b.stand_ins.forget_calls();
        b.m.set_args({r, 0, 0, segments});
        b.m.set_stack_word(16, kTable);
        b.m.call(func_80078514);
        return b.stand_ins.calls_of(services::kPicture);
    };
    for (uint32_t i = 0; i < 3; ++i) {
        b.m.write_u16(kTable + 4 * i, static_cast<uint16_t>(10 + i));
        b.m.write_u16(kTable + 4 * i + 2, 40);
    }
    b.m.write_u32(0x800E2468, 0x7);    // mask for k = 0
    // With three segments, the value 3 selects mask word 0; the value 1 used further down selects
    // word 2, at offset 8.
    b.m.write_u16(r + 0x2AEC, 3);
    b.m.write_u32(r + 0x2FF0, 0b001);
    b.m.write_u32(r + 0x2FF4, 0b100);
    // This byte feeds bit 0 of the shifted pattern and is used up by it: 001 becomes 010, and the
    // pending 1 makes it 011. With bit 0 set, the 10.0 at 0x2408 drops by the 4 stored at 0x3250,
    // to 6.0.
    b.m.write_u8(r + 0x2FAE, 1);
    b.m.write_f32(r + 0x2408, 10.0f);
    b.m.write_u16(r + 0x3250, 4);
    b.m.write_bytes(r + 0x2FAF, {9, 8, 7});
    const auto drawn = gauge(3);
    EXPECT_EQ(b.m.read_u32(r + 0x2FF0), 0b011u);
    EXPECT_EQ(b.m.read_u32(r + 0x2FF4), 0b011u);
    EXPECT_EQ(b.m.read_u8(r + 0x2FAE), 0u);
    EXPECT_EQ(b.m.read_f32(r + 0x2408), 6.0f);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].a1, 0x80270000u + 0x7C);
    EXPECT_EQ(drawn[2].a1, 0x80270000u + 0x84);
    EXPECT_EQ(drawn[2].a2, 12u);
    // Segment 2 was lit in the previous pattern: it takes the player's colour.
    EXPECT_EQ(b.m.read_bytes(r + 0x2FB2 + 8, 4), (std::vector<uint8_t>{9, 8, 7, 255}));
    EXPECT_EQ(b.m.read_bytes(r + 0x2FB2, 4), (std::vector<uint8_t>{125, 175, 255, 255}));

    // The top segment lighting raises the emblem's flash.
    b.m.write_u16(r + 0x2AEC, 1);
    b.m.write_u32(0x800E2468 + 8, 0xFF);
    b.m.write_u32(r + 0x2FF0, 0b001);
    b.m.write_u32(r + 0x2FF4, 0);
    b.m.write_f32(r + 0x2408, 3.0f);
    b.m.write_bytes(r + 0x2FB2, {100, 100, 100, 100});
    b.m.write_bytes(r + 0x2FF8, {90, 103, 100, 0});
    gauge(3);
    EXPECT_EQ(b.m.read_u8(r + 0x2DAC), 1u);
    EXPECT_EQ(b.m.read_f32(r + 0x2408), 3.0f) << "bit 0 clear: no drop";
    // Unlit colours creep toward their targets: 100 falls to 95 on the way to 90 and to 0, rises
    // to 101 on the way to 103, and rests at 100 when already there.
    EXPECT_EQ(b.m.read_bytes(r + 0x2FB2, 4), (std::vector<uint8_t>{95, 101, 100, 95}));
}

TEST_F(Elements, EmblemBandsPaletteAndFlash) {
    const uint32_t r = kPlayRecord1;
    b.m.write_bytes(r + 0x2D90, {100, 50, 201, 240, 8, 16});  // base and fill colours
    b.m.write_u8(r + 0x2DAC, 1);
    b.m.write_u16(r + 0x2B10, 50);
    b.m.set_args({r, 10, 20});
    b.m.call(func_80078DA0);
    // Halfway to 255 (rounding toward zero), down to a multiple of 5, then a band step of 5
    // toward the band's targets (0 here): 175, 150, 225 -> 170, 145, 220.
    EXPECT_EQ(b.m.read_bytes(r + 0x2D90, 3), (std::vector<uint8_t>{170, 145, 220}));
    EXPECT_EQ(b.m.read_bytes(r + 0x2D93, 3), (std::vector<uint8_t>{235, 3, 11}));
    EXPECT_EQ(b.m.read_u8(r + 0x2DAC), 0u);
    EXPECT_EQ(b.m.read_u8(r + 0x2DA8), 0u);
    EXPECT_EQ(b.m.read_u16(r + 0x2DAA), 50u);
    // Palette entries hold 5 bits each of red, green and blue with an alpha bit at the bottom:
    // 240, 8, 16 packs to 0xF045. The colour packed is the one before the band step, although
    // memory reads 235, 3, 11 by then.
    const uint32_t fill = (240 & 0xF8) << 8 | (8 & 0xF8) << 3 | ((16 >> 2) & 0x3E) | 1;
    EXPECT_EQ(b.m.read_u16(r + 0x2DAE + 2 * 1), fill);
    EXPECT_EQ(b.m.read_u16(r + 0x2DAE + 2 * 50), fill);
    const uint32_t dim = (180 & 0xF8) << 8 | (6 & 0xF8) << 3 | ((12 >> 2) & 0x3E) | 1;
    EXPECT_EQ(b.m.read_u16(r + 0x2DAE + 2 * 51), dim);
    EXPECT_EQ(b.m.read_u16(r + 0x2DAE + 2 * 54), dim);
    // The base entries use 175, 150, 225: the flash is applied before the palette is built, the
    // step toward the targets after it.
    const uint32_t base = (175 & 0xF8) << 8 | (150 & 0xF8) << 3 | ((225 >> 2) & 0x3E) | 1;
    EXPECT_EQ(b.m.read_u16(r + 0x2DAE + 2 * 55), base);
    EXPECT_EQ(b.m.read_u16(r + 0x2DAE + 2 * 201), base);
    EXPECT_EQ(b.m.read_u16(r + 0x2DAE), 0u) << "entry 0 is not written";
    const auto list = b.commands(0x80200000, b.m.read_u32(kDisplayListHead));
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0], std::make_pair(0xBA000E02u, 0x8000u));
    EXPECT_EQ(list[1], std::make_pair(0xFD100000u, r + 0x2DAE));
    EXPECT_EQ(list[5], std::make_pair(0xF0000000u, 0x073FC000u));
    EXPECT_EQ(list[7], std::make_pair(0xBA000E02u, 0u));

    struct Band {
        int16_t v;
        uint8_t band;
    } bands[] = {{1, 0}, {199, 0}, {200, 0}, {201, 1}, {399, 1}, {401, 2}, {599, 2}, {600, 2}};
    // The band of each listed value equals (v - 1) / 200: 200 still belongs to band 0, 201 opens
    // band 1, and 600 stays in band 2.
    for (const Band& c : bands) {
        b.m.write_u16(r + 0x2B10, static_cast<uint16_t>(c.v));
        b.m.write_u16(r + 0x2DAA, 0);
        b.m.set_args({r, 10, 20});
        b.m.call(func_80078DA0);
        EXPECT_EQ(b.m.read_u8(r + 0x2DA8), c.band) << c.v;
    }
}

TEST_F(Elements, TheFlashGoesHalfwayAndRoundsDownToFive) {
    const uint32_t r = kPlayRecord1;
    b.m.write_bytes(r + 0x2D90, {100, 51, 0});
    // Each target tests another side of the step of 5: 175 falls to 170, 150 stops at 153 since
    // only 3 remain, and 125 rises to exactly 130.
    b.m.write_bytes(r + 0x2D9F, {100, 153, 130});  // band 0 targets of the base colour
    b.m.write_u8(r + 0x2DAC, 1);
    b.m.write_u16(r + 0x2B10, 0);
    b.m.set_args({r, 0, 0});
    b.m.call(func_80078DA0);
    // 100 -> 177 -> 175; 51 -> 153 -> 150; 0 -> 127 -> 125; then each steps by 5 toward its target.
    EXPECT_EQ(b.m.read_bytes(r + 0x2D90, 3), (std::vector<uint8_t>{170, 153, 130}));
}

}  // namespace

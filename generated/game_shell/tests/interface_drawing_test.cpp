#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;
namespace services = vantorelium::testkit::shell_services;

// The UI-tag calls recorded by the wrapped hook sites (interface_elements_test.cpp).
extern std::vector<std::string> g_tags;

// The rectangles reach the test's stand-in through a link-time seam.

namespace {

// The base of made-up asset pointers: the slot at offset n holds kAssets + n, so subtracting the
// base from a drawn pointer tells which slot it came from.
constexpr uint32_t kAssets = 0x80270000;

struct Picture {
    uint32_t offset;
    int32_t x, y;
    uint32_t r, g, b, a;
};

class InterfaceFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // The tag list is a global and outlives each fixture, unlike the vectors declared below.
        g_tags.clear();
        b.install_services();
        b.stand_ins.set(0x80036FE4);
        b.stand_ins.set(0x800382B4);
        b.stand_ins.set(0x800ADD50);
        // Pointer and position arrive in a1 to a3, and the four colour words on the stack from
        // offset 16.
        b.stand_ins.set(services::kPicture, [this](uint8_t* rdram, recomp_context* ctx) {
            const int64_t sp = ctx->gpr[reg::sp];
            pictures.push_back({static_cast<uint32_t>(ctx->gpr[reg::a1]) - kAssets, static_cast<int32_t>(ctx->gpr[reg::a2]),
                                static_cast<int32_t>(ctx->gpr[reg::a3]), mem_read_u32(rdram, sp + 16),
                                mem_read_u32(rdram, sp + 20), mem_read_u32(rdram, sp + 24), mem_read_u32(rdram, sp + 28)});
        });
        b.stand_ins.set(0x8006FA28, [this](uint8_t* rdram, recomp_context* ctx) {
            // Offset 28 is the last colour word, alpha. It is all the tests need to judge how dark
            // an overlay is.
            rectangles.push_back(mem_read_u32(rdram, ctx->gpr[reg::sp] + 28));
        });
        for (uint32_t off = 0; off < 0x180; off += 4) b.m.write_u32(kIngameAssets + off, kAssets + off);
        b.m.write_u32(kDisplayListHead, 0x80200000);
        b.m.write_u32(kCurrentPlayRecord, kPlayRecord1);
        // Level and target start equal, so no fade runs unless a test changes one of them.
        b.m.write_u16(kPlayFadeLevel, 255);
        b.m.write_u16(kPlayFadeTarget, 255);
        b.m.write_u16(kPlayerCount, 1);
        b.m.write_u16(kGameMode, 1);
        b.m.write_u16(kFrameSteps, 1);
        b.m.write_u16(kStageModelState, 0xFFFF);
        // 600 seconds at 60 counts each, far from the last ten seconds in which mode 2 plays its
        // tick.
        b.m.write_u32(kPlayRecord1 + 0x2B0C, 600 * 60);
    }
    void frame() {
        g_tags.clear();
        pictures.clear();
        rectangles.clear();
        b.stand_ins.forget_calls();
        b.m.call(func_80075CD8);
    }
    // A begin tag has more text after the slash, so this matches the prefix only: 0x80075E58 looks
    // for a tag starting with +80075E58/. An end tag stops after the address and is compared
    // whole.
    bool begun(uint32_t site) const {
        char text[16];
        std::snprintf(text, sizeof text, "+%08X/", site);
        return std::any_of(g_tags.begin(), g_tags.end(), [&](const std::string& t) { return t.rfind(text, 0) == 0; });
    }
    bool ended(uint32_t site) const {
        char text[16];
        std::snprintf(text, sizeof text, "-%08X", site);
        return std::find(g_tags.begin(), g_tags.end(), text) != g_tags.end();
    }
    bool drawn(uint32_t offset) const {
        return std::any_of(pictures.begin(), pictures.end(), [&](const Picture& p) { return p.offset == offset; });
    }
    // Collects the third argument of each effect start, which is the effect's number, such as 48
    // for the time tick.
    std::vector<uint32_t> effects() const {
        std::vector<uint32_t> out;
        for (const auto& c : b.stand_ins.calls_of(services::kStartEffect)) out.push_back(c.a2);
        return out;
    }
    std::vector<Picture> pictures;
    std::vector<uint32_t> rectangles;
    ShellBench b;
};

TEST_F(InterfaceFrame, ModeFourPanelAndItsSpansByPlayerCount) {
    b.m.write_u16(kGameMode, 4);
    b.m.write_u16(kPlayRecord1 + 0x25C8, 95);
    frame();
    // One frame turns the stored 95 into 99. The value stays in guest memory, so the two-player
    // frame below starts from 99.
    EXPECT_EQ(b.m.read_u16(kPlayRecord1 + 0x25C8), 99u);
    EXPECT_TRUE(drawn(0x64)) << "99 shows the picture instead of a number";
    EXPECT_TRUE(begun(0x80075E58));
    EXPECT_TRUE(begun(0x80075FA8));
    EXPECT_TRUE(ended(0x80076038));
    EXPECT_TRUE(ended(0x800760A4)) << "the time panel's end call in every mode";
    EXPECT_TRUE(ended(0x80077670));

    b.m.write_u16(kPlayerCount, 2);
    frame();
    EXPECT_FALSE(begun(0x80075E58)) << "two players: no begin calls for the mode-4 panel";
    EXPECT_TRUE(ended(0x80075E58)) << "but its end calls stay";
    EXPECT_TRUE(begun(0x80077BD0));
}

TEST_F(InterfaceFrame, StatusPanelBeginsOnlyWithOnePlayer) {
    frame();
    EXPECT_TRUE(begun(0x80076ED8));
    EXPECT_TRUE(begun(0x80076F64));
    EXPECT_TRUE(ended(0x80076FC4));
    // Any one of three sites may open this part of the panel, so the test accepts whichever ran.
    EXPECT_TRUE(begun(0x800768D4) || begun(0x80076994) || begun(0x80076A5C));
}

TEST_F(InterfaceFrame, TheFadeMovesSixteenPerStep) {
    b.m.write_u16(kPlayFadeLevel, 100);
    b.m.write_u16(kFrameSteps, 2);
    frame();
    // 100 + 2 * 16 = 132. With zero steps the level holds. Nine steps would take 144 from 132, so
    // the last check shows that the fade stops at its target instead of wrapping below zero.
    EXPECT_EQ(b.m.read_u16(kPlayFadeLevel), 132u);
    b.m.write_u16(kFrameSteps, 0);
    frame();
    EXPECT_EQ(b.m.read_u16(kPlayFadeLevel), 132u);
    b.m.write_u16(kPlayFadeTarget, 0);
    b.m.write_u16(kFrameSteps, 9);
    frame();
    EXPECT_EQ(b.m.read_u16(kPlayFadeLevel), 0u);
}

TEST_F(InterfaceFrame, ScoreChaseFlashAndFade) {
    b.m.write_u32(kPlayRecord1 + 0x2AF8, 5);
    frame();
    EXPECT_EQ(b.m.read_u32(0x800E241C), 5u) << "a gap under 10 is closed at once";
    // The counter is set to 50 when the score moves and loses one in the same frame, hence 49.
    EXPECT_EQ(b.m.read_u16(0x800E2424), 49u);
    b.m.write_u32(kPlayRecord1 + 0x2AF8, 805);
    frame();
    // The gap is 805 - 5 = 800, and an eighth of it is 100.
    EXPECT_EQ(b.m.read_u32(0x800E241C), 105u) << "one eighth of the gap per frame";
    // Setting the score to the value already shown closes the gap, so the counter runs down
    // undisturbed: 49 - 39 = 10, then 9, then 0.
    b.m.write_u32(kPlayRecord1 + 0x2AF8, 105);
    for (int k = 0; k < 39; ++k) frame();
    EXPECT_EQ(b.m.read_u16(0x800E2424), 10u);
    frame();
    EXPECT_EQ(b.m.read_u16(0x800E2424), 9u);
    for (int k = 0; k < 9; ++k) frame();
    EXPECT_EQ(b.m.read_u16(0x800E2424), 0u);

    b.m.write_u16(kGameMode, 2);
    b.m.write_u32(kPlayRecord1 + 0x2AF8, 200);
    // Eighty frames are enough to close the gap of 95 and then outlast a count of 50, so the
    // counter would have reached zero if mode 2 did not hold it.
    for (int k = 0; k < 80; ++k) frame();
    EXPECT_EQ(b.m.read_u16(0x800E2424), 50u) << "mode 2 keeps the score shown";
}

TEST_F(InterfaceFrame, ABonusShowsFor120Frames) {
    b.m.write_u32(kPlayRecord1 + 0x2B00, 77);
    frame();
    EXPECT_EQ(b.m.read_u32(0x800E2420), 77u);
    // The pending bonus is moved to the display word and cleared in the record, so it is taken
    // once and later frames do not restart the 120-frame count.
    EXPECT_EQ(b.m.read_u32(kPlayRecord1 + 0x2B00), 0u);
    EXPECT_EQ(b.m.read_u16(0x800E2428), 119u);
    for (int k = 0; k < 119; ++k) frame();
    EXPECT_EQ(b.m.read_u16(0x800E2428), 0u);
}

TEST_F(InterfaceFrame, ModeTwoTimeTicksInItsLastTenSeconds) {
    b.m.write_u16(kGameMode, 2);
    // Exactly ten seconds is still outside the warning range: a different site begins and no
    // effect starts. At 570 counts, nine and a half seconds, the warning applies.
    b.m.write_u32(kPlayRecord1 + 0x2B0C, 10 * 60);
    frame();
    EXPECT_TRUE(begun(0x80076440));
    EXPECT_TRUE(effects().empty());
    b.m.write_u32(kPlayRecord1 + 0x2B0C, 9 * 60 + 30);
    frame();
    EXPECT_TRUE(begun(0x800763EC));
    EXPECT_TRUE(ended(0x80076440));
    auto ticks = effects();
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 48u), 1);
    // The time was not changed, so this frame falls in the same second and must stay silent.
    frame();
    ticks = effects();
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 48u), 0) << "one tick per new second";
    EXPECT_EQ(b.m.read_u8(0x800E2434), 2u);
}

TEST_F(InterfaceFrame, RoundMarksOfATwoPlayerMatch) {
    b.m.write_u16(kPlayerCount, 2);
    b.m.write_u16(0x800E08AC, 1);
    b.m.write_u16(0x800E08A8, 3);
    frame();
    std::vector<int32_t> xs;
    std::vector<uint32_t> yellow;
    for (const auto& p : pictures) {
        if (p.offset != 0x140) continue;
        xs.push_back(p.x);
        yellow.push_back(p.r);
    }
    // The marks are drawn in pairs, left then right, each pair 15 further out: 95 and 215, 80 and
    // 230, 65 and 245. The word set to 1 colours just the first left mark; the other word, 3,
    // gives the marks per side, and at 1 none are drawn.
    EXPECT_EQ(xs, (std::vector<int32_t>{95, 215, 80, 230, 65, 245}));
    EXPECT_EQ(yellow, (std::vector<uint32_t>{255, 0, 0, 0, 0, 0}));
    b.m.write_u16(0x800E08A8, 1);
    frame();
    EXPECT_FALSE(drawn(0x140));
}

TEST_F(InterfaceFrame, ModeThreeModelTurnsTwoDegreesPerStep) {
    b.m.write_u16(kGameMode, 3);
    b.m.write_u32(0x801033C0, 0x80280000);
    b.m.write_f32(0x801033C8, -71.0f);
    frame();
    EXPECT_EQ(b.m.read_f32(0x801033C8), -71.0f) << "-71 -> -69 -> -71 in one step";
    // Away from the limit a step just subtracts 2, from -60 to -62. At -71 the angle is first
    // raised by 2, so the same step brings it back to where it was.
    b.m.write_f32(0x801033C8, -60.0f);
    frame();
    EXPECT_EQ(b.m.read_f32(0x801033C8), -62.0f);
    EXPECT_EQ(b.stand_ins.calls_of(services::kDrawModel).at(0).a2, 0x80102B28u);
}

TEST_F(InterfaceFrame, TheStageModelDarkensThenEndsWithItsMusic) {
    b.m.write_u16(kGameMode, 2);
    b.m.write_u32(kShellStageModel, 0x80280000);
    b.m.write_u16(kStageModelState, 0);
    b.m.write_u8(0x801026C2, 1);
    frame();
    EXPECT_EQ(rectangles, std::vector<uint32_t>{192});
    EXPECT_EQ(b.m.read_u16(kStageModelState), 1u);
    // From here on the bench reports each model as finished, so the next frame takes the ending
    // path: the state returns to 0xFFFF, the fade target goes to 255 and track 320 starts.
    b.model_ends = [](uint32_t, uint32_t) { return true; };
    frame();
    EXPECT_EQ(b.m.read_u16(kStageModelState), 0xFFFFu);
    EXPECT_EQ(b.stand_ins.calls_of(0x800ADD50).at(0).a0, kPlayRecord1);
    EXPECT_EQ(b.m.read_u16(kPlayFadeTarget), 255u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kStartTrack).at(0).a0, 320u);

    // The overlay then fades out by 8 per step.
    b.m.write_u16(0x801033D2, 12);
    b.m.write_u16(kFrameSteps, 2);
    frame();
    EXPECT_EQ(b.m.read_u16(0x801033D2), 0u);
    EXPECT_TRUE(rectangles.empty());
}

}  // namespace

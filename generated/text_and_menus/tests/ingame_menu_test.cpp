#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;
namespace services = vantorelium::testkit::shell_services;

namespace {

// Kept outside the fixture because the extern "C" hook doubles below have no access to a test
// object.
std::vector<std::string> g_tags;

}  // namespace

// The symbol has to match the mangled name of the wrapped hook exactly. A mark is the decimal site
// offset and the anchor, so site 0x80040954 with anchor 7 becomes "+2388/7".
extern "C" void __wrap__ZN5shell22ui_tag_begin_hook_siteEPhP14recomp_contextjj(uint8_t*, recomp_context*,
                                                                              uint32_t site, uint32_t anchor) {
    g_tags.push_back("+" + std::to_string(site - 0x80040000) + "/" + std::to_string(anchor));
}
extern "C" void __wrap__ZN5shell20ui_tag_end_hook_siteEPhP14recomp_contextj(uint8_t*, recomp_context*, uint32_t site) {
    g_tags.push_back("-" + std::to_string(site - 0x80040000));
}

namespace {

struct Entry {
    int32_t x, y;
    uint32_t text;
};

class IngameMenu : public ::testing::Test {
protected:
    void SetUp() override {
        g_tags.clear();
        b.install_services();
        for (uint32_t a : {0x8003FC6Cu, 0x8005C978u, 0x80054098u, 0x800ADC98u}) b.stand_ins.set(a);
        // Every text measures 40 wide, which makes the expected x positions plain arithmetic.
        b.stand_ins.set(0x800388BC, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 40; });
        b.stand_ins.set(services::kString0, [this](uint8_t*, recomp_context* ctx) {
            entries.push_back({static_cast<int32_t>(ctx->gpr[reg::a1]), static_cast<int32_t>(ctx->gpr[reg::a2]),
                               static_cast<uint32_t>(ctx->gpr[reg::a3])});
        });
        // The four text pointers lie 0x10 apart, so a drawn pointer tells its entry: 0x80260020 is
        // entry 2.
        for (uint32_t e = 0; e < 4; ++e) b.m.write_u32(0x800E1134 + 4 * e, 0x80260000 + 0x10 * e);
        b.m.write_u32(kHeapTop, 0x80100000);
        b.m.write_u32(kFrontHeapMark, 0x80100000);
        b.m.write_u16(kPlayerCount, 1);
        b.m.write_u16(kGameMode, 1);
        b.m.write_u16(kScreenPhase, 0);
        b.m.write_u16(kInnerScreenPhase, 0xFFFF);
        b.m.write_u16(kTextScreenPhase, 0xFFFF);
        b.m.write_u16(kTransitionState, 1);
        b.m.write_u16(kTextFadeLevel, 255);
        b.m.write_u16(kTextFadeTarget, 255);
        b.m.write_u16(0x800DFE00, 2);  // port 2 paused the game
    }
    // The retrace count is absolute here, not a step. The pressed buttons are one word per port,
    // so port 2 sits 8 bytes after port 0.
    void frame(int32_t retraces, uint32_t port2 = 0, uint32_t port0 = 0) {
        entries.clear();
        g_tags.clear();
        b.stand_ins.forget_calls();
        b.m.write_u32(0x800DFDD4 + 8, port2);
        b.m.write_u32(0x800DFDD4, port0);
        b.m.write_u32(kScreenRetraces, static_cast<uint32_t>(retraces));
        b.m.call(func_8003FE3C);
    }
    // Read as signed, because a closed menu holds 0xFFFF and the tests compare with -1.
    int16_t cursor() const { return static_cast<int16_t>(b.m.read_u16(kScreenPhase)); }
    std::vector<Entry> entries;
    ShellBench b;
};

TEST_F(IngameMenu, OutsideModeFiveEntryOneIsNeitherShownNorReached) {
    frame(0);
    EXPECT_EQ(b.m.read_u32(0x80102C84), 1u);
    frame(60);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].text, 0x80260020u) << "entry 2 in the second row";
    EXPECT_EQ(entries[1].x, 114 - 6 - 40);
    EXPECT_EQ(entries[1].y, 112);
    // Down from entry 0 lands on 2, and up from 0 wraps round to 3, so entry 1 is passed over in
    // the cursor's path too.
    frame(61, 0x0400);
    EXPECT_EQ(cursor(), 2);
    frame(62, 0x0800);
    EXPECT_EQ(cursor(), 0);
    frame(63, 0x0800);
    EXPECT_EQ(cursor(), 3);
    frame(64, 0, 0x0400);  // another controller: ignored
    EXPECT_EQ(cursor(), 3);
}

TEST_F(IngameMenu, EachEntryIsOneSpan) {
    frame(0);
    frame(60);
    // Three begin marks stand for the three entries shown. End marks may repeat or come without an
    // open span, as the "-2692" before the second begin does.
    EXPECT_EQ(g_tags, (std::vector<std::string>{"+2388/7", "-2388", "-2388", "-2692", "+2692/7", "-2692", "-2692",
                                                "+2692/7", "-2692", "-2692"}));
}

TEST_F(IngameMenu, EntryOneOnlyOncePerGameInModeFive) {
    b.m.write_u16(kGameMode, 5);
    b.m.write_u32(0x8013D25C, 0x80261000);
    frame(0);
    EXPECT_EQ(b.m.read_u32(0x80102C84), 0u);
    frame(60, 0x0400);
    EXPECT_EQ(cursor(), 1);
    frame(61, 0x8000);
    EXPECT_EQ(b.m.read_u8(0x800E44FC), 1u);
    EXPECT_EQ(b.m.read_u32(kCurrentMessage), 0x80261000u);
    // at(0) throws when the call is absent, so the test fails there rather than reading past the
    // list.
    EXPECT_EQ(b.stand_ins.calls_of(0x800ADC98).at(0).a0, kPlayRecord1);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    // In state 5 the press of 0x0400 must be ignored; once the state reads 0, the next frame
    // closes the menu.
    b.m.write_u16(kTransitionState, 5);
    frame(62, 0x0400);
    EXPECT_EQ(cursor(), 1) << "no input during the transition out";
    b.m.write_u16(kTransitionState, 0);
    frame(90);
    EXPECT_EQ(cursor(), -1) << "play resumes";
    // Opened again: the entry is withdrawn.
    b.m.write_u16(kScreenPhase, 0);
    b.m.write_u32(kScreenClock, 0);
    b.m.write_u16(kTransitionState, 1);
    frame(0);
    // The byte at 0x800E44FC is still 1 from the first use, and this turns the flag from 0 to 1
    // although the mode is still 5.
    EXPECT_EQ(b.m.read_u32(0x80102C84), 1u);
}

TEST_F(IngameMenu, ARankedQuitShowsItsRankingPage) {
    struct Case {
        int16_t mode;
        int16_t page;
    } cases[] = {{1, 0}, {2, 3}, {5, 1}};
    for (const Case& c : cases) {
        b.m.write_u16(kGameMode, static_cast<uint16_t>(c.mode));
        // The cursor is put straight on entry 3, the quit entry, so no moves are needed.
        b.m.write_u16(kScreenPhase, 3);
        b.m.write_u16(kTextScreenPhase, 0xFFFF);
        b.m.write_u32(kScreenClock, 0);
        b.m.write_u16(kTransitionState, 1);
        b.m.write_u32(0x80112D18, c.mode == 4 ? 0 : 5000);  // a result that enters the empty table
        b.m.write_u32(0x80113328, 0x80262000);
        frame(0);
        frame(60, 0x8000);
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kTextScreenPhase)), c.page) << c.mode;
        EXPECT_EQ(b.m.read_u32(0x800E0760), 1200u);
        EXPECT_TRUE(b.stand_ins.calls_of(services::kTransitionOut).empty());
        // When the page ends, the main menu follows.
        b.stand_ins.set(0x8005C978, [](uint8_t* rdram, recomp_context*) { mem_write_u16(rdram, sx32(kTextScreenPhase), 0xFFFF); });
        b.m.write_u16(kMenuReturnChoice, 2);
        frame(61);
        EXPECT_EQ(b.m.read_u16(kMenuChoice), 2u);
        EXPECT_EQ(cursor(), -1);
        b.stand_ins.set(0x8005C978);
    }
}

TEST_F(IngameMenu, TheSecondModelStartsTwentyStepsAhead) {
    b.m.write_u16(kPlayerCount, 2);
    frame(0);
    frame(60);
    const auto draws = b.stand_ins.calls_of(services::kDrawModel);
    ASSERT_EQ(draws.size(), 3u);
    // The lead is given once: in the next frame both models advance by the same amount, which
    // keeps them 20 apart.
    EXPECT_EQ(draws[2].a1, draws[1].a1 + 20);
    frame(61);
    const auto later = b.stand_ins.calls_of(services::kDrawModel);
    EXPECT_EQ(later[2].a1, later[1].a1);
}

}  // namespace

// The stage start: the choices and what each leads to, the mode-6 series, and the mode-5 block
// scene with its cut, its black fade and the count-down of its phase.
#include <set>

#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {
namespace stage_start_test {

constexpr uint32_t kScenePart = 0x800E123E, kBlockFlag = 0x800E1242, kMainModel = 0x800E1264;
constexpr uint32_t kSecondModel = 0x800E1268;

class StageStart : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        for (uint32_t a : {0x80063F1Cu, 0x80050BFCu, 0x80057128u, 0x8006FE64u, 0x80039854u, 0x8007B038u}) {
            b.stand_ins.set(a);
        }
        b.stand_ins.set(0x8006FA28, [this](uint8_t* rdram, recomp_context* ctx) {
            // The eighth argument is kept as the strength of the black, from 0 to 255.
            black.push_back(mem_read_u32(rdram, ctx->gpr[reg::sp] + 28));
        });
        // A model also ends once its time passes 10000, whether or not a test has named it.
        b.model_ends = [this](uint32_t model, uint32_t time) { return ending.count(model) != 0 || time > 10000; };
        // Models as the maker makes them, each with the record of its animated point.
        b.stand_ins.set(services::kMakeModel, [this](uint8_t* rdram, recomp_context* ctx) {
            // The fifth argument is an address that receives the model's size. The buffer passed
            // in a0 is returned as the model, so models in separate buffers have separate
            // addresses for the ending set.
            mem_write_u32(rdram, sx32(mem_read_u32(rdram, ctx->gpr[reg::sp] + 16)), b.model_size);
            mem_write_u32(rdram, ctx->gpr[reg::a0] + 0x14, 0x80500000);
            ctx->gpr[reg::v0] = ctx->gpr[reg::a0];
        });
        b.lay_texts(0x800E11B4, 0x80250000, {"GO ON", "QUIT"});
        for (uint32_t s = 0; s < 8; ++s) b.m.write_u16(0x800E0954 + 2 * s, 0);
        b.m.write_u8(0x80109DBC, 1);
        b.m.write_u16(kOverlayState, 0);
        b.m.write_u16(kScenePending, 0);
        b.m.write_u16(kBlockFlag, 0);
    }
    void begin(uint16_t mode, uint16_t level = 0) {
        b.m.write_u16(kGameMode, mode);
        b.m.write_u16(kRoundLevel, level);
        b.m.write_u16(kScreenPhase, 0);
        b.m.write_u16(kInnerScreenPhase, 0xFFFF);
        // Calls are dropped before the first frame and so include it afterwards, while black is
        // cleared after it and starts empty.
        b.stand_ins.forget_calls();
        start(func_8005907C);
        black.clear();
    }
    std::set<uint32_t> ending;
    std::vector<uint32_t> black;
};

TEST_F(StageStart, GoingOnLeavesThroughTheTransitionTowardTheSceneWhenOneIsPending) {
    for (uint16_t pending : {0, 1}) {
        SCOPED_TRACE(pending);
        b.m.write_u16(kScenePending, pending);
        begin(1);
        frame();
        EXPECT_NE(find("GO ON"), nullptr);
        EXPECT_EQ(find("GO ON")->red, 255u);
        // Five characters of 7 make 35, so the text ends at 130.
        EXPECT_EQ(find("GO ON")->x, 130 - 35);
        // A marker word that the confirmation must copy to + 0x2C of the main model.
        b.m.write_u32(0x800EDCE8, 0x3E800000);
        frame(0x8000);
        EXPECT_EQ(effects(), std::vector<uint32_t>{3});
        EXPECT_EQ(b.m.read_u32(b.m.read_u32(kMainModel) + 0x2C), 0x3E800000u);
        EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
        b.m.write_u16(kTransitionState, 0);
        frame();
        // Phase 100 is where the stage scene begins; without a pending scene the screen closes.
        EXPECT_EQ(h(kScreenPhase), pending ? 100 : -1);
        EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);
    }
}

TEST_F(StageStart, QuittingOffersTheRankingOrReturnsToTheMenu) {
    // This result makes quitting offer the ranking. It stays set for the mode-3 case below, so
    // there the mode alone decides.
    b.stand_ins.returns(0x800658A8, 1);
    b.m.write_u16(kMenuReturnChoice, 2);
    begin(2);
    frame(0x0400);
    EXPECT_EQ(h(kScreenPhase), 1);
    frame(0x8000);
    EXPECT_EQ(h(kTextScreenPhase), 3);
    EXPECT_EQ(b.m.read_u32(0x800E0760), 1200u);
    EXPECT_EQ(h(kMenuChoice), 2);
    EXPECT_TRUE(b.stand_ins.calls_of(services::kTransitionOut).empty()) << "nothing else happens that frame";
    // Mode 3 is not ranked: the screen goes out toward the menu.
    b.m.write_u16(kTextScreenPhase, 0xFFFF);
    // The ranking left its text phase at 3; it was closed above so that it cannot take over this
    // run.
    begin(3);
    b.m.write_u16(kScreenPhase, 1);
    frame(0x8000);
    EXPECT_EQ(h(kScreenPhase), -1);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
}

TEST_F(StageStart, TheSeriesOfModeSixGoesOnThroughTheMatchResult) {
    b.m.write_u16(kScenePending, 1);
    b.m.write_u16(kStage, 2);
    b.m.write_u32(kStageAttempts, 5);
    begin(6, 3);
    frame(0x8000);
    // The press moves straight to the scene without waiting for a transition. The stage goes from
    // 2 to 3, and the attempts and level start again from 0.
    EXPECT_EQ(h(kScreenPhase), 100);
    EXPECT_EQ(h(kInnerScreenPhase), 0);
    EXPECT_EQ(h(kStage), 3);
    EXPECT_EQ(b.m.read_u32(kStageAttempts), 0u);
    EXPECT_EQ(h(kRoundLevel), 0);
    // The stage scene runs; when it ends with the match result pending, the screen starts over.
    b.stand_ins.set(0x80063F1C, [](uint8_t* rdram, recomp_context*) { mem_write_u16(rdram, sx32(kScreenPhase), 0xFFFF); });
    frame();
    EXPECT_EQ(h(kScreenPhase), 0);
    frame();
    EXPECT_EQ(b.stand_ins.calls_of(0x80050BFC).size(), 1u);
}

TEST_F(StageStart, TheBlockSceneIsCutFadesToBlackAndCountsDown) {
    begin(5, 3);
    // Level 3 gives phase 4, one more than the level, which sets how long the count-down at the
    // end lasts.
    EXPECT_EQ(h(kScreenPhase), 4);
    const uint32_t block = b.m.read_u32(kMainModel);
    frame();
    EXPECT_EQ(h(kScenePart), 0);
    b.m.write_u32(block + 0x24, 451);  // past 450: the scene is cut
    frame();
    const int32_t cut = h(kScenePart);
    // The scene part holds the clock of the cut instead of a flag, and the fade is measured from
    // it; 0 means not cut.
    EXPECT_EQ(cut, static_cast<int32_t>(b.m.read_u32(kScreenClock)));
    frame(0, 15);
    // Fifteen of thirty retraces give 127 in whole numbers.
    EXPECT_EQ(black, std::vector<uint32_t>{255 * 15 / 30});
    black.clear();
    std::vector<int16_t> phases;
    for (int k = 0; k < 5; ++k) {
        // The first step brings the fade to 30 retraces and full black. From then on each frame
        // takes one off the phase, from 4 down to -1 in five frames, with the black still drawn.
        frame(0, k == 0 ? 15 : 1);
        phases.push_back(h(kScreenPhase));
    }
    EXPECT_EQ(phases, (std::vector<int16_t>{3, 2, 1, 0, -1}));
    EXPECT_EQ(black, std::vector<uint32_t>(5, 255));
}

TEST_F(StageStart, APressCutsTheBlockSceneOnlyAfterRetrace30WithoutAnOverlay) {
    begin(5, 3);
    // The press comes at retrace 11 and is ignored; the one at 41 cuts and stores 41.
    b.m.write_u32(kScreenRetraces, 10);
    frame(0x8000);
    EXPECT_EQ(h(kScenePart), 0);
    b.m.write_u32(kScreenRetraces, 40);
    frame(0x8000);
    EXPECT_EQ(h(kScenePart), 41);
    // With an overlay requested the cut only marks the screen as confirmed.
    b.m.write_u16(kOverlayState, 1);
    begin(5, 3);
    // The model's end would otherwise bring on the cut, so this shows the overlay holding it back
    // even without a press.
    ending = {b.m.read_u32(kMainModel)};
    frame();
    EXPECT_EQ(h(kScenePart), 0);
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 1u);
}

}  // namespace stage_start_test
}  // namespace

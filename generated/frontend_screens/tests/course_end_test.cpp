// The course end: which scene plays, the black fade around it, the credits after it and the
// ranking offer with the page of the game mode.
#include <set>

#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {

constexpr uint32_t kSceneKind = 0x800E14AC, kBlack = 0x800E11FA;

class CourseEnd : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // These guest functions are replaced so that a frame runs the course end alone; 0x80048000
        // is the credits' frame, which a later test gives a body of its own.
        for (uint32_t a : {0x8006EC00u, 0x80048000u, 0x800660B8u, 0x8006EAD8u, 0x8006FE64u, 0x8007AF98u}) b.stand_ins.set(a);
        b.stand_ins.returns(0x80065EDC, 0);
        // Notes the word at sp + 28, the eighth argument of the call, which is the alpha of the
        // black. One entry is added per draw, so an empty list means no black was drawn.
        b.stand_ins.set(0x8006FA28, [this](uint8_t* rdram, recomp_context* ctx) {
            black.push_back(mem_read_u32(rdram, ctx->gpr[reg::sp] + 28));
        });
        // A model's animation counts as ended only while the model is in the ending set, so a test
        // decides when the scene is over.
        b.model_ends = [this](uint32_t model, uint32_t) { return ending.count(model) != 0; };
        b.m.write_u16(kAuxScreenPhase, 0xFFFF);
        b.m.write_u8(0x80109DBC, 1);
        b.m.write_u8(kPlayerStyles, 2);
        b.m.write_u32(kHeapStart, 0x80400000);
    }
    void begin(uint16_t mode, uint16_t stage) {
        b.m.write_u16(kGameMode, mode);
        b.m.write_u16(kStage, stage);
        b.m.write_u32(kScreenClock, 0);
        b.m.write_u32(kScreenRetraces, 0);
        b.stand_ins.forget_calls();
        screen_ = func_80057128;
        b.m.call(func_80057128);
    }
    std::set<uint32_t> ending;
    std::vector<uint32_t> black;
};

TEST_F(CourseEnd, TheSceneKindFollowsTheStage) {
    begin(5, 2);
    EXPECT_EQ(b.m.read_u16(kSceneKind), 0u);
    EXPECT_EQ(b.stand_ins.calls_of(0x800660B8).size(), 1u);
    EXPECT_EQ(b.m.read_u16(kBlack), 255u);
    // In mode 5 stage 4 selects kind 1, which skips 0x800660B8; stage 2 above selects kind 0.
    begin(5, 4);
    EXPECT_EQ(b.m.read_u16(kSceneKind), 1u);
    EXPECT_TRUE(b.stand_ins.calls_of(0x800660B8).empty());
    EXPECT_EQ(b.loads().front(), std::make_pair(0x490B10u, 0x105u));
    EXPECT_EQ(b.m.read_u16(kScreenPhase), 0u);
    // A completed run counts as a finished course too.
    b.stand_ins.returns(0x80065EDC, 127);
    begin(5, 1);
    EXPECT_EQ(b.m.read_u16(kSceneKind), 1u);
    EXPECT_EQ(b.m.read_u16(kScreenPhase), 1u);
}

TEST_F(CourseEnd, TheSceneFadesInFromBlackAndOutToTheCredits) {
    begin(1, 3);
    black.clear();
    // The black is drawn before it is lowered, 16 for each retrace: 255 is drawn and 191 is left
    // after 4. The next 20 retraces would take 320, so the level stops at 0.
    frame(0, 4);
    EXPECT_EQ(black, std::vector<uint32_t>{255});
    EXPECT_EQ(b.m.read_u16(kBlack), 255u - 64u);
    frame(0, 20);
    EXPECT_EQ(b.m.read_u16(kBlack), 0u);
    black.clear();
    frame();
    EXPECT_TRUE(black.empty());
    // The address is read after begin(), once the set-up has stored the model there. From then on
    // the black rises by 16 again: 128 after 8 retraces, full after 16.
    ending = {b.m.read_u32(0x800E1264)};
    frame(0, 8);
    EXPECT_EQ(b.m.read_u16(kBlack), 128u);
    EXPECT_EQ(h(kAuxScreenPhase), -1);
    frame(0, 8);
    EXPECT_EQ(h(kAuxScreenPhase), 0) << "the credits run next";
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);
}

TEST_F(CourseEnd, AfterTheCreditsTheResultIsOfferedToTheRanking) {
    const struct {
        uint16_t mode, stage;
        int16_t page;
        uint32_t value;
    } cases[] = {{1, 9, 0, 777}, {2, 0, 3, 777}, {4, 0, 2, 12}, {5, 4, 1, 777}, {5, 3, -1, 0}, {6, 4, -1, 0}};
    b.stand_ins.returns(0x800658A8, 1);
    b.m.write_u32(0x80112D18, 777);
    b.m.write_u32(0x80112D2C, 12 * 60 + 59);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode * 100 + c.stage);
        b.m.write_u16(kGameMode, c.mode);
        b.m.write_u16(kStage, c.stage);
        b.m.write_u16(kTextScreenPhase, 0xFFFF);
        b.m.write_u32(0x800E0760, 0);
        b.m.write_u16(kAuxScreenPhase, 0);
        b.stand_ins.set(0x80048000, [](uint8_t* rdram, recomp_context*) { mem_write_u16(rdram, sx32(kAuxScreenPhase), 0xFFFF); });
        screen_ = func_80057128;
        frame();
        const auto offers = b.stand_ins.calls_of(0x800658A8);
        EXPECT_EQ(offers.size(), c.page >= 0 ? 1u : 0u);
        if (!offers.empty()) {
            EXPECT_EQ(offers[0].a2, c.value);
        }
        EXPECT_EQ(h(kTextScreenPhase), c.page);
        EXPECT_EQ(b.m.read_u32(0x800E0760), c.page >= 0 ? 1200u : 0u);
        EXPECT_EQ(h(kScreenPhase), -1);
    }
}

}  // namespace

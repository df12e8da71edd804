#include <gtest/gtest.h>

#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "generated/testing/stand_ins.h"
#include "runtime/message_queue.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;

namespace {

// Shell routines the dispatcher calls that live in other files of the shell: the binary links
// with --wrap on their mangled names, and these record their calls.
std::vector<uint32_t> g_shell_calls;
// One filled rectangle as the wrapper below receives it: corners from the four argument registers,
// colour and alpha from the stack.
struct Rectangle {
    int32_t x0, y0, x1, y1;
    uint32_t r, g, b, a;
};
std::vector<Rectangle> g_rectangles;

}  // namespace

// The in-game menu is translated: the tests' stand-in reaches it through a link-time seam.

#define RECORDING_WRAP(address)                                                                  \
    extern "C" void __wrap__Z13func_##address##PhP14recomp_context(uint8_t*, recomp_context*) { \
        g_shell_calls.push_back(0x##address);                                                   \
    }
// The 13 in the mangled name counts the characters of func_ plus eight digits, so the macro serves
// addresses of exactly that length. The wrapped routines do nothing but log their address; their
// usual effects never reach guest memory in these tests.
RECORDING_WRAP(8006EC00)
RECORDING_WRAP(8006F52C)
RECORDING_WRAP(800685FC)
RECORDING_WRAP(800660B8)

extern "C" void __wrap__Z13func_8006FA28PhP14recomp_context(uint8_t* rdram, recomp_context* ctx) {
    const int64_t sp = ctx->gpr[reg::sp];
    g_rectangles.push_back({static_cast<int32_t>(ctx->gpr[reg::a0]), static_cast<int32_t>(ctx->gpr[reg::a1]),
                            static_cast<int32_t>(ctx->gpr[reg::a2]), static_cast<int32_t>(ctx->gpr[reg::a3]),
                            mem_read_u32(rdram, sp + 16), mem_read_u32(rdram, sp + 20), mem_read_u32(rdram, sp + 24),
                            mem_read_u32(rdram, sp + 28)});
}

namespace {

constexpr uint32_t kRecord = 0x800FACC0;
constexpr uint32_t kData = kRecord + 0x68;
constexpr uint32_t kWon = 9174;
// A halfword offset into a play record; nonzero marks the player as the loser of the round.
constexpr uint32_t kLost = 9178;

// The screens and services the dispatcher calls, by guest address.
constexpr uint32_t kResetScreen = 0x8005C410;
constexpr uint32_t kFaultScreen = 0x80064EBC;
constexpr uint32_t kMainMenu = 0x8004C7E8;
constexpr uint32_t kIngameMenu = 0x8003FE3C;
constexpr uint32_t kStageStart = 0x8005907C;
constexpr uint32_t kCourseEnd = 0x80057128;
constexpr uint32_t kStatistics = 0x8004FBF8;
constexpr uint32_t kGameOver = 0x80058100;
constexpr uint32_t kVersusResult = 0x8005AFE8;
constexpr uint32_t kSlotRanking = 0x80052F68;
constexpr uint32_t kMatchResult = 0x80050BFC;
constexpr uint32_t kStartGame = 0x800CC6E0;
constexpr uint32_t kGameplayFrame = 0x800CD3B8;

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        g_shell_calls.clear();
        g_rectangles.clear();
        // The precedence test calls SetUp again for each of its cases, so the machine is replaced
        // here; otherwise words set by one case would leak into the next.
        b.m = vantorelium::testkit::GuestMachine();
        b.install_services();
        for (uint32_t a : std::initializer_list<uint32_t>{kResetScreen, kFaultScreen, kMainMenu, kIngameMenu, kStageStart, kCourseEnd, kStatistics,
                           kGameOver, kVersusResult, kSlotRanking, kMatchResult, kStartGame, kGameplayFrame,
                           0x8003E724u, 0x800B7E3Cu, 0x800ACB94u, 0x800ADCF0u}) {
            b.stand_ins.set(a);
        }
        b.stand_ins.returns(0x80081E90, 0);
        b.stand_ins.returns(0x800B9134, 0);
        b.stand_ins.returns(0x80089C40, 1);
        b.stand_ins.returns(0x80089D04, 1);
        b.stand_ins.returns(0x80089D60, 10);
        b.m.write_u32(kRecord + 0x18E8, 0x80200000);
        b.m.write_u32(kRecord + 0x18EC, 0x80210000);
        b.m.write_u32(kRecord + 0x1910, 0x80300000);
        b.m.write_u32(0x800DF75C, 0x80010000);
        // In play: start-up done, no menu, a one-player game in mode 1.
        b.m.write_u16(kStartupDone, 1);
        // In this word and the two phase words below, 0xFFFF means that no menu is chosen and no
        // screen is open.
        b.m.write_u16(kMenuChoice, 0xFFFF);
        b.m.write_u16(kGameMode, 1);
        b.m.write_u16(kPlayerCount, 1);
        b.m.write_u16(kScreenPhase, 0xFFFF);
        b.m.write_u16(kInnerScreenPhase, 0xFFFF);
        b.m.write_u32(kSceneryModel, 0x80280000);
        // 100 steps lie beyond the fade-in of 30 and short of the demonstration's end at 1800, so
        // by default no fade rectangle is drawn.
        b.m.write_u32(kPlaySteps, 100);
        b.m.write_u32(kFrameSerial, 5);
    }
    void dispatch() {
        b.stand_ins.forget_calls();
        g_shell_calls.clear();
        g_rectangles.clear();
        b.m.set_args({kData, kRecord});
        b.m.call(func_80070118);
    }
    // The screens (and the gameplay frame) this dispatch ran, in order.
    std::vector<uint32_t> ran() const {
        std::vector<uint32_t> out;
        for (const auto& c : b.stand_ins.calls()) {
            switch (c.address) {
                case kResetScreen: case kFaultScreen: case kMainMenu: case kIngameMenu: case kStageStart:
                case kCourseEnd: case kStatistics: case kGameOver: case kVersusResult: case kSlotRanking:
                case kMatchResult: case kGameplayFrame:
                    out.push_back(c.address);
                    break;
                default:
                    break;
            }
        }
        return out;
    }
    ShellBench b;
};

TEST_F(Dispatcher, RunsOneThingInOrderOfPrecedence) {
    // Where a case raises two requests at once, the winner ranks higher. Read downwards, the cases
    // give the order: reset, fault report, start-up, menu, in-game menu, overlay, play.
    struct Case {
        const char* what;
        std::function<void(ShellBench&)> set;
        std::vector<uint32_t> ran;
        bool startup;
    } cases[] = {
        {"play", [](ShellBench&) {}, {kGameplayFrame}, false},
        {"reset request", [](ShellBench& b) { b.m.write_u16(kResetScreenRequest, 1); }, {kResetScreen}, false},
        {"reset button with a controller",
         [](ShellBench& b) {
             // The reset button counts only with a controller present; the next case sets the same
             // flag without one and play goes on.
             b.m.write_u32(kPreNmiFlag, 1);
             b.m.write_u8(kControllerMask, 1);
             b.m.write_u32(kFaultReportActive, 1);
         },
         {kResetScreen}, false},
        {"reset button without a controller", [](ShellBench& b) { b.m.write_u32(kPreNmiFlag, 1); }, {kGameplayFrame},
         false},
        {"fault over start-up",
         [](ShellBench& b) {
             b.m.write_u32(kFaultReportActive, 1);
             b.m.write_u16(kStartupDone, 0);
         },
         {kFaultScreen}, false},
        {"start-up over menu",
         [](ShellBench& b) {
             b.m.write_u16(kStartupDone, 0);
             b.m.write_u16(kMenuChoice, 0);
         },
         {}, true},
        {"menu over in-game menu",
         [](ShellBench& b) {
             b.m.write_u16(kMenuChoice, 2);
             b.m.write_u16(kIngameMenuRequest, 1);
         },
         {kMainMenu}, false},
        {"in-game menu over overlay",
         [](ShellBench& b) {
             b.m.write_u16(kIngameMenuRequest, 1);
             b.m.write_u16(kOverlayState, 1);
         },
         {kIngameMenu}, false},
    };
    for (const Case& c : cases) {
        SetUp();
        c.set(b);
        dispatch();
        EXPECT_EQ(ran(), c.ran) << c.what;
        EXPECT_EQ(std::count(g_shell_calls.begin(), g_shell_calls.end(), 0x800685FCu), c.startup ? 1 : 0) << c.what;
        // Every screen but the gameplay frame is preceded by the front-end preparation.
        const bool screen = !c.ran.empty() && c.ran[0] != kGameplayFrame;
        EXPECT_EQ(std::count(g_shell_calls.begin(), g_shell_calls.end(), 0x8006EC00u), screen || c.startup ? 1 : 0)
            << c.what;
        EXPECT_EQ(b.m.read_u32(kCurrentFrameRecord), kRecord);
        EXPECT_EQ(b.m.read_u32(kDisplayListStart), 0x80200000u);
    }
}

TEST_F(Dispatcher, TheFaultScreenIsAllThatRunsOnceAThreadFaulted) {
    b.m.write_u32(kFaultReportActive, 1);
    b.m.write_u32(kFaultScreenRestart, 1);
    b.m.write_u32(kScreenClock, 50);
    for (int k = 0; k < 3; ++k) {
        dispatch();
        EXPECT_EQ(ran(), std::vector<uint32_t>{kFaultScreen});
        b.m.write_u16(kMenuChoice, 0);
    }
    EXPECT_EQ(b.m.read_u32(kFaultScreenRestart), 0u);
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);
}

TEST_F(Dispatcher, TheInGameMenuStartsAndItsEndClearsTheRequest) {
    b.m.write_u16(kIngameMenuRequest, 1);
    b.m.write_u32(kScreenClock, 9);
    // The first dispatch opens the screen: phase and clock both go to 0, while the request stays
    // up for as long as the screen runs.
    dispatch();
    EXPECT_EQ(b.m.read_u16(kScreenPhase), 0u);
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);
    EXPECT_EQ(b.m.read_u16(kIngameMenuRequest), 1u);
    b.stand_ins.set(kIngameMenu, [](uint8_t* rdram, recomp_context*) { mem_write_u16(rdram, sx32(kScreenPhase), 0xFFFF); });
    dispatch();
    EXPECT_EQ(b.m.read_u16(kIngameMenuRequest), 0u);
}

TEST_F(Dispatcher, ABlankSaveStartsTheFirstGameOfModeThree) {
    b.m.write_u8(kBlankSaveStart, 4);
    // Choice 0 alone would lead to the menu; the blank-save start takes its place, and play
    // already runs in this dispatch.
    b.m.write_u16(kMenuChoice, 0);
    b.m.write_u8(kSlotPorts, 2);
    b.m.write_u16(kGameMode, 1);
    dispatch();
    EXPECT_EQ(b.m.read_u8(kBlankSaveStart), 0u);
    EXPECT_EQ(b.m.read_u16(kGameMode), 3u);
    // The slot's port 2 becomes the player's port, the field that the sample tests below match
    // against.
    EXPECT_EQ(b.m.read_u8(kPlayRecord1 + 0x3100), 2u);
    EXPECT_EQ(b.m.read_u32(kPlayRecord1 + 0x3108), 0x800EDA98u);
    EXPECT_EQ(b.m.read_u16(kPlayRecord1 + 9126), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(kStartGame).size(), 1u);
    EXPECT_EQ(ran(), std::vector<uint32_t>{kGameplayFrame});
}

TEST_F(Dispatcher, PlayFrameFadesInOverTheFirstThirtySteps) {
    struct Case {
        uint32_t steps;
        std::vector<uint32_t> alphas;
    } cases[] = {{0, {255}}, {29, {8}}, {30, {}}};
    // The expected alphas follow (30 - steps) x 255 / 30: 29 gives 8, and at 30 nothing is left to
    // draw.
    for (const Case& c : cases) {
        b.m.write_u32(kPlaySteps, c.steps);
        b.m.write_u16(0x800E23BC, 1);  // scenery drawn without the backdrop matrices
        dispatch();
        std::vector<uint32_t> alphas;
        for (const auto& r : g_rectangles) alphas.push_back(r.a);
        EXPECT_EQ(alphas, c.alphas) << c.steps;
        EXPECT_TRUE(b.stand_ins.calls_of(0x800B7E3C).empty());
    }
}

TEST_F(Dispatcher, ADemonstrationFadesOutAndReturnsToTheStartUp) {
    b.m.write_u16(kGameMode, 10);
    b.m.write_u16(kMenuReturnChoice, 2);
    struct Case {
        uint32_t steps;
        uint32_t alpha;
        bool returns;
    } cases[] = {{1800, 0, false}, {1801, 8, false}, {1831, 248, false}, {1832, 255, true}};
    // Past 1800 the cover gains 8 per step: 1831 gives 31 x 8 = 248, and 1832 would give 256, is
    // held at 255 and ends the demonstration. The flags are set back in the loop because that
    // ending changes them.
    for (const Case& c : cases) {
        b.m.write_u16(kStartupDone, 1);
        b.m.write_u16(kMenuChoice, 0xFFFF);
        b.m.write_u32(kPlaySteps, c.steps);
        dispatch();
        if (c.alpha == 0) {
            EXPECT_TRUE(g_rectangles.empty());
        } else {
            ASSERT_EQ(g_rectangles.size(), 1u);
            EXPECT_EQ(g_rectangles[0].a, c.alpha);
        }
        EXPECT_EQ(b.m.read_u16(kStartupDone), c.returns ? 0u : 1u) << c.steps;
        EXPECT_EQ(b.m.read_u16(kMenuChoice), c.returns ? 2u : 0xFFFFu);
    }
}

TEST_F(Dispatcher, TwoPlayerBackgroundFlashesRedAndFades) {
    b.m.write_u16(kPlayerCount, 2);
    b.m.write_bytes(kVsBackdropColours, {100, 200, 40, 8, 12, 255});
    b.m.write_u16(kFlashLeft, 255);
    b.m.write_u16(kFrameSteps, 2);
    dispatch();
    ASSERT_EQ(g_rectangles.size(), 2u);
    // A full flash of 255 paints the left half at half strength, 127. The right half is not
    // flashing and shows a quarter of its own colour: 8, 12, 255 gives 2, 3, 63.
    EXPECT_EQ(std::vector<uint32_t>({g_rectangles[0].r, g_rectangles[0].g, g_rectangles[0].b}),
              std::vector<uint32_t>({127, 0, 0}));
    EXPECT_EQ(g_rectangles[0].x1, 159);
    EXPECT_EQ(std::vector<uint32_t>({g_rectangles[1].r, g_rectangles[1].g, g_rectangles[1].b}),
              std::vector<uint32_t>({2, 3, 63}));
    EXPECT_EQ(g_rectangles[1].x0, 160);
    // Two frame steps take 8 each: 255 - 16 = 239. From 5 the same 16 stops at 0 instead of
    // wrapping round.
    EXPECT_EQ(b.m.read_u16(kFlashLeft), 239u);
    b.m.write_u16(kFlashLeft, 5);
    dispatch();
    EXPECT_EQ(b.m.read_u16(kFlashLeft), 0u);
}

TEST_F(Dispatcher, AThreeWinMatchKeepsTheTalliesAndStreaks) {
    b.m.write_u16(kPlayerCount, 2);
    b.m.write_u16(0x800E08A8, 3);
    b.m.write_u32(kPlayer1Slot, 2);
    b.m.write_u32(kPlayer2Slot, 5);
    b.m.write_u32(kSeatCount, 2);
    // Writes state 1 by hand, which skips the screens between rounds. An undecided match answers
    // 100 and a decided one 2.
    auto round = [&](bool player1_wins) {
        b.m.write_u16(kResultState, 1);
        b.m.write_u16(kPlayRecord1 + kLost, player1_wins ? 0 : 1);
        dispatch();
        return b.m.read_u16(kResultState);
    };
    // Four rounds with one loss in between: three wins to one ends the match for either side.
    auto match = [&](bool player1_wins) {
        EXPECT_EQ(round(player1_wins), 100u);
        EXPECT_EQ(round(!player1_wins), 100u);
        EXPECT_EQ(round(player1_wins), 100u);
        EXPECT_EQ(round(player1_wins), 2u);  // the third win ends the match
        EXPECT_EQ(ran(), std::vector<uint32_t>{kVersusResult});
    };
    match(true);
    // The round wins start again from 0, while the tallies indexed by slot stay: one win for slot
    // 2, one defeat for slot 5.
    EXPECT_EQ(b.m.read_u16(0x800E08AC), 0u);
    EXPECT_EQ(b.m.read_u16(0x800E08B0), 0u);
    EXPECT_EQ(b.m.read_u32(0x800E07EC + 4 * 2), 1u);
    EXPECT_EQ(b.m.read_u32(0x800E080C + 4 * 5), 1u);
    // This pair holds the slot that won last and the length of its streak.
    EXPECT_EQ(b.m.read_u32(0x801026A8), 2u);
    EXPECT_EQ(b.m.read_u32(0x801026AC), 1u);
    EXPECT_EQ(b.m.read_u32(kSeatNext), 1u);
    EXPECT_EQ(b.m.read_u32(kStageAttempts), 4u);
    match(true);
    EXPECT_EQ(b.m.read_u32(0x801026AC), 2u);
    EXPECT_EQ(b.m.read_u32(0x800E082C + 4 * 2), 2u);
    EXPECT_EQ(b.m.read_u32(kSeatNext), 0u);  // the rotation is through: the level rises
    EXPECT_EQ(b.m.read_u16(kRoundLevel), 1u);
    match(false);
    EXPECT_EQ(b.m.read_u32(0x801026AC), 1u);
    EXPECT_EQ(b.m.read_u32(0x801026A8), 5u);
    EXPECT_EQ(b.m.read_u32(0x800E082C + 4 * 2), 2u);  // the best streak never drops
    EXPECT_EQ(b.m.read_u32(0x800E082C + 4 * 5), 1u);

    // After the match: versus result, slot ranking, match result, then play.
    b.stand_ins.set(kVersusResult, [](uint8_t* rdram, recomp_context*) { mem_write_u16(rdram, sx32(kScreenPhase), 0xFFFF); });
    b.stand_ins.set(kSlotRanking, [](uint8_t* rdram, recomp_context*) { mem_write_u16(rdram, sx32(kScreenPhase), 0xFFFF); });
    b.stand_ins.set(kMatchResult, [](uint8_t* rdram, recomp_context*) { mem_write_u16(rdram, sx32(kScreenPhase), 0xFFFF); });
    // Each dispatch enters one screen, sees its phase closed and moves the state one on: 2, 3, 4,
    // then 0.
    dispatch();
    EXPECT_EQ(b.m.read_u16(kResultState), 3u);
    dispatch();
    EXPECT_EQ(b.m.read_u16(kResultState), 4u);
    dispatch();
    EXPECT_EQ(b.m.read_u16(kResultState), 0u);
    EXPECT_EQ(b.m.read_u32(kFrameSerial), 0u);
}

TEST_F(Dispatcher, ARoundEndLeadsThroughStatisticsToTheNextRound) {
    b.m.write_u16(kPlayerCount, 2);
    b.m.write_u16(0x800E08A8, 3);
    b.m.write_u16(kResultState, 1);
    b.stand_ins.set(kVersusResult, [](uint8_t* rdram, recomp_context*) { mem_write_u16(rdram, sx32(kScreenPhase), 0xFFFF); });
    dispatch();
    EXPECT_EQ(b.m.read_u16(kResultState), 101u);
    EXPECT_EQ(b.m.read_u16(kInnerScreenPhase), 0u);
    // Statistics signals its end through the inner phase word, not the outer one used by the other
    // screens here.
    b.stand_ins.set(kStatistics, [](uint8_t* rdram, recomp_context*) { mem_write_u16(rdram, sx32(kInnerScreenPhase), 0xFFFF); });
    dispatch();
    EXPECT_EQ(ran(), std::vector<uint32_t>{kStatistics});
    EXPECT_EQ(b.m.read_u16(kResultState), 0u);
    EXPECT_EQ(b.stand_ins.calls_of(kStartGame).size(), 1u);
}

TEST_F(Dispatcher, AGameEndDuringTheOverlayRunsTheBookkeepingAtOnce) {
    b.m.write_u16(kOverlayState, 2);
    b.m.write_u16(kScreenPhase, 0);
    b.m.write_u16(kPlayRecord1 + kLost, 1);
    b.m.write_u32(0x8013FAC0, 7);
    dispatch();
    EXPECT_EQ(b.m.read_u16(kOverlayState), 0u);
    EXPECT_EQ(b.m.read_u32(0x8013FAC0), 0u);
    // The overlay is dropped and the lost game is booked in the same dispatch: state 2, one
    // attempt, and the game-over screen already running.
    EXPECT_EQ(b.m.read_u16(kResultState), 2u);
    EXPECT_EQ(b.m.read_u32(kStageAttempts), 1u);
    EXPECT_EQ(ran(), std::vector<uint32_t>{kGameOver});
}

TEST_F(Dispatcher, TheOverlayLeadsToTheNextStage) {
    b.m.write_u16(kOverlayState, 1);
    b.m.write_u16(kScenePending, 1);
    b.m.write_u16(kStage, 3);
    b.m.write_u16(kRoundLevel, 4);
    dispatch();
    EXPECT_EQ(g_shell_calls, (std::vector<uint32_t>{0x800660B8, 0x8006EC00}));  // record, then the screen
    // The level survives until the next stage begins; only after the stage screen closes is it set
    // to 0 and the stage raised from 3 to 4.
    EXPECT_EQ(b.m.read_u16(kRoundLevel), 4u);
    EXPECT_EQ(b.m.read_u16(kOverlayState), 2u);
    EXPECT_EQ(ran(), std::vector<uint32_t>{kStageStart});
    b.stand_ins.set(kStageStart, [](uint8_t* rdram, recomp_context*) { mem_write_u16(rdram, sx32(kScreenPhase), 0xFFFF); });
    dispatch();
    EXPECT_EQ(b.m.read_u16(kStage), 4u);
    EXPECT_EQ(b.m.read_u16(kOverlayState), 0u);
    EXPECT_EQ(b.m.read_u16(kRoundLevel), 0u);
    EXPECT_EQ(b.stand_ins.calls_of(kStartGame).size(), 1u);

    // Any other overlay value ends in the menu.
    b.m.write_u16(kOverlayState, 9);
    b.m.write_u16(kMenuReturnChoice, 3);
    dispatch();
    EXPECT_EQ(b.m.read_u16(kMenuChoice), 3u);
    EXPECT_EQ(b.m.read_u16(kOverlayState), 0u);
    EXPECT_EQ(b.m.read_u16(kGameTypeChoice), 0xFFFFu);
}

TEST_F(Dispatcher, SamplesAreHandedOnPortByPort) {
    b.m.write_u8(kControllerMask, 0b0101);
    // The ring has 180 rows. Reading from 178 up to the write row 1 takes rows 178, 179 and 0; row
    // 1 itself is not handed on.
    b.m.write_u16(kSampleRead, 178);
    b.m.write_u16(kSampleWrite, 1);
    for (uint32_t row : {178u, 179u, 0u}) {
        // Each value encodes its row and port, so 178 x 4 + 2 = 714 can only be port 2 of row 178.
        for (uint32_t p = 0; p < 4; ++p) b.m.write_u16(kSampleButtons + 8 * row + 2 * p, static_cast<uint16_t>(row * 4 + p));
    }
    b.m.write_u16(kPlayRecord1 + 9120, 1);
    b.m.write_u8(kPlayRecord1 + 0x3100, 2);
    b.m.write_u8(kPlayRecord2 + 0x3100, 0xFF);
    b.stand_ins.set(0x800ACB94, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = ctx->gpr[reg::a0]; });
    dispatch();
    const auto steps = b.stand_ins.calls_of(0x800ACB94);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].a0, 178u * 4 + 2);
    EXPECT_EQ(steps[2].a0, 0u * 4 + 2);
    EXPECT_EQ(b.m.read_u16(kSampleRead), 1u);
}

TEST_F(Dispatcher, ButtonsTravelFromTheControllerThroughTheRingToThePlayer) {
    vantorelium::osCreateMesgQueue(b.m.rdram(), 0x80250000, 0x80250100, 8);
    b.m.write_u32(0x800FE178, 0x80250000);
    // The second frame record lies 0x1918 bytes after the first and needs its own buffers, since
    // driving several frames uses both.
    b.m.write_u32(0x800FACC0 + 0x1918 + 0x18E8, 0x80220000);
    b.m.write_u32(0x800FACC0 + 0x1918 + 0x1910, 0x80340000);
    b.m.write_u8(kControllerMask, 0b0011);
    b.m.write_u16(0x800E171C, 0xFFFF);  // no port converted yet
    b.m.write_u16(0x800E1718, 0xFFFF);
    b.m.write_u16(kPlayRecord1 + 9120, 1);
    b.m.write_u8(kPlayRecord1 + 0x3100, 1);
    b.m.write_u8(kPlayRecord2 + 0x3100, 0xFF);
    std::vector<uint32_t> seen;
    b.stand_ins.set(0x800ACB94, [&seen](uint8_t*, recomp_context* ctx) {
        seen.push_back(static_cast<uint32_t>(ctx->gpr[reg::a0]));
        ctx->gpr[reg::v0] = ctx->gpr[reg::a0];
    });
    // Two reads are only stored, not played; the count runs down to 0 and seen stays empty.
    b.m.write_u16(kSampleStoreOnly, 2);
    b.drive_frame(2, {0x0000, 0x0100});  // two reads of port 0 pass straight to the players
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(b.m.read_u16(kSampleStoreOnly), 0u);
    // The first recorded read (port 1, 0x0100) made port 1 the one that opens rows. Three more
    // retraces complete three rows; the fourth is still being filled.
    b.m.write_u16(kStageModelState, 0xFFFF);
    b.drive_frame(3, {0x0000, 0x8000});
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x0100, 0x8000, 0x8000}));
    EXPECT_EQ(b.m.read_u16(kPlayRecord1 + 9164), 0x8000u);
    EXPECT_EQ(b.m.read_u16(kSampleRead), b.m.read_u16(kSampleWrite));
    // The word at offset 8 of a queue is its count of messages, read only after the pending
    // external ones are drained.
    vantorelium::drain_external_messages(b.m.rdram());
    EXPECT_EQ(b.m.read_u32(0x80250000 + 8), 2u);  // both frames' tasks reached the scheduler
}

TEST_F(Dispatcher, OneSampleEndsDemosPausesAndStoresDuringLoads) {
    auto sample = [&](uint32_t now, uint32_t before, uint32_t port) {
        b.stand_ins.forget_calls();
        b.m.set_args({now, before, port});
        b.m.call(func_8006E418);
    };
    b.m.write_u8(kPlayRecord1 + 0x3100, 1);
    b.m.write_u8(kPlayRecord2 + 0x3100, 0xFF);
    b.m.write_u16(kPlayRecord1 + 9120, 1);
    // While this count is above 0 a sample is kept as the player's last buttons, but the step
    // routine is not called.
    b.m.write_u16(kSampleStoreOnly, 3);
    sample(0x0020, 0, 1);
    EXPECT_EQ(b.m.read_u16(kPlayRecord1 + 9164), 0x20u);
    EXPECT_TRUE(b.stand_ins.calls_of(0x800ACB94).empty());
    b.m.write_u16(kSampleStoreOnly, 0);

    b.m.write_u16(kStageModelState, 0xFFFF);
    sample(0x1000, 0, 1);
    EXPECT_EQ(b.m.read_u16(kIngameMenuRequest), 1u);
    EXPECT_EQ(b.m.read_u16(0x800DFE00), 1u);
    b.m.write_u16(kIngameMenuRequest, 0);
    // A press counts as new only when the bit is set now and was clear before. The held button
    // goes to the step routine as play input instead.
    sample(0x1000, 0x1000, 1);  // held, not newly pressed
    EXPECT_EQ(b.m.read_u16(kIngameMenuRequest), 0u);
    EXPECT_EQ(b.stand_ins.calls_of(0x800ACB94).size(), 1u);

    b.m.write_u16(kGameMode, 10);
    b.m.write_u16(kMenuReturnChoice, 1);
    // Port 3 belongs to neither player; the sample still ends the demonstration and brings up the
    // return choice.
    sample(0x0001, 0, 3);  // any button on any port ends a demonstration
    EXPECT_EQ(b.m.read_u16(kMenuChoice), 1u);
}

}  // namespace

/*
 * Drives the start-up frame routine func_800685FC through the logos, the screen without a
 * controller, the title and the model sequence that replaces the tenth title. The frame helper
 * writes the retrace count and the buttons before each call, so a test jumps straight to the
 * retraces where something changes. Four guest functions are swapped for wrappers that do nothing
 * but count or log into globals. Later frames depend on frame 0, which starts the music and sets
 * up the models they read.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;
namespace services = vantorelium::testkit::shell_services;

namespace {

// Kept outside the fixture because the wrappers are plain functions with no access to it; SetUp
// has to reset the counters for each test.
int g_save_checks = 0;
int g_snapshots = 0;
std::vector<uint32_t> g_black_alphas;

}  // namespace

// The linker's wrap option sends calls of the mangled name to its __wrap_ twin. extern "C" keeps
// the spelling exact, and inside the unnamed namespace the function would not be visible to the
// linker.
extern "C" void __wrap__Z13func_80067434PhP14recomp_context(uint8_t*, recomp_context*) { ++g_save_checks; }
extern "C" void __wrap__Z13func_8006F894PhP14recomp_context(uint8_t*, recomp_context*) { ++g_snapshots; }
extern "C" void __wrap__Z13func_8006FE64PhP14recomp_context(uint8_t*, recomp_context*) {}
extern "C" void __wrap__Z13func_8006FA28PhP14recomp_context(uint8_t* rdram, recomp_context* ctx) {
    // In the MIPS o32 convention the fifth argument lies at sp + 16, so sp + 28 is the eighth,
    // here the alpha.
    g_black_alphas.push_back(mem_read_u32(rdram, ctx->gpr[reg::sp] + 28));
}

namespace {

constexpr uint32_t kTitleCount = 0x800E16B8;
constexpr uint32_t kSaveCheckStarted = 0x800E160C;
// These two words hold guest addresses, so tests read the pointer first and then a field of the
// model.
constexpr uint32_t kModel1 = 0x800E166C;
constexpr uint32_t kModel2 = 0x800E1670;

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        g_save_checks = 0;
        g_snapshots = 0;
        b.install_services();
        b.m.write_u32(kHeapTop, 0x80100000);
        b.m.write_u32(kFrontHeapMark, 0x80100000);
        b.m.write_u8(kControllerMask, 1);
        b.m.write_u32(kDisplayListHead, 0x80200000);
    }
    // One start-up frame at retrace count `retraces`.
    void frame(int32_t retraces, uint32_t buttons = 0) {
        // Cleared on each frame, so that the last entry belongs to the frame just run.
        g_black_alphas.clear();
        b.m.write_u32(kScreenRetraces, static_cast<uint32_t>(retraces));
        b.m.write_u32(kButtonsPressed, buttons);
        b.m.call(func_800685FC);
    }
    ShellBench b;
};

TEST_F(Startup, TheLogoPartReadsTheSaveAndSkipsOnlyFromRetrace250) {
    frame(0);
    EXPECT_EQ(b.stand_ins.calls_of(services::kEepromRead).size(), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kStartTrack).at(0).a0, 297u);
    // Five bits for each colour and one for alpha, all set: 0xF800 | 0x07C0 | 0x003E | 1 = 0xFFFF,
    // which is opaque white.
    EXPECT_EQ(b.m.read_u16(0x801026C8 + 2 * 255), (31u << 11 | 31u << 6 | 31u << 1 | 1));
    frame(249, 0x8000);
    EXPECT_EQ(g_save_checks, 0);
    // A press at 250 is late enough, but it has no effect while the read is pending and is not
    // kept for later; the test presses again at 251.
    b.m.write_u8(kEepromReadPending, 1);
    frame(250, 0x8000);
    EXPECT_EQ(g_save_checks, 0) << "the save has not arrived yet";
    b.m.write_u8(kEepromReadPending, 0);
    frame(251, 0x1000);
    EXPECT_EQ(g_save_checks, 1);
    EXPECT_EQ(b.stand_ins.calls_of(services::kResumeEffects).at(0).a0, 0x8010B358u);
    // The fade runs for 40 retraces from the press at 251, so 271 is half-way and 291 is the end.
    frame(271);
    EXPECT_EQ(g_black_alphas.back(), 127u);  // 20 x 255 / 40
    EXPECT_EQ(b.m.read_u16(kStartupLogosDone), 0u);
    frame(291);
    EXPECT_EQ(b.m.read_u16(kStartupLogosDone), 1u);
    EXPECT_EQ(b.m.read_u32(kHeapTop), 0x80100000u);
    EXPECT_EQ(g_save_checks, 1);
}

TEST_F(Startup, TheNaturalEndWaitsForALateSaveRead) {
    // Models report their end from time 700 on, which the jumps of 800 retraces pass each time.
    b.model_ends = [](uint32_t, uint32_t time) { return time >= 700; };
    frame(0);
    b.m.write_u8(kEepromReadPending, 1);
    frame(800);  // model 1 runs through
    EXPECT_EQ(b.m.read_u32(b.m.read_u32(kModel1) + 0x24), 10000u);
    frame(1600);  // model 2 runs through while the read is still pending
    EXPECT_EQ(g_save_checks, 0);
    frame(1601);
    EXPECT_EQ(g_save_checks, 0);
    b.m.write_u8(kEepromReadPending, 0);
    frame(1602);
    EXPECT_EQ(g_save_checks, 1);
    // The time noted is the frame on which the read had finished, 1602, and not 1600, when the
    // model ended.
    EXPECT_EQ(b.m.read_u32(0x800E1658), 1602u);
}

TEST_F(Startup, WithoutAControllerOnlyTheNoControllerScreenRuns) {
    b.m.write_u8(kControllerMask, 0);
    for (int32_t r : {0, 5, 10, 5000}) frame(r);
    EXPECT_TRUE(b.stand_ins.calls_of(services::kEepromRead).empty());
    EXPECT_EQ(g_save_checks, 0);
    EXPECT_EQ(b.m.read_u16(kStartupLogosDone), 0u);
    // Three strings for each of the four frames; the fade target likewise drops by 16 a frame,
    // from 255 to 191.
    EXPECT_EQ(b.stand_ins.calls_of(services::kString1).size(), 12u);
    EXPECT_EQ(b.m.read_u16(kTextFadeTarget), 255u - 4 * 16);
}

class Title : public Startup {
protected:
    void SetUp() override {
        // The base set-up comes first, since it installs the services and resets the counters the
        // title tests use.
        Startup::SetUp();
        b.m.write_u16(kStartupLogosDone, 1);
        b.m.write_u16(kTransitionState, 1);
    }
};

TEST_F(Title, LeavesOnAButtonFromRetrace240OrByItselfAt901) {
    frame(0);
    EXPECT_EQ(g_snapshots, 1);
    EXPECT_EQ(b.stand_ins.calls_of(services::kStartTrack).at(0).a0, 308u);
    EXPECT_EQ(b.m.read_u16(kTransitionState), 4u);
    // The first title frame leaves the transition in state 4, and the test itself puts it back to
    // 1 before the later frames.
    b.m.write_u16(kTransitionState, 1);
    frame(239, 0x8000);
    EXPECT_EQ(b.m.read_u16(kStartupDone), 0u);
    frame(240, 0x8000);
    EXPECT_EQ(b.m.read_u16(kStartupDone), 1u);
    EXPECT_EQ(b.m.read_u16(kTitleCount), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kFirstPort).size(), 1u);

    b.m.write_u16(kStartupDone, 0);
    // Clearing the done flag and the timer starts a second title, this time left to run out
    // without a button.
    b.m.write_u32(kStartupTimer, 0);
    frame(0);
    b.m.write_u16(kTransitionState, 1);
    frame(900);
    EXPECT_EQ(b.m.read_u16(kStartupDone), 0u);
    frame(901);
    EXPECT_EQ(b.m.read_u16(kStartupDone), 1u);
}

TEST_F(Title, AfterABlankSaveTheTitleFadesOutThroughTheTransition) {
    b.m.write_u8(kBlankSaveStart, 4);
    b.m.write_u32(0x800EDE84, 0x1234);
    frame(0);
    b.m.write_u16(kTransitionState, 1);
    b.m.write_u16(kTitleFadeLevel, 255);
    frame(300, 0x2000);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    EXPECT_EQ(b.m.read_u16(kTitleFadeTarget), 0u);
    EXPECT_EQ(b.m.read_u16(kTitleFadeStart), 255u);
    EXPECT_EQ(b.m.read_u32(b.m.read_u32(kModel2) + 0x2C), 0x1234u);
    EXPECT_EQ(b.m.read_u16(kStartupDone), 0u);
    // The press has only begun the fade; start-up is done once the transition state reads 0.
    frame(301);
    EXPECT_EQ(b.m.read_u16(kStartupDone), 0u);
    b.m.write_u16(kTransitionState, 0);
    frame(302);
    EXPECT_EQ(b.m.read_u16(kStartupDone), 1u);
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);
}

TEST_F(Title, TheTenthTitleIsTheModelSequence) {
    b.m.write_u16(kTitleCount, 10);
    frame(0);
    EXPECT_EQ(b.stand_ins.calls_of(services::kStartTrack).at(0).a0, 319u);
    const uint32_t model = b.m.read_u32(kModel2);
    frame(5, 0x1000);
    // A press during the sequence is remembered and takes effect when the model ends, which
    // writing 1.0 at 0x28 brings about.
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 1u);
    b.m.write_f32(model + 0x28, 1.0f);
    frame(6);
    EXPECT_EQ(b.m.read_u16(kTitleCount), 0u);
    EXPECT_EQ(b.m.read_u16(kStartupDone), 1u);

    // Without a press the title follows.
    b.m.write_u16(kStartupDone, 0);
    b.m.write_u16(kTitleCount, 10);
    frame(0);
    b.m.write_f32(b.m.read_u32(kModel2) + 0x28, 1.0f);
    frame(3);
    // The count returns to 0 here too, but start-up stays open so that the normal title can run.
    EXPECT_EQ(b.m.read_u16(kStartupDone), 0u);
    EXPECT_EQ(b.m.read_u16(kTitleCount), 0u);
}

}  // namespace

// The one-player set-up screen: its set-up, the game choice and where it leads, the dialog, the
// way back, the name keyboard with the name codes, and the drawing of icons, bars, panel level
// and style model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;
namespace services = vantorelium::testkit::shell_services;

namespace single_setup_test {

namespace {

constexpr uint32_t kDialog = 0x800E1240, kCurrentName = 0x800E13C8, kEdit = 0x800E0784;
constexpr uint32_t kPanelLevel = 0x800E13C4, kKeyboardPage = 0x800E13C0, kBlend = 0x80102CF0;
constexpr uint32_t kBlendTarget = 0x80102CF4, kIdleModel = 0x800E1264, kShownStyle = 0x800E123E;
constexpr uint32_t kPracticePhase = 0x800E1232, kOptionsBPhase = 0x800E1230, kPregamePhase = 0x800E1234;
constexpr uint32_t kVsListExtra = 0x800E12E4, kPressed = 0x800DFDD4, kHeld = 0x800DFDB4;
constexpr uint32_t kLoadName = 0x800656C8, kRestoreRecord = 0x80066854, kStoreSlot = 0x80065D74;
constexpr uint32_t kStoreName = 0x80065660, kFreeSlot = 0x80066CE8, kStartGame = 0x800CC6E0;
constexpr uint32_t kWidth0 = 0x800388BC, kSubRectangle = 0x800353F4;

// One recorded text call. Position and string come from registers, red and alpha from the stack.
struct Drawn {
    int32_t x, y;
    std::string text;
    uint32_t red, alpha;
};

class SetupScreen : public ::testing::Test {
protected:
    void SetUp() override {
        b.install_services();
        for (uint32_t a : {kLoadName, kStoreSlot, kStoreName, 0x8006224Cu, 0x80050BFCu, 0x8005EE48u, kStartGame}) {
            b.stand_ins.set(a);
        }
        b.stand_ins.set(kSubRectangle, [this](uint8_t* rdram, recomp_context* ctx) {
            const int64_t sp = ctx->gpr[reg::sp];
            bars.push_back({mem_read_u32(rdram, sp + 16), mem_read_u32(rdram, sp + 24), mem_read_u32(rdram, sp + 28)});
        });
        // Plays the part of reading a save: the test decides the restored round level and whether
        // a record was found.
        b.stand_ins.set(kRestoreRecord, [this](uint8_t* rdram, recomp_context* ctx) {
            mem_write_u16(rdram, sx32(kRoundLevel), restored_level);
            ctx->gpr[reg::v0] = has_record;
        });
        b.stand_ins.set(kFreeSlot, [this](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = free_slot; });
        // Leaves the clock and the retrace count above zero. A clock of zero means a new start, so
        // the next frame would otherwise load everything again.
        b.stand_ins.set(0x8003FC6C, [](uint8_t* rdram, recomp_context*) {
            mem_write_u32(rdram, sx32(kScreenClock), 1);
            mem_write_u32(rdram, sx32(kScreenRetraces), 1);
            mem_write_u16(rdram, sx32(kTransitionState), 4);
        });
        // Seven units per character keeps right-aligned positions easy to work out: "PLAYER 1" is
        // 56 wide.
        b.stand_ins.set(kWidth0, [](uint8_t* rdram, recomp_context* ctx) {
            ctx->gpr[reg::v0] = 7 * static_cast<int64_t>(text(rdram, ctx->gpr[reg::a0]).size());
        });
        b.stand_ins.set(services::kString0, [this](uint8_t* rdram, recomp_context* ctx) {
            const int64_t sp = ctx->gpr[reg::sp];
            drawn.push_back({static_cast<int32_t>(ctx->gpr[reg::a1]), static_cast<int32_t>(ctx->gpr[reg::a2]),
                             text(rdram, ctx->gpr[reg::a3]), mem_read_u32(rdram, sp + 16),
                             mem_read_u32(rdram, sp + 28)});
        });
        b.m.write_u32(kHeapTop, 0x80400000);
        b.m.write_u32(kFrontHeapMark, 0x80400000);
        b.m.write_u8(kSlotPorts, 0);
        b.m.write_u8(kPlayerStyles, 2);
        // 0xFFFF reads as -1, a closed screen. A test can then tell that a screen was opened by
        // its phase turning 0.
        for (uint32_t phase : {kPregamePhase, kInnerScreenPhase, kPracticePhase, kOptionsBPhase, kAuxScreenPhase}) {
            b.m.write_u16(phase, 0xFFFF);
        }
        // Keyboard rows: page 0 and page 1 alike; row 8 of each page holds the special keys.
        const std::vector<std::string> page = {"ABCDEFGH", "IJKLM", "NOPQRST", "UVWXYZ", "0123 456",
                                               "789", "abcdefgh", "ijk", "\")x_.,!?"};
        // Nine rows for each page make an 18-entry pointer table. Keys are numbered row × 8 +
        // column, so the special row begins at 64 and its "x" is key 66, which the screen itself
        // turns into "/".
        std::vector<std::string> rows = page;
        rows.insert(rows.end(), page.begin(), page.end());
        b.lay_texts(0x800E1160, 0x80250000, rows);
        // 18 pointers of 4 bytes end at 0x800E11A8, so this word is what row 18 would read.
        b.lay_texts(0x800E11A8, 0x80250400, {"ZZ"});  // the word after the row table
        // Code texts sit 8 bytes apart, AAA to EEE; the two writes after the loop then swap the
        // last two pointers, as the order in guest memory is not alphabetical.
        for (uint32_t k = 0; k < 5; ++k) {
            b.lay_texts(0x800E12D8 + 8 * k, 0x80250500 + 16 * k, {std::string(3, static_cast<char>('A' + k))});
        }
        // Code D's pointer is at 0x800E12F8, code E's at 0x800E12F0.
        b.m.write_u32(0x800E12F8, 0x80250500 + 16 * 3);
        b.m.write_u32(0x800E12F0, 0x80250500 + 16 * 4);
        b.lay_texts(0x800E10CC, 0x80250600, {"ARCADE", "QUEST", "ENDLESS", "PUZZLE", "COOP", "EXTRA"});
        b.lay_texts(0x800E11D8, 0x80250700, {"YES", "NO"});
        b.lay_doubles(0x800EDAC8, {0.25, 0.25});
        b.m.write_u16(kSetupScreenPhase, 0);
        // This call does the new start. The values after it put the screen past its opening
        // transition with text fully faded in, and one ordinary frame follows, so every test
        // begins on a screen that has been drawn once.
        b.m.call(func_8004127C);  // first frame
        b.m.write_u16(kTransitionState, 1);
        b.m.write_u16(kTextFadeLevel, 255);
        b.m.write_u16(kTextFadeTarget, 255);
        b.m.write_u32(kScreenRetraces, 100);
        b.m.write_u8(kPulseAlpha, 200);
        frame();
    }

    static std::string text(const uint8_t* rdram, int64_t at) {
        std::string s;
        for (int64_t k = 0; mem_read_u8(rdram, at + k) != 0; ++k) s.push_back(static_cast<char>(mem_read_u8(rdram, at + k)));
        return s;
    }
    // The press word is rewritten on each call, so a button counts for one frame unless passed
    // again. Retraces are added before the call and act as elapsed time: fades and blends move
    // further when more have passed.
    void frame(uint32_t pressed = 0, int32_t retraces = 1) {
        drawn.clear();
        bars.clear();
        b.stand_ins.forget_calls();
        b.m.write_u32(kScreenRetraces, b.m.read_u32(kScreenRetraces) + retraces);
        b.m.write_u32(kPressed, pressed);
        b.m.call(func_8004127C);
    }
    // Signed, so that a stored 0xFFFF compares as -1.
    int16_t h(uint32_t a) { return static_cast<int16_t>(b.m.read_u16(a)); }
    int16_t cursor() { return h(kMenuChoiceC); }
    std::string edit() { return b.m.read_cstring(kEdit); }
    // Effect numbers in the order they were started during the latest frame.
    std::vector<uint32_t> effects() {
        std::vector<uint32_t> out;
        for (const auto& c : b.stand_ins.calls_of(services::kStartEffect)) out.push_back(c.a2);
        return out;
    }
    // Expects a closed cursor (-1), so a test that leaves the keyboard open must close it before
    // calling this again. The ASSERT leaves only this helper, not the calling test.
    void open_keyboard() {
        b.m.write_u16(kSetupScreenPhase, 2);
        frame(0x8000);
        ASSERT_EQ(cursor(), 68);
    }
    // Chooses list entry `entry` of the game-type list.
    void choose(int16_t entry) {
        // The phase is written along with the cursor because the same cursor word also serves the
        // keyboard and the style panel.
        b.m.write_u16(kSetupScreenPhase, 0);
        b.m.write_u16(kMenuChoiceC, static_cast<uint16_t>(entry));
        frame(0x8000);
    }

    ShellBench b;
    std::vector<Drawn> drawn;
    struct Bar {
        uint32_t extent, x, y;
    };
    std::vector<Bar> bars;
    uint16_t restored_level = 0;
    int32_t has_record = 1;
    int32_t free_slot = 1;
};

TEST_F(SetupScreen, AnEmptySaveGivesPlayerOne) {
    EXPECT_EQ(b.m.read_cstring(kCurrentName), "PLAYER 1");
    EXPECT_EQ(edit(), "");
    EXPECT_EQ(b.m.read_u32(0x80113328), kEdit);
    EXPECT_EQ(b.m.read_u8(b.m.read_u32(0x800E1180) + 2), '/');
    EXPECT_EQ(b.m.read_u8(b.m.read_u32(0x800E11A4) + 2), '/');
    EXPECT_EQ(b.m.read_u16(0x800E1242), 2u) << "the style's models were loaded on the first drawn frame";
    EXPECT_EQ(b.loads().size(), 3u);
    // The name is drawn flush right at 183.
    bool found = false;
    for (const auto& d : drawn) {
        if (d.text == "PLAYER 1") {
            found = true;
            // Flush right means the left edge is 183 less the width, 8 × 7 = 56, which gives 127.
            EXPECT_EQ(d.x, 183 - 56);
            EXPECT_EQ(d.y, 45);
        }
    }
    EXPECT_TRUE(found);
    // A new start loads the 33 pictures again, in their order.
    b.m.write_u32(kScreenClock, 0);
    b.m.write_u32(kScreenRetraces, 0);
    frame(0, 0);
    const auto loads = b.loads();
    ASSERT_EQ(loads.size(), 33u);
    EXPECT_EQ(loads.front(), std::make_pair(0x736C50u, 25u));
    EXPECT_EQ(loads[12], std::make_pair(0x736C50u, 287u));
    EXPECT_EQ(loads.back(), std::make_pair(0x736C50u, 115u));
}

// Each entry sets a game mode and may open another screen first. Restored progress sends arcade to
// a further screen but not puzzle, and quest needs the flag of code A. The sixth entry needs the
// extra-entry flag.
TEST_F(SetupScreen, GameTypesAndWhereTheyLead) {
    const struct {
        const char* label;
        int16_t entry;
        uint16_t extra, restored_level, code_a;
        uint32_t mode;
        uint32_t next;  // 0: none
    } cases[] = {
        {"arcade", 0, 0, 0, 0, 1, 0},
        {"arcade with progress", 0, 0, 2, 0, 1, kPracticePhase},
        {"quest with code A", 1, 0, 0, 1, 5, kPracticePhase},
        {"endless", 2, 0, 0, 0, 4, 0},
        {"puzzle with progress", 3, 0, 3, 0, 2, 0},
        {"coop", 4, 0, 0, 0, 6, kInnerScreenPhase},
        {"sixth type", 5, 1, 0, 0, 9, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // One case may open these screens and the next expects them shut, so both are closed again
        // each time round.
        for (uint32_t phase : {kPracticePhase, kInnerScreenPhase}) b.m.write_u16(phase, 0xFFFF);
        b.m.write_u16(kGameMode, 0);
        b.m.write_u16(kVsListExtra, c.extra);
        b.m.write_u16(0x800E12DC, c.code_a);
        b.m.write_u16(kScreenConfirmed, 0);
        b.m.write_u32(kScreenRetraces, 100);
        b.m.write_u32(kScreenClock, 100);
        restored_level = c.restored_level;
        choose(c.entry);
        EXPECT_EQ(b.m.read_u16(kGameMode), c.mode);
        EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 1u);
        EXPECT_EQ(b.m.read_u8(0x80113322), 2u);
        EXPECT_EQ(b.m.read_u32(0x80113328), 0x800E13C8u);
        for (uint32_t phase : {kPracticePhase, kInnerScreenPhase}) {
            EXPECT_EQ(h(phase), phase == c.next ? 0 : -1);
        }
        // Opening another screen resets the clock to 0, which gives that screen a new start.
        // Otherwise the clock just follows the single retrace that frame() adds, from 100 to 101.
        EXPECT_EQ(b.m.read_u32(kScreenClock), c.next != 0 ? 0u : 101u);
    }
}

TEST_F(SetupScreen, TheListWrapsOverFiveOrSixEntries) {
    // The flag lengthens the list: up from entry 0 lands on 4 without it and on 5 with it, and
    // down from there returns to 0.
    for (uint16_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        b.m.write_u16(kVsListExtra, extra);
        b.m.write_u16(kMenuChoiceC, 0);
        frame(0x0800);
        EXPECT_EQ(cursor(), 4 + extra);
        frame(0x0400);
        EXPECT_EQ(cursor(), 0);
        EXPECT_EQ(b.m.read_u16(kMenuListCursors), 0u);
    }
    // B closes the list.
    frame(0x4000);
    EXPECT_EQ(cursor(), -1);
    EXPECT_EQ(effects(), std::vector<uint32_t>{4});
}

TEST_F(SetupScreen, NoRecordAndNoFreeSlotOpensTheDialog) {
    // The dialog appears when there is neither a record nor a free slot. Its phase doubles as the
    // cursor: 0 is "yes", 1 is "no" and -1 is closed.
    has_record = 0;
    free_slot = 0;
    choose(0);
    EXPECT_EQ(h(kDialog), 0);
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 0u);
    frame(0x0400);
    EXPECT_EQ(h(kDialog), 1);
    frame(0x8000);  // "no": the name slot screen
    EXPECT_EQ(h(kDialog), -1);
    EXPECT_EQ(h(kOptionsBPhase), 0);
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);

    // Undoes what "no" left behind, so that the same choice can open the dialog a second time.
    b.m.write_u16(kOptionsBPhase, 0xFFFF);
    b.m.write_u32(kScreenClock, 100);
    b.m.write_u32(kScreenRetraces, 100);
    choose(0);
    frame(0x8000);  // "yes": the game goes ahead
    EXPECT_EQ(h(kDialog), -1);
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 1u);
}

TEST_F(SetupScreen, BackLeavesWithoutAGame) {
    frame(0x4000);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    // Transition state 0 stands for a finished fade. The B press only starts the fade; the screen
    // closes on the first frame that finds it done.
    b.m.write_u16(kTransitionState, 0);
    frame();
    EXPECT_EQ(h(kSetupScreenPhase), -1);
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 0u);
    EXPECT_TRUE(b.stand_ins.calls_of(kStartGame).empty());
    EXPECT_EQ(b.m.read_cstring(kEdit), "PLAYER 1");
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);
}

TEST_F(SetupScreen, AChosenGameStartsAfterTheStyleAnimations) {
    choose(0);
    // Every model animation reports its end at once, so the confirmed value climbs one step per
    // frame, from 1 to 4. The game starts only after the transition out that begins at step 4 has
    // finished.
    b.model_ends = [](uint32_t, uint32_t) { return true; };
    frame(0, 2);
    // Two retraces passed, and 2 × 4 = 8.
    EXPECT_EQ(b.stand_ins.calls_of(services::kDrawModel)[0].a1, 8u) << "the idle animation runs four times as fast";
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 2u);
    EXPECT_EQ(effects(), std::vector<uint32_t>{6});
    frame();
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 3u);
    frame();
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 4u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    b.m.write_u16(kTransitionState, 0);
    frame();
    EXPECT_EQ(b.stand_ins.calls_of(kStartGame).size(), 1u);
    EXPECT_EQ(h(kMenuChoice), -1);
    EXPECT_EQ(h(kSetupScreenPhase), -1);
    EXPECT_EQ(h(kMenuChoiceC), -1);
}

TEST_F(SetupScreen, StyleIconsBarsAndPanelLevel) {
    b.m.write_u16(kPanelLevel, 256);
    b.m.write_u16(kSetupScreenPhase, 3);
    frame(0x8000);  // the style panel opens on style 2
    EXPECT_EQ(cursor(), 2);
    EXPECT_EQ(b.m.read_f32(kBlendTarget), 1.0f);
    std::vector<std::pair<uint32_t, uint32_t>> icons;
    for (const auto& c : b.stand_ins.calls_of(services::kPicture)) {
        // Other pictures are drawn in the same frame; only those whose address is in the
        // seven-entry icon table count. The positions are kept in drawing order.
        for (uint32_t k = 0; k < 7; ++k) {
            if (c.a1 == b.m.read_u32(0x800E1030 + 4 * k)) icons.emplace_back(c.a2, c.a3);
        }
    }
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{234, 40}, {207, 72},  {244, 72}, {217, 104},
                                                                 {190, 136}, {227, 136}, {200, 168}};
    EXPECT_EQ(icons, expected);
    // The level falls 16 per retrace toward 0.
    EXPECT_EQ(b.m.read_u16(kPanelLevel), 256u);
    frame(0, 3);
    EXPECT_EQ(b.m.read_u16(kPanelLevel), 256u - 48u);
    // Bars from the style values that the style table sets.
    const uint32_t bar = b.m.read_u32(0x800E1094);
    // A bar picture 61 wide gives a full length of 60. The tables hold one halfword per style, so
    // style 2 sits 4 bytes in.
    b.lay_picture(bar, 61, 4);
    b.lay_halfwords(0x800E6C90 + 4, {5});
    b.lay_halfwords(0x800E6CA0 + 4, {12});
    frame();
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(b.m.read_u16(0x8011268A), 5u);
    // The first bar shrinks as its value grows: 60 × (15 - 5) / 15 = 40. The second counts down
    // from 18 instead: 60 × (18 - 12) / 15 = 24.
    EXPECT_EQ(bars[0].extent, 60u * (15 - 5) / 15);
    EXPECT_EQ(std::make_pair(bars[0].x, bars[0].y), std::make_pair(97u, 195u));
    EXPECT_EQ(bars[1].extent, 60u * (18 - 12) / 15);
    EXPECT_EQ(std::make_pair(bars[1].x, bars[1].y), std::make_pair(97u, 201u));
    // Dialog: level toward 64.
    b.m.write_u16(kMenuChoiceC, 0xFFFF);
    b.m.write_u16(kPanelLevel, 0);
    b.m.write_u16(kDialog, 0);
    // Eight retraces at 16 each would reach 128, so this also shows that the level stops at 64.
    frame(0, 8);
    EXPECT_EQ(b.m.read_u16(kPanelLevel), 64u);
}

TEST_F(SetupScreen, TheStyleModelBlendsBetweenItsPlacements) {
    // Style 2: x 10 at blend 0, 30 at blend 1; y -5 and 15; scale 1 and 2.
    b.m.write_f32(0x800E0C80 + 8, 10.0f);
    b.m.write_f32(0x800E0CD4 + 8, 30.0f);
    b.m.write_f32(0x800E0C9C + 8, -5.0f);
    b.m.write_f32(0x800E0CF0 + 8, 15.0f);
    b.m.write_f32(0x800E0CB8 + 8, 1.0f);
    b.m.write_f32(0x800E0D0C + 8, 2.0f);
    b.m.write_f32(kBlendTarget, 1.0f);
    b.m.write_f32(kBlend, 0.0f);
    frame();  // one step of 0.25
    EXPECT_EQ(b.m.read_f32(kBlend), 0.25f);
    // Bytes 48 and 52 of the 4 × 4 float matrix are x and y of its last row. The sums are 7.5 +
    // 7.5 = 15 and 3.75 - 3.75 = 0, exact in binary, so plain equality works.
    EXPECT_EQ(b.m.read_f32(0x80102B28 + 48), 15.0f);  // translation x = 0.25 × 30 + 0.75 × 10
    EXPECT_EQ(b.m.read_f32(0x80102B28 + 52), 0.0f);   // y = 0.25 × 15 + 0.75 × -5
    // Nine more steps of 0.25 would go well past 1, so the blend has to be held at its target.
    frame(0, 9);
    EXPECT_EQ(b.m.read_f32(kBlend), 1.0f) << "stops at its target";
    EXPECT_EQ(b.m.read_f32(0x80102B28 + 48), 30.0f);
}

TEST_F(SetupScreen, KeyboardTyping) {
    open_keyboard();
    b.m.write_u16(kMenuChoiceC, 0);  // "A"
    for (int k = 0; k < 7; ++k) frame(0x8000);
    EXPECT_EQ(edit(), "AAAAAAA");
    EXPECT_EQ(cursor(), 68) << "the seventh character moves to the keyboard's end";
    b.m.write_u16(kMenuChoiceC, 1);
    frame(0x8000);
    EXPECT_EQ(edit(), "AAAAAAA") << "nothing more is typed";
    // On a full text the first B only moves the cursor to key 64; it takes a second B to delete a
    // character.
    frame(0x4000);
    EXPECT_EQ(cursor(), 64);
    EXPECT_EQ(edit(), "AAAAAAA");
    frame(0x4000);
    EXPECT_EQ(edit(), "AAAAAA");
    b.m.write_u16(kMenuChoiceC, 65);  // ")"
    frame(0x8000);
    EXPECT_EQ(edit(), "AAAAA");
    b.m.write_u16(kMenuChoiceC, 64);  // the double quote types a space
    frame(0x8000);
    EXPECT_EQ(edit(), "AAAAA ");
    b.m.write_u16(kMenuChoiceC, 66);  // "/" throws the text away
    frame(0x8000);
    EXPECT_EQ(edit(), "");
    EXPECT_EQ(cursor(), -1);
    EXPECT_EQ(b.m.read_cstring(kCurrentName), "PLAYER 1");
    // B on an empty text closes the keyboard.
    open_keyboard();
    frame(0x4000);
    EXPECT_EQ(cursor(), -1);
}

TEST_F(SetupScreen, FinishingTheName) {
    const struct {
        const char* label;
        uint32_t cursor, pressed;
        const char* typed;
        const char* name;
    } cases[] = {{"underscore key", 67, 0x8000, "NEO", "NEO"},
                 {"start", 10, 0x1000, "IVY", "IVY"},
                 {"empty text", 67, 0x8000, "", "PLAYER 1"}};
    // The underscore key finishes only when the cursor is on it, while start finishes from any
    // key, here 10. An empty text leaves the current name alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        b.m.write_cstring(kCurrentName, "PLAYER 1");
        open_keyboard();
        // The text goes straight into the edit buffer once the keyboard is open, which saves
        // typing it key by key.
        b.m.write_cstring(kEdit, c.typed);
        b.m.write_u16(kMenuChoiceC, static_cast<uint16_t>(c.cursor));
        frame(c.pressed);
        EXPECT_EQ(b.m.read_cstring(kCurrentName), c.name);
        EXPECT_EQ(edit(), "");
        EXPECT_EQ(cursor(), -1);
        EXPECT_EQ(h(kSetupScreenPhase), 0);
        EXPECT_EQ(effects(), std::vector<uint32_t>{3});
    }
}

TEST_F(SetupScreen, NameCodesSetTheirFlagsAndAreNeverNames) {
    const struct {
        const char* code;
        uint32_t address;
        uint16_t value;
    } cases[] = {{"AAA", 0x800E12DC, 1}, {"BBB", kVsListExtra, 1}, {"CCC", 0x800E12EC, 1},
                 {"DDD", kMusicTrackLimit, 22}, {"EEE", 0x800E12F4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        open_keyboard();
        b.m.write_cstring(kEdit, c.code);
        b.m.write_u16(kMenuChoiceC, 67);
        frame(0x8000);
        EXPECT_EQ(b.m.read_u16(c.address), c.value);
        // Effect 3 is the one an ordinary finished name gives; a recognised code adds 10 after it.
        EXPECT_EQ(effects(), (std::vector<uint32_t>{3, 10}));
        EXPECT_EQ(b.m.read_cstring(kCurrentName), "PLAYER 1");
        EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), std::string(c.code) == "CCC" ? 1u : 0u);
    }
    // A longer text is no code.
    open_keyboard();
    b.m.write_cstring(kEdit, "AAAB");
    // An earlier case set this flag to 1. Without clearing it, the check below could not show that
    // "AAAB" is compared as a whole and not by its first three letters.
    b.m.write_u16(0x800E12DC, 0);
    b.m.write_u16(kMenuChoiceC, 67);
    frame(0x8000);
    EXPECT_EQ(b.m.read_u16(0x800E12DC), 0u);
    EXPECT_EQ(b.m.read_cstring(kCurrentName), "AAAB");
}

TEST_F(SetupScreen, KeyboardMoves) {
    // Rows are aligned on the right, so moving down counts from the row's end: key 12 is the last
    // of five in row 1 and goes to the last of seven in row 2, 16 + 6 = 22. Key 26 is fourth from
    // its row's end, which in row 4 is the space at 36, so the cursor goes on to 37.
    const struct {
        const char* label;
        int16_t from;
        uint32_t pressed;
        int16_t to;
    } cases[] = {
        {"down from row 8 wraps to row 0", 68, 0x0400, 4},
        {"down keeps the distance from the row end", 12, 0x0400, 22},
        {"down skips a space", 26, 0x0400, 37},
        {"up from row 0 wraps to row 8", 7, 0x0800, 71},
        {"left from column 0 goes to the row's end", 8, 0x0200, 12},
        {"right past a short row's end goes to column 0", 12, 0x0100, 8},
        {"right from an 8-character row's end goes on into the next row", 7, 0x0100, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        open_keyboard();
        b.m.write_u16(kMenuChoiceC, static_cast<uint16_t>(c.from));
        frame(c.pressed);
        EXPECT_EQ(cursor(), c.to);
        EXPECT_EQ(effects(), std::vector<uint32_t>{2});
        // Closes the keyboard, so that the next case can open it again.
        b.m.write_u16(kMenuChoiceC, 0xFFFF);
    }
    // Page 1: right from the special row's end reads the word after the row table as a row.
    open_keyboard();
    // The page turns when 0x2030 is held now but was not in the word at 0x800DFDA4, which is why
    // that word is cleared first. The page is stored as its first row, 0 or 9.
    b.m.write_u32(kHeld, 0x2030);
    b.m.write_u32(0x800DFDA4, 0);
    frame();
    EXPECT_EQ(b.m.read_u32(kKeyboardPage), 9u);
    b.m.write_u32(0x800DFDA4, 0x2030);
    frame();
    EXPECT_EQ(b.m.read_u32(kKeyboardPage), 9u) << "only a new press switches";
    b.m.write_u32(kHeld, 0);
    b.m.write_u16(kMenuChoiceC, 71);
    // Key 72 is row 9 of the page, and with the page's own offset of 9 that is row 18, the "ZZ"
    // placed behind the table.
    frame(0x0100);
    EXPECT_EQ(cursor(), 72);
    frame(0x8000);
    EXPECT_EQ(edit(), "Z");
}

}  // namespace

namespace {

TEST_F(SetupScreen, TheKeyboardIsDrawnFlushRightWithTheKeyUnderTheCursorLit) {
    b.m.write_u16(kSetupScreenPhase, 2);
    frame();  // closed: every key dimmed
    std::vector<Drawn> keys;
    for (const auto& d : drawn) {
        if (d.text.size() == 1 && d.y >= 37 && d.x > 150) keys.push_back(d);
    }
    // Row 4 has eight cells but counts seven, as its space is not drawn. With eight keys in row 0,
    // index 8 is the first key of row 1.
    ASSERT_EQ(keys.size(), 8u + 5 + 7 + 6 + 7 + 3 + 8 + 3 + 8);
    // Row 1 "IJKLM": its first key at 302 - 6 - 14 × 5 - 7 / 2.
    EXPECT_EQ(keys[8].text, "I");
    EXPECT_EQ(std::make_pair(keys[8].x, keys[8].y), std::make_pair(302 - 6 - 70 - 3, 55));
    // A closed keyboard scales the fade level by 140 / 255, so a full 255 comes out as 140.
    EXPECT_EQ(keys[8].alpha, 255u * 140 / 255);
    b.m.write_u16(kMenuChoiceC, 9);
    frame();
    for (const auto& d : drawn) {
        if (d.text == "J" && d.y == 55) {
            EXPECT_EQ(d.red, 255u);
            // The lit key takes its alpha from the pulse value, which SetUp fixed at 200.
            EXPECT_EQ(d.alpha, 200u);
        }
    }
}

}  // namespace

}  // namespace single_setup_test

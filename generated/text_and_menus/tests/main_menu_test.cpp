// The main menu: the order of the items with the PC option pages' hooks, sub-lists and their
// opening, the VS count stage, the carousel, the screens it starts, training and demonstrations.
// The port's hooks are played by a double that follows their register contract.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;
namespace services = vantorelium::testkit::shell_services;

namespace {

constexpr uint32_t kVsExtraScreenPhase = 0x800E121E, kOptionsScreenBPhase = 0x800E1230;
constexpr uint32_t kPracticeScreenPhase = 0x800E1232, kOptionsScreenDPhase = 0x800E1236;
// The widths matter when writing: the list alpha, the shown model and the wanted model below are
// halfwords side by side, so a word write to one would overwrite its neighbour.
constexpr uint32_t kMenuListCount = 0x800E12FC, kMenuListTexts = 0x801026A0, kVsCountStage = 0x800E1250;
constexpr uint32_t kMenuListAlpha = 0x800E1240, kModelShown = 0x800E1242, kModelWanted = 0x800E1244;
// The angle is a float that rests at 130. The models are a table of pointers, and the word at
// +0x24 of a model is its animation position.
constexpr uint32_t kModelAngle = 0x8010269C, kMenuModels = 0x800E1280, kIdleSince = 0x800E1214;
constexpr uint32_t kDemoCount = 0x800E14A0, kDemoCycle = 0x800E14A4, kDemoPlay = 0x80113323;
constexpr uint32_t kStartGame = 0x800CC6E0, kSetupScreen = 0x8004127C, kVsSetupScreen = 0x80044000;
constexpr uint32_t kHeap = 0x80400000;

// What the port's hook double saw at a call site: the site and the registers it read.
struct HookCall {
    uint32_t site;
    // record() fills these by position, so a register added here needs its value at the same place
    // there.
    int64_t t0, t1, t2, t4, t6, t8, t9, at, s0, a0, a1, a2, a3;
};
// Holds the calls of the latest frame, since frame() empties it; the close request and the
// overlays last until a test or SetUp() clears them.
std::vector<HookCall> g_hooks;
bool g_close_request = false;
bool g_overlay_open = false;
bool g_without_pc_pages = false;  // a program without the port's option pages
std::vector<std::string> g_overlays;

// Called before a double changes a register, so the log shows what the menu's code passed in and
// not the double's answer.
void record(uint32_t site, const recomp_context* c) {
    g_hooks.push_back({site, c->gpr[reg::t0], c->gpr[reg::t1], c->gpr[reg::t2], c->gpr[reg::t4], c->gpr[reg::t6],
                       c->gpr[reg::t8], c->gpr[reg::t9], c->gpr[reg::at], c->gpr[reg::s0], c->gpr[reg::a0],
                       c->gpr[reg::a1], c->gpr[reg::a2], c->gpr[reg::a3]});
}

// Signed, because the phases and cursors use 0xFFFF as -1 for "none".
int16_t h(const uint8_t* rdram, uint32_t a) { return static_cast<int16_t>(mem_read_u16(rdram, sx32(a))); }
void set_h(uint8_t* rdram, uint32_t a, int32_t v) { mem_write_u16(rdram, sx32(a), static_cast<uint16_t>(v)); }

// Copies `label` to the menu's frame at sp+0x48 and points register `r` there.
void give_label(uint8_t* rdram, recomp_context* ctx, int r, const char* label) {
    const uint32_t at = static_cast<uint32_t>(ctx->gpr[reg::sp]) + 0x48;
    // The loop runs up to and including the terminating zero. "CLOSE GAME" takes 11 bytes, sp+0x48
    // to sp+0x52, and so stays clear of the digit text at sp+0x54.
    for (size_t k = 0; k <= std::strlen(label); ++k) mem_write_u8(rdram, sx32(at + static_cast<uint32_t>(k)), static_cast<uint8_t>(label[k]));
    ctx->gpr[r] = sx32(at);
}

}  // namespace

// The main-menu hook double: the moves in the on-screen order 0, 1, 2, 4, 3, 5, the close
// request, item 5's label and the rows moved to their places.
extern "C" void __wrap__ZN5shell19main_menu_hook_siteEPhP14recomp_contextj(uint8_t* rdram, recomp_context* ctx,
                                                                          uint32_t site) {
    record(site, ctx);
    auto& g = ctx->gpr;
    // The menu keeps the index of the item being drawn in this stack word. At the input sites the
    // value is read but not used.
    const uint32_t item = mem_read_u32(rdram, g[reg::sp] + 0x6C);
    switch (site) {
    case 0x8004D538:
        // Item 5 has no model of its own and borrows that of item 3, the options.
        if (g[reg::t1] == 5) g[reg::t1] = 3;
        return;
    // Moving down. With at = 1 the menu's code adds one to kMenuChoice afterwards, so the double
    // stores the target minus one; with at = 0 the choice becomes item 0.
    case 0x8004F030: {
        const int64_t from = g[reg::t0];
        if (from == 3) {
            // From 3 the next item on screen is 5, stored as 4.
            set_h(rdram, kMenuChoice, 4);
            g[reg::at] = 1;
            return;
        }
        // From 4 this gives 4, which stores 2 and ends on 3; from 2 it gives 3, which stores 3 and
        // ends on 4; from 5 it gives 0, the wrap to the top.
        const int64_t c = (from == 4 ? 4 : from + 1) % 6;
        if (c == 3) {
            g[reg::at] = 1;
            set_h(rdram, kMenuChoice, 3);
        } else if (c == 0) {
            g[reg::at] = 0;
        } else {
            g[reg::at] = 1;
            set_h(rdram, kMenuChoice, c == 4 ? 2 : c - 1);
        }
        return;
    }
    // Moving up. The menu's code takes one off kMenuChoice when t9 is not zero, so the double
    // stores the target plus one and sets t9 to 1.
    case 0x8004F0A8: {
        const int64_t from = g[reg::t9];
        int64_t target;
        if (from == 3) {
            target = 4;
        } else {
            // From 4, 8 % 6 gives 2; from 5, 10 % 6 gives 4, which is swapped to 3; from 0 it
            // gives 5, the wrap to the bottom.
            const int64_t b = (from == 4 ? 8 : from + 5) % 6;
            target = b == 3 ? 4 : b == 4 ? 3 : b;
        }
        set_h(rdram, kMenuChoice, static_cast<int32_t>(target + 1));
        g[reg::t9] = 1;
        return;
    }
    case 0x8004F110:
        // A close is requested just when item 5 is confirmed with no list open and none opening,
        // both of which read as negative.
        if (g[reg::t4] == 5 && h(rdram, kMenuChoice) == 5 && h(rdram, kGameTypeChoice) < 0 &&
            static_cast<int32_t>(mem_read_u32(rdram, sx32(kMenuListOpening))) < 0) {
            g_close_request = true;
        }
        return;
    // Six rows need five separators, so the bound becomes 5; the item loop's bound at 0x8004E0BC
    // becomes 6 in the same way.
    case 0x8004E020: g[reg::at] = g[reg::t0] < 5; return;
    case 0x8004E0A4: g[reg::a3] -= 10; return;
    case 0x8004E0BC: g[reg::at] = g[reg::t3] < 6; return;
    default: break;
    }
    // At these sites the label in a0 is about to be measured. Item 5 needs its text here as well
    // as at the draw site, because the x position is worked out from this width.
    const bool width_site = site == 0x8004DC04 || site == 0x8004DC98 || site == 0x8004DD60 || site == 0x8004DE28 ||
                            site == 0x8004DEF0 || site == 0x8004DF80;
    if (width_site) {
        if (item == 5) give_label(rdram, ctx, reg::a0, "CLOSE GAME");
        return;
    }
    // Items 3 and 4 change places on screen. Item 3 goes to row 4, so shift is 1: x moves by -7
    // and y by 19 - 10 = 9, from 117 to 126.
    const int64_t r = item == 3 ? 4 : item == 4 ? 3 : item;
    const int64_t shift = r - static_cast<int64_t>(item);
    g[reg::a1] -= 7 * shift;
    g[reg::a2] += 19 * shift - 10;
    if (item == 5) give_label(rdram, ctx, reg::a3, "CLOSE GAME");
}

// The options hook double: the fifth options entry, its label, and entries 3 and 4 opening the
// PC pages in place of the game's own action.
extern "C" void __wrap__ZN5shell22options_menu_hook_siteEPhP14recomp_contextj(uint8_t* rdram, recomp_context* ctx,
                                                                             uint32_t site) {
    record(site, ctx);
    // The call is still recorded, but the registers stay as they came, which leaves the game's own
    // four options entries.
    if (g_without_pc_pages) return;
    auto& g = ctx->gpr;
    const bool options = h(rdram, kMenuChoice) == 3;
    // The label is needed while the list is opening as well as once it has a cursor.
    const bool shown = h(rdram, kGameTypeChoice) >= 0 || static_cast<int32_t>(mem_read_u32(rdram, sx32(kMenuListOpening))) >= 0;
    const uint32_t row = mem_read_u32(rdram, g[reg::sp] + 0x6C);
    switch (site) {
    // Three places load the number of entries: this one on return from a screen, 0x8004F224 when
    // the opening starts and 0x8004F38C when it has run out. They must agree on 5.
    case 0x8004CC0C: if (options) g[reg::t6] = 5; return;
    case 0x8004F38C: if (options) g[reg::t2] = 5; return;
    case 0x8004F224: if (options) g[reg::t8] = 5; return;
    case 0x8004F408: return;
    case 0x8004F680: {
        const int16_t entry = h(rdram, kGameTypeChoice);
        if (options && entry == 3) {
            g_overlays.push_back("controls");
            // The value 6 makes the menu's code pass over its own action, so neither a screen nor
            // the confirm sound starts.
            g[reg::s0] = 6;
        } else if (options && entry == 4) {
            g_overlays.push_back("graphics");
            g[reg::s0] = 6;
        }
        return;
    }
    // These sites measure the label in a0 and the next group draws it from a3. Row 4 must be given
    // at both, as the game's own table has no text for it.
    case 0x8004E7D0: case 0x8004EAFC: case 0x8004E8E4: case 0x8004EC18:
        if (options && shown && row == 4) give_label(rdram, ctx, reg::a0, "GRAPHICS");
        return;
    case 0x8004E8BC: case 0x8004E9CC: case 0x8004EBF0: case 0x8004ED08:
        if (options && shown && row == 4) give_label(rdram, ctx, reg::a3, "GRAPHICS");
        return;
    default: return;
    }
}

extern "C" bool __wrap__ZN5shell23controls_view_hook_siteEPhP14recomp_context(uint8_t*, recomp_context*) {
    return g_overlay_open;
}

namespace {

struct Drawn {
    int32_t x, y;
    std::string text;
    // The colour values come from the stack: the first four arguments are in a0 to a3, so sp+16
    // holds the fifth and sp+28 the eighth.
    uint32_t red, alpha;
    int font;
};

class MainMenu : public ::testing::Test {
protected:
    void SetUp() override {
        // The globals outlive a test, while the fixture and its bench are built anew, so they are
        // reset by hand.
        g_hooks.clear();
        g_overlays.clear();
        g_close_request = false;
        g_overlay_open = false;
        g_without_pc_pages = false;
        b.install_services();
        for (uint32_t a : {0x80062C3Cu, 0x80055A80u, 0x80048000u, kSetupScreen, kVsSetupScreen, 0x8005C978u,
                           0x80054098u, 0x80060630u, 0x80064BBCu, kStartGame, 0x80066E6Cu, 0x800382B4u, 0x800353F4u}) {
            b.stand_ins.set(a);
        }
        b.stand_ins.set(0x8003FC6C, [](uint8_t* rdram, recomp_context*) {
            mem_write_u32(rdram, sx32(kScreenClock), 1);
            mem_write_u32(rdram, sx32(kScreenRetraces), 1);
            set_h(rdram, kTransitionState, 4);
        });
        // Each character counts 7, so "OPTIONS" is 49 wide and the right-aligned positions can be
        // worked out from the text length.
        b.stand_ins.set(0x800388BC, [](uint8_t* rdram, recomp_context* ctx) {
            ctx->gpr[reg::v0] = 7 * static_cast<int64_t>(read_text(rdram, ctx->gpr[reg::a0]).size());
        });
        b.glyph_width = 5;
        b.stand_ins.set(services::kString0, [this](uint8_t* rdram, recomp_context* ctx) { keep(rdram, ctx, 0); });
        b.stand_ins.set(services::kString1, [this](uint8_t* rdram, recomp_context* ctx) { keep(rdram, ctx, 1); });
        b.m.write_u32(kHeapTop, kHeap);
        b.m.write_u32(kFrontHeapMark, kHeap);
        b.m.write_u8(kControllerMask, 3);
        b.m.write_u16(kMenuTimeout, 5400);
        b.m.write_u16(0x800E12E4, 1);  // VS list of three entries
        b.lay_texts(0x800E10B8, 0x80250000, {"SINGLE", "VS", "PRACTICE", "OPTIONS", "TRAINING"});
        // The fifth entry is left without a text on purpose here: "GRAPHICS" has to come from the
        // options hook.
        b.lay_texts(0x800E10E4, 0x80250100, {"SOUND", "NAMES", "RANKING", "CONTROLS"});
        b.lay_texts(0x800E11E0, 0x80250200, {"LESSON 1", "LESSON 2", "LESSON 3"});
        b.lay_texts(0x800E11EC, 0x80250300, {"MATCH", "TEAM", "LEAGUE"});
        b.m.write_cstring(0x800ECC5C, "PLAYERS");
        b.m.write_cstring(0x800ECC50, "PLAYERS");
        // Carousel: rest at 130, turn past it to 360, come back up to 130.
        b.lay_doubles(0x800EDB58, {130.0, 130.0, 130.0, 125.0, 360.0, 3.14159265358979 / 180.0 * 180.0, 180.0,
                                   3.14159265358979, 180.0, 300.0, 300.0, 3.14159265358979, 180.0, 300.0, 1.0});
        // A phase of 0 or more hands the frame to that screen, so these must be -1 for the menu
        // itself to run.
        for (uint32_t phase : {kOptionsScreenDPhase, kOptionsScreenBPhase, kAuxScreenPhase, kSetupScreenPhase,
                               kTextScreenPhase, kScreenPhase, kPracticeScreenPhase, kVsExtraScreenPhase}) {
            b.m.write_u16(phase, 0xFFFF);
        }
        b.m.write_u16(kGameTypeChoice, 0xFFFF);
        b.m.write_u16(kMenuChoice, 0);
        // The first frame, then the menu as it stands once its texts have faded in.
        b.m.call(func_8004C7E8);
        b.m.write_u32(kScreenRetraces, 100);
        b.m.write_u16(kTransitionState, 1);
        b.m.write_u16(kTextFadeLevel, 255);
        b.m.write_u16(kTextFadeTarget, 255);
        b.m.write_u8(kPulseAlpha, 200);
        frame();
    }

    static std::string read_text(const uint8_t* rdram, int64_t address) {
        std::string s;
        // The text must end in a zero byte, as nothing else stops the loop.
        for (int64_t k = 0; mem_read_u8(rdram, address + k) != 0; ++k) s.push_back(static_cast<char>(mem_read_u8(rdram, address + k)));
        return s;
    }
    void keep(uint8_t* rdram, recomp_context* ctx, int font) {
        const int64_t sp = ctx->gpr[reg::sp];
        // The text is copied during the call, because labels built in the menu's stack frame are
        // overwritten by later ones.
        drawn.push_back({static_cast<int32_t>(ctx->gpr[reg::a1]), static_cast<int32_t>(ctx->gpr[reg::a2]),
                         read_text(rdram, ctx->gpr[reg::a3]), mem_read_u32(rdram, sp + 16), mem_read_u32(rdram, sp + 28),
                         font});
    }
    // One frame `retraces` retraces after the last, with `pressed` newly pressed.
    void frame(uint32_t pressed = 0, int32_t retraces = 1) {
        drawn.clear();
        g_hooks.clear();
        b.stand_ins.forget_calls();
        // The count moves on from its last value. Passing 0 keeps the count that a test has just
        // set by hand.
        b.m.write_u32(kScreenRetraces, b.m.read_u32(kScreenRetraces) + retraces);
        b.m.write_u32(kButtonsPressed, pressed);
        b.m.call(func_8004C7E8);
    }
    int16_t choice() { return static_cast<int16_t>(b.m.read_u16(kMenuChoice)); }
    int16_t entry() { return static_cast<int16_t>(b.m.read_u16(kGameTypeChoice)); }
    // The a2 values of the sounds started in the last frame: 2 for a cursor move, 3 for confirm
    // and 4 for going back.
    std::vector<uint32_t> effects() {
        std::vector<uint32_t> out;
        for (const auto& c : b.stand_ins.calls_of(services::kStartEffect)) out.push_back(c.a2);
        return out;
    }
    // Gives the first call at the site in the last frame, or null if the menu did not get there.
    // The pointer is good until the next frame().
    const HookCall* hook_at(uint32_t site) {
        for (const auto& c : g_hooks) {
            if (c.site == site) return &c;
        }
        return nullptr;
    }
    // Opens the list of `item` and lets its opening run out.
    void open(int16_t item) {
        // Confirming starts the opening count at 15. Writing 0 skips the wait, and the second
        // frame then puts the cursor on the remembered entry.
        b.m.write_u16(kMenuChoice, static_cast<uint16_t>(item));
        frame(0x8000);
        b.m.write_u32(kMenuListOpening, 0);
        frame();
    }

    ShellBench b;
    std::vector<Drawn> drawn;
};

TEST_F(MainMenu, TheCursorRunsThroughTheItemsInScreenOrderBothWays) {
    const int16_t order[6] = {0, 1, 2, 4, 3, 5};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        b.m.write_u16(kMenuChoice, static_cast<uint16_t>(order[k]));
        frame(0x0400);
        EXPECT_EQ(choice(), order[(k + 1) % 6]);
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kMenuReturnChoice)), order[(k + 1) % 6]);
        const HookCall* down = hook_at(0x8004F030);
        ASSERT_NE(down, nullptr);
        EXPECT_EQ(down->t0, order[k]);
        // This is the value before the double changed it: the game's own test whether the item
        // lies below its last one, 4.
        EXPECT_EQ(down->at, order[k] < 4 ? 1 : 0);

        b.m.write_u16(kMenuChoice, static_cast<uint16_t>(order[k]));
        frame(0x0800);
        EXPECT_EQ(choice(), order[(k + 5) % 6]);
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kMenuReturnChoice)), order[(k + 5) % 6]);
        ASSERT_NE(hook_at(0x8004F0A8), nullptr);
        EXPECT_EQ(hook_at(0x8004F0A8)->t9, order[k]);
        EXPECT_EQ(effects(), std::vector<uint32_t>{2});
    }
}

TEST_F(MainMenu, ItemsAreDrawnInScreenOrderWithTheirLabels) {
    b.m.write_u16(kMenuChoice, 2);
    frame();
    ASSERT_EQ(drawn.size(), 6u);
    const char* rows[6] = {"SINGLE", "VS", "PRACTICE", "TRAINING", "OPTIONS", "CLOSE GAME"};
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        // Looked up by label because the draw calls follow item order and not row order. If the
        // label is missing, the first string is returned and the text check below fails.
        const Drawn& d = [&]() -> const Drawn& {
            for (const auto& x : drawn) {
                if (x.text == rows[r]) return x;
            }
            return drawn[0];
        }();
        EXPECT_EQ(d.text, rows[r]);
        EXPECT_EQ(d.y, 50 + 19 * r);
        // Rows are right-aligned and step 7 to the left: "OPTIONS" in row 4 starts at 264 - 28 -
        // 49 = 187 with y at 126.
        EXPECT_EQ(d.x, 264 - 7 * r - 7 * static_cast<int32_t>(d.text.size()));
        EXPECT_EQ(d.red, r == 2 ? 255u : 230u);
        EXPECT_EQ(d.alpha, r == 2 ? 200u : 255u);
    }
    // The item index word sits at sp+0x6C at every label site; item 5's label is at sp+0x48.
    const HookCall* sep = hook_at(0x8004E020);
    ASSERT_NE(sep, nullptr);
    EXPECT_EQ(sep->at, 1);
    // Separators after rows 0-4, moved 10 up, drawn with the low byte of the negative alpha.
    std::vector<std::pair<uint32_t, uint32_t>> separators;
    // Other pictures are drawn too; the separator is told apart by the pointer stored at
    // 0x800E1030.
    for (const auto& c : b.stand_ins.calls_of(services::kPicture)) {
        if (c.a1 == b.m.read_u32(0x800E1030)) separators.emplace_back(c.a2, c.a3);
    }
    ASSERT_EQ(separators.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(separators[i], std::make_pair(152 - 7 * i, 64 + 19 * i));
}

TEST_F(MainMenu, CloseGamePlaysTheConfirmSoundAndOnlyRequestsTheClose) {
    b.m.write_u16(kMenuChoice, 5);
    frame();
    frame(0, 0);
    // Written before the snapshot so that the press itself does not count as a change. The zero
    // step in the next frame keeps the retrace count out as well.
    b.m.write_u32(kButtonsPressed, 0x8000);
    b.m.snapshot();
    frame(0x8000, 0);
    EXPECT_TRUE(g_close_request);
    EXPECT_EQ(effects(), std::vector<uint32_t>{3});
    for (uint32_t a : b.m.changed_bytes()) {  // only the menu's own stack frame
        EXPECT_TRUE(a >= 0x80370000 && a < 0x80380000) << std::hex << a;
    }
}

TEST_F(MainMenu, ListsOpenAfterTheirOpeningOnTheRememberedEntry) {
    // The remembered cursors are halfwords indexed by menu item, so item 3 is at +6 and item 4 at
    // +8.
    b.m.write_u16(0x800E0756 + 6, 2);  // the options cursor
    b.m.write_u16(kMenuChoice, 3);
    frame(0x8000);
    EXPECT_EQ(static_cast<int32_t>(b.m.read_u32(kMenuListOpening)), 15);
    EXPECT_EQ(b.m.read_u32(kMenuListCount), 5u);
    EXPECT_EQ(hook_at(0x8004F224)->t8, 4);
    EXPECT_EQ(b.m.read_u32(kMenuListTexts), 0x800E10E4u);
    // While it opens, no input is taken.
    b.m.write_u32(kMenuListOpening, 7);
    // Both a move and a confirm are pressed; neither the item nor the entry may change, and no
    // sound may start.
    frame(0x0400 | 0x8000);
    EXPECT_EQ(choice(), 3);
    EXPECT_EQ(entry(), -1);
    EXPECT_TRUE(effects().empty());
    b.m.write_u32(kMenuListOpening, 0);
    frame();
    EXPECT_EQ(entry(), 2);
    EXPECT_EQ(static_cast<int32_t>(b.m.read_u32(kMenuListOpening)), -1);
    EXPECT_EQ(hook_at(0x8004F38C)->t2, 4);

    // Five rows from (263, 60), entry 2 highlighted, the fifth labelled by the hook.
    frame();
    ASSERT_EQ(drawn.size(), 5u);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(drawn[i].y, 60 + 19 * i);
        // Adding the width gives the right edge, which moves 7 to the left per row whatever the
        // text.
        EXPECT_EQ(drawn[i].x + 7 * static_cast<int32_t>(drawn[i].text.size()), 263 - 7 * i);
    }
    EXPECT_EQ(drawn[4].text, "GRAPHICS");
    EXPECT_EQ(drawn[2].red, 255u);
    EXPECT_EQ(drawn[2].alpha, 200u);

    // Returning from a screen on options entry 2: the list is back without an opening.
    b.m.write_u32(kScreenClock, 0);
    b.m.write_u32(kScreenRetraces, 0);
    // With clock and retraces both 0 the menu goes through its entry path again, and the entry
    // still being 2 makes it show the list at once.
    frame(0, 0);
    EXPECT_EQ(b.m.read_u32(kMenuListCount), 5u);
    EXPECT_EQ(hook_at(0x8004CC0C)->t6, 4);
    EXPECT_EQ(static_cast<int32_t>(b.m.read_u32(kMenuListOpening)), -1);
    EXPECT_EQ(entry(), 2);
}

TEST_F(MainMenu, ListPlacementByCount) {
    const struct {
        const char* label;
        int16_t item;
        bool pc_pages;
        uint32_t count;
        int32_t right, top;
    } cases[] = {{"options without the PC pages", 3, false, 4, 260, 69},
                 {"VS", 1, true, 3, 257, 79},
                 {"training", 4, true, 3, 257, 79},
                 {"options with the graphics entry", 3, true, 5, 263, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        g_without_pc_pages = !c.pc_pages;
        // Drops the previous case's list, since confirming inside an open list would act on its
        // entry instead.
        b.m.write_u16(kGameTypeChoice, 0xFFFF);
        open(c.item);
        frame();
        ASSERT_EQ(drawn.size(), c.count);
        EXPECT_EQ(drawn[0].y, c.top);
        EXPECT_EQ(drawn[0].x + 7 * static_cast<int32_t>(drawn[0].text.size()), c.right);
        EXPECT_EQ(drawn[1].y, c.top + 19);
        EXPECT_EQ(drawn[1].x + 7 * static_cast<int32_t>(drawn[1].text.size()), c.right - 7);
    }
}

TEST_F(MainMenu, TheCarouselTurnsOnlyAtRestAndOneStepPerRetrace) {
    const uint32_t shown_model = b.m.read_u32(kMenuModels);
    b.m.write_f32(kModelAngle, 130.0f);
    b.m.write_u16(kMenuChoice, 0);
    b.m.write_u16(kModelShown, 0);
    frame(0, 2);
    EXPECT_EQ(b.m.read_f32(kModelAngle), 130.0f);
    b.m.write_u16(kMenuChoice, 1);
    frame(0, 2);
    EXPECT_EQ(b.m.read_u16(kModelWanted), 1u);
    // Two retraces at 5 each take the angle from 130 to 140.
    EXPECT_EQ(b.m.read_f32(kModelAngle), 140.0f);
    // The models advance by the two retraces.
    const auto draws = b.stand_ins.calls_of(services::kDrawModel);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].a1, 2u);
    // The old model stays on show while the carousel turns; the change comes at 360.
    EXPECT_EQ(draws[1].a0, shown_model);
    EXPECT_EQ(draws[1].a1, 2u);
    // At 360 the wanted model is shown from the start of its animation.
    b.m.write_f32(kModelAngle, 355.0f);
    b.m.write_u32(b.m.read_u32(kMenuModels + 4) + 0x24, 99);
    frame(0, 1);
    EXPECT_EQ(b.m.read_u16(kModelShown), 1u);
    // 355 + 5 reaches 360, where the angle restarts at 0 and the wanted model becomes the shown
    // one.
    EXPECT_EQ(b.m.read_f32(kModelAngle), 0.0f);
    EXPECT_EQ(b.m.read_u32(b.m.read_u32(kMenuModels + 4) + 0x24), 1u) << "restarted, then advanced by one";
    // Item 5 shows the options model.
    b.m.write_u16(kMenuChoice, 5);
    frame();
    EXPECT_EQ(b.m.read_u16(kModelWanted), 3u);
}

TEST_F(MainMenu, VsListWithOneControllerIsDimmedAndOnlyBLeaves) {
    open(1);
    // The list was opened with two controllers, and one is taken away while it is on screen.
    b.m.write_u8(kControllerMask, 1);
    frame(0x0400 | 0x8000);
    EXPECT_EQ(b.m.read_u16(kMenuListAlpha), 64u);
    EXPECT_EQ(entry(), 0);
    EXPECT_TRUE(effects().empty());
    frame();  // drawn with the dimmed alpha, the second-controller panel over it
    ASSERT_EQ(drawn.size(), 3u);
    // The pulse is scaled by the list alpha: 64 * 200 / 255 is 50, while the other rows get 64.
    EXPECT_EQ(drawn[0].alpha, 64u * 200 / 255);
    EXPECT_EQ(drawn[1].alpha, 255u * 64 / 255);
    EXPECT_EQ(b.stand_ins.calls_of(0x800382B4).size(), 4u);
    frame(0x4000);
    EXPECT_EQ(effects(), std::vector<uint32_t>{4});
    EXPECT_EQ(entry(), -1);
    frame();
    EXPECT_EQ(b.m.read_u16(kMenuListAlpha), 255u);
}

TEST_F(MainMenu, VsCountStageRunsTheSeatsRoundBothWays) {
    open(1);
    frame(0x8000);  // entry 0: the second stage opens
    EXPECT_EQ(b.m.read_u32(kVsCountStage), 1u);
    EXPECT_EQ(b.m.read_u16(kGameMode), 7u);
    EXPECT_EQ(b.m.read_u16(0x800DFD4C), 1u);
    // The seats run from 2 to 8. Going up from 8 gives 2 and going down from 2 gives 8, so seven
    // presses make a full round.
    b.m.write_u32(kSeatCount, 2);
    std::vector<uint32_t> seen;
    for (int k = 0; k < 7; ++k) {
        frame(0x0800);
        seen.push_back(b.m.read_u32(kSeatCount));
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 2}));
    seen.clear();
    for (int k = 0; k < 7; ++k) {
        frame(0x0400);
        seen.push_back(b.m.read_u32(kSeatCount));
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{8, 7, 6, 5, 4, 3, 2}));
    // The digit is built in the menu's frame at sp+0x54 and drawn left of the text.
    frame();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].text, "2");
    // "PLAYERS" is 49 wide and the digit 7, which puts the digit at 250 - 49 - 7 = 194.
    EXPECT_EQ(drawn[0].x, 250 - 49 - 7);
    // Confirming again starts the set-up screen; B steps back one stage at a time.
    frame(0x8000);
    EXPECT_EQ(b.m.read_u16(kSetupScreenPhase), 0u);
    b.m.write_u16(kSetupScreenPhase, 0xFFFF);
    b.m.write_u32(kScreenRetraces, 200);
    b.m.write_u32(kScreenClock, 200);
    frame(0x4000);
    EXPECT_EQ(b.m.read_u32(kVsCountStage), 0u);
    EXPECT_EQ(entry(), 0);
    frame(0x4000);
    EXPECT_EQ(entry(), -1);
}

TEST_F(MainMenu, SubScreensRunInTableOrderAndOnlyOnePerFrame) {
    // Two screens are marked as running at once. The set-up screen goes first, and the other waits
    // until its phase is back at -1.
    b.m.write_u16(kScreenPhase, 0);
    b.m.write_u16(kSetupScreenPhase, 0);
    b.m.write_u16(kPlayerCount, 2);
    b.m.write_u16(kGameMode, 7);
    frame();
    // Mode 7 with two players picks the VS set-up screen, and mode 6 below picks the other one.
    EXPECT_EQ(b.stand_ins.calls_of(kVsSetupScreen).size(), 1u);
    EXPECT_TRUE(b.stand_ins.calls_of(0x80054098).empty());
    EXPECT_TRUE(b.stand_ins.calls_of(services::kTransition).empty());
    b.m.write_u16(kGameMode, 6);
    frame();
    EXPECT_EQ(b.stand_ins.calls_of(kSetupScreen).size(), 1u);
    b.m.write_u16(kSetupScreenPhase, 0xFFFF);
    frame();
    EXPECT_EQ(b.stand_ins.calls_of(0x80054098).size(), 1u);
}

TEST_F(MainMenu, OptionsEntriesStartScreensOrThePcPages) {
    const struct {
        int16_t entry;
        uint32_t phase;  // 0: none
        const char* overlay;
    } cases[] = {{0, kScreenPhase, ""}, {1, kOptionsScreenBPhase, ""}, {2, kTextScreenPhase, ""},
                 {3, 0, "controls"}, {4, 0, "graphics"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        g_overlays.clear();
        b.m.write_u16(kMenuChoice, 3);
        // The entry is set directly, so the press acts on it without the list being opened first.
        b.m.write_u16(kGameTypeChoice, static_cast<uint16_t>(c.entry));
        frame(0x8000);
        if (c.phase != 0) {
            EXPECT_EQ(b.m.read_u16(c.phase), 0u);
            EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);
            EXPECT_EQ(effects(), std::vector<uint32_t>{3});
            // Closes the started screen again; otherwise the next case's frame would go to it and
            // not to the menu.
            b.m.write_u16(c.phase, 0xFFFF);
            b.m.write_u32(kScreenRetraces, 100);
            b.m.write_u32(kScreenClock, 100);
        } else {
            EXPECT_EQ(g_overlays, std::vector<std::string>{c.overlay});
            EXPECT_TRUE(effects().empty());
            // The game's own screen for this entry must stay closed when a PC page takes its
            // place.
            EXPECT_EQ(b.m.read_u16(kOptionsScreenDPhase), 0xFFFFu);
        }
    }
    // An open PC page freezes the menu.
    g_overlay_open = true;
    frame(0x0400);
    EXPECT_EQ(entry(), 4);
    // The hook's true answer ends the frame before the backdrop, the texts or the input.
    EXPECT_TRUE(drawn.empty());
    EXPECT_TRUE(b.stand_ins.calls_of(services::kBackdrop).empty());
}

TEST_F(MainMenu, TrainingStartsWhenTheTransitionOutHasFinished) {
    open(4);
    frame(0x0400);
    // The cursor move is remembered for item 4 straight away, before anything is confirmed.
    EXPECT_EQ(b.m.read_u16(0x800E0756 + 8), 1u);
    frame(0x8000);
    EXPECT_EQ(b.m.read_u16(kGameMode), 3u);
    EXPECT_EQ(b.m.read_u16(0x800E44AC), 2u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kBlackBuffer).size(), 1u);
    // State 0 stands for a finished transition out; the game starts in the frame that sees it.
    b.m.write_u16(kTransitionState, 0);
    b.m.write_u8(kSaveImage, 0x40);
    frame();
    EXPECT_EQ(b.stand_ins.calls_of(kStartGame).size(), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(0x80066E6C).size(), 1u);
    // The low bit is added and the 0x40 already there is kept.
    EXPECT_EQ(b.m.read_u8(kSaveImage), 0x41u);
    EXPECT_EQ(choice(), -1);
    EXPECT_EQ(entry(), -1);
    EXPECT_EQ(b.m.read_u32(0x80113328), 0x800ECC4Cu);
    EXPECT_EQ(b.m.read_u8(0x80113322), 4u);
}

TEST_F(MainMenu, IdleMenuStartsDemonstrationsEverySixthATrainingOne) {
    b.m.write_u32(kButtonsHeld, 0);
    std::vector<uint32_t> modes, levels;
    for (int demo = 0; demo < 7; ++demo) {
        SCOPED_TRACE(demo);
        const uint32_t idle_since = b.m.read_u32(kIdleSince);
        // Read again in each round, because the wait drops from 5400 to 900 during the run.
        const uint32_t limit = b.m.read_u16(kMenuTimeout);
        // One retrace short of the limit must not start a demonstration; the step of 1 after it
        // must.
        b.m.write_u32(kScreenRetraces, idle_since + limit - 1);
        frame(0, 0);
        EXPECT_TRUE(b.stand_ins.calls_of(services::kTransitionOut).empty());
        frame(0, 1);
        EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
        modes.push_back(b.m.read_u16(kGameMode));
        b.m.write_u16(kTransitionState, 0);
        frame(0, 1);
        ASSERT_EQ(b.stand_ins.calls_of(kStartGame).size(), 1u);
        levels.push_back(b.m.read_u16(kRoundLevel));
        EXPECT_EQ(b.m.read_u8(kDemoPlay), 1u);
        // Back in the menu.
        b.m.write_u16(kMenuChoice, 0);
        b.m.write_u16(kTransitionState, 1);
    }
    // Seven rounds show the cycle of six: the first and the seventh are training ones in mode 3,
    // with levels 0 and then 1.
    EXPECT_EQ(modes, (std::vector<uint32_t>{3, 10, 10, 10, 10, 10, 3}));
    EXPECT_EQ(levels[0], 0u);
    EXPECT_EQ(levels[6], 1u);
    EXPECT_EQ(b.m.read_u16(kDemoCycle), 2u);
    EXPECT_EQ(b.m.read_u16(kDemoCount), 7u);
    EXPECT_EQ(b.m.read_u16(kMenuTimeout), 900u);
    for (int k = 1; k < 6; ++k) EXPECT_GE(levels[k], 3u);
}

TEST_F(MainMenu, AHeldButtonOrNoControllerKeepsTheMenuAwake) {
    b.m.write_u32(kButtonsHeld, 0x0020);
    // Far beyond the 5400 limit, so a demonstration would start if the held button did not move
    // the idle mark to the present count.
    b.m.write_u32(kScreenRetraces, 100000);
    frame(0, 0);
    EXPECT_EQ(b.m.read_u32(kIdleSince), 100000u);
    b.m.write_u32(kButtonsHeld, 0);
    b.m.write_u8(kControllerMask, 0);
    b.m.write_u32(kScreenRetraces, 200000);
    frame(0, 0);
    EXPECT_EQ(b.m.read_u32(kIdleSince), 200000u);
    EXPECT_TRUE(b.stand_ins.calls_of(services::kTransitionOut).empty());
}

}  // namespace

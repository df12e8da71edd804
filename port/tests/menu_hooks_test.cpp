/*
 * Calls the menu hooks on a simulated guest machine and checks what they do to its registers and
 * memory. A test fills the menu globals, the item index on the stack and the register a site
 * reads, passes that site's address to the hook, then reads the results. At text sites the hook
 * swaps a string pointer for one to a scratch area on the stack. Guest memory belongs to one Menu,
 * but the language, the close request and the open pages live outside it, so tests have to reset
 * those.
 */
#include <gtest/gtest.h>

#include <string>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "port/controls_view.h"
#include "port/graphics_menu.h"
#include "port/menu_hooks.h"
#include "port/menu_translations.h"
#include "port/tests/overlay_fixture.h"

using namespace vantorelium;
using vantorelium::testkit::GuestMachine;
namespace gg = guest_globals;

namespace {

constexpr uint32_t kSp = GuestMachine::kDefaultStack;
// Replacement texts are written here, at sp + 0x48. The item index at sp + 0x6C is 36 bytes
// further on, so a text and its final zero must fit in between.
constexpr uint32_t kScratch = kSp + 72;

// A main menu in the given state: `menu_choice`, `game_type_choice`, the confirm countdown and
// the item index at sp + 0x6C.
struct Menu {
    GuestMachine m;
    // A -1 is stored as 0xFFFF in the choices and 0xFFFFFFFF in the countdown. It stands for no
    // sub-menu and for no choice being confirmed; a countdown of 0 still counts as confirming.
    Menu(int16_t choice, int16_t sub_choice, int32_t countdown, int32_t item = 0) {
        m.write_u16(gg::kMenuChoice, static_cast<uint16_t>(choice));
        m.write_u16(gg::kGameTypeChoice, static_cast<uint16_t>(sub_choice));
        m.write_u32(gg::kMenuListOpening, static_cast<uint32_t>(countdown));
        m.set_stack_word(0x6C, static_cast<uint32_t>(item));
    }
    void main(uint32_t site) { vantorelium_main_menu_hook(m.rdram(), &m.ctx(), site); }
    void options(uint32_t site) { vantorelium_options_menu_hook(m.rdram(), &m.ctx(), site); }
    int16_t choice() const { return static_cast<int16_t>(m.read_u16(gg::kMenuChoice)); }
};

// Sets the process-wide menu language for one scope, even if a failed ASSERT leaves it early. The
// destructor sets language 0, not the previous one, so nested scopes would not restore the outer
// language.
class LanguageScope {
public:
    explicit LanguageScope(int language) { set_menu_language(language); }
    ~LanguageScope() { set_menu_language(0); }
};

}  // namespace

TEST(MainMenuHook, CursorTablesFollowTheScreenOrder) {
    // D-pad down: old choice in t0 -> at, menu_choice written (-1 = not written).
    const int32_t down[6][2] = {{1, 0}, {1, 1}, {1, 3}, {1, 4}, {1, 2}, {0, -1}};
    for (int32_t old = 0; old < 6; ++old) {
        Menu menu(-1, -1, -1);
        menu.m.set_gpr(reg::t0, static_cast<uint32_t>(old));
        menu.m.set_gpr(reg::at, 7);
        menu.main(0x8004F030);
        EXPECT_EQ(menu.m.gpr(reg::at), down[old][0]) << old;
        EXPECT_EQ(menu.choice(), down[old][1]) << old;
    }
    // D-pad up: old choice in t9 -> menu_choice written, t9 1.
    const int16_t up[6] = {6, 1, 2, 5, 3, 4};
    for (int32_t old = 0; old < 6; ++old) {
        Menu menu(-1, -1, -1);
        menu.m.set_gpr(reg::t9, static_cast<uint32_t>(old));
        menu.main(0x8004F0A8);
        EXPECT_EQ(menu.choice(), up[old]) << old;
        EXPECT_EQ(menu.m.gpr(reg::t9), 1) << old;
    }
}

TEST(MainMenuHook, RegisterSites) {
    struct Case {
        const char* what;
        uint32_t site;
        int in;
        uint32_t in_value;
        int out;
        int64_t expected;
    };
    // Two sites answer in at like a less-than test: t0 below 5 at 0x8004E020, t3 below 6 at
    // 0x8004E0BC. The picture site takes 10 off a3 and must keep the sign, so 5 gives -5.
    const Case cases[] = {
        {"sixth item stores item 3's value", 0x8004D538, reg::t1, 5, reg::t1, 3},
        {"other choices stay", 0x8004D538, reg::t1, 4, reg::t1, 4},
        {"picture for item 4", 0x8004E020, reg::t0, 4, reg::at, 1},
        {"no picture for item 5", 0x8004E020, reg::t0, 5, reg::at, 0},
        {"loop goes on to item 5", 0x8004E0BC, reg::t3, 5, reg::at, 1},
        {"loop ends after item 5", 0x8004E0BC, reg::t3, 6, reg::at, 0},
        {"picture moves up", 0x8004E0A4, reg::a3, 100, reg::a3, 90},
        {"negative picture y", 0x8004E0A4, reg::a3, 5, reg::a3, -5},
    };
    for (const Case& c : cases) {
        Menu menu(0, -1, -1);
        // Planted so that a 0 or 1 found in at must come from the hook.
        menu.m.set_gpr(reg::at, 9);
        menu.m.set_gpr(c.in, c.in_value);
        menu.main(c.site);
        EXPECT_EQ(menu.m.gpr(c.out), c.expected) << c.what;
    }
}

TEST(MainMenuHook, ItemsThreeAndFourExchangePlaces) {
    struct Case {
        int32_t item;
        int64_t x;
        int64_t y;
    };
    // From x 100 and y 50, items 0 and 5 just move up by 10. Item 3 also goes 7 left and 19 down,
    // item 4 as far the other way.
    const Case cases[] = {{0, 100, 40}, {3, 93, 59}, {4, 107, 21}, {5, 100, 40}};
    for (const Case& c : cases) {
        Menu menu(0, -1, -1, c.item);
        menu.m.set_gpr(reg::a1, 100);
        menu.m.set_gpr(reg::a2, 50);
        menu.m.set_gpr(reg::a3, 0x800ED000);
        menu.main(0x8004DD44);
        EXPECT_EQ(menu.m.gpr(reg::a1), c.x) << c.item;
        EXPECT_EQ(menu.m.gpr(reg::a2), c.y) << c.item;
    }
}

TEST(MainMenuHook, ItemTextsInEnglishAndGerman) {
    struct Case {
        int language;
        int32_t item;
        const char* text;  // null: the game's own string stays
    };
    // In language 0 items 0 and 4 keep the game's strings, and the added item 5 gets a text.
    // Indexes 6 and -1 are outside the six items and must change nothing.
    const Case cases[] = {
        {0, 0, nullptr}, {0, 4, nullptr}, {0, 5, "CLOSE GAME"}, {2, 5, "BEENDEN"},
        {2, 2, "UEBUNG"}, {3, 4, "INITIATION"}, {2, 6, nullptr}, {2, -1, nullptr},
    };
    for (const Case& c : cases) {
        const LanguageScope language(c.language);
        for (const uint32_t site : {0x8004DC04u, 0x8004E00Cu}) {
            Menu menu(0, -1, -1, c.item);
            const int target = site == 0x8004DC04u ? reg::a0 : reg::a3;
            menu.m.set_gpr(target, 0x800ED000);
            // Taken after the set-up writes, so that only_changed sees just those of the hook.
            menu.m.snapshot();
            menu.main(site);
            if (c.text == nullptr) {
                // Registers hold the address sign-extended from 32 bits, so 0x800ED000 reads as
                // negative and the expected value needs the cast.
                EXPECT_EQ(menu.m.gpr(target), static_cast<int32_t>(0x800ED000)) << c.item;
                EXPECT_TRUE(menu.m.only_changed({})) << c.item;
            } else {
                EXPECT_EQ(menu.m.gpr(target), static_cast<int32_t>(kScratch)) << c.item;
                EXPECT_EQ(menu.m.read_cstring(kScratch), c.text) << c.item;
                // The longest texts here, CLOSE GAME and INITIATION, have ten characters, eleven
                // bytes with the final zero.
                EXPECT_TRUE(menu.m.only_changed({{kScratch, kScratch + 11}})) << c.item;
            }
        }
    }
}

TEST(MainMenuHook, CloseGameOnlyWhenNoChoiceIsBeingConfirmed) {
    // Drains requests left by earlier tests, which the first case would otherwise take for its
    // own.
    while (take_close_request()) {
    }
    struct Case {
        int16_t choice;
        int16_t sub_choice;
        int32_t countdown;
        uint32_t t4;
        bool closes;
    };
    // Closing needs menu_choice 5, no sub-menu, countdown -1 and t4 5 together; each case after
    // the first breaks one of these.
    const Case cases[] = {{5, -1, -1, 5, true}, {5, -1, 0, 5, false}, {5, -1, 15, 5, false},
                          {5, 0, -1, 5, false}, {3, -1, -1, 5, false}, {5, -1, -1, 3, false}};
    for (const Case& c : cases) {
        Menu menu(c.choice, c.sub_choice, c.countdown);
        menu.m.set_gpr(reg::t4, c.t4);
        menu.main(0x8004F110);
        EXPECT_EQ(take_close_request(), c.closes) << c.countdown << " " << c.choice;
        EXPECT_FALSE(take_close_request());
    }
}

TEST(OptionsMenuHook, LabelsAndTheGraphicsItem) {
    vantorelium::testkit::close_all_pages();
    struct Case {
        int language;
        int16_t choice;
        int16_t sub_choice;
        int32_t item;
        uint32_t label;
        const char* text;  // null: the game's own string stays
    };
    // Label 0x800EC9F4 becomes the graphics text for item 4 with choice 3 and sub-choice 0. With
    // sub-choice -1 the same address gets its ordinary translation, STEUERUNG.
    const Case cases[] = {
        {0, 3, 0, 4, 0x800EC9F4, "GRAPHICS"},
        {2, 3, 0, 4, 0x800EC9F4, "GRAFIK"},
        {2, 3, -1, 4, 0x800EC9F4, "STEUERUNG"},  // no sub-menu: the label itself
        {0, 3, 0, 3, 0x800EC9F4, nullptr},
        {0, 3, 0, 0, 0x800ECB5C, nullptr},
        {2, 0, 0, 0, 0x800ECB5C, "LADEN"},
        {3, 0, 0, 0, 0x800ECA1C, "CPU"},
        {2, 0, 0, 0, 0x800ED000, nullptr},  // not one of the game's labels
    };
    for (const Case& c : cases) {
        const LanguageScope language(c.language);
        for (const uint32_t site : {0x8004E7D0u, 0x8004EE00u}) {
            Menu menu(c.choice, c.sub_choice, -1, c.item);
            const int target = site == 0x8004E7D0u ? reg::a0 : reg::a3;
            menu.m.set_gpr(target, c.label);
            menu.m.snapshot();
            menu.options(site);
            if (c.text == nullptr) {
                EXPECT_EQ(menu.m.gpr(target), static_cast<int32_t>(c.label)) << c.label;
                EXPECT_TRUE(menu.m.only_changed({}));
            } else {
                EXPECT_EQ(menu.m.gpr(target), static_cast<int32_t>(kScratch)) << c.label;
                EXPECT_EQ(menu.m.read_cstring(kScratch), c.text) << c.label;
            }
        }
    }
    EXPECT_EQ(menu_label_translation(0x800ECB5C, 0), "");
    EXPECT_EQ(menu_label_translation(0x800ECB5C, 2), "LADEN");
    EXPECT_EQ(menu_label_translation(0x800ECB5D, 2), "");
}

TEST(OptionsMenuHook, ItemCountSitesOnlyInTheOptionsMenu) {
    vantorelium::testkit::close_all_pages();
    const std::pair<uint32_t, int> sites[] = {{0x8004CC0C, reg::t6}, {0x8004F38C, reg::t2}, {0x8004F224, reg::t8}};
    for (const auto& [site, target] : sites) {
        Menu options(3, -1, -1);
        options.m.set_gpr(target, 4);
        options.options(site);
        EXPECT_EQ(options.m.gpr(target), 5);
        // The hook has to look at menu_choice before it adds the fifth item: with choice 2 a count
        // of 4 stays 4.
        Menu other(2, 0, -1);
        other.m.set_gpr(target, 4);
        other.options(site);
        EXPECT_EQ(other.m.gpr(target), 4);
    }
}

TEST(OptionsMenuHook, ConfirmingItemsOpensThePages) {
    vantorelium::testkit::close_all_pages();
    // Item 3 opens the controls page and the game does nothing more (s0 = 6).
    Menu menu(3, 3, -1);
    menu.m.set_gpr(reg::s0, 3);
    menu.options(0x8004F680);
    EXPECT_TRUE(controls_view_active());
    EXPECT_EQ(menu.m.gpr(reg::s0), 6);
    vantorelium::testkit::close_all_pages();

    // Item 4 opens the graphics page.
    Menu graphics(3, 4, -1);
    graphics.m.set_gpr(reg::s0, 3);
    graphics.options(0x8004F680);
    ASSERT_TRUE(snapshot_graphics_menu().has_value());
    EXPECT_TRUE(graphics_menu_active());
    EXPECT_TRUE(graphics_menu_holds_input());
    EXPECT_EQ(graphics.m.gpr(reg::s0), 6);
    EXPECT_EQ(graphics.m.read_u32(gg::kSubmenuItemCount), 5u);

    // With the editor open, item 3 is the editor's row 3 (no controls page), item 4 its row 4.
    Menu again(3, 3, -1);
    // This is a new guest machine, yet the editor opened through `graphics` is still there,
    // because it lives outside guest memory.
    again.options(0x8004F680);
    EXPECT_FALSE(controls_view_active());
    EXPECT_EQ(snapshot_graphics_menu()->row, 3);
    EXPECT_EQ(snapshot_graphics_menu()->working.graphics.window_mode, 1);
    Menu fourth(3, 4, -1);
    fourth.options(0x8004F680);
    EXPECT_EQ(snapshot_graphics_menu()->row, 4);
    EXPECT_EQ(snapshot_graphics_menu()->working.graphics.msaa_samples, 2);

    // Other items do nothing.
    vantorelium::testkit::close_all_pages();
    Menu other(3, 1, -1);
    other.m.set_gpr(reg::s0, 3);
    other.options(0x8004F680);
    EXPECT_EQ(other.m.gpr(reg::s0), 3);
    EXPECT_FALSE(snapshot_graphics_menu().has_value());
}

TEST(OptionsMenuHook, BackButtonClosesThePageAndTheCursorStaysOnGraphics) {
    vantorelium::testkit::close_all_pages();
    Menu menu(3, 4, -1);
    menu.options(0x8004F680);
    ASSERT_TRUE(snapshot_graphics_menu().has_value());
    // Moves the cursor off 4, so the 4 read at the end must have been written by the hook.
    menu.m.write_u16(gg::kGameTypeChoice, 0);
    // B is 0x4000 and A is 0x8000. With both pressed, closing the page must take out B alone and
    // leave A to the game.
    menu.m.write_u32(gg::kButtonsPressed, 0x4000 | 0x8000);
    // A choice still being confirmed: the B press is the game's.
    menu.m.write_u32(gg::kMenuListOpening, 3);
    menu.options(0x8004F408);
    EXPECT_EQ(menu.m.read_u32(gg::kButtonsPressed), 0xC000u);
    menu.m.write_u32(gg::kMenuListOpening, 0xFFFFFFFF);
    menu.options(0x8004F408);
    EXPECT_EQ(menu.m.read_u32(gg::kButtonsPressed), 0x8000u);
    EXPECT_FALSE(snapshot_graphics_menu().has_value());
    EXPECT_FALSE(graphics_menu_active());
    EXPECT_TRUE(graphics_menu_holds_input());  // the main loop releases it
    EXPECT_EQ(menu.m.read_u16(gg::kGameTypeChoice), 4);
    // The cursors are 16 bits wide, so byte 6 is entry 3, the one for the options menu.
    EXPECT_EQ(menu.m.read_u16(gg::kMenuListCursors + 6), 4);
}

TEST(OptionsMenuHook, FinishedPagesCloseAtTheNextCallAndLeavingDestroysThem) {
    vantorelium::testkit::close_all_pages();
    Menu menu(3, 4, -1);
    menu.options(0x8004F680);
    graphics_menu_action(kActionRight);  // a change, applied from the main thread
    graphics_menu_action(kActionDown);
    // With the down before the loop this makes seven, from row 0 to APPLY on row 7.
    for (int i = 0; i < 6; ++i) graphics_menu_action(kActionDown);
    graphics_menu_action(kActionSelect);  // APPLY
    ASSERT_TRUE(take_graphics_request().has_value());
    graphics_menu_action(kActionBack);  // saving: ignored
    // Reports the edited settings as in force, as after a successful save. Without this the editor
    // would still be saving and ignore the next back as well.
    update_graphics_menu(snapshot_graphics_menu()->working);
    graphics_menu_action(kActionBack);  // no changes left: closed
    // Closed is only a state: the editor exists until a hook call destroys it and puts the cursor
    // back on item 4.
    ASSERT_EQ(snapshot_graphics_menu()->state, kEditorClosed);
    menu.m.write_u16(gg::kGameTypeChoice, 0);
    menu.options(0);  // the per-frame call
    EXPECT_FALSE(snapshot_graphics_menu().has_value());
    EXPECT_EQ(menu.m.read_u16(gg::kGameTypeChoice), 4);

    // The game leaves the sub-menu with the page open: the next other site destroys it.
    menu.options(0x8004F680);
    ASSERT_TRUE(snapshot_graphics_menu().has_value());
    menu.m.write_u16(gg::kGameTypeChoice, 0xFFFF);
    menu.options(0x8004E7D0);  // a label site keeps it
    EXPECT_TRUE(snapshot_graphics_menu().has_value());
    menu.options(0x8004CC0C);  // an item-count site in the options menu keeps it
    EXPECT_TRUE(snapshot_graphics_menu().has_value());
    menu.options(0x8004F408);
    EXPECT_FALSE(snapshot_graphics_menu().has_value());
    EXPECT_FALSE(graphics_menu_active());

    // ... and at the item-count sites once the main menu moved away from OPTIONS.
    menu.m.write_u16(gg::kGameTypeChoice, 4);
    menu.options(0x8004F680);
    ASSERT_TRUE(snapshot_graphics_menu().has_value());
    // The sub-choice is still 4, so the changed menu_choice has to be enough to destroy the page.
    menu.m.write_u16(gg::kMenuChoice, 1);
    menu.options(0x8004F224);
    EXPECT_FALSE(snapshot_graphics_menu().has_value());
    vantorelium::testkit::close_all_pages();
}

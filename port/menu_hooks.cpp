/*
 * Extends the game's main menu and options menu from call sites inside the game's own menu
 * routine: the two hooks pick their case by call site and rewrite guest registers or menu globals
 * there. Item numbers stay as the game has them, so OPTIONS and TRAINING trade places on screen by
 * shifted coordinates and adjusted cursor steps, not by renumbering. The options hook holds the
 * graphics page's lock throughout and hands it to the helpers that open, activate, synchronise or
 * destroy that page. A confirmed "CLOSE GAME" leaves as an atomic flag, which take_close_request
 * collects.
 */
#include "port/menu_hooks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>

#include "generated/guest_globals.h"
#include "port/controller_view.h"
#include "port/controls_view.h"
#include "port/graphics_menu.h"
#include "port/menu_translations.h"
#include "runtime/recomp.h"

namespace vantorelium {

namespace {

using namespace guest_globals;

constexpr int16_t kItemIndexOffset = 0x6C;
constexpr int16_t kTextScratchOffset = 72;
// With its terminator the longest text fills sp + 72 to sp + 82, which stays below the item index
// at sp + 108.
constexpr size_t kLongestGameText = 10;
constexpr int64_t kOptionsChoice = 3;
constexpr int64_t kGraphicsItem = 4;
constexpr int64_t kControlsItem = 3;
constexpr int64_t kNoAction = 6;  // a choice the game has no action for
constexpr uint32_t kButtonB = 0x4000;
// The saved cursors are two bytes apart, so the one of choice 3 lies 6 bytes in.
constexpr uint32_t kOptionsSavedCursor = kMenuListCursors + 2 * kOptionsChoice;

// Indexed by the game's item number, not by screen place: item 4, TRAINING, stands above item 3,
// OPTIONS. The words are also the keys for translate_label, and "CLOSE GAME" with its 10
// characters just fits kLongestGameText.
constexpr std::array<const char*, 6> kMainMenuItems = {"SINGLE", "VS", "PRACTICE", "OPTIONS", "TRAINING", "CLOSE GAME"};

struct GameLabel {
    uint32_t address;
    const char* english;
};
// Keyed by address because one word can occur at several of them, such as EXIT at four. `english`
// has to match a row of the translation table exactly, or translate_label hands back the English
// word.
constexpr std::array<GameLabel, 42> kGameLabels = {{
    {0x800EC9A0, "RESCUE"},     {0x800EC9A8, "HIDE&SEEK"}, {0x800EC9B4, "PUZZLE"},      {0x800EC9BC, "TIME TRIAL"},
    {0x800EC9C8, "VS CPU"},     {0x800EC9D0, "LINES"},     {0x800EC9D8, "AUDIO"},       {0x800EC9E0, "DATA EDIT"},
    {0x800EC9EC, "SCORES"},     {0x800EC9F4, "CONTROLS"},  {0x800ECA00, "START GAME"},  {0x800ECA0C, "LEVEL"},
    {0x800ECA14, "NAME"},       {0x800ECA1C, "BOT"},       {0x800ECA20, "CONTINUE"},    {0x800ECA2C, "GOAL"},
    {0x800ECA34, "AUDIO"},      {0x800ECA3C, "EXIT"},      {0x800ECA44, "TRY AGAIN"},   {0x800ECA50, "EXIT"},
    {0x800ECB10, "AUTO"},       {0x800ECB18, "RANDOM"},    {0x800ECB20, "CHOOSE"},      {0x800ECB28, "CONTINUE"},
    {0x800ECB34, "EXIT"},       {0x800ECB3C, "CONTINUE"},  {0x800ECB48, "WATCH AGAIN"}, {0x800ECB54, "EXIT"},
    {0x800ECB5C, "LOAD GAME"},  {0x800ECB68, "DELETE"},    {0x800ECB70, "NO"},          {0x800ECB74, "YES"},
    {0x800ECB78, "CONTINUE"},   {0x800ECB84, "DATA EDIT"}, {0x800ECB90, "BASICS"},      {0x800ECB98, "ADVANCED"},
    {0x800ECBA4, "PUZZLE"},     {0x800ECBAC, "BATTLE"},    {0x800ECBB4, "RULES"},       {0x800ECBBC, "LINES"},
    {0x800ECBCC, "LINES"},      {0x800ECBD4, "CREDITS"},
}};

// Label sites of the options menu and the register that holds the label there.
struct LabelSite {
    uint32_t site;
    int target;
};
constexpr std::array<LabelSite, 10> kLabelSites = {{
    {0x8004E7D0, reg::a0}, {0x8004E8E4, reg::a0}, {0x8004EAFC, reg::a0}, {0x8004EC18, reg::a0},
    {0x8004E8BC, reg::a3}, {0x8004E9CC, reg::a3}, {0x8004EABC, reg::a3}, {0x8004EBF0, reg::a3},
    {0x8004ED08, reg::a3}, {0x8004EE00, reg::a3},
}};

constexpr std::array<uint32_t, 6> kItemTextSites = {0x8004DC04, 0x8004DC98, 0x8004DD60,
                                                    0x8004DE28, 0x8004DEF0, 0x8004DF80};
constexpr std::array<uint32_t, 6> kItemPlaceSites = {0x8004DC74, 0x8004DD44, 0x8004DE0C,
                                                     0x8004DEB8, 0x8004DF5C, 0x8004E00C};

std::atomic<bool> g_close_request{false};

int64_t menu_choice(const uint8_t* rdram) { return lh(rdram, guest_addr(kMenuChoice)); }
int64_t game_type_choice(const uint8_t* rdram) { return lh(rdram, guest_addr(kGameTypeChoice)); }
// Callers look at the sign alone: below zero lets a close request or the B button through, zero or
// above holds them back.
int64_t confirm_countdown(const uint8_t* rdram) { return lw(rdram, guest_addr(kMenuListOpening)); }

// Guest registers hold 32-bit values sign-extended to 64 bits, so an address such as 0x800EC9A0 is
// stored as a negative number.
void set_register(recomp_context* ctx, int r, int64_t value) { ctx->gpr[r] = sx32(static_cast<uint32_t>(value)); }

int64_t item_index(const uint8_t* rdram, const recomp_context* ctx) {
    return lw(rdram, addiu(ctx->gpr[reg::sp], kItemIndexOffset));
}

// Texts of 1 to 10 characters go to sp + 72 and `target` points at them; any other length
// leaves the game's own string.
void write_game_text(uint8_t* rdram, recomp_context* ctx, int target, std::string_view text) {
    // An empty text is how menu_label_translation says that the game's string should stay.
    if (text.empty() || text.size() > kLongestGameText) return;
    const int64_t scratch = addiu(ctx->gpr[reg::sp], kTextScratchOffset);
    for (size_t i = 0; i < text.size(); ++i) sb(rdram, scratch + static_cast<int64_t>(i), static_cast<uint8_t>(text[i]));
    sb(rdram, scratch + static_cast<int64_t>(text.size()), 0);
    set_register(ctx, target, scratch);
}

template <size_t N>
bool is_one_of(const std::array<uint32_t, N>& sites, uint32_t site) {
    return std::find(sites.begin(), sites.end(), site) != sites.end();
}

// D-pad down at 0x8004F030 (old choice in t0) and up at 0x8004F0A8 (old choice in t9): the
// writes that make the game's own step follow the screen order 0, 1, 2, 4, 3, 5.
void cursor_down(uint8_t* rdram, recomp_context* ctx) {
    // The game then adds 1 to the written value: from 2 the hook writes 3 and the game lands on 4,
    // from 4 it writes 2 and lands on 3.
    constexpr std::array<int16_t, 5> kWritten = {0, 1, 3, 4, 2};
    const int64_t old = ctx->gpr[reg::t0];
    if (old >= 0 && old <= 4) {
        set_register(ctx, reg::at, 1);
        sh(rdram, guest_addr(kMenuChoice), kWritten[static_cast<size_t>(old)]);
    } else if (old == 5) {
        // Item 5 is the last one, so the choice stays unwritten and at is cleared instead of set.
        set_register(ctx, reg::at, 0);
    }
}

void cursor_up(uint8_t* rdram, recomp_context* ctx) {
    // The game then subtracts 1: from 0 the written 6 leads round to item 5, from 5 the written 4
    // leads to 3, and from 3 the written 5 leads to 4.
    constexpr std::array<int16_t, 6> kWritten = {6, 1, 2, 5, 3, 4};
    const int64_t old = ctx->gpr[reg::t9];
    if (old >= 0 && old <= 5) {
        sh(rdram, guest_addr(kMenuChoice), kWritten[static_cast<size_t>(old)]);
        set_register(ctx, reg::t9, 1);
    }
}

// A, Z or Start on options sub-menu item `game_type_choice`.
void confirm_options_item(uint8_t* rdram, recomp_context* ctx, const GraphicsMenuLock& lock) {
    const int64_t item = game_type_choice(rdram);
    GraphicsEditor* editor = locked_graphics_editor(lock);
    // An open page comes first: the item number then goes to its activate, so 3 and 4 must not be
    // read as items of the options list.
    if (editor != nullptr) {
        editor->activate(static_cast<int32_t>(item));
        // If activate closed the page, it is destroyed here and not just at the next hook call.
        sync_graphics_menu(rdram, lock);
    } else if (item == kControlsItem) {
        open_controls_view(locked_graphics_settings(lock), active_controller_family_or_keyboard());
    } else if (item == kGraphicsItem) {
        open_graphics_editor(lock);
        sync_graphics_menu(rdram, lock);
    } else {
        // s0 keeps its value, so the game carries out its own action for the other items.
        return;
    }
    set_register(ctx, reg::s0, kNoAction);
}

}  // namespace

// Reading and clearing are one atomic step, so a request is reported once.
bool take_close_request() { return g_close_request.exchange(false); }

std::string_view menu_label_translation(uint32_t address, int language) {
    if (language == 0) return {};
    for (const GameLabel& label : kGameLabels) {
        if (label.address == address) return translate_label(label.english, language);
    }
    return {};
}

void patch_main_menu_entries(uint8_t* rdram, recomp_context* ctx, int target) {
    const int64_t index = item_index(rdram, ctx);
    if (index < 0 || index > 5) return;
    const int language = menu_language();
    // In English the game's own texts serve for items 0 to 4; item 5 has none and is written in
    // English too.
    if (language == 0 && index < 5) return;
    write_game_text(rdram, ctx, target, translate_label(kMainMenuItems[static_cast<size_t>(index)], language));
}

void sync_graphics_menu(uint8_t* rdram, const GraphicsMenuLock& lock) {
    GraphicsEditor* editor = locked_graphics_editor(lock);
    if (editor != nullptr && editor->state == kEditorClosed) {
        // `editor` dangles from here on and must not be used below.
        destroy_graphics_editor(lock);
        // Both the live item and the cursor saved for the options list are set, so the two agree
        // on item 4.
        sh(rdram, guest_addr(kGameTypeChoice), kGraphicsItem);
        sh(rdram, guest_addr(kOptionsSavedCursor), kGraphicsItem);
    }
    forward_pending_graphics(lock);
    sw(rdram, guest_addr(kSubmenuItemCount), 5);
}

}  // namespace vantorelium

using namespace vantorelium;

void vantorelium_main_menu_hook(uint8_t* rdram, recomp_context* ctx, uint32_t callsite) {
    if (callsite == 0x8004D538) {
        if (ctx->gpr[reg::t1] == 5) set_register(ctx, reg::t1, 3);
    } else if (is_one_of(kItemTextSites, callsite)) {
        patch_main_menu_entries(rdram, ctx, reg::a0);
    } else if (is_one_of(kItemPlaceSites, callsite)) {
        const int64_t index = item_index(rdram, ctx);
        // Items 3 and 4 trade places. One place further down means a1 - 7 and a2 + 19, and the
        // whole list rises by 10: item 3 gets a1 - 7 and a2 + 9, item 4 gets a1 + 7 and a2 - 29,
        // the others just a2 - 10.
        const int64_t place = index == 3 ? 4 : index == 4 ? 3 : index;
        set_register(ctx, reg::a1, ctx->gpr[reg::a1] - 7 * (place - index));
        set_register(ctx, reg::a2, ctx->gpr[reg::a2] + 19 * (place - index) - 10);
        patch_main_menu_entries(rdram, ctx, reg::a3);
    } else if (callsite == 0x8004E020) {
        // at takes the 1 or 0 of a less-than test, with 5 as the limit here and 6 at 0x8004E0BC.
        set_register(ctx, reg::at, ctx->gpr[reg::t0] < 5 ? 1 : 0);
    } else if (callsite == 0x8004E0A4) {
        // The same 10 by which the items were raised.
        set_register(ctx, reg::a3, ctx->gpr[reg::a3] - 10);
    } else if (callsite == 0x8004E0BC) {
        set_register(ctx, reg::at, ctx->gpr[reg::t3] < 6 ? 1 : 0);
    } else if (callsite == 0x8004F030) {
        cursor_down(rdram, ctx);
    } else if (callsite == 0x8004F0A8) {
        cursor_up(rdram, ctx);
    } else if (callsite == 0x8004F110) {
        // The request counts only in the main list itself, with item 5 chosen, no sub-menu item
        // (negative) and no countdown running.
        if (ctx->gpr[reg::t4] == 5 && menu_choice(rdram) == 5 && game_type_choice(rdram) < 0 &&
            confirm_countdown(rdram) < 0) {
            g_close_request.exchange(true);
        }
    }
}

void vantorelium_options_menu_hook(uint8_t* rdram, recomp_context* ctx, uint32_t callsite) {
    // Held until the function returns, so the page cannot change between the checks and the calls
    // below.
    const GraphicsMenuLock lock;
    const GraphicsEditor* editor = locked_graphics_editor(lock);
    // Comes before the call-site test, so that call site 0, which the overlay passes, does just
    // this clean-up.
    if (editor != nullptr && editor->state == kEditorClosed) sync_graphics_menu(rdram, lock);
    if (callsite == 0) return;

    for (const LabelSite& label : kLabelSites) {
        if (label.site != callsite) continue;
        // "GRAPHICS" replaces whatever string the register points at; other labels are looked up
        // by that address.
        const bool graphics_item = menu_choice(rdram) == kOptionsChoice && item_index(rdram, ctx) == kGraphicsItem &&
                                   (game_type_choice(rdram) >= 0 || confirm_countdown(rdram) >= 0);
        const uint32_t address = static_cast<uint32_t>(ctx->gpr[label.target]);
        write_game_text(rdram, ctx, label.target,
                        graphics_item ? translate_label("GRAPHICS", menu_language())
                                      : menu_label_translation(address, menu_language()));
        return;
    }

    const bool count_site = callsite == 0x8004CC0C || callsite == 0x8004F38C || callsite == 0x8004F224;
    const bool in_options = menu_choice(rdram) == kOptionsChoice;
    if (in_options && count_site) {
        // The item count sits in a different register at each of the three sites.
        const int target = callsite == 0x8004CC0C ? reg::t6 : callsite == 0x8004F38C ? reg::t2 : reg::t8;
        set_register(ctx, target, 5);
        return;
    }
    // Outside the options menu, or in it with no sub-menu item chosen, an open page has lost its
    // place and is dropped.
    if (!in_options || (!count_site && game_type_choice(rdram) < 0)) {
        destroy_graphics_editor(lock);
        return;
    }
    if (callsite == 0x8004F408) {
        // Fetched again because the sync at the top may have destroyed what `editor` points to.
        GraphicsEditor* open = locked_graphics_editor(lock);
        const int64_t pressed = lw(rdram, guest_addr(kButtonsPressed));
        if (open != nullptr && confirm_countdown(rdram) < 0 && (pressed & kButtonB) != 0) {
            // The bit is cleared so that the game does not act on the same press as well.
            sw(rdram, guest_addr(kButtonsPressed), pressed & ~static_cast<int64_t>(kButtonB));
            open->back();
            sync_graphics_menu(rdram, lock);
        }
    } else if (callsite == 0x8004F680) {
        confirm_options_item(rdram, ctx, lock);
    }
}

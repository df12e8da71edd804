// The message window: a text revealed character by character, laid out word by word in a box
// with page codes, a 16-slot page history, and the fading highlights of six button icons.
#include "generated/game_shell/shell_hooks.h"
#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr uint32_t kPageEnd = 0x8010395C;
constexpr uint32_t kReveal = 0x80103960;
constexpr uint32_t kMessageWindowHistory = 0x80103968;
constexpr uint32_t kHistoryWrite = 0x800E23E4;
constexpr uint32_t kHistoryRead = 0x800E23E8;
constexpr uint32_t kMessageWindowMarkerOn = 0x800E23EC;
constexpr uint32_t kFinalPage = 0x800E23F0;
constexpr uint32_t kPageDone = 0x801039A8;
constexpr uint32_t kDefaultMessage = 0x8013D25C;
constexpr uint32_t kMarkerPicture = 0x80103374;
constexpr uint32_t kLastPageMarkerPicture = 0x80103388;
constexpr uint32_t kCounterPointer = 0x800E23D0;
constexpr uint32_t kCounter = 0x800E23D4;
constexpr uint32_t kHighlights = 0x800E22E0;

// The window's frame: argument words, then the drawn and the measured copy of the current word.
// Each copy has room for 159 characters and the terminating zero, more than the box's line
// holds in the game's fonts; a longer word is cut there.
constexpr int16_t kWindowFrameSize = 0x180;
constexpr uint32_t kDrawnCopy = 0x30;
constexpr uint32_t kMeasuredCopy = 0xD0;
constexpr uint32_t kCopyRoom = 159;

struct MessageWindowColour {
    uint32_t r, g, b;
};
constexpr MessageWindowColour kMessageWindowPlain{230, 97, 30};
constexpr MessageWindowColour kHighlighted{255, 220, 62};

void message_window_window(Frame& f, uint8_t* rdram, recomp_context* ctx, uint32_t left, uint32_t top, uint32_t right,
            uint32_t bottom, uint32_t opacity);

// Appends the character at `source` to a copy through the prompt hooks: the hook may replace the
// character register's value, and that value is what is stored.
void copy_character(uint8_t* rdram, recomp_context* ctx, uint32_t source, uint32_t destination, int reg_number) {
    ctx->gpr[reg::s0] = sx32(source);
    ctx->gpr[reg_number] = rub(rdram, source);
    prompt_glyph_hook_site(rdram, ctx, static_cast<uint32_t>(reg_number));
    wb(rdram, destination, ctx->gpr[reg_number]);
    prompt_mark_hook_site(rdram, ctx, destination);
}

void message_window_window(Frame& f, uint8_t* rdram, recomp_context* ctx, uint32_t left, uint32_t top, uint32_t right,
            uint32_t bottom, uint32_t opacity) {
    prompt_marks_reset_hook_site(rdram, ctx);
    wh(rdram, kPageDone, 0);
    wh(rdram, kFinalPage, 0);
    if (ruw(rdram, kCurrentMessage) == 0) {
        ww(rdram, kCurrentMessage, ruw(rdram, kDefaultMessage));
        f.call(func_80074308);
        if (ruw(rdram, kCurrentMessage) == 0) {
            prompt_marks_reset_hook_site(rdram, ctx);
            return;
        }
    }
    if (ruw(rdram, kReveal) == 0) {
        ww(rdram, kReveal, ruw(rdram, kCurrentMessage));
    }
    const bool mode3 = rh(rdram, kGameMode) == 3;
    const int32_t wrap_step = mode3 ? 12 : 15;
    const int32_t break_step = mode3 ? 18 : 19;
    const int32_t x0 = static_cast<int32_t>(left);
    const int32_t limit_y = static_cast<int32_t>(bottom) - 8;
    const uint32_t reveal = ruw(rdram, kReveal);
    const uint32_t drawn = f.sp() + kDrawnCopy;
    const uint32_t measured = f.sp() + kMeasuredCopy;
    int32_t x = x0;
    int32_t y = static_cast<int32_t>(top);
    bool new_line = false;
    uint32_t p = ruw(rdram, kCurrentMessage);
    uint32_t stop_at;
    for (;;) {
        const uint32_t word_start = p;
        if (rub(rdram, p) == 0) {
            wh(rdram, kPageDone, 1);
            stop_at = p;
            break;
        }
        if (new_line && y > limit_y) {
            stop_at = word_start;
            break;
        }
        // Scan the word: its shown characters, its codes, and what ends it.
        MessageWindowColour colour = kMessageWindowPlain;
        bool page_code = false;
        bool line_break = false;
        uint32_t drawn_len = 0;
        uint32_t shown[512];
        uint32_t shown_count = 0;
        for (;;) {
            const uint32_t ch = rub(rdram, p);
            if (ch == 0) break;
            if (ch == ' ') {
                ++p;
                break;
            }
            const uint32_t next = rub(rdram, p + 1);
            if (ch == '-' && next >= '0' && next <= '9') {
                p += 2;
                if (next == '0') {
                    line_break = true;
                    break;
                }
                if (next == '1') colour = kHighlighted;
                if (next == '2' || next == '5') {
                    if (next == '5') wh(rdram, kFinalPage, 1);
                    wh(rdram, kPageDone, 1);
                    page_code = true;
                    break;
                }
                if (opacity == 0 && next == '3' && ruw(rdram, kCounterPointer) != 0) {
                    wh(rdram, kCounter, rh(rdram, kCounter) + 1);
                }
                if (opacity == 0 && next == '4' && ruw(rdram, kCounterPointer) != 0 && rh(rdram, kCounter) != 0) {
                    wh(rdram, kCounter, rh(rdram, kCounter) - 1);
                    ww(rdram, kCounterPointer, ruw(rdram, kCounterPointer) + 6);
                }
                continue;
            }
            if (shown_count < 512) shown[shown_count++] = p;
            ++p;
        }
        if (page_code) {
            stop_at = p;
            break;
        }
        for (uint32_t k = 0; k < shown_count && drawn_len < kCopyRoom; ++k) {
            if (shown[k] <= reveal) {
                copy_character(rdram, ctx, shown[k], drawn + drawn_len, reg::t9);
                ++drawn_len;
            }
        }
        wb(rdram, drawn + drawn_len, 0);
        uint32_t measured_len = 0;
        if (drawn_len != 0) {
            for (uint32_t k = 0; k < shown_count && measured_len < kCopyRoom; ++k) {
                copy_character(rdram, ctx, shown[k], measured + measured_len, reg::t7);
                ++measured_len;
            }
        }
        wb(rdram, measured + measured_len, 0);
        const int32_t w = f.call(func_800388F4, {measured});
        if (x + w > static_cast<int32_t>(right)) {
            x = x0;
            y += wrap_step;
            if (y > limit_y) {
                stop_at = word_start;
                break;
            }
        }
        if (opacity != 0) {
            f.call(func_800384E4, {kDisplayListHead, static_cast<uint32_t>(x), static_cast<uint32_t>(y), drawn},
                   {colour.r, colour.g, colour.b, opacity});
        }
        x += w + 6;
        new_line = false;
        if (line_break) {
            x = x0;
            y += break_step;
            new_line = true;
        }
    }
    ww(rdram, kPageEnd, stop_at);
    if (opacity != 0 && rub(rdram, stop_at) != 0 && rh(rdram, kMessageWindowMarkerOn) != 0) {
        const int32_t c = (static_cast<int32_t>(left) + static_cast<int32_t>(right)) / 2;
        const int32_t b = static_cast<int32_t>(bottom);
        uint32_t picture, px, py;
        if (rh(rdram, kFinalPage) != 0) {
            picture = ruw(rdram, kLastPageMarkerPicture);
            px = static_cast<uint32_t>(c - 28);
            py = static_cast<uint32_t>(b + 6);
        } else {
            picture = ruw(rdram, kMarkerPicture);
            px = static_cast<uint32_t>(mode3 ? c - 27 : c - 25);
            py = static_cast<uint32_t>(mode3 ? b + 5 : b + 16);
        }
        f.call(func_8003396C, {kDisplayListHead, picture, px, py}, {255, 255, 255, opacity});
    }
    uint32_t r = ruw(rdram, kReveal);
    if (r < stop_at) {
        ++r;
        while (r < stop_at) {
            const uint32_t ch = rub(rdram, r);
            if (ch == ' ') {
                ++r;
            } else if (ch == '-') {
                r += 2;
            } else {
                break;
            }
        }
        ww(rdram, kReveal, r < stop_at ? r : stop_at);
    }
    prompt_marks_reset_hook_site(rdram, ctx);
}

// The window with the box the paging routines use, laying out only.
void layout_default_box(Frame& f, uint8_t* rdram, recomp_context* ctx) {
    const int64_t s0 = ctx->gpr[reg::s0];
    message_window_window(f, rdram, ctx, 160, 19, 296, 110, 0);
    ctx->gpr[reg::s0] = s0;
}

}  // namespace

// Clears the page history.
void func_80074308(uint8_t* rdram, recomp_context*) { wh(rdram, kHistoryRead, rh(rdram, kHistoryWrite)); }

// Pushes the current page onto the history, dropping the oldest of 16.
void func_8007431C(uint8_t* rdram, recomp_context*) {
    const uint32_t write = ruh(rdram, kHistoryWrite) & 15;
    ww(rdram, kMessageWindowHistory + 4 * write, ruw(rdram, kCurrentMessage));
    const uint32_t next = (write + 1) & 15;
    wh(rdram, kHistoryWrite, next);
    if (next == ruh(rdram, kHistoryRead)) {
        wh(rdram, kHistoryRead, (ruh(rdram, kHistoryRead) + 1) & 15);
    }
}

// Pops the last page from the history into the current message.
void func_80074374(uint8_t* rdram, recomp_context*) {
    const uint32_t write = ruh(rdram, kHistoryWrite);
    if (write == ruh(rdram, kHistoryRead)) {
        return;
    }
    const uint32_t previous = (write - 1) & 15;
    wh(rdram, kHistoryWrite, previous);
    ww(rdram, kCurrentMessage, ruw(rdram, kMessageWindowHistory + 4 * previous));
}

// The window: a0-a3 = left, top, right edge, bottom of the box, stack word = text opacity.
void func_800743BC(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t left = lo32(ctx->gpr[reg::a0]);
    const uint32_t top = lo32(ctx->gpr[reg::a1]);
    const uint32_t right = lo32(ctx->gpr[reg::a2]);
    const uint32_t bottom = lo32(ctx->gpr[reg::a3]);
    const uint32_t opacity = ruw(rdram, lo32(ctx->gpr[reg::sp]) + 16);
    const int64_t s0 = ctx->gpr[reg::s0];
    Frame f(rdram, ctx, kWindowFrameSize);
    message_window_window(f, rdram, ctx, left, top, right, bottom, opacity);
    ctx->gpr[reg::s0] = s0;
}

// Clears the text's counter and lays out the current page.
void func_80074AC8(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx, kWindowFrameSize);
    wh(rdram, kCounter, 0);
    layout_default_box(f, rdram, ctx);
}

// Moves to the next page and lays it out; v0 = 1 when it reached a page code or the end.
void func_80074B00(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx, kWindowFrameSize);
    const uint32_t next = ruw(rdram, kPageEnd);
    ww(rdram, kCurrentMessage, next);
    ww(rdram, kReveal, next);
    layout_default_box(f, rdram, ctx);
    ctx->gpr[reg::v0] = ruh(rdram, kPageDone);
}

// Button highlights: a0 = buttons pressed this frame; pressed icons light to 255, then every
// lit icon fades by 15.
void func_80074CD0(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t pressed = lo32(ctx->gpr[reg::a0]) & 0xFFFF;
    // Entries in the order A, B, D-left, D-right, D-up, D-down with their buttons.
    constexpr uint32_t kOrder[6][2] = {{5, 0x8000}, {4, 0x4000}, {0, 0x0200}, {2, 0x0100}, {3, 0x0800}, {1, 0x0400}};
    for (const auto& e : kOrder) {
        if (pressed & e[1]) {
            wh(rdram, kHighlights + 12 * e[0] + 10, 255);
        }
    }
    for (const auto& e : kOrder) {
        const int16_t level = rh(rdram, kHighlights + 12 * e[0] + 10);
        if (level != 0) {
            wh(rdram, kHighlights + 12 * e[0] + 10, level - 15);
        }
    }
}

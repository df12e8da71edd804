// The interface's number and time texts: a grouped decimal number drawn digit by digit, a time,
// a centred two-digit number and a text whose colour pulses between two colours. The texts are
// built in the routine's own stack frame.
#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Frame of the text routines: outgoing arguments, then a 32-byte text buffer at sp+0x30 and a
// one-character text at sp+0x50.
constexpr int16_t kTextFrameSize = 0x70;
constexpr uint32_t kNumbersAndTimesTextBuffer = 0x30;
constexpr uint32_t kOneCharacter = 0x50;

constexpr uint32_t kPulseState = 0x800E23E0;
constexpr uint32_t kPulseColour = 0x801039AA;  // red, green, blue, opacity halfwords
constexpr uint32_t kPulseSteps = 0x801039B4;   // four signed words
constexpr uint32_t kPulseHold = 0x801033AC;

uint32_t faded(const uint8_t* rdram, int32_t opacity) {
    return static_cast<uint32_t>(opacity * rh(rdram, kPlayFadeLevel) / 255);
}

// Draws `text` in font slot `font` (0 through the slot-0 routine).
void numbers_and_times_draw_text(Frame& f, uint32_t font, uint32_t x, uint32_t y, uint32_t text, uint32_t r, uint32_t g, uint32_t b,
               uint32_t a) {
    if (font == 0) {
        f.call(func_80038478, {kDisplayListHead, x, y, text}, {r, g, b, a});
    } else {
        f.call(func_800382B4, {kDisplayListHead, font, x, y}, {text, r, g, b, a});
    }
}

void write_text(uint8_t* rdram, uint32_t at, const char* text, uint32_t length) {
    for (uint32_t k = 0; k < length; ++k) wb(rdram, at + k, static_cast<uint8_t>(text[k]));
    wb(rdram, at + length, 0);
}

}  // namespace

// A decimal number (a0; shown plus one, or times ten with flags bit 0) in font a1 at (a2, a3),
// right-aligned at x (flags bit 2) and/or left-aligned from x (bit 3), digits grouped by three.
// v0 = the x behind the left-aligned number.
void func_80071DE8(uint8_t* rdram, recomp_context* ctx) {
    const int32_t value = static_cast<int32_t>(ctx->gpr[reg::a0]);
    const uint32_t font = lo32(ctx->gpr[reg::a1]);
    const int32_t x = static_cast<int32_t>(ctx->gpr[reg::a2]);
    const uint32_t y = lo32(ctx->gpr[reg::a3]);
    const uint32_t args = lo32(ctx->gpr[reg::sp]);
    const uint32_t flags = ruw(rdram, args + 0x10);
    const uint32_t red = ruw(rdram, args + 0x14);
    const uint32_t green = ruw(rdram, args + 0x18);
    const uint32_t blue = ruw(rdram, args + 0x1C);
    const uint32_t opacity = faded(rdram, rw(rdram, args + 0x20));
    Frame f(rdram, ctx, kTextFrameSize);

    char digits[32];
    int n = 0;
    int32_t v = (flags & 1) ? value : value + 1;
    char reversed[16];
    int count = 0;
    while (v >= 1) {
        reversed[count++] = static_cast<char>(v % 10 + '0');
        v /= 10;
    }
    if (count == 0 && !(flags & 1)) reversed[count++] = '0';
    while (count > 0) digits[n++] = reversed[--count];
    if (flags & 1) digits[n++] = '0';
    const uint32_t buffer = f.sp() + kNumbersAndTimesTextBuffer;
    write_text(rdram, buffer, digits, static_cast<uint32_t>(n));

    const bool font0 = font == 0;
    const int32_t group_gap = font0 ? 5 : 2;
    const int32_t k = font0 ? 12 : 11;
    const uint32_t single = f.sp() + kOneCharacter;
    auto draw_from = [&](int32_t last_x, int32_t advance) {
        int32_t cx = last_x;
        for (int i = n - 1; i >= 0; --i) {
            const int from_right = n - i;  // 1 for the last character
            if (from_right > 1) {
                cx -= advance;
                if ((from_right - 1) % 3 == 0) cx -= group_gap;
            }
            wb(rdram, single, rub(rdram, buffer + static_cast<uint32_t>(i)));
            wb(rdram, single + 1, 0);
            numbers_and_times_draw_text(f, font, static_cast<uint32_t>(cx), y, single, red, green, blue, opacity);
        }
    };
    if (flags & 4) draw_from(x, font0 ? 9 : 8);
    const int32_t right_end = x + k * n + 5 * ((n - 1) / 3);
    if (flags & 8) draw_from(right_end, font0 ? 10 : 9);
    ctx->gpr[reg::v0] = sx32(static_cast<uint32_t>(right_end + 12));
}

// The current player's time (frames at record +0x2B0C) as text in format a0 (0 h:mm:ss with two
// hour digits, 1 minutes:ss, 2 h:mm:ss with one hour digit) at (a1, a2) in font slot 0.
void func_8007240C(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t format = lo32(ctx->gpr[reg::a0]);
    const uint32_t x = lo32(ctx->gpr[reg::a1]);
    const uint32_t y = lo32(ctx->gpr[reg::a2]);
    const uint32_t red = lo32(ctx->gpr[reg::a3]);
    const uint32_t args = lo32(ctx->gpr[reg::sp]);
    const uint32_t green = ruw(rdram, args + 0x10);
    const uint32_t blue = ruw(rdram, args + 0x14);
    const uint32_t opacity = faded(rdram, rw(rdram, args + 0x18));
    Frame f(rdram, ctx, kTextFrameSize);

    int32_t frames = rw(rdram, ruw(rdram, kCurrentPlayRecord) + 0x2B0C);
    if (rh(rdram, kGameMode) == 2 && frames == 5184000) frames = 0;
    const int32_t s = frames / 60;
    const int32_t h = s / 3600;
    const int32_t m = (s / 60) % 60;
    const int32_t c = s % 60;
    // A negative time gives characters below '0'; the times shown never are.
    auto ch = [](int32_t v) { return static_cast<char>('0' + v); };
    char text[16];
    uint32_t length = 0;
    switch (format) {
        case 0: {
            const char t[] = {ch(h / 10), ch(h % 10), ':', ch(m / 10), ch(m % 10), ':', ch(c / 10), ch(c % 10)};
            std::memcpy(text, t, sizeof t);
            length = sizeof t;
            break;
        }
        case 1: {
            const char t[] = {ch(s / 60), ':', ch(c / 10), ch(c % 10)};
            std::memcpy(text, t, sizeof t);
            length = sizeof t;
            break;
        }
        case 2: {
            const char t[] = {ch(h % 10), ':', ch(m / 10), ch(m % 10), ':', ch(c / 10), ch(c % 10)};
            std::memcpy(text, t, sizeof t);
            length = sizeof t;
            break;
        }
        default:
            // The game never asks for another format; the text stays empty rather than showing
            // whatever the stack held.
            break;
    }
    const uint32_t buffer = f.sp() + kNumbersAndTimesTextBuffer;
    write_text(rdram, buffer, text, length);
    numbers_and_times_draw_text(f, 0, x, y, buffer, red, green, blue, opacity);
}

// A two-digit number (a0; 99 when outside 0-99) centred on a1 at a2 in font slot 0.
void func_80072964(uint8_t* rdram, recomp_context* ctx) {
    int32_t v = static_cast<int16_t>(ctx->gpr[reg::a0]);
    const int32_t centre = static_cast<int32_t>(ctx->gpr[reg::a1]);
    const uint32_t y = lo32(ctx->gpr[reg::a2]);
    const uint32_t red = lo32(ctx->gpr[reg::a3]);
    const uint32_t args = lo32(ctx->gpr[reg::sp]);
    const uint32_t green = ruw(rdram, args + 0x10);
    const uint32_t blue = ruw(rdram, args + 0x14);
    const uint32_t opacity = faded(rdram, rw(rdram, args + 0x18));
    Frame f(rdram, ctx, kTextFrameSize);
    if (v < 0 || v >= 100) v = 99;
    const char text[] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    const uint32_t buffer = f.sp() + kNumbersAndTimesTextBuffer;
    write_text(rdram, buffer, text, 2);
    const int32_t width = f.call(func_800388BC, {buffer});
    numbers_and_times_draw_text(f, 0, static_cast<uint32_t>(centre - (width >> 1)), y, buffer, red, green, blue, opacity);
}

// A text (a0) at (a1, a2) whose colour pulses between colour A (sp+0x10..) and colour B
// (sp+0x20..); stop bits a3: bit 0 stops on arriving at A, bit 1 on arriving back at B.
void func_80074DBC(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t text = lo32(ctx->gpr[reg::a0]);
    const uint32_t x = lo32(ctx->gpr[reg::a1]);
    const uint32_t y = lo32(ctx->gpr[reg::a2]);
    const uint32_t stops = lo32(ctx->gpr[reg::a3]);
    const uint32_t args = lo32(ctx->gpr[reg::sp]);
    int32_t a[4], b[4];
    for (uint32_t k = 0; k < 4; ++k) {
        a[k] = rw(rdram, args + 0x10 + 4 * k);
        b[k] = rw(rdram, args + 0x20 + 4 * k);
    }
    Frame f(rdram, ctx);
    auto colour = [&](uint32_t k) { return kPulseColour + 2 * k; };
    auto step = [&](uint32_t k) { return kPulseSteps + 4 * k; };
    const bool hold = rh(rdram, kPulseHold) != 0;
    int8_t state = rb(rdram, kPulseState);
    if (state == 1) {
        for (uint32_t k = 0; k < 4; ++k) {
            wh(rdram, colour(k), b[k]);
            ww(rdram, step(k), (a[k] - b[k]) / 10);
        }
        state = 2;
        wb(rdram, kPulseState, 2);
    }
    if (state == 2) {
        if (rh(rdram, colour(2)) + rw(rdram, step(2)) < a[2]) {
            for (uint32_t k = 0; k < 4; ++k) wh(rdram, colour(k), rh(rdram, colour(k)) + rw(rdram, step(k)));
        } else {
            wb(rdram, kPulseState, hold || !(stops & 1) ? 3 : 0);
        }
    } else if (state == 3) {
        if (b[2] < rh(rdram, colour(2)) - rw(rdram, step(2))) {
            for (uint32_t k = 0; k < 4; ++k) wh(rdram, colour(k), rh(rdram, colour(k)) - rw(rdram, step(k)));
        } else {
            wb(rdram, kPulseState, hold || !(stops & 2) ? 2 : 0);
        }
    }
    f.call(func_80038478, {kDisplayListHead, x, y, text},
           {static_cast<uint32_t>(rh(rdram, colour(0))), static_cast<uint32_t>(rh(rdram, colour(1))),
            static_cast<uint32_t>(rh(rdram, colour(2))), static_cast<uint32_t>(rh(rdram, colour(3)))});
}

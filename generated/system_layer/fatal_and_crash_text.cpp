// The game's fatal-error routine, its debug print (which prints nothing) and the crash screen's
// text routines that draw 8 x 8 characters into a 16-bit framebuffer. Arguments in a0-a3 and
// sp+16.., result in v0.
#include <string>

#include "generated/guest_globals.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/fatal.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace guest_globals;

namespace {

constexpr uint32_t kMessageFormat = 0x800EB504;
constexpr uint32_t kDebugFormat = 0x800EB50C;
constexpr uint32_t kCrashFont = 0x800DFB58;
constexpr int64_t kTextLimit = 40;

int64_t string_length(uint8_t* rdram, recomp_context* ctx, int64_t text) {
    call(rdram, ctx, func_800D35CC, lo32(text));
    return result(ctx);
}

// Whether a word store at `address` stays inside guest memory.
bool word_store_inside_image(int64_t address) {
    const uint64_t offset = static_cast<uint64_t>(address) + 0x80000000ull;
    return (offset & 3) == 0 && offset <= kGuestImageSize - 4;
}

// The formatted fatal message as printable text for an event line.
std::string fatal_message_text(uint8_t* rdram) {
    std::string text;
    for (int i = 0; i < 256; ++i) {
        const int64_t c = lbu(rdram, addiu(guest_addr(kFatalMessage), static_cast<int16_t>(i)));
        if (c == 0) break;
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return text;
}

}  // namespace

// Fatal error: cuts both texts at 40 characters, lower-cases the first, formats the message,
// raises the fatal flag and makes the final store, then returns.
void func_8002AF20(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    const int64_t first = ctx->gpr[a0];
    const int64_t second = ctx->gpr[a1];
    sw(rdram, addiu(frame, 0x20), first);
    sw(rdram, addiu(frame, 0x24), second);
    if (string_length(rdram, ctx, first) > kTextLimit) sb(rdram, addiu(first, kTextLimit), 0);
    if (string_length(rdram, ctx, second) > kTextLimit) sb(rdram, addiu(second, kTextLimit), 0);
    for (int64_t i = 0; i < string_length(rdram, ctx, first); ++i) {
        const int64_t at = addu(first, i);
        const int64_t c = lbu(rdram, at);
        if (c >= 0x41 && c <= 0x5F) sb(rdram, at, c + 0x20);
    }
    call(rdram, ctx, func_800D3184, kFatalMessage, kMessageFormat, lo32(first), lo32(second));
    sw(rdram, guest_addr(kFatalFlag), 1);
    call(rdram, ctx, func_800D3640, kDebugFormat, lo32(first), lo32(second), kFatalMessage);

    const int64_t target = lw(rdram, guest_addr(kFinalStoreTarget));
    if (!word_store_inside_image(target)) {
        // On the console this store faulted and the fault thread showed the message; here no
        // fault is delivered, and a store outside guest memory is refused.
        fatal_unsupported("func_8002AF20", lo32(target), 0x8002AF20, "fatal-error: " + fatal_message_text(rdram));
    }
    sw(rdram, target, 0);
    leave_frame(rdram, ctx, frame, 0x20);
}

// Debug print: keeps its arguments in the caller's argument slots and prints nothing.
void func_80029760(uint8_t* rdram, recomp_context* ctx) {
    const int64_t s = ctx->gpr[sp];
    sw(rdram, addiu(s, 0), ctx->gpr[a0]);
    sw(rdram, addiu(s, 4), ctx->gpr[a1]);
    sw(rdram, addiu(s, 8), ctx->gpr[a2]);
    sw(rdram, addiu(s, 12), ctx->gpr[a3]);
}

// Crash-screen text: draws a string from (x, y), a newline going 9 lines down to the start x;
// v0 = x << 16 | y of the last character.
void func_8002B210(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x38;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    const int64_t text = ctx->gpr[a0];
    int64_t x = ctx->gpr[a1];
    int64_t y = ctx->gpr[a2];
    const int64_t framebuffer = ctx->gpr[a3];
    const int64_t red = lw(rdram, addiu(frame, kSize + 16));
    const int64_t green = lw(rdram, addiu(frame, kSize + 20));
    const int64_t blue = lw(rdram, addiu(frame, kSize + 24));
    const int64_t start = x & 0xFF;
    int64_t column = 0;
    int64_t index = 0;
    for (;;) {
        const int64_t length = string_length(rdram, ctx, text);
        if (length > 255) {
            // The index is a byte: it would wrap before reaching the end and never stop.
            fatal_unsupported("func_8002B210", lo32(text), 0x8002B210, "crash-text-longer-than-255");
        }
        if (index >= length) break;
        const int64_t c = lbu(rdram, addu(text, index));
        if (c == 10) {
            column = 255;
            y = addiu(y, 9);
            x = start;
        } else {
            x = addu(sll(column, 3), start);
            sw(rdram, addiu(frame, 16), red);
            sw(rdram, addiu(frame, 20), green);
            sw(rdram, addiu(frame, 24), blue);
            call(rdram, ctx, func_8002B084, lo32(c), lo32(x), lo32(y), lo32(framebuffer));
        }
        index = (index + 1) & 0xFF;
        column = (column + 1) & 0xFF;
    }
    ctx->gpr[v0] = sll(x, 16) | sx32(lo32(y));
    ctx->gpr[v0] = sx32(lo32(ctx->gpr[v0]));
    leave_frame(rdram, ctx, frame, kSize);
}

// Crash-screen character: draws one 8 x 8 glyph, set bits in the colour and clear ones white.
void func_8002B084(uint8_t* rdram, recomp_context* ctx) {
    int64_t code = ctx->gpr[a0] & 0xFF;
    const int64_t x = ctx->gpr[a1];
    const int64_t y = ctx->gpr[a2];
    const int64_t framebuffer = ctx->gpr[a3];
    const int64_t s = ctx->gpr[sp];
    const int64_t red = lw(rdram, addiu(s, 16)) & 0xFF;
    const int64_t green = lw(rdram, addiu(s, 20)) & 0xFF;
    const int64_t blue = lw(rdram, addiu(s, 24)) & 0xFF;
    if (code > 96) code -= 32;
    const int64_t glyph = code - 32;
    const int64_t colour = ((red >> 3) << 11) | ((green >> 3) << 6) | ((blue >> 3) << 1);
    for (int64_t r = 0; r < 8; ++r) {
        const int64_t bits = lbu(rdram, addu(guest_addr(kCrashFont), addu(sll(glyph, 3), r)));
        const int64_t row = addu(x, mult(addu(y, r), 320).lo);
        for (int64_t c = 0; c < 8; ++c) {
            const bool set = ((bits >> (8 - c)) & 1) != 0;
            sh(rdram, addu(framebuffer, sll(addu(row, c), 1)), set ? colour : 0xFFFE);
        }
    }
    // The cache write-back that ends the routine has an empty body here.
}

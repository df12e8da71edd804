// Small drawing routines of the shell (filled rectangle, depth clear, the rescue snapshot and the
// screen-buffer fills) and the setters of single guest variables. o32 arguments; no results.
#include "generated/game_shell/shell_hooks.h"
#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr uint32_t kDrawingUtilitiesDepthImage = 0x80000400;
constexpr uint32_t kDrawingUtilitiesViewport = 0x800E0770;
constexpr uint32_t kScreenPixels = 320 * 240;

void drawing_utilities_cmd(uint8_t* rdram, uint32_t w0, uint32_t w1) { append_command(rdram, kDisplayListHead, w0, w1); }

uint32_t fill_rectangle_w0(uint32_t x1, uint32_t y1) { return 0xF6000000u | (x1 & 0x3FF) << 14 | (y1 & 0x3FF) << 2; }
uint32_t fill_rectangle_w1(uint32_t x0, uint32_t y0) { return (x0 & 0x3FF) << 14 | (y0 & 0x3FF) << 2; }

}  // namespace

// Filled rectangle (a0..a3 = x0, y0, x1, y1; stack = red, green, blue, alpha): opaque through the
// fill cycle, translucent through the blender with the primitive colour; nothing at alpha 0.
void func_8006FA28(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t x0 = static_cast<uint32_t>(static_cast<int16_t>(ctx->gpr[reg::a0]));
    const uint32_t y0 = static_cast<uint32_t>(static_cast<int16_t>(ctx->gpr[reg::a1]));
    const uint32_t x1 = static_cast<uint32_t>(static_cast<int16_t>(ctx->gpr[reg::a2]));
    const uint32_t y1 = static_cast<uint32_t>(static_cast<int16_t>(ctx->gpr[reg::a3]));
    const uint32_t sp = lo32(ctx->gpr[reg::sp]);
    const uint32_t red = rub(rdram, sp + 16 + 3);
    const uint32_t green = rub(rdram, sp + 20 + 3);
    const uint32_t blue = rub(rdram, sp + 24 + 3);
    const uint32_t alpha = rub(rdram, sp + 28 + 3);
    if (alpha == 0) {
        return;
    }
    drawing_utilities_cmd(rdram, 0xE7000000, 0);
    drawing_utilities_cmd(rdram, 0x03800010, kDrawingUtilitiesViewport);
    drawing_utilities_cmd(rdram, 0xED000000, 0x005003C0);
    drawing_utilities_cmd(rdram, 0xB6000000, 0x001F3204);
    drawing_utilities_cmd(rdram, 0xBB000000, 0);
    if (alpha != 255) {
        drawing_utilities_cmd(rdram, 0xBA001402, 0);
        drawing_utilities_cmd(rdram, 0xB900031D, 0x00504340);
        drawing_utilities_cmd(rdram, 0xFCFFFFFF, 0xFFFDF6FB);
        drawing_utilities_cmd(rdram, 0xFA000000, red << 24 | green << 16 | blue << 8 | alpha);
    } else {
        drawing_utilities_cmd(rdram, 0xBA001402, 0x00300000);
        drawing_utilities_cmd(rdram, 0xB900031D, 0);
    }
    const uint32_t c = (red & 0xF8) << 8 | ((green * 8) & 0x7C0) | ((blue >> 2) & 0x3E) | 1;
    drawing_utilities_cmd(rdram, 0xF7000000, c << 16 | c);
    drawing_utilities_cmd(rdram, fill_rectangle_w0(x1, y1), fill_rectangle_w1(x0, y0));
    drawing_utilities_cmd(rdram, 0xE7000000, 0);
    drawing_utilities_cmd(rdram, 0xFCFFFFFF, 0xFFFE793C);
    if (alpha == 255) {
        drawing_utilities_cmd(rdram, 0xBA001402, 0);
    }
}

// Clears the depth buffer over the rectangle a0..a3 and points the colour image back at the
// current frame buffer.
void func_8006FE64(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    const uint32_t x0 = lo32(ctx->gpr[reg::a0]) & 0xFFFF;
    const uint32_t y0 = lo32(ctx->gpr[reg::a1]) & 0xFFFF;
    const uint32_t x1 = lo32(ctx->gpr[reg::a2]) & 0xFFFF;
    const uint32_t y1 = lo32(ctx->gpr[reg::a3]) & 0xFFFF;
    const uint32_t depth = static_cast<uint32_t>(f.call(func_800D0C80, {kDrawingUtilitiesDepthImage}));
    drawing_utilities_cmd(rdram, 0xE7000000, 0);
    drawing_utilities_cmd(rdram, 0xBA001402, 0x00300000);
    drawing_utilities_cmd(rdram, 0xB900031D, 0);
    drawing_utilities_cmd(rdram, 0xFF10013F, depth);
    drawing_utilities_cmd(rdram, 0xF7000000, 0xFFFCFFFC);
    drawing_utilities_cmd(rdram, fill_rectangle_w0(x1, y1), fill_rectangle_w1(x0, y0));
    drawing_utilities_cmd(rdram, 0xE7000000, 0);
    const uint32_t frame_buffer = ruw(rdram, ruw(rdram, kCurrentFrameRecord) + 0x1910);
    drawing_utilities_cmd(rdram, 0xFF10013F, static_cast<uint32_t>(f.call(func_800D0C80, {frame_buffer})));
    drawing_utilities_cmd(rdram, 0xE7000000, 0);
    drawing_utilities_cmd(rdram, 0xBA001402, 0);
}

// Rescue snapshot: copies the previous frame's 320 x 240 picture into the screen buffer, then
// lets the port take the same snapshot on the renderer's side.
void func_8006F894(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t source = ruw(rdram, ruw(rdram, kPreviousFrameRecord) + 0x1910);
    const uint32_t destination = ruw(rdram, kSnapshotBuffer);
    // Whole-range checks first, so the copy itself can run on host pointers.
    const uint8_t* from = guest_range_checked(rdram, sx32(source), 2 * kScreenPixels);
    uint8_t* to = guest_range_checked(rdram, sx32(destination), 2 * kScreenPixels);
    if ((source & 3) == 0 && (destination & 3) == 0) {
        // Halfwords in pairs: the image keeps each aligned word in host order, so a word copy
        // is a copy of its two halfwords.
        std::memmove(to, from, 2 * kScreenPixels);
    } else {
        for (uint32_t k = 0; k < kScreenPixels; ++k) {
            wh(rdram, destination + 2 * k, ruh(rdram, source + 2 * k));
        }
    }
    rescue_snapshot_hook_site(rdram, ctx);
}

// Clears the screen buffer.
void func_8006F91C(uint8_t* rdram, recomp_context*) {
    const uint32_t buffer = ruw(rdram, kSnapshotBuffer);
    for (uint32_t k = 0; k < kScreenPixels; ++k) {
        wh(rdram, buffer + 2 * k, 0);
    }
}

// Fills the screen buffer with front-end picture 0 (160 x 120) doubled in both directions.
void func_8006F97C(uint8_t* rdram, recomp_context*) {
    const uint32_t picture = ruw(rdram, kFrontAssets);
    uint32_t out = ruw(rdram, kSnapshotBuffer);
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) {
            wh(rdram, out, ruh(rdram, picture + 2 * ((y >> 1) * 160 + (x >> 1))));
            out += 2;
        }
    }
}

// Starts the in-game fade from 0 toward 255.
void func_80071DC0(uint8_t* rdram, recomp_context*) {
    wh(rdram, kPlayFadeLevel, 0);
    wh(rdram, kPlayFadeTarget, 255);
}

// Sets the in-game fade's target to a0.
void func_80071DD8(uint8_t* rdram, recomp_context* ctx) { wh(rdram, kPlayFadeTarget, ctx->gpr[reg::a0]); }

// Starts the red flash of player a0's half (0 left, 1 right).
void func_8006EAAC(uint8_t* rdram, recomp_context* ctx) {
    const int32_t player = static_cast<int16_t>(ctx->gpr[reg::a0]);
    wh(rdram, kFlashLeft + 2 * static_cast<uint32_t>(player), 255);
}

// Raises the pre-NMI flag.
void func_800700E8(uint8_t* rdram, recomp_context*) { ww(rdram, kPreNmiFlag, 1); }

// Does nothing; also serves the guest address 0x80079B78.
void func_80070104(uint8_t*, recomp_context*) {}

// Single elements of the in-game interface: the piece counters' wobble, the item slots, the
// segment gauge, the emblem gauge with its fill palette, the training markers and the status
// message. Each appends to the open display list.
#include "generated/game_shell/shell_hooks.h"
#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr uint32_t kInterfaceElementsCounterScale = 0x800E2454;   // x[2], then y[2] at +4
constexpr uint32_t kInterfaceElementsCounterWobble = 0x800E245C;  // x[2], then y[2] at +4
constexpr uint32_t kCounterScaleTarget = 0x801039F0;
constexpr uint32_t kMarkerBlinkLevel = 0x800E23D8;
constexpr uint32_t kMarkerBlinkTimer = 0x800E23DC;
constexpr uint32_t kHudMarkerList = 0x800E23D0;
constexpr uint32_t kHudMarkerCount = 0x800E23D4;
constexpr uint32_t kStatusAlpha = 0x801033A0;
constexpr uint32_t kStatusAlphaTarget = 0x801033A2;
constexpr uint32_t kInterfaceElementsStatusWanted = 0x801033AC;
constexpr uint32_t kInterfaceElementsStatusKept = 0x800E44FC;
constexpr uint32_t kItemHold = 0x8014D266;
constexpr uint32_t kItemModel = 0x80103454;
constexpr uint32_t kGaugeMasks = 0x800E2468;

int32_t fade_level(const uint8_t* rdram) { return rh(rdram, kPlayFadeLevel); }

// picture(off): the interface picture at ingame_assets + off.
void interface_elements_picture(Frame& f, uint8_t* rdram, uint32_t offset, uint32_t x, uint32_t y, uint32_t r, uint32_t g, uint32_t b,
             uint32_t opacity) {
    f.call(func_8003396C, {kDisplayListHead, ruw(rdram, kIngameAssets + offset), x, y}, {r, g, b, opacity});
}

// Moves `value` toward `target`: down by `down` (not below), then up by `up` (not above).
int32_t interface_elements_approach(int32_t value, int32_t target, int32_t down, int32_t up) {
    if (value > target) {
        value -= down;
        if (value < target) value = target;
    }
    if (value < target) {
        value += up;
        if (value > target) value = target;
    }
    return value;
}

uint32_t palette_word(uint32_t r, uint32_t g, uint32_t b) {
    return (r & 0xF8) << 8 | (g & 0xF8) << 3 | ((b >> 2) & 0x3E) | 1;
}

}  // namespace

// The wobble of each player's piece counter: amplitudes decay one per step; the scales chase
// a sine-and-cosine target in steps of 64.
void func_80075A0C(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    const int32_t steps = rh(rdram, kFrameSteps);
    for (int32_t p = 0; p < rh(rdram, kPlayerCount); ++p) {
        const uint32_t i = static_cast<uint32_t>(p);
        const uint32_t wx = kInterfaceElementsCounterWobble + 2 * i;
        const uint32_t wy = kInterfaceElementsCounterWobble + 4 + 2 * i;
        for (int32_t k = 0; k < steps; ++k) {
            if (rh(rdram, wx) != 0) wh(rdram, wx, rh(rdram, wx) - 1);
            if (rh(rdram, wy) != 0) wh(rdram, wy, rh(rdram, wy) - 1);
        }
        const uint32_t angle = (ruw(rdram, kPlaySteps) * 2048) & 0xFFFF;
        const int32_t s = f.call(func_800D4D00, {angle});
        const int32_t c = f.call(func_800D4F10, {angle});
        const int32_t target_x = ((rh(rdram, wx) * s) >> 13) + 1024;
        const int32_t target_y = ((rh(rdram, wy) * c) >> 13) + 1024;
        wh(rdram, kCounterScaleTarget + 4 * i, target_x);
        wh(rdram, kCounterScaleTarget + 4 + 4 * i, target_y);
        for (int32_t k = 0; k < steps; ++k) {
            const uint32_t sx = kInterfaceElementsCounterScale + 2 * i;
            const uint32_t sy = kInterfaceElementsCounterScale + 4 + 2 * i;
            wh(rdram, sx, interface_elements_approach(rh(rdram, sx), target_x, 64, 64));
            wh(rdram, sy, interface_elements_approach(rh(rdram, sy), target_y, 64, 64));
        }
    }
}

namespace {

// A picture drawn scaled around (x, y) with the scale factors sx, sy (1024 = natural size): the
// scaled sub-rectangle routine takes its position in quarter pixels and its texel steps in 5.10.
// The sub-rectangle is the picture less two texels in each direction, from its first texel.
void draw_scaled(Frame& f, uint8_t* rdram, uint32_t interface_elements_picture, int32_t x, int32_t y, int32_t sx, int32_t sy,
                 uint32_t r, uint32_t g, uint32_t b, uint32_t alpha) {
    if (interface_elements_picture == 0) return;
    const int32_t w = rh(rdram, interface_elements_picture);
    const int32_t h = rh(rdram, interface_elements_picture + 2);
    // The scale factors stay near 1024 (the wobble moves them by at most about 100).
    if (sx == 0 || sy == 0) mips_break_trap(0x8007570C);
    const int32_t qx = 4 * x - 2 * w + ((w * sx) >> 9);
    const int32_t qy = 4 * y - 2 * h + ((h * sy) >> 9);
    f.call(func_80036FE4, {kDisplayListHead, interface_elements_picture, 0, 0},
           {static_cast<uint32_t>(w - 3), static_cast<uint32_t>(h - 3), static_cast<uint32_t>(qx),
            static_cast<uint32_t>(qy), r, g, b, alpha, static_cast<uint32_t>((1024 * 1024) / sx),
            static_cast<uint32_t>((1024 * 1024) / sy)});
}

}  // namespace

// The piece counter (a2, capped at 19) of player a3 around (a0, a1), scaled by its wobble.
void func_8007570C(uint8_t* rdram, recomp_context* ctx) {
    const int32_t x = static_cast<int32_t>(ctx->gpr[reg::a0]);
    const int32_t y = static_cast<int32_t>(ctx->gpr[reg::a1]);
    int32_t v = static_cast<int16_t>(ctx->gpr[reg::a2]);
    const uint32_t p = lo32(ctx->gpr[reg::a3]);
    Frame f(rdram, ctx, 0x70);
    if (v >= 19) {
        v = 19;
        for (uint32_t at : {kInterfaceElementsCounterWobble + 2 * p, kInterfaceElementsCounterWobble + 4 + 2 * p}) {
            if (rh(rdram, at) < 20) wh(rdram, at, 20);
        }
    }
    // A negative counter would index below the digit and colour tables; the counters never are.
    const int32_t sx = rh(rdram, kInterfaceElementsCounterScale + 2 * p);
    const int32_t sy = rh(rdram, kInterfaceElementsCounterScale + 4 + 2 * p);
    const uint32_t c = rub(rdram, 0x800E243D + static_cast<uint32_t>(v));
    const uint32_t colour = 0x800E90DC + 3 * c;
    const int32_t l = fade_level(rdram);
    draw_scaled(f, rdram, ruw(rdram, kIngameAssets + 0xE4 + 4 * static_cast<uint32_t>(v)), x, y, sx, sy,
                rub(rdram, colour), rub(rdram, colour + 1), rub(rdram, colour + 2), static_cast<uint32_t>(l));
    draw_scaled(f, rdram, ruw(rdram, kIngameAssets + (v < 9 ? 0x134 : 0x138)), x, y, sx, sy, 255, 255, 255,
                static_cast<uint32_t>(l * 150 / 255));
}

// The three item slots of record a0 (the scene of a new item is loaded first), each in its
// UI-tag span; the begin calls only with one player outside mode 3.
void func_80078BA8(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    const uint32_t rec = lo32(ctx->gpr[reg::a0]);
    const int16_t wanted = rh(rdram, rec + 0x2D7E);
    const int16_t handled = rh(rdram, rec + 0x30FC);
    if (wanted != handled) {
        wb(rdram, rec + 0x2FFC + 32 * static_cast<uint32_t>(handled - 1), 1);
        f.call(func_800C3DE4, {rub(rdram, rec + 0x30FD)});
    }
    const bool begins = rh(rdram, kPlayerCount) == 1 && rh(rdram, kGameMode) != 3;
    const int32_t l = fade_level(rdram);
    for (uint32_t e = 0; e < 3; ++e) {
        const uint32_t entry = rec + 0x2FFC + 32 * e;
        const uint32_t x = ruw(rdram, entry + 4);
        const uint32_t y = ruw(rdram, entry + 8);
        const int8_t state = rb(rdram, entry);
        if (state == 2) {
            if (begins) ui_tag_begin_hook_site(rdram, ctx, 0x80078C70, 1);
            interface_elements_picture(f, rdram, 0xE0, x, y, 255, 255, 255, static_cast<uint32_t>(l));
            ui_tag_end_hook_site(rdram, ctx, 0x80078C70);
        } else if (state == 1) {
            const uint32_t model = ruw(rdram, kItemModel);
            if (rub(rdram, kItemHold) != 0 && rw(rdram, model + 0x24) < 31) {
                ui_tag_end_hook_site(rdram, ctx, 0x80078D48);
                continue;
            }
            wb(rdram, entry, 2);
            if (begins) ui_tag_begin_hook_site(rdram, ctx, 0x80078CE8, 1);
            interface_elements_picture(f, rdram, 0xE0, x, y, 255, 255, 255, static_cast<uint32_t>(l));
            ui_tag_end_hook_site(rdram, ctx, 0x80078CE8);
        } else {
            if (begins) ui_tag_begin_hook_site(rdram, ctx, 0x80078D48, 1);
            interface_elements_picture(f, rdram, 0x1C, x, y, ruw(rdram, entry + 0xC), ruw(rdram, entry + 0x10), ruw(rdram, entry + 0x14),
                    static_cast<uint32_t>(rw(rdram, entry + 0x18) * l / 255));
            ui_tag_end_hook_site(rdram, ctx, 0x80078D48);
        }
    }
    wh(rdram, rec + 0x30FC, rh(rdram, rec + 0x2D7E));
}

// The segment gauge of record a0: a3 segments at the positions listed at the stack word
// sp+0x10, lit by a shifting pattern.
void func_80078514(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t r = lo32(ctx->gpr[reg::a0]);
    const int32_t n = static_cast<int32_t>(ctx->gpr[reg::a3]);
    const uint32_t table = ruw(rdram, lo32(ctx->gpr[reg::sp]) + 0x10);
    Frame f(rdram, ctx);
    const uint32_t pictures = table == 0x800E2364 || table == 0x800E2328 ? 0x54 : 0x7C;
    uint32_t pattern = ruw(rdram, r + 0x2FF0) << 1;
    if (n < rh(rdram, r + 0x2AEC)) wh(rdram, r + 0x2AEC, n);
    const int32_t k = n - rh(rdram, r + 0x2AEC);
    pattern &= ruw(rdram, kGaugeMasks + 4 * static_cast<uint32_t>(k));
    while (rub(rdram, r + 0x2FAE) != 0) {
        pattern |= 1;
        wb(rdram, r + 0x2FAE, rub(rdram, r + 0x2FAE) - 1);
    }
    if (pattern & 1) {
        float v = rf(rdram, r + 0x2408) - static_cast<float>(rh(rdram, r + 0x3250));
        if (v < 0.0f) v = 0.0f;
        wf(rdram, r + 0x2408, v);
    }
    auto bit = [](uint32_t word, int32_t b) { return b >= 0 && b < 32 && ((word >> b) & 1) != 0; };
    if (bit(pattern, k - 1) && !bit(pattern, k - 2)) wb(rdram, r + 0x2DAC, 1);
    ww(rdram, r + 0x2FF0, pattern);
    const uint32_t previous = ruw(rdram, r + 0x2FF4);
    const int32_t l = fade_level(rdram);
    auto draw = [&](int32_t i) {
        const uint32_t colour = r + 0x2FB2 + 4 * static_cast<uint32_t>(i);
        const uint32_t pos = table + 4 * static_cast<uint32_t>(i);
        const uint32_t x = static_cast<uint32_t>(rh(rdram, pos));
        const uint32_t y = static_cast<uint32_t>(rh(rdram, pos + 2));
        const uint32_t pic = pictures + 4 * static_cast<uint32_t>(i);
        if (bit(pattern, i)) {
            interface_elements_picture(f, rdram, pic, x, y, 255, 255, 255, static_cast<uint32_t>(l));
        } else if (bit(previous, i)) {
            for (uint32_t c = 0; c < 3; ++c) wb(rdram, colour + c, rub(rdram, r + 0x2FAF + c));
            interface_elements_picture(f, rdram, pic, x, y, rub(rdram, colour), rub(rdram, colour + 1), rub(rdram, colour + 2),
                    static_cast<uint32_t>(255 * l / 255));
        } else {
            interface_elements_picture(f, rdram, pic, x, y, rub(rdram, colour), rub(rdram, colour + 1), rub(rdram, colour + 2),
                    static_cast<uint32_t>(static_cast<int32_t>(rub(rdram, colour + 3)) * l / 255));
        }
    };
    for (int32_t i = k; i < n; ++i) {
        const uint32_t colour = r + 0x2FB2 + 4 * static_cast<uint32_t>(i);
        wb(rdram, colour, 125);
        wb(rdram, colour + 1, 175);
        wb(rdram, colour + 2, 255);
        wb(rdram, colour + 3, 255);
        draw(i);
    }
    for (int32_t i = 0; i < k; ++i) {
        const uint32_t colour = r + 0x2FB2 + 4 * static_cast<uint32_t>(i);
        for (uint32_t c = 0; c < 4; ++c) {
            const int32_t target = rub(rdram, r + 0x2FF8 + c);
            int32_t v = rub(rdram, colour + c);
            if (v > target) v -= 5;
            if (v < target) v += 1;
            wb(rdram, colour + c, v);
        }
        draw(i);
    }
    ww(rdram, r + 0x2FF4, ruw(rdram, r + 0x2FF0));
}

// The emblem gauge of record a0 at (a1, a2): its palette is rebuilt so the picture's pixels,
// indexed by height, show the fill level.
void func_80078DA0(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t r = lo32(ctx->gpr[reg::a0]);
    const uint32_t x = lo32(ctx->gpr[reg::a1]);
    const uint32_t y = lo32(ctx->gpr[reg::a2]);
    Frame f(rdram, ctx);
    const uint32_t base = r + 0x2D90;
    const uint32_t fill = r + 0x2D93;
    if (rub(rdram, r + 0x2DAC) != 0) {
        for (uint32_t c = 0; c < 3; ++c) {
            const int32_t v = rub(rdram, base + c);
            wb(rdram, base + c, v + (255 - v) / 2);
        }
        wb(rdram, r + 0x2DAC, 0);
        for (uint32_t c = 0; c < 3; ++c) {
            const int32_t v = rub(rdram, base + c);
            wb(rdram, base + c, v - v % 5);
        }
    }
    const int32_t v = rh(rdram, r + 0x2B10);
    int32_t d = rh(rdram, r + 0x2DAA);
    int32_t k;
    if (v >= d) {
        d = v;
        k = v % 201;
    } else {
        if (d < 9) d = d - d / 2;
        d = d == 600 ? 201 : d - d / 8;
        k = d % 202;
    }
    wh(rdram, r + 0x2DAA, d);
    // Entry k + 4 may reach 202, one past the 201 colour entries, still inside the play record.
    const int32_t n = k + 1;
    const uint32_t fill_word = palette_word(rub(rdram, fill), rub(rdram, fill + 1), rub(rdram, fill + 2));
    const uint32_t base_word = palette_word(rub(rdram, base), rub(rdram, base + 1), rub(rdram, base + 2));
    auto entry = [&](int32_t e) { return r + 0x2DAE + 2 * static_cast<uint32_t>(e); };
    for (int32_t e = 1; e <= n; ++e) wh(rdram, entry(e), fill_word);
    int32_t rest = n;
    if (k >= 5 && k < 95) {
        const uint32_t f0 = rub(rdram, fill), f1 = rub(rdram, fill + 1), f2 = rub(rdram, fill + 2);
        const uint32_t dim = palette_word(f0 - f0 / 4, f1 - f1 / 4, f2 - f2 / 4);
        for (int32_t e = k + 1; e <= k + 4; ++e) wh(rdram, entry(e), dim);
        rest = k + 5;
    }
    for (int32_t e = rest; e <= 201; ++e) wh(rdram, entry(e), base_word);
    if (v >= 1 && v <= 199) wb(rdram, r + 0x2DA8, 0);
    if (v >= 201 && v <= 399) wb(rdram, r + 0x2DA8, 1);
    if (v >= 401 && v <= 599) wb(rdram, r + 0x2DA8, 2);
    const uint32_t band = rub(rdram, r + 0x2DA8);
    for (uint32_t c = 0; c < 3; ++c) {
        wb(rdram, fill + c, interface_elements_approach(rub(rdram, fill + c), rub(rdram, r + 0x2D96 + 3 * band + c), 5, 5));
        wb(rdram, base + c, interface_elements_approach(rub(rdram, base + c), rub(rdram, r + 0x2D9F + 3 * band + c), 5, 5));
    }
    append_command(rdram, kDisplayListHead, 0xBA000E02, 0x00008000);
    append_command(rdram, kDisplayListHead, 0xFD100000, r + 0x2DAE);
    append_command(rdram, kDisplayListHead, 0xE8000000, 0);
    append_command(rdram, kDisplayListHead, 0xF5000100, 0x07000000);
    append_command(rdram, kDisplayListHead, 0xE6000000, 0);
    append_command(rdram, kDisplayListHead, 0xF0000000, 0x073FC000);
    append_command(rdram, kDisplayListHead, 0xE7000000, 0);
    interface_elements_picture(f, rdram, 0x14, x, y, 255, 255, 255, static_cast<uint32_t>(fade_level(rdram)));
    append_command(rdram, kDisplayListHead, 0xBA000E02, 0);
}

// The blinking markers of mode 3 (a toggle every third call).
void func_800740C4(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    const uint16_t timer = ruh(rdram, kMarkerBlinkTimer);
    wh(rdram, kMarkerBlinkTimer, timer - 1);
    if (timer == 0) {
        wh(rdram, kMarkerBlinkLevel, ruh(rdram, kMarkerBlinkLevel) ^ 0x7F);
        wh(rdram, kMarkerBlinkTimer, 2);
    }
    const uint32_t level = ruh(rdram, kMarkerBlinkLevel);
    const uint32_t list = ruw(rdram, kHudMarkerList);
    const int32_t count = rh(rdram, kHudMarkerCount);
    constexpr uint32_t kPictures[4] = {0x170, 0x168, 0x174, 0x16C};
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t record = list + 6 * static_cast<uint32_t>(i);
        const uint32_t kind = ruh(rdram, record + 4);
        if (kind > 3) continue;
        interface_elements_picture(f, rdram, kPictures[kind], ruh(rdram, record), ruh(rdram, record + 2), level, level, level,
                static_cast<uint32_t>(fade_level(rdram)));
    }
}

// The status message: fades by 8 per step toward its target over a half-dark screen; faded out,
// it ends and the interface fades back in.
void func_80074B50(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rub(rdram, kInterfaceElementsStatusKept) == 0) wh(rdram, kStatusAlphaTarget, 0);
    const int32_t steps = rh(rdram, kFrameSteps) == 0 ? 1 : rh(rdram, kFrameSteps);
    const int32_t alpha = interface_elements_approach(rh(rdram, kStatusAlpha), rh(rdram, kStatusAlphaTarget), 8 * steps, 8 * steps);
    wh(rdram, kStatusAlpha, alpha);
    if (alpha > 0) {
        f.call(func_800338B0, {kDisplayListHead});
        f.call(func_8006FA28, {0, 0, 319, 239}, {0, 0, 0, static_cast<uint32_t>(alpha / 2)});
        f.call(func_800335F0, {kDisplayListHead});
        interface_elements_picture(f, rdram, 0x160, 58, 43, 255, 255, 255, static_cast<uint32_t>(alpha));
        f.call(func_800743BC, {70, 50, 237, 170}, {static_cast<uint32_t>(alpha)});
    } else {
        wh(rdram, kInterfaceElementsStatusWanted, 0);
        f.call(func_80071DD8, {255});
    }
}

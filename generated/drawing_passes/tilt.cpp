// The view tilt: a 3 x 3 rotation that follows the current player's view movement, levels itself
// back toward upright and is written into the frame's matrix area, with its float routines.
#include <bit>

#include "generated/drawing_passes/pass_kit.h"

using namespace gameplay;
using gameplay::passes::lwf;
using gameplay::passes::truncated;

namespace {

constexpr uint32_t kStepMatrix = 0x8015F540;
constexpr uint32_t kTiltScratch = 0x8015F570;
constexpr uint32_t kTiltStepY = 0x80132E44;
constexpr uint32_t kTiltStepX = 0x801335B4;
constexpr uint32_t kTiltMtx = 0x801369A0;

constexpr int16_t kTiltViewX = 11080;
constexpr int16_t kTiltViewY = 11084;
constexpr int16_t kHoldLevel = 0x1680;
constexpr int16_t kOffsetA = 0x2420;
constexpr int16_t kOffsetB = 0x243C;

void tilt_swf(uint8_t* rdram, int64_t at, float v) { sw(rdram, at, std::bit_cast<uint32_t>(v)); }
double tilt_guest_double(const uint8_t* rdram, uint32_t at) { return std::bit_cast<double>(mem_read_u64(rdram, g(at))); }
int64_t tilt_element(int64_t m, int i, int j) { return addiu(m, static_cast<int16_t>(12 * i + 4 * j)); }

float float_call(uint8_t* rdram, recomp_context* ctx, recomp_func_t fn, float x) {
    set_fpr_s(ctx, 12, x);
    fn(rdram, ctx);
    return fpr_s(ctx, 0);
}
float sine(uint8_t* rdram, recomp_context* ctx, float x) { return float_call(rdram, ctx, func_800D3C40, x); }
float cosine(uint8_t* rdram, recomp_context* ctx, float x) { return float_call(rdram, ctx, func_800D3AD0, x); }

// The angle in [0, upper] whose sine is |s|, by eight halvings.
float bisect(uint8_t* rdram, recomp_context* ctx, float s, uint32_t upper) {
    const float t = s < 0.0f ? -s : s;
    float lo = 0.0f;
    float hi = lwf(rdram, g(upper));
    float mid = 0.0f;
    for (int k = 0; k < 8; ++k) {
        mid = (hi + lo) / 2.0f;
        if (sine(rdram, ctx, mid) < t) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return mid;
}

float angle_of(uint8_t* rdram, recomp_context* ctx, float s, float c) {
    set_fpr_s(ctx, 12, s);
    set_fpr_s(ctx, 14, c);
    func_800A6CD4(rdram, ctx);
    return fpr_s(ctx, 0);
}

// Moves one follower a quarter of the way to the view position and returns the step it makes.
float follow(uint8_t* rdram, int64_t view, uint32_t follower, uint32_t seen) {
    const int64_t f = lw(rdram, g(follower));
    const float step = static_cast<float>(static_cast<int32_t>(subu(view, f))) * 0.00390625f;
    sw(rdram, g(follower), addu(f, sra(subu(view, f), 2)));
    sw(rdram, g(seen), view);
    return step;
}

// Lowers a step by a twelfth of a levelling angle beyond half a degree.
float tilt_level(float step, float angle, double scale) {
    const float a = static_cast<float>(static_cast<double>(angle * 180.0f) / scale);
    return a < -0.5f || a > 0.5f ? step - a / 12.0f : step;
}

}  // namespace

// Copies the 3 x 3 float matrix a0 into a1.
void func_800A69BC(uint8_t* rdram, recomp_context* ctx) {
    for (int16_t k = 0; k < 9; ++k) {
        sw(rdram, addiu(ctx->gpr[reg::a1], static_cast<int16_t>(4 * k)), lw(rdram, addiu(ctx->gpr[reg::a0], static_cast<int16_t>(4 * k))));
    }
}

// Writes into a0 the rotation of the angles p (a1, x axis) and q (a2, y axis), given as float bits.
void func_800A6A08(uint8_t* rdram, recomp_context* ctx) {
    const int64_t d = ctx->gpr[reg::a0];
    const float p = std::bit_cast<float>(lo32(ctx->gpr[reg::a1]));
    const float q = std::bit_cast<float>(lo32(ctx->gpr[reg::a2]));
    const float pr = static_cast<float>(static_cast<double>(p) * tilt_guest_double(rdram, 0x800F1020) / tilt_guest_double(rdram, 0x800F1028));
    const float sp = sine(rdram, ctx, pr);
    const float cp = cosine(rdram, ctx, pr);
    const float qr = static_cast<float>(static_cast<double>(q) * tilt_guest_double(rdram, 0x800F1030) / tilt_guest_double(rdram, 0x800F1038));
    const float sq = sine(rdram, ctx, qr);
    const float cq = cosine(rdram, ctx, qr);
    const float m[9] = {cq, 0.0f, -sq, -sp * sq, cp, -sp * cq, cp * sq, sp, cp * cq};
    for (int k = 0; k < 9; ++k) {
        tilt_swf(rdram, addiu(d, static_cast<int16_t>(4 * k)), m[k]);
    }
}

// a2 = a0 x a1 for 3 x 3 float matrices, each element written as it is computed.
void func_800A6AFC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t l = ctx->gpr[reg::a0];
    const int64_t r = ctx->gpr[reg::a1];
    const int64_t d = ctx->gpr[reg::a2];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const float v = (lwf(rdram, tilt_element(l, i, 0)) * lwf(rdram, tilt_element(r, 0, j)) +
                             lwf(rdram, tilt_element(l, i, 1)) * lwf(rdram, tilt_element(r, 1, j))) +
                            lwf(rdram, tilt_element(l, i, 2)) * lwf(rdram, tilt_element(r, 2, j));
            tilt_swf(rdram, tilt_element(d, i, j), v);
        }
    }
}

// The angle whose sine is $f12, mirrored when the cosine side $f14 is negative; in $f0.
void func_800A6CD4(uint8_t* rdram, recomp_context* ctx) {
    const float s = fpr_s(ctx, 12);
    const float c = fpr_s(ctx, 14);
    float theta = bisect(rdram, ctx, s, 0x800F1040);
    if (c < 0.0f) {
        const double half_turn = tilt_guest_double(rdram, 0x800F1048);
        theta = static_cast<float>((half_turn - static_cast<double>(theta)) + half_turn);
    }
    set_fpr_s(ctx, 0, s < 0.0f ? -theta : theta);
}

// The angle whose sine is $f12, shifted for a negative sine; in $f0.
void func_800A6E00(uint8_t* rdram, recomp_context* ctx) {
    const float s = fpr_s(ctx, 12);
    float theta = bisect(rdram, ctx, s, 0x800F1050);
    if (s < 0.0f) {
        theta = static_cast<float>(static_cast<double>(theta) + tilt_guest_double(rdram, 0x800F1058));
    }
    set_fpr_s(ctx, 0, theta);
}

// Advances the tilt by the view movement since the last call and writes the frame's matrices.
void func_800B7E3C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    const int64_t view_x = lw(rdram, addiu(record, kTiltViewX));
    const int64_t view_y = lw(rdram, addiu(record, kTiltViewY));
    float step_y = follow(rdram, view_x, guest_globals::kTiltFollow, guest_globals::kTiltSeen);
    float step_x = follow(rdram, view_y, guest_globals::kTiltFollow + 4, guest_globals::kTiltSeen + 4);
    const int64_t m = g(guest_globals::kTiltMatrix);
    if (lbu(rdram, addiu(record, kHoldLevel)) == 0) {
        const float a = angle_of(rdram, ctx, lwf(rdram, tilt_element(m, 2, 1)), lwf(rdram, tilt_element(m, 1, 1)));
        step_x = tilt_level(step_x, a, tilt_guest_double(rdram, 0x800F10E0));
        const float b = angle_of(rdram, ctx, -lwf(rdram, tilt_element(m, 0, 2)), lwf(rdram, tilt_element(m, 0, 0)));
        step_y = tilt_level(step_y, b, tilt_guest_double(rdram, 0x800F10E8));
    }
    if (step_y <= -4.0f) step_y = -4.0f;
    if (step_x <= -4.0f) step_x = -4.0f;
    if (step_y >= 4.0f) step_y = 4.0f;
    if (step_x >= 4.0f) step_x = 4.0f;
    const int64_t settle = lw(rdram, g(guest_globals::kTiltSettleCount));
    if (settle < 32) {
        sw(rdram, g(guest_globals::kTiltSettleCount), addiu(settle, 1));
        for (const uint32_t base : {guest_globals::kTiltSeen, guest_globals::kTiltFollow}) {
            sw(rdram, g(base), view_x);
            sw(rdram, g(base + 4), view_y);
        }
        for (int k = 0; k < 9; ++k) {
            tilt_swf(rdram, addiu(m, static_cast<int16_t>(4 * k)), k % 4 == 0 ? 1.0f : 0.0f);
        }
        step_x = 0.0f;
        step_y = 0.0f;
    }
    tilt_swf(rdram, g(kTiltStepY), step_y);
    tilt_swf(rdram, g(kTiltStepX), step_x);
    call(rdram, ctx, func_800A6A08, g(kStepMatrix), std::bit_cast<uint32_t>(step_x), std::bit_cast<uint32_t>(step_y));
    call(rdram, ctx, func_800A69BC, m, g(kTiltScratch));
    call(rdram, ctx, func_800A6AFC, g(kTiltScratch), g(kStepMatrix), m);

    const int64_t mtx = g(kTiltMtx);
    for (int i = 0; i < 3; ++i) {
        int64_t v[3];
        for (int j = 0; j < 3; ++j) {
            v[j] = truncated(lwf(rdram, tilt_element(m, i, j)) * 65536.0f);
        }
        const int16_t row = static_cast<int16_t>(8 * i);
        sw(rdram, addiu(mtx, row), (v[0] & 0xFFFF0000) | ((v[1] >> 16) & 0xFFFF));
        sw(rdram, addiu(mtx, static_cast<int16_t>(row + 4)), v[2] & 0xFFFF0000);
        sw(rdram, addiu(mtx, static_cast<int16_t>(row + 32)), sll(v[0] & 0xFFFF, 16) | (v[1] & 0xFFFF));
        sw(rdram, addiu(mtx, static_cast<int16_t>(row + 36)), sll(v[2] & 0xFFFF, 16));
    }
    sw(rdram, addiu(mtx, 24), 0);
    sw(rdram, addiu(mtx, 28), 1);
    sw(rdram, addiu(mtx, 56), 0);
    sw(rdram, addiu(mtx, 60), 0);

    float s = -(lwf(rdram, addiu(record, kOffsetA)) + lwf(rdram, addiu(record, kOffsetB))) / 6.0f;
    if (s < 0.0f) {
        s = 0.0f;
    }
    const int64_t area = lw(rdram, g(guest_globals::kCurrentGfxRecord));
    // The conversion takes the fixed-point source in a0 and the float destination in a1.
    call(rdram, ctx, func_800D3FB8, mtx, addiu(area, 0x1800));
    tilt_swf(rdram, addiu(area, 0x1840), s);
    call(rdram, ctx, func_800D3F00, addiu(area, 0x17C0));
}

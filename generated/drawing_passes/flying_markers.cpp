// Flying markers: three shared 76-byte slots with a free-slot stack, the pending launches of each
// player, and the launch: the screen point projected onto the field by two bisections, a random
// landing cell and a quadratic path through a middle point, in 16.16 words.
#include "generated/drawing_passes/flying_marker_slot.h"
#include "generated/drawing_passes/pass_kit.h"
#include "runtime/fatal.h"

using namespace gameplay;
using namespace gameplay::passes;
using namespace gameplay::passes::marker;

namespace {

constexpr uint32_t kFlyingMarkersFreeStack = 0x8013D464;   // 3 bytes
constexpr uint32_t kScreenTarget = 0x80160C40;  // x, then y at +8
constexpr uint32_t kProjectionDistance = 0x80160C50;
constexpr uint32_t kLaunchPoint = 0x80160C28;   // x, y, height 8 bytes apart
constexpr uint32_t kMidPoint = 0x80160C84;      // x, y, z
constexpr uint32_t kEndPoint = 0x80160C90;      // x, y, z
constexpr int16_t kFlyingMarkersFieldHeight = 9248;
constexpr int16_t kFlyingMarkersFieldHeightOffset = 9276;
constexpr int16_t kFlyingMarkersAnchorX = 11056;
constexpr int16_t kFlyingMarkersAnchorY = 11060;
constexpr int16_t kFlyingMarkersScrollX = 11080;
constexpr int16_t kFlyingMarkersScrollY = 11084;
constexpr int16_t kPendingKind1 = 1440;
constexpr int16_t kPendingKind2 = 1442;


int64_t point(const uint8_t* rdram, uint32_t base, int k) { return lw(rdram, g(base + 4 * static_cast<uint32_t>(k))); }
int64_t surface(const uint8_t* rdram, int k) { return point(rdram, guest_globals::kSurfacePoint, k); }
void set_surface(uint8_t* rdram, int k, int64_t v) { sw(rdram, g(guest_globals::kSurfacePoint + 4 * static_cast<uint32_t>(k)), v); }
int64_t scroll_cell(const uint8_t* rdram, int16_t field) { return lw(rdram, addiu(current_record(rdram), field)) & 0x1F00; }
int64_t flying_markers_random_below(uint8_t* rdram, recomp_context* ctx, int64_t n) { return call(rdram, ctx, func_80081E90, n); }

// a x b / z in 32 bits; the guest's division stops on an overflowing quotient.
int64_t project(int64_t a, int64_t b, int64_t z) {
    const int64_t product = mult(a, b).lo;
    if (z == -1 && product == INT32_MIN) {
        mips_break_trap(0x800C11F4);
    }
    return div32(product, z).lo;
}

}  // namespace

// Frees every marker slot.
void func_800C1604(uint8_t* rdram, recomp_context*) {
    sb(rdram, g(guest_globals::kFlyingMarkerCount), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t slot = kSlots + kSlotSize * i;
        sb(rdram, g(slot), i);
        sb(rdram, g(slot + kKind), 0);
        sb(rdram, g(slot + kOwner), 0);
        sb(rdram, g(kFlyingMarkersFreeStack + i), i);
    }
}

// Launches a marker of kind a0 for the current player from its screen corner towards a random
// cell of its landing area; dropped when three markers fly.
void func_800C18F8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t kind = ctx->gpr[reg::a0] & 0xFF;
    const int64_t n = lbu(rdram, g(guest_globals::kFlyingMarkerCount));
    if (n >= 3) {
        return;
    }
    const int64_t slot_number = lbu(rdram, addu(g(kFlyingMarkersFreeStack), n));
    sb(rdram, g(guest_globals::kFlyingMarkerCount), addiu(n, 1));
    const int64_t e = addu(g(kSlots), mult(slot_number, kSlotSize).lo);
    int64_t record = current_record(rdram);
    const int64_t players = lh(rdram, g(guest_globals::kPlayerCount));
    sb(rdram, addiu(e, kKind), kind);
    sh(rdram, addiu(e, kTicks), 30);
    sb(rdram, addiu(e, kOwner), lbu(rdram, addiu(record, static_cast<int16_t>(kPlayerNumber + 1))));
    if (players == 2) {
        sh(rdram, addiu(e, kTicks), 60);
    }
    for (int16_t c = 0; c < 3; ++c) {
        sb(rdram, addiu(e, static_cast<int16_t>(kColour + c)), 255);
    }
    sb(rdram, addiu(e, kTrailNext), 0);
    sb(rdram, addiu(e, kTrailVisible), 0);
    if (kind != 1 && kind != 2) {
        return;
    }
    const bool first = lh(rdram, addiu(record, kPlayerNumber)) == 1;
    sw(rdram, g(kScreenTarget), players == 1 ? 400 : (first ? 275 : 100));
    sw(rdram, g(kScreenTarget + 8), players == 1 ? -300 : 275);
    const float depth = std::bit_cast<float>(lo32(lw(rdram, addiu(record, kFlyingMarkersFieldHeight)))) +
                        std::bit_cast<float>(lo32(lw(rdram, addiu(record, kFlyingMarkersFieldHeightOffset)))) - 512.0f - 1024.0f;
    sw(rdram, g(kProjectionDistance), trunc_w_s(depth));
    call(rdram, ctx, func_800C1314);
    call(rdram, ctx, func_800C14C4);
    for (int k = 0; k < 3; ++k) {
        set_surface(rdram, k, point(rdram, kLaunchPoint, 2 * k));
    }

    int64_t dx, dy;
    if (flying_markers_random_below(rdram, ctx, 2) == 0) {
        dx = flying_markers_random_below(rdram, ctx, 4);
        dy = addiu(flying_markers_random_below(rdram, ctx, 8), 4);
        dx = addiu(dx, dx < 2 ? 4 : 8);
    } else {
        dx = addiu(flying_markers_random_below(rdram, ctx, 8), 4);
        const int64_t d = flying_markers_random_below(rdram, ctx, 4);
        dy = addiu(d, d < 2 ? 4 : 8);
    }
    sw(rdram, g(kEndPoint), dx);
    sw(rdram, g(kEndPoint + 4), dy);
    record = current_record(rdram);
    int64_t x = sll(addu(lw(rdram, addiu(record, kFlyingMarkersAnchorX)), dx) & 31, 8);
    int64_t y = sll(addu(lw(rdram, addiu(record, kFlyingMarkersAnchorY)), dy) & 31, 8);
    int64_t z = sll(call(rdram, ctx, func_8008A9C4, sra(x, 8), sra(y, 8)), 8);
    if (lh(rdram, g(guest_globals::kGameMode)) == 3) {  // a fixed landing, after the draws
        record = current_record(rdram);
        x = sll(addiu(lw(rdram, addiu(record, kFlyingMarkersAnchorX)), 5) & 31, 8);
        y = sll(addiu(lw(rdram, addiu(record, kFlyingMarkersAnchorY)), 4) & 31, 8);
        z = 512;
    }
    sb(rdram, addiu(e, kLanding), sra(x, 8) & 31);
    sb(rdram, addiu(e, kLanding + 1), sra(y, 8) & 31);
    sb(rdram, addiu(e, kLanding + 2), sra(z, 8) & 0xFF);
    const int64_t px = surface(rdram, 0), py = surface(rdram, 1), pz = surface(rdram, 2);
    if (x > addiu(px, 0x1000)) x = addiu(x, -0x2000);
    if (y > addiu(py, 0x1000)) y = addiu(y, -0x2000);
    if (x < addiu(px, -0x1000)) x = addiu(x, 0x2000);
    if (y < addiu(py, -0x1000)) y = addiu(y, 0x2000);
    sw(rdram, g(kEndPoint), x);
    sw(rdram, g(kEndPoint + 4), y);
    sw(rdram, g(kEndPoint + 8), z);
    sw(rdram, g(kMidPoint), sra(addu(px, x), 1));
    sw(rdram, g(kMidPoint + 4), sra(addu(py, y), 1));
    sw(rdram, g(kMidPoint + 8), sra(addu(mult(z, 3).lo, pz), 2));
    call(rdram, ctx, func_800C1654, e);
}

// Projects the field point (a0, a1) on from the scroll origin: surface point x, y take the
// projections of field y and x, z the depth (at least 1).
void func_800C11F4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t fx = h16(addu(scroll_cell(rdram, kFlyingMarkersScrollX), arg16(ctx, 0)));
    const int64_t fy = h16(addu(scroll_cell(rdram, kFlyingMarkersScrollY), arg16(ctx, 1)));
    call(rdram, ctx, func_80098D8C, fx, fy, 2048);
    if (surface(rdram, 2) == 0) {
        set_surface(rdram, 2, 1);
    }
    const int64_t d = lw(rdram, g(kProjectionDistance));
    const int64_t z = surface(rdram, 2);
    const int64_t old_x = surface(rdram, 0);
    const int64_t old_y = surface(rdram, 1);
    set_surface(rdram, 1, project(old_x, d, z));
    set_surface(rdram, 0, project(d, old_y, z));
}

// The field point under the screen target: eight bisection steps over 14 x 14 cells.
void func_800C1314(uint8_t* rdram, recomp_context* ctx) {
    int64_t lo_x = 0, lo_y = 0, hi_x = 3584, hi_y = 3584;
    for (int k = 0; k < 8; ++k) {
        call(rdram, ctx, func_800C11F4, lo_x, lo_y);
        call(rdram, ctx, func_800C11F4, hi_x, hi_y);
        const int64_t mx = h16(sra(addu(lo_x, hi_x), 1));
        const int64_t my = h16(sra(addu(lo_y, hi_y), 1));
        call(rdram, ctx, func_800C11F4, mx, my);
        if (surface(rdram, 0) < lw(rdram, g(kScreenTarget))) {
            hi_x = mx;
        } else {
            lo_x = mx;
        }
        if (surface(rdram, 1) < lw(rdram, g(kScreenTarget + 8))) {
            hi_y = my;
        } else {
            lo_y = my;
        }
    }
    sw(rdram, g(kLaunchPoint), addu(scroll_cell(rdram, kFlyingMarkersScrollX), sra(addu(lo_x, hi_x), 1)));
    sw(rdram, g(kLaunchPoint + 8), addu(sra(addu(lo_y, hi_y), 1), scroll_cell(rdram, kFlyingMarkersScrollY)));
}

// The launch height: eight bisection steps for the height whose depth meets the projection
// distance.
void func_800C14C4(uint8_t* rdram, recomp_context* ctx) {
    int64_t lo = 0;
    int64_t hi = lh(rdram, g(guest_globals::kPlayerCount)) < 2 ? 0x3000 : 0x4000;
    for (int k = 0; k < 8; ++k) {
        const int64_t x = h16(lw(rdram, g(kLaunchPoint)));
        const int64_t y = h16(lw(rdram, g(kLaunchPoint + 8)));
        call(rdram, ctx, func_80098D8C, x, y, lo);
        call(rdram, ctx, func_80098D8C, x, y, hi);
        const int64_t m = h16(sra(addu(lo, hi), 1));
        call(rdram, ctx, func_80098D8C, x, y, m);
        if (lw(rdram, g(kProjectionDistance)) < surface(rdram, 2)) {
            hi = m;
        } else {
            lo = m;
        }
    }
    sw(rdram, g(kLaunchPoint + 16), sra(addu(lo, hi), 1));
}

// The path of marker a0 in 16.16: from the surface point through the middle point after half
// the flight to the end point at its end.
void func_800C1654(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    const int64_t n = lh(rdram, addiu(e, kTicks));
    const int64_t h = div32(n, 2).lo;
    if (n == 0) {
        mips_break_trap(0x800C1654);  // the guest's own guard; flights last 30 or 60 ticks
    }
    for (int k = 0; k < 3; ++k) {
        const int64_t p0 = sll(surface(rdram, k), 16);
        const int64_t p1 = sll(point(rdram, kMidPoint, k), 16);
        const int64_t p2 = sll(point(rdram, kEndPoint, k), 16);
        const int64_t d01 = subu(p1, p0);
        const int64_t d12 = subu(p2, p1);
        const int64_t velocity = div32(subu(mult(d01, 3).lo, d12), n).lo;
        const int64_t hh = mult(h, h).lo;
        if (hh == 0) {
            mips_break_trap(0x800C1654);
        }
        const int64_t acceleration = div32(sll(subu(d01, mult(h, velocity).lo), 1), hh).lo;
        const int16_t at = static_cast<int16_t>(4 * k);
        sw(rdram, addiu(e, static_cast<int16_t>(kPosition + at)), p0);
        sw(rdram, addiu(e, static_cast<int16_t>(kVelocity + at)), velocity);
        sw(rdram, addiu(e, static_cast<int16_t>(kAcceleration + at)), acceleration);
    }
}

// Frees marker slot a0 back onto the free-slot stack; a free slot or an empty count is left.
void func_800C1F30(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    const int64_t n = lbu(rdram, g(guest_globals::kFlyingMarkerCount));
    if (n == 0 || lbu(rdram, addiu(e, kKind)) == 0) {
        return;
    }
    sb(rdram, addiu(e, kOwner), 0);
    sb(rdram, addiu(e, kKind), 0);
    sb(rdram, g(guest_globals::kFlyingMarkerCount), addiu(n, -1));
    sb(rdram, addu(g(kFlyingMarkersFreeStack), addiu(n, -1)), lbu(rdram, e));
}

// Adds a0 pending kind-1 launches to the current player (not in game mode 4).
void func_800C1E38(uint8_t* rdram, recomp_context* ctx) {
    const int64_t count = arg16(ctx, 0);
    if (lh(rdram, g(guest_globals::kGameMode)) == 4 || count <= 0) {
        return;
    }
    const int64_t at = addiu(current_record(rdram), kPendingKind1);
    sh(rdram, at, addu(lh(rdram, at), count));
}

// Adds a0 pending kind-2 launches to player a1 (not in game modes 3 and 4).
void func_800C1EB0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t count = arg16(ctx, 0);
    const int64_t player = ctx->gpr[reg::a1] & 0xFF;
    const int64_t mode = lh(rdram, g(guest_globals::kGameMode));
    if (mode == 4 || mode == 3 || count <= 0) {
        return;
    }
    call(rdram, ctx, func_800AF09C, player);
    const int64_t at = addiu(current_record(rdram), kPendingKind2);
    sh(rdram, at, addu(lh(rdram, at), count));
    call(rdram, ctx, func_800AF294);
}

// Routines the square rules share: one-bit rotations, the full-row counter over the current
// player's row masks, the debris-timer request with its glow bytes, and the completion countdown
// start. Arguments as signed halfwords unless said.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

constexpr uint32_t kRunMasks = 0x80164F5C;  // word w: the run mask of width w
constexpr uint32_t kGlowTable1 = 0x8015E590;
constexpr uint32_t kGlowTable2 = 0x8015E998;

constexpr int16_t kDebrisTimers = 1446;
constexpr int16_t kDebrisCount = 1638;
constexpr int16_t kViewOriginX = 0x2B20;
constexpr int16_t kViewOriginY = 0x2B24;
constexpr int16_t kSquareSupportPlayerNumber = 9138;
constexpr int16_t kScriptRunning = 9148;
constexpr int16_t kCountdownRunning = 9140;
constexpr int16_t kCountdownFrames = 9142;
constexpr int64_t kDebrisTicks = 60;

int64_t rotate_left(int64_t v) { return sx32((lo32(v) << 1) | (lo32(v) >> 31)); }
int64_t rotate_right(int64_t v) { return sx32((lo32(v) >> 1) | (lo32(v) << 31)); }

}  // namespace

// v0 = a0 rotated right by one bit (also served at the rotate-right address 0x800AA128).
void func_800AA118(uint8_t*, recomp_context* ctx) { set_v0(ctx, rotate_right(ctx->gpr[reg::a0])); }

// v0 = a0 rotated left by one bit.
void func_800AA138(uint8_t*, recomp_context* ctx) { set_v0(ctx, rotate_left(ctx->gpr[reg::a0])); }

// Number of the h rows from y (wrapping) whose row mask holds the run of width w at column x.
void func_800AA3A4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0), y = arg16(ctx, 1), w = arg16(ctx, 2), h = arg16(ctx, 3);
    int64_t run = lw(rdram, addu(g(kRunMasks), sll(w, 2)));
    // x rotations of a 32-bit word come to x mod 32 of them.
    for (int64_t i = 0; i < (x > 0 ? (x & 31) : 0); ++i) run = rotate_left(run);
    const int64_t rows = row_masks(rdram);
    int64_t n = 0;
    for (int64_t r = 0; r < h; ++r) {
        const int64_t row = lw(rdram, addu(rows, sll((y + r) & 31, 2)));
        if ((lo32(row) & lo32(run)) == lo32(run)) ++n;
    }
    set_v0(ctx, n);
}

// Debris-timer request for the piece of object_table slot a0 at (a1, a2): a new 60-tick timer,
// or a renewed one (then 1 is stored at the halfword a3), or an immediate break outside the view
// window or with every timer in use; then the glow bytes of the piece's cells.
void func_800A9E6C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t slot = arg16(ctx, 0), x = arg16(ctx, 1), y = arg16(ctx, 2);
    const int64_t renewed = ctx->gpr[reg::a3];
    const int64_t piece = lw(rdram, addu(g(guest_globals::kObjectTable), sll(slot, 2)));
    const int64_t rec = current_record(rdram);
    sb(rdram, g(guest_globals::kBackdropEnabled), 1);
    const int64_t dx = (x - lw(rdram, addiu(rec, kViewOriginX))) & 31;
    const int64_t dy = (y - lw(rdram, addiu(rec, kViewOriginY))) & 31;
    const int64_t count = lbu(rdram, addiu(rec, kDebrisCount));
    // The game's window test: 15 cells from the view origin still count as visible.
    if (dx > 14 || dy > 14 || count > 31) {
        call(rdram, ctx, func_800A9BA8, slot, x & 0xFF, y & 0xFF);
        return;
    }
    const auto timer = [rec](int64_t e) { return addu(rec, kDebrisTimers + 6 * e); };
    for (int64_t e = 0; e < count; ++e) {
        if (lbu(rdram, timer(e) + 2) == x && lbu(rdram, timer(e) + 3) == y) {
            sh(rdram, timer(e) + 4, kDebrisTicks);
            sh(rdram, renewed, 1);
            return;
        }
    }
    sb(rdram, addiu(rec, kDebrisCount), count + 1);
    const int64_t entry = timer(count);
    if (lh(rdram, entry) != -1) {
        call(rdram, ctx, func_800A9BA8, lh(rdram, entry), lbu(rdram, entry + 2), lbu(rdram, entry + 3));
    }
    sh(rdram, entry, slot);
    sb(rdram, entry + 2, x & 0xFF);
    sb(rdram, entry + 3, y & 0xFF);
    sh(rdram, entry + 4, kDebrisTicks);

    const int64_t glow = g(lh(rdram, addiu(rec, kSquareSupportPlayerNumber)) == 1 ? kGlowTable1 : kGlowTable2);
    const int64_t kind = lh(rdram, addiu(piece, 2));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (mask_entry(rdram, piece, i, j) == 0) continue;
            if (h16(call(rdram, ctx, func_8008A7EC, h16(x + i), h16(y + j), 0)) == kind) {
                sb(rdram, addu(glow, (dy & 31) * 32 + (dx & 31)), 255);
            }
        }
    }
}

// Starts the completion countdown (a0 = the count, passed on to the stage bonus); with two
// players both are stopped and their drop tables emptied.
void func_800AA4B0(uint8_t* rdram, recomp_context* ctx) {
    call(rdram, ctx, func_800C7C90, ctx->gpr[reg::a0]);
    const int64_t mode = lh(rdram, g(guest_globals::kGameMode));
    const int64_t rec = current_record(rdram);
    if (!(mode == 3 && lh(rdram, addiu(rec, kScriptRunning)) != 0)) {
        sh(rdram, addiu(rec, kCountdownRunning), 1);
        sh(rdram, addiu(rec, kCountdownFrames), mode == 3 ? 180 : 120);
    }
    if (lh(rdram, g(guest_globals::kPlayerCount)) >= 2) {
        call(rdram, ctx, func_800ADC44, g(guest_globals::kPlayRecord1));
        call(rdram, ctx, func_800ADC44, g(guest_globals::kPlayRecord2));
        call(rdram, ctx, func_800922A0, g(guest_globals::kPlayRecord1));
        call(rdram, ctx, func_800922A0, g(guest_globals::kPlayRecord2));
        const int64_t now = current_record(rdram);
        sh(rdram, addiu(now, kCountdownRunning), 1);
        sh(rdram, addiu(now, kCountdownFrames), 90);
    }
}

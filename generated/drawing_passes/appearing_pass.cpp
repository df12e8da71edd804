// The appearing-block pass: blocks about to join the field fade in at their cells over their
// ticks, then are written into the field.
#include "generated/drawing_passes/pass_kit.h"
#include "runtime/fatal.h"

using namespace gameplay;
using namespace gameplay::passes;

namespace {

// Runs a ring of nine 12-byte entries in the current player's record, filled by func_800BCED0,
// where a nonzero ticks-left halfword marks a live entry. func_800BD418 sends the shared drawing
// state and texture once, then calls func_800BD170 for each live entry and takes the frame's steps
// off its count, so func_800BD170 relies on that set-up coming first. The block's graphics pointer
// and alpha go into globals before the face routines run. func_800BD12C empties the ring without
// touching the field.
constexpr int16_t kAppearingPassAppearing = 8;  // 9 x 12 bytes
constexpr int16_t kAppearingPassAppearingNext = 116;
constexpr int16_t kAppearingPassCornerLayer = 9192;
constexpr int16_t kAppearingPassViewX = 11040;
constexpr int16_t kAppearingPassViewY = 11044;

// An appearing block.
constexpr int16_t kAppearingPassColumn = 0;
constexpr int16_t kAppearingPassRow = 1;
constexpr int16_t kAppearingPassLayer = 2;
// Packs kind * 9 + variant into one halfword.
constexpr int16_t kAppearingPassValue = 4;
constexpr int16_t kFaces = 6;
constexpr int16_t kTicksLeft = 8;
constexpr int16_t kTicksAll = 10;

constexpr uint32_t kAppearingPassBlockTexture = 0x800E2AD0;
constexpr uint32_t kAppearingPassFaceGraphics = 0x8015EDA0;
constexpr uint32_t kAppearingPassFaceGraphicsRef = 0x8015EDA8;
constexpr uint32_t kAppearingPassVertexBatchFill = 0x8015F84E;
constexpr uint32_t kAppearingPassVertexAlpha = 0x8015EDB6;
constexpr uint32_t kAppearingPassWalkRecord = 0x80134490;

struct AppearingPassFace {
    int64_t bit;
    recomp_func_t emit;
};
constexpr AppearingPassFace kFaces5[5] = {
    {0x10, func_8009C330}, {0x04, func_8009CA98}, {0x08, func_8009CE38}, {0x01, func_8009D1D4}, {0x02, func_8009D570}};

}  // namespace

// Frees every appearing block of the current player.
void func_800BD12C(uint8_t* rdram, recomp_context*) {
    const int64_t record = current_record(rdram);
    for (int64_t i = 0; i < 9; ++i) {
        // Clearing the ticks is enough to free an entry, because the pass skips it before reading
        // its other fields.
        sh(rdram, addu(addiu(record, kAppearingPassAppearing + kTicksLeft), mult(i, 12).lo), 0);
    }
    // func_800BCED0 steps this index before using it, so the first block after the reset goes into
    // entry 1, not entry 0.
    sb(rdram, addiu(current_record(rdram), kAppearingPassAppearingNext), 0);
}

// Draws the appearing block at a0 with the alpha of its elapsed ticks, if it is in view.
void func_800BD170(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    const int64_t record = current_record(rdram);
    const int64_t rel_y = subu(lbu(rdram, addiu(e, kAppearingPassRow)), lw(rdram, addiu(record, kAppearingPassViewY)));
    // Distances wrap at 32 cells, so a block across the edge still counts as in view: column 1
    // with the view at 30 gives -29 & 31 = 3.
    const int64_t dx = subu(lbu(rdram, addiu(e, kAppearingPassColumn)), lw(rdram, addiu(record, kAppearingPassViewX))) & 31;
    const int64_t dy = rel_y & 31;
    if (dx >= 14 || dy >= 14) {
        return;
    }
    call(rdram, ctx, func_80097CEC, lbu(rdram, addiu(e, kAppearingPassLayer)), lh(rdram, addiu(record, kAppearingPassCornerLayer)), dx, rel_y);
    call(rdram, ctx, func_80097E3C, dx, dy, dx, dy);
    call(rdram, ctx, func_8009849C);
    const int64_t v = lh(rdram, addiu(e, kAppearingPassValue));
    // A value of 20 gives kind 2 and variant 2, so its graphics start 120 + 2 * 96 = 312 bytes
    // into the kind's record.
    const int64_t kind = div32(v, 9).lo;
    const int64_t variant = subu(v, mult(kind, 9).lo);
    const int64_t kind_rec = kind_record(rdram, kind);
    // The tile sync has to precede the tile change, since faces already queued may still be using
    // the tile.
    append_command(rdram, 0xE8000000, 0);
    append_command(rdram, 0xF5402000, lo32(sll(lbu(rdram, addiu(kind_rec, 8)) & 15, 20)));
    sh(rdram, g(kAppearingPassVertexBatchFill), 16);
    // Keeps the previous pointer, so it must run before the next store overwrites it.
    sw(rdram, g(kAppearingPassFaceGraphicsRef), g(kAppearingPassFaceGraphics));
    sw(rdram, g(kAppearingPassFaceGraphics), addiu(addu(kind_rec, mult(variant, 96).lo), 120));
    const int64_t total = lhu(rdram, addiu(e, kTicksAll));
    if (total == 0) {
        mips_break_trap(0x800BD170);
    }
    // Alpha rises as ticks run out: 30 of 30 left gives 0, and 10 of 30 gives 255 - 2550 / 30 =
    // 170.
    sh(rdram, g(kAppearingPassVertexAlpha), subu(255, div32(mult(lhu(rdram, addiu(e, kTicksLeft)), 255).lo, total).lo));
    const int64_t alpha = lh(rdram, g(kAppearingPassVertexAlpha));
    if (alpha >= 256) {
        sh(rdram, g(kAppearingPassVertexAlpha), 255);
    } else if (alpha < 0) {
        sh(rdram, g(kAppearingPassVertexAlpha), 0);
    }
    const int64_t faces = lhu(rdram, addiu(e, kFaces));
    for (const AppearingPassFace& f : kFaces5) {
        if (faces & f.bit) {
            call(rdram, ctx, f.emit);
        }
    }
}

// The appearing-block pass of the current player: draws each live block, counts it down and
// writes it into the field when its time is up.
void func_800BD418(uint8_t* rdram, recomp_context* ctx) {
    static constexpr uint32_t kSetUp[10][2] = {
        {0xE7000000, 0}, {0xBA000E02, 0x00008000}, {0xBA000C02, 0x00002000}, {0xB6000000, 0x001F3205},
        {0xB7000000, 0x00022205}, {0xFC121824, 0xFF33FFFF}, {0xB900031D, 0x005049D8}, {0xE7000000, 0},
        {0xBA000E02, 0x00008000}, {0xF5400000, 0}};
    for (const auto& c : kSetUp) {
        append_command(rdram, c[0], c[1]);
    }
    // Palettes and texture are loaded once, even when no entry is live; each block then only
    // selects its palette.
    load_block_palettes(rdram);
    append_command(rdram, 0xFD500000, kAppearingPassBlockTexture);
    append_command(rdram, 0xF5500000, 0x07000000);
    append_command(rdram, 0xE6000000, 0);
    append_command(rdram, 0xF3000000, 0x073FF080);
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xF5402000, 0);
    append_command(rdram, 0xF2000000, 0x003FC03C);
    const int64_t record = current_record(rdram);
    for (int64_t i = 0; i < 9; ++i) {
        const int64_t e = addu(addiu(record, kAppearingPassAppearing), mult(i, 12).lo);
        const int64_t left = lhu(rdram, addiu(e, kTicksLeft));
        if (left == 0) {
            continue;
        }
        // Drawing comes before the countdown, so a block is still drawn in the frame that writes
        // it into the field.
        call(rdram, ctx, func_800BD170, e);
        const int64_t step = lh(rdram, g(guest_globals::kFrameSteps));
        // The strict test keeps a stored count at 1 or more, leaving 0 to mean free. With 3 left
        // and a step of 4, the block lands instead of wrapping to 65535.
        if (step < left) {
            sh(rdram, addiu(e, kTicksLeft), subu(left, step));
            continue;
        }
        const int64_t x = lbu(rdram, addiu(e, kAppearingPassColumn));
        const int64_t y = lbu(rdram, addiu(e, kAppearingPassRow));
        const int64_t layer = lbu(rdram, addiu(e, kAppearingPassLayer));
        call(rdram, ctx, func_8008B220, x, y, layer, lh(rdram, addiu(e, kAppearingPassValue)));
        // func_80093B84 is not called below layer 2. The walk starts one less on each axis: a
        // block at (5, 7, 2) passes (4, 6, 1).
        if (layer >= 2 && call(rdram, ctx, func_80093B84, x, y, layer) != 0) {
            call_with_stack(rdram, ctx, func_800AF424, {g(kAppearingPassWalkRecord), h16(x - 1), h16(y - 1), h16(layer - 1)}, {0, 1});
        }
        sh(rdram, addiu(e, kTicksLeft), 0);
    }
    append_command(rdram, 0xE7000000, 0);
    // Returns the mode field that the set-up put at 0x8000 to 0, so later drawing does not inherit
    // it.
    append_command(rdram, 0xBA000E02, 0);
}

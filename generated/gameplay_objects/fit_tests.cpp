// Piece fit tests on the current player's field: presence, uncovered presence, free cells, the
// owner of a cell, the origin test and the kind and block-list tests. a0 = kind record (or the
// position record to fill), a1..a3 = x, y, layer as signed halfwords; v0 = result.
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::objects;

namespace {

constexpr uint32_t kKind31Number = 0x8013D592;  // lower bound of the kind-range test
constexpr uint32_t kKind38Number = 0x8013DD12;  // upper bound

struct FitTestsPosition {
    int64_t piece, x, y, z;
};
FitTestsPosition fit_tests_position(const recomp_context* ctx) {
    return {ctx->gpr[reg::a0], arg16(ctx, 1), arg16(ctx, 2), arg16(ctx, 3)};
}

// Presence and uncovered tests; `refuse_all_marks` adds the rule of the stricter variant.
int64_t uncovered_test(uint8_t* rdram, recomp_context* ctx, bool refuse_all_marks) {
    const FitTestsPosition p = fit_tests_position(ctx);
    const int64_t flags = call(rdram, ctx, func_8008AFC8, p.piece, p.x, p.y, p.z);
    if (refuse_all_marks && (flags & 0xE0) == 0xE0) {
        return 0;
    }
    if (flags & 0xE0) {
        return call(rdram, ctx, func_800924E0, p.piece, p.x, p.y, p.z);
    }
    const int64_t base = lh(rdram, p.piece);
    int64_t covered = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int64_t m = mask_entry(rdram, p.piece, r, c);
            if (m == 0) {
                continue;
            }
            if (call(rdram, ctx, func_8008A7A0, h16(p.x + r), h16(p.y + c), p.z) != h16(base + m - 1)) {
                return 0;
            }
            if (call(rdram, ctx, func_8008A7A0, h16(p.x + r), h16(p.y + c), h16(p.z + 1)) != 0) {
                ++covered;
            }
        }
    }
    return covered < lh(rdram, addiu(p.piece, 4)) ? 1 : 0;
}

}  // namespace

// 1 when every occupied mask entry's cell holds the piece's value for it.
void func_800924E0(uint8_t* rdram, recomp_context* ctx) {
    const FitTestsPosition p = fit_tests_position(ctx);
    const int64_t base = lh(rdram, p.piece);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int64_t m = mask_entry(rdram, p.piece, r, c);
            if (m != 0 && call(rdram, ctx, func_8008A7A0, h16(p.x + r), h16(p.y + c), p.z) != h16(base + m - 1)) {
                set_v0(ctx, 0);
                return;
            }
        }
    }
    set_v0(ctx, 1);
}

// 1 when the piece stands there with at least one cell open above (bare presence when the flag
// byte under its first cell has a mark).
void func_80092824(uint8_t* rdram, recomp_context* ctx) { set_v0(ctx, uncovered_test(rdram, ctx, false)); }

// As the uncovered test, but 0 whenever the flag byte under the piece has all marks 0xE0.
void func_80092620(uint8_t* rdram, recomp_context* ctx) { set_v0(ctx, uncovered_test(rdram, ctx, true)); }

// Number of the piece's cells that are empty on the layer; 0 outside layers 0 to 7.
void func_80092A14(uint8_t* rdram, recomp_context* ctx) {
    const FitTestsPosition p = fit_tests_position(ctx);
    int64_t count = 0;
    if (p.z >= 0 && p.z <= 7) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                if (mask_entry(rdram, p.piece, r, c) != 0 &&
                    call(rdram, ctx, func_8008A7A0, h16(p.x + r), h16(p.y + c), p.z) == 0) {
                    ++count;
                }
            }
        }
    }
    set_v0(ctx, count);
}

// Fills the position record at a0 with the kind, origin and layer of the piece owning the cell;
// the last matching mask entry decides the origin.
void func_80093214(uint8_t* rdram, recomp_context* ctx) {
    const int64_t out = ctx->gpr[reg::a0];
    const int64_t x = arg16(ctx, 1) & 31;
    const int64_t y = arg16(ctx, 2) & 31;
    const int64_t z = arg16(ctx, 3) & 7;
    const int64_t value = call(rdram, ctx, func_8008A7A0, x, y, z);
    const int64_t kind = h16(kind_of(value));
    const int64_t piece = kind_record(rdram, kind);
    const int64_t base = lh(rdram, piece);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (h16(base - 1 + mask_entry(rdram, piece, r, c)) == value) {
                sh(rdram, addiu(out, 10), (x - r) & 31);
                sh(rdram, addiu(out, 12), (y - c) & 31);
            }
        }
    }
    sh(rdram, addiu(out, 4), kind);
    sh(rdram, addiu(out, 14), z);
}

// 1 when the centre cell belongs to a piece of this kind whose origin is exactly (x, y).
void func_8009335C(uint8_t* rdram, recomp_context* ctx) {
    const FitTestsPosition p = fit_tests_position(ctx);
    bool same = false;
    {
        LocalRecord local(rdram, ctx);
        const int64_t record = local.address();
        call(rdram, ctx, func_80093214, record, h16(p.x + 1), h16(p.y + 1), p.z);
        same = lh(rdram, addiu(record, 4)) == lh(rdram, addiu(p.piece, 2)) &&
               lh(rdram, addiu(record, 10)) == p.x && lh(rdram, addiu(record, 12)) == p.y;
    }
    set_v0(ctx, same ? 1 : 0);
}

// 1 when a cell under the mask holds a block of the piece's own kind number.
void func_80095210(uint8_t* rdram, recomp_context* ctx) {
    const FitTestsPosition p = fit_tests_position(ctx);
    const int64_t kind = lh(rdram, addiu(p.piece, 2));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (mask_entry(rdram, p.piece, r, c) != 0 &&
                call(rdram, ctx, func_8008A7EC, h16(p.x + r), h16(p.y + c), p.z) == kind) {
                set_v0(ctx, 1);
                return;
            }
        }
    }
    set_v0(ctx, 0);
}

// 1 when layer a2 is 1..7 and its block's kind lies strictly between the kind-31 and kind-38
// records' kind numbers.
void func_8009532C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = arg16(ctx, 0);
    const int64_t y = arg16(ctx, 1);
    const int64_t z = arg16(ctx, 2);
    if (z <= 0 || z > 7) {
        set_v0(ctx, 0);
        return;
    }
    const int64_t kind = call(rdram, ctx, func_8008A7EC, x, y, z);
    const int64_t lower = lh(rdram, g(kKind31Number));
    const int64_t upper = lh(rdram, g(kKind38Number));
    set_v0(ctx, lower < kind && kind < upper ? 1 : 0);
}

// 1 when a cell of the piece, with the value it would have there, is in the block list.
void func_800953CC(uint8_t* rdram, recomp_context* ctx) {
    const FitTestsPosition p = fit_tests_position(ctx);
    const int64_t base = lh(rdram, p.piece);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int64_t m = mask_entry(rdram, p.piece, r, c);
            if (m != 0 && call(rdram, ctx, func_800B45F4, (p.x + r) & 0xFF, (p.y + c) & 0xFF, p.z & 0xFF,
                               h16(base + m - 1)) != 0) {
                set_v0(ctx, 1);
                return;
            }
        }
    }
    set_v0(ctx, 0);
}

// The arriving piece: a new piece's blocks glide in from four rows back and high above onto
// their cell, drawn as top faces at four places along the path, the later ones fainter.
#include "generated/drawing_passes/pass_kit.h"

using namespace gameplay;
using namespace gameplay::passes;

namespace {

constexpr int16_t kPiece = 1640;       // word: piece record
constexpr int16_t kArrivingPieceLife = 1644;        // byte
constexpr int16_t kStartX = 1646;      // u16 x 3: start x, y, height
constexpr int16_t kPathX = 1652;       // s16 x 3: path x, y, height
constexpr int16_t kArrivingPieceProgress = 1658;    // s16: 0 to 256
constexpr int16_t kFixedPalette = 1660;  // byte
constexpr int16_t kArrivingPieceCornerLayer = 9192;
constexpr int16_t kStartHeight = 2432;
constexpr uint32_t kArrivingPieceBlockTexture = 0x800E2AD0;
constexpr uint32_t kArrivingPieceBlockPalettes = 0x800E3AD8;
constexpr uint32_t kArrivalPalette = 0x800E9420;
constexpr uint32_t kArrivingPieceFaceGraphics = 0x8015EDA0;
constexpr uint32_t kArrivingPieceFaceGraphicsRef = 0x8015EDA8;
constexpr uint32_t kArrivingPieceVertexBatchFill = 0x8015F84E;
constexpr uint32_t kArrivingPieceVertexAlpha = 0x8015EDB6;

// A random offset in -1024..1023 other than 0.
void draw_nonzero_offset(uint8_t* rdram, recomp_context* ctx) {
    while (h16(addiu(call(rdram, ctx, func_80081E90, 2048), -1024)) == 0) {
    }
}

}  // namespace

// Starts the arrival of piece a0 at (a1, a2, a3) unless stack word 1 (the skip flag) is set.
void func_800C0308(uint8_t* rdram, recomp_context* ctx) {
    const int64_t piece = ctx->gpr[reg::a0];
    const int64_t column = arg16(ctx, 1);
    const int64_t row = arg16(ctx, 2);
    const int64_t layer = arg16(ctx, 3);
    if (h16(stack_word(rdram, ctx, 1)) != 0) {
        return;
    }
    int64_t record = current_record(rdram);
    sb(rdram, addiu(record, kFixedPalette), 0);
    sw(rdram, addiu(record, kPiece), piece);
    sb(rdram, addiu(record, kArrivingPieceLife), 255);
    sh(rdram, addiu(record, kArrivingPieceProgress), 0);
    sh(rdram, addiu(record, kStartX), sll(column & 31, 8));
    sh(rdram, addiu(record, kStartX + 2), sll(row & 31, 8));
    sh(rdram, addiu(record, kStartX + 4), kStartHeight);
    // Two random draws (retried on 0) whose length the game measures and never uses.
    draw_nonzero_offset(rdram, ctx);
    draw_nonzero_offset(rdram, ctx);
    record = current_record(rdram);
    sh(rdram, addiu(record, kStartX + 2), addiu(lhu(rdram, addiu(record, kStartX + 2)), -1024));
    sh(rdram, addiu(record, kPathX), 0);
    sh(rdram, addiu(record, kPathX + 2), 1024);
    sh(rdram, addiu(record, kPathX + 4), subu(sll(layer, 8), lhu(rdram, addiu(record, kStartX + 4))));
}

// The arriving-piece pass of the current player: the block texture and the piece's palette,
// four trail copies of every block's top face, then the advance along the path.
void func_800BFDA4(uint8_t* rdram, recomp_context* ctx) {
    int64_t record = current_record(rdram);
    const int64_t piece = lw(rdram, addiu(record, kPiece));
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xBA000E02, 0x00008000);
    append_command(rdram, 0xF5400000, 0);
    append_command(rdram, 0xFD500000, kArrivingPieceBlockTexture);
    append_command(rdram, 0xF5500000, 0x07000000);
    append_command(rdram, 0xE6000000, 0);
    append_command(rdram, 0xF3000000, 0x073FF080);
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xF5402000, 0);
    append_command(rdram, 0xF2000000, 0x003FC03C);
    const int64_t palette = lbu(rdram, addiu(record, kFixedPalette)) != 0
                                ? g(kArrivalPalette)
                                : addu(g(kArrivingPieceBlockPalettes), sll(lbu(rdram, addiu(piece, 8)), 5));
    append_command(rdram, 0xFD100000, lo32(palette));
    append_command(rdram, 0xE8000000, 0);
    append_command(rdram, 0xF5000100, 0x07000000);
    append_command(rdram, 0xE6000000, 0);
    append_command(rdram, 0xF0000000, 0x0703C000);
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xFC121824, 0xFF33FFFF);
    append_command(rdram, 0xB900031D, 0x005049D8);
    append_command(rdram, 0xB6000000, 0x001F3205);
    append_command(rdram, 0xB7000000, 0x00022205);
    sh(rdram, g(kArrivingPieceVertexBatchFill), 16);
    call(rdram, ctx, func_80097CEC, 0, lh(rdram, addiu(record, kArrivingPieceCornerLayer)));

    for (int16_t k = 0; k < 4; ++k) {
        sh(rdram, g(kArrivingPieceVertexAlpha), 128 - (128 * k) / 4);
        for (int16_t i = 0; i < 3; ++i) {
            for (int16_t j = 0; j < 3; ++j) {
                const int64_t m = mask_entry(rdram, piece, i, j);
                if (m == 0) {
                    continue;
                }
                sw(rdram, g(kArrivingPieceFaceGraphicsRef), g(kArrivingPieceFaceGraphics));
                sw(rdram, g(kArrivingPieceFaceGraphics), addu(addiu(piece, 24), mult(m, 96).lo));
                record = current_record(rdram);
                call(rdram, ctx, func_800BFA94, i, j, 0, addiu(lh(rdram, addiu(record, kArrivingPieceProgress)), static_cast<int16_t>(-24 * k)));
            }
        }
    }

    record = current_record(rdram);
    const int64_t t = mult(lh(rdram, g(guest_globals::kFrameSteps)), 24).lo;
    const int64_t life = lbu(rdram, addiu(record, kArrivingPieceLife));
    if (t < life) {
        sb(rdram, addiu(record, kArrivingPieceLife), subu(life, t));
        const int64_t progress = addu(lh(rdram, addiu(record, kArrivingPieceProgress)), t);
        sh(rdram, addiu(record, kArrivingPieceProgress), progress > 256 ? 256 : progress);
    } else {
        sb(rdram, addiu(record, kArrivingPieceLife), 0);
    }
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xBA000E02, 0);
}

// The top face of block (a0, a1) of the arriving piece at progress a3 (0..256) along its path.
void func_800BFA94(uint8_t* rdram, recomp_context* ctx) {
    const int64_t i = ctx->gpr[reg::a0] & 0xFF;
    const int64_t j = ctx->gpr[reg::a1] & 0xFF;
    int64_t s = arg16(ctx, 3);
    s = s < 0 ? 0 : (s > 256 ? 256 : s);
    const int64_t record = current_record(rdram);
    const auto along = [&](int16_t start, int16_t path) {
        return addu(lhu(rdram, addiu(record, start)), sra(mult(lh(rdram, addiu(record, path)), s).lo, 8));
    };
    const int64_t x = h16(addu(sll(i, 8), along(kStartX, kPathX)));
    const int64_t y = h16(addu(sll(j, 8), along(kStartX + 2, kPathX + 2)));
    const int64_t top = h16(along(kStartX + 4, kPathX + 4));
    if (call(rdram, ctx, func_80098D8C, x, y, addiu(top, -256)) != 0) {
        return;
    }
    static constexpr points::Triple kLowerCorners[4] = {points::kBottom00, points::kBottom01, points::kBottom11,
                                                        points::kBottom10};
    for (int c = 0; c < 4; ++c) {
        const uint32_t upper[3] = {kUpperCorners[c].x, kUpperCorners[c].y, kUpperCorners[c].z};
        const uint32_t lower[3] = {kLowerCorners[c].x, kLowerCorners[c].y, kLowerCorners[c].z};
        for (int k = 0; k < 3; ++k) {
            sh(rdram, g(lower[k]), addu(lh(rdram, g(upper[k])), lw(rdram, g(guest_globals::kSurfacePoint + 4 * static_cast<uint32_t>(k)))));
        }
    }
    if (call(rdram, ctx, func_80098D8C, x, y, top) != 0) {
        return;
    }
    corners_to_surface(rdram);
    call(rdram, ctx, func_8009849C, g(points::kTop00.x), g(points::kTop00.y), g(points::kTop00.z));
    call(rdram, ctx, func_8009C330);
}

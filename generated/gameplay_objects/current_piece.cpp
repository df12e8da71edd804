// The current piece over the field: its cells as raised textured quads (normal and ghost passes),
// the marker quads, the 2 x 2 marker and the pulsing centre square, with the quad emitters and the
// cell test of the same family.
#include "generated/gameplay_objects/objects_kit.h"
#include "generated/gameplay_objects/point_sets.h"
#include "runtime/fatal.h"

using namespace gameplay;
using namespace gameplay::points;

namespace {

// The order 00, 10, 01, 11 is shared by the corner, normal, texture coordinate and colour arrays,
// so entry k means the same corner in each. The triangle words in `quad` rely on it too.
constexpr Triple kTops[4] = {kTop00, kTop10, kTop01, kTop11};
constexpr Triple kTopNormals[4] = {kNormal00, kNormal10, kNormal01, kNormal11};

// Reserves the eight bytes by moving the head first, then fills them through the old head. Only
// `w0` is sign-extended here; `w1` goes to the store as given, so callers wrap constants with the
// top bit set in `sx32`.
void current_piece_append(uint8_t* rdram, uint32_t w0, int64_t w1) {
    const int64_t head = lw(rdram, g(kDisplayListHead));
    sw(rdram, g(kDisplayListHead), addiu(head, 8));
    sw(rdram, head, sx32(w0));
    sw(rdram, addiu(head, 4), w1);
}
int64_t current_piece_half(const uint8_t* rdram, uint32_t a) { return lh(rdram, g(a)); }
void current_piece_set_half(uint8_t* rdram, uint32_t a, int64_t v) { sh(rdram, g(a), v); }

// Lifts the four top corners 32 units above the cell's top face.
void raise(uint8_t* rdram) {
    // The corners are changed in place, so a second call on the same corners would lift them by
    // 64. Each caller therefore runs func_80097E3C for its cell just before this.
    for (const Triple& t : kTops) current_piece_set_half(rdram, t.z, current_piece_half(rdram, t.z) + 32);
}

// Scales the first two coordinates of the top corners about `scale_centre` by `corner_scale`.
void scale_about_centre(uint8_t* rdram) {
    const int64_t cx = lw(rdram, g(kScaleCentre));
    const int64_t cy = lw(rdram, g(kScaleCentre + 4));
    // The scale has eight fraction bits: 256 leaves a corner where it is and 384 moves it to 1.5
    // times its distance. With centre 100 and scale 384, a corner at 120 becomes 100 + (20 * 384
    // >> 8) = 130, and one at 80 becomes 70.
    const int64_t scale = current_piece_half(rdram, kCornerScale);
    for (const Triple& t : kTops) {
        current_piece_set_half(rdram, t.x, cx + (mult(current_piece_half(rdram, t.x) - cx, scale).lo >> 8));
        current_piece_set_half(rdram, t.y, cy + (mult(current_piece_half(rdram, t.y) - cy, scale).lo >> 8));
    }
}

// One quad over the top corners: the lazy vertex load, two triangles, four vertices.
void quad(uint8_t* rdram, const int64_t (&st)[4][2], const int64_t (&colour)[4][3], int64_t alpha) {
    // A count of 16 means the batch is full, or that a caller stored 16 to force a fresh load. The
    // load names the cursor before the vertices are written there, which works because the display
    // list is run later. It spans sixteen vertices, so the next three quads need no load of their
    // own.
    if (lhu(rdram, g(kVertexBatchCount)) == 16) {
        current_piece_append(rdram, 0x04F00100, lw(rdram, g(kVertexCursor)));
        current_piece_set_half(rdram, kVertexBatchCount, 0);
    }
    const uint32_t c = static_cast<uint32_t>(lhu(rdram, g(kVertexBatchCount)));
    // Vertex slots are encoded as ten times their number. For c = 4 the two words are 0x04284632
    // (slots 4, 7, 5) and 0x0746283C (slots 7, 4, 6), which share the diagonal from corner 00 to
    // corner 11. The largest c that gets here in steps of four is 12, and its highest index, 150,
    // still fits a byte.
    current_piece_append(rdram, 0xBF000000, sx32((c << 24) | (((10 * c) & 0xFF) << 16) | (((10 * c + 30) & 0xFF) << 8) | ((10 * c + 10) & 0xFF)));
    current_piece_append(rdram, 0xBF000000,
           sx32(((c + 3) << 24) | (((10 * c + 30) & 0xFF) << 16) | (((10 * c) & 0xFF) << 8) | ((10 * c + 20) & 0xFF)));
    // The cursor is read once and moved only after all four vertices are stored. Each vertex takes
    // 16 bytes; the halfword at offset 6 is not written and keeps its old content.
    const int64_t cursor = lw(rdram, g(kVertexCursor));
    for (int k = 0; k < 4; ++k) {
        const int64_t v = addiu(cursor, static_cast<int16_t>(16 * k));
        sh(rdram, addiu(v, 0), current_piece_half(rdram, kTops[k].x));
        sh(rdram, addiu(v, 2), current_piece_half(rdram, kTops[k].y));
        sh(rdram, addiu(v, 4), current_piece_half(rdram, kTops[k].z));
        sh(rdram, addiu(v, 8), st[k][0]);
        sh(rdram, addiu(v, 10), st[k][1]);
        sb(rdram, addiu(v, 12), colour[k][0]);
        sb(rdram, addiu(v, 13), colour[k][1]);
        sb(rdram, addiu(v, 14), colour[k][2]);
        sb(rdram, addiu(v, 15), alpha);
    }
    // The cursor, batch count and emitted total must advance together: the cursor by 4 * 16 bytes,
    // both counts by four vertices. The face emitters use the same three variables, so their quads
    // can continue a batch begun here.
    sw(rdram, g(kVertexCursor), addiu(cursor, 64));
    current_piece_set_half(rdram, kVertexBatchCount, lhu(rdram, g(kVertexBatchCount)) + 4);
    sw(rdram, g(kEmittedVertexCount), lw(rdram, g(kEmittedVertexCount)) + 4);
}

// Takes offsets inside the piece's 3 x 3 area, not window cells, and adds the window position
// itself. Callers hand the result on as the layer for func_80097CEC, directly or through a cell
// function.
int64_t top_layer(uint8_t* rdram, recomp_context* ctx, int64_t dx, int64_t dy) {
    return call(rdram, ctx, func_8008E5B0, h16(current_piece_half(rdram, kPieceWindowX) + dx), h16(current_piece_half(rdram, kPieceWindowY) + dy), 8);
}

// Splits the call as the guest convention wants: the target address and three values in registers,
// the other five on the stack. The list must hold at least eight values, because v[0] to v[7] are
// read without looking at its size.
void marker_texcoords(uint8_t* rdram, recomp_context* ctx, std::initializer_list<int64_t> values) {
    const int64_t* v = values.begin();
    call_with_stack(rdram, ctx, func_800829F4, {g(kMarkerTexcoords), v[0], v[1], v[2]}, {v[3], v[4], v[5], v[6], v[7]});
}

// Loads the image that `kMarkerImage` points to and sets up the tile that draws it. The two modes
// differ only in the tile words, and the load word and the drawing word must carry the same
// choice; image, load size and tile size are common to both.
void image_load(uint8_t* rdram, bool clamped) {
    current_piece_append(rdram, 0xFD100000, lw(rdram, g(kMarkerImage)));
    current_piece_append(rdram, 0xF5100000, clamped ? 0x07090240 : 0x07054150);
    current_piece_append(rdram, 0xE6000000, 0);
    current_piece_append(rdram, 0xF3000000, 0x073FF100);
    current_piece_append(rdram, 0xE7000000, 0);
    current_piece_append(rdram, 0xF5101000, clamped ? 0x00090240 : 0x00054150);
    current_piece_append(rdram, 0xF2000000, 0x0007C07C);
}

// Replaces the marker image with the block texture and its palettes, so it has to run after the
// last marker quad and before the first piece cell.
void block_textures(uint8_t* rdram) {
    current_piece_append(rdram, 0xE7000000, 0);
    current_piece_append(rdram, 0xBA000E02, 0x00008000);
    current_piece_append(rdram, 0xF5400000, 0);
    current_piece_append(rdram, 0xFD500000, sx32(0x800E32D0u));
    current_piece_append(rdram, 0xF5500000, 0x07000000);
    current_piece_append(rdram, 0xE6000000, 0);
    current_piece_append(rdram, 0xF3000000, 0x073FF080);
    current_piece_append(rdram, 0xE7000000, 0);
    current_piece_append(rdram, 0xF5402000, 0);
    current_piece_append(rdram, 0xF2000000, 0x003FC03C);
    static constexpr uint32_t kPalettes[3] = {0x800E93C0, 0x800E93E0, 0x800E9400};
    for (uint32_t p = 0; p < 3; ++p) {
        current_piece_append(rdram, 0xFD100000, sx32(kPalettes[p]));
        current_piece_append(rdram, 0xE8000000, 0);
        // Each palette goes 16 units after the one before, so p = 2 gives 0xF5000120. The load
        // position is what makes the palette number in func_8009A044's tile word pick the right
        // one.
        current_piece_append(rdram, 0xF5000100 + 16 * p, 0x07000000);
        current_piece_append(rdram, 0xE6000000, 0);
        current_piece_append(rdram, 0xF0000000, 0x0703C000);
        current_piece_append(rdram, 0xE7000000, 0);
    }
}

// Cells in the passes' order: dx inner, dy outer.
template <typename Body>
void each_cell(Body body) {
    // Cells are visited row by row: (0,0), (1,0), (2,0), (0,1) and so on. A `return` inside the
    // body skips just that cell.
    for (int dy = 0; dy < 3; ++dy) {
        for (int dx = 0; dx < 3; ++dx) {
            body(dx, dy);
        }
    }
}

}  // namespace

// Marker quad of window cell (a0, a1) at layer a2 with alpha a3.
void func_80099F98(uint8_t* rdram, recomp_context* ctx) {
    // Here x and y are complete window cells, unlike the offsets func_8009A044 takes. The corners
    // are set up for the layer and cell, raised, then drawn without scaling; `kMarkerTexcoords`
    // must be filled beforehand.
    const int64_t x = arg16(ctx, 0), y = arg16(ctx, 1), z = arg16(ctx, 2), alpha = arg16(ctx, 3);
    call(rdram, ctx, func_80097CEC, z, lh(rdram, addiu(current_record(rdram), 0x23E8)));
    call(rdram, ctx, func_80097E3C, x, y);
    raise(rdram);
    call(rdram, ctx, func_80099C54, alpha);
}

// Textured quad over the top corners with `marker_texcoords`, white, alpha = low byte of a0.
void func_80099C54(uint8_t* rdram, recomp_context* ctx) {
    int64_t st[4][2];
    for (int k = 0; k < 4; ++k) {
        // The stored values are s, t halfword pairs, four bytes per corner. They are multiplied by
        // 64 for the vertex, so 31 becomes 1984.
        st[k][0] = 64 * lh(rdram, g(kMarkerTexcoords + 4 * k));
        st[k][1] = 64 * lh(rdram, g(kMarkerTexcoords + 4 * k + 2));
    }
    static constexpr int64_t kWhite[4][3] = {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}};
    quad(rdram, st, kWhite, ctx->gpr[reg::a0] & 0xFF);
}

// Quad over the top corners at s = t = 448, coloured by `corner_normals`.
void func_800998E8(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    // With the same s and t at all four corners the texture adds no variation across the quad;
    // differences come from the normals, whose low bytes are stored as red, green and blue.
    static constexpr int64_t kFixed[4][2] = {{448, 448}, {448, 448}, {448, 448}, {448, 448}};
    int64_t colour[4][3];
    for (int k = 0; k < 4; ++k) {
        colour[k][0] = current_piece_half(rdram, kTopNormals[k].x);
        colour[k][1] = current_piece_half(rdram, kTopNormals[k].y);
        colour[k][2] = current_piece_half(rdram, kTopNormals[k].z);
    }
    quad(rdram, kFixed, colour, lh(rdram, g(kVertexAlpha)));
}

// One cell (a0 dx, a1 dy) of the current piece at layer a2 with mask value a3; stack word 1 = ghost.
void func_8009A044(uint8_t* rdram, recomp_context* ctx) {
    const int64_t dx = arg16(ctx, 0), dy = arg16(ctx, 1), z = arg16(ctx, 2), m = arg16(ctx, 3);
    const int64_t ghost = stack_word(rdram, ctx, 1) & 0xFF;
    // Mask value 0 is an empty cell. Leaving here keeps the corners, graphics pointer and alpha
    // untouched, so the passes can hand over all nine cells unfiltered.
    if (m == 0) {
        return;
    }
    const int64_t record = current_record(rdram);
    call(rdram, ctx, func_80097CEC, z, lh(rdram, addiu(record, 0x23E8)));
    call(rdram, ctx, func_80097E3C, h16(current_piece_half(rdram, kPieceWindowX) + dx), h16(current_piece_half(rdram, kPieceWindowY) + dy));
    raise(rdram);
    // Scaling needs `kScaleCentre` and `kCornerScale`, which func_8009AB60 sets before its passes.
    // The centre belongs to the whole piece, so its cells grow or shrink as one shape instead of
    // each about itself.
    scale_about_centre(rdram);
    // The top face emitter reads through two pointers, so `kGraphicsPtr` is aimed at a cell that
    // holds the entry's address. Entries are 96 bytes apart and mask values start at 1: m = 1
    // gives offset 120 and m = 2 gives 216.
    sw(rdram, g(kGraphicsPtr), g(kPieceGraphicsEntry));
    // The piece is looked up again from the record's 0x2374, so an index substituted by
    // func_8009AB60 must stay there until the passes are done.
    const int64_t piece = lw(rdram, addu(g(guest_globals::kObjectTable), sll(lh(rdram, addiu(record, 0x2374)), 2)));
    sw(rdram, g(kPieceGraphicsEntry), addu(piece, 96 * m + 24));
    // The alpha is put back after the face is emitted; otherwise the shift below would add up from
    // cell to cell.
    const int64_t kept = lh(rdram, g(kVertexAlpha)) & 0xFF;
    if (ghost != 0) {
        // The shift is 0 when `kPieceHintCopy` is 1 and 1 when it is 0, so without the hint a
        // ghost cell is halved once more: 92 becomes 46.
        current_piece_set_half(rdram, kVertexAlpha, current_piece_half(rdram, kVertexAlpha) >> (1 - lbu(rdram, g(kPieceHintCopy))));
    }
    // The palette number sits at bit 20: palette 1 without the hint, palette 0 with it.
    current_piece_append(rdram, 0xF5402000, lbu(rdram, g(kPieceHint)) == 0 ? 0x00100000 : 0);
    call(rdram, ctx, func_8009C330);
    current_piece_set_half(rdram, kVertexAlpha, kept);
}

// The pulsing centre square over the centre cell of the piece's area.
void func_8009A348(uint8_t* rdram, recomp_context* ctx) {
    current_piece_append(rdram, 0xE7000000, 0);
    current_piece_append(rdram, 0xBA000E02, 0);
    current_piece_append(rdram, 0xFC121824, sx32(0xFF33FFFFu));
    current_piece_append(rdram, 0xB900031D, 0x00504B50);
    current_piece_append(rdram, 0xB6000000, 0x001F3205);
    current_piece_append(rdram, 0xB7000000, 0x00000205);
    current_piece_append(rdram, 0xF5400000, 0);
    // `kPieceHint` picks the image, so func_8009AB60 has to store it before calling this.
    current_piece_append(rdram, 0xFD700000, lw(rdram, g(lbu(rdram, g(kPieceHint)) != 0 ? kCentreMarkerHintImage : kCentreMarkerImage)));
    current_piece_append(rdram, 0xF5700000, 0x07080200);
    current_piece_append(rdram, 0xE6000000, 0);
    current_piece_append(rdram, 0xF3000000, 0x071FF200);
    current_piece_append(rdram, 0xE7000000, 0);
    current_piece_append(rdram, 0xF5680800, 0x00080200);
    current_piece_append(rdram, 0xF2000000, 0x0007C07C);
    const int64_t record = current_record(rdram);
    const int64_t layer = top_layer(rdram, ctx, 1, 1);
    call(rdram, ctx, func_80097CEC, layer, lh(rdram, addiu(record, 0x23E8)));
    call(rdram, ctx, func_80097E3C, h16(current_piece_half(rdram, kPieceWindowX) + 1), h16(current_piece_half(rdram, kPieceWindowY) + 1));
    raise(rdram);
    const int64_t angle = addiu(record, 0x23AA);
    const int64_t sine = call(rdram, ctx, func_800D4D00, lhu(rdram, angle));
    // The sine result swings the scale around 256: 0 gives 256 and 32768 gives 64 + 256 = 320, or
    // 1.25 times the size. The scale must be stored before `scale_about_centre` reads it.
    current_piece_set_half(rdram, kCornerScale, sra(sine, 9) + 256);
    // The angle lives in the play record and moves 1536 per call, wrapping at 65536, so it goes
    // round in about 43 calls.
    sh(rdram, angle, (lhu(rdram, angle) + 1536) & 0xFFFF);
    scale_about_centre(rdram);
    const int64_t cursor = lw(rdram, g(kVertexCursor));
    // Loads just these four vertices into slots 0 to 3 and leaves `kVertexBatchCount` alone. Code
    // that draws batched quads afterwards must store 16 there first, or its triangles would use
    // slots that no longer match the cursor.
    current_piece_append(rdram, 0x04300040, cursor);
    current_piece_append(rdram, 0xBF000000, 0x00000A14);
    current_piece_append(rdram, 0xBF000000, 0x02141E00);
    // The corners run around the square here, not in `kTops` order, because the triangles above
    // use slots 0, 1, 2 and 2, 3, 0. The texture coordinates follow the same ring.
    static constexpr Triple kOrder[4] = {kTop00, kTop10, kTop11, kTop01};
    static constexpr int64_t kSt[4][2] = {{0, 0}, {2048, 0}, {2048, 2048}, {0, 2048}};
    for (int k = 0; k < 4; ++k) {
        const int64_t v = addiu(cursor, static_cast<int16_t>(16 * k));
        sh(rdram, addiu(v, 0), current_piece_half(rdram, kOrder[k].x));
        sh(rdram, addiu(v, 2), current_piece_half(rdram, kOrder[k].y));
        sh(rdram, addiu(v, 4), current_piece_half(rdram, kOrder[k].z));
        sh(rdram, addiu(v, 8), kSt[k][0]);
        sh(rdram, addiu(v, 10), kSt[k][1]);
        sb(rdram, addiu(v, 12), 255);
        sb(rdram, addiu(v, 13), 255);
        sb(rdram, addiu(v, 14), 255);
        sb(rdram, addiu(v, 15), current_piece_half(rdram, kPiecePulse));
    }
    sw(rdram, g(kVertexCursor), addiu(cursor, 64));
    sw(rdram, g(kEmittedVertexCount), lw(rdram, g(kEmittedVertexCount)) + 4);
}

// Cell test: 1 when mask value a3 is 0 or the field cell holds the piece's value for it.
void func_8009AAA8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t dx = arg16(ctx, 0), dy = arg16(ctx, 1), z = arg16(ctx, 2), m = arg16(ctx, 3);
    if (m == 0) {
        set_v0(ctx, 1);
        return;
    }
    const int64_t v = call(rdram, ctx, func_8008A7A0, h16(current_piece_half(rdram, kPieceFieldX) + dx), h16(current_piece_half(rdram, kPieceFieldY) + dy), z);
    // The match is field value = base + m - 1: with base 5, mask value 1 needs a 5 and mask value
    // 3 needs a 7. Base and field position are the ones func_8009AB60 stores.
    set_v0(ctx, v + 1 == current_piece_half(rdram, kPieceBaseValue) + m ? 1 : 0);
}

// `piece_hint_copy` = `piece_hint`.
void func_8009AB48(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    sb(rdram, g(kPieceHintCopy), lbu(rdram, g(kPieceHint)));
}

// Draws the current piece of the current play record.
void func_8009AB60(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = current_record(rdram);
    auto rec_half = [&](int16_t offset) { return lh(rdram, addiu(record, offset)); };
    auto set_rec = [&](int16_t offset, int64_t v) { sh(rdram, addiu(record, offset), v); };
    int64_t index = rec_half(0x2374);
    // Index -1 means there is no piece; the function leaves before it changes any state.
    if (index == -1) {
        return;
    }
    const int64_t saved = index;
    sb(rdram, g(kPieceHintCopy), 1);
    // When 0x3232 names the current piece and 0x2B5A holds a replacement, that one is drawn
    // instead. It is written into the record because func_8009A044 reads the index from there;
    // `saved` keeps the original.
    if (rec_half(0x3232) == index && rec_half(0x2B5A) != -1) {
        set_rec(0x2374, rec_half(0x2B5A));
        index = rec_half(0x2374);
    }
    const int64_t piece = lw(rdram, addu(g(guest_globals::kObjectTable), sll(index, 2)));
    auto window = [&](int16_t cursor, int16_t origin) {
        // The distance from the origin plus 7 wraps at 32 and is capped at 12. Cursor 10 with
        // origin 8 gives 9; cursor 3 with origin 30 gives -20 & 31 = 12; cursor 20 with origin 8
        // gives 19, capped to 12.
        const int64_t w = (lw(rdram, addiu(record, cursor)) - lw(rdram, addiu(record, origin)) + 7) & 31;
        return w >= 13 ? 12 : w;
    };
    current_piece_set_half(rdram, kPieceWindowX, window(0x2B30, 0x2B20));
    current_piece_set_half(rdram, kPieceWindowY, window(0x2B34, 0x2B24));
    const int64_t drop = call(rdram, ctx, func_800CB1E8, piece, h16(lw(rdram, addiu(record, 0x2B30)) + 7),
                              h16(lw(rdram, addiu(record, 0x2B34)) + 7));
    set_rec(0x323C, drop == 4 ? 1 : 0);
    sb(rdram, g(kPieceHint), drop == 4 ? 1 : 0);
    // The field position is built from the capped window position, so it can differ from the
    // cursor + 7 passed to func_800CB1E8 above.
    current_piece_set_half(rdram, kPieceFieldX, current_piece_half(rdram, kPieceWindowX) + lw(rdram, addiu(record, 0x2B20)));
    current_piece_set_half(rdram, kPieceFieldY, current_piece_half(rdram, kPieceWindowY) + lw(rdram, addiu(record, 0x2B24)));
    // Assume the solid pass is wanted; the landing markers below clear this flag when they take
    // its place.
    sb(rdram, addiu(record, 0x2B6A), 1);
    set_rec(0x2444, call(rdram, ctx, func_8008AA00, piece, current_piece_half(rdram, kPieceWindowX), current_piece_half(rdram, kPieceWindowY)) - 1);
    const int64_t sine = call(rdram, ctx, func_800D4D00, lhu(rdram, g(kPiecePulseAngle)));
    // The pulse is centred on 184: a sine result of 0 gives 184 and 32768 gives 184 + 40 = 224. It
    // is set before every drawing path because markers, centre square and piece all take their
    // alpha from it.
    current_piece_set_half(rdram, kPiecePulse, 184 + div32(mult(80, sine).lo, 65536).lo);
    sh(rdram, g(kPiecePulseAngle), (lhu(rdram, g(kPiecePulseAngle)) + 768 * current_piece_half(rdram, kPiecePulseSpeed)) & 0xFFFF);
    current_piece_append(rdram, 0xB6000000, 0x001F3204);
    current_piece_append(rdram, 0xB7000000, 0x00000205);
    current_piece_append(rdram, 0xFC121824, sx32(0xFF33FFFFu));
    current_piece_append(rdram, 0xB900031D, 0x005049D8);

    if (lbu(rdram, addiu(record, 0x1267)) != 0) {
        set_rec(0x23AE, 1);
        set_rec(0x23B0, 1);
        image_load(rdram, true);
        // Forces the first marker quad to load vertices at the current cursor, whatever count
        // earlier drawing left.
        current_piece_set_half(rdram, kVertexBatchCount, 16);
        // Read as s, t pairs in `kTops` order, each row is the first one mirrored in s, in t or in
        // both. The (0, 0) point thus falls on the outer corner of each cell, and one image serves
        // all four corners of the 2 x 2 marker.
        static constexpr int64_t kRows[4][8] = {{0, 0, 14, 0, 0, 14, 14, 14},
                                                {14, 0, 0, 0, 14, 14, 0, 14},
                                                {0, 14, 14, 14, 0, 0, 14, 0},
                                                {14, 14, 0, 14, 14, 0, 0, 0}};
        static constexpr int kCells[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int k = 0; k < 4; ++k) {
            const int64_t* r = kRows[k];
            marker_texcoords(rdram, ctx, {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]});
            const int64_t layer = top_layer(rdram, ctx, kCells[k][0], kCells[k][1]);
            call(rdram, ctx, func_80099F98, h16(current_piece_half(rdram, kPieceWindowX) + kCells[k][0]),
                 h16(current_piece_half(rdram, kPieceWindowY) + kCells[k][1]), layer, current_piece_half(rdram, kPiecePulse));
        }
        set_rec(0x2374, saved);
        return;
    }
    // The early returns below leave the substituted index in place, as the game does.
    if (rec_half(0x23A8) == 0) {
        return;
    }
    const int64_t landing = call(rdram, ctx, func_8008AB0C, piece, current_piece_half(rdram, kPieceFieldX), current_piece_half(rdram, kPieceFieldY));
    // With a landing value of 8 or more and no hint, markers stand in for the solid piece. All
    // cells share one set of coordinates, so these are set once before the loop.
    if (landing >= 8 && lbu(rdram, g(kPieceHint)) == 0) {
        image_load(rdram, false);
        marker_texcoords(rdram, ctx, {0, 16, 15, 16, 0, 31, 15, 31});
        current_piece_set_half(rdram, kVertexBatchCount, 16);
        each_cell([&](int dx, int dy) {
            if (mask_entry(rdram, piece, dx, dy) == 0) return;
            const int64_t layer = top_layer(rdram, ctx, dx, dy);
            call(rdram, ctx, func_80099F98, h16(current_piece_half(rdram, kPieceWindowX) + dx), h16(current_piece_half(rdram, kPieceWindowY) + dy),
                 layer, current_piece_half(rdram, kPiecePulse));
        });
        sb(rdram, addiu(record, 0x2B6A), 0);
    }
    // The sums start from zero on each draw and collect the corners of occupied cells only, before
    // any raising or scaling.
    for (const uint32_t sum : kCentreSums) sw(rdram, g(sum), 0);
    int64_t count = 0;
    for (int dx = 0; dx < 3; ++dx) {
        for (int dy = 0; dy < 3; ++dy) {
            const int64_t layer = top_layer(rdram, ctx, dx, dy);
            call(rdram, ctx, func_80097CEC, layer, rec_half(0x23E8));
            if (mask_entry(rdram, piece, dx, dy) == 0) continue;
            call(rdram, ctx, func_80097E3C, h16(current_piece_half(rdram, kPieceWindowX) + dx), h16(current_piece_half(rdram, kPieceWindowY) + dy));
            for (const Triple& t : kTops) {
                sw(rdram, g(kCentreSums[0]), lw(rdram, g(kCentreSums[0])) + current_piece_half(rdram, t.x));
                sw(rdram, g(kCentreSums[1]), lw(rdram, g(kCentreSums[1])) + current_piece_half(rdram, t.y));
                sw(rdram, g(kCentreSums[2]), lw(rdram, g(kCentreSums[2])) + current_piece_half(rdram, t.z));
            }
            ++count;
        }
    }
    if (count == 0) {
        // A piece needs an occupied cell; an empty mask would divide by zero.
        fatal_unsupported("func_8009AB60", 0x8009AB60, 0, "piece-without-cells");
    }
    for (int k = 0; k < 3; ++k) {
        // Four corners were added per cell, so the mean divides by 4 * count: a sum of 1600 over
        // four cells gives 100. This has to precede both the centre square and the passes, which
        // scale about it.
        sw(rdram, g(kScaleCentre + 4 * k), div32(lw(rdram, g(kCentreSums[k])), 4 * count).lo);
    }
    // The index is read again after the possible substitution, so a replacement that differs from
    // 0x3232 is drawn as a full piece, while an unreplaced one gets only the centre square.
    if (rec_half(0x3232) == rec_half(0x2374)) {
        call(rdram, ctx, func_8009A348);
        return;
    }
    block_textures(rdram);
    current_piece_set_half(rdram, kVertexBatchCount, 16);
    // The top face emitter copies the normals into the colour bytes, so 255 everywhere draws the
    // cells in plain white.
    for (const Triple& n : kTopNormals) {
        current_piece_set_half(rdram, n.x, 255);
        current_piece_set_half(rdram, n.y, 255);
        current_piece_set_half(rdram, n.z, 255);
    }
    current_piece_set_half(rdram, kVertexAlpha, current_piece_half(rdram, kPiecePulse));
    // Replaces the 1 stored at the start with the hint found above, so that ghost cells are dimmed
    // by the right amount.
    call(rdram, ctx, func_8009AB48);
    current_piece_set_half(rdram, kPieceBaseValue, lh(rdram, piece));
    auto pass = [&](int64_t ghost) {
        each_cell([&](int dx, int dy) {
            const int64_t layer = top_layer(rdram, ctx, dx, dy);
            call_with_stack(rdram, ctx, func_8009A044, {dx, dy, layer, mask_entry(rdram, piece, dx, dy)}, {ghost});
        });
    };
    if (rec_half(0x2B68) != 0) {
        // func_8009A044 restores the alpha it finds, so this halved value also applies to a solid
        // pass that follows.
        current_piece_set_half(rdram, kVertexAlpha, div32(current_piece_half(rdram, kVertexAlpha), 2).lo);
        current_piece_set_half(rdram, kCornerScale, rec_half(0x2D76));
        pass(1);
        // The ghost shrinks by 22 per draw through 384, 362, 340, 318, 296 and 274; the next step,
        // 252, is below 257 and starts again at 384.
        const int64_t next = h16(rec_half(0x2D76) - 22);
        set_rec(0x2D76, next < 257 ? 384 : next);
    } else {
        // Keeps the cycle at its largest size, so the next ghost starts from 384.
        set_rec(0x2D76, 384);
    }
    if (lbu(rdram, addiu(record, 0x2B6A)) != 0) {
        // A scale of 256 leaves the corners unscaled, so the solid cells stay at their true size.
        current_piece_set_half(rdram, kCornerScale, 256);
        pass(0);
        current_piece_append(rdram, 0xBA000E02, 0);
    }
    // Restored only now, because the passes read the substituted index from the record.
    set_rec(0x2374, saved);
}

// The drawers of the queued special blocks: every inset entry as five faces with the scrolling
// inset image, every late cell with the faces its flags open and the late-cell image. No
// arguments, no results.
#include "generated/gameplay_objects/objects_kit.h"
#include "generated/gameplay_objects/point_sets.h"

using namespace gameplay;
using namespace gameplay::points;

namespace {

constexpr uint32_t kQueuedCellsInsetImage = 0x8013535C;
constexpr uint32_t kLateCellImage = 0x80135360;
constexpr uint32_t kQueuedCellsInsetScrollA = 0x8015FDF4;
constexpr uint32_t kQueuedCellsInsetScrollB = 0x8015FDFC;
constexpr uint32_t kLateScrollS = 0x80160C16;
constexpr uint32_t kLateScrollT = 0x80160C1A;

void queued_cells_append(uint8_t* rdram, uint32_t w0, int64_t w1) {
    const int64_t head = lw(rdram, g(kDisplayListHead));
    sw(rdram, g(kDisplayListHead), addiu(head, 8));
    sw(rdram, head, sx32(w0));
    sw(rdram, addiu(head, 4), w1);
}

void image_setup(uint8_t* rdram, uint32_t image_word) {
    queued_cells_append(rdram, 0xFD100000, lw(rdram, g(image_word)));
    queued_cells_append(rdram, 0xF5100000, 0x07054150);
    queued_cells_append(rdram, 0xE6000000, 0);
    queued_cells_append(rdram, 0xF3000000, 0x073FF100);
    queued_cells_append(rdram, 0xE7000000, 0);
    queued_cells_append(rdram, 0xF5101000, 0x00054150);
    queued_cells_append(rdram, 0xF2000000, 0x0007C07C);
}

// The queued corners, in the entries' ring order.
constexpr Triple kQueuedCellsRing[8] = {kTop00, kTop01, kTop11, kTop10, kBottom00, kBottom01, kBottom11, kBottom10};

void load_corners(uint8_t* rdram, int64_t entry) {
    for (int k = 0; k < 8; ++k) {
        sh(rdram, g(kQueuedCellsRing[k].x), lh(rdram, addiu(entry, static_cast<int16_t>(6 * k))));
        sh(rdram, g(kQueuedCellsRing[k].y), lh(rdram, addiu(entry, static_cast<int16_t>(6 * k + 2))));
        sh(rdram, g(kQueuedCellsRing[k].z), lh(rdram, addiu(entry, static_cast<int16_t>(6 * k + 4))));
    }
}

enum QueuedCellsCorner { T00, T10, T11, T01, B00, B10, B11, B01 };

// A side face: its emitter, its flag bit, and the graphics-entry pair of each of its four corners
// (first top, first bottom, second bottom, second top).
struct Side {
    recomp_func_t emitter;
    int64_t bit;
    QueuedCellsCorner corners[4];
    int16_t pairs[4];
};
constexpr Side kSides[4] = {
    {func_8009CA98, 0x04, {T00, B00, B01, T01}, {48, 52, 60, 56}},
    {func_8009CE38, 0x08, {T10, B10, B11, T11}, {32, 36, 44, 40}},
    {func_8009D1D4, 0x01, {T00, B00, B10, T10}, {0, 4, 12, 8}},
    {func_8009D570, 0x02, {T01, B01, B11, T11}, {16, 20, 28, 24}},
};
// Entry pair of each corner in an inset entry.
constexpr int16_t kInsetPair[8] = {48, 52, 56, 60, 64, 68, 72, 76};

}  // namespace

// Draws every inset entry as a block of five faces.
void func_800A18F4(uint8_t* rdram, recomp_context* ctx) {
    image_setup(rdram, kQueuedCellsInsetImage);
    for (uint8_t i = 0; i < lbu(rdram, g(kInsetCount)); ++i) {
        const int64_t entry = addu(g(kInsetList), 84 * i);
        load_corners(rdram, entry);
        sw(rdram, g(kGraphicsPtr), lw(rdram, addiu(entry, 80)));
        const int64_t graphics = lw(rdram, lw(rdram, g(kGraphicsPtr)));
        const int64_t a = lhu(rdram, g(kQueuedCellsInsetScrollA));
        const int64_t b = lhu(rdram, g(kQueuedCellsInsetScrollB));
        for (int16_t k = 48; k < 80; k = static_cast<int16_t>(k + 4)) {
            sh(rdram, addiu(entry, k), lh(rdram, addiu(entry, k)) + a);
            sh(rdram, addiu(entry, static_cast<int16_t>(k + 2)), lh(rdram, addiu(entry, static_cast<int16_t>(k + 2))) + b);
        }
        // s takes the entry pair's second halfword and t its first.
        auto put = [&](QueuedCellsCorner corner, int16_t pair) {
            const int64_t from = addiu(entry, kInsetPair[corner]);
            sh(rdram, addiu(graphics, pair), lh(rdram, addiu(from, 2)));
            sh(rdram, addiu(graphics, static_cast<int16_t>(pair + 2)), lh(rdram, from));
        };
        put(T00, 76);
        put(T10, 72);
        put(T01, 68);
        put(T11, 64);
        call(rdram, ctx, func_8009C330);
        for (const Side& side : kSides) {
            for (int k = 0; k < 4; ++k) put(side.corners[k], side.pairs[k]);
            call(rdram, ctx, side.emitter);
        }
    }
}

// Draws every late cell with the faces its flags open.
void func_800A1E58(uint8_t* rdram, recomp_context* ctx) {
    image_setup(rdram, kLateCellImage);
    for (uint8_t i = 0; i < lbu(rdram, g(kLateCellCount)); ++i) {
        const int64_t entry = addu(g(kLateCellList), 56 * i);
        load_corners(rdram, entry);
        sh(rdram, g(kCellFlags), lhu(rdram, addiu(entry, 48)));
        sw(rdram, g(kGraphicsPtr), lw(rdram, addiu(entry, 52)));
        const int64_t graphics = lw(rdram, lw(rdram, g(kGraphicsPtr)));
        if (lhu(rdram, g(kCellFlags)) & 0x10) {
            for (int16_t k = 64; k < 80; k = static_cast<int16_t>(k + 2)) sh(rdram, addiu(graphics, k), 15);
            call(rdram, ctx, func_8009C330);
        }
        for (const Side& side : kSides) {
            if (!(lhu(rdram, g(kCellFlags)) & side.bit)) {
                continue;
            }
            const int64_t s = lh(rdram, g(kLateScrollS));
            const int64_t u = lh(rdram, g(kLateScrollT));
            const int64_t st[4][2] = {{s, u}, {s, u + 32}, {s + 32, u + 32}, {s + 32, u}};
            for (int k = 0; k < 4; ++k) {
                sh(rdram, addiu(graphics, side.pairs[k]), st[k][0]);
                sh(rdram, addiu(graphics, static_cast<int16_t>(side.pairs[k] + 2)), st[k][1]);
            }
            call(rdram, ctx, side.emitter);
        }
    }
}

// The current player's play-field drawing step: the palette pulse, the render set-up with the block
// texture, the surface normal tables from the vertex grid, the quadrant drawers and deferred passes
// of the field geometry, and the free-running frame counters. No arguments, no results.
#include "generated/gameplay_field/slot_kit.h"
#include "generated/gameplay_objects/point_sets.h"
#include "generated/system_layer/system_layer.h"

using namespace gameplay;
using system_layer::append_command;

namespace {

constexpr int16_t kPulseAngle = 1986;
constexpr int16_t kFieldStepCornerScale = 9192;

constexpr uint32_t kFieldStepVertexNormals = 0x8015EED0;      // 256 entries of three halfwords
constexpr uint32_t kRowStepNormals = 0x8015EE20;     // 15 entries
constexpr uint32_t kColumnStepNormals = 0x8015EDC0;  // 15 entries

constexpr uint32_t kCounterA = 0x8015FDF4;  // unsigned halfword, 0..256
constexpr uint32_t kCounterB = 0x8015FDFC;  // unsigned halfword, 0..256
constexpr uint32_t kFieldStepCountdown = 0x80160C1A;  // signed halfword, 255..0

// The scratch triples that hold a vector while it is normalised, and the point it is taken from.
constexpr points::Triple kVector = points::kStep00;
constexpr points::Triple kRowPoint = points::kStep10;
constexpr points::Triple kColumnPoint = points::kStep01;

constexpr uint32_t kSetUp[21][2] = {
    {0xE7000000, 0x00000000}, {0xB6000000, 0x001F3205}, {0xB7000000, 0x00020205}, {0xFC121824, 0xFF33FFFF},
    {0xB900031D, 0x00552078}, {0xE7000000, 0x00000000}, {0xBA000E02, 0x00008000}, {0xF5400000, 0x00000000},
    {0xFD100000, guest_globals::kFieldPalettes}, {0xE8000000, 0x00000000}, {0xF5000100, 0x07000000},
    {0xE6000000, 0x00000000}, {0xF0000000, 0x073FC000}, {0xE7000000, 0x00000000},
    {0xFD500000, guest_globals::kBlockTexture}, {0xF5500000, 0x07000000}, {0xE6000000, 0x00000000},
    {0xF3000000, 0x073FF080}, {0xE7000000, 0x00000000}, {0xF5402000, 0x00000000}, {0xF2000000, 0x003FC03C},
};

void store_triple(uint8_t* rdram, const points::Triple& t, int64_t x, int64_t y, int64_t z) {
    sh(rdram, g(t.x), x);
    sh(rdram, g(t.y), y);
    sh(rdram, g(t.z), z);
}

// The grid record at vertex_grid + 2 x vertex_grid_index.
int64_t indexed_record(const uint8_t* rdram) {
    return addu(lw(rdram, g(guest_globals::kVertexGridPointer)), sll(lh(rdram, g(points::kWalkCellIndex)), 1));
}

// The halfwords at r + o + 2, r + o, r + o + 4 (a point or vector read y-first) into `t`.
void load_swapped(uint8_t* rdram, const points::Triple& t, int64_t r, int16_t o) {
    store_triple(rdram, t, lh(rdram, addiu(r, static_cast<int16_t>(o + 2))), lh(rdram, addiu(r, o)),
                 lh(rdram, addiu(r, static_cast<int16_t>(o + 4))));
}

// Scales the scratch vector to length |f| (zero stays zero) into the entry at `out`.
void normalise_into(uint8_t* rdram, recomp_context* ctx, int64_t f, int64_t out) {
    const int64_t c[3] = {lh(rdram, g(kVector.x)), lh(rdram, g(kVector.y)), lh(rdram, g(kVector.z))};
    const int64_t squared = addu(addu(mult(c[0], c[0]).lo, mult(c[1], c[1]).lo), mult(c[2], c[2]).lo);
    float length = 1.0f;
    if (squared >= 1) {
        set_fpr_s(ctx, 12, static_cast<float>(static_cast<int32_t>(squared)));
        func_800D5100(rdram, ctx);
        length = fpr_s(ctx, 0);
    }
    for (int k = 0; k < 3; ++k) {
        const float scaled = static_cast<float>(static_cast<int32_t>(lo32(mult(f, c[k]).lo)));
        sh(rdram, addiu(out, static_cast<int16_t>(2 * k)), trunc_w_s(scaled / length));
    }
}

// The vector from the point at the indexed record to the point `next` bytes on, normalised.
void step_normals(uint8_t* rdram, recomp_context* ctx, int64_t first_index, int64_t index_step,
                  const points::Triple& point, int16_t next, uint32_t table) {
    sh(rdram, g(points::kWalkCellIndex), first_index);
    for (int i = 0; i < 15; ++i) {
        const int64_t r = indexed_record(rdram);
        load_swapped(rdram, point, r, 0);
        load_swapped(rdram, kVector, r, next);
        store_triple(rdram, kVector, lh(rdram, g(kVector.x)) - lh(rdram, g(point.x)),
                     lh(rdram, g(kVector.y)) - lh(rdram, g(point.y)), lh(rdram, g(kVector.z)) - lh(rdram, g(point.z)));
        normalise_into(rdram, ctx, 120, g(table + 6 * static_cast<uint32_t>(i)));
        sh(rdram, g(points::kWalkCellIndex), lh(rdram, g(points::kWalkCellIndex)) + index_step);
    }
}

}  // namespace

// Draws the current player's play field into the display list.
void func_800A348C(uint8_t* rdram, recomp_context* ctx) {
    sw(rdram, g(guest_globals::kVertexCount), 0);
    call(rdram, ctx, func_800A2E88);
    sh(rdram, g(points::kVertexBatchCount), 16);
    sh(rdram, g(points::kVertexAlpha), 255);
    call(rdram, ctx, func_80097CEC, 0, lh(rdram, addiu(current_record(rdram), kFieldStepCornerScale)));
    for (const auto& c : kSetUp) append_command(rdram, c[0], c[1]);
    sb(rdram, g(points::kCombineState), 0);
    call(rdram, ctx, func_800A2374);
    sb(rdram, g(points::kTopLayerSeen), 0);
    sb(rdram, g(points::kInsetCount), 0);
    sb(rdram, g(points::kLateCellCount), 0);
    call(rdram, ctx, func_8009E630);
    call(rdram, ctx, func_8009EB28);
    call(rdram, ctx, func_8009F024);
    call(rdram, ctx, func_8009F520);
    if (lbu(rdram, g(points::kTopLayerSeen)) != 0) call(rdram, ctx, func_8009FA20);
    call(rdram, ctx, func_800A0ED8);
    append_command(rdram, 0xBA000E02, 0);
    if (lbu(rdram, g(points::kInsetCount)) != 0) call(rdram, ctx, func_800A18F4);
    if (lbu(rdram, g(points::kLateCellCount)) != 0) call(rdram, ctx, func_800A1E58);
    call(rdram, ctx, func_8009AB60, lw(rdram, g(guest_globals::kVertexCursor)));
    append_command(rdram, 0xBA000E02, 0);

    sh(rdram, g(kCounterA), lhu(rdram, g(kCounterA)) + 1);
    sh(rdram, g(kCounterB), lhu(rdram, g(kCounterB)) + 1);
    if (lhu(rdram, g(kCounterA)) > 256) sh(rdram, g(kCounterA), 0);
    if (lhu(rdram, g(kCounterB)) > 256) sh(rdram, g(kCounterB), 0);
    sh(rdram, g(kFieldStepCountdown), lh(rdram, g(kFieldStepCountdown)) - 1);
    if (lh(rdram, g(kFieldStepCountdown)) < 0) sh(rdram, g(kFieldStepCountdown), 255);
}

// Advances the current player's pulse angle and rebuilds palettes 9 and 14 at its brightness.
void func_800A2E88(uint8_t* rdram, recomp_context* ctx) {
    const int64_t angle = addiu(current_record(rdram), kPulseAngle);
    sh(rdram, angle, lhu(rdram, angle) + 0x1800);
    const int64_t s = h16(call(rdram, ctx, func_800D4D00, lhu(rdram, angle)));
    const int64_t k = h16(sra(sll(s, 2), 15) + 4);
    for (const int64_t p : {9, 14}) slots::build_palette(rdram, p, slots::ramp_head(p), slots::ramp_tail(p), k);
}

// Builds the field's vertex normals and its row and column step normals from the vertex grid.
void func_800A2374(uint8_t* rdram, recomp_context* ctx) {
    sh(rdram, g(points::kWalkCellIndex), 3);
    for (uint32_t i = 0; i < 256; ++i) {
        load_swapped(rdram, kVector, indexed_record(rdram), 0);
        normalise_into(rdram, ctx, -120, g(kFieldStepVertexNormals + 6 * i));
        sh(rdram, g(points::kWalkCellIndex), lh(rdram, g(points::kWalkCellIndex)) + 6);
    }
    step_normals(rdram, ctx, 672, 6, kRowPoint, 12, kRowStepNormals);
    step_normals(rdram, ctx, 42, 96, kColumnPoint, 192, kColumnStepNormals);
}

// The piece slot view of a player pass: its four matrices, the spin of slots 0 and 9, the render
// set-up with every block palette, the slot steps and models, and the field's four lights loaded
// after them. a0 = the player's matrix block, a1 = where the pass's vertices start.
#include "generated/gameplay_field/slot_kit.h"
#include "generated/gameplay_objects/point_sets.h"
#include "generated/system_layer/system_layer.h"

using namespace gameplay;
using namespace gameplay::slots;
using system_layer::append_command;

namespace {

constexpr uint32_t kSlotAnglesOfView[3] = {0x800E44BC, 0x800E44C0, 0x800E44C4};
constexpr uint32_t kFirstSlotDivisor = 0x800F1010;  // double: two-player size divisor of slot 0
constexpr uint32_t kSideSlotDivisor = 0x800F1018;   // double: the same for slots 1 and 2

constexpr int16_t kFieldAmbient = 0x2C98;
constexpr int16_t kFieldLights = 0x2CA0;  // four lights of 16 bytes

// The normal slots of a cube whose top faces the viewer, in the order they are stored.
constexpr uint32_t kCubeNormals[24][2] = {
    {0x8015F7EC, 0}, {0x8015F7FC, 0}, {0x8015F80C, 0xFF88}, {0x8015F7F0, 0}, {0x8015F800, 0}, {0x8015F810, 0xFF88},
    {0x8015F7F8, 0}, {0x8015F808, 0}, {0x8015F818, 0xFF88}, {0x8015F7F4, 0}, {0x8015F804, 0}, {0x8015F814, 0xFF88},
    {0x8015F4D4, 0xFF88}, {0x8015F4DE, 0}, {0x8015F4E2, 0}, {0x8015F4E6, 120}, {0x8015F4EA, 0}, {0x8015F4F2, 0},
    {0x8015F4F8, 0}, {0x8015F500, 120}, {0x8015F508, 0}, {0x8015F538, 0}, {0x8015F568, 0xFF88}, {0x8015F596, 0},
};

bool slot_view_two_players(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kPlayerCount)) == 2; }

// Sets the cube size of the next slot step: `size`, or in two-player games size / divisor.
void set_cell_size(uint8_t* rdram, double size, double divisor) {
    sh(rdram, g(guest_globals::kSlotCellSize), to_unsigned_halfword(size));
    if (slot_view_two_players(rdram)) {
        const double stored = static_cast<double>(lhu(rdram, g(guest_globals::kSlotCellSize)));
        sh(rdram, g(guest_globals::kSlotCellSize), to_unsigned_halfword(stored / divisor));
    }
}

void add_to_angles(uint8_t* rdram, int64_t at, float d) {
    for (int16_t k = 0; k < 12; k += 4) swf(rdram, addiu(at, k), lwf(rdram, addiu(at, k)) + d);
}

}  // namespace

// Draws the current player's piece slots in their own view and loads the field's lights.
void func_800A5BB4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t block = ctx->gpr[reg::a0];
    sw(rdram, g(guest_globals::kSlotMatrixBlock), block);
    sb(rdram, g(guest_globals::kSlotPlayer), lh(rdram, addiu(current_record(rdram), kPlayerNumber)));
    sw(rdram, g(guest_globals::kVertexCursor), ctx->gpr[reg::a1]);
    sw(rdram, g(guest_globals::kVertexCount), 0);
    if (lh(rdram, g(guest_globals::kPlayFadeLevel)) == 0 || lh(rdram, g(guest_globals::kGameMode)) == 4) return;
    call(rdram, ctx, func_800A4C94);
    call_with_stack(rdram, ctx, func_800D5094, {addiu(block, 0x300), bits(-160.0f), bits(160.0f), bits(-120.0f)},
                    {bits(120.0f), bits(-1024.0f), bits(1024.0f), bits(1.0f)});
    call_with_stack(rdram, ctx, func_800D5CE8, {addiu(block, 0x340), bits(0.0f), bits(0.0f), bits(256.0f)},
                    {bits(0.0f), bits(0.0f), bits(0.0f), bits(0.0f), bits(1.0f), bits(0.0f)});
    call(rdram, ctx, func_800D4564, addiu(block, 0x3C0), bits(0.5f), bits(0.5f), bits(0.5f));
    int64_t angles[3];
    for (int k = 0; k < 3; ++k) angles[k] = bits(static_cast<float>(sra(lh(rdram, g(kSlotAnglesOfView[k])), 4)));
    call(rdram, ctx, func_800D4EBC, addiu(block, 0x380), angles[0], angles[1], angles[2]);

    const int64_t rec = current_record(rdram);
    add_to_angles(rdram, slot_angles(rec, 0), 1.0f);
    add_to_angles(rdram, slot_angles(rec, 9), 1.0f);
    call(rdram, ctx, func_800A4D60);

    const float first_alpha = lwf(rdram, slot_alpha(rec, 0));
    set_cell_size(rdram, to_unsigned_halfword(((first_alpha - 170.0f) * 10.0f) / 85.0f + 20.0f),
                  ldf(rdram, g(kFirstSlotDivisor)));
    call(rdram, ctx, func_800A3E6C, 0);
    set_cell_size(rdram, 20.0, ldf(rdram, g(kSideSlotDivisor)));
    call(rdram, ctx, func_800A3E6C, 1);
    call(rdram, ctx, func_800A3E6C, 2);
    set_cell_size(rdram, 30.0, 1.5);
    call(rdram, ctx, func_800A3E6C, 9);
    for (const int64_t n : {0, 1, 2, 9}) call(rdram, ctx, func_800A4938, n);

    // Four directional lights are loaded though the fades keep three: the fourth goes as it lies.
    const int64_t cpr = current_record(rdram);
    append_command(rdram, 0xBC000002, 0x800000A0);
    for (uint32_t k = 0; k < 4; ++k) {
        append_command(rdram, 0x03860010 + 0x20000 * k, lo32(addiu(cpr, static_cast<int16_t>(kFieldLights + 16 * k))));
    }
    append_command(rdram, 0x038E0010, lo32(addiu(cpr, kFieldAmbient)));
}

// Stores the normals of a slot cube: its top and its four sides.
void func_800A4C94(uint8_t* rdram, recomp_context*) {
    for (const auto& n : kCubeNormals) sh(rdram, g(n[0]), n[1]);
}

// The render set-up of the slot view: its light, the block texture and all sixteen palettes.
void func_800A4D60(uint8_t* rdram, recomp_context*) {
    const int64_t cpr = current_record(rdram);
    append_command(rdram, 0xBC000002, 0x80000040);
    append_command(rdram, 0x03860010, lo32(addiu(cpr, kSlotLights + 8)));
    append_command(rdram, 0x03880010, lo32(addiu(cpr, kSlotLights)));
    static constexpr uint32_t kTexture[13][2] = {
        {0xE7000000, 0x00000000}, {0xED000000, 0x005003C0}, {0xB900031D, 0x005049D8}, {0xFC121824, 0xFF33FFFF},
        {0xBA000E02, 0x00008000}, {0xF5400000, 0x00000000}, {0xFD500000, guest_globals::kBlockTexture},
        {0xF5500000, 0x07000000}, {0xE6000000, 0x00000000}, {0xF3000000, 0x073FF080}, {0xE7000000, 0x00000000},
        {0xF5402000, 0x00000000}, {0xF2000000, 0x003FC03C},
    };
    for (const auto& c : kTexture) append_command(rdram, c[0], c[1]);
    for (uint32_t p = 0; p < 16; ++p) {
        append_command(rdram, 0xFD100000, guest_globals::kFieldPalettes + 32 * p);
        append_command(rdram, 0xE8000000, 0);
        append_command(rdram, 0xF5000100 + 16 * p, 0x07000000);
        append_command(rdram, 0xE6000000, 0);
        append_command(rdram, 0xF0000000, 0x0703C000);
        append_command(rdram, 0xE7000000, 0);
    }
    append_command(rdram, 0xE6000000, 0);
    append_command(rdram, 0xB6000000, 0x000F3205);
    append_command(rdram, 0xB7000000, 0x00022205);
}

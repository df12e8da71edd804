// Block break-up: a block leaving the field empties its cell and its faces fly off as textured
// quads of the polygon particle pool. Spawners take 24 face values (a0-a3, stack words 1-20) and
// the face index (stack word 21); the break-ups take column, row and layer in a0-a2.
#include "generated/drawing_passes/pass_kit.h"
#include "runtime/fatal.h"

using namespace gameplay;
using gameplay::passes::lwf;
using gameplay::passes::truncated;

namespace {

// Staging of the next quads, written by the break-ups and read by the spawners.
constexpr uint32_t kDebrisLife = 0x80131728;        // s16
constexpr uint32_t kDebrisSpread = 0x80131740;      // s16
constexpr uint32_t kDebrisLit = 0x80131788;         // byte
constexpr uint32_t kDebrisKindRecord = 0x80131758;  // word
constexpr uint32_t kDebrisPalette = 0x80131770;     // word
constexpr uint32_t kCellVariant = 0x8015F87E;       // s16
constexpr uint32_t kBlockBreakUpDebrisVelocity = guest_globals::kDebrisVelocity;
constexpr uint32_t kBlockBreakUpSurfacePoint = guest_globals::kSurfacePoint;

constexpr uint32_t kSpecialValue = 0x80134BF8;  // s16: cell value of the special object
constexpr uint32_t kSpecialSpeed = 0x800F10D8;  // f32
constexpr uint32_t kSpecialLifeScale = 0x800F10DC;  // f32
constexpr uint32_t kBlockBreakUpBlockPalettes = 0x800E3AD8;
constexpr uint32_t kBlockBreakUpBlockTexture = 0x800E2AD0;
constexpr uint32_t kPaletteMarked = 0x800E3C18;   // palette 10
constexpr uint32_t kPaletteFlagged = 0x800E3CB8;  // palette 15
constexpr uint32_t kPaletteSpecial = 0x800E3C98;  // palette 14
constexpr uint32_t kParticles = guest_globals::kPolyParticles;
constexpr int16_t kBlockBreakUpViewX = 11040;
constexpr int16_t kBlockBreakUpViewY = 11044;

// One face: its index, its flag bit, the corners Q0-Q3 and the shade triples S0-S3.
struct FaceRow {
    int64_t index;
    int64_t bit;
    uint32_t values[24];
};
constexpr FaceRow kFaceTable[5] = {
    {4, 0x10, {0x8015EDA4, 0x8015ED9C, 0x8015EDAC, 0x8015EDB4, 0x8015EDB0, 0x8015EDB8, 0x8015EE1A, 0x8015EDBC,
               0x8015EEC8, 0x8015F4DC, 0x8015F4D2, 0x8015F4E0, 0x8015F7EC, 0x8015F7FC, 0x8015F80C, 0x8015F7F4,
               0x8015F804, 0x8015F814, 0x8015F7F8, 0x8015F808, 0x8015F818, 0x8015F7F0, 0x8015F800, 0x8015F810}},
    {0, 0x01, {0x8015EDA4, 0x8015ED9C, 0x8015EDAC, 0x8015F4DC, 0x8015F4D2, 0x8015F4E0, 0x8015F5A0, 0x8015F59A,
               0x8015F5A6, 0x8015F4E8, 0x8015F4E4, 0x8015F4EE, 0x8015FB40, 0x8015FDFA, 0x8015FE0E, 0x8015FB46,
               0x8015FE00, 0x80160C10, 0x8015FB46, 0x8015FE00, 0x80160C10, 0x8015FB40, 0x8015FDFA, 0x8015FE0E}},
    {1, 0x02, {0x8015EE1A, 0x8015EDBC, 0x8015EEC8, 0x8015EDB4, 0x8015EDB0, 0x8015EDB8, 0x8015F4FE, 0x8015F4F6,
               0x8015F506, 0x8015F566, 0x8015F536, 0x8015F594, 0x80160C24, 0x80160C44, 0x80160C58, 0x80160C22,
               0x80160C3C, 0x80160C56, 0x80160C22, 0x80160C3C, 0x80160C56, 0x80160C24, 0x80160C44, 0x80160C58}},
    {3, 0x04, {0x8015EDB4, 0x8015EDB0, 0x8015EDB8, 0x8015EDA4, 0x8015ED9C, 0x8015EDAC, 0x8015F4E8, 0x8015F4E4,
               0x8015F4EE, 0x8015F4FE, 0x8015F4F6, 0x8015F506, 0x8015F894, 0x8015F968, 0x8015FA08, 0x8015F88C,
               0x8015F89C, 0x8015FA00, 0x8015F88C, 0x8015F89C, 0x8015FA00, 0x8015F894, 0x8015F968, 0x8015FA08}},
    {2, 0x08, {0x8015F4DC, 0x8015F4D2, 0x8015F4E0, 0x8015EE1A, 0x8015EDBC, 0x8015EEC8, 0x8015F566, 0x8015F536,
               0x8015F594, 0x8015F5A0, 0x8015F59A, 0x8015F5A6, 0x8015F854, 0x8015F868, 0x8015F880, 0x8015F85C,
               0x8015F878, 0x8015F888, 0x8015F85C, 0x8015F878, 0x8015F888, 0x8015F854, 0x8015F868, 0x8015F880}},
};

// Calls a spawner with the face's 24 values, read from the corner and shade halfwords.
void spawn(uint8_t* rdram, recomp_context* ctx, recomp_func_t spawner, const FaceRow& face) {
    int64_t v[24];
    for (int k = 0; k < 24; ++k) {
        v[k] = lh(rdram, g(face.values[k]));
    }
    int64_t words[21];
    for (int k = 0; k < 20; ++k) {
        words[k] = v[4 + k];
    }
    words[20] = face.index;
    call_with_stack(rdram, ctx, spawner, {v[0], v[1], v[2], v[3]}, words, 21);
}

// The arguments of a spawner: Q0-Q3 and S0-S3 (three values each) and the face index.
struct BlockBreakUpFace {
    int64_t q[4][3];
    int64_t s[4][3];
    int64_t index;
};
BlockBreakUpFace face_arguments(const uint8_t* rdram, const recomp_context* ctx) {
    int64_t v[24];
    for (int k = 0; k < 24; ++k) {
        v[k] = k < 4 ? arg16(ctx, k) : h16(stack_word(rdram, ctx, k - 3));
    }
    BlockBreakUpFace f{};
    for (int n = 0; n < 4; ++n) {
        for (int k = 0; k < 3; ++k) {
            f.q[n][k] = v[3 * n + k];
            f.s[n][k] = v[12 + 3 * n + k];
        }
    }
    f.index = stack_word(rdram, ctx, 21);
    return f;
}

int64_t block_break_up_random_below(uint8_t* rdram, recomp_context* ctx, int64_t n) { return call(rdram, ctx, func_80081E90, n); }
int64_t block_break_up_word(const uint8_t* rdram, uint32_t base, int k) { return lw(rdram, g(base + 4 * static_cast<uint32_t>(k))); }

// Vertex colours of a quad: as `debris_lit` says (shades or white, alpha untouched), always white,
// or always the shades; the last two set the alpha bytes to 0xFF.
enum class Colours { staged, white, shaded };

// How the three spawners differ.
struct SpawnerStyle {
    uint32_t address;     // for the division trap
    int spin_shift;
    bool spread_shift;    // the spread sum is shifted left by 8
    bool from_staging;    // spread range and lifetime from the staging, else 16 and 16
    bool swap_position;   // +0x3C takes the second surface word, +0x40 the first
    int64_t flags;
    Colours colours;
};

// Fills one particle record with the face's quad.
void spawn_quad(uint8_t* rdram, recomp_context* ctx, const SpawnerStyle& style) {
    const BlockBreakUpFace f = face_arguments(rdram, ctx);
    int64_t spin[3];
    for (int64_t& s : spin) {
        s = sll(addiu(block_break_up_random_below(rdram, ctx, 0x7FFF), -0x4000), style.spin_shift);
    }
    const int64_t k = block_break_up_random_below(rdram, ctx, style.from_staging ? lh(rdram, g(kDebrisSpread)) : 16);
    int64_t velocity[3];
    for (int c = 0; c < 3; ++c) {
        const int64_t sum = addu(addu(f.q[0][c], f.q[1][c]), addu(f.q[2][c], f.q[3][c]));
        const int64_t spread = mult(sum, k).lo;
        velocity[c] = addu(block_break_up_word(rdram, kBlockBreakUpDebrisVelocity, c), style.spread_shift ? sll(spread, 8) : spread);
    }
    const int64_t index = h16(call(rdram, ctx, func_800A70B0));
    const int64_t p = addu(g(kParticles), mult(index, 208).lo);
    const int64_t life = style.from_staging ? lh(rdram, g(kDebrisLife)) : 16;
    sw(rdram, p, life);
    sb(rdram, addiu(p, 6), 4);
    sh(rdram, addiu(p, 8), style.flags);
    static constexpr int kVertexOrder[4] = {0, 1, 3, 2};  // P0-P3 take Q0, Q1, Q3, Q2
    for (int n = 0; n < 4; ++n) {
        for (int c = 0; c < 3; ++c) {
            sh(rdram, addiu(p, static_cast<int16_t>(10 + 6 * n + 2 * c)), f.q[kVertexOrder[n]][c]);
        }
    }
    const int64_t first = block_break_up_word(rdram, kBlockBreakUpSurfacePoint, 0);
    const int64_t second = block_break_up_word(rdram, kBlockBreakUpSurfacePoint, 1);
    sw(rdram, addiu(p, 0x3C), sll(style.swap_position ? second : first, 16));
    sw(rdram, addiu(p, 0x40), sll(style.swap_position ? first : second, 16));
    sw(rdram, addiu(p, 0x44), sll(block_break_up_word(rdram, kBlockBreakUpSurfacePoint, 2), 16));
    sw(rdram, addiu(p, 0x48), velocity[1]);
    sw(rdram, addiu(p, 0x4C), velocity[0]);
    sw(rdram, addiu(p, 0x50), velocity[2]);
    for (int c = 0; c < 3; ++c) {
        sw(rdram, addiu(p, static_cast<int16_t>(0x54 + 4 * c)), 0);
        sw(rdram, addiu(p, static_cast<int16_t>(0x60 + 4 * c)), spin[c]);
    }
    // Colour groups of Q0, Q1, Q2, Q3.
    static constexpr int16_t kColours[4] = {0x6C, 0x70, 0x78, 0x74};
    const bool white =
        style.colours == Colours::white || (style.colours == Colours::staged && lbu(rdram, g(kDebrisLit)) == 0);
    for (int n = 0; n < 4; ++n) {
        for (int c = 0; c < 3; ++c) {
            sb(rdram, addiu(p, static_cast<int16_t>(kColours[n] + c)), white ? 0xFF : f.s[n][c]);
        }
        if (style.colours != Colours::staged) {
            sb(rdram, addiu(p, static_cast<int16_t>(kColours[n] + 3)), 0xFF);
        }
    }
    sw(rdram, addiu(p, 0x80), sx32(0xB7000000));
    sw(rdram, addiu(p, 0x84), white ? 0x205 : 0x20205);
    sh(rdram, addiu(p, 0x88), white ? 13 : 15);
    sw(rdram, addiu(p, 0x90), sx32(0xFC121824));
    sw(rdram, addiu(p, 0x94), sx32(0xFF33FFFF));
    sh(rdram, addiu(p, 0x98), 7);
    sw(rdram, addiu(p, 0xA0), sx32(0xB900031D));
    sw(rdram, addiu(p, 0xA4), 0x005049D8);
    sh(rdram, addiu(p, 0xA8), 2);
    sw(rdram, addiu(p, 0xAC), 0xFFFF);
    if (style.from_staging) {
        // A lifetime of 0 takes the guest's division trap, as the game does.
        if (life == 0) {
            mips_break_trap(style.address);
        }
        sw(rdram, addiu(p, 0xB0), subu(0, div32(0xFFFF, life).lo));
    } else {
        sw(rdram, addiu(p, 0xB0), sx32(0xFFFFF001));
    }
    // Until a first break-up sets the kind record it is 0: the quads take zero texture pairs
    // then, rather than reading outside guest memory. A set record is used whatever it is.
    const int64_t record = lw(rdram, g(kDebrisKindRecord));
    const int64_t pairs = record == 0 ? 0
                                      : addu(addiu(record, 120), addu(mult(lh(rdram, g(kCellVariant)), 96).lo, sll(f.index, 4)));
    for (int n = 0; n < 8; ++n) {
        sh(rdram, addiu(p, static_cast<int16_t>(0xB4 + 2 * n)), pairs == 0 ? 0 : lh(rdram, addiu(pairs, static_cast<int16_t>(2 * n))));
    }
    sw(rdram, addiu(p, 0xC4), g(kBlockBreakUpBlockTexture));
    sw(rdram, addiu(p, 0xC8), lw(rdram, g(kDebrisPalette)));
}

// The cell's place in the visible window, or false when it lies outside.
bool window_place(const uint8_t* rdram, int64_t column, int64_t row, int64_t& c, int64_t& r) {
    const int64_t record = current_record(rdram);
    c = subu(column, lw(rdram, addiu(record, kBlockBreakUpViewX))) & 31;
    r = subu(row, lw(rdram, addiu(record, kBlockBreakUpViewY))) & 31;
    return c < 14 && r < 14;
}

// The eight corners of the block at window place (c, r), centred on their mean in `surface_point`.
void corner_points(uint8_t* rdram, recomp_context* ctx, int64_t layer, int64_t c, int64_t r) {
    call(rdram, ctx, func_80097CEC, layer, 0x429A);
    call(rdram, ctx, func_80097E3C, r, c);
    call(rdram, ctx, func_80096488, 31);
    call(rdram, ctx, func_800A86B0);
}

// Length of `surface_point` in single precision.
float centre_length(uint8_t* rdram, recomp_context* ctx) {
    int64_t d = 0;
    for (int k = 0; k < 3; ++k) {
        const int64_t v = block_break_up_word(rdram, kBlockBreakUpSurfacePoint, k);
        d = addu(d, mult(v, v).lo);
    }
    set_fpr_s(ctx, 12, static_cast<float>(static_cast<int32_t>(d)));
    func_800D5100(rdram, ctx);
    return fpr_s(ctx, 0);
}

// `debris_velocity` = `surface_point` x f, each component truncated.
void velocity_along_centre(uint8_t* rdram, float f) {
    for (int k = 0; k < 3; ++k) {
        sw(rdram, g(kBlockBreakUpDebrisVelocity + 4 * static_cast<uint32_t>(k)),
           truncated(f * static_cast<float>(static_cast<int32_t>(block_break_up_word(rdram, kBlockBreakUpSurfacePoint, k)))));
    }
}

// Stages the kind record and variant of the cell's value (already in `cell_variant`) and returns
// the kind record.
int64_t stage_kind(uint8_t* rdram) {
    const int64_t value = lh(rdram, g(kCellVariant));
    const int64_t record = kind_record(rdram, kind_of(value));
    sh(rdram, g(kCellVariant), variant_of(value));
    sw(rdram, g(kDebrisKindRecord), record);
    return record;
}

int64_t kind_palette(const uint8_t* rdram, int64_t record) {
    return addu(g(kBlockBreakUpBlockPalettes), sll(lbu(rdram, addiu(record, 8)), 5));
}

// Column and row reduced, the layer above the floor and the cell holding a block.
bool holds_block(uint8_t* rdram, recomp_context* ctx, int64_t& column, int64_t& row, int64_t layer) {
    if (layer <= 0) {
        return false;
    }
    column &= 31;
    row &= 31;
    return h16(call(rdram, ctx, func_8008A7EC, column, row, layer)) != 31;
}

}  // namespace

// Spawns the quad of one face, lit or white as staged, moving with the staged velocity.
void func_800B53F0(uint8_t* rdram, recomp_context* ctx) {
    spawn_quad(rdram, ctx, {0x800B53F0, 12, true, true, true, 11, Colours::staged});
}

// Spawns the white quad of one face of a fixed break-up.
void func_800B667C(uint8_t* rdram, recomp_context* ctx) {
    spawn_quad(rdram, ctx, {0x800B667C, 12, false, true, true, 11, Colours::white});
}

// Spawns the lit quad of one face, anchored to the field surface, living 16 ticks.
void func_800B7190(uint8_t* rdram, recomp_context* ctx) {
    spawn_quad(rdram, ctx, {0x800B7190, 11, false, false, false, 27, Colours::shaded});
}

// The special object's cell breaks into twelve slowing top faces and marks a light column.
void func_800B58A4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t column = arg16(ctx, 0);
    const int64_t row = arg16(ctx, 1);
    const int64_t layer = arg16(ctx, 2);
    sh(rdram, g(kDebrisSpread), 0);
    sb(rdram, g(kDebrisLit), 0);
    call_with_stack(rdram, ctx, func_800BF80C, {column & 0xFF, row & 0xFF, 0xFF, 0x80}, {0x80, 1});
    call(rdram, ctx, func_8008CA34, column, row, layer);
    int64_t c = 0;
    int64_t r = 0;
    if (!window_place(rdram, column, row, c, r)) {
        return;
    }
    sw(rdram, g(kDebrisPalette), g(kPaletteSpecial));
    corner_points(rdram, ctx, layer, c, r);
    const float len = centre_length(rdram, ctx);
    if (!(len > 0.0f)) {
        return;
    }
    velocity_along_centre(rdram, lwf(rdram, g(kSpecialSpeed)) / len);
    // The kind record of the previous break-up and the full cell value give the texture pairs.
    for (int n = 0; n < 12; ++n) {
        spawn(rdram, ctx, func_800B53F0, kFaceTable[0]);
        for (int k = 0; k < 3; ++k) {
            const uint32_t at = kBlockBreakUpDebrisVelocity + 4 * static_cast<uint32_t>(k);
            sw(rdram, g(at), truncated(static_cast<float>(static_cast<int32_t>(lw(rdram, g(at)))) * 0.75f));
        }
        sh(rdram, g(kDebrisLife),
           truncated(static_cast<float>(static_cast<int32_t>(lh(rdram, g(kDebrisLife)))) * lwf(rdram, g(kSpecialLifeScale))));
    }
}

// Breaks up the block at (a0, a1, a2) with speed a3: spread range, lifetime and flag byte in
// stack words 1-3; the faces whose flag bits are set fly away from the view origin.
void func_800B5DBC(uint8_t* rdram, recomp_context* ctx) {
    int64_t column = arg16(ctx, 0);
    int64_t row = arg16(ctx, 1);
    const int64_t layer = arg16(ctx, 2);
    const int64_t speed = ctx->gpr[reg::a3];
    const int64_t spread = h16(stack_word(rdram, ctx, 1));
    const int64_t life = h16(stack_word(rdram, ctx, 2));
    int64_t flags = h16(stack_word(rdram, ctx, 3));
    if (layer <= 0) {
        return;
    }
    if (lh(rdram, g(guest_globals::kPlayerCount)) >= 2) {
        flags &= 0x10;
    }
    if (!holds_block(rdram, ctx, column, row, layer)) {
        return;
    }
    sh(rdram, g(kDebrisLife), life);
    sh(rdram, g(kDebrisSpread), spread);
    sb(rdram, g(kDebrisLit), 1);
    sh(rdram, g(kCellVariant), call(rdram, ctx, func_8008A7A0, column, row, layer));
    if (lh(rdram, g(kSpecialValue)) == lh(rdram, g(kCellVariant))) {
        call(rdram, ctx, func_800B58A4, column, row, layer, speed);
        return;
    }
    const int64_t record = stage_kind(rdram);
    if ((flags & 0xC0) == 0xC0) {
        sw(rdram, g(kDebrisPalette), g(kPaletteMarked));
    } else if (flags & 0x80) {
        sw(rdram, g(kDebrisPalette), g(kPaletteFlagged));
    } else {
        sw(rdram, g(kDebrisPalette), kind_palette(rdram, record));
    }
    if (flags & 0xC0) {
        sb(rdram, g(kDebrisLit), 0);
    }
    call(rdram, ctx, func_8008CA34, column, row, layer);
    int64_t c = 0;
    int64_t r = 0;
    if (!window_place(rdram, column, row, c, r)) {
        return;
    }
    corner_points(rdram, ctx, layer, c, r);
    const float len = centre_length(rdram, ctx);
    if (!(len > 0.0f)) {
        return;
    }
    const int64_t s = div32(sll(speed, 12), 336).lo;
    velocity_along_centre(rdram, static_cast<float>(static_cast<int32_t>(s)) / len);
    for (const FaceRow& face : kFaceTable) {
        if (flags & face.bit) {
            spawn(rdram, ctx, func_800B53F0, face);
        }
    }
}

// Breaks up the block at (a0, a1, a2) with a fixed velocity: the top face, and the sides too
// when one player plays.
void func_800B6AA8(uint8_t* rdram, recomp_context* ctx) {
    int64_t column = arg16(ctx, 0);
    int64_t row = arg16(ctx, 1);
    const int64_t layer = arg16(ctx, 2);
    if (!holds_block(rdram, ctx, column, row, layer)) {
        return;
    }
    sh(rdram, g(kDebrisLife), 45);
    sh(rdram, g(kDebrisSpread), 0x800);
    sh(rdram, g(kCellVariant), call(rdram, ctx, func_8008A7A0, column, row, layer));
    sw(rdram, g(kDebrisPalette), kind_palette(rdram, stage_kind(rdram)));
    call(rdram, ctx, func_8008CA34, column, row, layer);
    int64_t c = 0;
    int64_t r = 0;
    if (!window_place(rdram, column, row, c, r)) {
        return;
    }
    corner_points(rdram, ctx, layer, c, r);
    sw(rdram, g(kBlockBreakUpDebrisVelocity), 0x80000);
    sw(rdram, g(kBlockBreakUpDebrisVelocity + 4), 0x80000);
    sw(rdram, g(kBlockBreakUpDebrisVelocity + 8), 0x200000);
    spawn(rdram, ctx, func_800B667C, kFaceTable[0]);
    if (lh(rdram, g(guest_globals::kPlayerCount)) < 2) {
        for (int n = 1; n < 5; ++n) {
            spawn(rdram, ctx, func_800B667C, kFaceTable[n]);
        }
    }
}

// Breaks up the block at (a0, a1, a2) into five quads flying away from the view origin at a
// fixed speed, anchored at the block's cell.
void func_800B75B4(uint8_t* rdram, recomp_context* ctx) {
    int64_t column = arg16(ctx, 0);
    int64_t row = arg16(ctx, 1);
    const int64_t layer = arg16(ctx, 2);
    if (!holds_block(rdram, ctx, column, row, layer)) {
        return;
    }
    sh(rdram, g(kCellVariant), call(rdram, ctx, func_8008A7A0, column, row, layer));
    sw(rdram, g(kDebrisPalette), kind_palette(rdram, stage_kind(rdram)));
    call(rdram, ctx, func_8008CA34, column, row, layer);
    int64_t c = 0;
    int64_t r = 0;
    if (!window_place(rdram, column, row, c, r)) {
        return;
    }
    corner_points(rdram, ctx, layer, c, r);
    // A block centred exactly on the view origin has no direction: it gets no base velocity.
    const float len = centre_length(rdram, ctx);
    velocity_along_centre(rdram, len == 0.0f ? 0.0f : 768.0f / len);
    const int64_t record = current_record(rdram);
    sw(rdram, g(kBlockBreakUpSurfacePoint), addu(lw(rdram, addiu(record, kBlockBreakUpViewX)), c) & 31);
    sw(rdram, g(kBlockBreakUpSurfacePoint + 4), addu(lw(rdram, addiu(record, kBlockBreakUpViewY)), r) & 31);
    sw(rdram, g(kBlockBreakUpSurfacePoint + 8), layer);
    for (const FaceRow& face : kFaceTable) {
        spawn(rdram, ctx, func_800B7190, face);
    }
}

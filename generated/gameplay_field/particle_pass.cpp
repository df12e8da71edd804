// The polygon particle pass of the current player: for every live record it owns, the texture
// load and the state commands that changed, one step of spin, motion, fade and life, and its three
// or four vertices with one or two triangles; records whose life runs out are released.
#include <bit>

#include "generated/gameplay_field/poly_particle.h"
#include "generated/system_layer/system_layer.h"

using namespace gameplay;
using namespace gameplay::particles;
using system_layer::append_command;

namespace {

constexpr int16_t kParticlePassPlayerNumber = 9138;
constexpr uint32_t kParticleVertexIndex = 0x800E44EC;  // s16: vertices written by the pass
constexpr uint32_t kParticlePassTiltMatrix = guest_globals::kTiltMatrix;

// Sine and cosine of the angles about x, y and z.
struct Trig {
    // The fields hold guest addresses of signed halfwords, not the values themselves.
    uint32_t sine, cosine;
};
// The pass refills these six halfwords for each record it draws, and func_800A70F8 reads them
// back, so they hold the angles of one record at a time.
constexpr Trig kTrig[3] = {{0x8015F598, 0x8015F59E}, {0x8015F5A4, 0x8015F5AA}, {0x8015F5B0, 0x8015F5B6}};

constexpr uint32_t kParticlePassPipeSync = 0xE7000000;

struct Command {
    uint32_t w0, w1;
};
// Sentinel second words: the record's texture or palette address.
constexpr uint32_t kTextureWord = 1, kPaletteWord = 2;

// A 32 x 32 texture of 16-bit colour, mirrored in s and t.
constexpr Command kDirectColour[] = {
    {0xE7000000, 0}, {0xBA000E02, 0x00000000}, {0xF5400000, 0}, {0xFD100000, kTextureWord}, {0xF5100000, 0x07054150},
    {0xE6000000, 0}, {0xF3000000, 0x073FF100}, {0xE7000000, 0},  {0xF5101000, 0x00054150},   {0xF2000000, 0x0007C07C},
};
// The record's 16-colour palette into texture memory 256, then the block texture.
constexpr Command kBlockTexture4[] = {
    {0xE7000000, 0}, {0xBA000E02, 0x00008000}, {0xFD100000, kPaletteWord}, {0xE8000000, 0},
    {0xF5000100, 0x07000000}, {0xE6000000, 0}, {0xF0000000, 0x0703C000}, {0xE7000000, 0},
    {0xF5400000, 0}, {0xFD500000, kBlockTexture}, {0xF5500000, 0x07000000}, {0xE6000000, 0},
    {0xF3000000, 0x073FF080}, {0xE7000000, 0}, {0xF5402000, 0}, {0xF2000000, 0x003FC03C},
};
// The palette as above, then the record's own 16 x 16 texture of 8-bit indices.
constexpr Command kIndexed8[] = {
    {0xE7000000, 0}, {0xBA000E02, 0x00008000}, {0xFD100000, kPaletteWord}, {0xE8000000, 0},
    {0xF5000100, 0x07000000}, {0xE6000000, 0}, {0xF0000000, 0x0703C000}, {0xE7000000, 0},
    {0xF5480000, 0}, {0xFD500000, kTextureWord}, {0xF5500000, 0x07000000}, {0xE6000000, 0},
    {0xF3000000, 0x0707F400}, {0xE7000000, 0}, {0xF5480400, 0}, {0xF2000000, 0x0003C03C},
};

template <size_t N>
void particle_pass_emit(uint8_t* rdram, const Command (&table)[N], int64_t texture, int64_t palette) {
    // A second word of 1 or 2 is always replaced by an address, so a table cannot carry either
    // number as a literal operand.
    for (const Command& c : table) {
        const uint32_t w1 = c.w1 == kTextureWord ? lo32(texture) : c.w1 == kPaletteWord ? lo32(palette) : c.w1;
        append_command(rdram, c.w0, w1);
    }
}

void particle_pass_load_texture(uint8_t* rdram, int64_t r) {
    // The palette is tested first: a record without one loads direct colour whatever its texture.
    // With a palette, the shared block texture's address selects the 16-colour load, and other
    // addresses the 8-bit one.
    const int64_t texture = lw(rdram, r + kTexture), palette = lw(rdram, r + kPalette);
    if (palette == 0) {
        particle_pass_emit(rdram, kDirectColour, texture, palette);
    } else if (texture == g(kBlockTexture)) {
        particle_pass_emit(rdram, kBlockTexture4, texture, palette);
    } else {
        particle_pass_emit(rdram, kIndexed8, texture, palette);
    }
}

// The record's state command at `field` when its key differs from the last one emitted.
void state_command(uint8_t* rdram, int64_t r, int16_t field, int64_t& key, uint32_t lead_w0, uint32_t lead_w1) {
    // Only the keys are compared, not the command words. Two presets that share a key must
    // therefore hold the same words, or the second would be drawn with the state of the first.
    const int64_t k = lh(rdram, r + field + kKeyOffset);
    if (k == key) return;
    key = k;
    append_command(rdram, lead_w0, lead_w1);
    append_command(rdram, lo32(lw(rdram, r + field)), lo32(lw(rdram, r + field + 4)));
}

// One rotation term, c * a plus or minus s * b, with factors scaled by 32768. The shift rounds
// down: c = 32767 and s = 0 turn a = 100 into 99, and -100 stays -100.
int64_t turned(int64_t c, int64_t a, int64_t s, int64_t b, bool plus) {
    const int64_t first = mult(c, a).lo, second = mult(s, b).lo;
    return h16(sra(plus ? addu(first, second) : subu(first, second), 15));
}

// Vertex slot `slot` from the record's vertex k (placed position, texture coordinates, colour).
void particle_pass_put_vertex(uint8_t* rdram, int64_t slot, int64_t r, int k) {
    // A slot takes 16 bytes: position at 0, texture coordinates at 8 and colour with alpha at 12.
    // Bytes 6 and 7 are not written. A texture coordinate of 31 is stored as 1984.
    for (int axis = 0; axis < 3; ++axis) sh(rdram, slot + 2 * axis, lh(rdram, r + kPlaced + 6 * k + 2 * axis));
    sh(rdram, slot + 8, sll(lh(rdram, r + kTexCoords + 4 * k), 6));
    sh(rdram, slot + 10, sll(lh(rdram, r + kTexCoords + 4 * k + 2), 6));
    sw(rdram, slot + 12, lw(rdram, r + kColours + 4 * k));
}

}  // namespace

// Places vertex a1 of record a0: its own spin, then its position (or the surface point when it
// is anchored); with the tilt flag, the tilt of the local vertex alone.
void func_800A70F8(uint8_t* rdram, recomp_context* ctx) {
    // a0 is the record's address here, not its index as in the pool's setters.
    const int64_t r = ctx->gpr[reg::a0];
    const int64_t k = arg16(ctx, 1);
    const int64_t local = addu(r, addu(kLocal, mult(k, 6).lo));
    const int64_t placed = addu(r, addu(kPlaced, mult(k, 6).lo));
    const int64_t x = lh(rdram, local), y = lh(rdram, addiu(local, 2)), z = lh(rdram, addiu(local, 4));
    const int64_t flags = lhu(rdram, addiu(r, kFlags));
    int64_t p[3] = {x, y, z};
    // Turns about y, then z, then x, each step using the halfword results of the one before, so
    // the order cannot be changed. The sines and cosines must already be those of this record.
    if (flags & kSpinFlag) {
        const auto trig = [&](int axis, bool cosine) { return lh(rdram, g(cosine ? kTrig[axis].cosine : kTrig[axis].sine)); };
        const int64_t sx = trig(0, false), cx = trig(0, true), sy = trig(1, false), cy = trig(1, true);
        const int64_t sz = trig(2, false), cz = trig(2, true);
        const int64_t x1 = turned(cy, x, sy, z, false), z1 = turned(sy, x, cy, z, true);
        const int64_t x2 = turned(cz, x1, sz, y, true), y2 = turned(cz, y, sz, x1, false);
        p[0] = x2;
        p[1] = turned(cx, y2, sx, z1, true);
        p[2] = turned(cx, z1, sx, y2, false);
    }
    // The halfword read at a position word is its upper half, the whole part of a 16.16 value:
    // 0x00128000 gives 18. The surface point is read as full words, and the sum is cut to 16 bits
    // when stored.
    for (int axis = 0; axis < 3; ++axis) {
        const int64_t offset = (flags & kAnchoredFlag) ? lw(rdram, g(guest_globals::kSurfacePoint + 4 * axis))
                                                       : lh(rdram, addiu(r, static_cast<int16_t>(kPosition + 4 * axis)));
        sh(rdram, addiu(placed, static_cast<int16_t>(2 * axis)), addu(p[axis], offset));
    }
    // Starts again from the unspun x, y, z and overwrites the three halfwords just stored, so this
    // flag overrides both spin and position.
    if (flags & kTiltFlag) {
        float m[9];
        for (int e = 0; e < 9; ++e) m[e] = std::bit_cast<float>(lo32(lw(rdram, g(kParticlePassTiltMatrix + 4 * e))));
        const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
        int64_t tilted[3];
        {
            const TruncatingMode truncating;
            // The grouping of the sums matters: float addition is not associative, and another
            // order could change a truncated coordinate.
            for (int row = 0; row < 3; ++row) tilted[row] = trunc_w_s((fx * m[3 * row] + fy * m[3 * row + 1]) + fz * m[3 * row + 2]);
        }
        for (int row = 0; row < 3; ++row) sh(rdram, addiu(placed, static_cast<int16_t>(2 * row)), tilted[row]);
    }
}

// Draws the current player's particles with their vertices from a0 on.
void func_800A742C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t base = ctx->gpr[reg::a0];
    const int64_t player = lh(rdram, addiu(current_record(rdram), kParticlePassPlayerNumber));
    // Both counts are cleared before the early return below, so a pass that draws nothing leaves
    // zero vertices rather than the previous total.
    sh(rdram, g(kParticleVertexIndex), 0);
    sw(rdram, g(guest_globals::kVertexCount), 0);
    // No preset uses key -1, so the first record drawn emits all three states and nothing is
    // assumed about what was set before this pass.
    int64_t geometry_key = -1, combine_key = -1, render_mode_key = -1;
    append_command(rdram, kParticlePassPipeSync, 0);
    const int64_t free_slots = call(rdram, ctx, func_800CD350);
    // Allows four vertices for each record in use, whoever owns it. A result of 799 gives 199, so
    // with 200 records in use the pass stops here, and no particle moves or ages either.
    if (lh(rdram, g(kInUse)) > sra(free_slots, 2)) return;

    // The overflow record lies past this range, so a particle handed out while the pool is full is
    // never drawn or aged.
    for (int64_t i = 0; i < kPooled; ++i) {
        const int64_t r = record(i);
        // Reset and release both leave kTaken at 1 and life at 0, so it is the life test that
        // passes over free records.
        if (lbu(rdram, r + kTaken) == 0 || lbu(rdram, r + kOwner) != player || lw(rdram, r + kLife) == 0) continue;
        const int64_t flags = lhu(rdram, r + kFlags);
        // For anchored records the position words are shifted down by 8 to get the call's
        // arguments, so 0x300 gives 3. A nonzero result skips the record before its life is
        // reduced, so it stays in use.
        if (flags & kAnchoredFlag) {
            const auto cell = [&](int axis) { return h16(sra(lw(rdram, r + kPosition + 4 * axis), 8)); };
            if (call(rdram, ctx, func_80098D8C, cell(0), cell(1), cell(2)) != 0) continue;
        }
        particle_pass_load_texture(rdram, r);
        state_command(rdram, r, kGeometry, geometry_key, 0xB6000000, 0x001F3205);
        state_command(rdram, r, kCombine, combine_key, kParticlePassPipeSync, 0);
        state_command(rdram, r, kRenderMode, render_mode_key, kParticlePassPipeSync, 0);

        const int64_t t = lw(rdram, g(guest_globals::kRetraceTicks));
        for (int axis = 0; axis < 3; ++axis) {
            const int64_t angle = r + kAngles + 4 * axis;
            sw(rdram, angle, addu(lw(rdram, angle), mult(t, lw(rdram, r + kSpin + 4 * axis)).lo));
        }
        // Velocity is 16.16 units per tick: 0x8000 over two ticks moves the particle by one unit.
        if (flags & kMoveFlag) {
            for (int axis = 0; axis < 3; ++axis) {
                const int64_t position = r + kPosition + 4 * axis;
                sw(rdram, position, addu(lw(rdram, position), mult(t, lw(rdram, r + kVelocity + 4 * axis)).lo));
            }
        }
        // Must follow the angle step and precede the func_800A70F8 calls, which read these
        // globals. The angle is the upper half of its 16.16 word.
        for (int axis = 0; axis < 3; ++axis) {
            const int64_t angle = sra(lw(rdram, r + kAngles + 4 * axis), 16);
            sh(rdram, g(kTrig[axis].sine), call(rdram, ctx, func_800D4D00, angle));
            sh(rdram, g(kTrig[axis].cosine), call(rdram, ctx, func_800D4F10, angle));
        }
        // Alpha comes from the value before the step, so a change shows one pass later. The clamp
        // keeps alpha within a byte: 0xF000 with step 0x800 over two ticks draws 0xF0 now, then
        // becomes 0xFFFF and draws 255 next.
        if (flags & kFadeFlag) {
            const int64_t a = lw(rdram, r + kFade);
            for (int k = 0; k < 4; ++k) sb(rdram, r + kColours + 4 * k + 3, sra(a, 8));
            int64_t next = addu(a, mult(t, lw(rdram, r + kFadeStep)).lo);
            if (next >= 0x10000) next = 0xFFFF;
            if (next < 0) next = 0;
            sw(rdram, r + kFade, next);
        }

        // A triangle consists of vertices 0, 1 and 3; vertex 2 is used only by a quad.
        const int64_t count = lbu(rdram, r + kCorners);
        call(rdram, ctx, func_800A70F8, r, 0);
        call(rdram, ctx, func_800A70F8, r, 1);
        call(rdram, ctx, func_800A70F8, r, 3);
        if (count == 4) call(rdram, ctx, func_800A70F8, r, 2);

        const int64_t n = lh(rdram, g(kParticleVertexIndex));
        const int64_t first = addu(base, sll(n, 4));
        particle_pass_put_vertex(rdram, first, r, 0);
        particle_pass_put_vertex(rdram, addiu(first, 16), r, 1);
        particle_pass_put_vertex(rdram, addiu(first, 32), r, 3);
        if (count == 4) particle_pass_put_vertex(rdram, addiu(first, 48), r, 2);
        // The command packs the count less one from bit 20 and the byte length in the low half:
        // 0x04300040 for four vertices, 0x04200030 for three.
        const uint32_t load = 0x04000000u + ((lo32(count) - 1) & 15) * 0x100000u + ((lo32(count) * 16) & 0xFFFF);
        append_command(rdram, load, lo32(first));
        // Indices are scaled by ten: 0, 10, 20 are the first three loaded slots, holding vertices
        // 0, 1 and 3. The quad's second triangle, 0, 20, 30, adds vertex 2 across the shared edge
        // from 0 to 3.
        append_command(rdram, 0xBF000000, 0x00000A14);
        if (count == 4) append_command(rdram, 0xBF000000, 0x0000141E);
        sh(rdram, g(kParticleVertexIndex), addu(n, lbu(rdram, r + kCorners)));

        // Life is reduced after drawing, so a record is still shown in the pass that ends it: life
        // 2 over three ticks gives -1 and a release. The release zeroes the life, which keeps
        // later passes from releasing it again.
        const int64_t life = subu(lw(rdram, r + kLife), t);
        sw(rdram, r + kLife, life);
        if (life < 1) call(rdram, ctx, func_800A6F08, i);
    }
    sw(rdram, g(guest_globals::kVertexCount), lh(rdram, g(kParticleVertexIndex)));
}

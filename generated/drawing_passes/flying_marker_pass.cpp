// The flying-marker pass: each marker of the current player is drawn as a sprite at its place
// on the path, advanced by the ticks, and on landing turned into a fading quad on the field and
// a placed piece.
#include "generated/drawing_passes/flying_marker_slot.h"
#include "generated/drawing_passes/pass_kit.h"

using namespace gameplay;
using namespace gameplay::passes;
using namespace gameplay::passes::marker;

namespace {

// Draws the current player's markers once a frame and moves them on. The entry function sets up
// render modes and texture, then passes each used slot of that player to the per-marker step. That
// step turns the 16.16 position into a drawn point, has the sprite drawn, and only then counts
// ticks and moves or lands the marker. The launch code fills the slots; their kind and owner bytes
// decide what is handled here.
constexpr uint32_t kMarkerTexture = 0x80134BF4;

int64_t flying_marker_pass_field(const uint8_t* rdram, int64_t e, int16_t base, int k) { return lw(rdram, addiu(e, static_cast<int16_t>(base + 4 * k))); }
// Keeps the whole part of a 16.16 position. For flying kinds 256 is one cell: 0x05800000 gives
// 0x0580, five and a half cells.
int64_t cell_position(const uint8_t* rdram, int64_t e, int k) { return sra(flying_marker_pass_field(rdram, e, kPosition, k), 16); }
// Other non-zero kinds hold drawn coordinates as their position and end without placing a piece.
bool flies(int64_t kind) { return kind == 1 || kind == 2; }

// Moves the marker on by t ticks along its quadratic path.
void flying_marker_pass_advance(uint8_t* rdram, int64_t e, int64_t t) {
    // Positions go first because they need the velocity from before this step. With velocity 100,
    // acceleration 10 and t = 2, a position gains 200 + 20 = 220, the same as two single ticks
    // (105 + 115).
    for (int k = 0; k < 3; ++k) {
        const int64_t a = flying_marker_pass_field(rdram, e, kAcceleration, k);
        const int64_t step = addu(mult(t, flying_marker_pass_field(rdram, e, kVelocity, k)).lo, sra(mult(t, mult(t, a).lo).lo, 1));
        sw(rdram, addiu(e, static_cast<int16_t>(kPosition + 4 * k)), addu(flying_marker_pass_field(rdram, e, kPosition, k), step));
    }
    for (int k = 0; k < 3; ++k) {
        const int64_t at = addiu(e, static_cast<int16_t>(kVelocity + 4 * k));
        sw(rdram, at, addu(lw(rdram, at), mult(t, flying_marker_pass_field(rdram, e, kAcceleration, k)).lo));
    }
}

}  // namespace

// The flying-marker pass of the current player (nothing while the scene is faded out).
void func_800C25FC(uint8_t* rdram, recomp_context* ctx) {
    // Reset before the fade test, so the count is zero even when nothing is drawn.
    sw(rdram, g(guest_globals::kVertexCount), 0);
    if (lh(rdram, g(guest_globals::kPlayFadeLevel)) == 0) {
        return;
    }
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xBA000E02, 0);
    append_command(rdram, 0xED000000, 0x005003C0);
    append_command(rdram, 0xFC121824, 0xFF33FFFF);
    append_command(rdram, 0xB900031D, 0x00504240);
    append_command(rdram, 0xB6000000, 0x001F3205);
    append_command(rdram, 0xB7000000, 0x00000004);
    // The guest word holds the texture's address, so it is loaded each time the list is built.
    append_command(rdram, 0xFD700000, lo32(lw(rdram, g(kMarkerTexture))));
    append_command(rdram, 0xF5700000, 0x07054150);
    append_command(rdram, 0xE6000000, 0);
    append_command(rdram, 0xF3000000, 0x071FF200);
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xF5680800, 0x00054150);
    append_command(rdram, 0xF2000000, 0x0007C07C);
    for (int16_t i = 0; i < 3; ++i) {
        const int64_t e = addiu(g(kSlots), static_cast<int16_t>(kSlotSize * i));
        if (lh(rdram, addiu(current_record(rdram), kPlayerNumber)) == lbu(rdram, addiu(e, kOwner)) &&
            lbu(rdram, addiu(e, kKind)) != 0) {
            call(rdram, ctx, func_800C22F0, e);
        }
    }
}

// One marker: drawn where it is, then advanced, or landed when its ticks run out.
void func_800C22F0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    if (flies(lbu(rdram, addiu(e, kKind)))) {
        sb(rdram, addiu(e, kDrawnVisible), 1);
        // A non-zero result means the point lies outside the window. The surface point is copied
        // regardless; the flag alone holds back the sprite.
        if (call(rdram, ctx, func_80098D8C, h16(cell_position(rdram, e, 0)), h16(cell_position(rdram, e, 1)),
                 h16(cell_position(rdram, e, 2))) != 0) {
            sb(rdram, addiu(e, kDrawnVisible), 0);
        }
        for (int k = 0; k < 3; ++k) {
            sw(rdram, addiu(e, static_cast<int16_t>(kDrawn + 4 * k)), lw(rdram, g(guest_globals::kSurfacePoint + 4 * static_cast<uint32_t>(k))));
        }
    } else {
        for (int k = 0; k < 3; ++k) {
            sw(rdram, addiu(e, static_cast<int16_t>(kDrawn + 4 * k)), cell_position(rdram, e, k));
        }
        sb(rdram, addiu(e, kDrawnVisible), 1);
    }
    call(rdram, ctx, func_800C1F88, e);
    const int64_t step = lh(rdram, g(guest_globals::kFrameSteps));
    const int64_t ticks = h16(subu(lh(rdram, addiu(e, kTicks)), step));
    sh(rdram, addiu(e, kTicks), ticks);
    // The ticks are already reduced here, so the marker lands once no more than one further step
    // is left. From 30 ticks at 2 a frame, the 14th frame leaves 2 and lands, after 13 moves.
    if (step < ticks) {
        flying_marker_pass_advance(rdram, e, step);
        return;
    }
    const int64_t kind = lbu(rdram, addiu(e, kKind));
    if (!flies(kind)) {
        call(rdram, ctx, func_800C1F30, e);
        flying_marker_pass_advance(rdram, e, step);
        return;
    }
    const int64_t q = call(rdram, ctx, func_800BA5D0);
    // The quad starts where the marker has got to, while the piece goes to the cell chosen at
    // launch.
    for (int k = 0; k < 3; ++k) {
        sh(rdram, addiu(q, static_cast<int16_t>(2 + 2 * k)), cell_position(rdram, e, k));
    }
    sw(rdram, addiu(q, 12), 0x00001999);
    sw(rdram, addiu(q, 8), 0);
    // This word plus 20 times the negative one below comes to about zero, matching the count of 20
    // at offset 24.
    sw(rdram, addiu(q, 16), 0x00C00000);
    sw(rdram, addiu(q, 20), sx32(0xFFF66667u));
    sh(rdram, addiu(q, 24), 20);
    sb(rdram, addiu(q, 26), 1);
    sb(rdram, addiu(q, 27), 1);
    const int64_t column = lbu(rdram, addiu(e, kLanding));
    const int64_t row = lbu(rdram, addiu(e, kLanding + 1));
    const int64_t height = lbu(rdram, addiu(e, kLanding + 2));
    if (kind == 1) {
        call_with_stack(rdram, ctx, func_80093A00, {column, row, height, 1}, {0});
    } else {
        call_with_stack(rdram, ctx, func_80093A00, {column, row, height, 0}, {1});
    }
    call(rdram, ctx, func_800C1F30, e);
}

// The sprite of marker a0: its drawn position becomes the one trail point, drawn once in the
// marker's colour with the point's alpha while that position is visible.
void func_800C1F88(uint8_t* rdram, recomp_context* ctx) {
    const int64_t e = ctx->gpr[reg::a0];
    const int64_t i = lbu(rdram, addiu(e, kTrailNext));
    sb(rdram, addiu(e, kTrailNext), 0);  // a ring of one point
    // The index is 0 from launch on, and the reads below rely on it by using fixed offsets.
    const int16_t at = static_cast<int16_t>(2 * i);
    sh(rdram, addiu(e, static_cast<int16_t>(kTrail + at)), lw(rdram, addiu(e, kDrawn)));
    sh(rdram, addiu(e, static_cast<int16_t>(kTrail + 2 + at)), lw(rdram, addiu(e, kDrawn + 4)));
    sh(rdram, addiu(e, static_cast<int16_t>(kTrailAlpha + at)), 255);
    sh(rdram, addiu(e, static_cast<int16_t>(kTrail + 4 + at)), lw(rdram, addiu(e, kDrawn + 8)));
    sb(rdram, addu(addiu(e, kTrailVisible), i), lbu(rdram, addiu(e, kDrawnVisible)));
    if (lbu(rdram, addiu(e, kTrailVisible)) == 0) {
        return;
    }
    const int64_t alpha = lh(rdram, addiu(e, kTrailAlpha));
    if (alpha != 0) {
        // Used up by one drawing; the next call stores 255 again before reading it.
        sh(rdram, addiu(e, kTrailAlpha), 0);
    }
    const Rgb colour = {lbu(rdram, addiu(e, kColour)), lbu(rdram, addiu(e, kColour + 1)), lbu(rdram, addiu(e, kColour + 2))};
    square_commands(rdram);
    // Taking off half the side of 32 centres the square: a point at x = 100 spans 84 to 116.
    textured_square(rdram, addiu(lh(rdram, addiu(e, kTrail)), -16), addiu(lh(rdram, addiu(e, kTrail + 2)), -16),
                    lh(rdram, addiu(e, kTrail + 4)), 32, alpha & 0xFF, colour);
}

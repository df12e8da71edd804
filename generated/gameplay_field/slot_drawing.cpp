// One piece slot of the current player: its matrices, alpha, path and fade, its piece drawn as
// cubes through the face emitters, and the slot model or billboard of the model kind.
// a0 = slot number (0..9); the cube drawer also takes a1 = the slot's object_table index.
#include "generated/drawing_passes/pass_kit.h"
#include "generated/gameplay_field/slot_kit.h"

using namespace gameplay;
using namespace gameplay::slots;
using system_layer::append_command;

namespace {

// Halfword table indexed by slot number, used in game mode 4 in place of kSlotFadeTargets.
constexpr uint32_t kFadeTargetsModeFour = guest_globals::kSlotFadeRamp;
constexpr uint32_t kModelTranslation = 0x80161540;  // float matrix
constexpr uint32_t kModelScale = 0x801309A8;        // float matrix
constexpr uint32_t kTranslucent = 0x005049D8;
constexpr uint32_t kOpaque = 0x00552078;

// Corners C0 to C7: the upper ones first.
constexpr points::Triple kSlotDrawingCorners[8] = {points::kTop00,    points::kTop01,    points::kTop11,    points::kTop10,
                                        points::kBottom00, points::kBottom01, points::kBottom11, points::kBottom10};

// Keeps only the low byte of a0, so the result is 0 to 255 and cannot be negative.
int64_t slot_of(const recomp_context* ctx) { return ctx->gpr[reg::a0] & 0xFF; }
// The table holds 4-byte pointers. An index of -1 marks an empty slot and would read the word
// before the table, so func_800A3E6C and func_800A4AF0 return on it first.
int64_t piece_record(const uint8_t* rdram, int64_t k) {
    return lw(rdram, addu(g(guest_globals::kObjectTable), sll(k, 2)));
}

// The slot's translation (0x580) or rotation (0xA80) matrix in the view player's share.
int64_t slot_matrix(const uint8_t* rdram, int64_t n, int64_t base) {
    // Each player has 640 bytes, ten matrices of 64. Two shares after 0x580 end exactly at 0xA80,
    // where the rotations begin, so the player byte must be 0 or 1. Player 1, slot 3 has its
    // translation at 640 + 0x580 + 192 = 2240.
    const int64_t share = mult(640, lbu(rdram, g(guest_globals::kSlotPlayer))).lo;
    return addu(addu(lw(rdram, g(guest_globals::kSlotMatrixBlock)), share), base + 64 * n);
}

// Fills both of the slot's matrices, which func_800A3894 later refers to by address. The position
// floats are read with lw, so they travel as raw bits in integer registers.
void build_slot_matrices(uint8_t* rdram, recomp_context* ctx, int64_t rec, int64_t n) {
    const int64_t p = slot_position(rec, n), a = slot_angles(rec, n);
    call(rdram, ctx, func_800D40B8, slot_matrix(rdram, n, 0x580), lw(rdram, p), lw(rdram, addiu(p, 4)),
         lw(rdram, addiu(p, 8)));
    call(rdram, ctx, func_800D4EBC, slot_matrix(rdram, n, 0xA80), lw(rdram, a), lw(rdram, addiu(a, 4)), lw(rdram, addiu(a, 8)));
}

void render_mode(uint8_t* rdram, bool opaque) {
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xB900031D, opaque ? kOpaque : kTranslucent);
}

// Adds three consecutive floats at `from` to those at `to`, in place.
void add_floats(uint8_t* rdram, int64_t to, int64_t from) {
    for (int16_t k = 0; k < 12; k += 4) swf(rdram, addiu(to, k), lwf(rdram, addiu(to, k)) + lwf(rdram, addiu(from, k)));
}

// Adds `d` to the x (axis 0) or y (axis 1) halfword of every corner.
void shift_corners(uint8_t* rdram, int axis, int64_t d) {
    // The triples hold guest addresses, not coordinates, so this edits the shared corner halfwords
    // that set_corners placed.
    for (const points::Triple& c : kSlotDrawingCorners) {
        const int64_t at = g(axis == 0 ? c.x : c.y);
        sh(rdram, at, lh(rdram, at) + d);
    }
}
// `which` lists four indices into kSlotDrawingCorners, one side of the cube; axis 0 is x, 1 is y
// and 2 is z. Two complementary lists are needed to place all eight corners on one axis.
void set_corners(uint8_t* rdram, const int which[4], int axis, int64_t v) {
    for (int i = 0; i < 4; ++i) {
        const points::Triple& c = kSlotDrawingCorners[which[i]];
        sh(rdram, g(axis == 0 ? c.x : (axis == 1 ? c.y : c.z)), v);
    }
}

// Turns the scene's fade level into a factor: 255 gives 1.0 and 0 gives 0.0.
float scene_fade_share(const uint8_t* rdram) {
    return static_cast<float>(lh(rdram, g(guest_globals::kPlayFadeLevel))) / 255.0f;
}

}  // namespace

// Steps slot a0 of the current player (matrices, alpha, path and fade) and draws its piece.
void func_800A3E6C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t n = h16(ctx->gpr[reg::a0]);
    // Returns before any stepping, so under this option the slot's path and fade stand still as
    // well as its drawing.
    if (lh(rdram, g(guest_globals::kPlayOption)) == 2) return;
    const int64_t rec = current_record(rdram);
    const int64_t k = lh(rdram, slot_piece(rec, n));
    if (k == -1) return;
    const int64_t piece = piece_record(rdram, k);
    // Records the kind as a byte for func_800A4938, which compares it with the model kind. Empty
    // slots return above, so their byte keeps the last piece's kind.
    sb(rdram, addu(g(guest_globals::kSlotKinds), n), lh(rdram, addiu(piece, 2)));
    // Built before the path is stepped below, so the piece is drawn where it stood on entry and
    // the new position shows on the next call.
    build_slot_matrices(rdram, ctx, rec, n);

    const int64_t alpha_at = slot_alpha(rec, n);
    sh(rdram, g(points::kVertexAlpha), to_halfword(lwf(rdram, alpha_at)));
    sh(rdram, g(points::kVertexAlpha),
       to_halfword(static_cast<float>(lh(rdram, g(points::kVertexAlpha))) * scene_fade_share(rdram)));
    // Two players get triple alpha with no upper clamp: at full scene level 80 becomes 240 and
    // stays translucent, while 90 becomes 270 and counts as opaque. That is why the test below is
    // for 255 or more.
    if (lh(rdram, g(guest_globals::kPlayerCount)) == 2) {
        sh(rdram, g(points::kVertexAlpha), to_halfword(static_cast<float>(lh(rdram, g(points::kVertexAlpha))) * 3.0f));
    }
    render_mode(rdram, lh(rdram, g(points::kVertexAlpha)) >= 255);

    const uint32_t targets = lh(rdram, g(guest_globals::kGameMode)) == 4 ? kFadeTargetsModeFour : guest_globals::kSlotFadeTargets;
    const int64_t target = lh(rdram, addu(g(targets), 2 * n));
    const int64_t position = slot_position(rec, n), velocity = slot_velocity(rec, n);
    const int64_t acceleration = addiu(rec, kSlotAcceleration);
    // Slot 9 fades out by 64 a call whatever its target: from 255 it goes 191, 127, 63, -1, and
    // the fourth call empties the slot.
    if (n == 9) {
        add_floats(rdram, position, velocity);
        swf(rdram, alpha_at, lwf(rdram, alpha_at) - 64.0f);
        // The emptied slot is still drawn below with the index read on entry.
        if (lwf(rdram, alpha_at) <= 0.0f) sh(rdram, slot_piece(rec, n), -1);
        // Velocity changes after the position has used it, so acceleration first shows one step
        // later. The other branch keeps the same order.
        add_floats(rdram, velocity, acceleration);
    } else if (lwf(rdram, alpha_at) < static_cast<float>(target)) {
        // Movement and fade share one condition: once alpha reaches the slot's target, the piece
        // also stops moving.
        add_floats(rdram, position, velocity);
        const int64_t steps = lh(rdram, g(guest_globals::kSlotFadeSteps));
        // Stands for the guest's divide-by-zero trap and must come before the division.
        if (steps == 0) mips_break_trap(0x800A3E6C);
        // The step is an integer quotient: 10 steps give 25, so reaching 255 from 0 takes eleven
        // calls, the last one clamped. The clamp is at 255, not at the target, so a target of 128
        // would be passed at 150.
        float alpha = lwf(rdram, alpha_at) + static_cast<float>(div32(255, steps).lo);
        if (alpha > 255.0f) alpha = 255.0f;
        swf(rdram, alpha_at, alpha);
        add_floats(rdram, velocity, acceleration);
    }
    // Pieces of the model kind get no cubes here; func_800A4938 draws them as a model or billboard
    // instead.
    if (lh(rdram, addiu(piece, 2)) != lh(rdram, g(guest_globals::kSlotModelKind))) {
        call(rdram, ctx, func_800A3894, n, k);
    }
}

// Draws the piece of object_table entry a1 as cubes in slot a0's matrices.
void func_800A3894(uint8_t* rdram, recomp_context* ctx) {
    const int64_t n = slot_of(ctx);
    const int64_t piece = piece_record(rdram, h16(ctx->gpr[reg::a1]));
    append_command(rdram, 0xE8000000, 0);
    // The low four bits of piece byte 8 are moved to bits 20 to 23 of the command: 3 becomes
    // 0x00300000.
    append_command(rdram, 0xF5402000, lo32(mult(lbu(rdram, addiu(piece, 8)) & 15, 0x100000).lo));
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xBA000E02, 0x00008000);
    append_command(rdram, 0xBA000C02, 0x00002000);
    sh(rdram, g(points::kVertexBatchCount), 16);
    // Translation comes before rotation, so the cubes turn about the slot's own origin and are
    // then moved into place. Swapped, they would swing around the scene's origin.
    append_command(rdram, 0x01040040, lo32(slot_matrix(rdram, n, 0x580)));
    append_command(rdram, 0x01000040, lo32(slot_matrix(rdram, n, 0xA80)));

    static constexpr int kUpper[4] = {0, 1, 2, 3}, kLower[4] = {4, 5, 6, 7};
    static constexpr int kFirstEdge[4] = {0, 3, 4, 7}, kSecondEdge[4] = {1, 2, 5, 6};
    static constexpr int kNearX[4] = {0, 1, 4, 5}, kFarX[4] = {2, 3, 6, 7};
    int64_t v = lhu(rdram, g(guest_globals::kSlotCellSize));
    // Centres the cube on z = 0: a cell size of 20 gives 10 and -10. Both halves round toward
    // zero, so 21 gives the same pair.
    set_corners(rdram, kUpper, 2, srl(v, 1));
    set_corners(rdram, kLower, 2, div32(-v, 2).lo);
    // Centres the rows on y = 0 using piece byte 7: with 2 rows and size 20, u is -20, and the
    // rows cover -20 to 20.
    const int64_t u = div32(-mult(lbu(rdram, addiu(piece, 7)), v).lo, 2).lo;
    set_corners(rdram, kFirstEdge, 1, u);
    set_corners(rdram, kSecondEdge, 1, u + v);
    for (int r = 0; r < 3; ++r) {
        const int64_t d = lbu(rdram, addiu(piece, 6));
        // Works out to half of d times the cell size, which centres the columns: d = 3 and v = 20
        // give 60 - 30 = 30, so three cells run from 30 down to -30. Set anew for each row,
        // because the column loop has moved x.
        const int64_t x = addu(3 * v, div32(-mult(6 - d, v).lo, 2).lo);
        set_corners(rdram, kNearX, 0, x);
        set_corners(rdram, kFarX, 0, x - v);
        for (int c = 0; c < 3; ++c) {
            // The mask value is both a test and an index: zero or less leaves the cell empty, and
            // a positive value picks the 96-byte graphics entry, so 1 lies at piece + 120.
            const int64_t m = mask_entry(rdram, piece, c, r);
            if (m > 0) {
                // One byte per cell, stored column by column: column 2, row 1 is at 1848 + 7. Each
                // tested bit lets one face emitter run.
                const int64_t faces = lbu(rdram, addiu(piece, static_cast<int16_t>(1848 + 3 * c + r)));
                // The pointer goes to the entry word, which in turn holds the graphics address;
                // both must be set before the emitters run.
                sw(rdram, g(points::kGraphicsPtr), g(points::kPieceGraphicsEntry));
                sw(rdram, g(points::kPieceGraphicsEntry), addu(addiu(piece, 24), mult(96, m).lo));
                if (faces & 0x10) call(rdram, ctx, func_8009C330);
                if (faces & 0x04) call(rdram, ctx, func_8009CA98);
                if (faces & 0x08) call(rdram, ctx, func_8009CE38);
                if (faces & 0x01) call(rdram, ctx, func_8009D1D4);
                if (faces & 0x02) call(rdram, ctx, func_8009D570);
            }
            // Read again after the emitter calls. The shift also runs for empty cells, otherwise
            // later cells in the row would slide into the gap.
            v = lhu(rdram, g(guest_globals::kSlotCellSize));
            shift_corners(rdram, 0, -v);
        }
        shift_corners(rdram, 1, v);
    }
    append_command(rdram, 0xBD000000, 0);
}

// Draws the slot model (slots 0 and 9) or billboard (slots 1 and 2) while slot a0 shows the
// model kind; the kind byte of an emptied slot still counts.
void func_800A4938(uint8_t* rdram, recomp_context* ctx) {
    const int64_t n = slot_of(ctx);
    // The model kind is a signed halfword and the slot's kind an unsigned byte, so a model kind of
    // -1 matches no slot.
    if (lh(rdram, g(guest_globals::kGameMode)) == 3 || lh(rdram, g(guest_globals::kPlayOption)) == 2 ||
        lh(rdram, g(guest_globals::kPlayerCount)) >= 2 ||
        lh(rdram, g(guest_globals::kSlotModelKind)) != lbu(rdram, addu(g(guest_globals::kSlotKinds), n))) {
        return;
    }
    const int64_t rec = current_record(rdram);
    const int64_t p = slot_position(rec, n);
    int64_t at[3];
    for (int k = 0; k < 3; ++k) {
        // The product is formed in double and then rounded to float; bits hands it over as a raw
        // word.
        at[k] = bits(static_cast<float>(static_cast<double>(lwf(rdram, addiu(p, static_cast<int16_t>(4 * k)))) * 0.75));
    }
    call(rdram, ctx, func_800D4070, g(kModelTranslation), at[0], at[1], at[2]);
    call(rdram, ctx, func_800D4510, g(kModelScale), bits(0.25f), bits(0.25f), bits(0.25f));
    const int64_t model = lw(rdram, g(guest_globals::kSlotModel));
    const float a = lwf(rdram, slot_alpha(rec, n)) / 255.0f;
    // The model's value runs against the slot's alpha: alpha 51 gives 1 - 0.2 = 0.8, and a scene
    // share of 0.5 then makes it 0.4. The second store reads the first back, so their order
    // matters.
    swf(rdram, addiu(model, 0x28), 1.0f - a);
    swf(rdram, addiu(model, 0x28), scene_fade_share(rdram) * lwf(rdram, addiu(model, 0x28)));
    // Slots 0 and 9 share the one model, so the field at 0x28 is rewritten for whichever is drawn.
    // A nonzero result from the call puts the word at 0x24 back to 0.
    if (n == 0 || n == 9) {
        if (call(rdram, ctx, func_8002D93C, model, lh(rdram, g(guest_globals::kFrameSteps)), g(kModelScale),
                 g(kModelTranslation)) != 0) {
            sw(rdram, addiu(model, 0x24), 0);
        }
    } else if (n == 1 || n == 2) {
        call(rdram, ctx, func_800A43E0, n);
    }
}

// Draws slot a0 as a 96 x 96 textured square at its position, its alpha faded with the scene.
void func_800A43E0(uint8_t* rdram, recomp_context* ctx) {
    static constexpr uint32_t kSetUp[14][2] = {
        {0xE7000000, 0x00000000}, {0xBA000E02, 0x00000000}, {0xED000000, 0x005003C0}, {0xFC121824, 0xFF33FFFF},
        {0xB900031D, 0x00504240}, {0xB6000000, 0x001F3205}, {0xB7000000, 0x00000004}, {0xFD100000, 0},
        {0xF5100000, 0x07054150}, {0xE6000000, 0x00000000}, {0xF3000000, 0x073FF100}, {0xE7000000, 0x00000000},
        {0xF5101000, 0x00054150}, {0xF2000000, 0x0007C07C},
    };
    const int64_t n = slot_of(ctx);
    for (const auto& c : kSetUp) {
        // Only this command takes its second word from memory, so the billboard shows whatever
        // texture is current at draw time.
        const bool image = c[0] == 0xFD100000;
        append_command(rdram, c[0], image ? lo32(lw(rdram, g(guest_globals::kSlotBillboardTexture))) : c[1]);
    }
    const int64_t rec = current_record(rdram);
    const int64_t p = slot_position(rec, n);
    const int64_t x = to_halfword(lwf(rdram, p)), y = to_halfword(lwf(rdram, addiu(p, 4)));
    const int64_t z = to_halfword(lwf(rdram, addiu(p, 8)));
    const float alpha = lwf(rdram, slot_alpha(rec, n));
    // Slot 0 uses an inverted ramp, so alpha 100 gives 205. func_800A4938 passes only slots 1 and
    // 2, which use their alpha directly.
    int64_t a = n == 0 ? to_halfword(255.0f - alpha * 0.5f) : to_halfword(alpha);
    a = to_halfword(static_cast<float>(a) * scene_fade_share(rdram));
    // The set-up commands are already in the list by now, but an invisible square takes no
    // vertices because the cursor is read only afterwards.
    if (a <= 0) return;
    if (a > 255) a = 255;
    const int64_t base = passes::vertex_cursor(rdram);
    static constexpr int kCorner[4][4] = {{-48, -48, 0, 0}, {48, -48, 0x800, 0}, {48, 48, 0x800, 0x800}, {-48, 48, 0, 0x800}};
    for (int k = 0; k < 4; ++k) {
        passes::put_vertex(rdram, addiu(base, static_cast<int16_t>(16 * k)), x + kCorner[k][0], y + kCorner[k][1], z,
                           kCorner[k][2], kCorner[k][3], 255, 255, 255, a);
    }
    passes::square_commands(rdram);
    // Claims the four 16-byte vertices only after they and the square's commands are written.
    passes::advance_vertices(rdram, 4);
}

// Slot a0 for the eight slots of game mode 4: matrices, its own alpha, the render mode and cubes.
void func_800A4AF0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t n = slot_of(ctx);
    const int64_t rec = current_record(rdram);
    const int64_t k = lh(rdram, slot_piece(rec, n));
    // Tested before the matrices are built, so an empty slot changes nothing.
    if (k == -1) return;
    build_slot_matrices(rdram, ctx, rec, n);
    // Unlike func_800A3E6C, this applies neither the scene fade nor the two-player factor, and it
    // steps neither path nor alpha. Opaque here means exactly 255.
    sh(rdram, g(points::kVertexAlpha), to_halfword(lwf(rdram, slot_alpha(rec, n))));
    render_mode(rdram, lh(rdram, g(points::kVertexAlpha)) == 255);
    call(rdram, ctx, func_800A3894, n, k);
}

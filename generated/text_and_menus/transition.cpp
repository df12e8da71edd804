// The screen transition every front-end screen opens and closes with: a frozen snapshot of the
// previous screen, the transition picture cut into 9 x 7 pieces that fly together in 3-D (and
// apart again), and a darkened full-screen copy of the picture fading in and out.
#include <bit>

#include "generated/guest_globals.h"
#include "generated/text_and_menus/display_list.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace guest_globals;
using text_menus::append;
using text_menus::stack_arg;

namespace {

// Guest address of the word that holds the list's write position, not of the list itself.
const int64_t kTransitionHead = guest_addr(kDisplayListHead);

int64_t transition_word(const uint8_t* rdram, uint32_t address) { return lw(rdram, guest_addr(address)); }
void transition_set_word(uint8_t* rdram, uint32_t address, int64_t v) { sw(rdram, guest_addr(address), v); }
// Reads zero-extended, so step counts, delays and the level come back as 0 to 65535 and can be
// compared with plain constants.
int64_t transition_half(const uint8_t* rdram, uint32_t address) { return lhu(rdram, guest_addr(address)); }
void transition_set_half(uint8_t* rdram, uint32_t address, int64_t v) { sh(rdram, guest_addr(address), v); }

uint32_t transition_float_bits(float f) { return std::bit_cast<uint32_t>(f); }

int64_t vertex_scratch(const uint8_t* rdram) {
    return lw(rdram, addiu(transition_word(rdram, kCurrentGfxRecord), static_cast<int16_t>(kGfxRecordVertexScratch)));
}

// Piece p = 7 k + j: its grid distance from the centre piece gives its timing.
int64_t half_wait(int k, int j) {
    // The centre piece (k = 4, j = 3) has d = 0 and gets 20; a corner has d = 4 + 3 = 7 and gets
    // 0. In between, d = 1 gives 40 / 7 = 5 and (40 - 5) >> 1 = 17. Both divisions drop the
    // remainder.
    const int64_t d = (k > 4 ? k - 4 : 4 - k) + (j > 3 ? j - 3 : 3 - j);
    const int64_t q = div32(40 * d, 7).lo;
    return sra(subu(40, q), 1);
}

// The five fields live in parallel arrays of 63 entries, words 4 bytes apart and halfwords 2, so p
// has to stay below 63 or the write lands in the next array.
void set_piece(uint8_t* rdram, int p, int64_t depth, int64_t speed, int64_t accel, int64_t frames, int64_t delay) {
    transition_set_word(rdram, kPieceDepth + 4 * p, depth);
    transition_set_word(rdram, kPieceSpeed + 4 * p, speed);
    transition_set_word(rdram, kPieceAccel + 4 * p, accel);
    transition_set_half(rdram, kPieceFrames + 2 * p, frames);
    transition_set_half(rdram, kPieceDelay + 2 * p, delay);
}

// Overwrites a0 to a2, so a caller that still needs them has to save them first.
void transition_play_effect(uint8_t* rdram, recomp_context* ctx, int64_t effect) {
    ctx->gpr[a0] = guest_addr(kEffectPlayer);
    ctx->gpr[a1] = guest_addr(kFrontEndEffects);
    ctx->gpr[a2] = effect;
    func_8007D45C(rdram, ctx);
}

// One 8-command texture block of the transition picture, columns u0..u1 of rows r0..r0 + 15.
void picture_block(uint8_t* rdram, int64_t picture, uint32_t u0, uint32_t u1, uint32_t r0) {
    // Works for blocks 32 or 16 columns wide; a different width would get the 16-column tile word.
    // Coordinates are packed times 4, and the last command gives the block's extent from 0: 4 * 32
    // - 1 = 127 or 4 * 16 - 1 = 63 across, and 0x3F for the 16 rows.
    const uint32_t w = u1 - u0 + 1;
    const uint32_t r1 = r0 + 15;
    const uint32_t tile = w == 32 ? 0xF5680800 : 0xF5680400;
    append(rdram, kTransitionHead, 0xFD68009F, lo32(picture));
    append(rdram, kTransitionHead, tile, 0x07080200);
    append(rdram, kTransitionHead, 0xE6000000, 0);
    append(rdram, kTransitionHead, 0xF4000000 | (4 * u0) << 12 | (4 * r0), 0x07000000 | (4 * u1) << 12 | (4 * r1));
    append(rdram, kTransitionHead, 0xE7000000, 0);
    append(rdram, kTransitionHead, tile, 0x00080200);
    append(rdram, kTransitionHead, 0xF2000000 | (4 * u0) << 12 | (4 * r0), (4 * u1) << 12 | (4 * r1));
    append(rdram, kTransitionHead, 0xF2000000, (4 * w - 1) << 12 | 0x3F);
}

void triangle(uint8_t* rdram, uint32_t a, uint32_t b, uint32_t c, uint32_t flag = 0) {
    // Vertex numbers are packed times 10 into one byte each, so they must not exceed 25 or they
    // spill into the neighbouring field. The code here uses 0 to 15.
    append(rdram, kTransitionHead, 0xBF000000, flag << 24 | (10 * a) << 16 | (10 * b) << 8 | (10 * c));
}

// The four corners are stored as left-bottom, left-top, right-bottom, right-top, so the two
// triangles share the diagonal first + 1 to first + 2. The flag goes to the first triangle alone.
void quad_pair(uint8_t* rdram, uint32_t first, uint32_t flag = 0) {
    triangle(rdram, first, first + 1, first + 2, flag);
    triangle(rdram, first + 1, first + 2, first + 3);
}

void draw_pieces(uint8_t* rdram, int64_t record, int64_t normalisation) {
    const int64_t picture = transition_word(rdram, kFrontAssets);
    const int64_t scratch = lw(rdram, addiu(record, static_cast<int16_t>(kGfxRecordVertexScratch)));
    uint32_t rgba = 0;
    // The first colour byte ends up on top: 44, 2, 3, 255 become 0x2C0203FF.
    for (uint32_t i = 0; i < 4; ++i) rgba = rgba << 8 | lo32(lbu(rdram, guest_addr(kTransitionColour + i)));
    append(rdram, kTransitionHead, 0xBC00000E, lo32(normalisation));
    // Adding 0x80000000 in 32 bits wraps and clears the top address bit: 0x80250F80 becomes
    // 0x00250F80. The list refers to the two matrices by address, so they must stay unchanged in
    // the record until the list has been processed.
    append(rdram, kTransitionHead, 0x01030040, lo32(addiu(record, 0xF80)) + 0x80000000u);
    append(rdram, kTransitionHead, 0x01020040, lo32(addiu(record, 0xFC0)) + 0x80000000u);
    append(rdram, kTransitionHead, 0xE7000000, 0);
    append(rdram, kTransitionHead, 0xBA001402, 0);
    append(rdram, kTransitionHead, 0xBA000C02, 0x00003000);
    append(rdram, kTransitionHead, 0xB900031D, 0x00504240);
    append(rdram, kTransitionHead, 0xB6000000, 0x00023200);
    append(rdram, kTransitionHead, 0xB7000000, 0x00000004);
    append(rdram, kTransitionHead, 0xBB000001, 0x80008000);
    append(rdram, kTransitionHead, 0xFC119623, 0xFF2FFFFF);
    append(rdram, kTransitionHead, 0xF9000000, 0);
    append(rdram, kTransitionHead, 0xFA000000, rgba);
    append(rdram, kTransitionHead, 0xF5681000, 0x00080200);
    // Bands run from both edges inwards and finish with the middle band 3. Within a band the
    // columns do the same and finish with k = 4, so the centre piece is drawn last.
    for (uint32_t j : {0u, 1u, 2u, 6u, 5u, 4u, 3u}) {
        // Vertex y grows with j while picture rows count the other way, so band 0 takes rows 96 to
        // 111 and band 6 rows 0 to 15.
        const uint32_t r0 = 96 - 16 * j;
        const uint32_t v = lo32(scratch) + 576 * j;
        append(rdram, kTransitionHead, 0x04F00100, v);
        // One 32-column block serves two neighbouring pieces, 16 columns each: vertices 0 to 3 are
        // piece k = 0 and 4 to 7 piece k = 1.
        picture_block(rdram, picture, 0, 31, r0);
        quad_pair(rdram, 0);
        quad_pair(rdram, 4);
        picture_block(rdram, picture, 32, 63, r0);
        quad_pair(rdram, 8);
        quad_pair(rdram, 12);
        // Piece k = 8 sits at 8 * 64 = 512 bytes into the band and reuses vertex slots 0 to 3, so
        // pieces 0 to 3 must already be drawn. It is alone in its 16-column block.
        append(rdram, kTransitionHead, 0x04300040, v + 512);
        picture_block(rdram, picture, 128, 143, r0);
        quad_pair(rdram, 0);
        // Loads pieces 4 to 7 into slots 0 to 15, so the quads from here on count from k = 4:
        // first = 12 is k = 7 and first = 0 is k = 4.
        append(rdram, kTransitionHead, 0x04F00100, v + 256);
        picture_block(rdram, picture, 96, 127, r0);
        quad_pair(rdram, 12);
        quad_pair(rdram, 8);
        picture_block(rdram, picture, 64, 95, r0);
        quad_pair(rdram, 4);
        quad_pair(rdram, 0, j >= 3 ? 1 : 0);
    }
    append(rdram, kTransitionHead, 0xBB000000, 0);
    append(rdram, kTransitionHead, 0xE7000000, 0);
}

}  // namespace

// Covered: every piece at rest.
void func_8003DE98(uint8_t* rdram, recomp_context*) {
    // Zero frames mean finished, so func_8003DAA4 keeps these pieces on the plane, moved only by
    // the ripple and the bulge.
    for (int p = 0; p < 63; ++p) set_piece(rdram, p, 0, 0, 0, 0, 0);
}

// Fly in: each piece starts behind the viewer and decelerates onto the picture plane in n steps,
// the centre piece first.
void func_8003DFAC(uint8_t* rdram, recomp_context*) {
    for (int k = 0; k < 9; ++k) {
        for (int j = 0; j < 7; ++j) {
            // n runs from 20 steps at the centre to 40 at the corners. The start depth is 59 * n(n
            // + 1) / 2, exactly what the falling speeds 59n, 59(n - 1) ... 59 add up to. For n =
            // 20 that is 59 * 210 = 12390, and the piece stops at depth 0 with speed 0.
            const int64_t n = subu(40, half_wait(k, j));
            set_piece(rdram, 7 * k + j, mult(59, sra(addu(n, mult(n, n).lo), 1)).lo, mult(-59, n).lo, 59, n, 0);
        }
    }
}

// Fly out: each piece waits, then accelerates towards the viewer; 40 steps in all.
void func_8003E1A0(uint8_t* rdram, recomp_context*) {
    for (int k = 0; k < 9; ++k) {
        // The 40 frames include the wait. A corner moves for all 40 steps, while the centre waits
        // 20 and moves 20, reaching 59 * 210 = 12390. Depths thus run the fly-in backwards, and
        // the corners leave first.
        for (int j = 0; j < 7; ++j) set_piece(rdram, 7 * k + j, 0, 59, 59, 40, half_wait(k, j));
    }
}

// x, y, flag, s and t of the 252 transition vertices.
void func_8003D838(uint8_t* rdram, recomp_context*) {
    const int64_t scratch = vertex_scratch(rdram);
    for (int j = 0; j < 7; ++j) {
        for (int k = 0; k < 9; ++k) {
            for (int a = 0; a < 2; ++a) {
                for (int b = 0; b < 2; ++b) {
                    // A vertex takes 16 bytes, a piece 64 and a band 576. Offset 4, the depth, is
                    // not written here: func_8003DAA4 fills it in.
                    const int64_t v = addu(scratch, 576 * j + 64 * k + 16 * (2 * a + b));
                    // Pieces are 89 wide at a pitch of 95, which leaves gaps of 6. x runs from
                    // -425 to 424 and y from -330 to 329, so the grid is centred to within one
                    // unit.
                    sh(rdram, v, 95 * k + 89 * a - 425);
                    sh(rdram, addiu(v, 2), 95 * j + 89 * b - 330);
                    sh(rdram, addiu(v, 6), 0);
                    // An odd column uses the second half of the 32-column block it shares with its
                    // neighbour, hence the extra 1024.
                    sh(rdram, addiu(v, 8), 1024 * (k & 1) + 959 * a);
                    sh(rdram, addiu(v, 10), 959 - 959 * b);
                }
            }
        }
    }
}

// One animation step: corner depths (a ripple, the bulge and the piece's depth), then the
// pieces move on; settled stays 1 only when no piece had steps left.
void func_8003DAA4(uint8_t* rdram, recomp_context* ctx) {
    // Assumes the end of the animation; the first piece found with frames left takes it back.
    transition_set_half(rdram, kTransitionSettled, 1);
    // Has to run before the corner loop, which reads x and y back from the scratch to work out the
    // bulge.
    func_8003D838(rdram, ctx);
    const int64_t scratch = vertex_scratch(rdram);
    const int64_t tick = transition_word(rdram, kTransitionTick);
    for (int j = 0; j < 7; ++j) {
        for (int k = 0; k < 9; ++k) {
            const int p = 7 * k + j;
            // The phase wraps at 65536, so at 768 a tick the ripple's argument comes round about
            // every 85 ticks. The k and j terms give the pieces different phases, so they do not
            // all move together.
            ctx->gpr[a0] = addu(addu(14000 * k + 9234 * j, 0), mult(768, tick).lo) & 0xFFFF;
            func_800D4D00(rdram, ctx);
            const int64_t ripple = div32(sx32(lo32(ctx->gpr[v0])), 3072).lo;
            // Read before the piece moves on, so each frame shows the position reached by earlier
            // steps and the first fly-in frame shows the start depth.
            const int64_t depth = transition_word(rdram, kPieceDepth + 4 * p);
            for (int c = 0; c < 4; ++c) {
                const int64_t v = addu(scratch, 576 * j + 64 * k + 16 * c);
                // The bulge grows with the squared distance from (4, 3). The outermost corner
                // (-425, -330) gives (429 * 429 + 333 * 333) / 830 = 355, pushing it back by that
                // much, while a corner of the centre piece moves back by about 5.
                const int64_t dx = addiu(lh(rdram, v), -4), dy = addiu(lh(rdram, addiu(v, 2)), -3);
                const int64_t bulge = div32(addu(mult(dx, dx).lo, mult(dy, dy).lo), 830).lo;
                // Depth is kept at 16 times vertex scale. The largest start value, 59 * 820 =
                // 48380, becomes 3023 and fits the halfword.
                sh(rdram, addiu(v, 4), addu(subu(ripple, bulge), sra(depth, 4)));
            }
            const int64_t frames = transition_half(rdram, kPieceFrames + 2 * p);
            if (frames != 0) {
                transition_set_half(rdram, kTransitionSettled, 0);
                transition_set_half(rdram, kPieceFrames + 2 * p, addiu(frames, -1));
                const int64_t delay = transition_half(rdram, kPieceDelay + 2 * p);
                if (delay == 0) {
                    const int64_t speed = transition_word(rdram, kPieceSpeed + 4 * p);
                    // The old speed is added before the speed changes. The other order would drop
                    // the first term of the sum, and a fly-in piece would stop 59n short of the
                    // plane.
                    transition_set_word(rdram, kPieceDepth + 4 * p, addu(depth, speed));
                    transition_set_word(rdram, kPieceSpeed + 4 * p, addu(speed, transition_word(rdram, kPieceAccel + 4 * p)));
                } else {
                    transition_set_half(rdram, kPieceDelay + 2 * p, addiu(delay, -1));
                }
            } else {
                // The corners were already written from the old depth, so after a fly-out the
                // settling frame still shows the pieces far out.
                transition_set_word(rdram, kPieceDepth + 4 * p, 0);
            }
        }
    }
}

// The transition's per-frame step and drawing.
void func_8003B800(uint8_t* rdram, recomp_context* ctx) {
    // Frame: outgoing arguments at 0x10-0x18, the perspective normalisation at 0x20, ra at 0x2C.
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -0x30);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, 0x2C), ctx->gpr[ra]);
    // From here on each return has to go through this, because sp has been lowered and the calls
    // below may change ra.
    const auto leave = [&] {
        ctx->gpr[ra] = lw(rdram, addiu(frame, 0x2C));
        ctx->gpr[sp] = addiu(frame, 0x30);
    };

    const int64_t state = transition_half(rdram, kTransitionState);
    // Runs a state's entry work once per change. func_8003FC6C sets the last state to 0, so a new
    // fly-in is noticed even if state 4 was already running.
    if (state != transition_half(rdram, kTransitionLastState)) {
        if (transition_half(rdram, kTransitionLastState) == 0) {
            transition_set_word(rdram, kTransitionTick, 1);
            transition_set_word(rdram, kTransitionClock, 1);
        }
        // The tick still holds the previous frame's clock here, or 1 after a restart. A fly-out at
        // two retraces a frame therefore begins with d = 2 and level 255 - 12 = 243.
        transition_set_word(rdram, kTransitionStateTick, transition_word(rdram, kTransitionTick));
        transition_set_half(rdram, kTransitionLastState, state);
        transition_set_half(rdram, kTransitionSettled, 0);
        if (state == 1) {
            func_8003DE98(rdram, ctx);
        } else if (state == 4) {
            func_8003DFAC(rdram, ctx);
            const bool coloured = lbu(rdram, guest_addr(kTransitionColour)) != 0 ||
                                  lbu(rdram, guest_addr(kTransitionColour + 1)) != 0 ||
                                  lbu(rdram, guest_addr(kTransitionColour + 2)) != 0;
            // A fly-in with a black transition colour makes no sound; the fly-out below plays its
            // effect whatever the colour.
            if (coloured) transition_play_effect(rdram, ctx, 0);
        } else if (state == 5) {
            func_8003E1A0(rdram, ctx);
            transition_play_effect(rdram, ctx, 1);
        }
    }
    // Checked after the state change has been recorded, so the piece setup and the sound are not
    // repeated once the pictures are there.
    if (transition_word(rdram, kFrontAssets) == 0 || transition_word(rdram, kSnapshotBuffer) == 0) return leave();

    const int64_t tick = transition_word(rdram, kTransitionClock);
    transition_set_word(rdram, kTransitionTick, tick);
    const int64_t d = subu(tick, transition_word(rdram, kTransitionStateTick));
    switch (state) {
        case 0: transition_set_half(rdram, kTransitionLevel, 0); break;
        case 1: transition_set_half(rdram, kTransitionLevel, 255); break;
        // The level rises from 0 to 255 over 40 ticks, not calls: d = 39 gives 9945 / 40 = 248.
        // The fly-out mirrors it, giving 7 at the same d.
        case 4: transition_set_half(rdram, kTransitionLevel, d < 40 ? div32(mult(255, d).lo, 40).lo : 255); break;
        case 5: transition_set_half(rdram, kTransitionLevel, d < 40 ? subu(255, div32(mult(255, d).lo, 40).lo) : 0); break;
        default: break;
    }
    const int64_t level = transition_half(rdram, kTransitionLevel);
    // At level 255 the snapshot is skipped and only the cover is drawn. At level 0 it is the other
    // way round, and in between both are drawn, the cover after the snapshot.
    if (level < 255) {
        ctx->gpr[a0] = transition_word(rdram, kSnapshotBuffer);
        func_80039854(rdram, ctx);
    }
    if (level != 0) {
        ctx->gpr[a0] = lbu(rdram, guest_addr(kTransitionColour)) >> 1;
        ctx->gpr[a1] = lbu(rdram, guest_addr(kTransitionColour + 1)) >> 1;
        ctx->gpr[a2] = lbu(rdram, guest_addr(kTransitionColour + 2)) >> 1;
        ctx->gpr[a3] = level;
        func_8003A06C(rdram, ctx);
    }
    if (transition_half(rdram, kTransitionState) == 0) return leave();

    func_8003DAA4(rdram, ctx);
    const int64_t now = transition_half(rdram, kTransitionState);
    const bool settled = lh(rdram, guest_addr(kTransitionSettled)) == 1;
    // The new state takes effect on the next call, where it differs from the last state and runs
    // the entry work. This call still draws the pieces.
    if (now == 4 && settled) transition_set_half(rdram, kTransitionState, 1);
    if (now == 5 && settled) transition_set_half(rdram, kTransitionState, 0);

    const int64_t record = transition_word(rdram, kCurrentGfxRecord);
    const int64_t normalisation = addiu(frame, 0x20);
    // Float arguments are passed as raw bit patterns. The routine writes its normalisation
    // halfword into this stack frame, so the value has to be read before leave() gives the frame
    // up.
    ctx->gpr[a0] = addiu(record, 0xF80);
    ctx->gpr[a1] = normalisation;
    ctx->gpr[a2] = transition_float_bits(45.0f);
    ctx->gpr[a3] = sx32(0x3FAAAAABu);
    sw(rdram, addiu(frame, 0x10), transition_float_bits(1.0f));
    sw(rdram, addiu(frame, 0x14), transition_word(rdram, 0x800EDAA0));
    sw(rdram, addiu(frame, 0x18), transition_float_bits(1.0f));
    func_800D47E0(rdram, ctx);
    ctx->gpr[a0] = addiu(record, 0xFC0);
    ctx->gpr[a1] = sx32(transition_float_bits(1.0f));
    ctx->gpr[a2] = sx32(transition_float_bits(1.0f));
    // The bits of -500.0f have the top bit set, so sx32 is what gives the 64-bit register the
    // sign-extended form a 32-bit value has there.
    ctx->gpr[a3] = sx32(transition_float_bits(-500.0f));
    func_800D40B8(rdram, ctx);

    draw_pieces(rdram, record, lhu(rdram, normalisation));
    leave();
}

// Starts the transition into a screen: snapshot of the last shown frame, fly-in, the screen's
// colours (a0-a2 transition, a3 and stack 0x10-0x20 the two backdrop colours), the backdrop fading
// in from transparent and the screen's clocks and fade restarted.
void func_8003FC6C(uint8_t* rdram, recomp_context* ctx) {
    int64_t args[9] = {ctx->gpr[a0], ctx->gpr[a1], ctx->gpr[a2], ctx->gpr[a3]};
    // Taken before sp is lowered, since the offsets count from the caller's sp, and before the
    // snapshot call, which may overwrite the argument registers.
    for (int i = 0; i < 5; ++i) args[4 + i] = stack_arg(rdram, ctx, static_cast<int16_t>(0x10 + 4 * i));
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -0x28);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, 0x24), ctx->gpr[ra]);

    func_8006F894(rdram, ctx);
    transition_set_half(rdram, kTransitionState, 4);
    transition_set_half(rdram, kTransitionLastState, 0);
    // Colours are cut to their low byte, so 300 arrives as 44.
    for (int i = 0; i < 5; ++i) sw(rdram, addiu(frame, static_cast<int16_t>(0x10 + 4 * i)), args[4 + i] & 0xFF);
    ctx->gpr[a0] = args[0] & 0xFF;
    ctx->gpr[a1] = args[1] & 0xFF;
    ctx->gpr[a2] = args[2] & 0xFF;
    ctx->gpr[a3] = args[3] & 0xFF;
    func_8003FB04(rdram, ctx);
    // func_8003FB04 leaves the alpha bytes alone, so they are set after it. A target of 0x30
    // against 0 for the current and start values makes the backdrop fade in, with alpha 0x18
    // halfway.
    sb(rdram, guest_addr(kMenuLightColours + 3), 0x30);
    sb(rdram, guest_addr(kMenuLightColours + 7), 0x30);
    sb(rdram, guest_addr(kLightColoursOut + 3), 0);
    sb(rdram, guest_addr(kLightColoursOut + 7), 0);
    sb(rdram, guest_addr(kBackdropStart + 3), 0);
    sb(rdram, guest_addr(kBackdropStart + 7), 0);
    transition_set_half(rdram, kTextFadeLevel, 0);
    transition_set_half(rdram, kTextFadeTarget, 255);
    transition_set_half(rdram, kTextFadeStart, 0);
    transition_set_word(rdram, kScreenClock, 1);
    // Starts at 1 because the retrace tick advances this count only while it is above 0.
    transition_set_word(rdram, kScreenRetraces, 1);

    ctx->gpr[ra] = lw(rdram, addiu(frame, 0x24));
    ctx->gpr[sp] = addiu(frame, 0x28);
}

// Starts the transition out of a screen: the backdrop hides at once while its colours fade out,
// the pieces fly apart and the screen fades to black.
void func_8003FD78(uint8_t* rdram, recomp_context*) {
    // The targets take over the red, green and blue now in effect, including those of an
    // unfinished fade, so only alpha changes on the way out.
    for (uint32_t i = 0; i < 3; ++i) {
        sb(rdram, guest_addr(kMenuLightColours + i), lbu(rdram, guest_addr(kLightColoursOut + i)));
        sb(rdram, guest_addr(kMenuLightColours + 4 + i), lbu(rdram, guest_addr(kLightColoursOut + 4 + i)));
    }
    sb(rdram, guest_addr(kMenuLightColours + 3), 0);
    sb(rdram, guest_addr(kMenuLightColours + 7), 0);
    // The last state is left alone, so the next func_8003B800 call sees the change, sets up the
    // fly-out and plays its sound.
    transition_set_half(rdram, kTransitionState, 5);
    // Starting from the present level keeps the text from jumping when a screen closes before its
    // fade-in is done.
    transition_set_half(rdram, kTextFadeStart, lh(rdram, guest_addr(kTextFadeLevel)));
    transition_set_half(rdram, kTextFadeTarget, 0);
}

// Figures: animated scene models loaded into the gameplay buffer and played at a field position
// from an eight-slot ring, with their frame events, and the busy tests of a player (or of any
// player) that count a running figure among the player's activities.
#include "generated/drawing_passes/model_relocation.h"
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::passes;

namespace {

// Loads animated models and plays each from a slot in a ring. func_800B8DF0 puts a model at the
// heap mark and fills the next slot; func_800B8D40 hands each slot of one owner to func_800B8540,
// which waits out the delay, advances the frame, places the model through orient, fires the events
// of its kind and draws it. A slot is released by setting its owner byte to 0. The two matrices
// are shared by all figures and rebuilt on each step, and the mark at kFigureRan feeds the busy
// tests.
constexpr uint32_t kFiguresModelMatrix = 0x80161540;
constexpr uint32_t kFiguresPlacementMatrix = 0x801309A8;
constexpr uint32_t kWorldScale = 0x800F1100;       // double: world units per surface unit
constexpr uint32_t kFigureTextures = 0x8013EBDC;
constexpr uint32_t kDiscRadii = 0x800E2AB0;        // byte per variant
constexpr uint32_t kSpawnText = 0x800F0B3C;
constexpr uint32_t kFiguresPlayerRecords[2] = {0x80110220, 0x80113488};
constexpr int16_t kFiguresSlotSize = 36;

// A figure slot.
constexpr int16_t kFiguresKind = 0;
constexpr int16_t kFiguresColumn = 2;
constexpr int16_t kFiguresRow = 4;
constexpr int16_t kFiguresHeight = 6;
// Only kind 6 uses these: they are added, per frame step, to the column, row and height, which lie
// in the same order from offset 2.
constexpr int16_t kDrift = 8;  // three halfwords
// 16.16 fixed point, in frames: a speed of 65536 advances one frame per step.
constexpr int16_t kFiguresPosition = 16;
constexpr int16_t kFiguresSpeed = 20;
constexpr int16_t kDelay = 24;
constexpr int16_t kFiguresModel = 28;
constexpr int16_t kFiguresOwner = 32;
constexpr int16_t kVariant = 33;

// Fields of a model record and of a play record.
constexpr int16_t kModelFrame = 36;
constexpr int16_t kModelHidden = 60;
constexpr int16_t kFigureRan = 1793;
constexpr int16_t kFiguresFieldHeight = 9248;
constexpr int16_t kFiguresFieldHeightOffset = 9276;
constexpr int16_t kFiguresAnchorX = 11056;
constexpr int16_t kFiguresAnchorY = 11060;
constexpr int16_t kFiguresPlayerNumber = 9138;

// Floats travel through integer arguments and memory words as their raw bits, so no numeric
// conversion may happen on the way.
uint32_t figures_bits(float f) { return std::bit_cast<uint32_t>(f); }
float f32_at(const uint8_t* rdram, int64_t address) { return std::bit_cast<float>(lo32(lw(rdram, address))); }
int64_t figures_element(uint32_t matrix, int row, int column) { return g(matrix + 16 * row + 4 * column); }

// The callee takes its argument in float register 12 and returns in register 0, so both are moved
// by hand.
float sqrt_f(uint8_t* rdram, recomp_context* ctx, float v) {
    set_fpr_s(ctx, 12, v);
    func_800D5100(rdram, ctx);
    return fpr_s(ctx, 0);
}

void placement_translation(uint8_t* rdram, recomp_context* ctx) {
    call(rdram, ctx, func_800D4070, g(kFiguresPlacementMatrix), 0, 0, figures_bits(-2054.0f));
}

void field_event(uint8_t* rdram, recomp_context* ctx, int64_t slot, int64_t variant, int64_t radius) {
    call_with_stack(rdram, ctx, func_800C6474,
                    {lh(rdram, addiu(slot, kFiguresColumn)), lh(rdram, addiu(slot, kFiguresRow)), lh(rdram, addiu(slot, kFiguresHeight)), variant},
                    {lbu(rdram, addiu(slot, kFiguresOwner)), radius});
}

// The kind-4 figure's explosion: lights back, the disc of its variant, the tilt.
void variant_explosion(uint8_t* rdram, recomp_context* ctx, int64_t slot) {
    // Reached at frame 137 and, with two players, again when the figure ends. The event reads the
    // slot's owner, so this must run before the owner is cleared.
    call(rdram, ctx, func_800AE5EC);
    const int64_t variant = lbu(rdram, addiu(slot, kVariant));
    field_event(rdram, ctx, slot, variant, lbu(rdram, addu(g(kDiscRadii), variant)));
    call(rdram, ctx, func_800B839C);
}

// Points the placement matrix along the field surface under the figure; false when the
// surface gives no direction (the figure is not drawn this frame).
bool orient(uint8_t* rdram, recomp_context* ctx, int64_t slot, int64_t model) {
    const int64_t column = lh(rdram, addiu(slot, kFiguresColumn));
    const int64_t row = lh(rdram, addiu(slot, kFiguresRow));
    float c1 = 1.0f, s1 = 0.0f, s2 = 0.0f, c2 = 1.0f;
    // A nonzero result hides the model but still returns true, so its frames and events go on. The
    // unrotated defaults above then apply.
    if (call(rdram, ctx, func_80098D8C, column, row, -256) != 0) {
        sb(rdram, addiu(model, kModelHidden), 1);
    } else {
        // The direction is the difference between two surface points in the same column, one at
        // height -256 and one at the figure's height. The second lookup overwrites the shared
        // point, so the first is copied here.
        int64_t before[3];
        for (int k = 0; k < 3; ++k) {
            before[k] = lw(rdram, g(guest_globals::kSurfacePoint + 4 * k));
            sw(rdram, g(guest_globals::kDebrisVelocity + 4 * k), before[k]);
        }
        call(rdram, ctx, func_80098D8C, column, row, lh(rdram, addiu(slot, kFiguresHeight)));
        int64_t d[3];
        for (int k = 0; k < 3; ++k) {
            d[k] = subu(lw(rdram, g(guest_globals::kSurfacePoint + 4 * k)), before[k]);
            sw(rdram, g(guest_globals::kDebrisVelocity + 4 * k), d[k]);
        }
        const int64_t sum = addu(addu(mult(d[1], d[1]).lo, mult(d[0], d[0]).lo), mult(d[2], d[2]).lo);
        const float len = sqrt_f(rdram, ctx, static_cast<float>(static_cast<int32_t>(sum)));
        sw(rdram, g(guest_globals::kFigureDistance), figures_bits(len));
        // The caller stops for this step, but it has already advanced the slot's position. The
        // model's frame has not moved, so the next drawn step covers the gap and still meets any
        // threshold in between.
        if (!(len > 0.0f)) {
            return false;
        }
        // Each sine is a component over the length, and the cosine follows from it. For d = (0,
        // -3, 4) the length is 5, giving s1 = 0.6, c1 = 0.8, s2 = 0 and c2 = 1.
        s1 = static_cast<float>(static_cast<int32_t>(subu(0, d[1]))) / len;
        c1 = sqrt_f(rdram, ctx, 1.0f - s1 * s1);
        s2 = static_cast<float>(static_cast<int32_t>(d[0])) / len;
        c2 = sqrt_f(rdram, ctx, 1.0f - s2 * s2);
    }
    // Only four elements of each matrix are written, so the caller must have reset both first. The
    // model matrix is just a work area for the first rotation here; the product lands in the
    // placement matrix.
    sw(rdram, figures_element(kFiguresModelMatrix, 0, 0), figures_bits(c1));
    sw(rdram, figures_element(kFiguresModelMatrix, 2, 0), figures_bits(-s1));
    sw(rdram, figures_element(kFiguresModelMatrix, 0, 2), figures_bits(s1));
    sw(rdram, figures_element(kFiguresModelMatrix, 2, 2), figures_bits(c1));
    sw(rdram, figures_element(kFiguresPlacementMatrix, 1, 1), figures_bits(c2));
    sw(rdram, figures_element(kFiguresPlacementMatrix, 2, 1), figures_bits(-s2));
    sw(rdram, figures_element(kFiguresPlacementMatrix, 1, 2), figures_bits(s2));
    sw(rdram, figures_element(kFiguresPlacementMatrix, 2, 2), figures_bits(c2));
    call(rdram, ctx, func_800D41B0, g(kFiguresPlacementMatrix), g(kFiguresModelMatrix), g(kFiguresPlacementMatrix));

    const int64_t record = current_record(rdram);
    const double scale = std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, g(kWorldScale))));
    const int32_t px = static_cast<int32_t>(lw(rdram, g(guest_globals::kSurfacePoint)));
    const int32_t py = static_cast<int32_t>(lw(rdram, g(guest_globals::kSurfacePoint + 4)));
    const int32_t pz = static_cast<int32_t>(lw(rdram, g(guest_globals::kSurfacePoint + 8)));
    const float lift = f32_at(rdram, addiu(record, kFiguresFieldHeightOffset)) + f32_at(rdram, addiu(record, kFiguresFieldHeight));
    // The axes change over: surface y goes to the first translation element, negated x to the
    // second, and z less the lift to the third. x is widened before negation so that the lowest
    // 32-bit value cannot overflow.
    sw(rdram, figures_element(kFiguresPlacementMatrix, 3, 0), figures_bits(static_cast<float>(static_cast<double>(py) * scale)));
    sw(rdram, figures_element(kFiguresPlacementMatrix, 3, 1), figures_bits(static_cast<float>(static_cast<double>(-static_cast<int64_t>(px)) * scale)));
    sw(rdram, figures_element(kFiguresPlacementMatrix, 3, 2),
       figures_bits(static_cast<float>(static_cast<double>(static_cast<float>(pz) - lift) * scale)));
    return true;
}

// Busy when any of the record's activity fields is set (with `with_states`, its state bytes too).
bool record_busy(const uint8_t* rdram, int64_t record, bool with_states) {
    // Byte 4724 is also the one that stops the column glow pass from drawing.
    if (lbu(rdram, addiu(record, kFigureRan)) != 0 || lbu(rdram, addiu(record, 4712)) != 0 ||
        lhu(rdram, addiu(record, 4722)) != 0 || lbu(rdram, addiu(record, 4711)) != 0 ||
        lbu(rdram, addiu(record, 4713)) != 0 || lbu(rdram, addiu(record, 4724)) != 0) {
        return true;
    }
    return with_states && (lbu(rdram, addiu(record, 5760)) != 0 || lbu(rdram, addiu(record, 5772)) != 0);
}

}  // namespace

// Spawns a figure (a0 column, a1 row in 8.8, a2 height, a3 owner; stack: scene file, kind, start
// delay, speed, model byte +73, variant) into the next ring slot, when the gameplay buffer has
// room for it; otherwise the lights fade back and the player's clock restarts.
void func_800B8DF0(uint8_t* rdram, recomp_context* ctx) {
    int64_t column = arg16(ctx, 0);
    int64_t row = arg16(ctx, 1);
    int64_t height = arg16(ctx, 2);
    const int64_t owner = ctx->gpr[reg::a3] & 0xFF;
    const int64_t source = stack_word(rdram, ctx, 1);
    const int64_t kind = stack_word(rdram, ctx, 2) & 0xFF;
    const int64_t delay = stack_word(rdram, ctx, 3);
    const int64_t speed = stack_word(rdram, ctx, 4);
    const int64_t byte73 = stack_word(rdram, ctx, 5) & 0xFF;
    const int64_t variant = stack_word(rdram, ctx, 6) & 0xFF;

    // Rounds the mark up to a multiple of 16: 0x1234 becomes 0x1240. The rounded value is stored
    // even when the spawn is then refused.
    const int64_t buffer = sx32(lo32(addiu(lw(rdram, g(guest_globals::kLevelHeapMark)), 15) & ~int64_t{15}));
    sw(rdram, g(guest_globals::kLevelHeapMark), buffer);
    sw(rdram, g(guest_globals::kHeapTop), buffer);
    // Room is checked for 0x4000 bytes; a larger scene file still loads and runs past the mark.
    if (lo32(addiu(buffer, 0x4000)) >= lo32(lw(rdram, g(guest_globals::kHeapEnd)))) {
        call(rdram, ctx, func_800AE5EC);
        call(rdram, ctx, func_800ADCF0, current_record(rdram));
        return;
    }
    call(rdram, ctx, func_80029760, g(kSpawnText), buffer);
    const Relocated loaded = relocate_model(rdram, ctx, buffer, source, g(kFigureTextures));
    // Moves the mark past the loaded model, so that a later spawn does not load over it while it
    // plays.
    const int64_t top = addu(lw(rdram, g(guest_globals::kLevelHeapMark)), loaded.size);
    sw(rdram, g(guest_globals::kLevelHeapMark), top);
    sw(rdram, g(guest_globals::kHeapTop), top);
    reset_model(rdram, loaded.model, kind == 2 ? 1 : 0, byte73);
    sb(rdram, addiu(loaded.model, 74), 1);

    // The slot is taken without a look at its owner, so a ninth spawn replaces the first.
    const int64_t slot = addu(g(guest_globals::kFigureSlots), mult(lbu(rdram, g(guest_globals::kFigureNext)), kFiguresSlotSize).lo);
    // Kind 6 ignores the given column and row. The caller must leave the column and row drift in
    // the first two words of kSurfacePoint. The height starts at 1024 and heads for the requested
    // one over 60 steps: 1624 gives a drift of 600 / 60 = 10.
    if (kind == 6) {
        height = height < 256 ? 256 : height;
        sh(rdram, addiu(slot, kDrift), lw(rdram, g(guest_globals::kSurfacePoint)));
        sh(rdram, addiu(slot, kDrift + 2), lw(rdram, g(guest_globals::kSurfacePoint + 4)));
        sh(rdram, addiu(slot, kDrift + 4), div32(addiu(height, -1024), 60).lo);
        height = 1024;
        const int64_t record = current_record(rdram);
        // Eight cells on from the anchor, wrapped to the 32-cell field, then in 8.8: anchor 28
        // gives 36 & 31 = 4, stored as 1024.
        column = sll(addiu(lw(rdram, addiu(record, kFiguresAnchorX)), 8) & 31, 8);
        row = sll(addiu(lw(rdram, addiu(record, kFiguresAnchorY)), 8) & 31, 8);
    }
    sh(rdram, addiu(slot, kFiguresColumn), column);
    sh(rdram, addiu(slot, kFiguresHeight), height);
    sw(rdram, addiu(slot, kFiguresPosition), 0);
    sh(rdram, addiu(slot, kFiguresRow), row);
    sw(rdram, addiu(slot, kFiguresSpeed), speed);
    sw(rdram, addiu(slot, kDelay), delay);
    sw(rdram, addiu(slot, kFiguresModel), loaded.model);
    sb(rdram, addiu(slot, kFiguresKind), kind);
    sb(rdram, addiu(slot, kFiguresOwner), owner);
    sb(rdram, addiu(slot, kVariant), variant);
    const int64_t next = addiu(lbu(rdram, g(guest_globals::kFigureNext)), 1);
    sb(rdram, g(guest_globals::kFigureNext), next == 8 ? 0 : next);
}

// Runs the figures of owner a0 (low byte), marking the current player as having one.
void func_800B8D40(uint8_t* rdram, recomp_context* ctx) {
    const int64_t owner = ctx->gpr[reg::a0] & 0xFF;
    // Cleared and then raised again for each match, so a figure still in its delay counts, and one
    // that ends in this call counts until the next.
    sb(rdram, addiu(current_record(rdram), kFigureRan), 0);
    for (int16_t i = 0; i < 8; ++i) {
        const int64_t slot = addiu(g(guest_globals::kFigureSlots), static_cast<int16_t>(kFiguresSlotSize * i));
        // Released slots hold owner 0, so a live owner must be nonzero.
        if (lbu(rdram, addiu(slot, kFiguresOwner)) == owner) {
            sb(rdram, addiu(current_record(rdram), kFigureRan), 1);
            call(rdram, ctx, func_800B8540, slot);
        }
    }
}

// One step of the figure in slot a0: its start delay, its frames, its placement on the field,
// the events of its kind at their frames, its drawing and, once played, its end.
void func_800B8540(uint8_t* rdram, recomp_context* ctx) {
    const int64_t slot = ctx->gpr[reg::a0];
    const int64_t model = lw(rdram, addiu(slot, kFiguresModel));
    const int64_t step = lh(rdram, g(guest_globals::kFrameSteps));
    sb(rdram, addiu(model, kModelHidden), 0);
    const int64_t delay = subu(lw(rdram, addiu(slot, kDelay)), step);
    sw(rdram, addiu(slot, kDelay), delay);
    // A delay of 5 with steps of 2 goes 3, 1, -1 and starts on the third call.
    if (delay >= 0) {
        return;
    }
    // Back to 0, so that the next subtraction goes below zero again and the figure keeps running.
    sw(rdram, addiu(slot, kDelay), 0);
    // Frame and position are both 0 only before the first advance, so this test must come ahead of
    // the addition below.
    if (lw(rdram, addiu(model, kModelFrame)) == 0 && lw(rdram, addiu(slot, kFiguresPosition)) == 0 &&
        lbu(rdram, addiu(slot, kFiguresKind)) == 8) {
        objects::play_effect(rdram, ctx, 33);
    }
    const int64_t position = addu(lw(rdram, addiu(slot, kFiguresPosition)), mult(lw(rdram, addiu(slot, kFiguresSpeed)), step).lo);
    sw(rdram, addiu(slot, kFiguresPosition), position);
    const int64_t frame = sra(position, 16);
    call(rdram, ctx, func_800D3F00, g(kFiguresModelMatrix));
    call(rdram, ctx, func_800D3F00, g(kFiguresPlacementMatrix));
    if (!orient(rdram, ctx, slot, model)) {
        return;
    }

    const auto kind = [&] { return lbu(rdram, addiu(slot, kFiguresKind)); };
    // True in the one step that passes the threshold, even when frames are skipped: from 44 to 47
    // passes 45. It compares with the frame the model had before this step's draw, so events must
    // come before func_8002D93C.
    const auto crosses = [&](int64_t threshold) { return lw(rdram, addiu(model, kModelFrame)) <= threshold && frame > threshold; };
    if (kind() == 1 || kind() == 3) {
        sb(rdram, addiu(model, kModelHidden), 0);
        placement_translation(rdram, ctx);
    }
    if (kind() == 2) {
        // Shows the model even if orient has just hidden it, and the second reset drops the field
        // placement orient computed.
        sb(rdram, addiu(model, kModelHidden), 0);
        call(rdram, ctx, func_800D3F00, g(kFiguresPlacementMatrix));
    }
    if (kind() == 7) {
        sb(rdram, addiu(model, kModelHidden), 0);
        placement_translation(rdram, ctx);
        sb(rdram, g(guest_globals::kSweepMode), lbu(rdram, addiu(slot, kVariant)));
        call(rdram, ctx, func_800C59A8);
    }
    if (kind() == 5) {
        const int64_t variant = lbu(rdram, addiu(slot, kVariant));
        // Variants 0, 1 and 2 play effects 2, 3 and 4 on passing frames 60, 80 and 100.
        if (variant <= 2 && crosses(60 + 20 * variant)) {
            objects::play_effect(rdram, ctx, 2 + variant);
        }
        if (variant == 2 && crosses(150)) {
            field_event(rdram, ctx, slot, 0, 3);
        }
    }
    if (kind() == 6) {
        // Runs after orient, so the moved place shows from the next step, while the event below
        // already uses it.
        for (int16_t k = 0; k < 3; ++k) {
            const int64_t at = addiu(slot, static_cast<int16_t>(kFiguresColumn + 2 * k));
            sh(rdram, at, addu(lh(rdram, at), mult(lh(rdram, addiu(slot, static_cast<int16_t>(kDrift + 2 * k))), step).lo));
        }
        if (crosses(45)) {
            call(rdram, ctx, func_800AE5EC);
            field_event(rdram, ctx, slot, 0, lbu(rdram, g(kDiscRadii)));
        }
    }
    if (kind() == 4 && crosses(137)) {
        variant_explosion(rdram, ctx, slot);
    }

    // orient left its first rotation in this matrix, so it is reset before drawing.
    call(rdram, ctx, func_800D3F00, g(kFiguresModelMatrix));
    if (lh(rdram, g(guest_globals::kPlayerCount)) == 2) {
        const float mirror = lh(rdram, addiu(current_record(rdram), kFiguresPlayerNumber)) == 1 ? 1.0f : -1.0f;
        call(rdram, ctx, func_800D4510, g(kFiguresModelMatrix), figures_bits(mirror), figures_bits(1.0f), figures_bits(1.0f));
    }
    // The model is advanced by the difference between the slot's frame and its own; a nonzero
    // result means it has played out.
    const int64_t done = call(rdram, ctx, func_8002D93C, model, subu(frame, lw(rdram, addiu(model, kModelFrame))),
                              g(kFiguresModelMatrix), g(kFiguresPlacementMatrix));
    if (done == 0) {
        return;
    }
    switch (kind()) {
        case 7: call(rdram, ctx, func_800C5F94); break;
        case 3: call(rdram, ctx, func_800ADCF0, current_record(rdram)); break;
        case 5: call(rdram, ctx, func_800ADBE4, current_record(rdram)); break;
        case 4:
            if (lh(rdram, g(guest_globals::kPlayerCount)) == 2) {
                variant_explosion(rdram, ctx, slot);
            }
            break;
        default: break;
    }
    // Comes last because the kind-4 ending still reads the owner. The player's busy mark stays up
    // until the next func_800B8D40 call.
    sb(rdram, addiu(slot, kFiguresOwner), 0);
}

// Empties the figure ring and both players' figure marks.
void func_800B903C(uint8_t* rdram, recomp_context*) {
    for (const uint32_t record : kFiguresPlayerRecords) {
        sb(rdram, g(record + kFigureRan), 0);
    }
    sb(rdram, g(guest_globals::kFigureNext), 0);
    // Clearing the owner is enough: the other fields are rewritten when a spawn takes the slot.
    for (int16_t i = 0; i < 8; ++i) {
        sb(rdram, g(guest_globals::kFigureSlots + static_cast<uint32_t>(kFiguresSlotSize * i + kFiguresOwner)), 0);
    }
}

// v0 = 1 when the current player is busy with a figure or another activity.
void func_800B9090(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, record_busy(rdram, current_record(rdram), false) ? 1 : 0);
}

// v0 = 1 when any player is busy (state bytes counted too).
void func_800B9134(uint8_t* rdram, recomp_context* ctx) {
    const int64_t players = lh(rdram, g(guest_globals::kPlayerCount));
    // The stage model counts only with one player, and the second record is read only with two.
    // The records are addressed directly, so the result does not depend on who is current.
    bool busy = (players == 1 && lbu(rdram, g(guest_globals::kStageModelActive)) != 0) ||
                record_busy(rdram, g(kFiguresPlayerRecords[0]), true) ||
                (players == 2 && record_busy(rdram, g(kFiguresPlayerRecords[1]), true));
    set_v0(ctx, busy ? 1 : 0);
}

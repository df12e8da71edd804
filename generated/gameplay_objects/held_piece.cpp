// The once-a-frame step of the piece the player points at and carries: choosing the piece,
// arming the target, moving the piece under the cursor with the moves counter, the drop rule of
// game mode 5, snapping the second cursor and marking a piece over ordinary blocks. No arguments.
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::objects;

namespace {

// Runs one step of a small state machine kept in the play record. The step picks a piece from the
// slot or from under the cursor, finds its resting layer, and arms a target when the piece is held
// and stands there. An armed piece is taken off the field, tried at the cursor's place, and either
// put down there or returned to the target with the cursor pulled back. Halfword 11090 is the hold
// flag and 11092 the armed state: 0 unarmed, 1 armed, 2 after a mode 5 drag. Target and saved
// cursor must change together, since a failed move relies on both.
constexpr uint32_t kKind9Base = 0x80135AD0;

// View of one play record with no storage of its own: the setters write straight to guest memory,
// so called routines see each change at once. The record address is taken once and used for the
// whole step.
struct Held {
    uint8_t* rdram;
    recomp_context* ctx;
    int64_t record;

    int64_t half(int16_t offset) const { return lh(rdram, addiu(record, offset)); }
    void set_half(int16_t offset, int64_t v) const { sh(rdram, addiu(record, offset), v); }
    int64_t word(int16_t offset) const { return lw(rdram, addiu(record, offset)); }
    void set_word(int16_t offset, int64_t v) const { sw(rdram, addiu(record, offset), v); }
    int64_t tx() const { return half(11106); }
    int64_t ty() const { return half(11108); }
    int64_t tl() const { return half(11110); }
    // In this step save_cursor follows each call, which keeps the saved cursor matched to the
    // target for a later restore_cursor.
    void set_target(int64_t x, int64_t y, int64_t z) const {
        set_half(11106, x);
        set_half(11108, y);
        set_half(11110, z);
    }
    void save_cursor() const {
        set_word(11064, word(11056));
        set_word(11068, word(11060));
    }
    // Writes the saved place to both cursor pairs, 11056/11060 and 11048/11052, so that neither is
    // left at the refused position.
    void restore_cursor() const {
        set_word(11056, word(11064));
        set_word(11060, word(11068));
        set_word(11048, word(11064));
        set_word(11052, word(11068));
    }
    int64_t slot_record(int64_t slot) const {
        return lw(rdram, addu(g(guest_globals::kObjectTable), sll(slot, 2)));
    }
    // Counts a move from the target to (x, y): one per changed coordinate, the second only while
    // moves are left.
    void count_move(int64_t x, int64_t y) const {
        const bool column = x != tx();
        const bool row = y != ty();
        int64_t moves = half(9672);
        if (column || row) {
            moves = h16(moves - 1);
        }
        if (column && row && moves != 0) {
            moves = h16(moves - 1);
        }
        set_half(9672, moves);
        if (lh(rdram, g(guest_globals::kGameMode)) == 4 && moves <= 0) {
            set_half(9136, 1);
        }
    }
    // Used when the piece could not be taken off the field. It clears the hold but leaves 11092
    // and the target as they are.
    void end_hold(int64_t piece) const {
        set_half(11090, 0);
        set_half(11102, 0);
        set_half(11104, 0);
        call(rdram, ctx, func_800AB4C8, piece, tx(), ty(), 0);
    }
};

}  // namespace

// The held-piece step of the current play record.
void func_800954FC(uint8_t* rdram, recomp_context* ctx) {
    Held h{rdram, ctx, current_record(rdram)};
    const int64_t mode = lh(rdram, g(guest_globals::kGameMode));
    // In mode 4 an exhausted move count stops the step before a piece is chosen or any state
    // changes.
    if (mode == 4 && h.half(9672) <= 0) {
        return;
    }
    // The origin is the corner of the 3 by 3 mask, one cell before its centre at +8. A cursor word
    // of 26 gives origin 33 & 31 = 1 and centre 2.
    const int64_t ox = (h.word(11056) + 7) & 31;
    const int64_t oy = (h.word(11060) + 7) & 31;
    int64_t piece = 0;
    // When the two slot halfwords agree, the piece is chosen from the field under the cursor; when
    // they differ, slot 9076 dictates it.
    if (h.half(12850) == h.half(9076)) {
        // -1 means no piece is chosen yet; any other value is a slot kept from an earlier call.
        if (h.half(11098) == -1) {
            const int64_t cx = (h.word(11056) + 8) & 31;
            const int64_t cy = (h.word(11060) + 8) & 31;
            const int64_t top = call(rdram, ctx, func_8008A9C4, cx, cy);
            // Also ends the step when the top is layer 0, since func_8009532C accepts only layers
            // 1 to 7.
            if (call(rdram, ctx, func_8009532C, cx, cy, top) == 0) {
                return;
            }
            piece = kind_record(rdram, call(rdram, ctx, func_8008A7EC, cx, cy, top));
            const int64_t kind = lh(rdram, addiu(piece, 2));
            if (kind >= 1 && kind <= 7) {
                return;
            }
            // Stored before the centre check, so the choice survives the early return below and a
            // later call can go on from the slot.
            h.set_half(11098, call(rdram, ctx, func_800AF318, kind));
            // The value the piece's centre cell must hold, by the same base + entry - 1 rule as
            // the fit tests: base 40 and entry 5 give 44. Any other value means the cursor is not
            // on the centre, and the second cursor's two words are passed on to be adjusted.
            const int64_t centre = h16(lh(rdram, piece) + lh(rdram, addiu(piece, 18)) - 1);
            if (call(rdram, ctx, func_8008A7A0, ox + 1, oy + 1, top) != centre) {
                call_with_stack(rdram, ctx, func_80093808, {ox + 1, oy + 1, top, addiu(h.record, 11048)},
                                {addiu(h.record, 11052)});
                return;
            }
        } else {
            piece = h.slot_record(h.half(11098));
        }
    } else {
        piece = h.slot_record(h.half(9076));
        h.set_half(11098, h.half(9076));
    }

    int64_t rest = call(rdram, ctx, func_8008AD1C, piece, ox, oy);
    // Keeps the layer within 0 to 7 before it is used as a position: -1 becomes 0 and 9 becomes 7.
    rest = rest < 0 ? 0 : (rest > 7 ? 7 : rest);
    int64_t layer = rest;
    int64_t mode5 = 0;

    // With byte 8634 set, a hold ends as soon as one of the piece's cells at its resting place is
    // in the block list.
    if (h.half(11090) != 0 && lbu(rdram, addiu(h.record, 8634)) != 0 &&
        call(rdram, ctx, func_800953CC, piece, ox, oy, rest) != 0) {
        h.set_half(11090, 0);
    }
    if (h.half(11090) == 0) {
        h.set_half(11092, 0);
    } else {
        // Taken before arming can change 11092, because only a piece that entered this call in
        // state 2 may have its cursor pulled back below.
        const int64_t state = h.half(11092);
        if (h.half(11104) != 0) {
            h.set_half(9382, 1);
            h.set_half(9380, 1);
        }
        if (h.half(11092) == 0) {
            // The target is set even if the presence test then fails, so the mode 5 test below
            // compares against the current place.
            h.set_target(ox, oy, rest);
            h.save_cursor();
            if (call(rdram, ctx, func_800924E0, piece, ox, oy, rest) == 0) {
                h.set_half(11092, 0);
            } else {
                h.set_half(11092, 1);
                LocalRecord position(rdram, ctx);
                sh(rdram, addiu(position.address(), 10), ox);
                sh(rdram, addiu(position.address(), 12), oy);
                sh(rdram, addiu(position.address(), 14), rest);
                // A result of 0 means an entry was found, with its index left in halfword 11088;
                // -1 excludes no entry from the search.
                if (call(rdram, ctx, func_800923A0, position.address(), -1) == 0) {
                    const int64_t index = h.half(11088);
                    const int64_t entry = entry_address(h.record, index);
                    // Bit 0x400 is set on entries created as special. Those, and all entries in
                    // mode 4, cannot be picked up, so both the arming and the hold are cancelled.
                    if ((lh(rdram, addiu(entry, 6)) & 0x400) || mode == 4) {
                        h.set_half(11092, 0);
                        h.set_half(11090, 0);
                    } else {
                        // The entry is released because its piece is about to move; 11104
                        // remembers this so that func_8008E244 runs again at the piece's place
                        // below.
                        call(rdram, ctx, func_80092238, h.record, index);
                        h.set_half(11104, 1);
                    }
                }
            }
        }
        // True when nothing is armed or when both the target and the resting place are on layer 0,
        // so a piece armed on a higher layer keeps its state.
        const bool mode5_case = h.half(11092) == 0 || (h.tl() == 0 && rest == 0);
        if (mode == 5 && lh(rdram, g(guest_globals::kStageTheme)) == 4 && mode5_case) {
            mode5 = 0;
            if (rest == 0 && lh(rdram, addiu(piece, 2)) == 33) {
                LocalRecord owner(rdram, ctx);
                for (int r = 0; r < 3 && mode5 == 0; ++r) {
                    for (int c = 0; c < 3 && mode5 == 0; ++c) {
                        if (mask_entry(rdram, piece, r, c) == 0) {
                            continue;
                        }
                        // Coordinates may run past 31 here because the callee wraps them: ox 31
                        // and r 2 give 33, which it reads as 1.
                        call(rdram, ctx, func_80093214, owner.address(), ox + r, oy + c, 0);
                        const int64_t kind = lh(rdram, addiu(owner.address(), 4));
                        // The origin must equal the target, so the cursor has to overlap the very
                        // piece being dragged and not another one of kinds 10 to 13.
                        if (kind >= 10 && kind <= 13 && lh(rdram, addiu(owner.address(), 10)) == h.tx() &&
                            lh(rdram, addiu(owner.address(), 12)) == h.ty()) {
                            mode5 = 1;
                        }
                    }
                }
            }
            // Replaces the arming result: without a match the state drops to 0 and the ordinary
            // move below is skipped.
            h.set_half(11092, mode5);
        }
        // A held piece moves from its target's layer, not from the resting layer found under the
        // cursor.
        layer = h.tl();
        if (state == 2 && mode5 == 0) {
            h.restore_cursor();
        }
    }

    if (h.half(11092) != 0 && mode5 == 1 && rest == 0) {
        if (lh(rdram, g(guest_globals::kPlayerCount)) == 1) {
            h.set_half(9236, 0x429B);
        }
        // State 2 lets the next call recognise a drag, so that it can pull the cursor back if the
        // overlap is lost.
        h.set_half(11092, 2);
        int64_t dropped = 0;
        {
            LocalRecord owner(rdram, ctx);
            call(rdram, ctx, func_80093214, owner.address(), h.tx(), h.ty(), h.tl());
            // The dragged piece is looked up from the field at the target; it is not the kind 33
            // piece the player holds.
            dropped = kind_record(rdram, lh(rdram, addiu(owner.address(), 4)));
        }
        if (call(rdram, ctx, func_8008CE04, dropped, h.tx(), h.ty(), h.tl()) == 0) {
            h.end_hold(dropped);
            return;
        }
        bool moved = false;
        if (call(rdram, ctx, func_80093188, dropped, ox, oy, layer) != 0) {
            // The piece goes back to its old place before func_80093400 works on that place; only
            // then does the target move.
            call(rdram, ctx, func_8008B830, dropped, h.tx(), h.ty(), h.tl());
            call(rdram, ctx, func_80093400, h.tx(), h.ty(), h.tl(), lh(rdram, g(kKind9Base)));
            h.set_target(ox, oy, layer);
            h.save_cursor();
            moved = true;
        } else {
            h.restore_cursor();
        }
        // Serves both outcomes: after a successful test the target is the new place, after a
        // refusal it is still the old one.
        call(rdram, ctx, func_8008B830, dropped, h.tx(), h.ty(), h.tl());
        if (moved) {
            call(rdram, ctx, func_800AB4C8, h.slot_record(h.half(9076)), h.tx(), h.ty(), 0);
        }
    }

    if (h.half(11092) != 0 && layer != 0 && mode5 == 0) {
        // Copies of the old place, needed by undo and the move calls while the record's target may
        // be rewritten.
        const int64_t tx = h.tx(), ty = h.ty(), tl = h.tl();
        // Read before the piece is taken off, so the same flags can go with it to the new place or
        // back to the old one.
        int64_t flags = call(rdram, ctx, func_8008AFC8, piece, tx, ty, tl);
        // With all three marks set, the entry there is released and the piece placed again, after
        // which only the 0x40 mark is carried on.
        if ((flags & 0xE0) == 0xE0) {
            call(rdram, ctx, func_80092454, piece, tx, ty, tl);
            flags = 64;
        }
        if (call(rdram, ctx, func_8008CE04, piece, tx, ty, tl) == 0) {
            h.end_hold(piece);
            return;
        }
        const bool diagonal = ox != tx && oy != ty;
        // Valid only while the target is unchanged, since the saved cursor must still belong to
        // (tx, ty).
        auto undo = [&] {
            call_with_stack(rdram, ctx, func_8008D90C, {piece, tx, ty, tl}, {flags});
            play_effect(rdram, ctx, 41);
            h.restore_cursor();
        };
        // One layer down is tried first, so a piece over open space sinks one layer per call: from
        // layer 5 it tries 4. The layer is at least 1 here, so this does not go below 0.
        if (call_with_stack(rdram, ctx, func_80093768, {piece, ox, oy, h16(layer - 1)}, {flags}) != 0) {
            // A diagonal step costs two moves. With one left, the piece is taken off again and
            // returned, and no move is charged.
            if (h.half(9672) == 1 && diagonal) {
                call(rdram, ctx, func_8008CE04, piece, ox, oy, h16(layer - 1));
                undo();
            } else {
                call_with_stack(rdram, ctx, func_800AF424, {piece, tx, ty, tl}, {0, 1});
                h.count_move(ox, oy);
                h.set_target(ox, oy, h16(layer - 1));
                h.save_cursor();
            }
        } else {
            int64_t placed = call_with_stack(rdram, ctx, func_80093648, {piece, ox, oy, layer}, {flags});
            // Only a piece with the 0x40 mark may climb, by one layer and not above 7; layer is
            // updated so that the code below uses the place where it really landed.
            if (placed == 0 && (flags & 0x40) && layer < 7) {
                placed = call_with_stack(rdram, ctx, func_80093648, {piece, ox, oy, h16(layer + 1)}, {flags});
                if (placed != 0) {
                    layer = h16(layer + 1);
                }
            }
            if (placed != 0 && h.half(9672) == 1 && diagonal) {
                call(rdram, ctx, func_8008CE04, piece, ox, oy, layer);
                undo();
            } else if (placed == 0) {
                // If nothing changed, the piece has simply been put back where it was, and no move
                // is counted.
                undo();
            } else if (ox != tx || oy != ty || layer != tl) {
                h.count_move(ox, oy);
                if (tl < 2) {
                    call(rdram, ctx, func_800AB4C8, piece, tx, ty, 0);
                }
                if (layer > 0) {
                    call_with_stack(rdram, ctx, func_800AF424, {piece, tx, ty, tl}, {0, 1});
                }
                h.set_target(ox, oy, layer);
                h.save_cursor();
            }
        }
        // Reads the target afresh, which gives the new place after a move and the old one after
        // undo.
        if (h.half(11104) != 0) {
            call(rdram, ctx, func_8008E244, piece, h.tx(), h.ty(), h.tl());
        }
    }

    // Needs the count to equal the piece's halfword +4, the same number the uncovered test
    // compares its covered cells with. This also runs when nothing is held, with layer still the
    // resting layer.
    if (layer != 0 && call(rdram, ctx, func_80092CE4, piece, ox, oy, layer) == lh(rdram, addiu(piece, 4))) {
        call(rdram, ctx, func_8008D34C, piece, ox, oy, layer);
        play_effect(rdram, ctx, 35);
        call(rdram, ctx, func_800C7C2C, piece, ox, oy);
    }
}

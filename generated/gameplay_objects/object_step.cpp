// One step of an object entry whose timer ran out: the clearing action, falling and landing with
// the group check, and the one-shot actions of its type bits. a0 = the entry; v0 = its next timer.
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::objects;

namespace {

// Carries one object entry through a single step and returns how long to wait before the next.
// func_8009423C copies the entry into a Step, rejects kinds outside two ranges, drops an entry
// whose piece no longer stands, and uses up the set-up bits 1, 2, 0x2000 and 0x4000. It then tries
// clearing_action, falling and the 0x200 action in that order, and either of the first two can end
// the step with its own timer. Bit 0x8000 in the local type tells the tail to store a type of 0.
// Whatever must outlast the step is written back to guest memory.
constexpr uint32_t kObjectStepSoundTable = 0x800E6CEC;  // 16 halfwords
// These are addresses of halfwords, not kind numbers. The number is loaded at each comparison, so
// what guest memory holds at that moment decides.
constexpr uint32_t kKindA = 0x80133D2A;       // kind number of the kind-5 record
constexpr uint32_t kKindB = 0x801326E2;       // kind number of the kind-2 record
constexpr uint32_t kKindC = 0x8013DD12;       // kind number of the kind-38 record
constexpr uint32_t kObjectStepPlayStyle = 0x800DFD4C;
constexpr uint32_t kKindFormat = 0x800F0658;
constexpr uint32_t kKindMessage = 0x800F0678;
constexpr uint32_t kFormatBuffer = 0x800F2300;
constexpr int64_t kGroupTypeBits = 0x5595;

// x, y, layer, type and flags are copies taken when the step starts, while half() and rec() read
// guest memory each time. A changed copy that the next step must see also needs a set_half, and a
// set_half alone leaves the copy old: a fall lowers the stored layer but not s.layer.
struct Step {
    uint8_t* rdram;
    recomp_context* ctx;
    int64_t entry, record, piece, x, y, layer, type, flags;

    int64_t half(int16_t offset) const { return lh(rdram, addiu(entry, offset)); }
    void set_half(int16_t offset, int64_t v) const { sh(rdram, addiu(entry, offset), v); }
    int64_t rec(int16_t offset) const { return lh(rdram, addiu(record, offset)); }
    void set_rec(int16_t offset, int64_t v) const { sh(rdram, addiu(record, offset), v); }
    int64_t kind() const { return lh(rdram, addiu(piece, 2)); }
    int64_t cells() const { return lh(rdram, addiu(piece, 4)); }

    // The callers here treat 0 as the piece no longer being at that layer.
    int64_t stands(int64_t z) const { return call(rdram, ctx, func_800924E0, piece, x, y, z); }
    // The result is compared with cells(): equal means the whole piece fits at that layer, fewer
    // means something is in the way.
    int64_t free_cells(int64_t z) const { return call(rdram, ctx, func_80092A14, piece, x, y, z); }
    // Two callers test the returned count, one against record halfword 9666 and one against 3; the
    // other two discard it.
    int64_t group(int64_t z, std::initializer_list<int64_t> words) const {
        return call_with_stack(rdram, ctx, func_800C84C8, {piece, x, y, z}, words);
    }
    void remove_with_effects(int64_t z, int64_t effect, int64_t mode) const {
        call_with_stack(rdram, ctx, func_800C2848, {piece, x, y, z}, {effect, mode});
    }
    void resting_pieces(int64_t z) const {
        call_with_stack(rdram, ctx, func_800AF424, {piece, x, y, z}, {0, half(18)});
    }
    void tally(int64_t amount) const { call(rdram, ctx, func_800CA554, lbu(rdram, addiu(record, 9139)), amount); }
    void timed_sound(int64_t delay) const {
        call(rdram, ctx, func_8007D554, g(kEffectPlayer), g(kEffectTable), 22, delay);
    }
};

int64_t play_style(const uint8_t* rdram) { return lh(rdram, g(kObjectStepPlayStyle)); }

// The clearing action; returns true with `result` set when the step ends here.
bool clearing_action(Step& s, int64_t delay, const int64_t (&sounds)[16], int64_t& result) {
    uint8_t* rdram = s.rdram;
    recomp_context* ctx = s.ctx;
    // Set first, so that a return of false lets the caller's last test end the entry. The path
    // that returns 15 stores a type of its own and keeps the entry going.
    s.type |= 0x8000;
    // A piece that has gone, or bit 0x20, turns the step to the layer above, where a new group is
    // looked for.
    if (s.stands(s.layer) == 0 || (s.type & 0x20)) {
        const int64_t up = h16(s.layer + 1);
        s.set_rec(9668, s.rec(9668) + 1);
        if (s.type & 0x1000) {
            call(rdram, ctx, func_8008BB24, s.piece, s.x, s.y, up);
        }
        const int64_t n = s.group(up, {s.rec(9666), 0, 0, kGroupTypeBits, 1});
        // A large enough group moves the entry up a layer and keeps it alive: with 9666 at 4, a
        // count of 4 passes and 3 does not. The stored 0x2594 contains 4, so the next step clears
        // there, and 0x2000, so func_800C8A8C is asked first. It has neither bit 1 nor 2, so the
        // piece must still stand by then.
        if (n >= s.rec(9666)) {
            s.set_half(18, 1);
            s.set_half(14, up);
            s.set_half(6, 0x2594);
            s.set_half(16, 0);
            call(rdram, ctx, func_8008E244, s.piece, s.x, s.y, up);
            if (call(rdram, ctx, func_800B9090) == 0) {
                play_effect(rdram, ctx, 32);
            }
            result = 15;
            return true;
        }
        if (s.type & 0x1000) {
            call(rdram, ctx, func_8008CE04, s.piece, s.x, s.y, up);
            call_with_stack(rdram, ctx, func_800BCF78, {s.piece, s.x, s.y, up}, {120});
            s.set_rec(452, 1);
            call(rdram, ctx, func_800940F0, s.record);
        }
    } else {
        call(rdram, ctx, func_800C7E5C, s.entry);
        if (play_style(rdram) == 1 && s.half(18) != 0) {
            s.group(s.layer, {16, 1, 0, s.type, 1});
        }
        // A group formed by landing arrives with type bit 0x10, so it passes 1 here even when its
        // flags are 0.
        const int64_t below = ((s.type & 0x10) || s.flags != 0) ? 1 : 0;
        call_with_stack(rdram, ctx, func_80093E50, {s.piece, s.x, s.y, s.layer}, {delay, below, 1, s.half(18)});
        if (s.flags & 0x40) {
            s.set_rec(10986, s.rec(10986) + 1);
            call(rdram, ctx, func_80075698, s.record, s.rec(12888) != 0 ? 3 : 1);
        }
        // The earlier stand test may no longer hold after these calls, so it is repeated before
        // the removal and before 11388 and 10976 count the piece.
        if (s.stands(s.layer) == 0) {
            s.set_half(6, 0);
            result = 0;
            return true;
        }
        if (s.flags == 0) {
            s.remove_with_effects(s.layer, 16, 0);
        } else {
            s.remove_with_effects(s.layer, 31, 1);
        }
        // This total is a 32-bit word, so it cannot go through the halfword helpers.
        const int64_t total = addiu(s.record, 11388);
        sw(rdram, total, lw(rdram, total) + 1);
        s.set_rec(10976, s.rec(10976) + 1);
        s.set_rec(9668, s.rec(9668) - 1);
        const int64_t step = play_style(rdram) == 2 ? 3 : 1;
        // Nothing is tallied below a count of 4, and reaching exactly 4 first adds the low byte of
        // the sum of 10982 and 10984. In play style 2 with flag 0x40, a count going from 3 to 4
        // tallies that sum, then 3, then 3 again.
        if (s.rec(1988) != 0 && s.rec(10976) >= 4) {
            if (s.rec(10976) == 4) {
                s.tally((s.rec(10982) + s.rec(10984)) & 255);
            }
            s.tally(step);
            if (s.flags & 0x40) {
                s.tally(step);
            }
            if (s.flags & 0x20) {
                s.tally(step);
                s.set_rec(10976, s.rec(10976) - 1);
            }
        }
        s.resting_pieces(s.layer);
        // The order of these tests matters: a non-zero half(18) picks from its own sounds, then
        // flag 0x40 wins, and only a plain clear depends on the count.
        if (play_style(rdram) == 1) {
            if (s.half(18) != 0) {
                if (s.type & 0x100) {
                    play_effect(rdram, ctx, 28);
                    s.timed_sound(30);
                } else if (lh(rdram, g(guest_globals::kPlayerCount)) == 1) {
                    play_effect(rdram, ctx, 22);
                }
            } else if (s.flags & 0x40) {
                play_effect(rdram, ctx, 23);
            } else if (s.rec(10976) < s.rec(9666)) {
                play_effect(rdram, ctx, 28);
            } else {
                // The excess over 9666 picks the sound and stops at the table's last entry. With
                // 9666 at 4, a count of 4 plays entry 0, and 19 or more plays entry 15.
                int64_t i = s.rec(10976) - s.rec(9666);
                i = i < 0 ? 0 : (i > 15 ? 15 : i);
                play_effect(rdram, ctx, sounds[i] & 0xFF);
            }
        }
        if (play_style(rdram) == 2) {
            play_effect(rdram, ctx, 28);
        }
    }
    s.set_half(6, s.type);
    return false;
}

// Falling and landing; returns true with `result` set when the step ends here.
bool falling(Step& s, int64_t delay, int64_t& result) {
    uint8_t* rdram = s.rdram;
    recomp_context* ctx = s.ctx;
    if (s.stands(s.layer) == 0) {
        s.set_half(6, 0);
        result = 0;
        return true;
    }
    // The cell probed lies one step along x and y from the entry's position and one layer down.
    // Its removal comes before the fall test, which then sees the layer as it stands afterwards.
    if (s.kind() == lh(rdram, g(kKindA)) &&
        call(rdram, ctx, func_8008A7EC, h16(s.x + 1), h16(s.y + 1), h16(s.layer - 1)) == lh(rdram, g(kKindB))) {
        s.remove_with_effects(h16(s.layer - 1), 31, 0);
        play_effect(rdram, ctx, 24);
    }
    // A piece falls one layer per step and never below layer 1. All its cells must be free in the
    // layer below.
    if (s.layer >= 2 && s.free_cells(h16(s.layer - 1)) == s.cells()) {
        // Looking two layers down tells whether this is the last move, so the landing sound starts
        // with it. A piece at layer 3 that fits at 2 but not at 1 sounds now and lands on the next
        // step.
        if (s.free_cells(h16(s.layer - 2)) < s.cells()) {
            if (s.flags & 0x20) {
                play_effect(rdram, ctx, 1);
            } else if (call(rdram, ctx, func_800B9090) == 0) {
                play_effect(rdram, ctx, 32);
            }
        }
        call_with_stack(rdram, ctx, func_8008D90C, {s.piece, s.x, s.y, h16(s.layer - 1)}, {s.flags});
        if (call(rdram, ctx, func_8008CE04, s.piece, s.x, s.y, s.layer) != 0) {
            s.resting_pieces(s.layer);
        }
        // The stored type keeps bit 8, so the step after this wait of 10 tries to fall again.
        s.set_half(14, s.half(14) - 1);
        result = 10;
        return true;
    }
    // From here the piece has landed. Each return of false below ends the entry through this bit.
    s.type |= 0x8000;
    if (s.kind() == lh(rdram, g(kKindC)) && lh(rdram, g(guest_globals::kStageTheme)) == 7) {
        if (s.layer >= 2) {
            call(rdram, ctx, func_800B839C);
        } else {
            call(rdram, ctx, func_800ADC44, s.record);
            s.set_rec(9136, 1);
            s.set_rec(11100, 1);
            call(rdram, ctx, func_800AC78C, s.x, s.y, 2);
            call(rdram, ctx, func_800AA4B0, 0);
            s.set_rec(12870, s.x);
            s.set_rec(12872, s.y);
            s.set_rec(12874, s.layer);
            call(rdram, ctx, func_800B83FC);
        }
    }
    if (s.kind() == lh(rdram, g(kKindA))) {
        s.remove_with_effects(s.layer, 31, 0);
        play_effect(rdram, ctx, 24);
    }
    if (s.type & 0x20) {
        return false;
    }
    // Fewer than three leaves the piece resting where it landed.
    if (s.group(s.layer, {16, 0, 0, s.type, 2}) < 3) {
        return false;
    }
    if (call(rdram, ctx, func_800C897C, s.piece, s.x, s.y, s.layer) == 0) {
        call(rdram, ctx, func_800C7FC4);
    }
    s.group(s.layer, {16, s.half(18), 3, s.type, 1});
    call(rdram, ctx, func_8008E244, s.piece, s.x, s.y, s.layer);
    // 22 is 0x10 + 4 + 2. Bit 2 lets the next step pass the early stand test and is then removed,
    // and bit 4 leads it into the clearing action.
    s.set_half(6, 22);
    // A delay of 20 gives a timer of 35, or of 50 when half(18) is set, and the sound is given the
    // same 50.
    if (s.half(18) == 0) {
        result = h16(delay + 15);
    } else {
        s.timed_sound(h16(delay + 30));
        result = h16(delay + 30);
    }
    return true;
}

}  // namespace

// One step of object entry a0; v0 = the entry's next timer.
void func_8009423C(uint8_t* rdram, recomp_context* ctx) {
    Step s{rdram, ctx, ctx->gpr[reg::a0], current_record(rdram), 0, 0, 0, 0, 0, 0};
    // The table holds 32-bit pointers, so index 3 reads the word at offset 12.
    s.piece = lw(rdram, addu(g(guest_globals::kObjectTable), sll(s.half(4), 2)));
    s.x = s.half(10);
    s.y = s.half(12);
    s.layer = s.half(14);
    // Read unsigned, so that a stored 0x8000 does not spread into the upper bits.
    s.type = lhu(rdram, addiu(s.entry, 6));
    s.flags = s.half(16);
    int64_t sounds[16];
    for (int i = 0; i < 16; ++i) {
        sounds[i] = lh(rdram, g(kObjectStepSoundTable + 2 * i));
    }

    const int64_t kind = s.kind();
    // Kinds 8 to 31 are refused like those outside 1 to 38. The entry's stored type stays
    // unchanged on this path.
    if (!((kind >= 1 && kind <= 7) || (kind >= 32 && kind <= 38))) {
        // The game stops on a kind that no object entry should name; kept as it is.
        call(rdram, ctx, func_80092238, s.record, s.half(2));
        call(rdram, ctx, func_800D3184, g(kFormatBuffer), g(kKindFormat), kind);
        call(rdram, ctx, func_8002AF20, g(kKindMessage), g(kFormatBuffer));
        set_v0(ctx, 0);
        return;
    }
    // Entries with bit 1 or 2 skip this test, since bit 1 is about to replace the stored layer.
    if ((s.type & 3) == 0 && s.stands(s.layer) == 0) {
        s.set_half(6, 0);
        set_v0(ctx, 0);
        return;
    }
    if (s.type & 3) {
        if (s.type & 1) {
            s.layer = h16(call(rdram, ctx, func_8008AB0C, s.piece, s.x, s.y) - 1);
            s.set_half(14, s.layer);
            s.flags = call(rdram, ctx, func_8008AF00, s.piece, s.x, s.y, s.layer);
            s.set_half(16, s.flags);
        }
        if ((s.type & 0x80) && (call(rdram, ctx, func_8008AF00, s.piece, s.x, s.y, s.layer) & 0x40) == 0) {
            s.set_half(18, 1);
        }
        // The set-up bits are stored back as cleared, so a later step of the same entry does not
        // repeat the work.
        s.type &= ~int64_t{3};
        s.set_half(6, s.type);
    }
    // This has to precede the delay, which is worked out from half(18), and the clearing action,
    // which counts flag 64 (0x40) extra.
    if (s.type & 0x2000) {
        if (call(rdram, ctx, func_800C8A8C, s.piece, s.x, s.y, s.layer) != 0) {
            s.flags = 64;
            s.set_half(16, 64);
            s.set_half(18, 0);
        }
        s.type &= ~int64_t{0x2000};
        s.set_half(6, s.type);
    }
    if (s.type & 0x4000) {
        s.set_rec(9124, 1);
        s.set_rec(11100, 0);
        s.type &= ~int64_t{0x4000};
        s.set_half(6, s.type);
    }
    const int64_t delay = h16(call(rdram, ctx, func_80094030, s.half(18)));
    int64_t result = 0;
    // A return of false falls through, so one step can run several actions if their bits are set
    // together.
    if ((s.type & 0x4) && clearing_action(s, delay, sounds, result)) {
        set_v0(ctx, result);
        return;
    }
    if ((s.type & 0x8) && falling(s, delay, result)) {
        set_v0(ctx, result);
        return;
    }
    if (s.type & 0x200) {
        s.type |= 0x8000;
        if (call(rdram, ctx, func_8008CE04, s.piece, s.x, s.y, s.layer) != 0) {
            call(rdram, ctx, func_8008BB24, s.piece, s.x, s.y, s.layer);
        }
        if (s.layer >= 2 && s.free_cells(h16(s.layer - 1)) == s.cells()) {
            if (s.rec(1988) != 0) {
                s.tally((s.rec(10982) + s.rec(10984)) & 255);
            }
            // Only the stored position moves by 16. The call below still uses the old x and y held
            // in s.
            s.set_half(10, s.half(10) + 16);
            s.set_half(12, s.half(12) + 16);
            call_with_stack(rdram, ctx, func_800AF424, {s.piece, s.x, s.y, h16(s.layer - 1)}, {0, s.half(18)});
        }
    }
    // Storing 0 waits until here because the actions above still test the other bits.
    if (s.type & 0x8000) {
        s.set_half(6, 0);
    }
    set_v0(ctx, 0);
}

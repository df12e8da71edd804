// The computer player's driver: one decision per call, searching for an aim (state 1), steering
// the cursor to it with the D-pad and acting at the leg end (state 0), or wandering (state 2).
// a0 = PlayRecord and a1 = its ComputerPlayer record, or a0 = the ComputerPlayer record alone.
#include <bit>

#include "generated/gameplay_field/computer_player.h"

using namespace gameplay;
using namespace computer;

namespace {

constexpr uint32_t kGaugeThreshold = 0x800F10D0;  // double
constexpr uint32_t kWanderText = 0x800F0878;
constexpr uint32_t kNoPathText = 0x800F08A0;
constexpr uint32_t kCDownText = 0x800F08CC;
constexpr uint32_t kGaugeText = 0x800F08E0;

// Offsets from the PlayRecord, not from the ComputerPlayer record. kTripGate is read as a signed
// byte and the two cursor words as 32-bit values; the others are halfwords.
constexpr int16_t kComputerDriverPlayerNumber = 9138;
constexpr int16_t kNoDecision = 9140;
constexpr int16_t kComputerDriverGaugeLevel = 9238;
constexpr int16_t kComputerDriverPieceSlot = 9076;
constexpr int16_t kTripGate = 1794;
constexpr int16_t kCursorWordX = 11056;
constexpr int16_t kCursorWordY = 11060;
constexpr int16_t kComputerDriverBHeld = 11090;
constexpr int16_t kComputerDriverBHeldCompanion = 11092;
constexpr int16_t kHeldPieceX = 11106;
constexpr int16_t kHeldPieceY = 11108;
constexpr int16_t kHeldPieceLayer = 11110;

constexpr int64_t kComputerDriverRight = 0x0100, kComputerDriverLeft = 0x0200, kComputerDriverDown = 0x0400, kComputerDriverUp = 0x0800;
// Path moves counted in kRepeats: the first eight keep the leg going, the ninth switches to
// wandering.
constexpr int64_t kGivesUpAfter = 9;

void computer_driver_debug_print(uint8_t* rdram, recomp_context* ctx, uint32_t text, int64_t a1 = 0, int64_t a2 = 0, int64_t a3 = 0) {
    call(rdram, ctx, func_80029760, g(text), a1, a2, a3);
}

// One axis of the cursor step: the D-pad bit toward the aim, pressed, and held too when the way
// is at least the tap limit.
void steer(uint8_t* rdram, int64_t c, int64_t d, int64_t toward_lower, int64_t toward_higher) {
    // d is cursor minus aim, so a positive d means the coordinate has to fall.
    if (d == 0) return;
    // Takes the shorter way round the 32-cell ring: cursor 30 and aim 2 give 28, which becomes -4,
    // four steps up through 31 and 0. The second test sees the result of the first, so 16 turns
    // into -16 and back into 16, and an exact half turn goes toward_lower from either side.
    if (d > 15) d -= 32;
    if (d < -15) d += 32;
    const int64_t bit = d > 0 ? toward_lower : toward_higher;
    const int64_t way = d < 0 ? -d : d;
    if (way >= half(rdram, c, kTapLimit)) or_half(rdram, c, kHeld, bit);
    or_half(rdram, c, kPressed, bit);
}

// Compares the aim with the leg's end, not with the cursor. True means only that no intermediate
// aim is left; the caller still has to steer there.
bool leg_finished(const uint8_t* rdram, int64_t c) {
    return half(rdram, c, kAimX) == half(rdram, c, kEndX) && half(rdram, c, kAimY) == half(rdram, c, kEndY) &&
           half(rdram, c, kAimLayer) == half(rdram, c, kEndLayer);
}

void press_and_hold_b(uint8_t* rdram, int64_t c) {
    or_half(rdram, c, kPressed, kButtonB);
    or_half(rdram, c, kHeld, kButtonB);
}

// A random offset from (n, base): at least one of dx, dy is non-zero.
struct Offset {
    int64_t dx, dy;
};
int64_t computer_driver_draw(uint8_t* rdram, recomp_context* ctx, int64_t n) { return call(rdram, ctx, func_80081E90, n); }
int64_t signed_draw(uint8_t* rdram, recomp_context* ctx, int64_t n, int64_t base) {
    // The base is added before the sign is drawn, so it widens the offset in both directions. The
    // size is drawn first and the sign second; swapping them changes which random number serves
    // which purpose.
    const int64_t v = h16(computer_driver_draw(rdram, ctx, n) + base);
    return computer_driver_draw(rdram, ctx, 100) < 50 ? h16(-v) : v;
}
Offset wander_offset(uint8_t* rdram, recomp_context* ctx, int64_t n, int64_t base) {
    Offset o{0, 0};
    if (computer_driver_draw(rdram, ctx, 100) < 50) o.dx = signed_draw(rdram, ctx, n, base);
    // With dx still 0 the y offset is forced, and the short circuit then skips the 50 in 100 draw
    // as well.
    if (o.dx == 0 || computer_driver_draw(rdram, ctx, 100) < 50) o.dy = signed_draw(rdram, ctx, n, base);
    return o;
}

}  // namespace

// Cursor step: presses (and holds) the D-pad toward the aim; v0 0 when the cursor is on it.
void func_800B223C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t c = ctx->gpr[reg::a0];
    // The wrapped aim is written back to the record, so 33 is stored as 1 and -1 as 31 before it
    // is compared with the cursor.
    set_half(rdram, c, kAimX, half(rdram, c, kAimX) & 31);
    set_half(rdram, c, kAimY, half(rdram, c, kAimY) & 31);
    // Only the column counts here; the layer plays no part in having arrived.
    if (half(rdram, c, kAimX) == half(rdram, c, kCursorX) && half(rdram, c, kAimY) == half(rdram, c, kCursorY)) {
        return set_v0(ctx, 0);
    }
    // Right and Down lower the cursor coordinate, Left and Up raise it. Both axes can be pressed
    // in the same call, which moves diagonally.
    steer(rdram, c, half(rdram, c, kCursorX) - half(rdram, c, kAimX), kComputerDriverRight, kComputerDriverLeft);
    steer(rdram, c, half(rdram, c, kCursorY) - half(rdram, c, kAimY), kComputerDriverDown, kComputerDriverUp);
    set_v0(ctx, 1);
}

// Path step: v0 0 already there, 1 the path's first move was pressed with B, 2 no path.
void func_800B241C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t c = ctx->gpr[reg::a0];
    // The result is narrowed to a signed halfword so that the negative "no path" value is
    // recognised; a positive result is itself the button bits of the first move.
    const int64_t r = h16(call(rdram, ctx, func_800B02B4, c));
    if (r < 0) return set_v0(ctx, 2);
    if (r == 0) return set_v0(ctx, 0);
    set_half(rdram, c, kPressed, half(rdram, c, kPressed) | r | kButtonB);
    or_half(rdram, c, kHeld, kButtonB);
    set_v0(ctx, 1);
}

// Arrival drop test: 1 when the block under the aim's centre can be reached for a drop.
void func_800B0A94(uint8_t* rdram, recomp_context* ctx) {
    const int64_t c = ctx->gpr[reg::a0];
    const int64_t layer = half(rdram, c, kAimLayer);
    if (layer >= 7) return set_v0(ctx, 0);
    // The aim is the corner of the piece's area, so its centre lies one cell further in x and y,
    // wrapping from 31 to 0. An empty centre cell rules the drop out.
    const int64_t centre = call(rdram, ctx, func_8008A7A0, (half(rdram, c, kAimX) + 1) & 31,
                                (half(rdram, c, kAimY) + 1) & 31, layer);
    if (h16(centre) == 0) return set_v0(ctx, 0);
    const int64_t piece = piece_of_kind(rdram, half(rdram, c, kKind));
    // The reach test takes the corner itself, not the centre used above.
    const int64_t reach = call(rdram, ctx, func_800B0784, piece, half(rdram, c, kAimX), half(rdram, c, kAimY),
                               half(rdram, c, kAimLayer));
    set_v0(ctx, reach != 0 ? 1 : 0);
}

// Sub-goal pop: takes the top stacked leg, or, with none left, goes back to searching.
void func_800B2674(uint8_t* rdram, recomp_context* ctx) {
    const int64_t p = ctx->gpr[reg::a0], c = ctx->gpr[reg::a1];
    // kSubGoals is the number of stacked legs, so the top one has index count - 1: with 2 stacked,
    // entry 1 is taken and 1 remains.
    if (half(rdram, c, kSubGoals) > 0) {
        const int e = static_cast<int>(half(rdram, c, kSubGoals) - 1);
        set_half(rdram, c, kSubGoals, e);
        set_half(rdram, c, kState, 0);
        // Pairs with from below: stacked field from[k] goes to to[k]. Field 6 holds the action, 0
        // to 2 the aim and 3 to 5 the end. The loop copies six of them and the end layer follows
        // separately, so a change to one array needs the same change in the other.
        const int16_t to[7] = {kAction, kAimX, kAimY, kAimLayer, kEndX, kEndY, kEndLayer};
        const int from[7] = {6, 0, 1, 2, 3, 4, 5};
        for (int k = 0; k < 6; ++k) set_half(rdram, c, to[k], half(rdram, c, sub_goal_field(from[k], e)));
        set_half(rdram, c, kRepeats, 0);
        set_half(rdram, c, to[6], half(rdram, c, sub_goal_field(from[6], e)));
        return;
    }
    set_half(rdram, c, kRepeats, 0);
    // The extra delay is moved to the PlayRecord's countdown and then zeroed, so it is charged
    // once.
    set_half(rdram, p, kNextCountdown, half(rdram, p, kNextCountdown) + half(rdram, c, kExtraDelay));
    set_half(rdram, c, kExtraDelay, 0);
    set_half(rdram, c, kState, 1);
    set_half(rdram, c, kSubGoals, 0);
    set_half(rdram, c, kStrategy, half(rdram, c, kResumeStrategy));
}

// Move step (state 0): steers to the aim, follows a planned path, or acts at the leg end.
void func_800B2724(uint8_t* rdram, recomp_context* ctx) {
    const int64_t p = ctx->gpr[reg::a0], c = ctx->gpr[reg::a1];
    const int64_t action = half(rdram, c, kAction);
    // The aim is still a point on the way. While the cursor step returns 1 it has pressed the
    // D-pad and the call ends; once there, the aim becomes the leg's end, and the next call takes
    // the branches below.
    if (!leg_finished(rdram, c)) {
        set_half(rdram, c, kRepeats, 0);
        if (call(rdram, ctx, func_800B223C, c) == 1) return;
        set_half(rdram, c, kAimX, half(rdram, c, kEndX));
        set_half(rdram, c, kAimY, half(rdram, c, kEndY));
        set_half(rdram, c, kAimLayer, half(rdram, c, kEndLayer));
        if ((half(rdram, c, kAction) & kActionPath) != 0) {
            // A path leg is tested as soon as the intermediate aim is reached. Without a path the
            // player wanders next; otherwise B goes down now and the first path move follows in a
            // later call.
            if (h16(call(rdram, ctx, func_800B02B4, c)) < 0) {
                set_half(rdram, c, kRepeats, 0);
                set_half(rdram, c, kState, 2);
            } else {
                press_and_hold_b(rdram, c);
            }
        }
        return;
    }
    if ((action & kActionPath) != 0) {
        const int64_t r = call(rdram, ctx, func_800B241C, c);
        // Losing the path at this stage goes back to searching with strategy 1, unlike the test
        // above, which leads to wandering.
        if (r == 2) {
            computer_driver_debug_print(rdram, ctx, kNoPathText, h16(half(rdram, c, kCursorX) - half(rdram, c, kAimX)),
                        h16(half(rdram, c, kCursorY) - half(rdram, c, kAimY)),
                        h16(half(rdram, c, kCursorLayer) - half(rdram, c, kAimLayer)));
            set_half(rdram, c, kRepeats, 0);
            set_half(rdram, c, kStrategy, 1);
            set_half(rdram, c, kState, 1);
        } else if (r == 0) {
            call(rdram, ctx, func_800B2674, p, c);
        } else if (r == 1) {
            // Counts path moves over successive calls. The path step has already set the move and
            // B for this call, so even the ninth, which gives up, still sends them.
            const int64_t repeats = h16(half(rdram, c, kRepeats) + 1);
            set_half(rdram, c, kRepeats, repeats);
            if (repeats < kGivesUpAfter) {
                press_and_hold_b(rdram, c);
            } else {
                set_half(rdram, c, kRepeats, 0);
                set_half(rdram, c, kState, 2);
            }
        }
        return;
    }
    set_half(rdram, c, kRepeats, 0);
    if (call(rdram, ctx, func_800B223C, c) == 1) return;
    // The action bits are tested in a fixed order, drop, C-down, then B, and at most one of them
    // acts. A drop whose test fails presses nothing, yet the leg is still popped below.
    if ((action & kActionDrop) != 0) {
        if (call(rdram, ctx, func_800B0A94, c) == 1) {
            or_half(rdram, c, kPressed, kButtonA | kButtonZ);
            set_half(rdram, c, kDropMark, 0);
            // While kActed is set and no held piece supplies the position, the driver takes the
            // cursor from kEmptyX and kEmptyY. A successful search, a trip or a wander clears it.
            set_half(rdram, c, kActed, 1);
        }
    } else if ((action & kActionCDown) != 0) {
        computer_driver_debug_print(rdram, ctx, kCDownText);
        or_half(rdram, c, kPressed, kButtonCDown);
        set_half(rdram, c, kActed, 1);
    } else if ((action & kActionB) != 0) {
        press_and_hold_b(rdram, c);
        set_half(rdram, c, kActed, 1);
    }
    call(rdram, ctx, func_800B2674, p, c);
}

// Wander set-up (state 2): a random leg near the remembered empty column or near the cursor.
void func_800B2488(uint8_t* rdram, recomp_context* ctx) {
    const int64_t c = ctx->gpr[reg::a0];
    if (half(rdram, c, kEmptySeen) != 0 && half(rdram, c, kNearEmpty) != 0) {
        computer_driver_debug_print(rdram, ctx, kWanderText, half(rdram, c, kEmptyX), half(rdram, c, kEmptyY));
        const Offset o = wander_offset(rdram, ctx, 6, 4);
        // The mask wraps in both directions: 30 + 5 gives 3, and 2 - 5 gives 29.
        set_half(rdram, c, kEndX, (half(rdram, c, kEmptyX) + o.dx) & 31);
        set_half(rdram, c, kEndY, (half(rdram, c, kEmptyY) + o.dy) & 31);
    } else {
        const Offset o = wander_offset(rdram, ctx, 8, 8);
        set_half(rdram, c, kEndX, (half(rdram, c, kCursorX) + o.dx) & 31);
        set_half(rdram, c, kEndY, (half(rdram, c, kCursorY) + o.dy) & 31);
    }
    // Used up by one wander; the next one starts from the cursor unless a search or a trip sets
    // the flag again.
    set_half(rdram, c, kNearEmpty, 0);
    set_half(rdram, c, kEndLayer, 0);
    set_half(rdram, c, kAimLayer, 0);
    set_half(rdram, c, kState, 0);
    // Making the aim equal to the end leaves no intermediate point, so the move step steers
    // straight to the end.
    set_half(rdram, c, kAimX, half(rdram, c, kEndX));
    set_half(rdram, c, kAimY, half(rdram, c, kEndY));
}

// Empty-column trip: a leg to the remembered empty column that ends with C-down.
void func_800B263C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t c = ctx->gpr[reg::a0];
    set_half(rdram, c, kAction, kActionCDown);
    set_half(rdram, c, kEndLayer, 0);
    set_half(rdram, c, kAimLayer, 0);
    set_half(rdram, c, kState, 0);
    // Lets a later wander start around this column, provided kEmptySeen is set too.
    set_half(rdram, c, kNearEmpty, 1);
    set_half(rdram, c, kEndX, half(rdram, c, kEmptyX));
    set_half(rdram, c, kAimX, half(rdram, c, kEmptyX));
    set_half(rdram, c, kEndY, half(rdram, c, kEmptyY));
    set_half(rdram, c, kAimY, half(rdram, c, kEmptyY));
}

// One decision of the computer player of PlayRecord a0 (a1 = its ComputerPlayer record).
void func_800B296C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t p = ctx->gpr[reg::a0], c = ctx->gpr[reg::a1];
    // func_800AF09C opens the decision and func_800AF294 closes it on both ways out; a new early
    // return must keep that pair.
    call(rdram, ctx, func_800AF09C, half(rdram, p, kComputerDriverPlayerNumber));
    if (call(rdram, ctx, func_800B9090) != 0 || half(rdram, p, kNoDecision) != 0) {
        call(rdram, ctx, func_800AF294);
        set_half(rdram, c, kPressed, 0);
        return;
    }
    const double gauge = static_cast<double>(100 * half(rdram, p, kComputerDriverGaugeLevel));
    // The guest's eight bytes are reinterpreted as a double; converting the integer by value would
    // give another number.
    const double threshold = std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, g(kGaugeThreshold))));
    const int64_t state = half(rdram, c, kState);
    // A high gauge breaks off a move or a wander and forces a strategy 1 search in this same call.
    // Legs that strategy 1 itself set up are left to run, otherwise they would be restarted at
    // each decision.
    if (gauge >= threshold && (state == 0 || state == 2) && half(rdram, c, kStrategy) != 1) {
        set_half(rdram, c, kState, 1);
        set_half(rdram, c, kStrategy, 1);
        computer_driver_debug_print(rdram, ctx, kGaugeText);
    }

    if (half(rdram, p, kComputerDriverBHeld) != 0 && half(rdram, p, kComputerDriverBHeldCompanion) != 0) {
        set_half(rdram, c, kCursorX, half(rdram, p, kHeldPieceX));
        set_half(rdram, c, kCursorY, half(rdram, p, kHeldPieceY));
        set_half(rdram, c, kCursorLayer, half(rdram, p, kHeldPieceLayer));
    } else if (half(rdram, c, kActed) != 0) {
        set_half(rdram, c, kCursorX, half(rdram, c, kEmptyX) & 31);
        set_half(rdram, c, kCursorY, half(rdram, c, kEmptyY) & 31);
        set_half(rdram, c, kCursorLayer, 0);
    } else {
        // The stored word is 7 cells off the cursor column, on the ring of 32: 28 + 7 = 35 gives
        // 3.
        set_half(rdram, c, kCursorX, (lw(rdram, addiu(p, kCursorWordX)) + 7) & 31);
        set_half(rdram, c, kCursorLayer, 0);
        set_half(rdram, c, kCursorY, (lw(rdram, addiu(p, kCursorWordY)) + 7) & 31);
    }

    // Read after the gauge check, so a forced search takes effect at once, and kept in v, so a
    // step that changes kState does not start a second step in the same call.
    const int64_t v = half(rdram, c, kState);
    // The steps only add bits to these two fields, so buttons of the previous decision would stay
    // down without this.
    set_half(rdram, c, kPressed, 0);
    set_half(rdram, c, kHeld, 0);
    set_half(rdram, c, kStateSeen, v);
    if (v == 0) {
        call(rdram, ctx, func_800B2724, p, c);
    } else if (v == 1) {
        // The object table holds 4-byte addresses, so slot 3 is read at byte 12; the kind is the
        // halfword at +2 of that record.
        const int64_t slot_record = lw(rdram, addu(g(guest_globals::kObjectTable), sll(half(rdram, p, kComputerDriverPieceSlot), 2)));
        set_half(rdram, c, kKind, lh(rdram, addiu(slot_record, 2)));
        if (half(rdram, c, kWanderPermission) != 0 && lb(rdram, addiu(p, kTripGate)) >= 0) {
            call(rdram, ctx, func_800B263C, c);
            set_half(rdram, c, kActed, 0);
        } else {
            const int64_t strategy = half(rdram, c, kStrategy);
            const recomp_func_t searches[3] = {func_800B1310, func_800B16FC, func_800B1D20};
            // Strategies 1 to 3 map to indexes 0 to 2. With any other value no search runs and the
            // state stays 1.
            if (strategy >= 1 && strategy <= 3) {
                call(rdram, ctx, searches[strategy - 1], p, c);
                // State 0 after a search means that it set up a leg.
                if (half(rdram, c, kState) == 0) set_half(rdram, c, kActed, 0);
                if (strategy != 3) {
                    // A failed search of strategy 1 tries 3 next, of strategy 2 tries 1.
                    if (half(rdram, c, kState) == 2 && half(rdram, c, kStrategy) == strategy) {
                        // The switch happens only if the search left kStrategy alone, so its own
                        // choice wins. Failures thus run from 2 to 1 to 3, one search per call,
                        // and a failure of 3 keeps state 2 and wanders next.
                        set_half(rdram, c, kStrategy, strategy == 1 ? 3 : 1);
                        set_half(rdram, c, kState, 1);
                    } else {
                        set_half(rdram, c, kNearEmpty, 1);
                    }
                }
            }
        }
    } else if (v == 2) {
        call(rdram, ctx, func_800B2488, c);
        set_half(rdram, c, kActed, 0);
        // With no action bits the wander leg does nothing on arrival but pop: a stacked leg
        // resumes, or searching starts again.
        set_half(rdram, c, kAction, 0);
    }
    call(rdram, ctx, func_800AF294);
}

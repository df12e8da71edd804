// The gameplay frame's update pass of one player: timers, the landing of the falling piece, the
// end of a chain, sounds, the guide piece, the clocks, the camera, the player's drawing steps,
// speed and level. It leaves the player selected.
#include <bit>

#include "generated/gameplay_drivers/frame_steps.h"
#include "generated/gameplay_objects/objects_kit.h"
#include "generated/system_layer/system_layer.h"

using namespace gameplay;
using namespace gameplay::record;
using system_layer::append_command;

namespace gameplay::frame {

namespace {

constexpr uint32_t kPlayerUpdateMessageHold = guest_globals::kMessagePause;
constexpr uint32_t kPromptState = guest_globals::kStageModelState;
constexpr uint32_t kPlayerUpdateEntryPassEnabled = 0x8013FAF0;
constexpr uint32_t kClockCountsUp = 0x800DFD54;
// The four image values are read from guest memory at run time: kCameraScale as a 64-bit double
// through ld, the others as 32-bit words.
constexpr uint32_t kCameraDivisor = 0x800F1134;   // f32 of the image
constexpr uint32_t kCameraScale = 0x800F1138;     // f64 of the image
constexpr uint32_t kLevelDivisor = 0x800F1168;    // f32 of the image
constexpr uint32_t kTopSpeed = 0x800F116C;        // f32 of the image
constexpr uint32_t kModeTwoPlayer = 0x80131F78;
constexpr uint32_t kPlayerViewport = 0x800E92C8;
// Reloaded into the play clock when mode 2 runs out. speed_and_level divides the same clock by
// 3600 to get minutes, so on that scale this is 1440 minutes.
constexpr int64_t kModeTwoClock = 5184000;

// Record fields, by their offsets in the guest's own terms.
constexpr int16_t kSoundA = 0x2D84;
constexpr int16_t kSoundB = 0x2D88;
constexpr int16_t kGuideSound = 0x2D80;

// Reinterprets the bits and converts nothing: 1.0f becomes 0x3F800000. Guest memory and the
// integer call arguments both carry floats in this form.
uint32_t player_update_bits(float f) { return std::bit_cast<uint32_t>(f); }
float lf(const uint8_t* rdram, int64_t a) { return std::bit_cast<float>(lo32(lw(rdram, a))); }
void sf(uint8_t* rdram, int64_t a, float v) { sw(rdram, a, player_update_bits(v)); }

// The current record's fields, read and written by offset.
class PlayerUpdateRecord {
public:
    // The base address is taken once, so the player must be selected before this is built, and a
    // later change of selection is not followed. The setters are const because they write guest
    // memory, not this object.
    explicit PlayerUpdateRecord(uint8_t* rdram) : rdram_(rdram), base_(current_record(rdram)) {}
    int64_t at(int16_t off) const { return addiu(base_, off); }
    int64_t h(int16_t off) const { return lh(rdram_, at(off)); }
    void set_h(int16_t off, int64_t v) const { sh(rdram_, at(off), v); }
    // Reads unsigned, unlike h(): a byte that holds -1, such as kSpecialLevel at "none", comes
    // back as 255.
    int64_t b(int16_t off) const { return lbu(rdram_, at(off)); }
    void set_b(int16_t off, int64_t v) const { sb(rdram_, at(off), v); }
    int64_t w(int16_t off) const { return lw(rdram_, at(off)); }
    void set_w(int16_t off, int64_t v) const { sw(rdram_, at(off), v); }
    float f(int16_t off) const { return lf(rdram_, at(off)); }
    void set_f(int16_t off, float v) const { sf(rdram_, at(off), v); }
    int64_t address() const { return base_; }

    // Counts the halfword timer down by the frame's step; true when it fired (and is now 0).
    bool count_down(int16_t off, int64_t step) const {
        // A timer of 3 with a step of 2 goes to 1, then to -1, which is stored as 0 and reported.
        // A timer already at 0 would report on every call, so callers test for non-zero first.
        set_h(off, subu(h(off), step));
        if (h(off) < 1) {
            set_h(off, 0);
            return true;
        }
        return false;
    }

private:
    uint8_t* rdram_;
    int64_t base_;
};

int64_t player_update_effect(uint8_t* rdram, recomp_context* ctx, int64_t number) {
    // The handle of the started sound is left in v0, so it has to be read before another call
    // overwrites that register.
    objects::play_effect(rdram, ctx, number);
    return ctx->gpr[reg::v0];
}

int64_t object_of_slot(const uint8_t* rdram, int64_t slot) {
    // Table entries are 4-byte words, so slot 3 is read at +12. There is no range check: a slot of
    // -1 would read the word before the table.
    return lw(rdram, addu(g(guest_globals::kObjectTable), sll(slot, 2)));
}

bool mode_three_or_four(const uint8_t* rdram) { return mode(rdram) == 4 || mode(rdram) == 3; }

void idle_countdown(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r) {
    // 9140 arms the countdown and 9142 holds its time; chain_end sets them to 1 and 120. While
    // 9382 is non-zero the time is held and raised to at least 60, so 20 left becomes 60. A
    // non-zero func_800B9090 only holds it. On expiry 9140 is cleared before the final call, so it
    // fires once per arming.
    if (r.h(9140) == 0) {
        return;
    }
    if (r.h(9382) != 0 || call(rdram, ctx, func_800B9090) != 0) {
        if (r.h(9382) != 0 && r.h(9142) < 60) {
            r.set_h(9142, 60);
        }
    } else if (r.count_down(9142, step(rdram))) {
        r.set_h(9140, 0);
        call(rdram, ctx, func_800AC62C, r.address());
    }
}

void timers(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r) {
    // The request in 9176 becomes a timer of 1, which the next test already runs out at a step of
    // 1 or more, so func_800AC700 is called in this same pass.
    if (r.h(9176) != 0) {
        r.set_h(9176, 0);
        r.set_h(9182, 1);
    }
    if (r.h(9182) != 0 && r.count_down(9182, step(rdram))) {
        call(rdram, ctx, func_800AC700, r.address());
    }
    // Expiry drops the pending bonus at 0x2B04. chain_end does the same and zeroes this timer when
    // a chain closes first.
    if (r.h(11018) != 0 && r.count_down(11018, step(rdram))) {
        call(rdram, ctx, func_800C7BE4);
        r.set_w(0x2B04, 0);
    }
    if (r.h(9400) != 0 && r.count_down(9400, step(rdram))) {
        r.set_h(9398, 0);
        if (r.h(11646) != 0) {
            call(rdram, ctx, func_800ADCF0, r.address());
        }
        r.set_h(11100, 0);
        r.set_h(9124, 1);
        r.set_h(9134, 0);
        r.set_h(9136, 0);
        call(rdram, ctx, func_800B84D0);
        if (mode(rdram) == 9) {
            r.set_h(9076, r.h(12850));
        }
    }
    if (mode_three_or_four(rdram) && r.h(9670) == 0) {
        r.set_h(9382, 0);
    }
}

// Takes a landing entry for the falling piece and fills it; false when all 64 are in use, and
// the request then stays for a later frame.
void land_piece(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r) {
    // The index is checked because it is scaled into a table of 20-byte entries, the last of them,
    // 63, at +1260. Returning here leaves 9394 uncleared, which is what keeps the request alive.
    const int64_t i = call(rdram, ctx, func_800921A8);
    if (i < 0 || i >= 64) {
        return;
    }
    const int64_t e = addu(r.at(kPlacedTable), mult(i, 20).lo);
    // When 12850 equals 9076 the target is whatever already lies under the middle cell (+1, +1) of
    // the 3 x 3 mask. The position is moved to that owner's origin and 9386 takes its slot; with
    // nothing there the slot becomes -1 and the layer 0.
    if (r.h(12850) == r.h(9076)) {
        const int64_t height = call(rdram, ctx, func_8008A9C4, addiu(r.h(9388), 1), addiu(r.h(9390), 1));
        sh(rdram, addiu(e, 14), height);
        if (height != 0) {
            const CellOwner owner = cell_owner(rdram, ctx, addiu(r.h(9388), 1), addiu(r.h(9390), 1), height);
            r.set_h(9388, owner.x);
            r.set_h(9390, owner.y);
            r.set_h(9386, call(rdram, ctx, func_800AF318, owner.kind));
        } else {
            r.set_h(9386, -1);
            r.set_h(9392, 0);
        }
        if (r.h(9386) == -1 && mode(rdram) != 4) {
            call(rdram, ctx, func_8008A6E4);
            call(rdram, ctx, func_800940F0, r.address());
        }
    }
    sh(rdram, addiu(e, 4), r.h(9386));
    // The added 0x20 keeps the flag halfword non-zero; landing() frees an entry whose flags are 0
    // as soon as its timer is below 1. 9394 must be copied here before it is cleared below, which
    // consumes the request.
    sh(rdram, addiu(e, 6), r.h(9394) | 0x20);
    sh(rdram, addiu(e, 10), r.h(9388));
    sh(rdram, addiu(e, 12), r.h(9390));
    sh(rdram, addiu(e, 14), r.h(9392));
    r.set_h(9394, 0);
    // The entry's timer. The loop in landing() runs straight after this function, so the first
    // step is taken off in the same pass: with a step of 2, 10 becomes 8.
    sh(rdram, addiu(e, 8), 10);

    int64_t kind = -1;
    int64_t object = 0;
    // A slot of -1 has no object record to read. The kind then stays -1 and the last branch below
    // releases the entry again.
    if (r.h(9386) >= 0) {
        object = object_of_slot(rdram, r.h(9386));
        // The entry has already stored the earlier 9392 as its layer; this new value goes to the
        // func_800C0308 call below and to later readers of the field.
        r.set_h(9392, addiu(call(rdram, ctx, func_8008AB0C, object, r.h(9388), r.h(9390)), -1));
        kind = lh(rdram, addiu(object_of_slot(rdram, lh(rdram, addiu(e, 4))), 2));
    }
    r.set_h(486, 1);

    if (kind >= 32 && kind <= 38) {
        r.set_h(9670, addiu(r.h(9670), -1));
        r.set_w(0x2C80, addiu(r.w(0x2C80), 1));
        if (mode(rdram) == 4 && r.h(9670) == 0) {
            r.set_h(9134, 1);
        }
        call_with_stack(rdram, ctx, func_800C0308, {object, lh(rdram, addiu(e, 10)), lh(rdram, addiu(e, 12)), r.h(9392)}, {0});
        call(rdram, ctx, func_8008A6E4);
        // In mode 3 the chance is 0, so no non-negative roll can pass and only the count at 0x2C80
        // being exactly 3 can set 9080. Elsewhere a roll below 8 passes as well. Both ways still
        // need 12850 to differ from 9078 and 9076.
        const int64_t chance = mode(rdram) == 3 ? 0 : 8;
        if (players(rdram) == 1 && r.b(12547) == 0) {
            const int64_t roll = call(rdram, ctx, func_80081E90, 100);
            if ((roll < chance || r.w(0x2C80) == 3) && r.h(9078) != r.h(12850) && r.h(12850) != r.h(9076)) {
                r.set_h(9080, r.h(12850));
                player_update_effect(rdram, ctx, 46);
            }
        }
        if (lh(rdram, addiu(e, 4)) >= lh(rdram, g(guest_globals::kKindCount))) {
            call(rdram, ctx, func_80092238, r.address(), lh(rdram, addiu(e, 2)));
            call(rdram, ctx, func_800940F0, r.address());
        }
    } else if (kind < 1 || kind > 7) {
        // Kinds 1 to 7 skip this and keep their entry for landing() to run down; the rest are
        // released at once. Halfword +2 of an entry is passed where landing() passes the entry's
        // index.
        call(rdram, ctx, func_80092238, r.address(), lh(rdram, addiu(e, 2)));
        r.set_h(11100, 0);
    }
}

void landing(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r) {
    // Nothing is processed while 9402 is non-zero, so entry timers stand still as well as new
    // landings.
    if (!((r.h(9382) > 1 || r.h(kPlacedCount) != 0) && r.h(9402) == 0)) {
        return;
    }
    bool lands = true;
    // With 9670 at 0 in modes 3 and 4 no new piece is taken, but entries already in the table
    // still run to their end below.
    if (mode_three_or_four(rdram) && r.h(9670) == 0) {
        r.set_h(9382, 0);
        r.set_h(9124, 0);
        lands = false;
    }
    if ((r.h(9394) & 3) != 0 && lands) {
        land_piece(rdram, ctx, r);
    }
    for (int64_t i = 0; i < 64; ++i) {
        const int64_t e = addu(r.at(kPlacedTable), mult(i, 20).lo);
        if (lh(rdram, e) == 0) {
            continue;
        }
        sh(rdram, addiu(e, 8), subu(lh(rdram, addiu(e, 8)), step(rdram)));
        // An expired entry that still has flags is handed to func_8009423C, whose result becomes
        // its new timer. Flags and timer are read again afterwards, so an entry that this call
        // finishes can be freed in the same pass.
        if (lh(rdram, addiu(e, 8)) < 1 && lh(rdram, addiu(e, 6)) != 0) {
            sh(rdram, addiu(e, 8), call(rdram, ctx, func_8009423C, e));
        }
        if (lh(rdram, addiu(e, 6)) == 0 && lh(rdram, addiu(e, 8)) < 1) {
            if (lh(rdram, addiu(e, 14)) < 2 && mode(rdram) != 4) {
                call(rdram, ctx, func_800AB4C8, object_of_slot(rdram, lh(rdram, addiu(e, 4))), lh(rdram, addiu(e, 10)),
                     lh(rdram, addiu(e, 12)), 0);
            }
            call(rdram, ctx, func_80092238, r.address(), i);
        }
    }
}

void chain_end(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r) {
    // A chain closes when the table is empty, or earlier if 10996 is set. An empty table brings
    // control here on every pass, so the effects below depend on the count in 10976, which is
    // zeroed at the end.
    if (r.h(kPlacedCount) != 0 && r.h(10996) == 0) {
        return;
    }
    call(rdram, ctx, func_800C7B4C, 1);
    r.set_h(9380, 0);
    call(rdram, ctx, func_800C7BE4, 0);
    r.set_h(11018, 0);
    r.set_w(0x2B04, 0);
    r.set_h(9404, 0);
    if (r.h(10976) != 0) {
        if (r.b(1444) == 0) {
            r.set_h(9236, 17050);
        }
        if (mode(rdram) == 4 && r.h(9668) < 1) {
            r.set_h(9140, 1);
            r.set_h(9142, 120);
        }
    }
    // Requires 9140 to be 0, so it does not overlap the countdown that may just have been armed
    // above. The 60 set here runs down in timers(), which then calls func_800AC700.
    if (r.h(9670) == 0 && r.h(9140) == 0 && r.h(9174) == 0 && r.h(kPlacedCount) == 0 && r.h(9672) < 1 &&
        mode(rdram) == 4 && r.h(9182) == 0) {
        r.set_h(9182, 60);
    }
    r.set_h(10996, 0);
    // Kept in a local because the display fields and the best value need it. A count of 6 to 19
    // gets only the func_800941B8 call, and from 20 on effect 42 and a higher special level are
    // added.
    const int64_t c = r.h(10976);
    if (c > 1) {
        if (c > 5) {
            call(rdram, ctx, func_800941B8, 1);
            if (r.h(10976) > 19) {
                player_update_effect(rdram, ctx, 42);
                // The byte store wraps: "none" reads as 255, and 255 + 1 is stored as 0, the first
                // level.
                r.set_b(kSpecialLevel, r.b(kSpecialLevel) + 1);
            }
        }
        // 11028 with its time in 11030 is the number held on display; 10992 with 10994 is a second
        // copy that chain_display() acts on once, after 60.
        r.set_h(11030, 300);
        r.set_h(11028, c);
        r.set_h(10992, c);
        r.set_h(10994, 60);
    }
    // 11384 only ever rises here, so it keeps the largest count seen since it was last reset.
    if (r.h(11384) < c) {
        r.set_h(11384, c);
    }
    if (r.h(11380) < r.h(11382)) {
        r.set_h(11380, r.h(11382));
    }
    if (r.h(10976) != 0) {
        r.set_b(419, 1);
    }
    r.set_h(10986, 0);
    r.set_h(12888, 0);
    r.set_h(10976, 0);
    r.set_h(10980, 0);
    r.set_w(0x2AFC, 0);
}

bool clocks_may_run(const uint8_t* rdram) {
    return lbu(rdram, g(kPlayerUpdateMessageHold)) == 0 && lh(rdram, g(kPromptState)) < 0;
}

void chain_display(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r) {
    if (r.h(12856) != 0) {
        call(rdram, ctx, func_800AB4C8, g(kModeTwoPlayer), 0, 0, 1);
        r.set_h(12856, 0);
    }
    if (!clocks_may_run(rdram)) {
        return;
    }
    if (r.h(10994) > 0) {
        if (r.h(12852) == 0) {
            r.set_h(10994, subu(r.h(10994), step(rdram)));
        }
        // Clearing 10992 makes this fire once per chain. Counts of 20 and more skip func_800C1E38
        // but still play effect 0.
        if (r.h(10994) < 1 && r.h(10992) > 0) {
            if (r.h(10992) < 20) {
                call(rdram, ctx, func_800C1E38);
            }
            r.set_h(10992, 0);
            player_update_effect(rdram, ctx, 0);
        }
    }
    if (r.h(12852) == 0) {
        if (r.h(11030) > 0) {
            r.set_h(11030, subu(r.h(11030), step(rdram)));
        } else {
            // Once the hold time has run out, the displayed number follows the running count
            // again, including back to 0.
            r.set_h(11028, r.h(10976));
        }
    }
}

void previous_frame_copies(const PlayerUpdateRecord& r) {
    // update_player reads 0x2B48 and 0x2B4C before this runs, so it works with the values copied
    // on the pass before.
    r.set_w(0x2B48, r.w(0x2B40));
    r.set_w(0x2B4C, r.w(0x2B44));
    r.set_w(0x2B20, r.w(0x2B18));
    r.set_w(0x2B24, r.w(0x2B1C));
    r.set_w(0x2B30, r.w(0x2B28));
    r.set_w(0x2B34, r.w(0x2B2C));
    // These three widen signed halfwords to words, and the first two sources are crossed: 0x23F0
    // takes 9196 and 0x23F4 takes 9194.
    r.set_w(0x23F0, r.h(9196));
    r.set_w(0x23F4, r.h(9194));
    r.set_w(0x23F8, r.h(9198));
}

void player_update_pulse(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r) {
    if (r.h(9334) == 0) {
        return;
    }
    for (int k = 0; k < 3; ++k) {
        const int64_t s = call(rdram, ctx, func_800D4D00, lhu(rdram, r.at(static_cast<int16_t>(9344 + 2 * k))));
        // The added 0x15550000 equals 32768 x 10922, so a 16-bit s never makes the sum negative.
        // With the 5461 added below, s = -32768 gives 5461, s = 0 gives 10922 and s = 32767 gives
        // 16382.
        const int64_t v = div32(addu(mult(s, 10922).lo, 0x15550000), 0x10000).lo;
        r.set_h(static_cast<int16_t>(9338 + 2 * k), addiu(v, 5461));
    }
    for (int k = 0; k < 3; ++k) {
        const int16_t value = static_cast<int16_t>(9338 + 2 * k);
        // The weight at 9350 + 2k is a fraction of 0x4000. With a value of 10922 and a weight of
        // 8192, 5461 is subtracted and 10923 is left; a weight of 0 gives the full 16384. This
        // loop overwrites what the first one stored.
        const int64_t scaled = div32(mult(r.h(value), r.h(static_cast<int16_t>(9350 + 2 * k))).lo, 0x4000).lo;
        r.set_h(value, subu(16384, scaled));
    }
}

void looping_sounds(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r) {
    const int64_t kind = r.b(kSweepKind);
    if (kind == 0) {
        release_sound(rdram, r.address(), kSoundA);
        release_sound(rdram, r.address(), kSoundB);
        return;
    }
    // A status byte of 0 means the sound is not playing. Setting it to 1 after the start stops the
    // effect from being started again on the next pass. Kind 3 uses sound A until the sweep has
    // started and sound B from then on.
    if (lbu(rdram, sound_status_address(rdram, r.address(), kSoundA)) == 0 && kind == 3 && r.b(kSweepStarted) == 0) {
        r.set_w(kSoundA, player_update_effect(rdram, ctx, 36));
        sb(rdram, sound_status_address(rdram, r.address(), kSoundA), 1);
    }
    if (lbu(rdram, sound_status_address(rdram, r.address(), kSoundB)) == 0) {
        if (kind == 3 && r.b(kSweepStarted) != 0) {
            r.set_w(kSoundB, player_update_effect(rdram, ctx, 37));
        }
        if (kind == 1) {
            r.set_w(kSoundB, player_update_effect(rdram, ctx, 49));
        }
        sb(rdram, sound_status_address(rdram, r.address(), kSoundB), 1);
    }
}

void guide_piece(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r) {
    if (r.h(11090) == 0) {
        // The status has to be cleared through the old handle before the dummy handle replaces it,
        // otherwise the write would land on the dummy's byte.
        sb(rdram, sound_status_address(rdram, r.address(), kGuideSound), 0);
        r.set_w(kGuideSound, g(guest_globals::kDummySoundHandle));
        sb(rdram, g(guest_globals::kDummySoundStatus), 0);
    } else {
        if (r.h(9076) == -1) {
            r.set_h(11090, 0);
            r.set_h(11102, 0);
            r.set_h(11104, 0);
        } else {
            call(rdram, ctx, func_800954FC);
        }
        if (lbu(rdram, sound_status_address(rdram, r.address(), kGuideSound)) == 0 && players(rdram) == 1) {
            r.set_w(kGuideSound, player_update_effect(rdram, ctx, 26));
            sb(rdram, sound_status_address(rdram, r.address(), kGuideSound), 1);
        }
    }
    // These are lambdas so that each use reads the record again; the guest calls in between may
    // have changed the position.
    const auto x = [&] { return r.h(11106); };
    const auto y = [&] { return r.h(11108); };
    const auto layer = [&] { return r.h(11110); };
    if (r.h(11090) == 0) {
        if (r.h(11098) == -1) {
            r.set_h(11102, 0);
        }
        if (r.h(11102) != 0 && r.h(11104) == 0) {
            const int64_t o = object_of_slot(rdram, r.h(11098));
            if (call(rdram, ctx, func_80092A14, o, x(), y(), addiu(layer(), -1)) >= lh(rdram, addiu(o, 4))) {
                call_with_stack(rdram, ctx, func_80093C08, {o, x(), y(), layer()}, {1064, 15, player_update_bits(0.0f), player_update_bits(0.0f)});
            }
        }
    }
    if (r.h(11104) != 0) {
        // Drops any landing request still waiting, so the guide piece's placement takes its place.
        r.set_h(9394, 0);
        r.set_h(11104, 0);
        const int64_t o = object_of_slot(rdram, r.h(11098));
        const int64_t placed =
            call_with_stack(rdram, ctx, func_800C84C8, {o, x(), y(), layer()}, {r.h(9666), 0, 0, 2070, 2});
        int64_t a = 512;
        int64_t b = 60;
        int64_t flag = 0;
        if (placed >= r.h(9666)) {
            r.set_h(10984, addiu(r.h(10984), 1));
            r.set_h(12888, 1);
            flag = 1;
            b = 0;
            call(rdram, ctx, func_800941B8, 3);
            r.set_h(11400, addiu(r.h(11400), 1));
            call(rdram, ctx, func_80075C60, addiu(r.h(9138), -1));
            // The chain bonus is capped before it is added to the chain level, so the sum passed
            // on stays at 19 or less while the level keeps to its cap of 9.
            if (r.h(10984) > 10) {
                r.set_h(10984, 10);
            }
            call(rdram, ctx, func_800CA554, r.b(9139), addu(r.h(10984), r.h(10982)) & 0xFF);
            a = 2070;
        }
        call_with_stack(rdram, ctx, func_80093C08, {object_of_slot(rdram, r.h(11098)), x(), y(), layer()}, {a, b, 1, flag});
    }
    // The slot lasts for one pass: unless it is set again, the next pass with 11090 at 0 finds -1
    // and drops 11102.
    r.set_h(11098, -1);
    if (r.h(11102) != 0) {
        if (lh(rdram, g(guest_globals::kPlayOption)) == 2) {
            // The kind is looked up at the middle cell of the 3 x 3 mask. If three of it form a
            // line, the group is collected with schedule 1 and a minimum of 0, so size never
            // blocks removal; under this play option func_800C84C8 leaves out members that share
            // neither x nor y with the start.
            const int64_t k = call(rdram, ctx, func_8008A7EC, addiu(x(), 1), addiu(y(), 1), layer());
            const int64_t o = kind_record(rdram, k);
            if (call_with_stack(rdram, ctx, func_800C8E24, {o, x(), y(), layer()}, {3}) != 0) {
                call_with_stack(rdram, ctx, func_800C84C8, {kind_record(rdram, k), x(), y(), layer()}, {16, 1, 0, 22, 1});
            }
        }
        r.set_h(11102, 0);
    }
}

void play_clocks(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r) {
    if (r.h(9126) != 0 || lh(rdram, g(guest_globals::kResultState)) != 0 || lh(rdram, g(guest_globals::kOverlayState)) != 0 ||
        r.h(9174) != 0 || r.h(9176) != 0) {
        return;
    }
    const int64_t ticks = lw(rdram, g(guest_globals::kRetraceTicks));
    if (clocks_may_run(rdram)) {
        const int64_t m = mode(rdram);
        if (m == 5 || m == 7 || (m == 4 && lh(rdram, g(kClockCountsUp)) != 0)) {
            r.set_w(kPlayClock, addu(r.w(kPlayClock), ticks));
        }
        if (m == 4) {
            r.set_w(0x2404, 0);
        } else if (m == 3) {
            r.set_w(0x2404, r.w(0x240C));
        } else if (r.b(1444) == 0 && r.h(kPlacedCount) == 0) {
            // 9184 delays the growth of 0x2408: it is run down to 0 first, and only later passes
            // add to it. With a step of 2 and a rate of 3.0 each such pass adds 6.0.
            if (r.h(9184) != 0) {
                r.set_h(9184, subu(r.h(9184), step(rdram)));
                if (r.h(9184) < 0) {
                    r.set_h(9184, 0);
                }
            } else if (m != 12) {
                r.set_f(0x2408, r.f(0x2408) + static_cast<float>(step(rdram)) * r.f(0x3254));
            }
        }
    }
    if (mode(rdram) == 2) {
        if (lh(rdram, g(kPromptState)) < 0) {
            r.set_w(kPlayClock, subu(r.w(kPlayClock), ticks));
        }
        if (r.w(kPlayClock) < 0) {
            r.set_w(kPlayClock, 0);
        }
        // The end of time waits until the table is empty. Reloading the clock and setting the
        // overlay state keep this from repeating on the next pass, since a non-zero overlay state
        // returns at the top.
        if (r.w(kPlayClock) == 0 && r.h(kPlacedCount) == 0) {
            call(rdram, ctx, func_800AA4B0, 0);
            r.set_w(kPlayClock, kModeTwoClock);
            sh(rdram, g(guest_globals::kOverlayState), 1);
        }
    }
    if (r.h(11646) == 0) {
        // -1 marks this as done, so the block runs once until 11646 returns to 0.
        r.set_h(11646, -1);
        r.set_h(9182, 60);
        call(rdram, ctx, func_800ADBC0, r.address());
    }
}

void camera(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r, const CameraSlots& slots) {
    const float height = static_cast<float>(static_cast<int32_t>(subu(31000, r.h(9238))));
    // Blends linearly from 0x2454 at height 0 to 4096 when the height equals the divisor.
    r.set_f(0x2420, r.f(0x2454) + height * (4096.0f - r.f(0x2454)) / lf(rdram, g(kCameraDivisor)));
    if (mode_three_or_four(rdram)) {
        // Closes one sixteenth of the gap on each pass: from 0 towards 160 the first move is 10,
        // the next 9.375. The other modes use a forty-eighth.
        r.set_f(0x243C, r.f(0x243C) + (r.f(0x2440) - r.f(0x243C)) / 16.0f);
    } else {
        const double scale = std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, g(kCameraScale))));
        const float target = static_cast<float>(static_cast<double>(r.f(0x2420)) * static_cast<double>(r.h(9284)) *
                                                static_cast<double>(r.f(0x2400)) * scale);
        r.set_f(0x243C, r.f(0x243C) + (target - r.f(0x243C)) / 48.0f);
    }
    // Added to the z of both eye and target, so the view moves up or down without tilting.
    const float lift = r.f(0x243C);
    call_with_stack(rdram, ctx, func_800D5CE8,
                    {slots.look_at, r.w(0x2418), r.w(0x241C), player_update_bits(r.f(0x2420) + lift)},
                    {r.w(0x2424), r.w(0x2428), player_update_bits(r.f(0x242C) + lift), r.w(0x2430), r.w(0x2434), r.w(0x2438)});
    // Moves x and y of the target 4 towards zero. Both tests can apply in turn: 3 becomes -1 and
    // then 3 again, so the loop below is what brings values within 4 of zero to rest.
    for (const int16_t off : {int16_t{0x2424}, int16_t{0x2428}}) {
        if (r.f(off) > 0.0f) {
            r.set_f(off, r.f(off) - 4.0f);
        }
        if (r.f(off) < 0.0f) {
            r.set_f(off, r.f(off) + 4.0f);
        }
    }
    for (const int16_t off : {int16_t{0x2424}, int16_t{0x2428}}) {
        if (r.f(off) > -4.0f && r.f(off) < 4.0f) {
            r.set_f(off, 0.0f);
        }
    }
    // The eye takes the new x and y only after the look-at call, so they show on the next pass.
    r.set_w(0x2418, r.w(0x2424));
    r.set_w(0x241C, r.w(0x2428));
    call(rdram, ctx, func_800D4EBC, slots.rotation, r.w(0x2448), r.w(0x244C), r.w(0x2450));
}

void drawing_steps(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r) {
    for (const recomp_func_t fn : {func_800A348C, func_800C090C, func_800C0EE8, func_800BABB4, func_800BBCA4}) {
        vertex_step(rdram, ctx, fn, false);
    }
    vertex_step(rdram, ctx, func_800BD418, true);

    if (r.b(kTimedPhaseKind) != 0) {
        const int64_t left = (r.b(kTimedPhaseTimer) - step(rdram)) & 0xFF;  // wraps as the byte does
        r.set_b(kTimedPhaseTimer, left);
        // Ends when no more than one step is left, ahead of zero: a timer of 4 with a step of 2
        // leaves 2 and finishes now.
        if (step(rdram) >= left) {
            r.set_b(kTimedPhaseTimer, 0);
            r.set_b(kSpecialLevel, 255);
            if (r.h(11646) > 0) {
                call(rdram, ctx, func_800C67E4);
            } else {
                r.set_b(kTimedPhaseKind, 0);
            }
        }
    }
    if (r.h(kCountdown) != 0) {
        // Compared before subtracting, so the countdown never drops below zero. With 3 and a step
        // of 2 it goes to 1, and the next pass passes that 1 to func_800C5254.
        if (step(rdram) < r.h(kCountdown)) {
            r.set_h(kCountdown, subu(r.h(kCountdown), step(rdram)));
        } else {
            call(rdram, ctx, func_800C5254, r.h(kCountdown));
            r.set_h(kCountdown, 0);
        }
    }
    // Offset 4724 is kBlastActive. It is read after the countdown, so a change made by that call
    // takes effect in this pass.
    if (r.b(4724) != 0) {
        vertex_step(rdram, ctx, func_800C4EBC, false);
    }
    call(rdram, ctx, func_800A9DB8);
    vertex_step(rdram, ctx, func_800B3C3C, true);
    vertex_step(rdram, ctx, func_800B4394, false);
    if (r.b(kPlayState) != 0) {
        call(rdram, ctx, func_800C2EF4);
    }
    if (lbu(rdram, g(kPlayerUpdateEntryPassEnabled)) != 0) {
        vertex_step(rdram, ctx, func_800BE974, false);
    }
    vertex_step(rdram, ctx, func_800BF8B0, true);
    if (r.b(1644) != 0) {
        vertex_step(rdram, ctx, func_800BFDA4, true);
    }
    call(rdram, ctx, func_800B4A54);
    if (r.b(419) != 0) {
        call(rdram, ctx, func_800CA584);
    }
    if (r.h(12556) != 0) {
        call(rdram, ctx, func_800B31C8);
    }
}

struct SpeedRow {
    float rate;
    int16_t value;
};
constexpr SpeedRow kSpeedRows[10] = {{1.0f, 480}, {1.0f, 390}, {2.0f, 300}, {2.0f, 300}, {3.0f, 198},
                                     {3.0f, 198}, {3.0f, 198}, {3.0f, 198}, {3.0f, 198}, {3.0f, 198}};
constexpr SpeedRow kLateSpeed = {6.0f, 198};

void speed_and_level(uint8_t* rdram, recomp_context* ctx, const PlayerUpdateRecord& r) {
    if (players(rdram) > 1) {
        const int64_t minutes = h16(div32(r.w(kPlayClock), 3600).lo);
        // A clock of 7300 gives minute 2 and the row {2.0, 300}. Minutes outside 0 to 9 use the
        // late row, which also keeps the index inside the table.
        const SpeedRow row = minutes >= 0 && minutes <= 9 ? kSpeedRows[minutes] : kLateSpeed;
        r.set_f(0x3254, row.rate);
        r.set_h(12880, row.value);
    }
    const int64_t old = r.h(11024);
    r.set_h(11024, trunc_w_s(600.0f * r.f(0x2408) / lf(rdram, g(kLevelDivisor))));
    const int64_t now = r.h(11024);
    // Each threshold fires only on the pass that crosses it, 11 below the steps at 200 and 400.
    if ((now >= 189 && old < 189) || (now >= 389 && old < 389)) {
        player_update_effect(rdram, ctx, 47);
        r.set_b(11692, 1);
    }
    if (now >= 600) {
        r.set_w(0x2408, lw(rdram, g(kTopSpeed)));
        r.set_h(11024, 600);
    }
    // Stores the value as a raw word, not converted to a float.
    const auto rate = [&](int64_t value, bool sound) {
        r.set_w(0x2404, value);
        if (sound) {
            player_update_effect(rdram, ctx, 48);
        }
        call(rdram, ctx, func_80069940);
    };
    // Several steps can be crossed in one pass, and the order makes the last one stand: rising
    // from 150 to 450 ends with 4966172, and falling from 450 to 150 ends with 0.
    if (old < 200 && r.h(11024) > 199) {
        rate(1655390, true);
    }
    if (old < 400 && r.h(11024) > 399) {
        rate(4966172, true);
    }
    if (old >= 400 && r.h(11024) < 400) {
        rate(1655390, false);
    }
    if (old >= 200 && r.h(11024) < 200) {
        rate(0, false);
    }
    if (r.b(12547) != 0) {
        call(rdram, ctx, func_800B2F10, r.address());
    }
}

}  // namespace

int64_t sound_status_address(const uint8_t* rdram, int64_t record, int16_t field) {
    // Two reads: the field holds a handle, and the handle's first word is the address of the
    // status byte. The field must therefore hold a real handle, the dummy one when idle.
    return lw(rdram, lw(rdram, addiu(record, field)));
}

void release_sound(uint8_t* rdram, int64_t record, int16_t field) {
    sb(rdram, sound_status_address(rdram, record, field), 3);
    sw(rdram, addiu(record, field), g(guest_globals::kDummySoundHandle));
    // If the field already held the dummy handle, the 3 above went into the dummy's status, so it
    // is cleared again. This lets looping_sounds() release on every pass.
    sb(rdram, g(guest_globals::kDummySoundStatus), 0);
}

void update_player(uint8_t* rdram, recomp_context* ctx, int64_t n, int64_t block) {
    select_player(rdram, ctx, n);
    call(rdram, ctx, func_800CC408);
    const CameraSlots slots = append_layout(rdram, n, block);
    if (mode(rdram) == 3) {
        append_command(rdram, 0x03800010, kPlayerViewport);
    }
    // Built only after select_player, because it fixes the record address for the steps below.
    const PlayerUpdateRecord r(rdram);
    idle_countdown(rdram, ctx, r);
    // The low 8 bits are the position within a cell. An x of 0x1A40 gives 255 - 64 = 191, while y
    // is passed unreversed.
    call(rdram, ctx, func_800ADD6C, 255 - (r.w(0x2B48) & 0xFF), r.w(0x2B4C) & 0xFF);
    timers(rdram, ctx, r);
    // Landing comes before chain_end, so a chain whose last entry is freed here can close in the
    // same pass.
    landing(rdram, ctx, r);
    chain_end(rdram, ctx, r);
    chain_display(rdram, ctx, r);
    previous_frame_copies(r);
    player_update_pulse(rdram, ctx, r);
    looping_sounds(rdram, ctx, r);
    guide_piece(rdram, ctx, r);
    play_clocks(rdram, ctx, r);
    call(rdram, ctx, func_800AE348);
    append_lights(rdram);
    camera(rdram, ctx, r, slots);
    if (r.b(1444) != 0) {
        r.set_w(0x2404, 0);
        r.set_h(9236, 6200);
    }
    drawing_steps(rdram, ctx, r);
    speed_and_level(rdram, ctx, r);
}

}  // namespace gameplay::frame

// A player's PlayRecord made ready for a game or round: the round counters (player 1 only), the
// timers by game mode, the computer input, the input step's fields, gauge, view and auto-repeat.
#include <bit>
#include <initializer_list>

#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

// Holds the index that the next set-up of player 1 takes: advance_round copies it to kRoundLevel
// and stores it back one higher.
constexpr uint32_t kNextRound = guest_globals::kRoundLevelKept;
constexpr uint32_t kLastRound = guest_globals::kStageLimit;
constexpr uint32_t kLastRoundFlag = 0x8013FAD8;
// A nonzero halfword here makes func_800AE750 also reset the fields that otherwise carry over from
// one set-up to the next, such as words 11020 and 12864.
constexpr uint32_t kFullReset = 0x800DFDFC;
constexpr uint32_t kFirstRoundTimerClear = 0x800DFD54;
constexpr uint32_t kRoundSetupMessagePause = guest_globals::kMessagePause;
constexpr uint32_t kStrengthTable = 0x800E6DD4;
constexpr uint32_t kParameterTable = 0x800E6E1C;
constexpr uint32_t kDefaultScript = 0x800E4540;
constexpr uint32_t kViewOnePlayer = 0x800F10C4;
constexpr uint32_t kViewTwoPlayers = 0x800F10C8;
constexpr uint32_t kRoundSetupNoChannel = 0x801309F8;
constexpr uint32_t kRoundSetupMusicPlayer2 = 0x80108828;
constexpr uint32_t kMusicPlayer3 = 0x80109DC0;
constexpr uint32_t kStartText = 0x800F07AC;
constexpr uint32_t kTimedModeText = 0x800F07D8;
constexpr uint32_t kDoneText = 0x800F0804;

constexpr int16_t kRoundSetupPlayerNumber = 9138;
constexpr int16_t kSpeedSetting = 12546;

// A thin view of one PlayRecord in guest memory: it holds only the base address, and fields are
// named by their byte offset. Setters are const because they change guest memory, not the view.
class Record {
public:
    Record(uint8_t* rdram, int64_t base) : rdram_(rdram), base_(base) {}
    // The offset must fit a signed halfword. The largest used here is 12900, well below 32767.
    int64_t at(int offset) const { return addiu(base_, static_cast<int16_t>(offset)); }
    int64_t half(int offset) const { return lh(rdram_, at(offset)); }
    void set_half(int offset, int64_t v) const { sh(rdram_, at(offset), v); }
    void set_halves(std::initializer_list<int> offsets, int64_t v) const {
        for (const int o : offsets) set_half(o, v);
    }
    void set_words(std::initializer_list<int> offsets, int64_t v) const {
        for (const int o : offsets) sw(rdram_, at(o), v);
    }
    // Stores the IEEE bit pattern, not a converted integer: 1.0f goes in as 0x3F800000. The
    // pattern is sign-extended first, the form in which guest registers hold 32-bit values.
    void set_floats(std::initializer_list<int> offsets, float v) const {
        set_words(offsets, sx32(std::bit_cast<uint32_t>(v)));
    }

private:
    uint8_t* rdram_;
    int64_t base_;
};

int64_t round_setup_global_half(const uint8_t* rdram, uint32_t address) { return lh(rdram, g(address)); }
void round_setup_set_global_half(uint8_t* rdram, uint32_t address, int64_t v) { sh(rdram, g(address), v); }

// The game's round index and last round flag, advanced by player 1's set-up.
void advance_round(uint8_t* rdram) {
    // Read once before either write, so both globals derive from the same value: with 4 stored,
    // kRoundLevel becomes 4 and the next index 5.
    const int64_t round = round_setup_global_half(rdram, kNextRound);
    round_setup_set_global_half(rdram, guest_globals::kRoundLevel, round);
    round_setup_set_global_half(rdram, kNextRound, round + 1);
    round_setup_set_global_half(rdram, kLastRoundFlag, 0);
    const auto mode = [rdram] { return round_setup_global_half(rdram, guest_globals::kGameMode); };
    // The test is for equality, so it fires only on the round that meets the limit. Two players in
    // mode 7 wrap to round 0, with 1 as the next index, and the last round flag stays 0; otherwise
    // the flag is raised.
    if (round_setup_global_half(rdram, kLastRound) == round_setup_global_half(rdram, guest_globals::kRoundLevel)) {
        if (round_setup_global_half(rdram, guest_globals::kPlayerCount) == 2 && mode() == 7) {
            round_setup_set_global_half(rdram, guest_globals::kRoundLevel, 0);
            round_setup_set_global_half(rdram, kNextRound, 1);
        } else {
            round_setup_set_global_half(rdram, kLastRoundFlag, 1);
        }
    }
    // Mode 3 adds its own ends to the limit test above: variant 1 ends at index 3, variant 2 at
    // index 2, and under variant 3 every round counts as the last.
    if (mode() == 3) {
        const int64_t choice = round_setup_global_half(rdram, guest_globals::kModeVariant);
        const int64_t index = round_setup_global_half(rdram, guest_globals::kRoundLevel);
        if ((choice == 1 && index == 3) || (choice == 2 && index == 2) || choice == 3) {
            round_setup_set_global_half(rdram, kLastRoundFlag, 1);
        }
    }
    if (mode() == 6 && round_setup_global_half(rdram, guest_globals::kRoundLevel) == 5) {
        round_setup_set_global_half(rdram, kLastRoundFlag, 1);
    }
}

}  // namespace

// Prepares the PlayRecord in a0 for the start of a game or round.
void func_800AE750(uint8_t* rdram, recomp_context* ctx) {
    // Taken before the first call, because call passes its arguments through the same registers
    // and a0 would no longer hold the record.
    const int64_t base = ctx->gpr[reg::a0];
    const Record rec(rdram, base);
    // These lambdas read guest memory at each use, so later tests see what this routine or a
    // called one has stored meanwhile, such as the full reset raised just below.
    const auto mode = [rdram] { return round_setup_global_half(rdram, guest_globals::kGameMode); };
    const auto full_reset = [rdram] { return round_setup_global_half(rdram, kFullReset) != 0; };
    const auto player_count = [rdram] { return round_setup_global_half(rdram, guest_globals::kPlayerCount); };

    // Must precede the full reset tests below: in modes 6 and 7 every set-up is a full one,
    // whatever the switch held on entry.
    if (mode() == 7 || mode() == 6) {
        round_setup_set_global_half(rdram, kFullReset, 1);
    }
    call(rdram, ctx, func_80029760, g(kStartText), rec.half(kRoundSetupPlayerNumber));
    call(rdram, ctx, func_800922A0, base);
    rec.set_half(9666, 3);
    // The round globals are shared, so only player 1 advances them; doing it for both would skip a
    // round. Player 2's set-up reads the results, so player 1 has to be set up first.
    if (rec.half(kRoundSetupPlayerNumber) == 1) {
        advance_round(rdram);
    }

    // Without a full reset word 11020 keeps its value. With one, modes 4 and 5 clear it only in
    // round 0 and only if kFirstRoundTimerClear is set, while the other modes get the general
    // value first and modes 2, 6 and 7 then overwrite it.
    if (full_reset()) {
        if (mode() == 4 || mode() == 5) {
            if (round_setup_global_half(rdram, guest_globals::kRoundLevel) == 0 && round_setup_global_half(rdram, kFirstRoundTimerClear) != 0) {
                rec.set_words({11020}, 0);
            }
        } else {
            rec.set_words({11020}, 0x004F1A00);
            if (mode() == 2) {
                rec.set_words({11020}, 0x0000468B);
            }
            if (mode() == 6 || mode() == 7) {
                rec.set_words({11020}, 0);
                call(rdram, ctx, func_80029760, g(kTimedModeText));
            }
        }
    }
    // Halfword 10998 is left by the previous set-up and decides whether the counters below
    // survive. Zeroing it here forces them to be cleared with two or more players and in modes 3
    // and 4.
    if (player_count() >= 2 || mode() == 3 || mode() == 4) {
        rec.set_half(10998, 0);
    }
    rec.set_half(10990, (mode() == 6 || mode() == 7) ? 9 : 14);
    if (rec.half(10998) == 0 || full_reset()) {
        call(rdram, ctx, func_80069620);
        rec.set_halves({11028, 11030, 10976, 12888, 10986, 10980, 10992, 10994, 11018, 10982, 10984, 10988}, 0);
        rec.set_words({11004, 11008, 11012}, 0);
    }
    // Runs even when the block above was skipped, so only mode 2 can carry these two halfwords
    // into the next round.
    if (mode() != 2) {
        rec.set_halves({10982, 10984}, 0);
    }
    if (full_reset()) {
        rec.set_words({11376}, 0);
        rec.set_halves({11380, 11382, 11384}, 0);
        rec.set_words({11388, 11392}, 0);
        rec.set_halves({11396, 11398}, 0);
        rec.set_half(11400, 1);
    }
    rec.set_half(11016, 1);
    // Allows the next set-up to keep the counters. It has to come after the test of the old value
    // above, and the last round check below may take it back.
    rec.set_half(10998, 1);
    rec.set_half(10978, 0);
    if (mode() == 4 || mode() == 6 || mode() == 7 || mode() == 12) {
        rec.set_words({11000}, 0);
    }
    // After a last round the next set-up must start from cleared counters, so the 1 just written
    // goes back to 0. The flag is global and therefore applies to player 2's record too.
    if (round_setup_global_half(rdram, kLastRoundFlag) != 0) {
        rec.set_half(10998, 0);
    }

    // Computer input.
    rec.set_halves({422, 424, 426, 428, 430, 432, 434, 436}, 0);
    rec.set_half(438, 120);
    rec.set_half(12548, 0);
    // Only player 2 in mode 6 takes its values from the tables by stage and round; the other
    // branch uses fixed numbers and does not write 12838 to 12846.
    if (mode() == 6 && rec.half(kRoundSetupPlayerNumber) == 2) {
        const int64_t stage = round_setup_global_half(rdram, guest_globals::kStage);
        const int64_t round = round_setup_global_half(rdram, guest_globals::kRoundLevel);
        rec.set_half(484, 100);
        rec.set_half(526, 100);
        rec.set_half(530, 3);
        rec.set_half(532, 0);
        // The table has seven halfwords per stage: stage 2, round 3 gives entry 2 * 7 + 3 = 17, at
        // byte 34.
        rec.set_half(440, lh(rdram, addu(g(kStrengthTable), sll(addu(mult(stage, 7).lo, round), 1))));
        // Round 5 of mode 6 is kept as the game has it: its row lies in the next stage's block.
        const int64_t e = addu(addu(g(kParameterTable), mult(stage, 50).lo), mult(round, 10).lo);
        // A row is five halfwords, or 10 bytes, and a stage has five rows, or 50 bytes: stage 2,
        // round 3 starts at byte 100 + 30 = 130.
        rec.set_half(12838, lh(rdram, e));
        rec.set_half(12840, lh(rdram, addiu(e, 2)));
        // From here the table order departs from the field order: the third and fourth halfwords
        // go to 12844 and 12846, and the fifth goes back to 12842.
        rec.set_half(12844, lh(rdram, addiu(e, 4)));
        rec.set_half(12846, lh(rdram, addiu(e, 6)));
        rec.set_half(12842, lh(rdram, addiu(e, 8)));
    } else {
        rec.set_half(440, 12);
        rec.set_half(484, 4);
        rec.set_half(526, 100);
        rec.set_half(530, 5);
        rec.set_half(532, 1);
    }
    rec.set_half(444, 0);
    rec.set_half(486, 1);
    rec.set_halves({478, 480, 482}, 0);
    rec.set_half(446, 1);
    rec.set_half(448, 2);
    rec.set_half(450, 2);
    rec.set_half(452, 1);
    rec.set_half(454, 1);
    rec.set_half(456, 0);
    rec.set_halves({492, 494, 528}, 0);
    rec.set_half(534, 1);
    rec.set_half(536, 0);

    // Fields of the input step.
    rec.set_half(9170, 0);
    // These three words are pointers that all start at one shared address instead of at zero.
    rec.set_words({11652, 11648, 11656}, g(kRoundSetupNoChannel));
    rec.set_halves({11100, 11102, 11090, 11094, 11096, 11104}, 0);
    rec.set_half(9120, 1);
    rec.set_halves({9122, 9124, 9396, 9126, 9178, 9182, 9184, 9132, 9134, 9136, 9394, 9174, 9180, 9176}, 0);
    // Copies the value chosen in the computer input branches above, so it must stay after them.
    rec.set_half(442, rec.half(440));

    // Script.
    rec.set_halves({9140, 9148, 9150, 9154, 9152}, 0);
    rec.set_half(9156, 1);
    rec.set_words({9160}, g(kDefaultScript));
    rec.set_half(9144, -1);
    rec.set_half(9172, 0);
    rec.set_halves({9190, 9192}, 17050);
    rec.set_half(9146, round_setup_global_half(rdram, guest_globals::kRoundLevel));

    // View.
    const bool one_player = player_count() == 1;
    rec.set_halves({9194, 9196, 9198}, one_player ? 0x800 : 0x980);
    rec.set_half(9212, 0x80);
    // The word is moved as raw bits, without conversion, from one of two globals chosen by player
    // count.
    sw(rdram, rec.at(9216), lw(rdram, g(one_player ? kViewOnePlayer : kViewTwoPlayers)));
    rec.set_halves({9338, 9340, 9342}, 0x4000);

    // The hexadecimal offsets are 9220, 9228 and 9232. The word between the first two, 9224, is
    // written near the end of the routine.
    rec.set_words({9200, 9204, 9208, 0x2404, 0x240C, 0x2410}, 0);
    rec.set_floats({9240, 9244, 9252, 9256, 9260, 9264, 9272, 9288, 9292}, 0.0f);
    // Derived from halfword 9212, which must already be set: 0x80 * 8 + 32 gives 1056.0f.
    rec.set_floats({9300}, static_cast<float>(static_cast<int32_t>(lo32(addiu(sll(rec.half(9212), 3), 32)))));
    rec.set_floats({9276, 9280}, 0.0f);
    rec.set_half(9284, 0);

    // Auto-repeat.
    rec.set_halves({9304, 9306, 9308, 9310, 9312, 9314, 9316, 9318}, 0);
    rec.set_half(11402, 0);
    rec.set_half(11404, 800);
    rec.set_halves({11406, 11408, 11410}, 0);

    // Wobble and action.
    rec.set_halves({9334, 9344, 9346, 9348, 9350, 9352, 9354, 9356, 9358, 9360, 9362, 9364, 9366, 9382, 9402,
                    9384, 9386, 9388, 9390, 9392, 9674},
                   0);
    rec.set_floats({9268, 9368, 9372, 9376}, 1.0f);
    rec.set_floats({9248}, 128.0f);
    rec.set_floats({9296}, -90.0f);
    // Clears one halfword in each of 64 entries of 20 bytes and leaves the rest of the entry as it
    // was. The last write is at 9676 + 1260 + 2 = 10938.
    for (int i = 0; i < 64; ++i) {
        rec.set_half(9676 + 20 * i + 2, 0);
    }

    rec.set_words({11032, 11036, 11040, 11044, 11048, 11052, 11056, 11060, 11072, 11076, 11080, 11084}, 0);
    rec.set_halves({11118, 11120, 11122, 11124, 11126, 11128, 11130, 11132}, 0);
    rec.set_halves({12556, 9398, 9400, 11634}, 0);
    rec.set_half(11636, 1);
    rec.set_half(11644, 0);
    rec.set_half(11646, 3);

    sb(rdram, g(kRoundSetupMessagePause), 0);
    rec.set_half(12826, 3);
    rec.set_half(1988, 0);
    if (mode() == 7 || mode() == 6) {
        rec.set_half(1988, 1);
    }
    rec.set_halves({12828, 12830, 12832, 12834}, 0);
    // Mode 4 keeps the value the field already has.
    if (mode() != 4) {
        rec.set_half(9672, 95);
    }
    rec.set_halves({12848, 12852, 12854}, 0);
    rec.set_half(12858, -1);
    rec.set_halves({12862, 12896}, 0);
    if (full_reset()) {
        rec.set_words({12864}, 0);
    }

    // The setting is read as one unsigned byte. The stores after this call win over whatever it
    // writes to the same fields.
    call(rdram, ctx, func_800905A4, base, lbu(rdram, rec.at(kSpeedSetting)));

    rec.set_half(12868, 0);
    rec.set_half(12880, 480);
    // Clears 12894 before the theme test, which may set it to 1; the order cannot be swapped.
    rec.set_halves({9164, 9166, 9168, 12888, 12890, 12892, 12894}, 0);
    rec.set_floats({12884}, 1.0f);
    rec.set_floats({9224}, 0.0f);
    const int64_t theme = round_setup_global_half(rdram, guest_globals::kStageTheme);
    if (theme == 10 || theme == 11) {
        rec.set_half(12894, 1);
    }
    rec.set_halves({12898, 12900}, 0);

    call(rdram, ctx, func_80070104, 0);
    call(rdram, ctx, func_8007ADF8, g(kRoundSetupMusicPlayer2));
    call(rdram, ctx, func_8007ADF8, g(kMusicPlayer3));
    call(rdram, ctx, func_80029760, g(kDoneText));
}

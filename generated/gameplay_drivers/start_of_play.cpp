// The start of play: the shell's play flags reset, the random streams seeded, and for each player
// the initialisers of every gameplay module on that player's record; the game initialiser of one
// record; the stage-limit rules; and the small state resets of the special level and stage model.
#include "generated/gameplay_drivers/play_record.h"
#include "generated/gameplay_objects/objects_kit.h"

using namespace gameplay;
using namespace gameplay::record;

namespace {

// Loops over this table touch both records whatever the player count, so a one-player game also
// resets the unused second record.
constexpr uint32_t kStartOfPlayPlayerRecords[2] = {0x80110220, 0x80113488};
constexpr uint32_t kRepeatRequest = 0x800DFDFC;
constexpr uint32_t kStartMessage = 0x8013D258;   // s16, then the text table word at +4
constexpr uint32_t kMessageShown = 0x801033AC;
constexpr uint32_t kMessageHold = 0x800E44FC;
constexpr uint32_t kEntryPassEnabled = 0x8013FAF0;
constexpr int16_t kOwnRandom = 0x239C;
constexpr int16_t kStartOfPlayLinkIndex = 9144;
constexpr int16_t kModeThreeMark = 9148;
constexpr int16_t kRateBase = 9190;
constexpr int16_t kStartOfPlayRate = 9192;
constexpr int16_t kStageLimitClear = 10998;
constexpr int16_t kChannelHandles = 0x2D80;   // 4 words

// The flag must match the field's width: a word store to a halfword field would also overwrite the
// two bytes after it.
void both_records(uint8_t* rdram, int16_t field, int64_t v, bool halfword) {
    for (const uint32_t r : kStartOfPlayPlayerRecords) {
        if (halfword) {
            sh(rdram, g(r + static_cast<uint32_t>(field)), v);
        } else {
            sw(rdram, g(r + static_cast<uint32_t>(field)), v);
        }
    }
}

// The functions run in the order listed, take no arguments and have their results dropped, so the
// order in the braces is the initialisation order.
void start_of_play_run(uint8_t* rdram, recomp_context* ctx, std::initializer_list<recomp_func_t> fns) {
    for (const recomp_func_t fn : fns) {
        call(rdram, ctx, fn);
    }
}

// The stage-limit rules of the start of play.
void apply_stage_limit(uint8_t* rdram) {
    // Read afresh at each use, because the first rule below can set the round level back to 0.
    const auto stage = [&] { return lh(rdram, g(guest_globals::kRoundLevel)); };
    const int64_t mode = lh(rdram, g(guest_globals::kGameMode));
    const int64_t players = lh(rdram, g(guest_globals::kPlayerCount));
    sh(rdram, g(guest_globals::kScenePending), 0);
    // At the limit, a two-player game in mode 7 goes back to level 0 with no scene pending, mode 2
    // changes nothing, and the other cases set the pending flag.
    if (lh(rdram, g(guest_globals::kStageLimit)) == stage()) {
        if (players == 2 && mode == 7) {
            sh(rdram, g(guest_globals::kRoundLevel), 0);
            sh(rdram, g(guest_globals::kRoundLevelKept), 1);
        } else if (mode != 2) {
            sh(rdram, g(guest_globals::kScenePending), 1);
        }
    }
    // Variant 1 sets the flag at stage 3, variant 2 at stage 2, and variant 3 at every stage.
    if (mode == 3) {
        const int64_t v = lh(rdram, g(guest_globals::kModeVariant));
        if ((v == 1 && stage() == 3) || (v == 2 && stage() == 2) || v == 3) {
            sh(rdram, g(guest_globals::kScenePending), 1);
        }
    }
    // The caller sets the limit to 7 in mode 6, so the equality rule above covers stage 7 and this
    // one adds stage 6.
    if (mode == 6 && stage() == 6) {
        sh(rdram, g(guest_globals::kScenePending), 1);
    }
    if (lh(rdram, g(guest_globals::kScenePending)) != 0) {
        both_records(rdram, kStageLimitClear, 0, true);
    }
}

}  // namespace

// Starts play: every player's record brought to its starting state from one shared seed.
void func_800CC6E0(uint8_t* rdram, recomp_context* ctx) {
    // Stays 1 for every call made below and drops to 0 only in the last statement.
    sb(rdram, g(guest_globals::kPlayStarting), 1);
    sw(rdram, g(guest_globals::kFrameSerial), 0);
    sw(rdram, g(guest_globals::kPlaySteps), 0);
    sh(rdram, g(guest_globals::kStageModelState), 0);
    start_of_play_run(rdram, ctx, {func_80075C90, func_80071DC0});
    sh(rdram, g(0x800E23EC), 1);
    sh(rdram, g(0x800E23F0), 0);
    sh(rdram, g(0x801039A8), 0);
    sw(rdram, g(0x80103960), 0);
    // Numbered before the loop, since the passes below and func_800C3CAC tell the players apart by
    // this field.
    sh(rdram, g(kStartOfPlayPlayerRecords[0] + kPlayerNumber), 1);
    sh(rdram, g(kStartOfPlayPlayerRecords[1] + kPlayerNumber), 2);
    sh(rdram, g(guest_globals::kResultState), 0);
    sh(rdram, g(guest_globals::kOverlayState), 0);
    sh(rdram, g(guest_globals::kIngameMenuRequest), 0);
    // A single draw is stored in both records, so the two players start with the same value. The
    // next draw is kept apart as the shared seed.
    both_records(rdram, kOwnRandom, call(rdram, ctx, func_80081E90, 0x10000), false);
    const int64_t seed = call(rdram, ctx, func_80081E90, 0x10000);
    sh(rdram, g(guest_globals::kStageTheme), 0);

    for (int64_t n = 1; n <= lh(rdram, g(guest_globals::kPlayerCount)); ++n) {
        call(rdram, ctx, func_800AF09C, n);
        // Put back at the top of each pass, so both players' initialisers start from the same
        // random state. Without this, player 2 would carry on from wherever player 1's
        // initialisers left it.
        sw(rdram, g(guest_globals::kRandomState), seed);
        call(rdram, ctx, func_800AE750, current_record(rdram));
        // The request is cleared only after the loop, so with two players this runs in both passes
        // and empties both records each time.
        if (lh(rdram, g(kRepeatRequest)) != 0) {
            call(rdram, ctx, func_800C3EEC);
        }
        if (lh(rdram, g(guest_globals::kPlayerCount)) == 2) {
            const int64_t record = current_record(rdram);
            // The two records get opposite values, 1 for player 1 and 0 for player 2. A one-player
            // game does not write the field here.
            if (lh(rdram, addiu(record, kPlayerNumber)) == 1) {
                sh(rdram, addiu(record, kStartOfPlayLinkIndex), 1);
            }
            if (lh(rdram, addiu(record, kPlayerNumber)) == 2) {
                sh(rdram, addiu(record, kStartOfPlayLinkIndex), 0);
            }
        }
        if (n == 1) {
            start_of_play_run(rdram, ctx, {func_800857E8, func_800A80E4, func_800B7DC0});
        }
        call(rdram, ctx, func_800CC548);
        call(rdram, ctx, func_8007CD44, g(guest_globals::kEffectPlayer));
        // The handle holds the address of the status, and each channel word below holds the
        // address of the handle, so a channel leads to a valid status through two steps before it
        // has a sound of its own.
        sw(rdram, g(guest_globals::kDummySoundHandle), g(guest_globals::kDummySoundStatus));
        for (const int16_t k : {1, 0, 2, 3}) {
            sw(rdram, addiu(current_record(rdram), static_cast<int16_t>(kChannelHandles + 4 * k)), g(guest_globals::kDummySoundHandle));
        }
        const int64_t record = current_record(rdram);
        sh(rdram, addiu(record, kStartOfPlayRate), 17050);
        sh(rdram, addiu(record, kRateBase), lh(rdram, addiu(record, kStartOfPlayRate)));
        start_of_play_run(rdram, ctx, {func_800906E8, func_800CB6F4, func_800A6928});
        call(rdram, ctx, func_800AE220, current_record(rdram));
        call(rdram, ctx, func_800ADCF0, current_record(rdram));
        start_of_play_run(rdram, ctx, {func_800750C8, func_80075350});
        if (lh(rdram, g(guest_globals::kGameMode)) == 4) {
            call(rdram, ctx, func_800A6878);
        }
        call(rdram, ctx, func_800AF294);
    }

    both_records(rdram, kOwnRandom, call(rdram, ctx, func_80081E90, 0x10000), false);
    // Zeroed a second time so that play starts from 0 whatever the initialisers did to these
    // counters, while the step and tick counts start at 1.
    sw(rdram, g(guest_globals::kFrameSerial), 0);
    sw(rdram, g(guest_globals::kPlaySteps), 0);
    sh(rdram, g(guest_globals::kInputSteps), 1);
    sh(rdram, g(guest_globals::kFrameSteps), 1);
    sw(rdram, g(guest_globals::kRetraceTicks), 1);
    call(rdram, ctx, func_800A29D4);
    if (lh(rdram, g(guest_globals::kGameMode)) == 3) {
        sh(rdram, addiu(current_record(rdram), kModeThreeMark), 1);
    }
    const int64_t message = lh(rdram, g(kStartMessage));
    // A message number of 0 means no message. Otherwise the text word is stored before
    // func_80074308 runs, and the page is set to 0 after it.
    if (message != 0) {
        sh(rdram, g(kMessageShown), message);
        sh(rdram, g(0x801033A2), 255);
        sh(rdram, g(0x801033A0), 0);
        sb(rdram, g(kMessageHold), 1);
        sw(rdram, g(guest_globals::kCurrentMessage), lw(rdram, g(kStartMessage + 4)));
        call(rdram, ctx, func_80074308);
        sw(rdram, g(guest_globals::kMessagePage), 0);
    } else {
        sh(rdram, g(kMessageShown), 0);
    }
    // Must come before apply_stage_limit, which compares the round level with this limit.
    if (lh(rdram, g(guest_globals::kGameMode)) == 6) {
        sh(rdram, g(guest_globals::kStageLimit), 7);
    }
    apply_stage_limit(rdram);
    for (const uint32_t r : kStartOfPlayPlayerRecords) {
        call(rdram, ctx, func_800ADD50, g(r));
    }
    // Cleared this late because each pass of the loop above tests it.
    sh(rdram, g(kRepeatRequest), 0);
    sb(rdram, g(guest_globals::kPlayStarting), 0);
}

// The game initialiser of the current record: every module's initialiser and the record's
// activity flags cleared.
void func_800CC548(uint8_t* rdram, recomp_context* ctx) {
    start_of_play_run(rdram, ctx, {func_800A6340, func_800C04A8, func_800C0BE8, func_800BF7CC, func_800C1604});
    int64_t record = current_record(rdram);
    sh(rdram, addiu(record, 1438), 10);
    sh(rdram, addiu(record, 1440), 0);
    sh(rdram, addiu(record, 1442), 0);
    // Among these, func_800C3F14 drops only the special request. The stocked level survives unless
    // func_800C3EEC emptied it earlier in the pass.
    start_of_play_run(rdram, ctx, {func_800BA56C, func_800BADB8, func_800B903C, func_800B35E0, func_800B459C, func_800B3DA8, func_800C3F14,
                     func_800BE110, func_800C92C0, func_800C3CAC, func_800BD12C, func_800A91C4});
    record = current_record(rdram);
    for (const int16_t b : {1444, 1793, 4711, 4712, 4713, 4724}) {
        sb(rdram, addiu(record, b), 0);
    }
    // A countdown left over from earlier play would make func_800C78A0 force the special level to
    // 3 and keep func_800C51F0 from starting a new one.
    sh(rdram, addiu(record, kCountdown), 0);
    sb(rdram, addiu(record, kBlastPalette), 0);
    // While this is nonzero, func_800C719C refuses to start a stocked action.
    sb(rdram, addiu(record, kPlayState), 0);
    sb(rdram, g(guest_globals::kSceneEnabled), 0);
    sw(rdram, g(guest_globals::kSceneModel), 0);
    for (const int16_t b : {1792, 1644, 1638, 1436}) {
        sb(rdram, addiu(record, b), 0);
    }
    const int64_t mode = lh(rdram, g(guest_globals::kGameMode));
    // Enabled in every mode except 3 and 4.
    sb(rdram, g(kEntryPassEnabled), 1);
    if (mode == 3 || mode == 4) {
        sb(rdram, g(kEntryPassEnabled), 0);
    }
    sb(rdram, addiu(record, 5772), 0);
}

// Marks both records' special level empty and clears their requests.
void func_800C3EEC(uint8_t* rdram, recomp_context*) {
    for (const uint32_t r : kStartOfPlayPlayerRecords) {
        // The level is read back as a signed byte, so 0xFF becomes -1, the value on which
        // func_800C719C starts nothing and func_800C78A0 draws no banner.
        sb(rdram, g(r + static_cast<uint32_t>(kSpecialLevel)), 0xFF);
        sb(rdram, g(r + static_cast<uint32_t>(kSpecialRequest)), 0);
    }
}

// Clears the current record's special request.
void func_800C3F14(uint8_t* rdram, recomp_context*) { sb(rdram, addiu(current_record(rdram), kSpecialRequest), 0); }

// Player 1's initialisation retires the stage model.
void func_800C3CAC(uint8_t* rdram, recomp_context*) {
    // The flag is shared by both players, so player 2's pass leaves it as it stands.
    if (lh(rdram, addiu(current_record(rdram), kPlayerNumber)) == 1) {
        sb(rdram, g(guest_globals::kStageModelActive), 0);
    }
}

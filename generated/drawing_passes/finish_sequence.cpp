// The finish sequence of a player: a state byte and a timer in the play record drive the end of
// a player's game over many frames (the state-1 wait with its palette ramp, the follow-up state
// chosen by game mode, columns emptied or swept, the view lifted), and a fade to black over each
// player's view whose end raises the result and overlay requests of the game shell.
#include "generated/drawing_passes/pass_kit.h"
#include "generated/gameplay_objects/objects_kit.h"
#include "runtime/fatal.h"

using namespace gameplay;
using namespace gameplay::passes;

namespace {

constexpr int16_t kFinishSequenceState = 5760;       // byte
constexpr int16_t kFinishSequenceTimer = 5764;       // u32
constexpr int16_t kFinishSequenceRate = 5768;        // byte
constexpr int16_t kFinishSequenceProgress = 5770;    // u16
constexpr int16_t kLeftAlone = 9140;   // s16
constexpr int16_t kLeftAloneTimer = 9142;
constexpr int16_t kOutcomeA = 9174;
constexpr int16_t kOutcomeB = 9178;
constexpr int16_t kViewLiftA = 9248;   // f32
constexpr int16_t kViewLiftB = 9276;   // f32
constexpr int16_t kDropCount = 9674;
constexpr int16_t kChainCount = 10976;
constexpr int16_t kFinishSequenceViewColumn = 11040;
constexpr int16_t kFinishSequenceViewRow = 11044;
constexpr int16_t kViewColumnNew = 11048;
constexpr int16_t kFinishSequenceThemeClock = 12868;
constexpr uint32_t kFinishSequencePlayerRecords[2] = {0x80110220, 0x80113488};
constexpr uint32_t kLaterScene = 0x8010343C;    // two words
constexpr uint32_t kFirstScene = 0x80103444;    // two words
constexpr uint32_t kFinishSequenceRampColours = 0x800E9440;   // r0, r1, g0, g1, b0, b1
constexpr uint32_t kPalette13 = 0x800E3C78;
constexpr uint32_t kFinishSequenceViewport = 0x800E0770;
constexpr uint32_t kClockUp = 0x800DFD54;

int64_t cpr(const uint8_t* rdram) { return current_record(rdram); }
int64_t finish_sequence_state(const uint8_t* rdram) { return lbu(rdram, addiu(cpr(rdram), kFinishSequenceState)); }

void stop_both_players(uint8_t* rdram, recomp_context* ctx) {
    for (const uint32_t r : kFinishSequencePlayerRecords) {
        call(rdram, ctx, func_800ADC44, g(r));
    }
}

void load_later_scene(uint8_t* rdram, recomp_context* ctx) {
    call(rdram, ctx, func_800C3AD8, lw(rdram, g(kLaterScene)), lw(rdram, g(kLaterScene + 4)));
}

// The stores every state start makes: state, timer, rate, progress, requests and outcome flags.
void enter_state(uint8_t* rdram, int64_t s, int64_t rate, bool later_outcome = true) {
    const int64_t r = cpr(rdram);
    sb(rdram, addiu(r, kFinishSequenceState), s);
    sw(rdram, addiu(r, kFinishSequenceTimer), 0);
    sb(rdram, addiu(r, kFinishSequenceRate), rate);
    sh(rdram, addiu(r, kFinishSequenceProgress), 0);
    sh(rdram, g(guest_globals::kOverlayState), 0);
    sh(rdram, g(guest_globals::kResultState), 0);
    if (later_outcome) {
        sh(rdram, addiu(cpr(rdram), kOutcomeB), 0);
        sh(rdram, addiu(cpr(rdram), kOutcomeA), 1);
    }
}

// State 2 with its scene, as the decision routine and the end of state 5 start it.
void start_clearing(uint8_t* rdram, recomp_context* ctx, bool with_outcome) {
    call(rdram, ctx, func_800C7C90);
    enter_state(rdram, 2, 16, with_outcome);
    sw(rdram, g(guest_globals::kFinishTicksTotal), 0);
    if (with_outcome) {
        sw(rdram, g(guest_globals::kFinishDelay), 0);
    }
    sb(rdram, g(guest_globals::kSceneEnabled), 2);
    load_later_scene(rdram, ctx);
}

void finish_sequence_add_f32(uint8_t* rdram, int64_t address, float delta) {
    sw(rdram, address, std::bit_cast<uint32_t>(std::bit_cast<float>(lo32(lw(rdram, address))) + delta));
}

}  // namespace

// Starts the finish sequence of the current player in state 1, with its scene in one-player
// games, its sound and the palette-13 ramp.
void func_800C3374(uint8_t* rdram, recomp_context* ctx) {
    if (finish_sequence_state(rdram) != 0) {
        return;
    }
    call(rdram, ctx, func_80071DD8, 0);
    sb(rdram, g(guest_globals::kOpponentCheckCountdown), 3);
    stop_both_players(rdram, ctx);
    if (lh(rdram, g(guest_globals::kPlayerCount)) == 1 && lh(rdram, g(guest_globals::kGameMode)) != 4) {
        sb(rdram, g(guest_globals::kSceneEnabled), 1);
        call(rdram, ctx, func_800C3AD8, lw(rdram, g(kFirstScene)), lw(rdram, g(kFirstScene + 4)));
    }
    sb(rdram, g(guest_globals::kFinishTimerEnable), 1);
    objects::play_effect(rdram, ctx, 25);
    sw(rdram, g(guest_globals::kFinishDelay), 0);
    sw(rdram, g(guest_globals::kFinishTicksTotal), 0);
    call(rdram, ctx, func_800ADBC0, cpr(rdram));
    enter_state(rdram, 1, 13, false);
    sh(rdram, addiu(cpr(rdram), kOutcomeB), 1);
    sh(rdram, addiu(cpr(rdram), kOutcomeA), 0);

    const auto channel = [&](int k) { return lbu(rdram, g(kFinishSequenceRampColours + static_cast<uint32_t>(k))); };
    const int64_t r0 = channel(0), g0 = channel(2), b0 = channel(4);
    const int64_t dr = h16(subu(channel(1), r0)), dg = h16(subu(channel(3), g0)), db = h16(subu(channel(5), b0));
    const auto colour = [&](int64_t i, int64_t steps) {
        const auto part = [&](int64_t base, int64_t d) { return addu(base, div32(mult(i, d).lo, steps).lo); };
        return addiu(addu(addu(sll(part(r0, dr), 11), sll(part(g0, dg), 6)), sll(part(b0, db), 1)), 1);
    };
    for (int16_t i = 0; i < 4; ++i) {
        sh(rdram, g(kPalette13 + 2 * static_cast<uint32_t>(i)), colour(i, 4));
    }
    for (int16_t i = 0; i < 12; ++i) {
        sh(rdram, g(kPalette13 + 8 + 2 * static_cast<uint32_t>(i)), colour(i, 12));
    }
}

// The per-frame finish step: the start delay, the timer advance by the state's rate, the state's
// own step.
void func_800C2EF4(uint8_t* rdram, recomp_context* ctx) {
    if (finish_sequence_state(rdram) == 0) {
        return;
    }
    stop_both_players(rdram, ctx);
    if (finish_sequence_state(rdram) == 5) {
        call(rdram, ctx, func_800C2E34);
        return;
    }
    const int64_t s = lh(rdram, g(guest_globals::kFrameSteps));
    const int64_t delay = lw(rdram, g(guest_globals::kFinishDelay));
    if (lo32(s) < lo32(delay)) {
        sw(rdram, g(guest_globals::kFinishDelay), subu(delay, s));
        return;
    }
    sw(rdram, g(guest_globals::kFinishDelay), 0);
    if (lbu(rdram, g(guest_globals::kFinishTimerEnable)) == 0) {
        return;
    }
    const int64_t r = cpr(rdram);
    sw(rdram, addiu(r, kFinishSequenceTimer), addu(lw(rdram, addiu(r, kFinishSequenceTimer)), mult(lbu(rdram, addiu(r, kFinishSequenceRate)), s).lo));
    if (finish_sequence_state(rdram) == 2) call(rdram, ctx, func_800C2D4C);
    if (finish_sequence_state(rdram) == 1) call(rdram, ctx, func_800C2AC4);
    if (finish_sequence_state(rdram) == 4) call(rdram, ctx, func_800C2DF0);
    if (finish_sequence_state(rdram) == 6) call(rdram, ctx, func_800C2CA8);
}

// State 1: object updates as the timer advances; in two-player games, from the third step on,
// the other player's decision once that player has no sequence running.
void func_800C2AC4(uint8_t* rdram, recomp_context* ctx) {
    int64_t r = cpr(rdram);
    const int64_t quarter = srl(lw(rdram, addiu(r, kFinishSequenceTimer)), 2);
    if (lo32(lhu(rdram, addiu(r, kFinishSequenceProgress))) < lo32(quarter)) {
        sh(rdram, addiu(r, kFinishSequenceProgress), quarter);
        call(rdram, ctx, func_800BCDCC);
    }
    const int64_t countdown = addiu(lb(rdram, g(guest_globals::kOpponentCheckCountdown)), -1);
    sb(rdram, g(guest_globals::kOpponentCheckCountdown), countdown);
    if (lh(rdram, g(guest_globals::kPlayerCount)) == 2 && static_cast<int8_t>(countdown) <= 0) {
        r = cpr(rdram);
        call(rdram, ctx, func_800AF09C, subu(3, lh(rdram, addiu(r, kPlayerNumber))));
        if (finish_sequence_state(rdram) == 0) {
            call(rdram, ctx, func_800C38F4);
        }
        call(rdram, ctx, func_800AF294);
        sb(rdram, g(guest_globals::kOpponentCheckCountdown), 0);
    }
}

// State 2: a random column of the view emptied every 256 timer units; the view rises.
void func_800C2D4C(uint8_t* rdram, recomp_context* ctx) {
    int64_t r = cpr(rdram);
    const int64_t step = srl(lw(rdram, addiu(r, kFinishSequenceTimer)), 8);
    if (lo32(lhu(rdram, addiu(r, kFinishSequenceProgress))) < lo32(step)) {
        sh(rdram, addiu(r, kFinishSequenceProgress), step);
        const int64_t row = call(rdram, ctx, func_80081E90, 12);
        r = cpr(rdram);
        call(rdram, ctx, func_800BED38, lw(rdram, addiu(r, kFinishSequenceViewColumn)), addiu(addu(row, lw(rdram, addiu(r, kFinishSequenceViewRow))), 2));
    }
    r = cpr(rdram);
    sw(rdram, addiu(r, kViewColumnNew), addiu(lw(rdram, addiu(r, kViewColumnNew)), -1));
    finish_sequence_add_f32(rdram, addiu(r, kViewLiftA), static_cast<float>(static_cast<int32_t>(sll(lh(rdram, g(guest_globals::kFrameSteps)), 4))));
}

// Empties column (a0, a1) from its top down and lights its glow, unless its layer-1 block is of
// kind 31.
void func_800BED38(uint8_t* rdram, recomp_context* ctx) {
    const int64_t x = ctx->gpr[reg::a0] & 31;
    const int64_t y = ctx->gpr[reg::a1] & 31;
    if (call(rdram, ctx, func_8008A7EC, x, y, 1) == 31) {
        return;
    }
    const int64_t h = call(rdram, ctx, func_8008A9C4, x, y) & 0xFF;
    for (int64_t layer = h; layer >= 1; --layer) {
        call(rdram, ctx, func_8008CA34, x, y, layer);
    }
    sb(rdram, addu(glow_table(rdram), addu(sll(y, 5), x)), 255);
}

// State 4: the view rises.
void func_800C2DF0(uint8_t* rdram, recomp_context*) {
    const int64_t s = lh(rdram, g(guest_globals::kFrameSteps));
    sw(rdram, g(guest_globals::kFinishTicksTotal), addu(lw(rdram, g(guest_globals::kFinishTicksTotal)), s));
    finish_sequence_add_f32(rdram, addiu(cpr(rdram), kViewLiftB), static_cast<float>(static_cast<int32_t>(sll(s, 4))));
}

// State 5: the theme's own step until it lets go, then state 2 with its scene.
void func_800C2E34(uint8_t* rdram, recomp_context* ctx) {
    call(rdram, ctx, func_800CBFF4);
    if (lbu(rdram, g(guest_globals::kThemeEventActive)) != 0) {
        return;
    }
    start_clearing(rdram, ctx, true);
}

// State 6: effects swept along the view's columns, one column offset per 64 timer units, up to
// 16 offsets (tested on entry only).
void func_800C2CA8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t p = lhu(rdram, addiu(cpr(rdram), kFinishSequenceProgress));
    if (p >= 16) {
        return;
    }
    const auto bound = [&] { return srl(lw(rdram, addiu(cpr(rdram), kFinishSequenceTimer)), 6); };
    int64_t m = bound();
    if (lo32(p) >= lo32(m)) {
        return;
    }
    // A large jump of the timer sweeps more than 16 offsets in one frame, as the game does.
    for (int64_t n = p; n < m; n = h16(addiu(n, 1))) {
        call(rdram, ctx, func_800C2B90, n);
        m = bound();
        if (n == 32767 && m > 32767) {
            // The 16-bit offset would wrap and sweep forever; no timer of a played game gets here.
            fatal_unsupported("func_800C2CA8", lo32(m), 0x800C2CA8, "finish-sweep-without-end");
        }
    }
    sh(rdram, addiu(cpr(rdram), kFinishSequenceProgress), m);
}

// One column of the state-6 sweep: debris at every cell of its 16 rows from the view's row on
// whose layer-0 block is not of kind 9, empty cells included.
void func_800C2B90(uint8_t* rdram, recomp_context* ctx) {
    const int64_t r0 = cpr(rdram);
    const int64_t c = addu(lw(rdram, addiu(r0, kFinishSequenceViewColumn)), arg16(ctx, 0)) & 31;
    int64_t r = lw(rdram, addiu(r0, kFinishSequenceViewRow)) & 31;
    for (int k = 0; k < 16; ++k) {
        const int64_t v = lh(rdram, addu(cell_grid(rdram), addu(sll(r, 6), sll(c, 1))));
        if (h16(div32(v, 9).lo) != 9) {
            call(rdram, ctx, func_800A96CC, c, r & 0xFF);
        }
        r = addiu(r, 1) & 31;
    }
}

// The decision for a player without a running sequence: the follow-up state by game mode, or,
// while the drop table is busy, the player left alone for 30 frames.
void func_800C38F4(uint8_t* rdram, recomp_context* ctx) {
    int64_t r = cpr(rdram);
    if (finish_sequence_state(rdram) != 0) {
        sh(rdram, addiu(r, kLeftAlone), 1);
        sh(rdram, addiu(r, kLeftAloneTimer), 30);
        return;
    }
    if (lh(rdram, addiu(r, kDropCount)) != 0) {
        sh(rdram, addiu(r, kLeftAlone), 1);
        sh(rdram, addiu(r, kLeftAloneTimer), 30);
        sb(rdram, addiu(r, kFinishSequenceState), 0);
        return;
    }
    sh(rdram, g(kClockUp), 0);
    call(rdram, ctx, func_80071DD8, 0);
    stop_both_players(rdram, ctx);
    r = cpr(rdram);
    sh(rdram, addiu(r, kOutcomeB), 0);
    sh(rdram, addiu(r, kOutcomeA), 1);
    call(rdram, ctx, func_800BEE80);

    const int64_t mode = lh(rdram, g(guest_globals::kGameMode));
    if (mode == 4 || mode == 3) {
        call(rdram, ctx, func_800C3698);
    } else if (lbu(rdram, g(guest_globals::kStageFlagByte)) != 0) {
        call(rdram, ctx, func_800C370C);
    } else if (mode == 5) {
        call(rdram, ctx, lh(rdram, g(guest_globals::kStageTheme)) == 5 ? func_800C384C : func_800C37A4);
    } else {
        start_clearing(rdram, ctx, false);
    }
}

// Starts state 3: the fade alone.
void func_800C3698(uint8_t* rdram, recomp_context*) {
    enter_state(rdram, 3, 64);
    sw(rdram, g(guest_globals::kFinishTicksTotal), 0);
    sw(rdram, g(guest_globals::kFinishDelay), 0);
    sb(rdram, g(guest_globals::kFinishTimerEnable), 1);
}

// Starts state 4 with its scene: the view rises.
void func_800C370C(uint8_t* rdram, recomp_context* ctx) {
    enter_state(rdram, 4, 16);
    sw(rdram, g(guest_globals::kFinishTicksTotal), 0);
    sb(rdram, g(guest_globals::kSceneEnabled), 2);
    load_later_scene(rdram, ctx);
}

// Starts state 5: it waits for the theme's own step to let go.
void func_800C37A4(uint8_t* rdram, recomp_context*) {
    sb(rdram, addiu(cpr(rdram), kFinishSequenceState), 5);
    sb(rdram, g(guest_globals::kThemeEventActive), 1);
    enter_state(rdram, 5, 64);
    sw(rdram, g(guest_globals::kFinishTicksTotal), 0);
    sw(rdram, g(guest_globals::kFinishDelay), 0);
    sh(rdram, addiu(cpr(rdram), kFinishSequenceThemeClock), 0);
}

// Starts state 6 with its scene: the column sweep.
void func_800C384C(uint8_t* rdram, recomp_context* ctx) {
    sb(rdram, addiu(cpr(rdram), kFinishSequenceState), 6);
    enter_state(rdram, 6, 8);
    load_later_scene(rdram, ctx);
    sb(rdram, g(guest_globals::kSceneEnabled), 2);
    sw(rdram, g(guest_globals::kFinishTicksTotal), 0);
    sw(rdram, g(guest_globals::kFinishDelay), 0);
}

// Lights the whole glow table of the current player.
void func_800BEE80(uint8_t* rdram, recomp_context*) {
    const int64_t table = glow_table(rdram);
    for (int16_t k = 0; k < 1024; ++k) {
        sb(rdram, addiu(table, k), 255);
    }
}

// The fade over each player's view: black rising with the finish timer from 2,560 to 4,600;
// from 4,744 on every frame raises the result request and, as the game and state decide, the
// overlay request.
void func_800C3058(uint8_t* rdram, recomp_context* ctx) {
    for (int64_t n = 1; n <= lh(rdram, g(guest_globals::kPlayerCount)); n = h16(addiu(n, 1))) {
        call(rdram, ctx, func_800AF09C, n);
        append_command(rdram, 0x06000000, 0x010000D8);
        if (finish_sequence_state(rdram) != 0) {
            const int64_t r = cpr(rdram);
            const int64_t t = h16(srl(subu(lw(rdram, addiu(r, kFinishSequenceTimer)), 2560), 3));
            int64_t alpha;
            if (t < 0) {
                alpha = 0;
            } else if (t <= 272) {
                alpha = t >= 256 ? 255 : t;
            } else {
                // The fade has run through: the requests are raised again every frame.
                sh(rdram, g(guest_globals::kResultState), 1);
                const bool overlay = lh(rdram, g(guest_globals::kScenePending)) != 0 ||
                                     (lh(rdram, g(guest_globals::kPlayerCount)) == 1 && lh(rdram, addiu(r, kOutcomeB)) != 0);
                sh(rdram, g(guest_globals::kOverlayState), overlay ? 1 : 0);
                if (finish_sequence_state(rdram) == 2) {
                    sh(rdram, addiu(r, kOutcomeB), 0);
                    sh(rdram, addiu(r, kOutcomeA), 1);
                }
                if (finish_sequence_state(rdram) == 1) {
                    if (lh(rdram, g(guest_globals::kGameMode)) == 2) {
                        sh(rdram, g(guest_globals::kOverlayState), 1);
                    }
                    sh(rdram, addiu(r, kOutcomeB), 1);
                    sh(rdram, addiu(r, kOutcomeA), 0);
                    sh(rdram, addiu(r, kChainCount), 0);
                }
                alpha = 255;
            }
            append_command(rdram, 0x03800010, kFinishSequenceViewport);
            append_command(rdram, 0xB6000000, 0x001F3204);
            append_command(rdram, 0xBB000000, 0);
            append_command(rdram, 0xBA001402, 0);
            append_command(rdram, 0xB900031D, 0x00504340);
            append_command(rdram, 0xFCFFFFFF, 0xFFFDF6FB);
            append_command(rdram, 0xF7000000, 0x00010001);
            append_command(rdram, 0xFA000000, lo32(alpha));
            append_command(rdram, 0xF64FC3BC, 0);
            append_command(rdram, 0xE7000000, 0);
        }
        call(rdram, ctx, func_800AF294);
    }
}

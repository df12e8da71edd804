// The versus result after a two-player round: the winner's win animation with its music on one
// half, the loser's pose on the other, both sliding to the centre from retrace 500. Only models;
// the winner's confirmation ends it. One call per frame while result_state is 2 or 100.
#include <bit>

#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Loads and draws the two halves of the result screen, with a winning half treated differently
// from a losing one. A clock of 0 triggers the setup, which fills the guest words named in
// kHalves; later calls only read those words and advance the models through them. From clock 30
// each half is drawn in turn through shared matrix buffers, so a half's matrices must be rebuilt
// before its models are drawn. From clock 60 a button press, or two finished demonstration halves,
// stops the music and resets the screen clocks.
constexpr uint32_t kVersusResultStageModel = 0x800E1280;
constexpr uint32_t kSecondStageModel = 0x800E1284;
constexpr uint32_t kStageTextures = 0x800E1260;
constexpr uint32_t kWinnerPort = 0x801026A4;
constexpr uint32_t kWinPlayer = 0x80108828;
constexpr uint32_t kWinPlayerStarted = 0x80109DBC;
constexpr uint32_t kVersusResultScaleTurn = 0x80102B28;
constexpr uint32_t kVersusResultTranslation = 0x80102B68;
constexpr uint32_t kVersusResultScratch = 0x80102BB0;
constexpr uint32_t kStageMatrix = 0x80102BF8;
constexpr uint32_t kVersusResultDemoSlots = 0x800E07E4;

// Guest calls take their arguments as 32-bit words, so a float travels as its bit pattern: 1.0f is
// passed as 0x3F800000.
uint32_t versus_result_fbits(float v) { return std::bit_cast<uint32_t>(v); }

// One player's half: its style, won flag, instances and textures.
struct Half {
    uint32_t slot_word;  // player1_slot or player2_slot
    uint32_t won_flag;
    uint32_t textures;
    uint32_t main;       // win-animation instance
    uint32_t loop;       // after-win or losing instance
    // Nonzero sends draw_half to the loop instance. A losing half has it set during setup, because
    // it has no win animation to wait for.
    uint32_t main_done;
    // Player 2 uses the same style tables as player 1, and draw_half flips the result in x.
    bool mirrored;

    uint32_t style(const uint8_t* rdram) const { return rub(rdram, kPlayerStyles + ruw(rdram, slot_word)); }
    bool won(const uint8_t* rdram) const { return rh(rdram, won_flag) != 0; }
};
constexpr Half kHalves[2] = {
    {kPlayer1Slot, 0x801125F6, 0x800E1260, 0x800E1264, 0x800E1268, 0x800E11FE, false},
    {kPlayer2Slot, 0x8011585E, 0x800E1274, 0x800E1278, 0x800E127C, 0x800E1200, true},
};

// Expects main, loop and main_done to be cleared already, since it writes only what it loads. The
// file numbers come from halfword tables indexed by style: style 3 takes its texture file from
// 0x800E08D4 + 6 = 0x800E08DA. The texture word must be stored before relocate_model, which is
// given that word's address.
void build_half(Frame& f, uint8_t* rdram, const Half& h) {
    const uint32_t s = h.style(rdram);
    ww(rdram, h.textures, load_textures(f, ruh(rdram, 0x800E08D4 + 2 * s)));
    uint32_t loop_file = 0;
    if (!h.won(rdram)) {
        wh(rdram, h.main_done, 1);
        const uint32_t losing = ruh(rdram, 0x800E0964 + 2 * s);
        // A table entry of 0 means there is no such scene; the loop word then stays 0 and
        // draw_half skips it.
        if (losing != 0) loop_file = load_scene(f, losing);
    } else {
        // The confirmation test in func_8005AFE8 reads only this port.
        wh(rdram, kWinnerPort, rub(rdram, kSlotPorts + ruw(rdram, h.slot_word)));
        const uint32_t win_file = load_scene(f, ruh(rdram, 0x800E0934 + 2 * s));
        const uint32_t after = ruh(rdram, 0x800E0954 + 2 * s);
        if (after != 0) loop_file = load_scene(f, after);
        ww(rdram, h.main, relocate_model(f, rdram, win_file, h.textures, 1));
        if (h.mirrored) wb(rdram, ruw(rdram, h.main) + 0x3A, 1);
    }
    if (loop_file != 0) {
        ww(rdram, h.loop, relocate_model(f, rdram, loop_file, h.textures, 1));
        if (!h.won(rdram)) wf(rdram, ruw(rdram, h.loop) + 0x30, 0.5f);
        if (h.mirrored) wb(rdram, ruw(rdram, h.loop) + 0x3A, 1);
    }
}

void versus_result_first_frame(Frame& f, uint8_t* rdram) {
    // Puts the heap top back to the front-end mark, so the loads below reuse that memory. The
    // frames are drained before the first of those loads.
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    for (const Half& h : kHalves) {
        ww(rdram, h.main, 0);
        ww(rdram, h.loop, 0);
        wh(rdram, h.main_done, 0);
    }
    build_half(f, rdram, kHalves[0]);
    build_half(f, rdram, kHalves[1]);
    // Each row holds a scene file, a texture file and the word that receives the model. Both rows
    // pass their textures through the same word, so each relocate_model has to follow its own
    // load_textures directly.
    const uint32_t stage_files[2][3] = {{89, 32, kVersusResultStageModel}, {90, 33, kSecondStageModel}};
    for (const auto& st : stage_files) {
        const uint32_t scene = load_scene(f, st[0]);
        ww(rdram, kStageTextures, load_textures(f, st[1]));
        ww(rdram, st[2], relocate_model(f, rdram, scene, kStageTextures, 1));
    }
    for (const Half& h : kHalves) {
        const uint32_t track = ruh(rdram, 0x800E0A48 + 2 * h.style(rdram));
        // Music is started only for a winning half whose style has a track; a table entry of 0
        // means none.
        if (!h.won(rdram) || track == 0) continue;
        f.call(func_8007ADF8, {kWinPlayer});
        f.call(func_80079B80, {0x7FFF, kWinPlayer});
        wb(rdram, 0x80109DA9, 1);
        // Cleared before the track is started, so a value left by an earlier round cannot release
        // the win animation in draw_half.
        wb(rdram, kWinPlayerStarted, 0);
        wh(rdram, 0x80109DA4, 0);
        f.call(func_8007F720, {track, kWinPlayer});
    }
    // Each player number goes 12 bytes past that player's won flag: 0x801125F6 + 12 = 0x80112602.
    wh(rdram, 0x80112602, rub(rdram, kPlayerNumbers + ruw(rdram, kPlayer1Slot)));
    wh(rdram, 0x8011586A, rub(rdram, kPlayerNumbers + ruw(rdram, kPlayer2Slot)));
    f.call(func_8003FC6C, {30, 40, 50, 0}, {0, 0, 0, 0, 0});
}

// The slide factor: 1 until retrace 500, down to 0 at 600.
float slide(int32_t clock) {
    if (clock <= 500) return 1.0f;
    if (clock > 600) return 0.0f;
    return 1.0f - static_cast<float>(clock - 500) / 100.0f;
}

// Builds one matrix for scale and turn and one for position, then advances either the win
// animation or the loop instance. A losing half keeps its place and its angle of 9 while factor
// only changes the +0x28 value. A winning half has its offset and angle multiplied by factor, so
// both reach 0 at retrace 600.
void draw_half(Frame& f, uint8_t* rdram, const Half& h, float factor, uint32_t step) {
    const uint32_t s = h.style(rdram);
    float scale, x, y, angle;
    if (!h.won(rdram)) {
        scale = 0.75f * rf(rdram, 0x800E0ECC + 4 * s);
        x = rf(rdram, 0x800E0EE8 + 4 * s);
        y = rf(rdram, 0x800E0F04 + 4 * s);
        angle = 9.0f;
        for (uint32_t instance : {h.main, h.loop}) {
            // Runs from 0 up to 1 while factor falls: 0 until retrace 500, 0.5 at 550, 1 from 600.
            if (ruw(rdram, instance) != 0) wf(rdram, ruw(rdram, instance) + 0x28, 1.0f - factor);
        }
    } else {
        // Uses the stage matrix that the caller set just before this half, so the two must stay
        // paired.
        f.call(func_8002D93C, {ruw(rdram, kVersusResultStageModel), step, 0, kStageMatrix});
        scale = rf(rdram, 0x800E0F20 + 4 * s);
        x = factor * rf(rdram, 0x800E0F3C + 4 * s);
        y = factor * rf(rdram, 0x800E0F58 + 4 * s);
        angle = 9.0f * factor;
    }
    f.call(func_800D4510, {kVersusResultScaleTurn, versus_result_fbits(scale), versus_result_fbits(scale), versus_result_fbits(scale)});
    f.call(func_800D4070, {kVersusResultTranslation, versus_result_fbits(x), versus_result_fbits(y), 0});
    f.call(func_800D4320, {kVersusResultScratch, versus_result_fbits(angle), 0, versus_result_fbits(1.0f)}, {0});
    // The turn has to be multiplied in here, because the mirror below reuses the scratch matrix.
    f.call(func_800D41B0, {kVersusResultScratch, kVersusResultScaleTurn, kVersusResultScaleTurn});
    if (h.mirrored) {
        f.call(func_800D4510, {kVersusResultScratch, versus_result_fbits(-1.0f), versus_result_fbits(1.0f), versus_result_fbits(1.0f)});
        f.call(func_800D41B0, {kVersusResultScratch, kVersusResultTranslation, kVersusResultTranslation});
    }
    const uint32_t main = ruw(rdram, h.main), loop = ruw(rdram, h.loop);
    if (rh(rdram, h.main_done) == 0) {
        if (main == 0) return;
        f.call(func_8007ACFC, {kWinPlayer});
        // Until the started flag is nonzero the win animation is passed a step of 0, which ties
        // its start to the music.
        const uint32_t main_step = rub(rdram, kWinPlayerStarted) == 0 ? 0 : step;
        // A nonzero result marks the end of the win animation. The half switches to its loop
        // instance on the next call, with the +0x24 value set back to 0.
        if (f.call(func_8002D93C, {main, main_step, kVersusResultScaleTurn, kVersusResultTranslation}) != 0) {
            wh(rdram, h.main_done, 1);
            if (loop != 0) ww(rdram, loop + 0x24, 0);
        }
    } else if (loop != 0) {
        if (f.call(func_8002D93C, {loop, step, kVersusResultScaleTurn, kVersusResultTranslation}) != 0) ww(rdram, loop + 0x24, 0);
    }
}

void versus_result_end(Frame& f, uint8_t* rdram) {
    f.call(func_8007ADF8, {kWinPlayer});
    f.call(func_8007ADF8, {0x80109DC0});
    screen_effect(f, 3);
    // Read once and kept, so the second test still sees the old phase after return_to_menu.
    const int16_t phase = rh(rdram, kScreenPhase);
    if (phase == 1) return_to_menu(rdram);
    if (phase == 0 || phase == 1) {
        wh(rdram, kScreenPhase, -1);
        // A clock of 0 is also what makes func_8005AFE8 run its setup again.
        set_screen_clocks(rdram, 0);
    }
}

}  // namespace

// The versus result, once per frame while result_state is 2 or 100 and screen_phase >= 0.
void func_8005AFE8(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rw(rdram, kScreenClock) == 0) versus_result_first_frame(f, rdram);
    const uint32_t step = static_cast<uint32_t>(sample_screen_clock(rdram));
    f.call(func_8003B800);
    const int32_t clock = rw(rdram, kScreenClock);
    // Below 30 the fade step is not even called, because the first test already decides.
    if (clock < 30 || text_fade_step(rdram) == 0) return;
    const float factor = slide(clock);
    f.call(func_800D4070, {kStageMatrix, versus_result_fbits(-120.0f * factor), 0, 0});
    draw_half(f, rdram, kHalves[0], factor, step);
    f.call(func_800D4070, {kStageMatrix, versus_result_fbits(120.0f * factor), 0, 0});
    // Clears the depth of the whole 320 x 240 picture, so player 2's models are not hidden by
    // depth that player 1's half left behind.
    f.call(func_8006FE64, {0, 0, 319, 239});
    draw_half(f, rdram, kHalves[1], factor, step);
    if (clock < 60) return;
    // One newly pressed button out of the three bits in 0xB000 is enough.
    const bool confirmed = (ruw(rdram, kPortButtonsPressed + 4 * ruh(rdram, kWinnerPort)) & 0xB000) != 0;
    // With both slots marked as demonstration no press is needed, but both main_done flags must be
    // set, so a win animation plays to its end first.
    const bool demonstration = rub(rdram, kVersusResultDemoSlots + ruw(rdram, kPlayer1Slot)) != 0 &&
                               rub(rdram, kVersusResultDemoSlots + ruw(rdram, kPlayer2Slot)) != 0 &&
                               rh(rdram, kHalves[0].main_done) != 0 && rh(rdram, kHalves[1].main_done) != 0;
    if (confirmed || demonstration) versus_result_end(f, rdram);
}

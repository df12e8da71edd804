// The match result between the games of a match: the seats of the rotation, both players'
// models and names under a turning camera with their music panned around it (or the draw
// picture and both players' draw animations), then the next game of the match, or the practice
// set-up on B. One call per frame while inner_screen_phase is not negative.
#include <bit>

#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr int16_t kMatchResultFrameSize = 0x70;
// The buffer sits in this function's own guest stack frame: 0x40 plus 32 bytes ends at 0x60,
// inside the 0x70 bytes that Frame reserves. A longer text or a smaller frame size would break
// that fit.
constexpr uint32_t kTextOffset = 0x40;  // 32 bytes: the formatted opponent number
constexpr uint32_t kPracticePhase = 0x800E1232;
constexpr uint32_t kLastWinner = 0x801026A8;
constexpr uint32_t kMatchResultWinStreak = 0x801026AC;
constexpr uint32_t kPlayer1Done = 0x800E11FE;
constexpr uint32_t kPlayer2Phase = 0x800E1200;
constexpr uint32_t kDrawPicture = 0x800E1018;
constexpr uint32_t kStartTime = 0x800E1242;
constexpr uint32_t kMusicStarted = 0x80102688;
constexpr uint32_t kPlayer2Live = 0x80102690;
constexpr uint32_t kCameraAngle = 0x80102CF8;
constexpr uint32_t kCameraSpeed = 0x80102CFC;
constexpr uint32_t kMatchResultSavedLevel = 0x800E123E;
constexpr uint32_t kComputerSlots = 0x800E07E4;
// The second address has two uses. In a decided game it holds the relocated scene 112, and in a
// draw it holds player 1's second animation, so read it together with is_draw.
constexpr uint32_t kMatchResultPlayer1Model = 0x800E1264, kScene112 = 0x800E1268;
constexpr uint32_t kMatchResultPlayer2Model = 0x800E1278, kPlayer2Second = 0x800E127C;
constexpr uint32_t kMusic1 = 0x80108828, kMusic2 = 0x80109DC0;
// These four guest matrices are scratch space rebuilt on each drawn frame. Their roles differ
// between a draw and a decided game, so a matrix set by one path means nothing to the other.
constexpr uint32_t kMatchResultM1 = 0x80102B28, kMatchResultM2 = 0x80102B68, kMatchResultM3 = 0x80102BB0, kMatchResultM4 = 0x80102BF8;

constexpr uint32_t kMatchResultRecords[2] = {kPlayRecord1, kPlayRecord2};

uint32_t match_result_fbits(float v) { return std::bit_cast<uint32_t>(v); }
double match_result_rd(const uint8_t* rdram, uint32_t a) {
    return std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, sx32(a))));
}
// Equal flags count as a drawn game. When they differ, seat_players looks at the second flag
// alone: non-zero means player 2 won, zero means player 1 did.
bool won_flags_equal(const uint8_t* rdram) { return rh(rdram, 0x801125F6) == rh(rdram, 0x8011585E); }
// A drawn game: the set-up loaded the draw picture.
bool is_draw(const uint8_t* rdram) { return ruw(rdram, 0x800E1018) != 0; }
int16_t match_result_mode(const uint8_t* rdram) { return rh(rdram, kGameMode); }

// A double angle in degrees-times-factor as the guest's unsigned binary angle: truncation toward
// zero, with the integer-indefinite value for what lies out of range.
uint32_t binary_angle(double v) {
    // A signed conversion cannot hold values from 2^31 up, so those are converted 2^31 lower and
    // get the top bit back. For example 3221225472.0 becomes 1073741824 (0x40000000), and adding
    // 0x80000000 gives 0xC0000000. Negative values take the first branch and wrap in the cast, so
    // -1.0 gives 0xFFFFFFFF.
    if (v < 2147483648.0) return static_cast<uint32_t>(trunc_w_d(v));
    return static_cast<uint32_t>(trunc_w_d(v - 2147483648.0)) + 0x80000000u;
}

// Fills a play record from the tables indexed by slot. The number is copied only when asked for:
// the mode 6 path leaves that field of the record alone, while the rotation path sets it for both
// players.
void take_slot(uint8_t* rdram, uint32_t record, uint32_t slot, bool number) {
    wb(rdram, record + 0x3100, rub(rdram, kSlotPorts + slot));
    wb(rdram, record + 0x3102, rub(rdram, kPlayerStyles + slot));
    wb(rdram, record + 0x3103, rub(rdram, kComputerSlots + slot));
    // The record keeps a pointer into the name table, not a copy. That is why the first frame can
    // write a fallback name after seating and still have it appear through the record. Names take
    // 9 bytes, so slot 2 starts at offset 18.
    ww(rdram, record + 0x3108, kPlayerNames + 9 * slot);
    if (number) wh(rdram, record + 0x23E2, rub(rdram, kPlayerNumbers + slot));
}

// The rotation moves past slot s: the next free place, wrapping with a new round.
void advance_past(uint8_t* rdram, uint32_t s) {
    // Nothing happens unless the rotation stands exactly on s, so callers can pass both occupied
    // seats in turn. With three seats and the rotation on 2, passing 2 gives 3, which wraps to 0
    // and raises the round level by one.
    if (ruw(rdram, kSeatNext) != s) return;
    ww(rdram, kSeatNext, rw(rdram, kSeatNext) + 1);
    if (rw(rdram, kSeatNext) >= rw(rdram, kSeatCount)) {
        ww(rdram, kSeatNext, 0);
        wh(rdram, kRoundLevel, rh(rdram, kRoundLevel) + 1);
    }
}

// The stored pointer doubles as the draw flag that is_draw tests, so loading this picture is what
// switches the whole screen to its draw form.
void load_draw_picture(Frame& f, uint8_t* rdram) { ww(rdram, kDrawPicture, load_entry(f, kFrontArchive, 148)); }

// Decides who plays next and fills both play records. Mode 6 keeps the player in slot 0 against an
// opponent chosen by level; the other modes keep the winner seated and give the loser's place to
// the next seat. It must run before the models load, because they depend on the styles and the
// draw flag set here.
void seat_players(Frame& f, uint8_t* rdram) {
    const bool first_game = rw(rdram, kStageAttempts) == 0;
    if (match_result_mode(rdram) == 6) {
        if (won_flags_equal(rdram)) load_draw_picture(f, rdram);
        ww(rdram, kPlayer1Slot, 0);
        ww(rdram, kPlayer2Slot, 1);
        if (first_game) {
            ww(rdram, kSeatCount, 2);
            wh(rdram, kRoundLevel, 0);
            wh(rdram, kRoundLevelKept, 0);
            ww(rdram, kSeatNext, 1);
            ww(rdram, kLastWinner, -1);
            ww(rdram, kMatchResultWinStreak, 1);
        }
        take_slot(rdram, kPlayRecord1, ruw(rdram, kPlayer1Slot), false);
        // The kept round level serves directly as the opponent's style. Port 0xFF and the computer
        // flag 1 mark record 2 as having no human slot behind it.
        const int16_t opponent = rh(rdram, kRoundLevelKept);
        wb(rdram, kPlayRecord2 + 0x3100, 0xFF);
        wb(rdram, kPlayRecord2 + 0x3102, opponent);
        wb(rdram, kPlayRecord2 + 0x3103, 1);
        // Past stage 2 the name comes from entry 7 while the style byte in the record still holds
        // the level. second_style makes the same choice for the models, so the two conditions have
        // to change together.
        const uint32_t o = rh(rdram, kStage) > 2 ? 7u : static_cast<uint32_t>(opponent);
        ww(rdram, kPlayRecord2 + 0x3108, ruw(rdram, 0x800E08B4 + 4 * o));
        return;
    }
    // Cleared on each pass outside mode 6, before the rotation moves, so a round level above zero
    // afterwards means that the rotation wrapped during this call.
    wh(rdram, kRoundLevel, 0);
    wh(rdram, kRoundLevelKept, 0);
    if (first_game) {
        ww(rdram, kPlayer1Slot, 0);
        ww(rdram, kPlayer2Slot, 1);
        // The rotation value names the seat filled last, not the one after it. It therefore starts
        // on 1, the slot player 2 has just taken, and advance_past moves it on when the next
        // change is due.
        ww(rdram, kSeatNext, 1);
        ww(rdram, kLastWinner, -1);
        ww(rdram, kMatchResultWinStreak, 1);
    } else if (won_flags_equal(rdram)) {
        load_draw_picture(f, rdram);
    } else if (rh(rdram, 0x8011585E) != 0) {  // player 2 won: player 1's seat changes hands
        // The loser's seat has to be passed first and the winner's second. With two seats, the
        // rotation on 1 and player 1 winning from slot 0, the other branch passes 1, wraps to 0,
        // then passes 0 and lands on 1, so the loser plays again. In the opposite order it would
        // stop on 0 and put the winner in both places.
        advance_past(rdram, ruw(rdram, kPlayer1Slot));
        advance_past(rdram, ruw(rdram, kPlayer2Slot));
        ww(rdram, kPlayer1Slot, rw(rdram, kSeatNext));
        f.call(func_8003E698, {ruw(rdram, kPlayer1Slot)});
    } else {
        advance_past(rdram, ruw(rdram, kPlayer2Slot));
        advance_past(rdram, ruw(rdram, kPlayer1Slot));
        ww(rdram, kPlayer2Slot, rw(rdram, kSeatNext));
        f.call(func_8003E698, {ruw(rdram, kPlayer2Slot)});
    }
    take_slot(rdram, kPlayRecord1, ruw(rdram, kPlayer1Slot), true);
    take_slot(rdram, kPlayRecord2, ruw(rdram, kPlayer2Slot), true);
}

// Player 2's style, or the last opponent's models past stage 2 of mode 6.
uint32_t second_style(const uint8_t* rdram) {
    if (match_result_mode(rdram) == 6 && rh(rdram, kStage) > 2) return 7;
    return rub(rdram, kPlayRecord2 + 0x3102);
}

// Loads and relocates the models for the form of screen chosen by seat_players. A draw needs two
// animations per player; a decided game needs one per player plus the shared scene 112, which
// takes the place of player 1's second animation.
void match_result_load_models(Frame& f, uint8_t* rdram) {
    const uint32_t s = rub(rdram, kPlayRecord1 + 0x3102), t = second_style(rdram);
    const bool draw = is_draw(rdram);
    if (draw) {
        ww(rdram, 0x800E1258, load_scene(f, ruh(rdram, 0x800E08F4 + 2 * s)));
        ww(rdram, 0x800E125C, load_scene(f, ruh(rdram, 0x800E0914 + 2 * s)));
        ww(rdram, 0x800E126C, load_scene(f, ruh(rdram, 0x800E08F4 + 2 * t)));
        ww(rdram, 0x800E1270, load_scene(f, ruh(rdram, 0x800E0914 + 2 * t)));
    } else {
        ww(rdram, 0x800E1258, load_scene(f, ruh(rdram, 0x800E0A24 + 2 * s)));
        ww(rdram, 0x800E126C, load_scene(f, ruh(rdram, 0x800E0A24 + 2 * t)));
        ww(rdram, 0x800E125C, load_scene(f, 112));
        // This texture word is borrowed for scene 112 and is overwritten further down with player
        // 2's textures.
        ww(rdram, 0x800E1274, load_textures(f, 92));
    }
    ww(rdram, 0x800E1260, load_textures(f, ruh(rdram, 0x800E08D4 + 2 * s)));
    ww(rdram, kMatchResultPlayer1Model, relocate_model(f, rdram, ruw(rdram, 0x800E1258), 0x800E1260, 1));
    // Must stay ahead of the load of player 2's textures. In a decided game this relocation reads
    // its textures through 0x800E1274, which holds set 92 only until that load replaces it.
    ww(rdram, kScene112, relocate_model(f, rdram, ruw(rdram, 0x800E125C), draw ? 0x800E1260 : 0x800E1274, 1));
    wf(rdram, ruw(rdram, kMatchResultPlayer1Model) + 0x28, 1.0f);
    // The word is copied as raw bits, with no float conversion. match_result_set_rates later
    // replaces this same field when the screen is being left.
    ww(rdram, ruw(rdram, kMatchResultPlayer1Model) + 0x2C, ruw(rdram, 0x800EDBFC));
    ww(rdram, 0x800E1274, load_textures(f, ruh(rdram, 0x800E08D4 + 2 * t)));
    ww(rdram, kMatchResultPlayer2Model, relocate_model(f, rdram, ruw(rdram, 0x800E126C), 0x800E1274, 1));
    // Set only in a draw. In a decided game the word keeps whatever it held before, so code
    // outside the draw path must not use it.
    if (draw) ww(rdram, kPlayer2Second, relocate_model(f, rdram, ruw(rdram, 0x800E1270), 0x800E1274, 1));
    wf(rdram, ruw(rdram, kMatchResultPlayer2Model) + 0x28, 1.0f);
    ww(rdram, ruw(rdram, kMatchResultPlayer2Model) + 0x2C, ruw(rdram, 0x800EDC00));
}

// Prepares the screen while its clock is still zero. The order matters: the draw flag is cleared,
// seating may set it again, and the model loading and start time then depend on it.
void match_result_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    wb(rdram, kMusicStarted, 0);
    wb(rdram, kPlayer2Live, 0);
    wf(rdram, kCameraAngle, 0.0f);
    // The negative start acts as a delay. Speed rises by 1/256 per clock tick, so the camera
    // stands still for 128 ticks, and full speed 1.0 is reached after 384.
    wf(rdram, kCameraSpeed, -0.5f);
    // Has to precede seat_players; a pointer left from an earlier draw would make is_draw true for
    // a decided game.
    ww(rdram, kDrawPicture, 0);
    seat_players(f, rdram);
    ww(rdram, kScreenClockPrev, 0);
    wh(rdram, kScreenConfirmed, 0);
    for (uint32_t slot : {ruw(rdram, kPlayer1Slot), ruw(rdram, kPlayer2Slot)}) {
        const uint32_t name = kPlayerNames + 9 * slot;
        if (rub(rdram, name) != 0) continue;
        // Exactly fills a 9-byte table entry: eight characters and the terminating zero. Slot 2
        // gives PLAYER 3. The single digit holds for slots 0 to 8.
        const char fallback[9] = {'P', 'L', 'A', 'Y', 'E', 'R', ' ', static_cast<char>('1' + slot), 0};
        for (uint32_t k = 0; k < 9; ++k) wb(rdram, name + k, static_cast<uint8_t>(fallback[k]));
    }
    drain_frames(f, rdram);
    ww(rdram, 0x800DFE84, 1);
    match_result_load_models(f, rdram);
    ww(rdram, 0x800DFE84, 0);
    for (uint32_t a : {kScreenConfirmed, kPlayer1Done, kPlayer2Phase}) wh(rdram, a, 0);
    if (is_draw(rdram)) {
        // Only player 2's two models get this byte in a draw; they are the ones drawn through the
        // mirrored matrix M1.
        wb(rdram, ruw(rdram, kMatchResultPlayer2Model) + 0x3A, 1);
        wb(rdram, ruw(rdram, kPlayer2Second) + 0x3A, 1);
        // The start time has two meanings. In a draw, 20 is added once to player 2's first
        // animation step so the two figures do not move in unison. In a decided game, 10 is a
        // count of drawn frames during which player 2's model is held still.
        wh(rdram, kStartTime, 20);
    } else {
        wh(rdram, kStartTime, 10);
    }
    f.call(func_8003FC6C, {88, 50, 64, 220}, {255, 0, 100, 80, 255});
}

// Draws the texts over the fade level. Names disappear as the camera turns, while the draw picture
// follows the fade level alone; in a draw the camera does not move, so its angle stays at zero.
void match_result_texts(Frame& f, uint8_t* rdram, uint32_t level) {
    const float a = rf(rdram, kCameraAngle);
    uint32_t opacity = level;
    if (a >= 25.0f) {
        opacity = 0;
    } else if (a >= 20.0f) {
        // A linear fade over five units of angle: at 22.5 the factor is 2.5 / 5, half of the
        // stored double. With the camera's acceleration, angle 20 is passed 101 ticks after
        // movement starts and 25 after 113 ticks.
        opacity = static_cast<uint32_t>(trunc_w_d((25.0 - a) * match_result_rd(rdram, 0x800EDC08) / 5.0));
    }
    const uint32_t picture = ruw(rdram, kDrawPicture);
    // Returns before the display list calls are opened, so the opening call below is always
    // matched by the closing one at the end.
    if (opacity == 0 && picture == 0) return;
    f.call(func_800335F0, {kDisplayListHead});
    auto centred = [&](int32_t x, int32_t y, uint32_t text, uint32_t r, uint32_t g, uint32_t b) {
        // The left edge is the centre less half the measured width: a text 60 wide centred on 160
        // starts at 130.
        const int32_t left = x - f.call(func_800388BC, {text}) / 2;
        f.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(left), static_cast<uint32_t>(y), text},
               {r, g, b, opacity});
    };
    if (is_draw(rdram)) {
        f.call(func_8003396C, {kDisplayListHead, picture, 125, 48}, {255, 255, 255, level});
    } else {
        if (match_result_mode(rdram) == 6) {
            const uint32_t buffer = f.sp() + kTextOffset;
            // The level is stored from zero and shown from one, so level 0 prints as opponent 1.
            f.call(func_800D3184, {buffer, 0x800ECCEC, static_cast<uint32_t>(rh(rdram, kRoundLevelKept) + 1)});
            centred(160, 24, buffer, 230, 97, 30);
        }
        centred(90, 46, ruw(rdram, kPlayRecord1 + 0x3108), 230, 97, 30);
        centred(160, 112, 0x800ECCF8, 255, 220, 62);
        centred(230, 46, ruw(rdram, kPlayRecord2 + 0x3108), 230, 97, 30);
    }
    f.call(func_800338B0, {kDisplayListHead});
}

// Draws one frame of both players' models; a new object is made per frame with the steps elapsed
// since the last one. The lasting state is in guest memory: animation positions in the models, and
// phases, camera and start time in fixed words. Matrices are set first in both forms because the
// player methods only pass their addresses on.
class Models {
public:
    Models(Frame& f, uint8_t* rdram, uint32_t d) : f_(f), rdram_(rdram), d_(d) {}

    void run() {
        if (is_draw(rdram_)) {
            draw_case_matrices();
            draw_case_player1();
            draw_case_player2();
        } else {
            camera();
            player1();
            player2();
        }
    }

private:
    // A non-zero result is taken as the end of the animation. Callers then either restart the
    // model or move to the next phase.
    bool draw(uint32_t model, uint32_t step, uint32_t a2, uint32_t a3) {
        return f_.call(func_8002D93C, {model, step, a2, a3}) != 0;
    }
    void restart(uint32_t model) { ww(rdram_, model + 0x24, 0); }

    // Places player 1 at x and player 2 at -x, with player 2 also mirrored by the -1 scale. M2 is
    // first a scratch translation for player 2 and is then overwritten with player 1's scale, so
    // the product into M1 must come before that reuse.
    void draw_case_matrices() {
        const uint32_t s1 = rub(rdram_, kPlayerStyles + ruw(rdram_, kPlayer1Slot));
        const uint32_t s2 = rub(rdram_, kPlayerStyles + ruw(rdram_, kPlayer2Slot));
        auto x = [&](uint32_t s) { return rf(rdram_, 0x800E0F74 + 4 * s); };
        auto y = [&](uint32_t s) { return rf(rdram_, 0x800E0F90 + 4 * s); };
        auto k = [&](uint32_t s) { return ruw(rdram_, 0x800E0FAC + 4 * s); };
        f_.call(func_800D4510, {kMatchResultM1, match_result_fbits(-1.0f), match_result_fbits(1.0f), match_result_fbits(1.0f)});
        f_.call(func_800D4070, {kMatchResultM3, match_result_fbits(x(s1)), match_result_fbits(y(s1)), 0});
        f_.call(func_800D4070, {kMatchResultM2, match_result_fbits(-x(s2)), match_result_fbits(y(s2)), 0});
        f_.call(func_800D41B0, {kMatchResultM1, kMatchResultM2, kMatchResultM1});
        f_.call(func_800D4510, {kMatchResultM2, k(s1), k(s1), k(s1)});
        f_.call(func_800D4510, {kMatchResultM4, k(s2), k(s2), k(s2)});
    }
    // The phases run 0 to 3. In 0 the first animation loops until input sets 1; in 1 it is run out
    // at four times the speed; in 2 the second animation plays; in 3 nothing more is drawn.
    void draw_case_player1() {
        const uint32_t model = ruw(rdram_, kMatchResultPlayer1Model), second = ruw(rdram_, kScene112);
        if (model == 0) return;
        switch (rh(rdram_, kPlayer1Done)) {
        case 0:
            if (draw(model, d_, kMatchResultM2, kMatchResultM3)) restart(model);
            break;
        case 1:
            if (draw(model, 4 * d_, kMatchResultM2, kMatchResultM3)) {
                wh(rdram_, kPlayer1Done, 2);
                // Player 2 is released here rather than by the input. As run draws player 2 after
                // player 1, the fast run-out begins in this same frame.
                wh(rdram_, kPlayer2Phase, 1);
            }
            break;
        case 2:
            if (draw(second, d_, kMatchResultM2, kMatchResultM3)) wh(rdram_, kPlayer1Done, 3);
            break;
        default:
            break;
        }
    }
    void draw_case_player2() {
        const uint32_t model = ruw(rdram_, kMatchResultPlayer2Model), second = ruw(rdram_, kPlayer2Second);
        if (model == 0) return;
        switch (rh(rdram_, kPlayer2Phase)) {
        case 0:
            // The start time is a single head start, cleared straight after this first draw so
            // that later frames advance by the plain step.
            if (draw(model, d_ + static_cast<uint32_t>(rh(rdram_, kStartTime)), kMatchResultM4, kMatchResultM1)) restart(model);
            wh(rdram_, kStartTime, 0);
            break;
        case 1:
            if (draw(model, 4 * d_, kMatchResultM4, kMatchResultM1)) wh(rdram_, kPlayer2Phase, 2);
            break;
        case 2:
            if (draw(second, d_, kMatchResultM4, kMatchResultM1)) wh(rdram_, kPlayer2Phase, 3);
            break;
        default:
            break;
        }
    }

    // Sets the matrices from the current angle and then advances it, so the models use the angle
    // from before the advance while the sound placement reads the one after it.
    void camera() {
        const float a = rf(rdram_, kCameraAngle);
        f_.call(func_800D4D70, {kMatchResultM2, 0, match_result_fbits(a), 0});
        f_.call(func_800D4D70, {kMatchResultM4, 0, match_result_fbits(static_cast<float>(a + match_result_rd(rdram_, 0x800EDC10))), 0});
        f_.call(func_800D4070, {kMatchResultM1, 0, match_result_fbits(-270.0f), 0});
        f_.call(func_800D4D70, {kMatchResultM3, match_result_fbits(30.0f), 0, 0});
        f_.call(func_800D41B0, {kMatchResultM3, kMatchResultM1, kMatchResultM1});
        // One pass per clock tick since the last frame keeps the turning speed independent of how
        // many frames were drawn. A frame covering three ticks makes three small steps.
        for (int32_t r = rw(rdram_, kScreenClockPrev); r < rw(rdram_, kScreenClock); ++r) {
            float speed = rf(rdram_, kCameraSpeed);
            if (speed < 1.0f) {
                speed = static_cast<float>(speed + 1.0 / 256.0);
                wf(rdram_, kCameraSpeed, speed);
            }
            if (speed > 0.0f) wf(rdram_, kCameraAngle, rf(rdram_, kCameraAngle) + speed);
        }
    }
    // Pan and volume of a music player from the camera angle.
    void place_sound(uint32_t player, double pan_angle, double volume_angle) {
        // With a cosine in the signed 16-bit range the division gives -31 to 31, so the pan stays
        // between 33 and 95, around the centre 64.
        const int32_t cosine = f_.call(func_800D4F10, {binary_angle(pan_angle)});
        f_.call(func_80079BC0, {static_cast<uint32_t>(cosine / 1025 + 64), player});
        const int32_t sine = f_.call(func_800D4D00, {binary_angle(volume_angle)});
        // A quarter of the 16-bit sine around 0x5FFF keeps the volume between 0x3FFF and 0x7FFE,
        // so it is never silent and stays below the 0x7FFF used at the start.
        f_.call(func_80079B80, {static_cast<uint32_t>(sine / 4 + 0x5FFF), player});
    }
    // The player is stopped and its fields are reset before the new track is handed over. The byte
    // at 0x158A is set here and cleared again by stop_music.
    void start_music(uint32_t player, uint32_t track) {
        f_.call(func_8007ADF8, {player});
        f_.call(func_80079B80, {0x7FFF, player});
        wb(rdram_, player + 0x1581, 0);
        wb(rdram_, player + 0x1594, 0);
        wh(rdram_, player + 0x157C, 0);
        wb(rdram_, player + 0x158A, 1);
        f_.call(func_8007F720, {track, player});
    }
    void player1() {
        const uint32_t model = ruw(rdram_, kMatchResultPlayer1Model);
        // Both tracks start together here. restart puts the animation position back to zero on
        // each loop, so without the flag the music would begin again every time the animation
        // repeats. The flag stays set after stop_music, which keeps the music off while the screen
        // fades.
        if (ruw(rdram_, model + 0x24) == 0 && rub(rdram_, kMusicStarted) == 0) {
            wb(rdram_, kMusicStarted, 1);
            start_music(kMusic1, ruh(rdram_, 0x800E0A98 + 2 * rub(rdram_, kPlayRecord1 + 0x3102)));
            start_music(kMusic2, ruh(rdram_, 0x800E0A98 + 2 * second_style(rdram_)));
        }
        const double a = rf(rdram_, kCameraAngle);
        place_sound(kMusic1, (match_result_rd(rdram_, 0x800EDC18) + a) * match_result_rd(rdram_, 0x800EDC20), a * match_result_rd(rdram_, 0x800EDC28));
        if (draw(model, d_, kMatchResultM2, kMatchResultM1)) {
            f_.call(func_8007B038, {kMusic1});
            restart(model);
        } else {
            f_.call(func_8007ACFC, {kMusic1});
        }
    }
    void player2() {
        const uint32_t model = ruw(rdram_, kMatchResultPlayer2Model);
        const int16_t start_time = rh(rdram_, kStartTime);
        // Player 2 becomes live once the countdown has ended and the animation still stands at its
        // beginning. Until then the calls that depend on the flag leave the second music player
        // alone.
        if (start_time == 0 && ruw(rdram_, model + 0x24) == 0 && rub(rdram_, kPlayer2Live) == 0) {
            wb(rdram_, kPlayer2Live, 1);
        }
        const double a = rf(rdram_, kCameraAngle);
        place_sound(kMusic2, a * match_result_rd(rdram_, 0x800EDC30), (a + match_result_rd(rdram_, 0x800EDC38)) * match_result_rd(rdram_, 0x800EDC40));
        // A step of zero still draws the model but holds its pose during the countdown.
        if (draw(model, start_time == 0 ? d_ : 0, kMatchResultM4, kMatchResultM1)) {
            f_.call(func_8007B038, {kMusic2});
            restart(model);
        } else if (rub(rdram_, kPlayer2Live) != 0) {
            f_.call(func_8007ACFC, {kMusic2});
        }
        if (start_time != 0) wh(rdram_, kStartTime, start_time - 1);
        const uint32_t scene = ruw(rdram_, kScene112);
        // The start time is read again after the decrement, so the scene gets 9, 8 and so on down
        // to 0 extra steps over the ten countdown frames, 45 in all, and runs ahead of the
        // players.
        if (draw(scene, d_ + static_cast<uint32_t>(rh(rdram_, kStartTime)), 0, kMatchResultM1)) restart(scene);
    }

    Frame& f_;
    uint8_t* rdram_;
    uint32_t d_;
};

void stop_music(Frame& f, uint8_t* rdram) {
    for (uint32_t player : {kMusic1, kMusic2}) {
        f.call(func_8007ADF8, {player});
        wb(rdram, player + 0x158A, 0);
    }
}

void match_result_set_rates(uint8_t* rdram, uint32_t first, uint32_t second) {
    ww(rdram, ruw(rdram, kMatchResultPlayer1Model) + 0x2C, ruw(rdram, first));
    ww(rdram, ruw(rdram, kMatchResultPlayer2Model) + 0x2C, ruw(rdram, second));
}

void match_result_input(Frame& f, uint8_t* rdram) {
    if (rh(rdram, kScreenConfirmed) != 0 || rh(rdram, kTransitionState) == 5) return;
    const uint32_t buttons = ruw(rdram, kButtonsPressed);
    const bool computers = rub(rdram, kPlayRecord1 + 0x3103) != 0 && rub(rdram, kPlayRecord2 + 0x3103) != 0;
    // Takes A, Z or Start. When both sides are computer players nobody may press anything, so the
    // screen moves on by itself after clock 180.
    if ((buttons & 0xB000) || (computers && rw(rdram, kScreenClock) > 180)) {
        stop_music(f, rdram);
        if (is_draw(rdram)) {
            // In a draw only player 1's phase is started; the remaining phases follow from the
            // animations, and the screen leaves once both players reach 3.
            wh(rdram, kPlayer1Done, 1);
        } else {
            // A decided game has nothing to play out, so both phases jump to the final value and
            // the check at the end of func_80050BFC passes in the same frame.
            for (uint32_t a : {kPlayer1Done, kPlayer2Phase, kScreenConfirmed}) wh(rdram, a, 3);
            match_result_set_rates(rdram, 0x800EDC48, 0x800EDC4C);
        }
        f.call(func_8007AEE0, {0x8010B358});
        screen_effect(f, 3);
    }
    // B leaves without touching the phases. kScreenConfirmed stays zero, and match_result_leave
    // uses exactly that to tell going back from starting the next game.
    if ((buttons & 0x4000) && rh(rdram, kMenuChoice) >= 0) {
        stop_music(f, rdram);
        match_result_set_rates(rdram, 0x800EDC50, 0x800EDC54);
        leave_through_black(f);
        f.call(func_8007AEE0, {0x8010B358});
        screen_effect(f, 4);
    }
}

// Runs as the callback of screen_frame_steps. Unconfirmed means B: mode 6 closes this screen, and
// other modes open the practice set-up, which then takes over func_80050BFC. Confirmed closes the
// front-end phases and starts the next game.
void match_result_leave(Frame& f, uint8_t* rdram) {
    if (rh(rdram, kScreenConfirmed) == 0) {
        if (match_result_mode(rdram) == 6) {
            wh(rdram, kInnerScreenPhase, -1);
        } else {
            wh(rdram, kPracticePhase, 0);
        }
        set_screen_clocks(rdram, 0);
        return;
    }
    for (uint32_t a : {kScreenPhase, kInnerScreenPhase, kSetupScreenPhase, kMenuChoiceC, 0x800E1226u, kGameTypeChoice,
                       kMenuChoice}) {
        wh(rdram, a, -1);
    }
    set_screen_clocks(rdram, 0);
    // The kept level is parked in another word across func_800CC6E0 and then written back to both
    // level words, so the next game starts with it whatever that call leaves there.
    wh(rdram, kMatchResultSavedLevel, rh(rdram, kRoundLevelKept));
    wh(rdram, 0x801125C6, 1);
    f.call(func_800CC6E0);
    wh(rdram, kRoundLevelKept, rh(rdram, kMatchResultSavedLevel));
    wh(rdram, kRoundLevel, rh(rdram, kMatchResultSavedLevel));
}

}  // namespace

// The match result, once per frame while inner_screen_phase is not negative.
void func_80050BFC(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx, kMatchResultFrameSize);
    if (rh(rdram, kPracticePhase) >= 0) {
        f.call(func_80060630);
        return;
    }
    if (rw(rdram, kScreenClock) == 0) match_result_first_frame(f, rdram);
    const uint32_t level = screen_frame_steps(f, rdram, [&] { match_result_leave(f, rdram); });
    if (level == 0) return;
    match_result_texts(f, rdram, level);
    Models(f, rdram, screen_steps(rdram)).run();
    // Input and the phase check wait for clock 90, so a button still pressed from the game cannot
    // dismiss the result at once.
    if (rw(rdram, kScreenClock) < 90) return;
    match_result_input(f, rdram);
    const uint16_t p2 = ruh(rdram, kPlayer2Phase), p1 = ruh(rdram, kPlayer1Done);
    // The slower player decides: phases 3 and 2 give 2, and only 3 and 3 let the screen leave. The
    // value is also what blocks further input once it is above zero.
    wh(rdram, kScreenConfirmed, p2 < p1 ? p2 : p1);
    if (rh(rdram, kScreenConfirmed) == 3) {
        wh(rdram, kScreenConfirmed, 4);
        leave_through_black(f);
    }
}

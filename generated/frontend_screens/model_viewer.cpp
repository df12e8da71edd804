// The model viewer: one animated model turned with the D-pad, with labels that fade as it turns
// away from the front; a C button sends it back. Reached only through the menu's sub-screen
// dispatch. One call per frame while options_screen_d_phase is not negative.
#include <bit>

#include "generated/game_shell/screen_protocol.h"
#include "runtime/fatal.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr uint32_t kModelViewerPhase = 0x800E1236;
constexpr uint32_t kModelViewerYaw = 0x800E14E8, kModelViewerPitch = 0x800E14EC;
constexpr uint32_t kYawSpeed = 0x800E14F0, kPitchSpeed = 0x800E14F4;
constexpr uint32_t kRecentre = 0x800E14F8;
// The match result uses these same guest words for its own model and matrices. The viewer loads
// its model again on its first frame and does not rely on what is there.
constexpr uint32_t kModelViewerModel = 0x800E1264;
constexpr uint32_t kModelViewerRotation = 0x80102B28, kModelViewerTranslation = 0x80102B68;

uint32_t model_viewer_fbits(float v) { return std::bit_cast<uint32_t>(v); }
double model_viewer_rd(const uint8_t* rdram, uint32_t a) {
    return std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, sx32(a))));
}

void model_viewer_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    ww(rdram, 0x800E1018, load_entry(f, kFrontArchive, 154));
    ww(rdram, 0x800E1024, load_entry(f, kFrontArchive, 155));
    ww(rdram, 0x800E102C, load_entry(f, kFrontArchive, 203));
    const uint32_t scene = load_scene(f, 173);
    // The textures must be in place before the next line, which passes the address of this word to
    // the relocation.
    ww(rdram, 0x800E1260, load_textures(f, 65));
    ww(rdram, kModelViewerModel, relocate_model(f, rdram, scene, 0x800E1260, 1));
    start_front_music(f, rdram);
    wh(rdram, kScreenConfirmed, 0);
    for (uint32_t a : {kModelViewerYaw, kModelViewerPitch, kYawSpeed, kPitchSpeed}) wf(rdram, a, 0.0f);
    f.call(func_8003FC6C, {23, 70, 55, 220}, {255, 0, 255, 40, 225});
}

// Adds the speed to an angle and wraps it by the game's limits (six doubles from `limits`). The
// game's steps are positive; a step that is not could never leave the wrapping loop.
void turn(uint8_t* rdram, uint32_t angle, uint32_t speed, uint32_t limits) {
    // Written as a negated comparison so that a NaN step is caught too, not just zero or a
    // negative one.
    if (!(model_viewer_rd(rdram, limits + 8) > 0.0) || !(model_viewer_rd(rdram, limits + 32) > 0.0)) {
        fatal_unsupported("func_80062C3C", limits, 0x80062C3C, "viewer_wrap_step_not_positive");
    }
    // The six doubles are, in order, the low limit, the step added, the bound that ends the
    // adding, the high limit, the step subtracted and the bound that ends the subtracting. An
    // angle within both limits is stored unchanged; one beyond a limit is moved by at least one
    // step.
    float a = rf(rdram, angle) + rf(rdram, speed);
    if (a < model_viewer_rd(rdram, limits)) {
        do {
            a = static_cast<float>(a + model_viewer_rd(rdram, limits + 8));
        } while (a < model_viewer_rd(rdram, limits + 16));
    } else if (a > model_viewer_rd(rdram, limits + 24)) {
        do {
            a = static_cast<float>(a - model_viewer_rd(rdram, limits + 32));
        } while (a > model_viewer_rd(rdram, limits + 40));
    }
    wf(rdram, angle, a);
}

// Truncation toward zero with the guest's rounding mode set to 1, as the game converts.
int32_t to_integer(double v) {
    const int32_t mode = read_rounding_mode();
    set_rounding_mode(1);
    const int32_t r = cvt_w_d(v);
    // The previous mode is put back so that later guest arithmetic rounds as it did before the
    // call.
    set_rounding_mode(mode);
    return r;
}

// The labels' alpha from the angle turned furthest from the front.
uint32_t label_alpha(const uint8_t* rdram, uint32_t level) {
    const float yaw = rf(rdram, kModelViewerYaw), pitch = rf(rdram, kModelViewerPitch);
    // Comparing squares picks the larger turn without regard to sign, while x keeps its sign for
    // the tests below. Equal turns use the pitch constants. The two sets are five doubles each,
    // 0x28 bytes apart.
    const bool by_yaw = yaw * yaw > pitch * pitch;
    const double x = by_yaw ? yaw : pitch;
    const uint32_t d = by_yaw ? 0x800EDDB0 : 0x800EDDD8;
    int32_t alpha = 255;
    if (x < model_viewer_rd(rdram, d)) {
        alpha = 0;
    } else if (x < -20.0) {
        // Alpha falls in a straight line beyond 20 from the front. At x = -30 the factor is (25 -
        // 10) / 25, or 0.6 of the stored double, and it would reach zero at -45. Within 20 either
        // way alpha stays 255.
        alpha = to_integer((25.0 - (-20.0 - x)) * model_viewer_rd(rdram, d + 8) / 25.0);
    } else if (x > model_viewer_rd(rdram, d + 16)) {
        alpha = 0;
    } else if (x > 20.0) {
        alpha = to_integer((model_viewer_rd(rdram, d + 24) - x) * model_viewer_rd(rdram, d + 32) / 25.0);
    }
    // Scales by the screen's fade level, so the labels also fade with the screen: alpha 153 at
    // level 128 gives 19584 / 255, which is 76.
    return static_cast<uint32_t>(alpha * static_cast<int32_t>(level) / 255);
}

// Turns the model by the current speeds, then draws it between the pictures and the labels. The
// angles move once per drawn frame here, whereas speeds works per clock tick; since it runs after
// this, a changed speed shows in the next frame.
void model_viewer_draw(Frame& f, uint8_t* rdram, uint32_t level, uint32_t step) {
    f.call(func_800335F0, {kDisplayListHead});
    f.call(func_8003396C, {kDisplayListHead, ruw(rdram, 0x800E1024), 75, 31}, {255, 255, 255, level});
    f.call(func_8003396C, {kDisplayListHead, ruw(rdram, 0x800E1018), 157, 37}, {255, 255, 255, level});
    turn(rdram, kModelViewerYaw, kYawSpeed, 0x800EDD50);
    turn(rdram, kModelViewerPitch, kPitchSpeed, 0x800EDD80);
    f.call(func_800D4D70, {kModelViewerRotation, model_viewer_fbits(-rf(rdram, kModelViewerPitch)), model_viewer_fbits(-rf(rdram, kModelViewerYaw)), 0});
    f.call(func_800D4070, {kModelViewerTranslation, 0, model_viewer_fbits(-15.0f), 0});
    const uint32_t model = ruw(rdram, kModelViewerModel);
    // A non-zero result marks the end of the animation; zeroing the position makes it loop.
    if (f.call(func_8002D93C, {model, step, kModelViewerRotation, kModelViewerTranslation}) != 0) ww(rdram, model + 0x24, 0);
    const uint32_t alpha = label_alpha(rdram, level);
    const struct {
        uint32_t text;
        uint32_t y;
    } labels[4] = {{0x800ECF00, 34}, {0x800ECF10, 55}, {0x800ECF20, 160}, {0x800ECF30, 180}};
    for (const auto& l : labels) {
        // The width measured is that of the string 8 bytes before the one drawn, and x is 72 less
        // that width: a width of 40 gives 32.
        const int32_t x = 72 - f.call(func_800388BC, {l.text - 8});
        f.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(x), l.y, l.text}, {230, 97, 30, alpha});
    }
    f.call(func_80038478, {kDisplayListHead, 242, 34, 0x800ECF38}, {230, 97, 30, alpha});
    // Display list commands take effect in order, so this one applies to the picture that follows
    // and not to the labels already drawn.
    append_command(rdram, kDisplayListHead, 0xB900031D, 0x00504340);
    f.call(func_8003396C, {kDisplayListHead, ruw(rdram, 0x800E102C), 65, 38}, {255, 220, 62, alpha});
    f.call(func_800338B0, {kDisplayListHead});
}

// The speeds follow the held D-pad once per retrace; a C button brings both angles back.
void speeds(uint8_t* rdram) {
    for (int32_t r = rw(rdram, kScreenClockPrev); r < rw(rdram, kScreenClock); ++r) {
        const uint32_t held = ruw(rdram, kButtonsHeld);
        // Both angles move 2.0 per tick towards zero and are clamped there, so 5.0 goes to 3.0,
        // 1.0 and then 0. Reaching zero does not clear the flag; pressing the D-pad does, which
        // gives control back to the player.
        if (rh(rdram, kRecentre) != 0) {
            for (uint32_t a : {kModelViewerYaw, kModelViewerPitch}) {
                const float v = rf(rdram, a);
                if (v < 0.0f) wf(rdram, a, v + 2.0f > 0.0f ? 0.0f : v + 2.0f);
                if (v > 0.0f) wf(rdram, a, v - 2.0f < 0.0f ? 0.0f : v - 2.0f);
            }
        }
        const struct {
            uint32_t up_mask, down_mask, speed;
        } axes[2] = {{0x0200, 0x0100, kYawSpeed}, {0x0800, 0x0400, kPitchSpeed}};
        for (const auto& axis : axes) {
            // The limit is tested before the addition. From rest, 16 ticks reach 4.0 exactly, but
            // a speed of 3.875 passes the test and ends at 4.125.
            if ((held & axis.up_mask) && rf(rdram, axis.speed) < 4.0f) {
                wf(rdram, axis.speed, rf(rdram, axis.speed) + 0.25f);
                wh(rdram, kRecentre, 0);
            }
            if ((held & axis.down_mask) && rf(rdram, axis.speed) > -4.0f) {
                wf(rdram, axis.speed, rf(rdram, axis.speed) - 0.25f);
                wh(rdram, kRecentre, 0);
            }
            // Braking is half as strong as accelerating, and steps of an eighth land exactly on
            // zero. Holding the opposite direction adds both effects: 1.0 drops to 0.75 and then
            // to 0.625 in one tick.
            if (!(held & axis.up_mask) && rf(rdram, axis.speed) > 0.0f) wf(rdram, axis.speed, rf(rdram, axis.speed) - 0.125f);
            if (!(held & axis.down_mask) && rf(rdram, axis.speed) < 0.0f) wf(rdram, axis.speed, rf(rdram, axis.speed) + 0.125f);
        }
    }
}

void model_viewer_input(Frame& f, uint8_t* rdram) {
    const uint32_t buttons = ruw(rdram, kButtonsPressed);
    // A, Z or Start closes the viewer at once, with no fade; the clocks go back to zero so the
    // next screen begins with its first frame.
    if (buttons & 0xB000) {
        screen_effect(f, 3);
        wh(rdram, kModelViewerPhase, -1);
        wh(rdram, kGameTypeChoice, -1);
        set_screen_clocks(rdram, 0);
    }
    if (buttons & 0x4000) {
        screen_effect(f, 4);
        // B only starts the fade. The phase is closed later by the callback given to
        // screen_frame_steps in func_80062C3C.
        leave_through_black(f);
    }
    // The C buttons only set the flag. speeds has already run in this frame, so the return to the
    // front begins with the next one.
    if (buttons & 0x000F) wh(rdram, kRecentre, 1);
}

}  // namespace

// The model viewer, once per frame while options_screen_d_phase is not negative.
void func_80062C3C(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rw(rdram, kScreenClock) == 0) model_viewer_first_frame(f, rdram);
    // The callback ends the viewer after a fade. A level of zero means that nothing is drawn and
    // no input is taken in this frame.
    const uint32_t level = screen_frame_steps(f, rdram, [&] {
        wh(rdram, kModelViewerPhase, -1);
        set_screen_clocks(rdram, 0);
        wh(rdram, 0x800E0764, -1);
    });
    if (level == 0) return;
    model_viewer_draw(f, rdram, level, screen_steps(rdram));
    speeds(rdram);
    model_viewer_input(f, rdram);
}

// The counter badge: a player's counter drawn between eight spinning, scaling translucent quads
// whose state lives in the player's badge record; the number's changes flash, pop up or fade.
#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Animates and draws one player's badge from a 52-byte guest record and the counter in that
// player's play record. A call first fades the flashes and moves opacities, scales and angles
// toward targets chosen by the counter, once per frame step. It then writes this player's matrices
// into the frame's graphics record and appends quads 1 to 6, the number, and quads 7 and 8 to the
// display list. The number last shown is stored at the very end, because the flash, popup and
// crossfade all work by comparing it with the new one. Player 1 must be drawn before player 2, who
// relies on player 1's projections.
constexpr uint32_t kCounterBadgeBadges = 0x80102C88;  // record of player n at + 52 (n - 1)
constexpr uint32_t kPlayLayout = 0x8014D262;
constexpr uint32_t kPopupValue = 0x80102C80;
// The popup's value, size and alpha are single guest words, not part of the 52-byte badge records.
constexpr uint32_t kPopupFactor = 0x800E16BC;
constexpr uint32_t kPopupAlpha = 0x800E16C0;
constexpr uint32_t kQuadVertices = 0x800E16C8;
constexpr uint32_t kCounterBadgeTextures = 0x80103358;  // T0-T3
constexpr uint32_t kScaledTextFactor = 0x800DFEAC;
constexpr uint32_t kDigitText = 0x800EDA5C;

constexpr int16_t kBadgeFrameSize = 0x70;
// The 13 bytes end at 0x5D, inside the 0x70-byte frame. Calls made here pass at most eight
// argument words, which end at 0x20, so they do not reach the digits.
constexpr uint32_t kDigits = 0x50;  // 13-byte digit buffer in the frame

uint32_t counter_badge_bits(float v) { return std::bit_cast<uint32_t>(v); }
double counter_badge_rd(const uint8_t* rdram, uint32_t a) { return std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, sx32(a)))); }

// Where the animated values are heading: a and s1 are quad 4's opacity and scale, s2 is the scale
// shared by quads 3, 5 and 6, c is the opacity of quads 1 and 7, and d that of quads 2 and 8.
struct Targets {
    int32_t a;
    float s1;
    int32_t b;
    float s2;
    int32_t c, d;
};

// Target row of the number L (floats by their guest address; 0 means the literal 0.75).
struct Row {
    int32_t a;
    uint32_t s1;
    int32_t b;
    uint32_t s2;
    int32_t c, d;
};
// Each row serves two counter values, and the last one serves 23 and above. The opacities never
// fall from one row to the next, so a higher counter gives a fuller badge.
constexpr Row kRows[] = {
    {140, 0x800EDEA8, 0, 0x800EDEA4, 0, 0},     {160, 0x800EDEAC, 20, 0x800EDEB0, 0, 0},
    {180, 0x800EDEB4, 30, 0, 64, 0},            {200, 0x800EDEB8, 40, 0x800EDEBC, 128, 0},
    {220, 0x800EDEC0, 50, 0x800EDEC4, 192, 0},  {240, 0x800EDEC8, 60, 0x800EDECC, 255, 0},
    {250, 0x800EDED0, 70, 0x800EDED4, 255, 96}, {255, 0x800EDED8, 80, 0x800EDEDC, 255, 192},
    {255, 0, 85, 0x800EDEE0, 255, 255},         {255, 0x800EDEE4, 90, 0x800EDEE8, 255, 255},
    {255, 0x800EDEEC, 95, 0x800EDEF0, 255, 255}, {255, 0x800EDEF4, 100, 0x800EDEF8, 255, 255},
};

// Zero and below are handled first: 0 would otherwise land on row 0, and a lower number could
// index before the table. Counter 7 gives (7 - 1) / 2 = row 3, 22 gives row 10 and 23 gives row
// 11.
Targets counter_badge_targets(const uint8_t* rdram, int32_t l) {
    if (l <= 0) {
        return {0, rf(rdram, 0x800EDEA0), 0, rf(rdram, 0x800EDEA4), 0, 0};
    }
    const Row& row = kRows[l >= 23 ? 11 : (l - 1) / 2];
    auto value = [&](uint32_t at) { return at == 0 ? 0.75f : rf(rdram, at); };
    return {row.a, value(row.s1), row.b, value(row.s2), row.c, row.d};
}

// One approach step of an opacity: up by `up` (not past), then down by `down` (not past).
int32_t counter_badge_approach(int32_t v, int32_t target, int32_t up, int32_t down) {
    if (v < target) {
        v += up;
        if (v > target) v = target;
    }
    if (v > target) {
        v -= down;
        if (v < target) v = target;
    }
    return v;
}

// One approach step of a scale, the steps added in double and stored as float.
float approach_scale(float v, float target, double up, double down) {
    if (v < target) {
        v = static_cast<float>(static_cast<double>(v) + up);
        if (v > target) v = target;
    }
    if (v > target) {
        v = static_cast<float>(static_cast<double>(v) - down);
        if (v < target) v = target;
    }
    return v;
}

// Appends commands at the shared display list head, so the order of the calls is the drawing
// order. It holds no state beyond the two addresses: a texture, colour or projection stays in
// force until another one is sent.
class BadgeList {
public:
    BadgeList(uint8_t* rdram, uint32_t data) : rdram_(rdram), data_(data) {}
    void cmd(uint32_t w0, uint32_t w1) { append_command(rdram_, kDisplayListHead, w0, w1); }
    // Adding 0x80000000 wraps around in 32 bits and strips the guest base: 0x80200000 + 0x1080
    // becomes 0x00201080. The matrix routines take the unstripped address instead.
    uint32_t segment(uint32_t offset) const { return data_ + offset + 0x80000000u; }
    void projection(uint32_t offset) { cmd(0x01030040, segment(offset)); }
    void load(uint32_t offset) { cmd(0x01020040, segment(offset)); }
    void multiply(uint32_t offset) { cmd(0x01000040, segment(offset)); }
    void setup() {
        cmd(0xBA000E02, 0);
        cmd(0xBA000C02, 0x00003000);
        cmd(0xB900031D, 0x00504240);
        cmd(0xB6000000, 0x00023201);
        cmd(0xB7000000, 4);
        cmd(0xBB000001, 0x80008000);
        cmd(0xFC119623, 0xFF2FFFFF);
        cmd(0xF5101000, 0x00080200);
    }
    // The address is read from guest memory on every call; k = 2 reads the word at 0x80103360.
    // Valid k are 0 to 3.
    void texture(uint32_t k) {
        cmd(0xFD68001F, ruw(rdram_, kCounterBadgeTextures + 4 * k));
        cmd(0xF5680800, 0x07080200);
        cmd(0xE6000000, 0);
        cmd(0xF4000000, 0x0707C07C);
        cmd(0xE7000000, 0);
        cmd(0xF5680800, 0x00080200);
        cmd(0xF2000000, 0x0007C07C);
        cmd(0xF2000000, 0x0007F07F);
    }
    // The opacity is scaled by the in-game fade, so the quads fade along with the rest: opacity
    // 128 at fade level 127 gives 128 * 127 / 255 = 63. The mask keeps the result within the low
    // byte, beside the colour.
    void colour(bool cyan, int32_t opacity) {
        const uint32_t a = static_cast<uint32_t>(opacity * rh(rdram_, kPlayFadeLevel) / 255) & 0xFF;
        cmd(0xFA000000, (cyan ? 0x00E1FF00u : 0xFFFFFF00u) | a);
    }
    // Vertices are transformed by the matrices in force when they are loaded, so every matrix
    // command for a quad must come before this. Passing false still loads the vertices but draws
    // nothing.
    void quad(bool triangles) {
        cmd(0x04300040, kQuadVertices);
        if (triangles) {
            cmd(0xBF000000, 0x00000A14);
            cmd(0xBF000000, 0x0000141E);
        }
    }

private:
    uint8_t* rdram_;
    uint32_t data_;
};

}  // namespace

// The current player's counter badge.
void func_800699B4(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx, kBadgeFrameSize);
    const uint32_t record = ruw(rdram, kCurrentPlayRecord);
    const int32_t l = rh(rdram, record + 0x2B14);
    const int32_t n = rh(rdram, record + 0x23B2);
    const uint32_t r = kCounterBadgeBadges + 52 * static_cast<uint32_t>(n - 1);
    const int32_t steps = rh(rdram, kFrameSteps);

    // Old flashes fade before new ones are set, so a new flash is drawn at full strength in its
    // first frame. From 192, at 10 a step, it is gone after 20 steps.
    for (int32_t k = 0; k < steps; ++k) {
        for (uint32_t at : {r + 0x28, r + 0x30}) {
            if (rh(rdram, at) > 0) {
                const int32_t v = rh(rdram, at) - 10;
                wh(rdram, at, v < 0 ? 0 : v);
            }
        }
    }
    const int32_t shown = rh(rdram, r + 0x2C);
    // A drop flashes quad 5 at 192 with a scale taken from guest data, a rise at 128 with scale 1.
    // Changes that start from 0 or 1 do not flash.
    if (l < shown && shown > 1) {
        wh(rdram, r + 0x28, 192);
        ww(rdram, r + 0x18, ruw(rdram, 0x800EDE9C));
    }
    if (shown < l && shown > 1) {
        wh(rdram, r + 0x28, 128);
        wf(rdram, r + 0x18, 1.0f);
    }
    const Targets t = counter_badge_targets(rdram, l);
    // Running whole steps, instead of multiplying the amounts, keeps every clamp exact when a
    // frame covers several steps.
    for (int32_t k = 0; k < steps; ++k) {
        int32_t v = rh(rdram, r + 0x20);
        if (v < t.a) {
            v += 2;
            if (v > t.a) v = t.a;
        }
        if (v > t.a) {
            // The fall is four times faster once the counter is gone: from 140 it takes 18 steps
            // instead of 70.
            v -= l < 1 ? 8 : 2;
            if (v < t.a) v = t.a;
        }
        wh(rdram, r + 0x20, v);
        wf(rdram, r + 0x10, approach_scale(rf(rdram, r + 0x10), t.s1, counter_badge_rd(rdram, 0x800EDF00), counter_badge_rd(rdram, 0x800EDF08)));
        // Quad 3's opacity has a step of 0 both ways: it is loaded and stored back unchanged, so
        // its target never takes effect.
        wh(rdram, r + 0x22, rh(rdram, r + 0x22));
        wf(rdram, r + 0x14, approach_scale(rf(rdram, r + 0x14), t.s2, counter_badge_rd(rdram, 0x800EDF10), counter_badge_rd(rdram, 0x800EDF18)));
        wh(rdram, r + 0x24, counter_badge_approach(rh(rdram, r + 0x24), t.c, 2, 2));
        wh(rdram, r + 0x26, counter_badge_approach(rh(rdram, r + 0x26), t.d, 2, 2));
        // The four angles at the start of the record each have their own increment, so the quads
        // turn at separate speeds.
        for (uint32_t s = 0; s < 4; ++s) {
            wf(rdram, r + 4 * s,
               static_cast<float>(static_cast<double>(rf(rdram, r + 4 * s)) + counter_badge_rd(rdram, 0x800EDF20 + 8 * s)));
        }
        // Crossfade progress, from 0 to 255 in 13 steps of 21; the last step is cut from 273 to
        // 255.
        const int32_t fade = rh(rdram, r + 0x2A) + 21;
        wh(rdram, r + 0x2A, fade > 255 ? 255 : fade);
    }

    const uint32_t d = ruw(rdram, kCurrentGfxRecord);
    // A matrix takes 64 bytes, so at each offset player 1 uses +64 and player 2 +128. The first 64
    // bytes at 0x1080 are therefore free for the shared projection.
    const uint32_t slot = 64 * static_cast<uint32_t>(n);
    // Player 1 computes the projections; player 2 alone uses whatever the frame's data holds.
    if (n == 1) {
        // All three cover the same 320 x 240 window and differ only in depth. The full range
        // serves quads 3 to 6. The two half ranges split the tilted quads: quads 1 and 2 show one
        // side before the number is drawn, and quads 7 and 8 show the other side after it, so the
        // number appears to sit between them.
        const float ranges[3][2] = {{-1000.0f, 1000.0f}, {-1000.0f, 0.0f}, {0.0f, 1000.0f}};
        const uint32_t offsets[3] = {0x1080, 0x1640, 0x1680};
        for (int k = 0; k < 3; ++k) {
            f.call(func_800D5094, {d + offsets[k], counter_badge_bits(-160.0f), counter_badge_bits(160.0f), counter_badge_bits(-120.0f)},
                   {counter_badge_bits(120.0f), counter_badge_bits(ranges[k][0]), counter_badge_bits(ranges[k][1]), counter_badge_bits(2.0f)});
        }
    }
    const bool one_player = rb(rdram, kPlayLayout) == 1;
    auto translate = [&](uint32_t offset, float x, float y) {
        f.call(func_800D40B8, {d + offset + slot, counter_badge_bits(x), counter_badge_bits(y), counter_badge_bits(0.0f)});
    };
    if (one_player) {
        // These coordinates count from the middle of the picture, so x = 118 is screen column 160
        // + 118 = 278, the column used for the text in this layout.
        translate(0x1080, 118.0f, 78.0f);
        translate(0x1100, 118.0f, -53.0f);
    } else {
        translate(0x1080, n == 1 ? 62.0f : -62.0f, 90.0f);
        translate(0x1100, n == 1 ? -27.0f : 30.0f, 90.0f);
    }
    auto rotate = [&](uint32_t offset, float x, float y, float z) {
        f.call(func_800D4EBC, {d + offset + slot, counter_badge_bits(x), counter_badge_bits(y), counter_badge_bits(z)});
    };
    // The o32 convention passes a single float in f12 and returns it in f0, so the registers are
    // used directly here instead of an argument word.
    auto sine = [&](float angle) {
        set_fpr_s(ctx, 12, angle);
        f.call(func_800D3C40);
        return fpr_s(ctx, 0);
    };
    const float a0 = rf(rdram, r + 0x00);
    const float a1 = rf(rdram, r + 0x04);
    rotate(0x1300, 0.0f, 0.0f, a0);
    rotate(0x1380, 0.0f, 0.0f, static_cast<float>(static_cast<double>(a0) * counter_badge_rd(rdram, 0x800EDF40)));
    const float s48 = sine(static_cast<float>(static_cast<double>(a1) / counter_badge_rd(rdram, 0x800EDF48)));
    // The tilt sways by 10 times the sine around a base angle, and the turn uses the same angle
    // a1, so the sway and the turn stay in step.
    rotate(0x1400, static_cast<float>(counter_badge_rd(rdram, 0x800EDF50) + 10.0 * static_cast<double>(s48)), 0.0f, a1);
    rotate(0x1500, 0.0f, 0.0f, rf(rdram, r + 0x08));
    const float s58 = sine(static_cast<float>(static_cast<double>(a1) / counter_badge_rd(rdram, 0x800EDF58)));
    rotate(0x1480, static_cast<float>(120.0 + 10.0 * static_cast<double>(s58)), 0.0f,
           static_cast<float>(static_cast<double>(a1) + counter_badge_rd(rdram, 0x800EDF60)));
    rotate(0x1580, 0.0f, 0.0f, rf(rdram, r + 0x0C));
    auto scale = [&](uint32_t offset, float s) { f.call(func_800D4564, {d + offset + slot, counter_badge_bits(s), counter_badge_bits(s), counter_badge_bits(s)}); };
    scale(0x1180, rf(rdram, r + 0x10));
    scale(0x1200, rf(rdram, r + 0x14));
    // The flash scale multiplies quad 3's scale, so a flash grows and shrinks with the badge.
    scale(0x1680, rf(rdram, r + 0x14) * rf(rdram, r + 0x18));
    scale(0x1700, rf(rdram, r + 0x14) * rf(rdram, r + 0x1C));
    const int32_t tx = one_player ? 278 : (n == 1 ? 142 : 178);
    const int32_t ty = one_player ? 32 : 21;

    BadgeList list(rdram, d);
    const uint32_t pos_a = 0x1080 + slot;
    const uint32_t pos_b = 0x1100 + slot;
    // Quad 1.
    list.setup();
    list.projection(0x1640);
    list.load(pos_a);
    // Later matrices act on the vertices first: the quad is spun in its own plane, then tilted,
    // then moved into place.
    list.multiply(0x1400 + slot);
    list.multiply(0x1500 + slot);
    list.colour(true, rh(rdram, r + 0x24));
    list.texture(2);
    list.quad(rh(rdram, r + 0x24) != 0);
    // Quad 2.
    list.colour(true, rh(rdram, r + 0x26));
    list.load(pos_a);
    list.multiply(0x1480 + slot);
    list.multiply(0x1580 + slot);
    list.quad(rh(rdram, r + 0x26) != 0);
    // Quad 3.
    list.projection(0x1080);
    list.load(pos_a);
    list.multiply(0x1200 + slot);
    list.colour(true, rh(rdram, r + 0x22));
    list.texture(1);
    list.quad(rh(rdram, r + 0x22) != 0);
    // Quad 4.
    list.load(pos_a);
    list.multiply(0x1300 + slot);
    list.multiply(0x1180 + slot);
    list.colour(false, rh(rdram, r + 0x20));
    list.texture(0);
    list.quad(rh(rdram, r + 0x20) != 0);
    // Quad 5.
    list.load(pos_a);
    list.multiply(0x1380 + slot);
    list.multiply(0x1680 + slot);
    list.colour(false, rh(rdram, r + 0x28));
    list.texture(3);
    list.quad(rh(rdram, r + 0x28) != 0);
    // Quad 6, only while it flashes.
    if (rh(rdram, r + 0x30) != 0) {
        // Sits at the second position and keeps quad 5's texture, so it has to follow quad 5
        // directly.
        list.load(pos_b);
        list.multiply(0x1380 + slot);
        list.multiply(0x1700 + slot);
        list.colour(false, rh(rdram, r + 0x30));
        list.quad(true);
    }
    list.cmd(0xBB000000, 0);

    // Texts.
    f.call(func_800335F0, {kDisplayListHead});
    const uint32_t digits = f.sp() + kDigits;
    // Writes backwards from the terminator at byte 12 and returns the first digit: 7 starts at
    // byte 11, and 12 at byte 10. Values above 999 show as 999, and values below 1 give an empty
    // string. The buffer is shared, so the text must be used before the next call.
    auto make_digits = [&](int32_t value) {
        wb(rdram, digits + 12, 0);
        uint32_t index = 12;
        if (value > 999) value = 999;
        while (value >= 1) {
            --index;
            wb(rdram, digits + index, '0' + value % 10);
            value /= 10;
        }
        return digits + index;
    };
    const int32_t fade = rh(rdram, kPlayFadeLevel);
    // Every drop starts the popup, including one from 1 to 0 that sets off no flash. It shows the
    // old number, which is still in the record at this point.
    if (l < rh(rdram, r + 0x2C)) {
        ww(rdram, kPopupValue, rh(rdram, r + 0x2C));
        ww(rdram, kPopupFactor, 1024);
        ww(rdram, kPopupAlpha, 255);
    }
    if (rw(rdram, kPopupAlpha) > 0) {
        const uint32_t text = make_digits(rw(rdram, kPopupValue));
        wh(rdram, kScaledTextFactor, rw(rdram, kPopupFactor));
        const int32_t w1 = f.call(func_80038A50, {text});
        const int32_t w2 = f.call(func_80038A50, {kDigitText});
        f.call(func_80038760,
               {kDisplayListHead, static_cast<uint32_t>(4 * tx - (w1 >> 1)), static_cast<uint32_t>(4 * ty - w2 + 24), text},
               {0, 128, 128, static_cast<uint32_t>(rw(rdram, kPopupAlpha) * fade / 255)});
        // Back to 1024, the popup's own starting factor, so that its shrinking does not carry over
        // to other scaled text.
        wh(rdram, kScaledTextFactor, 1024);
        ww(rdram, kPopupFactor, rw(rdram, kPopupFactor) - 64);
        // Counts down once per call, not once per frame step. The alpha runs 255, 231 and so on to
        // 15, which makes 11 draws, the last at factor 384.
        ww(rdram, kPopupAlpha, rw(rdram, kPopupAlpha) - 24);
    }
    // Restarts the crossfade after the step loop has run, so the first frame of a change still
    // draws the old number at full strength.
    if (rh(rdram, r + 0x2C) != l) {
        wh(rdram, r + 0x2A, 0);
        wh(rdram, r + 0x2E, rh(rdram, r + 0x2C));
    }
    auto draw_number = [&](int32_t value, int32_t alpha) {
        const uint32_t text = make_digits(value);
        const int32_t w = f.call(func_800388BC, {text});
        f.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(tx - (w >> 1)), static_cast<uint32_t>(ty), text},
               {0, 128, 128, static_cast<uint32_t>(alpha)});
    };
    const int32_t previous = rh(rdram, r + 0x2E);
    // On a rise the old number fades out over the new one's place: with progress 63 and full fade
    // its alpha is 192. On a drop only the new number is drawn here, since the popup shows the old
    // one.
    if (previous < l) {
        if (previous > 0) draw_number(previous, (255 - rh(rdram, r + 0x2A)) * fade / 255);
        if (l > 0) draw_number(l, fade);
    } else if (l > 0) {
        draw_number(l, fade);
    }
    f.call(func_800338B0, {kDisplayListHead});

    // Quads 7 and 8.
    list.projection(0x1680);
    // The setup is sent again because the text routines have run since quad 6, so nothing relies
    // on the state they leave.
    list.setup();
    list.load(pos_a);
    list.multiply(0x1400 + slot);
    list.multiply(0x1500 + slot);
    list.colour(true, rh(rdram, r + 0x24));
    list.texture(2);
    // Drawn without an opacity test, unlike quads 1 and 2; at opacity 0 the colour simply carries
    // alpha 0.
    list.quad(true);
    list.colour(true, rh(rdram, r + 0x26));
    list.load(pos_a);
    list.multiply(0x1480 + slot);
    list.multiply(0x1580 + slot);
    list.quad(true);
    list.cmd(0xBB000000, 0);
    // Must stay last: the flash, popup and crossfade tests above all need the number from the
    // previous call.
    wh(rdram, r + 0x2C, l);
}

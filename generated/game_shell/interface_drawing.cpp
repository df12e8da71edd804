// The in-game interface, drawn once per frame by the gameplay frame: the fade of all interface
// drawing, the panels of each mode and player count with their UI-tag spans, the score, bonus
// and piece counters, the two-player headers and round marks, and the two models drawn after
// the interface (the mode-3 model and the stage model with its closing music change).
#include "generated/game_shell/shell_hooks.h"
#include "generated/game_shell/shell_loading.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Draws the interface for one frame and advances the small states behind it: the fade level, the
// score and bonus counters, the hurry colours and the closing stage model. func_80075CD8 first
// moves the fade towards its target and stores it, then calls the panel functions that fit the
// mode and player count. They draw through Interface, which scales opacities by the stored fade
// and reads pictures from the slots filled by the asset loader. Each tagged piece sits between
// begin and end calls with site numbers, and several branches share one end. The models come last,
// after the interface's closing call.
constexpr int16_t kInterfaceFrameSize = 0x80;
constexpr uint32_t kInterfaceDrawingTextBuffer = 0x50;  // 32 bytes in the frame

constexpr uint32_t kScoreShown = 0x800E241C;
constexpr uint32_t kBonusShown = 0x800E2420;
constexpr uint32_t kScoreFlash = 0x800E2424;
constexpr uint32_t kBonusTimer = 0x800E2428;
constexpr uint32_t kPiecesShown = 0x801039EC;
constexpr uint32_t kHurrySeconds = 0x800E2464;
constexpr uint32_t kHurryPhase = 0x800E2434;
constexpr uint32_t kModeFourTime = 0x800DFD50;
constexpr uint32_t kInterfaceDrawingStatusWanted = 0x801033AC;
constexpr uint32_t kStageCounterBase = 0x801033A4;
constexpr uint32_t kStageCounter = 0x801033AA;
constexpr uint32_t kInterfaceDrawingFirstPlayFlag = 0x800E44AC;
constexpr uint32_t kInterfaceDrawingVsWinsNeeded = 0x800E08A8;
constexpr uint32_t kInterfaceDrawingVsRoundWins = 0x800E08AC;
constexpr uint32_t kMode3Layout = 0x800E22E0;
constexpr uint32_t kMode3Model = 0x801033C0;
constexpr uint32_t kMode3ModelTime = 0x801033C4;
constexpr uint32_t kMode3ModelAngle = 0x801033C8;
constexpr uint32_t kInterfaceDrawingMarkerOn = 0x800E23EC;
constexpr uint32_t kStageOverlayAlpha = 0x801033D2;
constexpr uint32_t kInterfaceDrawingStatusKept = 0x800E44FC;
constexpr uint32_t kInterfaceDrawingMusicHold = 0x801026C2;
constexpr uint32_t kInterfaceDrawingStageMusicPlayer = 0x80108828;
constexpr uint32_t kModel3Scale = 0x80102B28;
constexpr uint32_t kModel3Translation = 0x80102B68;
constexpr uint32_t kModel3Rotation = 0x80102BB0;

struct InterfaceDrawingColour {
    uint32_t r, g, b;
};
constexpr InterfaceDrawingColour kInterfaceDrawingWhite{255, 255, 255};
constexpr InterfaceDrawingColour kAmber{254, 190, 63};

// Carries a float's bit pattern through the integer argument list: 120.0f has to arrive as
// 0x42F00000, while an ordinary conversion would pass 120.
uint32_t interface_drawing_bits(float v) { return std::bit_cast<uint32_t>(v); }

class Interface {
public:
    Interface(Frame& f, uint8_t* rdram, recomp_context* ctx) : f_(f), rdram_(rdram), ctx_(ctx) {}

    int32_t l() const { return rh(rdram_, kPlayFadeLevel); }
    // Scales a panel's own opacity p by the fade: p = 150 at level 128 gives 19200 / 255 = 75, and
    // at level 255 p comes back unchanged. The level is read from memory at each call, so it has
    // to be stored before drawing starts.
    uint32_t lp(int32_t p) const { return static_cast<uint32_t>(p * l() / 255); }
    uint32_t full() const { return static_cast<uint32_t>(l()); }

    void begin(uint32_t site, uint32_t anchor) { ui_tag_begin_hook_site(rdram_, ctx_, site, anchor); }
    void end(uint32_t site) { ui_tag_end_hook_site(rdram_, ctx_, site); }

    // The picture pointer is fetched from its slot at draw time, so a panel may use only offsets
    // that the loader filled for the same mode and player count.
    void picture(uint32_t offset, int32_t x, int32_t y, InterfaceDrawingColour c, uint32_t opacity) {
        f_.call(func_8003396C, {kDisplayListHead, ruw(rdram_, kIngameAssets + offset), static_cast<uint32_t>(x),
                                static_cast<uint32_t>(y)},
                {c.r, c.g, c.b, opacity});
    }
    // Callers that draw a row use the returned value as the x from which the next piece is placed.
    int32_t number(int32_t v, uint32_t font, uint32_t flags, int32_t x, int32_t y, InterfaceDrawingColour c, uint32_t opacity) {
        return f_.call(func_80071DE8, {static_cast<uint32_t>(v), font, static_cast<uint32_t>(x), static_cast<uint32_t>(y)},
                       {flags, c.r, c.g, c.b, opacity});
    }
    // Writes the string into the frame's own buffer, bytes 0x50 to 0x6F of the 0x80 opened by
    // func_80075CD8, and then draws it from there. The buffer is reused by each call, and a string
    // has to fit 32 bytes with its zero.
    void text(uint32_t format, int32_t x, int32_t y, uint32_t opacity) {
        const uint32_t buffer = f_.sp() + kInterfaceDrawingTextBuffer;
        f_.call(func_800D3184, {buffer, format});
        f_.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(x), static_cast<uint32_t>(y), buffer},
                {255, 255, 255, opacity});
    }
    // Red is the fourth register argument and the other colour parts go on the stack, hence the
    // split between the two lists.
    void time(InterfaceDrawingColour c, uint32_t opacity) { f_.call(func_8007240C, {2, 137, 200, c.r}, {c.g, c.b, opacity}); }
    void counter(int32_t x, int32_t y, int32_t value, uint32_t player) {
        f_.call(func_8007570C, {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(value), player});
    }
    void rectangle(uint32_t alpha) { f_.call(func_8006FA28, {0, 0, 319, 239}, {0, 0, 0, alpha}); }
    void sound(uint32_t effect) { f_.call(func_8007D45C, {0x8010B358, 0x800E2828, effect}); }
    Frame& frame() { return f_; }

private:
    Frame& f_;
    uint8_t* rdram_;
    recomp_context* ctx_;
};

int16_t rec1h(const uint8_t* rdram, uint32_t offset) { return rh(rdram, kPlayRecord1 + offset); }

void mode4_panel(Interface& ui, uint8_t* rdram) {
    // Changes the record itself: a value from 90 up becomes 99, which the code below draws as a
    // picture, so 90 to 98 do not reach the number drawing.
    if (rec1h(rdram, 0x25C8) >= 90) wh(rdram, kPlayRecord1 + 0x25C8, 99);
    // With more players the begin calls are left out, while the end calls are still made.
    const bool begins = rh(rdram, kPlayerCount) == 1;
    auto span = [&](uint32_t site, auto body) {
        if (begins) ui.begin(site, 2);
        body();
        ui.end(site);
    };
    // The two dimmed pictures go into the list before the full ones at the same positions, so the
    // full ones land on top.
    span(0x80075E58, [&] { ui.picture(0x5C, 254, 128, kInterfaceDrawingWhite, ui.lp(150)); });
    span(0x80075EB8, [&] { ui.picture(0x60, 254, 173, kInterfaceDrawingWhite, ui.lp(150)); });
    span(0x80075EEC, [&] { ui.picture(0x54, 254, 173, kInterfaceDrawingWhite, ui.full()); });
    span(0x80075F20, [&] { ui.picture(0x58, 254, 128, kInterfaceDrawingWhite, ui.full()); });
    span(0x80075F64, [&] { ui.number(rec1h(rdram, 0x25C6) - 1, 0, 8, 256, 147, kInterfaceDrawingWhite, ui.full()); });
    const int16_t v = rec1h(rdram, 0x25C8);
    if (v == 99) {
        if (begins) ui.begin(0x80075FA8, 2);
        ui.picture(0x64, 264, 195, kInterfaceDrawingWhite, ui.full());
    } else if (v >= 10) {
        // The number passed is v - 1, so v = 10 passes 9, the first value that takes the position
        // further left. The other panels cut at the same point when they test count < 9 and pass
        // count itself.
        if (begins) ui.begin(0x80075FF8, 2);
        ui.number(v - 1, 0, 8, 247, 191, kInterfaceDrawingWhite, ui.full());
    } else {
        if (begins) ui.begin(0x80076038, 2);
        ui.number(v - 1, 0, 8, 255, 191, kInterfaceDrawingWhite, ui.full());
    }
    // Closes whichever of the three begins above was made; the branches share this one end site.
    ui.end(0x80076038);
}

// The mode-2 time's colour cycle: one value per angle term.
uint32_t cycle_value(Interface& ui, recomp_context* ctx, uint32_t term, uint32_t constant, uint8_t* rdram) {
    // The factor is a double in guest memory. The term is made a float, multiplied in double and
    // narrowed to float again for the call, and keeping those steps keeps the rounding.
    const double k = std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, sx32(constant))));
    set_fpr_s(ctx, 12, static_cast<float>(static_cast<double>(static_cast<float>(term)) * k));
    ui.frame().call(func_800D3C40);
    const double s = fpr_s(ctx, 0);
    // Maps a result of 1.0 to 65025 / 255 = 255, and 0.5 to 32512 / 255 = 127, as the integer
    // division drops the rest.
    return static_cast<uint32_t>(cvt_w_d(s * 255.0 * 255.0) / 255);
}

void time_panels(Interface& ui, uint8_t* rdram, recomp_context* ctx) {
    const int16_t mode = rh(rdram, kGameMode);
    if (mode == 4 && rh(rdram, kModeFourTime) != 0) {
        ui.begin(0x80076078, 3);
        ui.picture(0x0C, 124, 203, kAmber, ui.full());
        ui.end(0x80076078);
        ui.begin(0x800760A4, 3);
        ui.time(kAmber, ui.full());
    }
    // Stands outside the condition, so this end call is made in every mode, even when no time was
    // drawn.
    ui.end(0x800760A4);
    if (mode != 2) return;
    ui.begin(0x800760E8, 3);
    ui.picture(0x0C, 124, 203, kAmber, ui.full());
    ui.end(0x800760E8);
    // The counter holds sixty units to a second: 600 gives 10 and keeps the steady colour, 599
    // gives 9 and starts the hurry colours.
    const int32_t seconds = rw(rdram, kPlayRecord1 + 0x2B0C) / 60;
    const uint32_t current = ruw(rdram, kCurrentPlayRecord);
    if (seconds < 10) {
        // The last line of this function stores the seconds drawn, so the sound plays on a frame
        // where they changed and not on each frame: after a stored 10, the first frame showing 9
        // plays it.
        if (rw(rdram, current + 0x2B0C) / 60 != rh(rdram, kHurrySeconds)) ui.sound(48);
        const uint32_t p = rub(rdram, kHurryPhase);
        // The mask wraps the offset phase as a byte: phase 0 gives 254 * 18 = 4572, phase 2 gives
        // 0. Red, green, blue and opacity use different offsets and factors, so they move apart
        // from each other.
        const uint32_t r = cycle_value(ui, ctx, ((p - 2) & 255) * 18, 0x800EE0A0, rdram);
        const uint32_t g = cycle_value(ui, ctx, ((p + 200) & 255) * 18, 0x800EE0A8, rdram);
        const uint32_t b = cycle_value(ui, ctx, ((p + 63) & 255) * 18, 0x800EE0B0, rdram);
        const uint32_t o = cycle_value(ui, ctx, ((p - 1) & 255) * 18, 0x800EE0B8, rdram);
        ui.begin(0x800763EC, 3);
        ui.time({r, g, b}, o);
        // Advances once per drawn frame, whatever the frame step count, and runs through 0 to 9.
        wb(rdram, kHurryPhase, (p + 1) % 10);
    } else {
        ui.begin(0x80076440, 3);
        ui.time(kAmber, 255);
    }
    ui.end(0x80076440);
    // Written in both branches, so the comparison already has the previous value when the time
    // falls below ten.
    wh(rdram, kHurrySeconds, rw(rdram, current + 0x2B0C) / 60);
}

void one_player_panel(Interface& ui, uint8_t* rdram) {
    const int16_t mode = rh(rdram, kGameMode);
    auto span = [&](uint32_t site, auto body) {
        ui.begin(site, 1);
        body();
        ui.end(site);
    };
    if (mode != 2 && mode != 4) span(0x8007655C, [&] { ui.picture(0xDC, 27, 78, kInterfaceDrawingWhite, ui.lp(200)); });
    // Mode 2 sets this picture ten lower than the other modes, as it does its counter below, at y
    // 53 instead of 43.
    if (mode == 2) span(0x800764F4, [&] { ui.picture(0xDC, 27, 88, kInterfaceDrawingWhite, ui.lp(200)); });
    span(0x800765D4, [&] { ui.picture(0xD8, 27, 18, kInterfaceDrawingWhite, ui.lp(150)); });
    span(0x80076608, [&] { ui.picture(0x10, 27, 18, kInterfaceDrawingWhite, ui.full()); });
    const int16_t count = rec1h(rdram, 0x23BA);
    if (mode == 4) {
        // The start moves left by seven for each further digit: x is 38, then 31 from 9, then 24
        // from 99. These counters use a fixed 255 and so do not follow the fade.
        if (count < 9) span(0x80076664, [&] { ui.number(count, 0, 8, 38, 43, kInterfaceDrawingWhite, 255); });
        else if (count < 99) span(0x800766B8, [&] { ui.number(count, 0, 8, 31, 43, kInterfaceDrawingWhite, 255); });
        else span(0x800766FC, [&] { ui.number(count, 0, 8, 24, 43, kInterfaceDrawingWhite, 255); });
    } else if (mode == 12) {
        const int16_t v = rec1h(rdram, 0x23E2);
        if (v >= 10) span(0x80076764, [&] { ui.number(v - 1, 0, 8, 31, 43, kInterfaceDrawingWhite, 255); });
        else span(0x800767A8, [&] { ui.number(v - 1, 0, 8, 37, 43, kInterfaceDrawingWhite, 255); });
    } else if (mode == 2) {
        if (count < 9) span(0x8007680C, [&] { ui.number(count, 0, 8, 37, 53, kInterfaceDrawingWhite, 255); });
        else span(0x8007684C, [&] { ui.number(count, 0, 8, 31, 53, kInterfaceDrawingWhite, 255); });
    } else if (mode == 1 || mode == 9) {
        const int16_t stage = rh(rdram, kStage);
        int32_t x = 0;
        if (stage < 9 && count >= 9) {
            // The lambda runs at once and hands back x, from which the separator and the count are
            // placed. The three pieces therefore have to be drawn in this order, and the offsets
            // differ with the widths of stage and count.
            span(0x800768D4, [&] { x = ui.number(stage, 0, 8, 27, 43, kInterfaceDrawingWhite, ui.full()); });
            span(0x8007691C, [&] { ui.text(0x800EE060, x - 5, 42, ui.full()); });
            ui.begin(0x8007695C, 1);
            ui.number(count, 0, 8, x - 13, 43, kInterfaceDrawingWhite, ui.full());
            // Ends with the site of the next branch's count, since both branches share one end.
            ui.end(0x80076A1C);
        } else if (stage < 9) {
            span(0x80076994, [&] { x = ui.number(stage, 0, 8, 30, 43, kInterfaceDrawingWhite, ui.full()); });
            span(0x800769DC, [&] { ui.text(0x800EE064, x - 3, 42, ui.full()); });
            span(0x80076A1C, [&] { ui.number(count, 0, 8, x - 9, 43, kInterfaceDrawingWhite, ui.full()); });
        } else {
            span(0x80076A5C, [&] { x = ui.number(stage, 0, 8, 22, 43, kInterfaceDrawingWhite, ui.full()); });
            span(0x80076AA4, [&] { ui.text(0x800EE068, x - 4, 42, ui.full()); });
            if (count >= 9) span(0x80076AF4, [&] { ui.number(count, 0, 8, x - 14, 43, kInterfaceDrawingWhite, ui.full()); });
            else span(0x80076B34, [&] { ui.number(count, 0, 8, x - 11, 43, kInterfaceDrawingWhite, ui.full()); });
        }
    }
}

void mode3_pictures(Interface& ui, uint8_t* rdram) {
    auto span = [&](uint32_t site, auto body) {
        ui.begin(site, 3);
        body();
        ui.end(site);
    };
    span(0x80076B7C, [&] { ui.picture(0x20, 162, 127, {200, 200, 200}, ui.full()); });
    span(0x80076BB0, [&] { ui.picture(0x24, 168, 135, kInterfaceDrawingWhite, ui.full()); });
    constexpr uint32_t kSites[6] = {0x80076C10, 0x80076C70, 0x80076CD0, 0x80076D30, 0x80076D90, 0x80076DF0};
    constexpr uint32_t kPictures[6] = {0x28, 0x2C, 0x30, 0x34, 0x38, 0x38};
    for (uint32_t k = 0; k < 6; ++k) {
        // Each layout record is six unsigned halfwords: x, y, red, green, blue and opacity. Record
        // 5 starts at 0x800E22E0 + 60, and its picture slot 0x38 is the same as that of record 4.
        const uint32_t rec = kMode3Layout + 12 * k;
        span(kSites[k], [&] {
            ui.picture(kPictures[k], ruh(rdram, rec), ruh(rdram, rec + 2),
                       {ruh(rdram, rec + 4), ruh(rdram, rec + 6), ruh(rdram, rec + 8)},
                       static_cast<uint32_t>(ruh(rdram, rec + 10) * ui.l() / 255));
        });
    }
}

InterfaceDrawingColour record_colour(const uint8_t* rdram, uint32_t rec) {
    return {rub(rdram, rec + 0x2FB2), rub(rdram, rec + 0x2FB3), rub(rdram, rec + 0x2FB4)};
}

// The record's own opacity byte is scaled by the fade like the fixed ones: 200 at level 128 gives
// 25600 / 255 = 100.
uint32_t record_opacity(Interface& ui, const uint8_t* rdram, uint32_t rec) {
    return static_cast<uint32_t>(static_cast<int32_t>(rub(rdram, rec + 0x2FB5)) * ui.l() / 255);
}

void status_panel(Interface& ui, uint8_t* rdram) {
    ui.frame().call(func_80078BA8, {kPlayRecord1});
    // The one caller already requires one player and a mode other than 3, so every span here opens
    // with its begin call.
    const bool begins = rh(rdram, kPlayerCount) == 1 && rh(rdram, kGameMode) != 3;
    auto span = [&](uint32_t site, bool begin, auto body) {
        if (begin) ui.begin(site, 2);
        body();
        ui.end(site);
    };
    span(0x80076E90, true, [&] { ui.picture(0x4C, 234, 154, kInterfaceDrawingWhite, ui.lp(150)); });
    span(0x80076EC4, true, [&] { ui.picture(0x44, 234, 154, kInterfaceDrawingWhite, ui.full()); });
    span(0x80076ED8, begins, [&] { ui.frame().call(func_80078DA0, {kPlayRecord1, 261, 157}); });
    span(0x80076F38, true, [&] { ui.picture(0x18, 263, 159, kInterfaceDrawingWhite, ui.lp(150)); });
    span(0x80076F64, begins, [&] { ui.frame().call(func_80078514, {kPlayRecord1, 256, 0, 15}, {0x800E2328, 2}); });
    span(0x80076FC4, true,
         [&] { ui.picture(0xCC, 263, 27, record_colour(rdram, kPlayRecord1), record_opacity(ui, rdram, kPlayRecord1)); });
}

void mode5_panel(Interface& ui, uint8_t* rdram) {
    if (rh(rdram, kStageTheme) == 8) {
        auto span = [&](uint32_t site, auto body) {
            ui.begin(site, 3);
            body();
            ui.end(site);
        };
        span(0x8007701C, [&] { ui.picture(0xD4, 140, 180, kInterfaceDrawingWhite, ui.full()); });
        span(0x80077050, [&] { ui.picture(0xD0, 140, 180, kInterfaceDrawingWhite, ui.full()); });
        span(0x80077090, [&] { ui.number(rec1h(rdram, 0x23E2), 0, 8, 150, 195, kInterfaceDrawingWhite, ui.full()); });
        // Opened by hand, because its end stands outside the theme test and is called for the
        // other themes as well.
        ui.begin(0x800770F0, 3);
        ui.picture(0x13C, 140, 180, kInterfaceDrawingWhite, ui.lp(150));
    }
    ui.end(0x800770F0);
    int32_t x = 0;
    ui.begin(0x80077130, 1);
    // Draws a row of two bytes with a separator between them; the returned x places both later
    // pieces, so the order is fixed.
    x = ui.number(rub(rdram, 0x800E44F4), 0, 8, 30, 44, kInterfaceDrawingWhite, ui.full());
    ui.end(0x80077130);
    ui.begin(0x80077178, 1);
    ui.text(0x800EE06C, x - 3, 43, ui.full());
    ui.end(0x80077178);
    ui.begin(0x800771B8, 1);
    ui.number(rub(rdram, 0x800E44F8), 0, 8, x - 9, 44, kInterfaceDrawingWhite, ui.full());
    ui.end(0x800771B8);
}

void counters(Interface& ui, uint8_t* rdram) {
    const int16_t mode = rh(rdram, kGameMode);
    // Mode 4 shifts the whole column right by 30: the score from 245 to 275, the pieces from 233
    // to 263, the bonus from 220 to 250.
    const bool right = mode == 4;
    // Score chase.
    uint32_t shown = ruw(rdram, kScoreShown);
    const uint32_t score = ruw(rdram, kPlayRecord1 + 0x2AF8);
    // A score below the shown one, as after a reset, is taken over at once; the chase runs upwards
    // only.
    if (score < shown) shown = score;
    if (static_cast<int32_t>(score - shown) > 0 || rec1h(rdram, 0x2B08) != 0) {
        // Closes an eighth of the gap per frame: from 0 towards 1000 it shows 125, then 234. The
        // shift gives 0 for gaps under 8, which would stall the chase, so a gap under 10 is closed
        // in one go.
        shown += (score - shown) >> 3;
        if (score - shown < 10) shown = score;
        ww(rdram, kScoreShown, shown);
        // Restarts the display time on each frame the score is still moving, so the fade-out
        // begins only once it has settled.
        wh(rdram, kScoreFlash, 50);
    } else {
        ww(rdram, kScoreShown, shown);
    }
    const int32_t score_x = right ? 275 : 245;
    int32_t flash = rh(rdram, kScoreFlash);
    if (flash >= 11) {
        ui.begin(right ? 0x800772E0 : 0x8007731C, 2);
        ui.number(static_cast<int32_t>(ruw(rdram, kScoreShown)), 0, 5, score_x, 25, kAmber, 255);
        ui.end(0x8007731C);
        // Mode 2 does not count down here, so after the first change its score stays at full
        // opacity.
        if (mode != 2) --flash;
    } else if (flash >= 1) {
        // Counting down before drawing keeps the fade in range: 10 becomes 9 and draws at 225, and
        // 1 becomes 0 and draws at 0.
        --flash;
        ui.begin(right ? 0x80077398 : 0x800773F0, 2);
        ui.number(static_cast<int32_t>(ruw(rdram, kScoreShown)), 0, 5, score_x, 25, kAmber,
                  static_cast<uint32_t>(25 * flash));
        ui.end(0x8007731C);
    }
    wh(rdram, kScoreFlash, flash);
    // Bonus arrival.
    if (rw(rdram, kPlayRecord1 + 0x2B00) != 0) {
        ww(rdram, kBonusShown, rw(rdram, kPlayRecord1 + 0x2B00));
        wh(rdram, kBonusTimer, 120);
        // The amount is cleared only when the word at 0x2AFC is zero. Until then each frame copies
        // it again and sets the timer back to 120, so the bonus stays up and follows its value.
        if (rw(rdram, kPlayRecord1 + 0x2AFC) == 0) ww(rdram, kPlayRecord1 + 0x2B00, 0);
    }
    // Pieces.
    const int32_t pieces = rec1h(rdram, 0x2AE6) + rec1h(rdram, 0x2AE8);
    const uint32_t pieces_site = right ? 0x80077470 : 0x800774E0;
    // Compares with the sum stored on the previous pass, so a change sounds once. Mode 4 neither
    // plays the sound nor updates the stored sum.
    if (!right && pieces != rh(rdram, kPiecesShown)) ui.sound(45);
    if (rh(rdram, kPlayerCount) == 1) ui.begin(pieces_site, 2);
    ui.counter(right ? 263 : 233, 42, pieces, 0);
    ui.end(pieces_site);
    if (!right) wh(rdram, kPiecesShown, pieces);
    // Bonus drawing; the end call of its span is the interface's common end.
    int32_t timer = rh(rdram, kBonusTimer);
    const int32_t bonus_x = right ? 250 : 220;
    if (timer >= 11) {
        // From 120 this gives 110 draws at full opacity, then ten in the branch below falling from
        // 225 to 0, one per drawn frame.
        --timer;
        ui.begin(right ? 0x8007756C : 0x800775AC, 2);
        ui.number(rw(rdram, kBonusShown), 2, 5, bonus_x, 40, kInterfaceDrawingWhite, 255);
    } else if (timer >= 1) {
        --timer;
        ui.begin(right ? 0x80077620 : 0x80077670, 2);
        ui.number(rw(rdram, kBonusShown), 2, 5, bonus_x, 40, kInterfaceDrawingWhite, static_cast<uint32_t>(25 * timer));
    }
    wh(rdram, kBonusTimer, timer);
}

// Places one player's panel on the left or the right. The right side needs slots 0x48 and 0x50,
// which the loader does not fill in mode 3, and mode 3 calls this for the left side only.
void player_status(Interface& ui, uint8_t* rdram, uint32_t rec, bool second) {
    if (!second) {
        ui.picture(0x4C, 26, 16, kInterfaceDrawingWhite, ui.lp(225));
        ui.picture(0x44, 26, 16, kInterfaceDrawingWhite, ui.full());
        ui.frame().call(func_80078DA0, {rec, 43, 21});
        ui.frame().call(func_80078514, {rec, 125, 21, 10}, {0x800E2364, 1});
        ui.picture(0xCC, 132, 21, record_colour(rdram, rec), record_opacity(ui, rdram, rec));
        ui.picture(0x18, 43, 21, kInterfaceDrawingWhite, ui.lp(150));
    } else {
        ui.picture(0x50, 257, 16, kInterfaceDrawingWhite, ui.lp(225));
        ui.picture(0x48, 255, 16, kInterfaceDrawingWhite, ui.full());
        ui.frame().call(func_80078DA0, {rec, 260, 21});
        ui.frame().call(func_80078514, {rec, 260, 21, 10}, {0x800E238C, 1});
        ui.picture(0xCC, 168, 21, record_colour(rdram, rec), record_opacity(ui, rdram, rec));
        ui.picture(0x18, 260, 21, kInterfaceDrawingWhite, ui.lp(150));
    }
}

void header_panels(Interface& ui, uint8_t* rdram) {
    const int16_t mode = rh(rdram, kGameMode);
    // The loader leaves slot 0x13C alone in mode 3, so the test here has to match the one there.
    if (mode != 3) ui.picture(0x13C, 151, 0, {40, 40, 40}, 255);
    ui.counter(129, 43, rec1h(rdram, 0x2AE6) + rec1h(rdram, 0x2AE8), 0);
    // Same test as in the loader, which puts the pictures for 0xD8, 0x1C and 0xE0 in place for
    // this case only.
    if (mode == 3 && rh(rdram, kInterfaceDrawingFirstPlayFlag) == 3) {
        auto span = [&](uint32_t site, auto body) {
            ui.begin(site, 3);
            body();
            ui.end(site);
        };
        span(0x80077828, [&] { ui.picture(0xD8, 128, 160, kInterfaceDrawingWhite, ui.lp(225)); });
        span(0x8007787C, [&] { ui.picture(0xD8, 128, 190, kInterfaceDrawingWhite, ui.lp(225)); });
        span(0x800778D0, [&] { ui.picture(0x1C, 128, 160, kInterfaceDrawingWhite, ui.lp(225)); });
        span(0x80077924, [&] { ui.picture(0xE0, 128, 190, kInterfaceDrawingWhite, ui.lp(225)); });
        span(0x80077968, [&] { ui.number(rec1h(rdram, 0x25C6) - 1, 1, 8, 126, 170, kInterfaceDrawingWhite, ui.full()); });
        ui.begin(0x800779AC, 3);
        ui.number(rec1h(rdram, 0x25C8) - 1, 1, 8, 126, 199, kInterfaceDrawingWhite, ui.full());
    } else {
        ui.frame().call(func_80078BA8, {kPlayRecord1});
    }
    ui.end(0x800779AC);
    player_status(ui, rdram, kPlayRecord1, false);
    // Everything below reads player 2's record or pictures that are not loaded for mode 3.
    if (mode == 3) return;
    ui.counter(165, 43, rh(rdram, kPlayRecord2 + 0x2AE6) + rh(rdram, kPlayRecord2 + 0x2AE8), 1);
    ui.begin(0x80077BD0, 3);
    ui.picture(0xD8, 138, 162, kInterfaceDrawingWhite, ui.lp(150));
    ui.end(0x80077BD0);
    ui.begin(0x80077C04, 3);
    ui.picture(0x10, 138, 162, kInterfaceDrawingWhite, ui.full());
    ui.end(0x80077C04);
    ui.frame().call(func_80078BA8, {kPlayRecord2});
    player_status(ui, rdram, kPlayRecord2, true);
    const int16_t level2 = rh(rdram, kPlayRecord2 + 0x23E2);
    // The level is passed less one and starts further left from 10 up, as in the one-player
    // panels.
    ui.number(level2 - 1, 2, 8, level2 >= 10 ? 151 : 156, 188, kInterfaceDrawingWhite, ui.full());
    const int16_t level1 = rec1h(rdram, 0x23E2);
    ui.number(level1 - 1, 2, 8, level1 >= 10 ? 131 : 139, 188, kInterfaceDrawingWhite, ui.full());
    const int16_t needed = rh(rdram, kInterfaceDrawingVsWinsNeeded);
    if (needed >= 2) {
        for (int32_t i = 0; i < needed; ++i) {
            for (uint32_t p = 0; p < 2; ++p) {
                // The two win counts lie four bytes apart. With three wins needed and one won, the
                // first mark is yellow at the fade level and the other two are black at half of
                // it.
                const bool won = i < rh(rdram, kInterfaceDrawingVsRoundWins + 4 * p);
                // Marks grow outwards from the middle: 95, 80, 65 for the first player and 215,
                // 230, 245 for the second.
                const int32_t x = p == 0 ? 95 - 15 * i : 215 + 15 * i;
                ui.picture(0x140, x, 208, won ? InterfaceDrawingColour{255, 255, 0} : InterfaceDrawingColour{0, 0, 0},
                           won ? ui.full() : static_cast<uint32_t>(ui.l() >> 1));
            }
        }
    }
}

void mode3_model(Frame& f, uint8_t* rdram) {
    const float target = rh(rdram, kInterfaceDrawingMarkerOn) != 0 ? -18.0f : -70.0f;
    float angle = rf(rdram, kMode3ModelAngle);
    for (int32_t k = 0; k < rh(rdram, kFrameSteps); ++k) {
        // Moves by 2 for each frame step. The two targets lie 52 apart, so a swing from one to the
        // other takes 26 steps and lands exactly; the second test then finds the angle equal and
        // leaves it.
        if (target > angle) angle = static_cast<float>(static_cast<double>(angle) + 2.0);
        if (angle > target) angle = static_cast<float>(static_cast<double>(angle) - 2.0);
    }
    wf(rdram, kMode3ModelAngle, angle);
    const uint32_t s = ruw(rdram, 0x800EE0C0);
    f.call(func_800D4510, {kModel3Scale, s, s, s});
    f.call(func_800D4070, {kModel3Translation, interface_drawing_bits(120.0f), interface_drawing_bits(-35.0f), interface_drawing_bits(0.0f)});
    f.call(func_800D4D70, {kModel3Rotation, interface_drawing_bits(0.0f), interface_drawing_bits(angle), interface_drawing_bits(0.0f)});
    // The scale matrix is both the first and the last argument here, and it is what the draw call
    // below receives, so this has to come after scale and rotation are set up.
    f.call(func_800D41B0, {kModel3Scale, kModel3Rotation, kModel3Scale});
    const uint32_t model = ruw(rdram, kMode3Model);
    // The step is the saved time plus this frame's steps, less the model's own position: saved 10,
    // two steps and a model at 10 give 2. A nonzero result from the draw call sets the position to
    // 0, and the time saved next starts there again.
    const uint32_t step = static_cast<uint32_t>(rh(rdram, kMode3ModelTime) + rh(rdram, kFrameSteps) - rw(rdram, model + 0x24));
    if (f.call(func_8002D93C, {model, step, kModel3Scale, kModel3Translation}) != 0) ww(rdram, model + 0x24, 0);
    wh(rdram, kMode3ModelTime, rw(rdram, model + 0x24));
}

void stage_model(Interface& ui, Frame& f, uint8_t* rdram) {
    const uint32_t model = ruw(rdram, kShellStageModel);
    // Without a model the state is forced negative, so the code below that reads through the
    // pointer is not reached.
    if (model == 0) wh(rdram, kStageModelState, -1);
    if (rh(rdram, kStageModelState) < 0) {
        int32_t v = rh(rdram, kStageOverlayAlpha);
        if (v < 1) return;
        for (int32_t k = 0; k < rh(rdram, kFrameSteps); ++k) {
            // Fades the overlay by 8 per frame step, so the 192 set while the model runs is gone
            // after 24 steps. At 0 it is stored and no rectangle is drawn.
            v -= 8;
            if (v < 1) {
                v = 0;
                wh(rdram, kStageOverlayAlpha, v);
                break;
            }
            wh(rdram, kStageOverlayAlpha, v);
        }
        if (v > 0) ui.rectangle(static_cast<uint32_t>(v));
        return;
    }
    // Set again on each frame the model runs, so the fade-out starts from the same darkness
    // whenever the model ends.
    wh(rdram, kStageOverlayAlpha, 192);
    ui.rectangle(192);
    // With both bytes zero the step is 0: the model is still drawn but does not move on.
    const bool advance = rub(rdram, kInterfaceDrawingStageMusicPlayer + 5524) != 0 || rub(rdram, kInterfaceDrawingMusicHold) != 0;
    const uint32_t step = advance ? static_cast<uint32_t>(rh(rdram, kStageModelState) + rh(rdram, kFrameSteps) -
                                                          rw(rdram, model + 0x24))
                                  : 0;
    if (f.call(func_8002D93C, {model, step, 0, 0}) == 0) {
        wh(rdram, kStageModelState, rw(rdram, model + 0x24));
        // The model is kept for further frames while the call returns 0 and this value is below
        // 1.0; either one changing leads on to the ending below.
        if (static_cast<double>(rf(rdram, model + 0x28)) < 1.0) return;
    }
    f.call(func_800ADD50, {kPlayRecord1});
    // A negative state sends the next frame into the fade-out above, so this ending and its music
    // start run once per model.
    wh(rdram, kStageModelState, -1);
    if (rub(rdram, kInterfaceDrawingStatusKept) == 0) f.call(func_80071DD8, {255});
    start_track(f, rdram, kInterfaceDrawingStageMusicPlayer, 320, false);
}

}  // namespace

// The in-game interface of the current frame.
void func_80075CD8(uint8_t* rdram, recomp_context* ctx) {
    // Read before the first call is made, since calls pass their own arguments in these same
    // registers.
    const uint32_t args[4] = {lo32(ctx->gpr[reg::a0]), lo32(ctx->gpr[reg::a1]), lo32(ctx->gpr[reg::a2]),
                              lo32(ctx->gpr[reg::a3])};
    Frame f(rdram, ctx, kInterfaceFrameSize);
    Interface ui(f, rdram, ctx);
    f.call(func_80075A0C, {args[0], args[1], args[2], args[3]});
    int32_t level = rh(rdram, kPlayFadeLevel);
    const int32_t target = rh(rdram, kPlayFadeTarget);
    // Moves 16 per frame step and stops on the target: 0 to 255 takes 16 steps, the last one cut
    // from 256 to 255. After the first test clamps, the level is not above the target, so the
    // second leaves it alone.
    for (int32_t k = 0; k < rh(rdram, kFrameSteps); ++k) {
        if (level < target) {
            level += 16;
            if (level > target) level = target;
        }
        if (level > target) {
            level -= 16;
            if (level < target) level = target;
        }
    }
    // Has to be stored before the panels run, because they read the fade from memory and not from
    // this variable.
    wh(rdram, kPlayFadeLevel, level);
    // While the stage model runs, the counter is held 15 above its base, written again on each
    // frame.
    if (rh(rdram, kStageModelState) >= 0) wh(rdram, kStageCounter, rh(rdram, kStageCounterBase) + 15);
    f.call(func_800335F0, {kDisplayListHead});
    const int16_t mode = rh(rdram, kGameMode);
    const int16_t players = rh(rdram, kPlayerCount);
    if (mode == 4) mode4_panel(ui, rdram);
    time_panels(ui, rdram, ctx);
    if (players == 1 && mode != 3) one_player_panel(ui, rdram);
    if (players == 1 && mode == 3) mode3_pictures(ui, rdram);
    if (players == 1 && mode != 3 && mode != 4) status_panel(ui, rdram);
    if (players == 1 && mode == 5) mode5_panel(ui, rdram);
    if (players == 1 && (mode == 1 || mode == 12 || mode == 10 || mode == 2 || mode == 5 || mode == 9 || mode == 4)) {
        counters(ui, rdram);
    }
    ui.end(0x80077670);
    if (mode == 3) {
        ui.picture(0x160, 154, 15, kInterfaceDrawingWhite, 255);
        // Outside mode 3 the wanted status is held back while the stage model is showing.
        f.call(func_800743BC, {160, 19, 296, 110}, {255});
    } else if (rh(rdram, kInterfaceDrawingStatusWanted) != 0 && rh(rdram, kStageModelState) < 0) {
        f.call(func_80074B50);
    }
    if (players > 1 || mode == 3) header_panels(ui, rdram);
    if (players == 1 && mode == 3) f.call(func_800740C4);
    f.call(func_800338B0, {kDisplayListHead});
    // Drawn after the interface's closing call, so the models and the stage model's dark rectangle
    // come on top of the panels.
    if (players == 1) {
        if (mode == 3) mode3_model(f, rdram);
        else if (mode == 2 || mode == 5) stage_model(ui, f, rdram);
    }
}

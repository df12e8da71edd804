// The ranking pages: the four five-place tables of the save, one per page (text_screen_phase),
// browsed with left and right, closed at once by a confirmation or an automatic countdown, or
// through the transition by B. One call per frame, no arguments.
#include "generated/frontend_screens/screen_text.h"
#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Shows one page of five places and reads the buttons that turn or close it. When the screen clock
// is zero the first frame loads the pictures into fixed guest words, which the drawing reads back.
// A fade level of zero ends the frame early; otherwise drawing comes before input, so a page
// turned now appears in the next frame. The page, the highlighted place and the countdown are kept
// in guest memory between calls. Closing sets the screen clock back to zero, which makes the next
// opening load again.
constexpr int16_t kRankingPagesFrameSize = 0x68;
constexpr uint32_t kRankingPagesBufferOffset = 60;  // 32 bytes
constexpr uint32_t kRankingPagesCountdown = 0x800E0760;
constexpr uint32_t kNewPlace = 0x800E0764;
// The twenty six-byte names end exactly where these words begin (0x8010291C + 120 = 0x80102994),
// so neither table can grow in place.
constexpr uint32_t kValues = 0x80102994;
constexpr uint32_t kRankingPagesNames = 0x8010291C;
constexpr uint32_t kTitles = 0x800E031C;

void ranking_pages_end_at_once(uint8_t* rdram) {
    wh(rdram, kTextScreenPhase, -1);
    wh(rdram, kScreenPhase, -1);
    wh(rdram, kGameTypeChoice, -1);
    set_screen_clocks(rdram, 0);
    wh(rdram, kNewPlace, -1);
    ww(rdram, kRankingPagesCountdown, 0);
}

void ranking_pages_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    // Each pair is an archive entry and the guest word that keeps its load result.
    // ranking_pages_draw uses the same addresses, so the two lists must change together.
    const uint32_t pictures[][2] = {{150, 0x800E10A0}, {149, 0x800E10A4}, {87, 0x800E1018}, {152, 0x800E10B4},
                                    {73, 0x800E104C},  {76, 0x800E1050},  {94, 0x800E1054}};
    for (const auto& p : pictures) ww(rdram, p[1], load_entry(f, kFrontArchive, p[0]));
    start_front_music(f, rdram);
    wh(rdram, kScreenConfirmed, 0);
    f.call(func_8003FC6C, {23, 70, 55, 220}, {255, 0, 255, 40, 225});
}

// Minutes, a colon and two digits of seconds, ending before `end`.
uint32_t time_text(uint8_t* rdram, uint32_t end, int32_t seconds) {
    uint32_t at = end;
    wb(rdram, at, 0);
    const int32_t s = seconds % 60;
    wb(rdram, --at, '0' + s % 10);
    wb(rdram, --at, '0' + s / 10);
    wb(rdram, --at, ':');
    int32_t minutes = seconds / 60;
    // Runs at least once, so a time under a minute keeps its zero: 125 seconds gives 2:05 and 7
    // seconds gives 0:07.
    do {
        wb(rdram, --at, '0' + minutes % 10);
        minutes /= 10;
    } while (minutes > 0);
    return at;
}

void ranking_pages_draw(Frame& f, uint8_t* rdram, uint32_t level) {
    const int16_t page = rh(rdram, kTextScreenPhase);
    auto picture = [&](uint32_t word, uint32_t x, uint32_t y, uint32_t r, uint32_t g, uint32_t b, uint32_t alpha) {
        f.call(func_8003396C, {kDisplayListHead, ruw(rdram, word), x, y}, {r, g, b, alpha});
    };
    auto string = [&](int32_t x, int32_t y, uint32_t text, uint32_t r, uint32_t g, uint32_t b, uint32_t alpha) {
        f.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(x), static_cast<uint32_t>(y), text}, {r, g, b, alpha});
    };
    f.call(func_800335F0, {kDisplayListHead});
    picture(0x800E10A4, 21, 29, 255, 255, 255, level);
    picture(0x800E10A0, 39, 23, 255, 255, 255, level);
    // The arrow's brightness scales the fade level: level 200 with brightness 128 gives 100, and
    // brightness 255 leaves the level as it is.
    picture(0x800E1018, 76, 69, 255, 255, 255, level * rub(rdram, kArrowBrightness + 4) / 255);
    picture(0x800E10B4, 76, 69, 255, 255, 255, level * rub(rdram, kArrowBrightness) / 255);
    picture(0x800E104C, 65, 95, 255, 220, 62, level);
    if (page == 2) {
        picture(0x800E1054, 251, 92, 255, 220, 62, level);
    } else {
        picture(0x800E1050, 238, 95, 255, 220, 62, level);
    }
    const uint32_t title = ruw(rdram, kTitles + 4 * static_cast<uint32_t>(page));
    string(287 - f.call(func_800388BC, {title}), 68, title, 255, 220, 62, level);

    const uint32_t buffer = f.sp() + kRankingPagesBufferOffset;
    for (int32_t k = 0; k < 5; ++k) {
        // Places are numbered through all pages: the fourth place of page 2 is 5 * 2 + 3 = 13,
        // with its value at byte 52 and its name at byte 78 of their tables.
        const uint32_t entry = static_cast<uint32_t>(5 * page + k);
        const int32_t value = rw(rdram, kValues + 4 * entry);
        // Page 2 holds times in seconds. The others hold values shown tenfold, so 1234 becomes "12
        // 340". Both texts are built backwards from the last byte of the 32-byte buffer.
        const uint32_t text = page == 2 ? time_text(rdram, buffer + 31, value)
                                        : screens::number_text(rdram, buffer + 31, value, true, false);
        // A new place of -1 matches no entry, so nothing is highlighted. A highlighted row takes
        // the pulse as its alpha and does not follow the fade level.
        const bool lit = static_cast<int32_t>(entry) == rh(rdram, kNewPlace);
        const uint32_t alpha = lit ? rub(rdram, kPulseAlpha) : level;
        const uint32_t r = lit ? 255 : 230, g = lit ? 255 : 97, b = lit ? 255 : 30;
        string(275 - 5 * k - f.call(func_800388BC, {text}), 108 + 17 * k, text, r, g, b, alpha);
        // The name reuses the value's buffer, so this must stay after the value has been drawn.
        // The zero at byte 8 limits the name to eight characters.
        f.call(func_800654C8, {buffer, kRankingPagesNames + 6 * entry});
        wb(rdram, buffer + 8, 0);
        string(60 - 5 * k, 108 + 17 * k, buffer, r, g, b, alpha);
    }
    f.call(func_800338B0, {kDisplayListHead});
}

void ranking_pages_input(Frame& f, uint8_t* rdram, int32_t steps) {
    const uint32_t buttons = ruw(rdram, kButtonsPressed);
    if (buttons & 0x0200) {
        screen_effect(f, 2);
        const int16_t page = rh(rdram, kTextScreenPhase);
        wh(rdram, kTextScreenPhase, page == 0 ? 3 : page - 1);
        // Zero means no countdown, so turning a page once cancels the automatic closing.
        ww(rdram, kRankingPagesCountdown, 0);
    }
    if (buttons & 0x0100) {
        screen_effect(f, 2);
        // The page is read again because the left branch may just have changed it; with both
        // directions pressed the page ends where it began.
        const int16_t page = rh(rdram, kTextScreenPhase);
        wh(rdram, kTextScreenPhase, page == 3 ? 0 : page + 1);
        ww(rdram, kRankingPagesCountdown, 0);
    }
    const int32_t countdown = rw(rdram, kRankingPagesCountdown);
    // The countdown closes the page on the call that would bring it below 1: with 2 steps, 3
    // becomes 1 and stays open, while 2 closes.
    if ((buttons & 0xB000) || (countdown > 0 && countdown - steps < 1)) {
        screen_effect(f, 3);
        ranking_pages_end_at_once(rdram);
    } else if (countdown > 0) {
        ww(rdram, kRankingPagesCountdown, countdown - steps);
    }
    if (buttons & 0x4000) {
        screen_effect(f, 4);
        leave_through_black(f);
        ww(rdram, kRankingPagesCountdown, 0);
    }
}

}  // namespace

// The ranking pages, once per frame while text_screen_phase (the page) is not negative.
void func_8005C978(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx, kRankingPagesFrameSize);
    if (rw(rdram, kScreenClock) == 0) ranking_pages_first_frame(f, rdram);
    // Unlike ranking_pages_end_at_once, this callback leaves kGameTypeChoice as it is.
    const uint32_t level = screen_frame_steps(f, rdram, [&] {
        wh(rdram, kTextScreenPhase, -1);
        wh(rdram, kScreenPhase, -1);
        set_screen_clocks(rdram, 0);
        wh(rdram, kNewPlace, -1);
    });
    if (level == 0) return;
    ranking_pages_draw(f, rdram, level);
    ranking_pages_input(f, rdram, static_cast<int32_t>(screen_steps(rdram)));
}

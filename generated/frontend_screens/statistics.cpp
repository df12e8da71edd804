// The game statistics after a game: a table of figures from the play records, for one player or
// for two side by side, confirmed from the result port; a mode-2 result may enter the ranking,
// whose page then runs here. One call per frame while inner_screen_phase is not negative.
#include "generated/frontend_screens/screen_text.h"
#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

// The frame holds the 32-byte text buffer at 0x30 to 0x4F, so a longer buffer or a smaller frame
// has to be checked against this size.
constexpr int16_t kStatisticsFrameSize = 0x68;
constexpr uint32_t kStatisticsBufferOffset = 0x30;  // 32 bytes
constexpr uint32_t kStats = 0x80102D08;
// The second table starts 0x20 bytes after the first, so each has room for eight words; the eighth
// one-player figure, at kStats + 28, fills the last word before this one.
constexpr uint32_t kStats2 = 0x80102D28;
constexpr uint32_t kResultPort = 0x801026A4;
constexpr uint32_t kStatisticsWinsNeeded = 0x800E08A8;
constexpr uint32_t kStatisticsRoundWins = 0x800E08AC;
constexpr uint32_t kLabels1 = 0x800E0FC8;
constexpr uint32_t kLabels2 = 0x800E0FE8;
constexpr uint32_t kShownRow = 0x800E123E;

// Clock 0 makes func_8004FBF8 run the first-frame set-up when the screen is next entered, and
// phase -1 marks the screen as over.
void statistics_end_at_once(uint8_t* rdram) {
    set_screen_clocks(rdram, 0);
    wh(rdram, kInnerScreenPhase, -1);
}

// A record field: (offset, halfword or word).
int32_t statistics_field(const uint8_t* rdram, uint32_t record, uint32_t offset, bool halfword) {
    return halfword ? rh(rdram, record + offset) : rw(rdram, record + offset);
}

// Takes a snapshot of the figures as words, in row order, so that the table can read every row
// alike whatever the width of its record field. With two players word 0 is the time, kept only in
// kStats; word 0 of kStats2 is not written here.
void copy_stats(uint8_t* rdram) {
    if (rh(rdram, kPlayerCount) != 2) {
        const struct {
            uint32_t offset;
            bool halfword;
        } rows[7] = {{0x2AF8, false}, {0x2C70, false}, {0x2C78, true}, {0x2C88, true},
                     {0x2C7C, false}, {0x2C80, false}, {0x2C84, true}};
        for (uint32_t i = 0; i < 7; ++i) ww(rdram, kStats + 4 * i, statistics_field(rdram, kPlayRecord1, rows[i].offset, rows[i].halfword));
        ww(rdram, kStats + 28, rh(rdram, kRoundLevel));
        return;
    }
    // The counter runs at 60 to the second, so 45240 gives 754. The cap of 5999 is 99:59, the
    // largest time that time_row can show with two digits for the minutes.
    int32_t seconds = rw(rdram, kPlayRecord1 + 0x2B0C) / 60;
    if (seconds > 5999) seconds = 5999;
    ww(rdram, kStats, seconds);
    const struct {
        uint32_t offset;
        bool halfword;
    } rows[6] = {{0x2C78, true}, {0x2C88, true}, {0x2C7C, false}, {0x2C86, true}, {0x2C84, true}, {0x2AF8, false}};
    // The fields go one word further on because word 0 holds the time. The last one, 0x2AF8,
    // therefore lands in word 6, the row that draw() prints tenfold.
    for (uint32_t i = 0; i < 6; ++i) {
        ww(rdram, kStats + 4 * (i + 1), statistics_field(rdram, kPlayRecord1, rows[i].offset, rows[i].halfword));
        ww(rdram, kStats2 + 4 * (i + 1), statistics_field(rdram, kPlayRecord2, rows[i].offset, rows[i].halfword));
    }
}

void statistics_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    ww(rdram, 0x800E10A0, load_entry(f, kFrontArchive, 50));
    ww(rdram, 0x800E10A4, load_entry(f, kFrontArchive, 51));
    // This picture is the separator between rows, which draw() places at a quarter of the text's
    // alpha.
    ww(rdram, 0x800E1050, load_entry(f, kFrontArchive, rh(rdram, kPlayerCount) == 2 ? 64 : 108));
    ww(rdram, 0x800E1014, load_entry(f, kFrontArchive, 194));
    f.call(func_80038284, {ruw(rdram, 0x800E1014)});
    f.call(func_8007ACFC, {kFrontMusicPlayer});
    wh(rdram, kScreenConfirmed, 0);
    copy_stats(rdram);
    // With one player the confirming port is that of slot 0; with two players the port already in
    // kResultPort stays.
    if (rh(rdram, kPlayerCount) != 2) wh(rdram, kResultPort, rub(rdram, kSlotPorts));
    f.call(func_8003FC6C, {23, 70, 55, 220}, {255, 0, 255, 40, 225});
}

// Draws the whole table for one frame at one alpha. All the figures share a single buffer in the
// guest stack frame, so each text has to be drawn before the next one is formed, and the Frame
// must outlive the table.
class Table {
public:
    Table(Frame& f, uint8_t* rdram, uint32_t alpha) : f_(f), rdram_(rdram), a_(alpha) {}

    void draw() {
        const bool two = rh(rdram_, kPlayerCount) == 2;
        const int32_t rows = two ? 7 : 8;
        const int32_t x = 45;
        int32_t y = 52;
        for (int32_t i = 0; i < rows; ++i) {
            // The tenfold figures are rows 0 and 1 for one player and row 6 for two. They stand 13
            // below their label and take 30 in height instead of 17 or 20: for one player the rows
            // start at 52, 82, 112, 129 and so on.
            const bool tenfold = two ? i == 6 : i <= 1;
            const int32_t line = tenfold ? y + 13 : y;
            if (!two) {
                string(x, y, ruw(rdram_, kLabels1 + 4 * static_cast<uint32_t>(i)), 230, 97, 30);
                right_aligned(x + 230, line, number(kStats, i, tenfold), 255, 220, 62);
            } else if (i == 0) {
                time_row(x, y);
            } else {
                const uint32_t label = ruw(rdram_, kLabels2 + 4 * static_cast<uint32_t>(i));
                // Centres the label between the two players' figures: a label 70 wide starts at
                // (230 - 70) / 2 + 45 = 125.
                string((230 - width(label)) / 2 + x, y, label, 230, 97, 30);
                string(x, line, number(kStats, i, tenfold), 255, 220, 62);
                right_aligned(x + 230, line, number(kStats2, i, tenfold), 42, 230, 255);
            }
            y += tenfold ? 30 : two ? 20 : 17;
            // y has already moved on, so the separator lies 5 above the next row. There is none
            // after the last row, nor below the time row with two players.
            if (i < rows - 1 && (!two || i > 0)) {
                f_.call(func_8003396C, {kDisplayListHead, ruw(rdram_, 0x800E1050), static_cast<uint32_t>(x - 5),
                                        static_cast<uint32_t>(y - 5)},
                        {255, 255, 255, a_ / 4});
            }
        }
    }

private:
    uint32_t buffer() const { return f_.sp() + kStatisticsBufferOffset; }
    int32_t width(uint32_t text) { return f_.call(func_800388BC, {text}); }
    void string(int32_t x, int32_t y, uint32_t text, uint32_t r, uint32_t g, uint32_t b) {
        f_.call(func_80038478, {kDisplayListHead, static_cast<uint32_t>(x), static_cast<uint32_t>(y), text}, {r, g, b, a_});
    }
    void right_aligned(int32_t right, int32_t y, uint32_t text, uint32_t r, uint32_t g, uint32_t b) {
        string(right - width(text), y, text, r, g, b);
    }
    // Passes the last byte of the buffer, and the text to draw starts at the address returned, not
    // at buffer().
    uint32_t number(uint32_t table, int32_t row, bool tenfold) {
        return screens::number_text(rdram_, buffer() + 31, rw(rdram_, table + 4 * static_cast<uint32_t>(row)), tenfold,
                                    true);
    }
    // "TIME mm:ss": the word in one colour centred at x + 115, the figures in another.
    void time_row(int32_t x, int32_t y) {
        // For 754 seconds the digits are 754 / 600 = 1, 12 % 10 = 2, 75 % 6 = 3 and 754 % 10 = 4,
        // which reads 12:34. A value above 5999 would push the first character past '9'.
        const int32_t s = rw(rdram_, kStats);
        const uint32_t t = buffer();
        const char chars[11] = {'T', 'I', 'M', 'E', ' ',
                                static_cast<char>('0' + s / 600), static_cast<char>('0' + (s / 60) % 10), ':',
                                static_cast<char>('0' + (s / 10) % 6), static_cast<char>('0' + s % 10), 0};
        for (uint32_t k = 0; k < 11; ++k) wb(rdram_, t + k, static_cast<uint8_t>(chars[k]));
        // The width is measured while the text is still whole. Only then does a zero replace the
        // space, which splits the buffer into the word at t and the figures at t + 5; the two
        // parts still span the centred width.
        const int32_t half = width(t) / 2;
        wb(rdram_, t + 4, 0);
        string(x + 115 - half, y, t, 230, 97, 30);
        const uint32_t figures = t + 5;
        string(x + 115 + half - width(figures), y, figures, 255, 255, 255);
    }

    Frame& f_;
    uint8_t* rdram_;
    uint32_t a_;
};

void statistics_confirm(Frame& f, uint8_t* rdram) {
    screen_effect(f, 3);
    // Set at once, so that a further press during the transition does not confirm again.
    wh(rdram, kScreenConfirmed, 1);
    if (rh(rdram, kGameMode) == 2) {
        // An accepted result sets kTextScreenPhase to 3, and func_8004FBF8 looks at that phase
        // before anything else.
        if (offer_to_ranking(f, rdram, ruw(rdram, 0x80112D18))) {
            wh(rdram, kTextScreenPhase, 3);
            ww(rdram, 0x800E0760, 0);
        }
    }
    const int16_t needed = rh(rdram, kStatisticsWinsNeeded);
    // The match goes on only while both players are short of the wins needed: with 2 needed, 1 to
    // 1 takes the transition, 2 to 1 ends the screen here. After the transition calls the phase is
    // left alone until kTransitionState reads 0.
    if (rh(rdram, kPlayerCount) == 2 && rh(rdram, kStatisticsRoundWins) < needed && rh(rdram, kStatisticsRoundWins + 4) < needed) {
        f.call(func_8003F8D8);
        f.call(func_8003FD78);
    } else {
        statistics_end_at_once(rdram);
    }
}

}  // namespace

// The game statistics, once per frame while inner_screen_phase is not negative.
void func_8004FBF8(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx, kStatisticsFrameSize);
    // While the ranking page is up nothing else of the screen runs, and when the page ends the
    // statistics end with it.
    if (rh(rdram, kTextScreenPhase) >= 0) {
        f.call(func_8005C978);
        if (rh(rdram, kTextScreenPhase) < 0) wh(rdram, kInnerScreenPhase, -1);
        return;
    }
    // The set-up has to come before the clock is sampled, since clock 0 is the only sign of a
    // first frame.
    if (rw(rdram, kScreenClock) == 0) statistics_first_frame(f, rdram);
    sample_screen_clock(rdram);
    f.call(func_8003B800);
    if (rw(rdram, kScreenClock) < 30) return;
    f.call(func_80038A88);
    if (rw(rdram, kScreenClock) < 60) return;
    // Tested only from clock 60 on; it ends the screen once the transition begun by
    // statistics_confirm has finished.
    if (rh(rdram, kTransitionState) == 0) {
        statistics_end_at_once(rdram);
        return;
    }
    const uint32_t level = text_fade_step(rdram);
    // A frame with the text faded out draws nothing and also skips the button test below.
    if (level == 0) return;
    f.call(func_800335F0, {kDisplayListHead});
    f.call(func_8003396C, {kDisplayListHead, ruw(rdram, 0x800E10A4), 0, 27}, {255, 255, 255, level});
    f.call(func_8003396C, {kDisplayListHead, ruw(rdram, 0x800E10A0), 45, 20}, {255, 255, 255, level});
    // Counts up one every 15 clock units after 100, so 145 gives 3; earlier clocks give 0.
    const int32_t shown = (rw(rdram, kScreenClock) - 100) / 15;
    wh(rdram, kShownRow, shown < 0 ? 0 : shown);
    Table(f, rdram, level).draw();
    f.call(func_800338B0, {kDisplayListHead});
    // One word of buttons per port. The mask takes A, Z and Start, but not B.
    const uint32_t pressed = ruw(rdram, kPortButtonsPressed + 4 * ruh(rdram, kResultPort));
    if ((pressed & 0xB000) && rh(rdram, kScreenConfirmed) == 0) statistics_confirm(f, rdram);
}

// The ranking pages, the game statistics and the slot ranking: their number and time texts,
// paging, the automatic close, the ranking offer, the ranking of the slots and how each ends.
#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {

// The phase halfword is also the page number, 0 to 3, with -1 for closed, so the tests open a page
// by writing it.
class RankingPages : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        b.lay_texts(0x800E031C, 0x80250000, {"ARCADE", "QUEST", "ENDLESS", "PUZZLE"});
        b.m.write_u16(kTextScreenPhase, 0);
        start(func_8005C978);
    }
    // The pages lie one after another with five words each, so entry 3 of page 2 is word 5 * 2 + 3
    // = 13.
    void value(uint32_t page, uint32_t k, uint32_t v) { b.m.write_u32(0x80102994 + 4 * (5 * page + k), v); }
};

// Pages 0, 1 and 3 show a score with a "0" after its digits, so 1234 reads "12 340" and zero reads
// "00". Page 2 shows minutes and seconds: the minutes are not padded and do not carry into hours,
// so 3600 reads "60:00".
TEST_F(RankingPages, ScoresAndTimes) {
    const struct {
        uint16_t page;
        uint32_t value;
        const char* text;
    } cases[] = {{0, 1234, "12 340"}, {0, 0, "00"}, {1, 1234567, "12 345 670"}, {2, 0, "0:00"},
                 {2, 3599, "59:59"},  {2, 3600, "60:00"}, {3, 7, "70"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        b.m.write_u16(kTextScreenPhase, c.page);
        value(c.page, 3, c.value);
        frame();
        const Drawn* d = nullptr;
        for (const auto& x : drawn) {
            if (x.y == 108 + 17 * 3 && x.x > 150) d = &x;  // the value column of entry 3
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->text, c.text);
        // The values end at x 260 and take 7 for each character: "12 340" has six, so it starts at
        // 260 - 42 = 218.
        EXPECT_EQ(d->x, 275 - 15 - 7 * static_cast<int32_t>(std::string(c.text).size()));
        EXPECT_EQ(d->red, 230u);
    }
}

TEST_F(RankingPages, TheNewEntryIsLitAndNamesAreUnpacked) {
    b.m.write_u16(kTextScreenPhase, 1);
    b.m.write_bytes(0x8010291C + 6 * 7, {0xA1, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});  // "AB"
    // The new place counts through all pages in the same way as the entries: 7 is 5 * 1 + 2, the
    // third row of page 1, at y 108 + 2 * 17.
    b.m.write_u16(kNewPlace, 7);
    frame();
    const Drawn* name = find("AB");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::make_pair(name->x, name->y), std::make_pair(60 - 10, 108 + 34));
    EXPECT_EQ(name->red, 255u);
    EXPECT_EQ(name->alpha, 200u);
    int lit = 0;
    for (const auto& d : drawn) lit += d.red == 255 && d.alpha == 200;
    EXPECT_EQ(lit, 2) << "the value and the name of the new entry only";
}

TEST_F(RankingPages, PagingWrapsAndCancelsTheAutomaticClose) {
    // A countdown of 0 means that no automatic close is due: the page press clears it, and the
    // next frame leaves the pages open.
    b.m.write_u32(kCountdown, 1200);
    frame(0x0200);
    EXPECT_EQ(h(kTextScreenPhase), 3);
    EXPECT_EQ(b.m.read_u32(kCountdown), 0u);
    frame(0x0100);
    EXPECT_EQ(h(kTextScreenPhase), 0);
    EXPECT_EQ(effects(), std::vector<uint32_t>{2});
    // The countdown runs by the retraces since the last frame and closes at once.
    b.m.write_u32(kCountdown, 10);
    // The ten retraces are used up as 4 and then 6. Reaching 0 has to close the pages in that same
    // frame, since a countdown that is 0 on entry closes nothing.
    frame(0, 4);
    EXPECT_EQ(b.m.read_u32(kCountdown), 6u);
    b.m.write_u16(kGameTypeChoice, 2);
    frame(0, 6);
    EXPECT_EQ(h(kTextScreenPhase), -1);
    EXPECT_EQ(h(kGameTypeChoice), -1);
    EXPECT_EQ(effects(), std::vector<uint32_t>{3});
}

// A also clears the outer screen phase and the game type choice, while B keeps that choice and
// waits for the transition. Both clear the new place, so an old entry is not lit the next time.
TEST_F(RankingPages, AClosesAtOnceAndBThroughTheTransition) {
    b.m.write_u16(kGameTypeChoice, 2);
    b.m.write_u16(kNewPlace, 3);
    frame(0x8000);
    EXPECT_EQ(h(kTextScreenPhase), -1);
    EXPECT_EQ(h(kScreenPhase), -1);
    EXPECT_EQ(h(kGameTypeChoice), -1);
    EXPECT_EQ(h(kNewPlace), -1);
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);

    b.m.write_u16(kTextScreenPhase, 0);
    start(func_8005C978);
    b.m.write_u16(kGameTypeChoice, 2);
    b.m.write_u16(kNewPlace, 3);
    frame(0x4000);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    EXPECT_EQ(h(kTextScreenPhase), 0);
    b.m.write_u16(kTransitionState, 0);
    frame();
    EXPECT_EQ(h(kTextScreenPhase), -1);
    EXPECT_EQ(h(kGameTypeChoice), 2) << "B keeps the list entry to return to";
    EXPECT_EQ(h(kNewPlace), -1);
}

class Statistics : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // The labels start with L or M so that numbers() can tell them from the values by the
        // first letter; a label added here needs one of these letters too.
        b.lay_texts(0x800E0FC8, 0x80250000, {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7"});
        b.lay_texts(0x800E0FE8, 0x80250100, {"M0", "M1", "M2", "M3", "M4", "M5", "M6"});
        b.m.write_u16(kInnerScreenPhase, 0);
        b.m.write_u8(kSlotPorts, 1);
    }
    std::vector<std::string> numbers() const {
        std::vector<std::string> out;
        for (const auto& d : drawn) {
            if (d.text[0] != 'L' && d.text[0] != 'M') out.push_back(d.text);
        }
        return out;
    }
};

TEST_F(Statistics, OnePlayerNumbersAreGroupedAndTwoRowsShownTenTimesLarger) {
    b.m.write_u16(kPlayerCount, 1);
    // The word here and the halfword at 0x2C78 both hold 1234 but must read "12 340" and "1 234",
    // so mixing up a ten-times row with a plain one shows. Zero stays "0" here, unlike on the
    // ranking pages.
    b.m.write_u32(kPlayRecord1 + 0x2AF8, 1234);
    b.m.write_u32(kPlayRecord1 + 0x2C70, 0);
    b.m.write_u16(kPlayRecord1 + 0x2C78, 1234);
    b.m.write_u16(kPlayRecord1 + 0x2C88, 0);
    b.m.write_u32(kPlayRecord1 + 0x2C7C, 1000000);
    b.m.write_u16(kRoundLevel, 12);
    start(func_8004FBF8);
    EXPECT_EQ(b.m.read_u16(kResultPort), 1u);
    frame();
    EXPECT_EQ(numbers(), (std::vector<std::string>{"12 340", "0", "1 234", "0", "1 000 000", "0", "0", "12"}));
    const Drawn* first = find("12 340");
    EXPECT_EQ(std::make_pair(first->x, first->y), std::make_pair(45 + 230 - 42, 52 + 13));
    const Drawn* third = find("1 234");
    EXPECT_EQ(third->y, 52 + 30 + 30);
}

TEST_F(Statistics, TwoPlayersShowTheTimeRowAndBothColumns) {
    b.m.write_u16(kPlayerCount, 2);
    b.m.write_u16(kResultPort, 2);
    // The record counts 60 frames to a second. Minutes are padded here, and the text stops at
    // "99:59": 7000 seconds would be 116:40 but show the same as 5999.
    const struct {
        int32_t frames;
        const char* shown;
    } cases[] = {{0, "00:00"}, {59 * 60, "00:59"}, {5999 * 60, "99:59"}, {7000 * 60, "99:59"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        b.m.write_u32(kPlayRecord1 + 0x2B0C, static_cast<uint32_t>(c.frames));
        b.m.write_u16(kPlayRecord2 + 0x2C78, 5);
        start(func_8004FBF8);
        frame();
        ASSERT_NE(find("TIME"), nullptr);
        const Drawn* figures = find(c.shown);
        ASSERT_NE(figures, nullptr);
        // "TIME", a gap and five figures make ten characters of 7, 70 in all, centred on x 160:
        // "TIME" starts at 125 and the figures at 195 - 35 = 160.
        const int32_t half = 7 * 10 / 2;
        EXPECT_EQ(find("TIME")->x, 45 + 115 - half);
        EXPECT_EQ(figures->x, 45 + 115 + half - 35);
        EXPECT_EQ(figures->red, 255u);
        ASSERT_NE(find("5"), nullptr);
        EXPECT_EQ(find("5")->red, 42u);
        EXPECT_EQ(find("5")->x, 45 + 230 - 7);
    }
}

TEST_F(Statistics, ConfirmingEndsAtOnceOrThroughTheTransitionWhileTheMatchGoesOn) {
    const struct {
        const char* label;
        uint16_t players, wins1, wins2;
        bool through_transition;
    } cases[] = {{"one player", 1, 0, 0, false},
                 {"match goes on", 2, 1, 0, true},
                 {"match over", 2, 2, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        b.m.write_u16(kInnerScreenPhase, 0);
        b.m.write_u16(kPlayerCount, c.players);
        // This halfword is the number of wins that ends the match, 2 here. At 1 to 0 nobody has
        // reached it, so the screen leaves through the transition; at 2 to 1 it closes at once, as
        // it does for one player.
        b.m.write_u16(0x800E08A8, 2);
        b.m.write_u16(0x800E08AC, c.wins1);
        b.m.write_u16(0x800E08B0, c.wins2);
        start(func_8004FBF8);
        frame(0x1000);
        EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 1u);
        EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), c.through_transition ? 1u : 0u);
        EXPECT_EQ(h(kInnerScreenPhase), c.through_transition ? 0 : -1);
        if (c.through_transition) {
            frame(0x1000);
            EXPECT_TRUE(effects().empty()) << "a second press does nothing";
            b.m.write_u16(kTransitionState, 0);
            frame();
            EXPECT_EQ(h(kInnerScreenPhase), -1);
        }
    }
}

TEST_F(Statistics, AnEnteredModeTwoResultShowsItsRankingPage) {
    b.m.write_u16(kPlayerCount, 1);
    b.m.write_u16(kGameMode, 2);
    // An answer of 1 stands for an entered result. The offer gets the mode in a0 and the value
    // from 0x80112D18 in a2, and its answer is what opens page 3.
    b.stand_ins.returns(0x800658A8, 1);
    b.stand_ins.set(0x8005C978, [](uint8_t* rdram, recomp_context*) { mem_write_u16(rdram, sx32(kTextScreenPhase), 0xFFFF); });
    b.m.write_u32(0x80112D18, 4321);
    start(func_8004FBF8);
    frame(0x8000);
    const auto offer = b.stand_ins.calls_of(0x800658A8);
    ASSERT_EQ(offer.size(), 1u);
    EXPECT_EQ(offer[0].a0, 2u);
    EXPECT_EQ(offer[0].a2, 4321u);
    EXPECT_EQ(h(kTextScreenPhase), 3);
    b.m.write_u16(kInnerScreenPhase, 0);
    frame();
    EXPECT_EQ(b.stand_ins.calls_of(0x8005C978).size(), 1u);
    EXPECT_EQ(h(kInnerScreenPhase), -1);
}

}  // namespace

namespace {

class SlotRanking : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        b.lay_texts(0x800E11B4, 0x80250000, {"GO ON", "MENU"});
        b.m.write_u16(kScreenPhase, 0);
        b.m.write_u32(kPlayer1Slot, 0);
        b.m.write_u32(kPlayer2Slot, 1);
    }
    // Names take 9 bytes a slot, eight characters and the terminator, so "PLAYER 3" just fits. The
    // three counts are separate word arrays 0x20 bytes apart, which is room for eight slots.
    void slot(uint32_t s, const char* name, uint32_t wins, uint32_t losses, uint32_t streak) {
        b.m.write_cstring(kPlayerNames + 9 * s, name);
        b.m.write_u32(0x800E07EC + 4 * s, wins);
        b.m.write_u32(0x800E080C + 4 * s, losses);
        b.m.write_u32(0x800E082C + 4 * s, streak);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& d : drawn) {
            // This keeps the names and the two menu texts and drops the counts, which are single
            // digits in these tests; a test name needs at least three letters.
            if (d.text.size() > 2) out.push_back(d.text);
        }
        return out;
    }
};

TEST_F(SlotRanking, WinsRankFirstThenLossesThenBestStreak) {
    b.m.write_u32(kSeatCount, 4);
    slot(0, "ANN", 1, 2, 1);
    slot(1, "BOB", 3, 1, 2);
    // Slots 1 and 2 both have 3 wins, and slot 2 comes first with fewer losses. Its name is empty,
    // so the default is made from the slot number plus one and written back, 9 * 2 = 18 bytes into
    // the names.
    slot(2, "", 3, 0, 2);
    slot(3, "DEE", 0, 3, 0);
    b.m.write_u16(kPlayRecord1 + 0x23DA, 0x0102);
    start(func_80052F68);
    EXPECT_EQ(b.m.read_u16(kPlayRecord1 + 0x23DA), 0x02u) << "the flag comes back as its low byte";
    frame();
    EXPECT_EQ(names(), (std::vector<std::string>{"PLAYER 3", "BOB", "ANN", "DEE", "GO ON", "MENU"}));
    EXPECT_EQ(b.m.read_cstring(kPlayerNames + 18), "PLAYER 3") << "the default name is kept";
    const Drawn* first = find("PLAYER 3");
    EXPECT_EQ(std::make_pair(first->x, first->y), std::make_pair(135 - 56, 43));
    const Drawn* bob = find("BOB");
    EXPECT_EQ(bob->y, 58);
    EXPECT_EQ(bob->x, 130 - 21);
    // The table shows the three counts of each slot, right-aligned.
    std::vector<std::string> row0;
    for (const auto& d : drawn) {
        if (d.y == 43) row0.push_back(d.text);
    }
    EXPECT_EQ(row0, (std::vector<std::string>{"PLAYER 3", "3", "0", "2"}));
}

TEST_F(SlotRanking, OneSeatIsOneRow) {
    b.m.write_u32(kSeatCount, 1);
    slot(0, "ANN", 0, 0, 0);
    start(func_80052F68);
    frame();
    EXPECT_EQ(names(), (std::vector<std::string>{"ANN", "GO ON", "MENU"}));
}

TEST_F(SlotRanking, ChoicesAndTheAutomaticChoiceOfDemonstrations) {
    b.m.write_u32(kSeatCount, 2);
    slot(0, "ANN", 0, 0, 0);
    slot(1, "BOB", 0, 0, 0);
    start(func_80052F68);
    frame(0x0100);
    EXPECT_EQ(h(kScreenPhase), 1);
    b.m.write_u16(kMenuReturnChoice, 1);
    frame(0x8000);
    EXPECT_EQ(h(kScreenPhase), -1);
    EXPECT_EQ(h(kMenuChoice), 1);
    EXPECT_EQ(h(kSetupScreenPhase), -1);
    EXPECT_EQ(b.m.read_u32(kScreenClock), 0u);

    // Two demonstration slots go on by themselves after 180 retraces ...
    b.m.write_u8(0x800E07E4, 1);
    b.m.write_u8(0x800E07E5, 1);
    b.m.write_u16(kScreenPhase, 0);
    // The choice made above left this at 1. Putting it back to -1 lets the check below show that
    // the automatic choice does not set it.
    b.m.write_u16(kMenuChoice, 0xFFFF);
    start(func_80052F68);
    // The first frame runs at retrace 180 and stays, the second runs at 181 and leaves: the count
    // has to be past 180.
    b.m.write_u32(kScreenRetraces, 179);
    frame();
    EXPECT_EQ(h(kScreenPhase), 0);
    frame();
    EXPECT_EQ(h(kScreenPhase), -1);
    EXPECT_EQ(h(kMenuChoice), -1);
    EXPECT_EQ(effects(), std::vector<uint32_t>{3});
    // ... unless a D-pad button was pressed before.
    b.m.write_u16(kScreenPhase, 0);
    start(func_80052F68);
    // Up moves the choice from 0 to 1 and also calls off the automatic choice for this showing, so
    // the screen is still open after 400 retraces.
    frame(0x0800);
    b.m.write_u32(kScreenRetraces, 400);
    frame();
    EXPECT_EQ(h(kScreenPhase), 1);
}

// An open inner phase hands the frame to the statistics; the missing transition call shows that
// the ranking did not go on to its own frame.
TEST_F(SlotRanking, TheStatisticsRunFirst) {
    b.m.write_u16(kInnerScreenPhase, 0);
    b.stand_ins.set(0x8004FBF8);
    b.m.write_u32(kSeatCount, 2);
    b.m.call(func_80052F68);
    EXPECT_EQ(b.stand_ins.calls_of(0x8004FBF8).size(), 1u);
    EXPECT_TRUE(b.stand_ins.calls_of(services::kTransition).empty());
}

}  // namespace

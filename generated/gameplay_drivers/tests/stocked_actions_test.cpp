/*
 * Checks the special actions a player can hold in stock: how one is dispatched, how each starts
 * and ends, and how the stocked level is shown as a banner. The dispatch reads the level from the
 * play record, starts a timed phase, an explosion, a sweep or a countdown, and then sets the level
 * to -1 for empty. Starters suspend the clock, load models through a faked loader and start colour
 * fades, so the tests look at the record, the list of loads and the fade entries. The banner
 * routine also handles requests and runs last, drawing a model for one player or a textured square
 * for two.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "generated/gameplay_drivers/tests/drivers_test_support.h"

namespace {
namespace stocked_actions_test {

using namespace vantorelium::testkit;
using namespace gameplay::record;
using drivers_test::SceneModel;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kEffect = 0x8007D45C;
constexpr uint32_t kQueueEffect = 0x8007D554;
constexpr uint32_t kFadeBack = 0x800AE5EC;
constexpr uint32_t kBusy = 0x800B9090;
constexpr uint32_t kFill = 0x8006FE64;
constexpr uint32_t kDrawModel = 0x8002D93C;
constexpr uint32_t kSuspended = kRecord + 0x5A4;  // set once by the real suspend
constexpr uint32_t kColourTables = 0x800E9070;    // through 0x800E90DC
constexpr uint32_t kModelMatrix = 0x80161540;
constexpr uint32_t kPlacementMatrix = 0x801309A8;
constexpr uint32_t kBannerModel = 0x80300000;     // one model per level, 0x100 apart
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80330000;

// A fade entry is 30 bytes: an active byte at 0, the frame count at 2, the current colour as three
// 16-bit values from 4, the start colour as bytes from 10 and the target colour from 13.
uint32_t fade(int entry) { return kRecord + kColourFades + 30 * static_cast<uint32_t>(entry); }

// Sets up a single player in game mode 1 with the clock running and nothing busy, the state in
// which a stocked action may start. models is built from stand_ins and so has to be declared below
// it.
struct Bench {
    Bench() : m(false), models(stand_ins) {
        for (const uint32_t a : {kEffect, kQueueEffect, kFadeBack, kFill}) stand_ins.set(a);
        stand_ins.returns(kBusy, 0);
        stand_ins.returns(kDrawModel, 0);
        m.write_u16(kRecord + kPlayerNumber, 1);
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.write_u16(guest_globals::kGameMode, 1);
        m.write_u16(guest_globals::kFrameSteps, 2);
        m.write_u16(kRecord + kClockRunning, 1);
        for (uint32_t k = 0; k < 6; ++k) {
            // Each source word gets a value of its own, so a recorded load tells which word it was
            // read from.
            m.write_u32(0x801033D4 + 4 * k, 0x80200000 + k);  // scene-file words 0x801033D4 to 0x801033E8
            m.write_u32(guest_globals::kBannerModels + 4 * k, kBannerModel + 0x100 * k);
        }
        // The exclusive or makes a value that can be worked out again from the address: 0x801033EC
        // holds 0x80E033EC.
        for (const uint32_t w : {0x801033EC, 0x801033F0, 0x801033F8, 0x80103400}) m.write_u32(w, w ^ 0x00F00000);
        // Each byte encodes its own offset, so a target colour of 0x88 can only come from offset
        // 8. The last byte is 0xEB, so no value repeats.
        for (uint32_t b = 0; b < 0x6C; ++b) m.write_u8(kColourTables + b, static_cast<uint8_t>(0x80 + b));
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        m.write_u32(guest_globals::kVertexCursor, kVertices);
    }
    int8_t level() const { return static_cast<int8_t>(m.read_u8(kRecord + kSpecialLevel)); }
    void set_level(int8_t v) { m.write_u8(kRecord + kSpecialLevel, static_cast<uint8_t>(v)); }
    // Collects the third argument of each effect call, in call order; that is where the effect
    // number travels.
    std::vector<uint32_t> effects() const {
        std::vector<uint32_t> out;
        for (const auto& c : stand_ins.calls_of(kEffect)) out.push_back(c.a2);
        return out;
    }
    GameplayMachine m;
    StandIns stand_ins;
    drivers_test::SceneModels models;
};

// ---- special actions ---------------------------------------------------------------------

TEST(Specials, CountdownStartsOnceAndNotDuringTheBlast) {
    Bench t;
    auto& m = t.m;
    m.call(func_800C51F0);
    EXPECT_EQ(m.read_u16(kRecord + kCountdown), 40);
    EXPECT_EQ(m.read_u8(kSuspended), 1);
    EXPECT_EQ(m.read_u16(kRecord + kPhaseRunning), 1) << "the timing reset ran";

    // Two states that must block a new start. The second sets the countdown back to 0, so that the
    // active blast alone is what refuses.
    for (const auto& running : std::vector<std::function<void()>>{
             [&] { m.write_u16(kRecord + kCountdown, 12); },
             [&] { m.write_u16(kRecord + kCountdown, 0), m.write_u8(kRecord + kBlastActive, 1); }}) {
        running();
        // The first start left this at 1. Cleared, it would show a second suspend as a change
        // against the snapshot.
        m.write_u8(kSuspended, 0);
        m.snapshot();
        m.call(func_800C51F0);
        EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range()}));
    }
}

TEST(Specials, TimedPhaseStartsSeventyFiveFrames) {
    Bench t;
    auto& m = t.m;
    // Set beforehand so that the start has something to clear; otherwise the 0 expected below
    // would prove nothing.
    m.write_u16(kRecord + kPhaseDone, 1);
    m.run(func_800C6B74, {3});
    EXPECT_EQ(m.read_u8(kRecord + kTimedPhaseKind), 3);
    EXPECT_EQ(m.read_u8(kRecord + kTimedPhaseTimer), 75);
    EXPECT_EQ(m.read_u16(kRecord + kPhaseRunning), 1);
    EXPECT_EQ(m.read_u16(kRecord + kPhaseRunning2), 1);
    EXPECT_EQ(m.read_u16(kRecord + kPhaseDone), 0);
    EXPECT_EQ(m.read_u8(kSuspended), 1);
}

TEST(Specials, TimedPhaseEndLoadsTheModelOfItsKind) {
    struct Case {
        const char* label;
        uint8_t kind;
        uint16_t players;
        // Kind 3 is the one whose effect depends on the player count: 20 for one player, 52 for
        // two.
        std::vector<uint32_t> effects;
    };
    for (const Case& c : {Case{"kind 1: silent", 1, 1, {}}, Case{"kind 2", 2, 1, {21}}, Case{"kind 3, one player", 3, 1, {20}},
                          Case{"kind 3, two players", 3, 2, {52}}}) {
        SCOPED_TRACE(c.label);
        Bench t;
        auto& m = t.m;
        auto& stand_ins = t.stand_ins;
        auto& models = t.models;
        stand_ins.forget_calls();
        models.loads.clear();
        m.write_u16(guest_globals::kPlayerCount, c.players);
        m.write_u8(kRecord + kTimedPhaseKind, c.kind);
        m.write_u16(kRecord + kPhaseRunning, 1);
        m.write_u32(kRecord + kFocusX, static_cast<uint32_t>(27 * 256 + 200));  // column 27: +7 wraps to 2
        // The row gets the same +7 as the column, 3 + 7 = 10, and the 200 in the x fraction is
        // dropped. The model therefore stands at column 2, row 10, on the height written there.
        m.write_u32(kRecord + kFocusY, static_cast<uint32_t>(3 * 256));
        m.write_u8(m.height_address(2, 10), 4);
        m.call(func_800C67E4);

        EXPECT_EQ(t.effects(), c.effects);
        // The kinds count from 1 and the tables from 0. v picks the model's source word, the last
        // field of the load and the target colour at 4 * v.
        const uint32_t v = c.kind - 1u;
        ASSERT_EQ(models.loads.size(), 1u);
        EXPECT_EQ(models.loads[0], (SceneModel{2 * 256, 10 * 256, 4 * 256, 1, 0x80200000 + v, 4, 0, 0x10000, 1, v}));
        EXPECT_EQ(m.read_u8(fade(3) + 13), m.read_u8(kColourTables + 4 * v)) << "the targets of v";
        EXPECT_EQ(m.read_u8(kRecord + kTimedPhaseKind), 0);
        EXPECT_EQ(m.read_u16(kRecord + kPhaseRunning), 0);
        EXPECT_EQ(m.read_u16(kRecord + kPhaseDone), 1);
    }
}

TEST(Specials, BigExplosionPlacesFiveDebrisModelsAroundTheFocus) {
    Bench t;
    auto& m = t.m;
    auto& stand_ins = t.stand_ins;
    auto& models = t.models;
    m.write_u16(kRecord + kPlayerNumber, 2);
    m.write_u32(kRecord + kFocusX, 30 * 256);
    // The fraction of 255 must be cut off, not rounded: the row is 1, not 2.
    m.write_u32(kRecord + kFocusY, 1 * 256 + 255);
    m.write_u8(m.height_address(6, 5), 3);
    m.call(func_800C6BE0);

    EXPECT_EQ(t.effects(), std::vector<uint32_t>{38});
    const auto queued = stand_ins.calls_of(kQueueEffect);
    // The second effect goes through the queue with 100, the same number the debris loads carry.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].a2, 51u);
    EXPECT_EQ(queued[0].a3, 100u);
    const uint32_t debris = 0x801033F0 ^ 0x00F00000;
    // The first load is the explosion itself at the origin, the other five are debris. Their
    // offsets from column 30, row 1 are (8, 4), (4, 6), (12, 6), (6, 10) and (10, 10), with the
    // column wrapped at 32. The eighth field falls from 0x10000 in steps of 0x2800, the last step
    // being 0x1800. The height is read per cell, so only the first piece, on the cell set above,
    // is raised.
    const std::vector<SceneModel> expected = {
        {0, 0, 0, 2, 0x801033EC ^ 0x00F00000, 3, 0, 0x10000, 1, 0},
        {6 * 256, 5 * 256, 3 * 256, 2, debris, 6, 100, 0x10000, 1, 0},  // (30 + 8) mod 32 = 6
        {2 * 256, 7 * 256, 0, 2, debris, 6, 100, 0xD800, 1, 0},
        {10 * 256, 7 * 256, 0, 2, debris, 6, 100, 0xB000, 1, 0},
        {4 * 256, 11 * 256, 0, 2, debris, 6, 100, 0x8800, 1, 0},
        {8 * 256, 11 * 256, 0, 2, debris, 6, 100, 0x7000, 1, 0},
    };
    EXPECT_EQ(models.loads, expected);
    EXPECT_EQ(m.read_u32(guest_globals::kSurfacePoint), 8u) << "the last drift stays";
    EXPECT_EQ(m.read_u32(guest_globals::kSurfacePoint + 4), 8u);
    EXPECT_EQ(m.read_u16(kRecord + kPhaseRunning), 1);
    EXPECT_EQ(m.read_u16(kRecord + kPhaseDone), 0);
    EXPECT_EQ(m.read_u8(kSuspended), 1);
}

TEST(Specials, SweepPhaseStartsItsModelAndEndsClean) {
    Bench t;
    auto& m = t.m;
    auto& stand_ins = t.stand_ins;
    auto& models = t.models;
    // Chosen to overflow: 0x7A00 + 0x700 = 0x8100, which is -0x7F00 as a signed 16-bit value.
    // Unlike the explosion, the sweep doesn't wrap the column at 32.
    m.write_u32(kRecord + kFocusX, 0x7A00);
    m.write_u32(kRecord + kFocusY, 0x100);
    // A stale clock and a stopped one, so the test can tell that the start resets the first and
    // sets the second running.
    m.write_u32(kRecord + kSweepClock, 77);
    m.write_u16(kRecord + kClockRunning, 0);
    m.run(func_800C5CFC, {3});
    EXPECT_EQ(m.read_u16(kRecord + kClockRunning), 1);
    EXPECT_EQ(m.read_u32(kRecord + kSweepClock), 0u);
    EXPECT_EQ(m.read_u8(kRecord + kSweepKind), 3);
    EXPECT_EQ(m.read_u8(kSuspended), 1);
    ASSERT_EQ(models.loads.size(), 1u);
    EXPECT_EQ(models.loads[0], (SceneModel{-0x7F00, 0x800, 512, 1, 0x80103400 ^ 0x00F00000, 7, 0, 0x10000, 1, 2}))
        << "x is taken as 16 bits";

    // Values as they might stand in mid-sweep; the end has to clear them along with the kind, or
    // the next sweep would begin part-way through.
    m.write_u16(kRecord + kSweepSteps, 9);
    m.write_u32(kRecord + kSweepClock, 300);
    m.call(func_800C5F94);
    EXPECT_EQ(m.read_u8(kRecord + kSweepKind), 0);
    EXPECT_EQ(m.read_u32(kRecord + kSweepClock), 0u);
    EXPECT_EQ(m.read_u16(kRecord + kSweepSteps), 0);
    EXPECT_EQ(stand_ins.calls_of(kFadeBack).size(), 1u);
    EXPECT_EQ(m.read_u8(kSuspended), 0) << "the clock resumed";
}

// The starters share one fade: entries 3, 0 and 2 run for 90 frames from the colour now on screen.
// They differ in the target colours, and a kind without colours of its own still starts the fade
// but leaves the old targets in place.
TEST(Specials, EachStarterFadesToItsOwnTargets) {
    struct Case {
        const char* label;
        std::function<void(Bench&)> start;
        int targets;  // offset of entry 3's target in the colour tables, -1: targets kept
    };
    // The offsets follow from the kind. A timed end of kind 3 has v = 2 and so 4 * 2 = 0x08; the
    // explosion uses the same colours as v = 0.
    const std::vector<Case> cases = {
        {"explosion", [](Bench& b) { b.m.call(func_800C6BE0); }, 0x00},
        {"timed end v 2", [](Bench& b) { b.m.write_u8(kRecord + kTimedPhaseKind, 3), b.m.call(func_800C67E4); }, 0x08},
        {"timed end of kind 0 keeps the targets", [](Bench& b) { b.m.call(func_800C67E4); }, -1},
        {"sweep kind 1", [](Bench& b) { b.m.run(func_800C5CFC, {1}); }, 0x28},
        {"sweep kind 3", [](Bench& b) { b.m.run(func_800C5CFC, {3}); }, 0x2C},
        {"sweep kind 2 keeps the targets", [](Bench& b) { b.m.run(func_800C5CFC, {2}); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bench t;
        auto& m = t.m;
        for (int e = 0; e < 4; ++e) {
            // The low byte 0x77 must be dropped when the start colour is taken. For entry 0 the
            // value is 0x1177, which gives a start of 0x11.
            m.write_u16(fade(e) + 4, static_cast<uint16_t>(0x1100 * (e + 1) + 0x77));
            m.write_u16(fade(e) + 6, static_cast<uint16_t>(0x2200 + e));
            m.write_u16(fade(e) + 8, 0xFF01);
            // 0x5A lies outside the table's values, 0x80 to 0xEB, so kept targets can't be
            // mistaken for loaded ones.
            for (int k = 0; k < 3; ++k) m.write_u8(fade(e) + 13 + k, 0x5A);
        }
        c.start(t);
        for (const int e : {3, 0, 2}) {
            EXPECT_EQ(m.read_u8(fade(e)), 1) << e;
            EXPECT_EQ(m.read_u16(fade(e) + 2), 90) << e;
            EXPECT_EQ(m.read_u8(fade(e) + 10), 0x11 * (e + 1)) << "start = high byte of the current colour";
            EXPECT_EQ(m.read_u8(fade(e) + 11), 0x22);
            EXPECT_EQ(m.read_u8(fade(e) + 12), 0xFF);
        }
        EXPECT_EQ(m.read_u8(fade(1)), 0) << "entry 1 is left alone";
        // The tables of entries 3, 0 and 2 lie 0, 0x18 and 0x0C bytes into each group.
        for (const auto& [e, offset] : {std::pair{3, 0}, std::pair{0, 0x18}, std::pair{2, 0x0C}}) {
            for (int k = 0; k < 3; ++k) {
                // For a sweep of kind 1, entry 2, channel 1 this is 0x80 + 0x28 + 0x0C + 1 = 0xB5.
                const uint8_t want = c.targets < 0 ? 0x5A : static_cast<uint8_t>(0x80 + c.targets + offset + k);
                EXPECT_EQ(m.read_u8(fade(e) + 13 + k), want) << "entry " << e << " channel " << k;
            }
        }
    }
}

// ---- the special level, its request and the banner -----------------------------------------

TEST(Specials, DispatchStartsTheStockedActionAndEmptiesTheStock) {
    struct Case {
        int8_t level;
        uint16_t players;
        // A mark that the intended action leaves behind. The explosion has no kind of its own in
        // the record, so it is known by its six model loads.
        std::function<bool(Bench&)> started;
    };
    // For one player the six levels lead to six different starts. With two players levels 4 and 5
    // fall back to the timed phase of kind 2, the action of level 0, and the last case also makes
    // sure that no sweep was started.
    const std::vector<Case> cases = {
        {0, 1, [](Bench& b) { return b.m.read_u8(kRecord + kTimedPhaseKind) == 2; }},
        {1, 1, [](Bench& b) { return b.models.loads.size() == 6; }},
        {2, 1, [](Bench& b) { return b.m.read_u8(kRecord + kSweepKind) == 1; }},
        {3, 1, [](Bench& b) { return b.m.read_u16(kRecord + kCountdown) == 40; }},
        {4, 1, [](Bench& b) { return b.m.read_u8(kRecord + kTimedPhaseKind) == 3; }},
        {5, 1, [](Bench& b) { return b.m.read_u8(kRecord + kSweepKind) == 3; }},
        {4, 2, [](Bench& b) { return b.m.read_u8(kRecord + kTimedPhaseKind) == 2; }},
        {5, 2, [](Bench& b) { return b.m.read_u8(kRecord + kTimedPhaseKind) == 2 && b.m.read_u8(kRecord + kSweepKind) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << int{c.level} << ", players " << c.players);
        Bench t;
        auto& m = t.m;
        auto& models = t.models;
        models.loads.clear();
        m.write_u16(guest_globals::kPlayerCount, c.players);
        t.set_level(c.level);
        m.call(func_800C719C);
        EXPECT_TRUE(c.started(t));
        // The stock is emptied once the action has started, so one level gives one action.
        EXPECT_EQ(t.level(), -1);
    }
}

TEST(Specials, DispatchRefusalsKeepTheStock) {
    // Each entry spoils one condition of an otherwise ready Bench, so a refusal can be traced to
    // that condition.
    const std::vector<std::pair<const char*, std::function<void(Bench&)>>> refusals = {
        {"busy", [](Bench& b) { b.stand_ins.returns(kBusy, 1); }},
        {"play state", [](Bench& b) { b.m.write_u8(kRecord + kPlayState, 4); }},
        {"scene", [](Bench& b) { b.m.write_u8(guest_globals::kSceneEnabled, 1); }},
        {"clock stopped", [](Bench& b) { b.m.write_u16(kRecord + kClockRunning, 0); }},
    };
    for (const auto& [label, refuse] : refusals) {
        SCOPED_TRACE(label);
        Bench b;
        b.set_level(2);
        refuse(b);
        // Taken after the refusal is set up, so its own write doesn't count. The level stays in
        // memory unchanged, ready for a later attempt.
        b.m.snapshot();
        b.m.call(func_800C719C);
        EXPECT_TRUE(b.m.only_changed({GameplayMachine::stack_range()}));
    }
    Bench t;
    t.set_level(7);
    t.m.call(func_800C719C);
    EXPECT_EQ(t.level(), -1) << "a level above 5 starts nothing but empties the stock";
    EXPECT_TRUE(t.models.loads.empty());
    EXPECT_EQ(t.m.read_u8(kRecord + kSweepKind), 0);
}

TEST(Specials, RequestWhileBusyIsConsumedAndTheRunningActionIsShown) {
    Bench t;
    auto& m = t.m;
    auto& stand_ins = t.stand_ins;
    stand_ins.returns(kBusy, 1);
    t.set_level(2);
    m.write_u8(kRecord + kSpecialRequest, 1);
    // A fade of 0 keeps the banner model from being drawn, which leaves the request and the level
    // as the only things to look at.
    m.write_u16(guest_globals::kPlayFadeLevel, 0);
    m.call(func_800C78A0);
    EXPECT_EQ(m.read_u8(kRecord + kSpecialRequest), 0);
    // The request is used up although nothing started, so it won't fire by itself once the busy
    // state ends; the player keeps the stock.
    EXPECT_EQ(t.level(), 2);

    struct Shown {
        const char* label;
        uint16_t countdown;
        uint8_t timer, kind;
        int8_t level;
    };
    // The running action is translated back into the level that started it, the reverse of the
    // dispatch for one player: a countdown is 3, timed kind 2 is 0, timed kind 3 is 4. A kind
    // whose timer has run out no longer counts, so the level stays at 2.
    for (const Shown& s : {Shown{"countdown", 20, 0, 0, 3}, Shown{"timed kind 2", 0, 30, 2, 0}, Shown{"timed kind 3", 0, 30, 3, 4},
                           Shown{"timer out", 0, 0, 3, 2}}) {
        SCOPED_TRACE(s.label);
        // The previous case may have changed the level, and the machine is shared, so the level
        // and the three inputs are written anew for each case.
        t.set_level(2);
        m.write_u16(kRecord + kCountdown, s.countdown);
        m.write_u8(kRecord + kTimedPhaseTimer, s.timer);
        m.write_u8(kRecord + kTimedPhaseKind, s.kind);
        m.call(func_800C78A0);
        EXPECT_EQ(t.level(), s.level);
    }
}

TEST(Specials, GameModeFourOnlyClampsTheLevel) {
    Bench t;
    auto& m = t.m;
    auto& stand_ins = t.stand_ins;
    m.write_u16(guest_globals::kGameMode, 4);
    t.set_level(9);
    m.write_u8(kRecord + kSpecialRequest, 1);
    m.call(func_800C78A0);
    EXPECT_EQ(t.level(), 5);
    // The clamp is the whole work in this mode: the request stays pending and not even the busy
    // check is called.
    EXPECT_EQ(m.read_u8(kRecord + kSpecialRequest), 1);
    EXPECT_TRUE(stand_ins.calls().empty());
}

TEST(Specials, OnePlayerBannerDrawsTheLevelsModel) {
    struct Case {
        uint16_t fade, mode;
        uint32_t drawn;
        float shade;
        float x, y;
    };
    // The shade falls as the fade rises: 128 gives 1 - 128 / 255, about 0.498, and 255 gives 0.
    // Game mode 3 moves the banner to a different place.
    for (const Case& c : {Case{128, 1, 0, 1.0f - 128.0f / 255.0f, 0.0f, 0.0f}, Case{255, 3, 1, 0.0f, -1068.0f, 768.0f}}) {
        SCOPED_TRACE(c.fade);
        Bench t;
        auto& m = t.m;
        auto& stand_ins = t.stand_ins;
        stand_ins.returns(kDrawModel, c.drawn);
        m.write_u16(guest_globals::kGameMode, c.mode);
        m.write_u16(guest_globals::kPlayFadeLevel, c.fade);
        // Level 7 is clamped to 5, and the models lie 0x100 apart, so the one at 0x500 must be
        // used.
        const uint32_t model = kBannerModel + 0x500;
        // Any value other than 0 will do; it shows whether the draw's result resets this field.
        m.write_f32(model + 0x24, 7.0f);
        t.set_level(7);
        m.call(func_800C78A0);
        EXPECT_EQ(t.level(), 5) << "a level of 7 is shown as 5";
        const auto fill = stand_ins.calls_of(kFill);
        ASSERT_EQ(fill.size(), 1u);
        EXPECT_EQ((std::vector<uint32_t>{fill[0].a0, fill[0].a1, fill[0].a2, fill[0].a3}),
                  (std::vector<uint32_t>{240, 160, 320, 240}));
        EXPECT_EQ(m.read_u8(model + 0x4A), 1);
        EXPECT_EQ(m.read_f32(model + 0x28), c.shade);
        // A nonzero result from the draw puts the field back to 0; with a result of 0 it keeps its
        // 7.
        EXPECT_EQ(m.read_f32(model + 0x24), c.drawn ? 0.0f : 7.0f);
        EXPECT_EQ(m.read_f32(kModelMatrix), 1.0f);
        // Offsets 48, 52 and 56 are the x, y and z translation of the 4x4 matrix.
        EXPECT_EQ(m.read_f32(kPlacementMatrix + 48), c.x);
        EXPECT_EQ(m.read_f32(kPlacementMatrix + 52), c.y);
        EXPECT_EQ(m.read_f32(kPlacementMatrix + 56), -2054.0f);
        const auto draw = stand_ins.calls_of(kDrawModel);
        ASSERT_EQ(draw.size(), 1u);
        EXPECT_EQ((std::vector<uint32_t>{draw[0].a0, draw[0].a1, draw[0].a2, draw[0].a3}),
                  (std::vector<uint32_t>{model, 2, kModelMatrix, kPlacementMatrix}));
    }
}

TEST(Specials, BannerFadeZeroOnlyFillsTheRectangle) {
    Bench t;
    auto& m = t.m;
    auto& stand_ins = t.stand_ins;
    t.set_level(0);
    m.write_u16(guest_globals::kPlayFadeLevel, 0);
    m.call(func_800C78A0);
    EXPECT_EQ(stand_ins.calls_of(kFill).size(), 1u);
    EXPECT_TRUE(stand_ins.calls_of(kDrawModel).empty());
    // With the model not drawn, its byte at 0x4A isn't set either.
    EXPECT_EQ(m.read_u8(kBannerModel + 0x4A), 0);

    t.set_level(-1);
    m.call(func_800C78A0);
    // The calls add up over the whole test, so a count still at 1 means that the second run filled
    // nothing.
    EXPECT_EQ(stand_ins.calls_of(kFill).size(), 1u) << "no level, no banner";
}

TEST(Specials, TwoPlayerBannerIsOneTexturedSquarePerPlayer) {
    Bench t;
    auto& m = t.m;
    auto& stand_ins = t.stand_ins;
    m.write_u16(guest_globals::kPlayerCount, 2);
    // Above 255 on purpose: only the low byte, 0xC0, may reach the vertex alpha.
    m.write_u16(guest_globals::kPlayFadeLevel, 0x1C0);
    m.write_u32(0x801317A0, 0x80123400);
    const int16_t centres[2][2] = {{100, 60}, {-20, 200}};
    // The coordinates are stored by axis, not by player: both x values first, then both y values.
    m.write_u16(0x800E9188, static_cast<uint16_t>(centres[0][0]));
    m.write_u16(0x800E918A, static_cast<uint16_t>(centres[1][0]));
    m.write_u16(0x800E918C, static_cast<uint16_t>(centres[0][1]));
    m.write_u16(0x800E918E, static_cast<uint16_t>(centres[1][1]));
    m.write_u32(guest_globals::kVertexCount, 8);

    for (uint16_t player = 1; player <= 2; ++player) {
        SCOPED_TRACE(player);
        // Both are read from memory because the second player's square is appended after the
        // first; fixed start addresses would fit player 1 alone.
        const uint32_t list = m.read_u32(guest_globals::kDisplayListHead);
        const uint32_t base = m.read_u32(guest_globals::kVertexCursor);
        m.write_u16(kRecord + kPlayerNumber, player);
        t.set_level(1);
        m.snapshot();
        m.call(func_800C78A0);

        // Fifteen commands of two words each. They load a 32 by 32 texture of 16-bit texels, hence
        // the last texel 0x3FF = 1023, then four vertices from base, and draw two triangles. The
        // triangle commands hold vertex indices times 10, so 0x0A14 means vertices 0, 1, 2 and
        // 0x02141E00 means 2, 3, 0.
        const std::vector<uint32_t> want = {
            0xE7000000, 0,          0xFC121824, 0xFF33FFFF, 0xB900031D, 0x00504240, 0xB6000000, 0x001F3205,
            0xB7000000, 0x00000004, 0xFD100000, 0x80123400, 0xF5100000, 0x07000000, 0xE6000000, 0,
            0xF3000000, 0x073FF100, 0xE7000000, 0,          0xF5101000, 0,          0xF2000000, 0x0007C07C,
            0x04300040, base,       0xBF000000, 0x00000A14, 0xBF000000, 0x02141E00};
        std::vector<uint32_t> got;
        for (uint32_t k = 0; k < want.size(); ++k) got.push_back(m.read_u32(list + 4 * k));
        EXPECT_EQ(got, want);
        EXPECT_EQ(m.read_u32(guest_globals::kDisplayListHead), list + 15 * 8);
        EXPECT_EQ(m.read_u32(guest_globals::kVertexCursor), base + 64);
        // The count began at 8 and carries over, so it is 12 after the first player and 16 after
        // the second.
        EXPECT_EQ(m.read_u32(guest_globals::kVertexCount), 8u + 4u * player);

        const int x = centres[player - 1][0], y = centres[player - 1][1];
        const bool one = player == 1;
        // The square reaches 14 units to either side of its centre: for player 1 it spans x 86 to
        // 114 and y 46 to 74. Player 2 has the first texture coordinate swapped between the upper
        // and lower edge, so the picture appears flipped.
        const int corners[4][4] = {{x - 14, y - 14, one ? 0x800 : 0, 0x800},
                                   {x + 14, y - 14, one ? 0x800 : 0, 0},
                                   {x + 14, y + 14, one ? 0 : 0x800, 0},
                                   {x - 14, y + 14, one ? 0 : 0x800, 0x800}};
        for (uint32_t v = 0; v < 4; ++v) {
            // A vertex is 16 bytes: the position from 0, the texture coordinates at 8 and 10, the
            // colour with alpha at 12.
            const uint32_t at = base + 16 * v;
            EXPECT_EQ(static_cast<int16_t>(m.read_u16(at)), corners[v][0]) << v;
            EXPECT_EQ(static_cast<int16_t>(m.read_u16(at + 2)), corners[v][1]) << v;
            EXPECT_EQ(m.read_u16(at + 4), 0);
            EXPECT_EQ(m.read_u16(at + 8), corners[v][2]) << v;
            EXPECT_EQ(m.read_u16(at + 10), corners[v][3]) << v;
            EXPECT_EQ(m.read_u32(at + 12), 0xFFFFFFC0u) << "white, alpha = the fade's low byte";
        }
        // Covers the commands, the vertices, the three counters and the stack. A write beyond the
        // fifteen commands or four vertices would fail here even though the values above match.
        EXPECT_TRUE(m.only_changed({{list, list + 15 * 8}, {base, base + 64}, {guest_globals::kDisplayListHead, guest_globals::kDisplayListHead + 4},
                                    {guest_globals::kVertexCursor, guest_globals::kVertexCursor + 4},
                                    {guest_globals::kVertexCount, guest_globals::kVertexCount + 4},
                                    GameplayMachine::stack_range()}));
        EXPECT_TRUE(stand_ins.calls_of(kFill).empty());
    }
}

}  // namespace stocked_actions_test
}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "generated/gameplay_drivers/tests/ui_tag_spans.h"
#include "generated/testing/gameplay_bench.h"

namespace {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kRecord2 = 0x80113488;
constexpr uint32_t kBlock = 0x80300000;
constexpr uint32_t kFrameRecord = 0x80301000;
constexpr uint32_t kList = 0x80310000;
constexpr uint32_t kVertexArea = 0x80320000;
constexpr uint32_t kHandles = 0x80340000;

constexpr uint32_t kEffect = 0x8007D45C;
constexpr uint32_t kBusy = 0x800B9090;
constexpr uint32_t kIdleEnd = 0x800AC62C;
constexpr uint32_t kDelayEnd = 0x800AC700;
constexpr uint32_t kRateChanged = 0x80069940;
constexpr uint32_t kModeTwoEnd = 0x800AA4B0;
constexpr uint32_t kFreeEntry = 0x80092238;
constexpr uint32_t kFieldDraw = 0x800A348C;
constexpr uint32_t kPhaseEnd = 0x800C67E4;

// Every callee of the frame and its update pass except the console library's matrix, sine and
// division routines and the entry allocator, which run for real.
constexpr uint32_t kFaked[] = {
    0x800C4E78, 0x800C78A0, 0x800CB070, 0x800C3CEC, 0x800C3C10, 0x800699B4, 0x80075CD8, 0x800A5BB4, 0x800A742C,
    0x800B9300, 0x800BA084, 0x800B8D40, 0x800C18F8, 0x800C25FC, 0x800C3058, 0x800CC408, 0x800C7B4C, 0x800C7BE4,
    0x800CA554, 0x800C8E24, 0x800C84C8, 0x800CA584, 0x800C5254, 0x800C4EBC, kPhaseEnd,  kRateChanged, 0x80075C60,
    0x80081E90, 0x8008A6E4, 0x8008A7EC, 0x8008A9C4, 0x8008AB0C, kFreeEntry, 0x80092A14, 0x80093214, 0x80093C08,
    0x800940F0, 0x800941B8, 0x8009423C, 0x800954FC, 0x800AF318, kFieldDraw, 0x800A9DB8, kModeTwoEnd, 0x800AB4C8,
    kIdleEnd,   kDelayEnd,  0x800ADBC0, 0x800ADCF0, 0x800ADD6C, 0x800AE348, 0x800B2F10, 0x800B31C8, 0x800B3C3C,
    0x800B4394, 0x800B4A54, 0x800B84D0, kBusy,      0x800BABB4, 0x800BBCA4, 0x800BD418, 0x800BE974, 0x800BF8B0,
    0x800BFDA4, 0x800C0308, 0x800C090C, 0x800C0EE8, 0x800C1E38, 0x800C2EF4};

struct Bench {
    explicit Bench(int16_t players = 1, int16_t mode = 1) : m(false), switch_fake(stand_ins) {
        g_spans.clear();
        for (const uint32_t a : kFaked) stand_ins.returns(a, 0);
        // Each effect gets a handle of its own whose first word points at its status byte.
        stand_ins.set(kEffect, [this](uint8_t* rdram, recomp_context* ctx) {
            effects.push_back(static_cast<int>(ctx->gpr[reg::a2]));
            // The size is taken after the push, so the first handle is kHandles + 16 and the
            // second kHandles + 32. The status byte at handle + 8 lies inside the same 16-byte
            // slot, so handles don't overlap.
            const uint32_t handle = kHandles + 16 * static_cast<uint32_t>(effects.size());
            mem_write_u32(rdram, guest_addr(handle), handle + 8);
            ctx->gpr[reg::v0] = sx32(handle);
        });
        // Set after the loop over kFaked, so that it replaces the plain 0 given there. It notes
        // the rate at the moment of the call, because the field keeps just the last of several
        // changes in a frame.
        stand_ins.set(kRateChanged, [this](uint8_t* rdram, recomp_context*) {
            rates.push_back(mem_read_u32(rdram, guest_addr(mem_read_u32(rdram, guest_addr(guest_globals::kCurrentPlayRecord)) + 0x2404)));
        });
        m.write_u16(guest_globals::kPlayerCount, static_cast<uint16_t>(players));
        m.write_u16(guest_globals::kGameMode, static_cast<uint16_t>(mode));
        m.write_u16(guest_globals::kFrameSteps, 1);
        m.write_u32(guest_globals::kRetraceTicks, 1);
        m.write_u32(guest_globals::kDisplayListHead, kList);
        m.write_u32(guest_globals::kFramePoolBase, kVertexArea);
        m.write_u32(guest_globals::kFramePoolTop, kVertexArea);
        m.write_u32(guest_globals::kDummySoundHandle, guest_globals::kDummySoundStatus);
        m.write_u16(guest_globals::kStageModelState, 0xFFFF);
        m.write_f32(0x800F1134, 1000.0f);
        m.write_f64(0x800F1138, 0.001);
        // With both of these at 600 the level comes out equal to the speed value: 450.0 gives 450,
        // and 700.0 is cut to 600.
        m.write_f32(0x800F1168, 600.0f);
        m.write_f32(0x800F116C, 600.0f);
        for (const uint32_t r : {kRecord, kRecord2}) {
            for (uint32_t k = 0; k < 4; ++k) m.write_u32(r + 0x2D80 + 4 * k, guest_globals::kDummySoundHandle);
            m.write_u16(r + 9402, 1);   // no landing unless a test asks for one
            m.write_u16(r + 11646, 0xFFFF);
            m.write_u16(r + 1438, 100);
        }
    }

    void frame() { m.run(func_800CD3B8, {kBlock, kFrameRecord}); }
    uint32_t field(uint32_t record, uint32_t off) const { return m.read_u32(record + off); }
    int16_t half(uint32_t record, uint32_t off) const { return static_cast<int16_t>(m.read_u16(record + off)); }
    size_t calls(uint32_t a) const { return stand_ins.calls_of(a).size(); }

    // The display list the frame appended, as (w0, w1) pairs.
    std::vector<std::pair<uint32_t, uint32_t>> commands() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t a = kList; a < m.read_u32(guest_globals::kDisplayListHead); a += 8) {
            out.emplace_back(m.read_u32(a), m.read_u32(a + 4));
        }
        return out;
    }

    // The order of these members matters: switch_fake is built from stand_ins, so stand_ins must
    // be declared, and thus constructed, before it.
    GameplayMachine m;
    StandIns stand_ins;
    PlayerSwitchFake switch_fake;
    std::vector<int> effects;
    std::vector<uint32_t> rates;
};

using Commands = std::vector<std::pair<uint32_t, uint32_t>>;

Commands lights(uint32_t r) {
    return {{0xBC000002, 0x800000A0}, {0x03860010, r + 11424}, {0x03880010, r + 11440},
            {0x038A0010, r + 11456}, {0x038C0010, r + 11472}, {0x038E0010, r + 11416}};
}
void add(Commands& to, const Commands& more) { to.insert(to.end(), more.begin(), more.end()); }

// ---- update pass -------------------------------------------------------------------------

TEST(PlayerUpdate, TimerOvershootFiresOnceAndStaysZero) {
    Bench b;
    // 1 - 3 would give -2. The frame must store 0 and still treat this as the moment the timer ran
    // out; the second frame then starts from 0 and must not fire again.
    b.m.write_u16(guest_globals::kFrameSteps, 3);
    b.m.write_u16(kRecord + 9182, 1);
    b.frame();
    EXPECT_EQ(b.half(kRecord, 9182), 0);
    EXPECT_EQ(b.calls(kDelayEnd), 1u);
    b.frame();
    EXPECT_EQ(b.half(kRecord, 9182), 0);
    EXPECT_EQ(b.calls(kDelayEnd), 1u) << "a timer at 0 stays idle";
}

// Field 9140 marks the countdown as active and 9142 is its timer. At 3 steps a frame a timer of 2
// would reach -1, so it is stored as 0, the mark is cleared and kIdleEnd runs once. A pending
// piece raises the timer to at least 60 and takes no steps off it.
TEST(PlayerUpdate, IdleCountdownWaitsWhileBusy) {
    struct Case {
        const char* label;
        int16_t pending, timer;
        uint32_t busy;
        int16_t timer_after, idle_after;
        size_t ends;
    };
    const Case cases[] = {
        {"pending piece lifts the timer to 60", 1, 5, 0, 60, 1, 0},
        {"pending piece keeps a longer timer", 1, 90, 0, 90, 1, 0},
        {"busy player keeps the timer", 0, 5, 1, 5, 1, 0},
        {"idle player counts down and ends", 0, 2, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bench b(1, 4);
        b.m.write_u16(guest_globals::kFrameSteps, 3);
        b.stand_ins.returns(kBusy, c.busy);
        b.m.write_u16(kRecord + 9140, 1);
        b.m.write_u16(kRecord + 9382, static_cast<uint16_t>(c.pending));
        b.m.write_u16(kRecord + 9670, 1);  // mode 4 would otherwise drop the pending piece
        b.m.write_u16(kRecord + 9142, static_cast<uint16_t>(c.timer));
        b.frame();
        EXPECT_EQ(b.half(kRecord, 9142), c.timer_after);
        EXPECT_EQ(b.half(kRecord, 9140), c.idle_after);
        EXPECT_EQ(b.calls(kIdleEnd), c.ends);
    }
}

// The level jumps from 150 to 450 in one frame, yet both bands between must be handled in turn:
// the rate is set to 1655390 and then to 4966172, and the record keeps the second.
TEST(PlayerUpdate, LevelRiseAcrossBothBandsInOneFrame) {
    Bench b(1, 4);  // game mode 4 leaves the speed value alone
    b.m.write_u16(kRecord + 11024, 150);
    b.m.write_f32(kRecord + 0x2408, 450.0f);
    b.frame();
    EXPECT_EQ(b.half(kRecord, 11024), 450);
    EXPECT_EQ(b.effects, (std::vector<int>{47, 48, 48}));
    EXPECT_EQ(b.m.read_u8(kRecord + 11692), 1);
    EXPECT_EQ(b.rates, (std::vector<uint32_t>{1655390, 4966172}));
    EXPECT_EQ(b.field(kRecord, 0x2404), 4966172u);
}

// On the way down the bands are left in reverse order, so the rate falls to 1655390 first and then
// to 0.
TEST(PlayerUpdate, LevelFallAndClampAtTheTop) {
    Bench b(1, 4);
    b.m.write_u16(kRecord + 11024, 450);
    b.m.write_f32(kRecord + 0x2408, 150.0f);
    b.frame();
    EXPECT_EQ(b.rates, (std::vector<uint32_t>{1655390, 0})) << "falling bands play no sound";
    EXPECT_TRUE(b.effects.empty());

    Bench top(1, 4);
    top.m.write_u16(kRecord + 11024, 599);
    top.m.write_f32(kRecord + 0x2408, 700.0f);
    top.frame();
    EXPECT_EQ(top.half(kRecord, 11024), 600);
    EXPECT_EQ(top.m.read_f32(kRecord + 0x2408), 600.0f) << "the speed value takes the image's top value";
}

// The clock counts 3600 to a minute and the look-up goes by whole minutes, so 3 * 3600 + 5 is
// still minute 3, and 215999, one short of an hour, is minute 59. A negative clock gives the same
// result as minute 59. Rate and value move separately: after one minute the value is down to 390
// while the rate is still 1.0.
TEST(PlayerUpdate, TwoPlayerSpeedTableByMinutes) {
    const struct {
        int32_t clock;
        float rate;
        int16_t value;
    } cases[] = {{0, 1.0f, 480},      {3600, 1.0f, 390},   {2 * 3600, 2.0f, 300}, {3 * 3600 + 5, 2.0f, 300},
                 {9 * 3600, 3.0f, 198}, {215999, 6.0f, 198}, {-3600, 6.0f, 198}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        Bench b(2, 1);
        b.m.write_u16(kRecord + 9126, 1);  // the clocks stay put
        b.m.write_u16(kRecord2 + 9126, 1);
        b.m.write_u32(kRecord + 0x2B0C, static_cast<uint32_t>(c.clock));
        b.frame();
        EXPECT_EQ(b.m.read_f32(kRecord + 0x3254), c.rate);
        EXPECT_EQ(b.half(kRecord, 12880), c.value);
    }
}

// Each value is 16384 less the pulse scaled by its depth, where 16384 is full depth. The first
// depth stays 0 and takes nothing off; the second takes off all 10922 and leaves 5462.
TEST(PlayerUpdate, PulseFromSineAndDepth) {
    Bench b;
    b.m.write_u16(kRecord + 9334, 1);
    b.m.write_u16(kRecord + 9352, 16384);  // second value at full depth
    b.frame();
    EXPECT_EQ(b.half(kRecord, 9338), 16384) << "sine 0 gives 10,922, depth 0 leaves 16,384";
    EXPECT_EQ(b.half(kRecord, 9340), 16384 - 10922);
}

// With 5 retraces a frame, a clock of 3 is held at 0 instead of going to -2. The ending waits
// there while the count at 9674 is above 0. Once that is 0, the clock is set to 5184000, which is
// 24 hours at 3600 to the minute.
TEST(PlayerUpdate, ModeTwoClockWaitsForLandingEntries) {
    Bench b(1, 2);
    b.m.write_u32(guest_globals::kRetraceTicks, 5);
    b.m.write_u32(kRecord + 0x2B0C, 3);
    b.m.write_u16(kRecord + 9674, 1);  // an entry still lands
    b.frame();
    EXPECT_EQ(b.field(kRecord, 0x2B0C), 0u);
    EXPECT_EQ(b.m.read_u16(guest_globals::kOverlayState), 0);
    EXPECT_EQ(b.calls(kModeTwoEnd), 0u);

    b.m.write_u16(kRecord + 9674, 0);
    b.frame();
    EXPECT_EQ(b.field(kRecord, 0x2B0C), 5184000u);
    EXPECT_EQ(b.m.read_u16(guest_globals::kOverlayState), 1);
    ASSERT_EQ(b.calls(kModeTwoEnd), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(kModeTwoEnd)[0].a0, 0u);
}

// The slot at 0x2D84 holds a live handle and the one at 0x2D88 the dummy, whose status is set to 1
// so that it looks started. The live channel gets status 3 and its slot returns to the dummy. The
// dummy has its status cleared but keeps its pointer, because the other slots share it.
TEST(PlayerUpdate, LoopingSoundsReleasedWithoutASweep) {
    Bench b;
    const uint32_t handle = 0x80350000;
    b.m.write_u32(handle, handle + 8);
    b.m.write_u8(handle + 8, 1);
    b.m.write_u32(kRecord + 0x2D84, handle);
    b.m.write_u32(kRecord + 0x2D88, guest_globals::kDummySoundHandle);
    b.m.write_u8(guest_globals::kDummySoundStatus, 1);
    b.frame();
    EXPECT_EQ(b.m.read_u8(handle + 8), 3) << "the channel is told to stop";
    EXPECT_EQ(b.field(kRecord, 0x2D84), guest_globals::kDummySoundHandle);
    EXPECT_EQ(b.field(kRecord, 0x2D88), guest_globals::kDummySoundHandle);
    EXPECT_EQ(b.m.read_u8(guest_globals::kDummySoundStatus), 0);
    EXPECT_EQ(b.m.read_u32(guest_globals::kDummySoundHandle), guest_globals::kDummySoundStatus);
}

// The second frame follows the handle stored by the first to its status byte, finds 1 and starts
// nothing.
TEST(PlayerUpdate, SweepSoundsStartOnce) {
    Bench b;
    b.m.write_u8(kRecord + 4713, 3);
    b.frame();
    b.frame();
    EXPECT_EQ(b.effects, (std::vector<int>{36})) << "the started channel's status keeps it from starting again";
    EXPECT_EQ(b.field(kRecord, 0x2D84), kHandles + 16);
    EXPECT_EQ(b.m.read_u8(kHandles + 16 + 8), 1);
}

// The phase at 4711 ends when its byte timer at 4712 lands exactly on 0, not when it passes below.
// 2 - 3 gives 255, so the phase runs on; 3 - 3 gives 0 and clears it.
TEST(PlayerUpdate, TimedPhaseByteWrapRunsOn) {
    Bench b;
    b.m.write_u16(guest_globals::kFrameSteps, 3);
    b.m.write_u8(kRecord + 4711, 2);
    b.m.write_u8(kRecord + 4712, 2);
    b.m.write_u8(kRecord + 1794, 1);
    b.frame();
    EXPECT_EQ(b.m.read_u8(kRecord + 4712), 255) << "2 - 3 wraps as the byte does on the console";
    EXPECT_EQ(b.m.read_u8(kRecord + 4711), 2);
    EXPECT_EQ(b.m.read_u8(kRecord + 1794), 1);

    b.m.write_u8(kRecord + 4712, 3);
    b.frame();
    EXPECT_EQ(b.m.read_u8(kRecord + 4712), 0);
    EXPECT_EQ(b.m.read_u8(kRecord + 4711), 0) << "no phase end routine without a running clock";
    EXPECT_EQ(b.m.read_u8(kRecord + 1794), 255);
    EXPECT_EQ(b.calls(kPhaseEnd), 0u);
}

// All 64 landing entries in use: the landing waits with its request kept, and nothing past the
// table is written; once an entry frees the piece lands.
TEST(PlayerUpdate, LandingWaitsForAFreeEntry) {
    Bench b;
    const uint32_t table = kRecord + 9676;
    // An entry takes 20 bytes, so 64 of them fill 1280. The timer of 1000 keeps them from running
    // out during the two frames and freeing a place too early.
    for (uint32_t i = 0; i < 64; ++i) {
        b.m.write_u16(table + 20 * i, 1);
        b.m.write_u16(table + 20 * i + 2, static_cast<uint16_t>(i));
        b.m.write_u16(table + 20 * i + 8, 1000);
    }
    b.m.write_u16(kRecord + 9674, 64);
    b.m.write_u16(kRecord + 9402, 0);
    b.m.write_u16(kRecord + 9382, 2);
    b.m.write_u16(kRecord + 9394, 1);
    b.m.write_u16(kRecord + 9386, 0xFFFF);
    b.m.write_u16(kRecord + 12850, 1);  // no column look-up
    // Room for two more entries just past the table: writing a 65th would break this pattern.
    b.m.fill(table + 1280, 40, 0xA5);
    b.frame();
    EXPECT_EQ(b.half(kRecord, 9394), 1) << "the landing request stays";
    EXPECT_EQ(b.m.read_bytes(table + 1280, 40), std::vector<uint8_t>(40, 0xA5));
    EXPECT_EQ(b.calls(kFreeEntry), 0u);

    // The gap is in the middle of the table, so the landing must search for a free entry and can't
    // simply take the one at the count.
    b.m.write_u16(table + 20 * 7, 0);
    b.m.write_u16(kRecord + 9674, 63);
    b.frame();
    EXPECT_EQ(b.half(kRecord, 9394), 0);
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(table + 20 * 7 + 4)), -1);
    EXPECT_EQ(b.m.read_u16(table + 20 * 7 + 6), 0x21);
    EXPECT_EQ(b.m.read_u16(table + 20 * 7 + 8), 9) << "timer 10, one retrace already gone";
    ASSERT_EQ(b.calls(kFreeEntry), 1u) << "a piece of no kind retires its entry";
    EXPECT_EQ(b.stand_ins.calls_of(kFreeEntry)[0].a1, 7u);
}

// ---- the frame ---------------------------------------------------------------------------

TEST(GameplayFrame, OnePlayerCommandsWordForWord) {
    Bench b;
    b.frame();
    // Built after the frame, because the first command carries a value that the frame works out
    // and stores at 0x801309EC.
    Commands want = {{0xBC00000E, b.m.read_u16(0x801309EC)}, {0x06000000, 0x010000D8}};
    add(want, lights(kRecord));
    want.push_back({0x06000000, 0x01000208});
    want.push_back({0x06000000, 0x010000D8});   // interface
    want.push_back({0x06000000, 0x010000D8});   // player pass
    add(want, lights(kRecord));
    want.push_back({0x06000000, 0x010000D8});   // textured geometry
    want.push_back({0x06000000, 0x010000D8});   // flashes
    add(want, {{0x06000000, 0x010001C8}, {0xED000000, 0x005003C0}, {0x03800010, 0x010000A8}});
    want.push_back({0x06000000, 0x010000D8});   // scene
    EXPECT_EQ(b.commands(), want);
    // The comparison above would also hold if both the command and the stored word were 0.
    EXPECT_NE(b.m.read_u16(0x801309EC), 0) << "the projection's normalisation is sent";
    EXPECT_EQ(b.m.read_u8(0x8014D262), 1);
}

// Just the start of the list is compared, so later drawing steps don't matter here. With two
// players each record's lights follow a command of their own, 0x01000128 and then 0x01000178.
TEST(GameplayFrame, TwoPlayerAndModeThreeUpdatePrefixes) {
    Bench two(2, 1);
    two.frame();
    Commands want = {{0xBC00000E, two.m.read_u16(0x801309EC)}, {0x06000000, 0x01000128}};
    add(want, lights(kRecord));
    want.push_back({0x06000000, 0x01000178});
    add(want, lights(kRecord2));
    want.push_back({0x06000000, 0x01000208});
    Commands got = two.commands();
    // The copy of the prefix below needs this: begin() plus want.size() must not pass the end of
    // got.
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(Commands(got.begin(), got.begin() + static_cast<long>(want.size())), want);
    EXPECT_EQ(two.m.read_u8(0x8014D262), 2);

    Bench three(1, 3);
    three.frame();
    want = {{0xBC00000E, three.m.read_u16(0x801309EC)}, {0x06000000, 0x01000128}, {0x03800010, 0x800E92C8}};
    add(want, lights(kRecord));
    want.push_back({0x06000000, 0x01000208});
    got = three.commands();
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(Commands(got.begin(), got.begin() + static_cast<long>(want.size())), want);
    EXPECT_EQ(three.m.read_u8(0x8014D262), 2) << "game mode 3 takes the other layout with one player";
}

// Closings are logged even where nothing was opened: with two players the first two tags close
// once per player and the last tag once. Mode 4 logs nothing for the third tag.
TEST(GameplayFrame, SpansOpenOnlyForOnePlayerOutsideModeThree) {
    const struct {
        int16_t players, mode;
        std::vector<std::string> spans;
    } cases[] = {
        {1, 1, {"+63656/1", "-63656", "+65380/2", "-65380", "+65596/2", "-65596"}},
        {2, 1, {"-63656", "-63656", "-65380", "-65380", "-65596"}},
        {1, 3, {"-63656", "-65380", "-65596"}},
        {1, 4, {"+63656/1", "-63656", "+65380/2", "-65380"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.players << " players, mode " << c.mode);
        Bench b(c.players, c.mode);
        b.frame();
        EXPECT_EQ(g_spans, c.spans);
    }
}

TEST(GameplayFrame, NoPlayersRunsOnlyTheSharedSteps) {
    Bench b(0, 1);
    b.frame();
    EXPECT_EQ(b.stand_ins.calls_of(kSelectPlayer).size(), 0u);
    EXPECT_EQ(b.calls(kFieldDraw), 0u);
    EXPECT_EQ(b.calls(0x80075CD8), 1u) << "the interface";
    EXPECT_EQ(b.calls(0x800C3058), 1u);
    EXPECT_EQ(b.calls(0x800CB070), 0u) << "the attack counter needs two players";
    const Commands got = b.commands();
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[1], std::make_pair(0x06000000u, 0x01000208u));
    EXPECT_EQ(got[2], std::make_pair(0x06000000u, 0x010000D8u));
}

// The mark at 1793 is set in player 2's record although one player is in the game, so the frame
// must look at both records. Without a mark both heap words fall back to the buffer's base; with
// it they stay.
TEST(GameplayFrame, EmptiesTheBufferWhenNoModelShows) {
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown);
        Bench b;
        b.m.write_u32(guest_globals::kGameplayBufferBase, 0x80200000);
        b.m.write_u32(guest_globals::kLevelHeapMark, 0x80234560);
        b.m.write_u32(guest_globals::kHeapTop, 0x80234560);
        b.m.write_u8(kRecord2 + 1793, shown ? 1 : 0);
        b.frame();
        const uint32_t want = shown ? 0x80234560 : 0x80200000;
        EXPECT_EQ(b.m.read_u32(guest_globals::kLevelHeapMark), want);
        EXPECT_EQ(b.m.read_u32(guest_globals::kHeapTop), want);
    }
}

// A draw step that reports `count` vertices written from the draw base.
void reports(Bench& b, uint32_t address, uint32_t count, std::vector<uint32_t>* bases = nullptr) {
    b.stand_ins.set(address, [count, bases](uint8_t* rdram, recomp_context*) {
        if (bases) bases->push_back(mem_read_u32(rdram, guest_addr(guest_globals::kVertexCursor)));
        mem_write_u32(rdram, guest_addr(guest_globals::kVertexCount), count);
    });
}

// A vertex takes 16 bytes, so a count of 10 moves the cursor by 160. The field draw runs once per
// player, and its count is applied five times before the second call, 800 bytes in all.
TEST(GameplayFrame, VertexStepsMoveTheCursorPastEachStep) {
    Bench b(2, 1);
    std::vector<uint32_t> bases;
    reports(b, kFieldDraw, 10, &bases);
    reports(b, 0x800CB070, 3);
    b.frame();
    ASSERT_EQ(bases.size(), 2u);
    EXPECT_EQ(bases[0], kVertexArea);
    // The four steps after the field draw report nothing of their own, so each moves on by the
    // count as it stands; the fifth clears it.
    EXPECT_EQ(bases[1], kVertexArea + 5 * 160);
    const uint32_t cursor = b.m.read_u32(guest_globals::kFramePoolTop);
    EXPECT_LE(cursor - kVertexArea, 0x24000u);
}

// The area holds 0xE000 / 16 = 3584 vertices, so 3585 is the smallest count that doesn't fit.
// EXPECT_EXIT runs the block in a child process, so ending the run there leaves the other tests
// going.
TEST(GameplayFrameDeathTest, VerticesPastTheAreaEndTheRun) {
    EXPECT_EXIT(
        {
            Bench b;  // one player: 0xE000 bytes
            reports(b, kFieldDraw, 0xE000 / 16 + 1);
            b.frame();
        },
        testing::ExitedWithCode(71), "func_800CD3B8.*vertex_area_overflow");
}

// The times come from the host and differ from run to run, so the expected total is worked out
// from the two the frame stored. The division rounds down: a difference of 25000 would add 2 and
// turn 5 into 7.
TEST(GameplayFrame, FrameTimeAddsToTheBusyTotal) {
    Bench b;
    b.m.write_u32(0x800E447C, 5);
    b.frame();
    const uint64_t start = b.m.read_u64(0x800E4488);
    const uint64_t end = b.m.read_u64(0x800E4490);
    EXPECT_GE(end, start);
    EXPECT_EQ(b.m.read_u32(0x800E447C), 5 + static_cast<uint32_t>((end - start) / 10000));
}

}  // namespace

// The guest clock, virtual-to-physical translation and the video interface: the state edits, the
// register block, the event cadence and the pacing grid (driven by an injected clock).
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/message_queue.h"
#include "runtime/os_shims.h"
#include "runtime/tests/scenario.h"
#include "runtime/threads.h"
#include "runtime/timers.h"
#include "runtime/vi.h"

using namespace vantorelium;
using namespace vantorelium::testkit;
using namespace std::chrono_literals;

namespace {

TEST(GuestClock, CountConversion) {
    EXPECT_EQ(count_from_duration(1s), 46875000u);
    EXPECT_EQ(count_from_duration(1us), 46u);
    EXPECT_EQ(count_from_duration(999ns), 0u);
    // The count register wraps after about 91.6 s; the 64-bit time does not.
    const uint64_t at_100s = count_from_duration(100s);
    EXPECT_EQ(at_100s, 4687500000u);
    EXPECT_EQ(static_cast<uint32_t>(at_100s), 4687500000u - (1ull << 32));
}

TEST(GuestClock, VirtualToPhysical) {
    const struct {
        uint32_t in, out;
    } cases[] = {{0x80000400, 0x400},         {0xA4000000, 0x04000000}, {0xBFFFFFFF, 0x1FFFFFFF},
                 {0x80300000, 0x300000},      {0x7FFFFFFF, 0x7FFFFFFF}, {0xC0000000, 0xC0000000},
                 {0x00001000, 0x00001000}};
    for (const auto& c : cases) {
        EXPECT_EQ(osVirtualToPhysical(c.in), c.out) << std::hex << c.in;
    }
}

TEST(GuestClock, SleepsWholeMillisecondsRoundedUp) {
    EXPECT_EQ(sleep_milliseconds_for(2300us), 3);
    EXPECT_EQ(sleep_milliseconds_for(1ns), 1);
    EXPECT_EQ(sleep_milliseconds_for(2ms), 2);
    EXPECT_EQ(sleep_milliseconds_for(0ns), 0);
    EXPECT_EQ(sleep_milliseconds_for(-5ms), 0);
    const auto before = SteadyClock::now();
    sleep_until_time(before - 10ms);
    EXPECT_LT(SteadyClock::now() - before, 5ms);
}

TEST(GuestClock, SetTimeMovesTheTimeBaseAndTheShimsSplitIt) {
    const auto r = run_scenario([](uint8_t*) {
        osSetTime(0);
        const uint64_t small = osGetTime();
        osSetTime(0x180000000ull);
        recomp_context ctx;
        reset_context(&ctx);
        osGetTime_recomp(nullptr, &ctx);
        osGetCount_recomp(nullptr, &ctx);
        const int64_t count_v0 = ctx.gpr[reg::v0];
        osGetTime_recomp(nullptr, &ctx);
        const uint64_t v1 = static_cast<uint64_t>(ctx.gpr[reg::v1]);
        // Within 10 ms of counts of the set value.
        std::printf("small=%d v0=%lld v1_high=%s v1_low_ok=%d count_high_zero=%d\n", small < 468750,
                    static_cast<long long>(ctx.gpr[reg::v0]), (v1 >> 32) == 0xFFFFFFFFu ? "set" : "clear",
                    static_cast<uint32_t>(v1) - 0x80000000u < 468750u, (count_v0 >> 32) == 0);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "small=1 v0=1 v1_high=set v1_low_ok=1 count_high_zero=1\n");
}

// A clock that moves only when the pacing loop sleeps; sleeps land on whole milliseconds past
// "now", as the real sleep does. `stall_ns` is added after each sleep to model a late wake.
class FakeViClock final : public ViClock {
public:
    int64_t now = 0;
    int64_t stall_ns = 0;
    std::vector<int64_t> sleeps;
    int64_t now_ns() override { return now; }
    void sleep_until_ns(int64_t deadline_ns) override {
        sleeps.push_back(deadline_ns);
        now += sleep_milliseconds_for(std::chrono::nanoseconds(deadline_ns - now)) * 1000000;
        now += stall_ns;
    }
};

constexpr uint32_t kMode = 0x80250000;
constexpr uint32_t kQueue = 0x80251000;
constexpr uint32_t kMessages = 0x80251100;
constexpr uint32_t kAiQueue = 0x80251200;
constexpr uint32_t kAiMessages = 0x80251300;

// A mode record with a distinct value in every word the register block reads.
void write_mode(uint8_t* rdram) {
    mem_write_u32(rdram, guest_addr(kMode + 4), 0x0000311E);  // control
    for (uint32_t off = 8; off <= 32; off += 4) {
        mem_write_u32(rdram, guest_addr(kMode + off), 0x100 + off);
    }
    mem_write_u32(rdram, guest_addr(kMode + 40), 0x280);  // origin offset
    for (uint32_t off = 44; off <= 56; off += 4) {
        mem_write_u32(rdram, guest_addr(kMode + off), 0x200 + off);
    }
}

int32_t held(uint8_t* rdram, uint32_t q) {
    return static_cast<int32_t>(mem_read_u32(rdram, guest_addr(q + os_mesg_queue::kValidCount)));
}

// Runs VI passes on the child's main thread (marked as a game thread so it can drain).
ChildResult vi_scenario(const std::function<void(uint8_t*, FakeViClock&)>& body) {
    return run_scenario([&](uint8_t* rdram) {
        mark_calling_thread_as_game_thread();
        osCreateMesgQueue(rdram, kQueue, kMessages, 32);
        osCreateMesgQueue(rdram, kAiQueue, kAiMessages, 32);
        write_mode(rdram);
        FakeViClock clock;
        body(rdram, clock);
    });
}

TEST(ViState, RegisterBlockFromTheModeAndState) {
    const auto r = vi_scenario([](uint8_t* rdram, FakeViClock&) {
        osViSetMode(rdram, kMode);
        osViSwapBuffer(0x80300000);
        ViState s = vi_next_state();
        const ViRegisters regs = compute_vi_registers(s);
        for (uint32_t v : regs) {
            std::printf("%X ", v);
        }
        osViBlack(1);
        std::printf("| black H_START=%X", compute_vi_registers(vi_next_state())[9]);
        osViBlack(0);
        std::printf(" restored=%X\n", compute_vi_registers(vi_next_state())[9]);
    });
    ASSERT_CLEAN_EXIT(r);
    // STATUS ORIGIN WIDTH V_INTR V_CURRENT BURST V_SYNC H_SYNC LEAP H_START V_START V_BURST X_SCALE Y_SCALE
    EXPECT_EQ(r.out, "311E 300280 108 238 0 10C 110 114 118 11C 230 234 120 22C | black H_START=0 restored=11C\n");
}

TEST(ViState, SpecialFeaturesEditControlInOrder) {
    const auto r = vi_scenario([](uint8_t* rdram, FakeViClock&) {
        osViSetMode(rdram, kMode);  // control 0x311E
        osViSetSpecialFeatures(0x02 | 0x08 | 0x20);
        std::printf("%X ", vi_next_state().control);
        osViSetSpecialFeatures(0x01 | 0x04 | 0x10);
        std::printf("%X ", vi_next_state().control);
        osViSetSpecialFeatures(0x40);
        std::printf("%X ", vi_next_state().control);
        osViSetSpecialFeatures(0x80);
        std::printf("%X\n", vi_next_state().control);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "3102 311E 1301E 311E\n");
}

// Feature 0x80 restores bits from the next mode's control word; without a mode there is none to
// read, which ends the run as an unsupported request instead of reading through a null mode.
TEST(ViState, RestoringModeBitsWithoutAModeIsUnsupported) {
    const auto r = vi_scenario([](uint8_t*, FakeViClock&) {
        osViSetSpecialFeatures(0x40);
        std::printf("0x40 alone is fine\n");
        std::fflush(stdout);
        osViSetSpecialFeatures(0x80);
        std::printf("returned\n");
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_EQ(r.out, "0x40 alone is fine\n");
    EXPECT_EQ(r.err,
              "{\"event\":\"fatal_unsupported\",\"symbol\":\"osViSetSpecialFeatures\",\"address\":\"0x00000080\","
              "\"callsite\":\"0x00000000\",\"phase\":\"vi-features-without-mode\"}\n");
}

TEST(ViTicks, NothingIsPromotedBeforeAModeIsSet) {
    const auto r = vi_scenario([](uint8_t* rdram, FakeViClock& clock) {
        osViSetEvent(kQueue, 5, 1);
        osViSwapBuffer(0x80300000);
        for (int i = 0; i < 3; ++i) {
            vi_pass(clock);
        }
        drain_external_messages(rdram);
        std::printf("vi events=%d current fb=%X next fb=%X\n", held(rdram, kQueue), osViGetCurrentFramebuffer(),
                    osViGetNextFramebuffer());
        osViSetMode(rdram, kMode);
        vi_pass(clock);
        std::printf("current=%X next=%X\n", osViGetCurrentFramebuffer(), osViGetNextFramebuffer());
        osViSwapBuffer(0x80340000);
        std::printf("after swap current=%X next=%X\n", osViGetCurrentFramebuffer(), osViGetNextFramebuffer());
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out,
              "vi events=0 current fb=0 next fb=80300000\ncurrent=80300000 next=80300000\n"
              "after swap current=80300000 next=80340000\n");
}

// With a retrace count of 2 in force from the first tick, VI events come on ticks 1, 3, 5, ...;
// the audio-interface event comes on every tick once registered.
TEST(ViTicks, EventCadence) {
    const auto r = vi_scenario([](uint8_t* rdram, FakeViClock& clock) {
        osViSetMode(rdram, kMode);
        osViSetEvent(kQueue, 0x22, 2);
        osSetEventMesg(kOsEventAi, kAiQueue, 0x33);
        std::string vi, ai;
        for (int tick = 1; tick <= 6; ++tick) {
            vi_pass(clock);
            const int32_t vi_before = held(rdram, kQueue), ai_before = held(rdram, kAiQueue);
            drain_external_messages(rdram);
            vi += held(rdram, kQueue) > vi_before ? '1' : '0';
            ai += held(rdram, kAiQueue) > ai_before ? '1' : '0';
        }
        std::printf("vi=%s ai=%s msg=%X\n", vi.c_str(), ai.c_str(), mem_read_u32(rdram, guest_addr(kMessages)));
        // A retrace count of 0 stops VI events.
        osViSetEvent(kQueue, 0x22, 0);
        const int32_t before = held(rdram, kQueue);
        for (int i = 0; i < 4; ++i) {
            vi_pass(clock);
        }
        drain_external_messages(rdram);
        std::printf("after zero: %d\n", held(rdram, kQueue) - before);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "vi=101010 ai=111111 msg=22\nafter zero: 1\n");
}

// The grid: tick n is due at n * 1000000 / 60 microseconds. A pass sleeps to its tick (whole
// milliseconds, so at most 1 ms late) and a late pass skips the ticks it missed.
TEST(ViTicks, PacesOnTheSixtyHertzGridAndSkipsMissedTicks) {
    const auto r = vi_scenario([](uint8_t*, FakeViClock& clock) {
        std::vector<uint64_t> ticks;
        bool on_grid = true;
        for (int i = 0; i < 60; ++i) {
            const uint64_t tick = vi_pass(clock);
            ticks.push_back(tick);
            const int64_t due = static_cast<int64_t>(vi_tick_deadline_us(tick) * 1000);
            on_grid = on_grid && clock.now >= due && clock.now - due <= 1000000;
        }
        bool consecutive = true;
        for (size_t i = 1; i < ticks.size(); ++i) {
            consecutive = consecutive && ticks[i] == ticks[i - 1] + 1;
        }
        std::printf("first=%llu last=%llu consecutive=%d on_grid=%d elapsed_ms=%lld\n",
                    static_cast<unsigned long long>(ticks.front()), static_cast<unsigned long long>(ticks.back()),
                    consecutive, on_grid, static_cast<long long>(clock.now / 1000000));
        // A 50 ms stall: the next pass does not sleep and resumes at the next tick after now.
        clock.now += 50000000;
        const size_t sleeps_before = clock.sleeps.size();
        const uint64_t late = vi_pass(clock);
        const uint64_t next = vi_pass(clock);
        std::printf("late=%llu slept=%zu next=%llu\n", static_cast<unsigned long long>(late),
                    clock.sleeps.size() - sleeps_before, static_cast<unsigned long long>(next));
    });
    ASSERT_CLEAN_EXIT(r);
    // After 60 passes now is just past tick 59 (983.3 ms -> 984 ms); vi_count is 60.
    // The stall puts now at 1034 ms: the late pass (tick 60, due 1000 ms) does not sleep, and the
    // next pass goes to tick 63 (1050 ms).
    EXPECT_EQ(r.out, "first=0 last=59 consecutive=1 on_grid=1 elapsed_ms=984\nlate=60 slept=1 next=63\n");
}

TEST(ViTicks, DeadlineArithmetic) {
    EXPECT_EQ(vi_tick_deadline_us(0), 0u);
    EXPECT_EQ(vi_tick_deadline_us(1), 16666u);
    EXPECT_EQ(vi_tick_deadline_us(60), 1000000u);
    EXPECT_EQ(vi_next_tick(0), 1u);
    EXPECT_EQ(vi_next_tick(16666667), 2u);
    EXPECT_EQ(vi_next_tick(16666666), 1u);
}

}  // namespace

// Controller and audio host calls, the VI and thread shims, and the gate that keeps game threads
// out of the devices once shutdown has begun.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "runtime/callbacks.h"
#include "runtime/guest_memory.h"
#include "runtime/os_shims.h"
#include "runtime/runtime_lifecycle.h"
#include "runtime/tests/scenario.h"
#include "runtime/vi.h"

using namespace vantorelium;
using namespace vantorelium::testkit;
using namespace std::chrono_literals;

namespace {
namespace os_shims_test {

// Checks the host-facing calls by installing small callbacks in place of real devices, making the
// guest-side call and comparing what was printed with an exact string. Only the stick clamp is
// called directly, without run_scenario. Callbacks have to be set before the call that uses them,
// and the audio ones pass their arguments back through file-scope globals. The register case
// instead loads a context, runs the shims and reads the resulting VI state.
TEST(StickGate, OctagonClamp) {
    // About 0.707, so (d, d) is a full diagonal push on the unit circle. It gives 69 on both axes,
    // where a full push along one axis gives 82.
    const float d = std::sqrt(0.5f);
    const struct {
        float x, y;
        int sx, sy;
    } cases[] = {
        {1.0f, 0.0f, 82, 0}, {d, d, 69, 69},   {0.5f, 0.0f, 41, 0},   {0.0f, 0.0f, 0, 0},
        {-1.0f, 0.0f, -82, 0}, {0.0f, 1.0f, 0, 82}, {0.0f, -1.0f, 0, -82}, {-d, -d, -69, -69},
        {2.0f, 0.0f, 82, 0},  // beyond the unit circle: radius limited to 1
    };
    for (const auto& c : cases) {
        // 99 lies outside the expected range of -82 to 82, so an output that was never written
        // shows up.
        int8_t sx = 99, sy = 99;
        clamp_stick_to_octagon(c.x, c.y, &sx, &sy);
        EXPECT_EQ(sx, c.sx) << c.x << "," << c.y;
        EXPECT_EQ(sy, c.sy) << c.x << "," << c.y;
    }
}

// Guest address of four status records of 4 bytes each: a 16-bit type, then a status byte and an
// error byte.
constexpr uint32_t kStatus = 0x80250000;

TEST(Controllers, InitDescribesEachPort) {
    const auto r = run_scenario([](uint8_t* rdram) {
        InputCallbacks input;
        // Port 1's value comes out as type 0005 with status 1, port 3's as type 0000 with status
        // 0. Ports 0 and 2 return 0 and count as absent.
        input.describe_device = [](int port) -> uint64_t {
            return port == 1 ? (uint64_t{1} << 32) | 1 : port == 3 ? 2 : 0;
        };
        set_input_callbacks(input);
        for (uint32_t i = 0; i < 4; ++i) {
            // The fill makes untouched bytes visible: AAAA for the type and 170 for the status.
            mem_write_u32(rdram, guest_addr(kStatus + 4 * i), 0xAAAAAAAA);
        }
        uint8_t pattern = 0xFF;
        // The pattern starts as FF and must be replaced, not merged: bits 1 and 3 for the two
        // present ports give 0A.
        const int32_t rc = osContInit(rdram, &pattern, kStatus);
        std::printf("rc=%d count=%d pattern=%02X", rc, controller_count(), pattern);
        for (uint32_t i = 0; i < 4; ++i) {
            std::printf(" %04X/%u/%u", mem_read_u16(rdram, guest_addr(kStatus + 4 * i)),
                        mem_read_u8(rdram, guest_addr(kStatus + 4 * i + 2)),
                        mem_read_u8(rdram, guest_addr(kStatus + 4 * i + 3)));
        }
        std::printf("\n");
    });
    ASSERT_CLEAN_EXIT(r);
    // Absent ports keep type and status and get errno 8; port 3 is another kind of device.
    EXPECT_EQ(r.out, "rc=0 count=4 pattern=0A AAAA/170/8 0005/1/0 AAAA/170/8 0000/0/0\n");
}

TEST(Controllers, ReadDataClampsSticksAndKeepsUnreadPorts) {
    const auto r = run_scenario([](uint8_t* rdram) {
        InputCallbacks input;
        input.describe_device = [](int) -> uint64_t { return 1; };
        input.read_pad = [](int port, uint16_t* buttons, float* x, float* y) {
            if (port == 2) {
                return false;
            }
            *buttons = static_cast<uint16_t>(0x8000 | port);
            *x = port == 0 ? 1.0f : 0.0f;
            *y = port == 1 ? -0.5f : 0.0f;
            return true;
        };
        set_input_callbacks(input);
        HostPad pads[4];
        // Before osContInit no port is read.
        osContGetReadData(pads);
        std::printf("before init: %u\n", pads[0].error);
        uint8_t pattern = 0;
        osContInit(rdram, &pattern, kStatus);
        // Port 2's read fails, so these values must survive while the error changes from 0 to 8.
        pads[2] = HostPad{0x1234, 5, 6, 0, 0};
        osContGetReadData(pads);
        for (const auto& p : pads) {
            std::printf("%04X %d %d %u|", p.buttons, p.stick_x, p.stick_y, p.error);
        }
        std::printf("\n");
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "before init: 0\n8000 82 0 0|8001 0 -41 0|1234 5 6 8|8003 0 0 0|\n");
}

TEST(Controllers, StartReadDataPollsAndPostsTheSerialEvent) {
    const auto r = run_scenario([](uint8_t*) {
        InputCallbacks input;
        input.poll_devices = [] { std::printf("polled "); };
        set_input_callbacks(input);
        // The callback runs while the argument is evaluated, so "polled" is printed ahead of
        // "rc=".
        std::printf("rc=%d\n", osContStartReadData());
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "polled rc=0\n");
}

// Read by the callback at the time of each length query, so a new value counts without setting the
// callbacks again.
size_t g_frames = 0;

TEST(Audio, GetLengthTable) {
    const auto r = run_scenario([](uint8_t*) {
        std::printf("no callback=%u ", osAiGetLength());
        AudioCallbacks audio;
        audio.buffered_frames = [] { return g_frames; };
        set_audio_callbacks(audio);
        // The expected values fit (frames - rate / 240) * 4, never below 0. The first four rows
        // subtract 200, so 201 gives 4. At 32000 the margin is 133.33, and 300 gives 166.67 * 4,
        // rounded to 667.
        for (size_t frames : {300u, 100u, 200u, 201u}) {
            g_frames = frames;
            std::printf("%zu=%u ", frames, osAiGetLength());
        }
        osAiSetFrequency(32000);
        g_frames = 300;
        std::printf("32k:300=%u rate=%u\n", osAiGetLength(), audio_sample_rate());
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "no callback=0 300=400 100=0 200=0 201=4 32k:300=667 rate=32000\n");
}

int16_t* g_samples = nullptr;
uint32_t g_sample_count = 0;
uint32_t g_rate = 0;

TEST(Audio, BuffersAndRatesReachTheCallbacks) {
    const auto r = run_scenario([](uint8_t* rdram) {
        AudioCallbacks audio;
        audio.submit_samples = [](int16_t* samples, uint32_t count) {
            g_samples = samples;
            g_sample_count = count;
        };
        audio.set_sample_rate = [](uint32_t hz) { g_rate = hz; };
        set_audio_callbacks(audio);
        // One byte is less than a 16-bit sample, so the count stays 0; the 4 bytes below make 2
        // samples.
        osAiSetNextBuffer(rdram, 0x80280000, 1);
        std::printf("1 byte: %u ", g_sample_count);
        osAiSetNextBuffer(rdram, 0x80280000, 4);
        // The callback gets a pointer straight into guest memory, not a copy: 0x80280000 is offset
        // 0x280000.
        std::printf("4 bytes: %u at_image=%d ", g_sample_count,
                    reinterpret_cast<uint8_t*>(g_samples) == rdram + 0x280000);
        init_audio();
        std::printf("init=%u ", g_rate);
        osAiSetFrequency(22050);
        std::printf("set=%u stored=%u\n", g_rate, audio_sample_rate());
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "1 byte: 0 4 bytes: 2 at_image=1 init=48000 set=22050 stored=22050\n");
}

std::atomic<bool> g_in_callback{false};
std::atomic<int> g_submits{0};

// Once shutdown has begun no game thread enters the devices, and shutdown waits for a call that
// is already inside.
TEST(DeviceGate, ShutdownWaitsForCallsInsideAndAdmitsNoNewOnes) {
    const auto r = run_scenario([](uint8_t* rdram) {
        AudioCallbacks audio;
        // The submit is counted only after the sleep, so a count of 1 means that the call has run
        // through.
        audio.submit_samples = [](int16_t*, uint32_t) {
            g_in_callback.store(true);
            std::this_thread::sleep_for(100ms);
            g_submits.fetch_add(1);
            g_in_callback.store(false);
        };
        set_audio_callbacks(audio);
        std::thread game([rdram] { osAiSetNextBuffer(rdram, 0x80280000, 8); });
        // Without this wait the gate could close before the game thread is inside, and there would
        // be no call to wait for.
        while (!g_in_callback.load()) {
            std::this_thread::yield();
        }
        const auto start = std::chrono::steady_clock::now();
        const bool drained = close_device_gate();
        const auto waited = std::chrono::steady_clock::now() - start;
        // The count is read before the join, so it is close_device_gate that waited. The 50 ms
        // bound leaves slack for the part of the 100 ms sleep that passed before the clock
        // started.
        std::printf("drained=%d waited=%d submits=%d ", drained, waited >= 50ms, g_submits.load());
        game.join();
        // The gate stays closed: this call returns without reaching the callback, and the count
        // remains 1.
        osAiSetNextBuffer(rdram, 0x80280000, 8);
        std::printf("after=%d shutting_down=%d\n", g_submits.load(), runtime_shutting_down());
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "drained=1 waited=1 submits=1 after=1 shutting_down=1\n");
}

TEST(Shims, RegisterConventions) {
    const auto r = run_scenario([](uint8_t* rdram) {
        // The word at offset 4 of the mode record supplies the 3000 in the final control value;
        // the special features call adds the 10000.
        mem_write_u32(rdram, guest_addr(0x80250004), 0x3000);
        recomp_context ctx;
        reset_context(&ctx);
        ctx.gpr[reg::a0] = guest_addr(0x80250000);
        osViSetMode_recomp(rdram, &ctx);
        ctx.gpr[reg::a0] = guest_addr(0x80300000);
        osViSwapBuffer_recomp(rdram, &ctx);
        osViGetNextFramebuffer_recomp(rdram, &ctx);
        // The address has its top bit set, so sign extension fills the upper half of v0 with ones.
        std::printf("next v0=%llX ", static_cast<unsigned long long>(ctx.gpr[reg::v0]));
        ctx.gpr[reg::a0] = 0x40;
        osViSetSpecialFeatures_recomp(rdram, &ctx);
        ctx.gpr[reg::a0] = 0x101;  // only the low byte counts
        osViBlack_recomp(rdram, &ctx);
        ctx.gpr[reg::a0] = guest_addr(0x80251000);
        ctx.gpr[reg::a1] = 9;
        ctx.gpr[reg::a2] = 3;
        osViSetEvent_recomp(rdram, &ctx);
        // Read after all the shims, so one state shows their combined effect; the event fields are
        // a0, a1 and a2 of the last call.
        const ViState next = vi_next_state();
        std::printf("control=%X flags=%X event=%X/%u/%u\n", next.control, next.state_flags, next.event_queue,
                    next.event_message, next.retrace_count);
    });
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out, "next v0=FFFFFFFF80300000 control=13000 flags=20 event=80251000/9/3\n");
}

}  // namespace os_shims_test
}  // namespace

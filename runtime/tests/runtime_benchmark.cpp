// Guest-thread hand-over latency and VI pacing accuracy. The VI figure is set beside a bare thread
// that sleeps to an absolute 60 Hz deadline (clock_nanosleep) over the same window, at the same
// time, so that the load of the machine weighs on both alike.
//
//   runtime_benchmark [--vi_window_s=<seconds>] [Google Benchmark flags]
//
// The VI window defaults to 0.5 s (the CTest smoke run); use --vi_window_s=5 for the real figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "runtime/callbacks.h"
#include "runtime/concurrent_queue.h"
#include "runtime/guest_memory.h"
#include "runtime/message_queue.h"
#include "runtime/rdram.h"
#include "runtime/runtime_lifecycle.h"
#include "runtime/threads.h"
#include "runtime/timers.h"
#include "runtime/vi.h"

using namespace vantorelium;

namespace {

using Clock = std::chrono::steady_clock;

double g_vi_window_s = 0.5;

constexpr uint32_t kThreadA = 0x80200000;
constexpr uint32_t kThreadB = 0x80200100;
constexpr uint32_t kThreadIdle = 0x80200200;
constexpr uint32_t kQueue = 0x80210000;
constexpr uint32_t kMessages = 0x80210100;
constexpr uint32_t kEntryA = 0x90000000;
constexpr uint32_t kEntryB = 0x90000004;
constexpr uint32_t kEntryIdle = 0x90000008;

struct HandOverRun {
    int64_t rounds = 0;
    int64_t gap_us = 0;  // pause of the sender before each send, long enough for B to fall asleep
    std::vector<double> one_way_us;  // from A's send call to B's return from its receive
    Clock::time_point sent;
    moodycamel::LightweightSemaphore done;
    moodycamel::LightweightSemaphore go;
};
HandOverRun* g_run = nullptr;

// B (priority 20) waits on the queue; every message wakes it before A's send returns.
void entry_b(uint8_t* rdram, recomp_context*) {
    for (;;) {
        osRecvMesg(rdram, kQueue, 0, 1);
        g_run->one_way_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - g_run->sent).count());
    }
}

// A (priority 10) sends; each send is one hand-over to B and, when B blocks again, one back.
void entry_a(uint8_t* rdram, recomp_context*) {
    for (;;) {
        g_run->go.wait();
        for (int64_t i = 0; i < g_run->rounds; ++i) {
            if (g_run->gap_us != 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(g_run->gap_us));
            }
            g_run->sent = Clock::now();
            osSendMesg(rdram, kQueue, 1, 1);
        }
        g_run->done.signal();
    }
}

void entry_idle(uint8_t* rdram, recomp_context*) {
    osStartThread(rdram, kThreadB);
    osStartThread(rdram, kThreadA);
    osSetThreadPri(rdram, 0, 0);
    run_idle_loop(rdram);
}

uint8_t* g_rdram = nullptr;

void ensure_guest_threads() {
    if (g_rdram != nullptr) {
        return;
    }
    g_rdram = allocate_rdram().release();
    g_run = new HandOverRun();
    register_guest_entry_override(kEntryA, entry_a);
    register_guest_entry_override(kEntryB, entry_b);
    register_guest_entry_override(kEntryIdle, entry_idle);
    osCreateMesgQueue(g_rdram, kQueue, kMessages, 1);
    osCreateThread(g_rdram, kThreadB, 2, kEntryB, 0, 0x80300000, 20);
    osCreateThread(g_rdram, kThreadA, 1, kEntryA, 0, 0x80310000, 10);
    osCreateThread(g_rdram, kThreadIdle, 3, kEntryIdle, 0, 0x80320000, 100);
    osStartThread(g_rdram, kThreadIdle);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

void BM_GuestHandOver(benchmark::State& state) {
    ensure_guest_threads();
    std::vector<double> all;
    for (auto _ : state) {
        g_run->one_way_us.clear();
        g_run->gap_us = state.range(0);
        g_run->rounds = g_run->gap_us == 0 ? 1000 : 200;
        g_run->go.signal();
        g_run->done.wait();
        all.insert(all.end(), g_run->one_way_us.begin(), g_run->one_way_us.end());
    }
    const double median = percentile(all, 0.5);
    const double p99 = percentile(all, 0.99);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.SetItemsProcessed(static_cast<int64_t>(all.size()));
    std::printf("guest hand-over (send wakes higher-priority receiver, receiver %s): median %.2f us, p99 %.2f us "
                "over %zu\n",
                state.range(0) == 0 ? "still spinning" : "asleep", median, p99, all.size());
}
// Gap 0: back-to-back sends (the receiver is still spinning). Gap 1000 us: the receiver has gone
// to sleep in the kernel, as between the game's frames.
BENCHMARK(BM_GuestHandOver)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Wraps the steady clock and records how late each wake-up lands after its tick's due time.
class MeasuringClock final : public ViClock {
public:
    std::vector<double> lateness_us;
    std::vector<int64_t> deadlines_ns;
    int64_t now_ns() override { return steady_vi_clock().now_ns(); }
    void sleep_until_ns(int64_t deadline_ns) override {
        steady_vi_clock().sleep_until_ns(deadline_ns);
        lateness_us.push_back(static_cast<double>(now_ns() - deadline_ns) / 1000.0);
        deadlines_ns.push_back(deadline_ns);
    }
};

// The anchor: wakes at start + n/60 s through an absolute sleep until `end` and records how late
// each wake-up lands.
std::vector<double> bare_sleeper(Clock::time_point end) {
    std::vector<double> lateness_us;
    const Clock::time_point start = Clock::now();
    for (int64_t n = 1;; ++n) {
        const Clock::time_point deadline = start + std::chrono::nanoseconds(n * 1000000000 / 60);
        if (deadline >= end) break;
        const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(at / 1000000000);
        ts.tv_nsec = static_cast<long>(at % 1000000000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        lateness_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - deadline).count());
    }
    return lateness_us;
}

void BM_ViPacing(benchmark::State& state) {
    std::vector<double> lateness;
    std::vector<double> bare;
    size_t ticks = 0;
    for (auto _ : state) {
        MeasuringClock clock;
        const int64_t start_ns = clock.now_ns();
        const Clock::time_point end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(g_vi_window_s));
        const int64_t end_ns = start_ns + static_cast<int64_t>(g_vi_window_s * 1e9);
        std::vector<double> bare_run;
        std::thread anchor([&] { bare_run = bare_sleeper(end); });
        while (Clock::now() < end) {
            vi_pass(clock);
        }
        // The retraces whose time lies in the window (the first pass, due before it, and the last,
        // due after it, are not counted).
        for (const int64_t deadline : clock.deadlines_ns) ticks += deadline >= start_ns && deadline < end_ns;
        anchor.join();
        lateness.insert(lateness.end(), clock.lateness_us.begin(), clock.lateness_us.end());
        bare.insert(bare.end(), bare_run.begin(), bare_run.end());
    }
    const double p50 = percentile(lateness, 0.5);
    const double p99 = percentile(lateness, 0.99);
    const double bare_p50 = percentile(bare, 0.5);
    const double bare_p99 = percentile(bare, 0.99);
    const double rate = static_cast<double>(ticks) / (g_vi_window_s * static_cast<double>(state.iterations()));
    state.counters["p99_deviation_us"] = p99;
    state.counters["bare_p99_deviation_us"] = bare_p99;
    state.counters["p99_ratio"] = bare_p99 > 0 ? p99 / bare_p99 : 0.0;
    state.counters["ticks_per_s"] = rate;
    std::printf("VI pacing over %.1f s: %.2f ticks/s, deviation from the 60 Hz grid median %.0f us, p99 %.0f us; "
                "a bare absolute sleeper beside it: median %.0f us, p99 %.0f us\n",
                g_vi_window_s, rate, p50, p99, bare_p50, bare_p99);
}
BENCHMARK(BM_ViPacing)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const char* flag = "--vi_window_s=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            g_vi_window_s = std::atof(argv[i] + std::strlen(flag));
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Guest threads stay blocked for good; end without running static destructors under them.
    exit_process(0);
}

// Host time of one gameplay frame of a two-player game against the computer (both input steps,
// the computer thinking, every pass of the frame), over the whole-game run's synthetic stage; a
// fresh game every 600 frames. Reports the mean and the worst frame, in wall time and in the
// thread's own processor time (which a busy machine disturbs less).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include "generated/gameplay_drivers/tests/gameplay_run.h"

namespace {

double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void TwoPlayerFrame(benchmark::State& state) {
    std::unique_ptr<drivers_run::GameplayRun> run;
    int frames = 0;
    double worst = 0.0, total = 0.0, worst_cpu = 0.0, total_cpu = 0.0;
    for (auto _ : state) {
        if (frames % 600 == 0) {
            state.PauseTiming();
            run.reset();
            run = std::make_unique<drivers_run::GameplayRun>(drivers_run::RunConfig{2, 1, 0x4321});
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        const double start_cpu = thread_ms();
        run->frame();
        const double cpu = thread_ms() - start_cpu;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, ms);
        total += ms;
        worst_cpu = std::max(worst_cpu, cpu);
        total_cpu += cpu;
        ++frames;
    }
    state.counters["mean_ms"] = frames > 0 ? total / frames : 0.0;
    state.counters["worst_ms"] = worst;
    state.counters["mean_cpu_ms"] = frames > 0 ? total_cpu / frames : 0.0;
    state.counters["worst_cpu_ms"] = worst_cpu;
}
BENCHMARK(TwoPlayerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

// Figures for the computer player: the host time of one decision over a 600-frame run on a
// half-full field (every strategy and the path finder at its budget occur in the run), as mean
// and worst in thread CPU time, and one search that spends the path finder's whole budget.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

#include "generated/gameplay_field/tests/computer_run.h"

using namespace field_tests;

namespace {

// This thread's CPU time: a decision's figure without the scheduler's pauses of a shared machine.
double thread_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

}  // namespace

static void ComputerDecisionOver600Frames(benchmark::State& state) {
    double total_us = 0, worst_us = 0;
    int64_t decisions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ComputerRun run(512);
        state.ResumeTiming();
        for (int frame = 0; frame < 600; ++frame) {
            const double start = thread_us();
            run.decide();
            const double us = thread_us() - start;
            total_us += us;
            worst_us = std::max(worst_us, us);
            ++decisions;
        }
    }
    state.counters["mean_us"] = total_us / static_cast<double>(decisions);
    state.counters["worst_us"] = worst_us;
}
BENCHMARK(ComputerDecisionOver600Frames)->Iterations(3)->Unit(benchmark::kMillisecond);

static void PathFinderAtItsBudget(benchmark::State& state) {
    ComputerRun run(0);
    run.m.write_u16(0x800E9068, 0);  // no lift: the piece is not on the field
    run.m.set_cp({{kKind, 2}, {kCursorX, 2}, {kCursorY, 2}, {kCursorLayer, 1}});
    for (auto _ : state) {
        run.m.set_cp({{kAimX, 18}, {kAimY, 18}, {kAimLayer, 1}});
        run.m.run(func_800B02B4, {kComputer});
    }
}
BENCHMARK(PathFinderAtItsBudget)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

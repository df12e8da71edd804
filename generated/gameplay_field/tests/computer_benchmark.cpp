// Figures for the computer player: the host time of one decision over a 600-frame run on a
// half-full field (every strategy and the path finder at its budget occur in the run), as mean
// and worst in thread CPU time, one search that spends the path finder's whole budget, and one
// player input step.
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

// One input step with the controls on, a held direction, the gauge rising and the wobble running.
static void InputStep(benchmark::State& state) {
    ComputerRun run(0);
    run.stand_ins.set(0x8007D45C);  // the cursor sound
    run.m.write_u16(0x801033D0, 0xFFFF);
    run.m.write_f64(0x800F10B0, 30000.0);
    run.m.write_f64(0x800F10B8, 40000.0);
    run.m.set_play(9122, 1);
    run.m.set_play(9320, 3);
    run.m.set_play(9322, 2);
    run.m.write_u32(kPlay + 0x2404, 0x00010000);
    run.m.set_play(9350, 0x4000);
    run.m.set_play(9362, 100);
    run.m.write_f32(kPlay + 9368, 0.99f);
    uint32_t last = 0;
    for (auto _ : state) {
        run.m.set_play(9236, 100);
        last = run.m.run(func_800ACB94, {0x0200, last, kPlay});
    }
}
BENCHMARK(InputStep);

BENCHMARK_MAIN();

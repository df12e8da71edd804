// Cost of one audio task: a synthetic frame of 16 ADPCM voices, resampled and envelope-mixed into
// the main and auxiliary buses, folded, interleaved and saved in runs of 160 samples.
#include <benchmark/benchmark.h>

#include "audio_fixture.h"

namespace {

using vantorelium::testkit::AudioTaskFixture;

void BM_AudioTaskSixteenVoices(benchmark::State& state) {
    AudioTaskFixture fx;
    // The first frame starts every voice; the measured frames continue from the saved states.
    fx.set_commands(fx.build_synthetic_frame(16, 736, 0x180000, true));
    fx.run();
    fx.set_commands(fx.build_synthetic_frame(16, 736, 0x180000, false));
    // Each task's exit reason is checked as it comes. Not through benchmark::DoNotOptimize on a
    // variable: with GCC its in-out operand ("+m,r") lets GCC 12 at -O3 drop the store of the new
    // value once run() is inlined here, so a variable read after the loop kept its first value.
    int64_t abnormal = 0;
    for (auto _ : state) {
        if (fx.run() != 1) ++abnormal;
    }
    if (abnormal != 0) state.SkipWithError("the audio task did not end normally");
    state.SetLabel("one task: 16 voices x 736 samples");
}
BENCHMARK(BM_AudioTaskSixteenVoices)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

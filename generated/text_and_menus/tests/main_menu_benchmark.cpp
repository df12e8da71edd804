// Cost of one main-menu frame with the carousel turning and the options list open, and of one
// set-up screen frame with the name keyboard open. Real: the
// picture drawing, the matrix routines and the controller-count test; trivial stand-ins: the
// archive loaders, the model maker and drawer, the string and width routines, the transition,
// the backdrop and the sound calls. The port's option pages are not linked.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;

namespace {

void BM_MainMenuFrame(benchmark::State& state) {
    ShellBench b;
    b.install_services();
    b.stand_ins.set(0x800388BC, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 40; });
    b.stand_ins.set(0x8003FC6C);
    b.entry_size = 0x400;
    b.m.write_u32(kHeapTop, 0x80400000);
    b.m.write_u32(kFrontHeapMark, 0x80400000);
    b.m.write_u32(kDisplayListHead, 0x80600000);
    b.m.write_u8(kControllerMask, 3);
    b.lay_texts(0x800E10B8, 0x80250000, {"SINGLE", "VS", "PRACTICE", "OPTIONS", "TRAINING"});
    b.lay_texts(0x800E10E4, 0x80250100, {"SOUND", "NAMES", "RANKING", "CONTROLS", "GRAPHICS"});
    b.lay_doubles(0x800EDB58, {130.0, 130.0, 130.0, 125.0, 360.0, 3.14159265358979, 180.0, 3.14159265358979, 180.0,
                               300.0, 300.0, 3.14159265358979, 180.0, 300.0, 1.0});
    for (uint32_t phase : {0x800E1236u, 0x800E1230u, kAuxScreenPhase, kSetupScreenPhase, kTextScreenPhase,
                           kScreenPhase, 0x800E1232u, 0x800E121Eu}) {
        b.m.write_u16(phase, 0xFFFF);
    }
    b.m.write_u16(kMenuChoice, 3);
    b.m.write_u16(kGameTypeChoice, 1);
    b.m.call(func_8004C7E8);  // first frame: pictures and models loaded
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t picture = b.m.read_u32(0x800E1014 + 4 * k);
        if (picture != 0) b.lay_picture(picture, 32, 16);
    }
    b.m.write_u16(kTransitionState, 1);
    b.m.write_u16(kTextFadeLevel, 255);
    b.m.write_u16(kTextFadeTarget, 255);
    b.m.write_u32(kScreenRetraces, 100);
    b.m.write_u32(kScreenClock, 100);
    b.m.write_u16(0x800E1244, 1);
    for (auto _ : state) {
        b.m.write_u32(kDisplayListHead, 0x80600000);
        b.m.write_f32(0x8010269C, 180.0f);  // turning
        b.m.write_u32(kScreenRetraces, b.m.read_u32(kScreenRetraces) + 2);
        b.stand_ins.forget_calls();
        b.m.call(func_8004C7E8);
    }
    state.counters["strings"] = static_cast<double>(b.stand_ins.calls_of(0x80038478).size());
}
BENCHMARK(BM_MainMenuFrame);

void BM_SetupFrameWithKeyboard(benchmark::State& state) {
    ShellBench b;
    b.install_services();
    b.stand_ins.set(0x800388BC, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 7; });
    for (uint32_t a : {0x8003FC6Cu, 0x800656C8u, 0x80066854u, 0x80065D74u, 0x80065660u}) b.stand_ins.set(a);
    b.m.write_u32(kHeapTop, 0x80400000);
    b.m.write_u32(kFrontHeapMark, 0x80400000);
    b.m.write_u32(kDisplayListHead, 0x80600000);
    b.m.write_u8(kSlotPorts, 0);
    b.m.write_u8(kPlayerStyles, 1);
    for (uint32_t phase : {0x800E1234u, kInnerScreenPhase, 0x800E1232u}) b.m.write_u16(phase, 0xFFFF);
    std::vector<std::string> rows(18, "ABCDEFGH");
    rows[8] = rows[17] = "\")x_.,!?";
    b.lay_texts(0x800E1160, 0x80250000, rows);
    b.m.write_cstring(0x800E0784, "PLAYER");
    b.m.call(func_8004127C);  // first frame
    for (uint32_t k = 0; k < 40; ++k) {
        const uint32_t picture = b.m.read_u32(0x800E1018 + 4 * k);
        if (picture != 0) b.lay_picture(picture, 32, 16);
    }
    b.m.write_u16(kTransitionState, 1);
    b.m.write_u16(kTextFadeLevel, 255);
    b.m.write_u16(kTextFadeTarget, 255);
    b.m.write_u32(kScreenRetraces, 100);
    b.m.write_u32(kScreenClock, 100);
    b.m.write_u16(kSetupScreenPhase, 2);
    b.m.write_u16(kMenuChoiceC, 12);
    b.m.call(func_8004127C);  // the style's models are loaded
    for (auto _ : state) {
        b.m.write_u32(kDisplayListHead, 0x80600000);
        b.m.write_u32(kScreenRetraces, b.m.read_u32(kScreenRetraces) + 2);
        b.stand_ins.forget_calls();
        b.m.call(func_8004127C);
    }
    state.counters["strings"] = static_cast<double>(b.stand_ins.calls_of(0x80038478).size());
}
BENCHMARK(BM_SetupFrameWithKeyboard);

}  // namespace

BENCHMARK_MAIN();

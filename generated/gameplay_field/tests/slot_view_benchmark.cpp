// Figure for the piece slot view: one view step of a player whose four slots (0, 1, 2 and 9) each
// hold a full 3 x 3 piece with every face shown, the face emitters replaced by empty doubles so
// that the figure is the slot code's own (matrices, fades, corner walk, display list).
#include <benchmark/benchmark.h>

#include "generated/testing/gameplay_bench.h"
#include "runtime/guest_stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kRec = 0x80110220;
constexpr uint32_t kDisplayListHead = 0x800F22B4;
constexpr uint32_t kList = 0x80700000;
constexpr uint32_t kVertices = 0x80780000;
constexpr uint32_t kBlock = 0x80600000;
constexpr uint32_t kPiece = 0x80500000;
constexpr uint32_t kFaces[5] = {0x8009C330, 0x8009CA98, 0x8009CE38, 0x8009D1D4, 0x8009D570};
constexpr int kSlots[4] = {0, 1, 2, 9};

uint32_t slot(int n) { return kRec + 0x21D8 + 16 * n; }

}  // namespace

static void SlotViewWithFourFullPieces(benchmark::State& state) {
    GameplayMachine m(false);
    for (const uint32_t f : kFaces) register_guest_stand_in(f, [](uint8_t*, recomp_context*) {});
    m.write_u16(0x800E23B4, 255);  // scene fade
    m.write_u16(0x800E44A8, 1);    // game mode
    m.write_u16(0x8015D980, 1);    // one player
    m.write_u16(kRec + 9138, 1);
    m.write_u16(0x801317C2, 300);  // no slot shows the model kind
    m.write_u16(0x8016153C, 15);
    m.write_u32(0x8014CBC8 + 4 * 5, kPiece);
    m.write_u16(kPiece + 2, 12);
    m.write_u8(kPiece + 6, 3);
    m.write_u8(kPiece + 7, 3);
    for (int i = 0; i < 9; ++i) {
        m.write_u16(kPiece + 10 + 2 * i, static_cast<uint16_t>(i + 1));
        m.write_u8(kPiece + 1848 + i, 0x1F);
    }
    for (int n = 0; n < 10; ++n) m.write_u16(kRec + 0x2374 + 2 * n, 0xFFFF);
    for (const int n : kSlots) {
        m.write_u16(kRec + 0x2374 + 2 * n, 5);
        m.write_u16(0x800E6DA8 + 2 * n, 255);
        for (int k = 0; k < 3; ++k) m.write_f32(kRec + 0x22F0 + 12 * n + 4 * k, 0.5f);
    }
    for (auto _ : state) {
        m.write_u32(kDisplayListHead, kList);
        for (const int n : kSlots) m.write_f32(slot(n) + 12, 200.0f);  // slot 9 empties within four steps
        m.write_u16(kRec + 0x2374 + 2 * 9, 5);
        m.set_args({kBlock, kVertices});
        m.call(func_800A5BB4);
        benchmark::DoNotOptimize(m.read_u32(kDisplayListHead));
    }
    clear_guest_stand_ins();
    state.counters["commands"] = static_cast<double>((m.read_u32(kDisplayListHead) - kList) / 8);
}
BENCHMARK(SlotViewWithFourFullPieces)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

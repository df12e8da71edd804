// Cost of the scheduler's retrace handling with nothing to start and three clients, of a save
// request on a 512-byte image with one changed block, of decoding a 100 KiB asset packed with S
// then D, of pass A on 100,000 bytes, and of drawing a scene of 32 nodes with 4 lights, 3 groups,
// 64 textured materials and about 2,000 triangles. No guest thread switches: the calling thread stands
// for the running game thread.
#include <benchmark/benchmark.h>

#include <random>

#include "generated/guest_globals.h"
#include "generated/system_layer/tests/asset_encoder.h"
#include "generated/system_layer/tests/scene_writer.h"
#include "generated/testing/guest_machine.h"
#include "runtime/message_queue.h"
#include "runtime/rdram.h"
#include "runtime/recomp.h"
#include "runtime/threads.h"
#include "vantorelium/guest_functions.h"

namespace {

// The two queues embedded in this block are packed end to end. The one at +64 has a 24-byte
// header, so its buffer starts at +88, and its eight 4-byte messages end at +120, where the second
// header begins. A larger message count for the first queue would run into the second.
constexpr uint32_t kSched = 0x800FDEF0;
constexpr uint32_t kClientQueues[3] = {0x80202000, 0x80202100, 0x80202200};

// Bare guest memory plus one register set for calling translated routines directly. Every
// benchmark that uses it builds its own, so no guest state carries over from one run to the next.
struct Machine {
    vantorelium::RdramPtr image = vantorelium::allocate_rdram();
    recomp_context ctx{};
    uint8_t* rdram() { return image.get(); }
    // Also puts the stack pointer back at a fixed top, so each call starts from the same stack.
    // Only a0 is loaded; a routine with more arguments needs a1 and up set by the caller.
    void args(uint32_t a0) {
        ctx.gpr[reg::sp] = sx32(0x80380000u);
        ctx.gpr[reg::a0] = sx32(a0);
    }
};

void RetraceWithNothingToStart(benchmark::State& state) {
    vantorelium::mark_calling_thread_as_game_thread();
    Machine m;
    vantorelium::osCreateMesgQueue(m.rdram(), kSched + 64, kSched + 88, 8);
    vantorelium::osCreateMesgQueue(m.rdram(), kSched + 120, kSched + 144, 8);
    for (int i = 0; i < 3; ++i) {
        vantorelium::osCreateMesgQueue(m.rdram(), kClientQueues[i], kClientQueues[i] + 0x20, 8);
        m.ctx.gpr[reg::a0] = sx32(kSched);
        // Each client gets its own 8-byte record, at 0x80100180, 0x80100188 and 0x80100190.
        m.ctx.gpr[reg::a1] = sx32(0x80100180u + 8u * static_cast<uint32_t>(i));
        m.ctx.gpr[reg::a2] = sx32(kClientQueues[i]);
        func_800286A8(m.rdram(), &m.ctx);
    }
    for (auto _ : state) {
        m.args(kSched);
        func_80028964(m.rdram(), &m.ctx);
        state.PauseTiming();
        // Word +8 of a queue is its count of waiting messages. Nothing receives from these queues,
        // so zeroing the count stands in for the clients, and it is done with the clock stopped to
        // keep it out of the result.
        for (uint32_t q : kClientQueues) mem_write_u32(m.rdram(), guest_addr(q + 8), 0);  // room again
        state.ResumeTiming();
    }
}
BENCHMARK(RetraceWithNothingToStart);

void SaveRequestWithOneChangedBlock(benchmark::State& state) {
    vantorelium::mark_calling_thread_as_game_thread();
    Machine m;
    constexpr uint32_t kImage = 0x80200000;
    vantorelium::osCreateMesgQueue(m.rdram(), 0x800FAC68, 0x800FAC80, 16);
    mem_write_u32(m.rdram(), guest_addr(guest_globals::kEepromPresent), 1);
    uint8_t value = 0;
    for (auto _ : state) {
        // Byte 3 of the 8-byte block 5, image offset 43. The value is raised before each write and
        // wraps from 255 to 0, so it differs from the one written the time before and the block
        // counts as changed on every iteration.
        mem_write_u8(m.rdram(), guest_addr(kImage + 5 * 8 + 3), ++value);
        m.args(kImage);
        func_80029780(m.rdram(), &m.ctx);
        mem_write_u32(m.rdram(), guest_addr(0x800FAC68 + 8), 0);  // the request queue has room again
    }
}
BENCHMARK(SaveRequestWithOneChangedBlock);

// Decoded bytes per second appear as "bytes_per_second".
void DecodeWindowThenDelta(benchmark::State& state) {
    Machine m;
    // The fixed seed makes the same input on every run, so timings can be compared.
    std::mt19937 rng(5);
    asset_encoder::Bytes data;
    while (data.size() < 100 * 1024) {
        if (rng() % 3 == 0 && data.size() > 64) {
            // The size is above 64 here, so going back 1 to 60 bytes cannot pass the start of the
            // data.
            const size_t from = data.size() - 1 - rng() % 60;
            // The bound draws a new random number at each step, so a copy is 4 to 15 bytes long
            // with short ones favoured. A source close to the end runs on into bytes this same
            // copy has just added.
            for (size_t k = 0; k < 4 + rng() % 12; ++k) data.push_back(data[from + k]);
        } else {
            data.push_back(static_cast<uint8_t>(rng() % 16));
        }
    }
    // The last copy can overshoot by up to 14 bytes; this trims the data to exactly 102,400.
    data.resize(100 * 1024);
    const asset_encoder::Bytes packed = asset_encoder::pack("SD", data);
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t k = 0; k < packed.size(); ++k) mem_write_u8(m.rdram(), guest_addr(0x80000400u + static_cast<uint32_t>(k)), packed[k]);
        m.args(0x80000400);
        m.ctx.gpr[reg::a1] = sx32(0x80200000u);
        state.ResumeTiming();
        func_80081BE8(m.rdram(), &m.ctx);
    }
    // The routine returns the decoded size in v0. Only the last iteration's value is looked at,
    // which is enough to keep a broken decode from being reported as a speed.
    if (static_cast<size_t>(m.ctx.gpr[reg::v0]) != data.size()) state.SkipWithError("wrong decoded size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(DecodeWindowThenDelta)->Unit(benchmark::kMillisecond);

void AdaptiveDeltaPass(benchmark::State& state) {
    Machine m;
    // The 16 index entries fill 64 bytes, so the step table of 89 words follows directly at
    // 0x800E2930. The cast keeps the bits of a negative entry.
    for (int i = 0; i < 16; ++i) mem_write_u32(m.rdram(), guest_addr(0x800E28F0u + 4u * i), static_cast<uint32_t>(asset_encoder::kAdpcmIndexTable[i]));
    for (int i = 0; i < 89; ++i) mem_write_u32(m.rdram(), guest_addr(0x800E2930u + 4u * i), static_cast<uint32_t>(asset_encoder::kAdpcmStepTable[i]));
    std::mt19937 rng(9);
    for (uint32_t k = 0; k < 100000; ++k) mem_write_u8(m.rdram(), guest_addr(0x80100000u + k), static_cast<uint8_t>(rng()));
    for (auto _ : state) {
        mem_write_u32(m.rdram(), guest_addr(0x8010FDB0), 0x80100000u);
        mem_write_u32(m.rdram(), guest_addr(0x8010FDBC), 0x80200000u);
        // This word goes in as the input size and comes out as the output size, so it has to be
        // set again before every pass.
        mem_write_u32(m.rdram(), guest_addr(0x8010FDB4), 100000u);
        m.args(0);
        func_80080FF4(m.rdram(), &m.ctx);
    }
    // Each input byte holds two 4-bit codes and each code becomes a 16-bit sample, so 100,000
    // bytes give 400,000.
    if (mem_read_u32(m.rdram(), guest_addr(0x8010FDB4)) != 400000u) state.SkipWithError("wrong output size");
}
BENCHMARK(AdaptiveDeltaPass)->Unit(benchmark::kMillisecond);

// Lays mesh group `g` at `at`: 11 records of two materials each, 22 textured materials (every
// fourth tinted by the lights), each with one block of two batches of 16 triangles.
void lay_bench_group(vantorelium::testkit::GuestMachine& m, uint32_t at, int g) {
    m.write_u32(at + 0x00, 0x3C);
    m.write_u32(at + 0x04, 0x400);
    m.write_u32(at + 0x08, 0x1000);
    m.write_u32(at + 0x0C, 0x2000);
    m.write_u32(at + 0x10, 0x3000);
    m.write_u32(at + 0x14, 0x8000);
    for (uint32_t r = 0; r < 11; ++r) {  // 12 bytes each: n = 2 with padding
        const uint32_t rec = at + 0x40 + 12 * r;
        m.write_u16(rec + 4, 2);
        // Record r names materials 2r and 2r + 1, so the 11 records together use each of the 22
        // materials once.
        m.write_u16(rec + 6, static_cast<uint16_t>(2 * r));
        m.write_u16(rec + 8, static_cast<uint16_t>(2 * r + 1));
    }
    m.write_u32(at + 0x400, 22);
    for (uint32_t k = 0; k < 22; ++k) {
        const uint32_t mat = at + 0x500 + 0x20 * k;
        // Offsets count from the material table at +0x400, not from the group: material 0 at
        // +0x500 is stored as 0x100, material 1 as 0x120.
        m.write_u32(at + 0x404 + 4 * k, mat - (at + 0x400));
        m.write_bytes(mat, {static_cast<uint8_t>(40 + k), static_cast<uint8_t>(g * 30), 200, 255,
                            static_cast<uint8_t>(0x04 | 0x01 | (k % 4 == 0 ? 0x08 : 0) | (k % 2 ? 0x20 : 0)), 1});
        m.write_u16(mat + 6, 1);
        m.write_u16(mat + 8, 4);
        // Cycles through the four 8-byte entries laid at +0x3000 below, so the index stays in
        // range.
        m.write_u16(mat + 10, static_cast<uint16_t>(k % 4));
        m.write_u16(mat + 12, 1);
        m.write_u16(mat + 14, 0);
    }
    for (uint32_t t = 0; t < 4; ++t) {
        const uint32_t e = at + 0x3000 + 8 * t;
        m.write_bytes(e, {0, 1, 32, 32});
        m.write_u32(e + 4, 0x100);
    }
    // Relative to +0x1000, which puts the block at +0x1010.
    m.write_u16(at + 0x1000, 0x10);
    const uint32_t block = at + 0x1010;
    m.write_u16(block, 2);
    // The 4 bytes of header, 12 and 6 that come before the 48 bytes written last, which therefore
    // start at block + 22. Changing the length of either list means changing this sum.
    m.write_u16(block + 2, 4 + 12 + 6);
    m.write_bytes(block + 4, {0, 0, 0, 16, 16, 1, 0, 16, 0, 16, 16, 0});
    m.write_bytes(block + 16, {1, 3, 0, 0x10, 0, 0x20});
    for (uint32_t k = 0; k < 48; ++k) m.write_u8(block + 22 + k, static_cast<uint8_t>(0x12 + k));
}

void DrawScene(benchmark::State& state) {
    vantorelium::mark_calling_thread_as_game_thread();
    vantorelium::testkit::GuestMachine m;
    constexpr uint32_t kScene = 0x80200000, kGroups = 0x80210000, kList = 0x8023F000, kBuffer = 0x80240000;
    m.write_u32(0x800DFD34, 0x80390000);
    m.write_f64(0x800EBEE8, 1.0);
    for (uint32_t k : {0x800EBEF0u, 0x800EBEF8u, 0x800EBF00u, 0x800EBF38u}) m.write_f64(k, 255.0);
    // Pi / 180, the factor from degrees to radians.
    for (uint32_t k = 0x800EBF08; k <= 0x800EBF40; k += 8) m.write_f64(k, 0.017453292519943295);
    // Coefficients of a sine polynomial, close to 1/9!, -1/7!, 1/5! and -1/3!. They are stored
    // downwards from each base, so the highest power has the highest address.
    const double poly[4] = {2.605780637968037e-06, -1.980840831726239e-04, 8.333066246082155e-03, -0.16666659550427756};
    for (uint32_t base : {0x800F1240u, 0x800F1290u}) {
        for (int k = 0; k < 4; ++k) m.write_f64(base - 8 * k, poly[k]);
    }
    for (uint32_t base : {0x800F1248u, 0x800F1298u}) {
        // 1/pi, then pi split into a large part and a small remainder, so that multiples of pi can
        // be subtracted with little rounding error.
        m.write_f64(base, 0.3183098861837907);
        m.write_f64(base + 8, 3.1415926218032837);
        m.write_f64(base + 16, 3.178650954705639e-08);
    }
    for (int g = 0; g < 3; ++g) {
        lay_bench_group(m, kGroups + 0x8000 * static_cast<uint32_t>(g), g);
        m.write_u32(kList + 4 * static_cast<uint32_t>(g), kGroups + 0x8000 * static_cast<uint32_t>(g));
    }
    scene_writer::Scene s;
    s.length = 1000000;
    s.camera[2] = -300.0f;
    s.camera_vector = {2, 120, {}, {{(1u << 3) | (1u << 0), 120, 1, {0.5f, 0.25f}}}};
    for (int l = 0; l < 4; ++l) {
        scene_writer::Light light;
        light.angles[0] = 30.0f * static_cast<float>(l);
        light.colour[1] = static_cast<uint8_t>(60 * l);
        s.lights.push_back(light);
    }
    for (int i = 0; i < 32; ++i) {
        scene_writer::Node n;
        // As 3 and 11 share no factor, the 32 nodes get 32 different pairs of group and mesh. With
        // two materials each and 32 triangles per material, that makes 64 materials and 2,048
        // triangles.
        n.group = static_cast<uint16_t>(i % 3);
        n.mesh = static_cast<uint16_t>(i % 11);
        n.values[9] = 0.0f;
        n.values[0] = static_cast<float>(i);
        n.vector = {static_cast<uint32_t>(i == 0 ? 0x12 : 2), 60, {}, {{(1u << 3) | (1u << 4) | (1u << 1), 60, 1, {1.0f, 0.5f, 0.1f}}}};
        if (i < 4) {  // a three-level tree: 0 -> 1..3 -> 4..31
            for (int c = 1 + 3 * i; c <= 3 * i + 3 && c < 32; ++c) {
                if (i == 0 || c >= 4) n.children.push_back(static_cast<uint32_t>(c));
            }
        }
        s.nodes.push_back(n);
    }
    s.nodes[0].children = {1, 2, 3};
    // The loop above has already given nodes 1 to 3 the children 4 to 12. They are emptied before
    // the leaves are dealt out again, or those nodes would appear twice in the tree.
    s.nodes[1].children.clear();
    s.nodes[2].children.clear();
    s.nodes[3].children.clear();
    // Deals the 28 leaves round in turn: node 2 receives ten, nodes 1 and 3 nine each.
    for (uint32_t c = 4; c < 32; ++c) s.nodes[1 + (c % 3)].children.push_back(c);
    scene_writer::lay_scene(m, kScene, s);
    // The fifth argument of the set-up call, which the guest calling convention passes on the
    // stack at sp + 16.
    m.set_stack_word(16, 0x8023F800);
    m.set_args({kBuffer, kScene, kList, 3});
    m.call(func_8002CF70);
    const uint64_t stack = m.gpr(reg::sp);
    for (auto _ : state) {
        // Rewinds the pointer to the next free 8-byte drawing command. Without this each draw
        // would append to the one before and the list would grow through guest memory.
        mem_write_u32(m.rdram(), guest_addr(0x800F22B4), 0x80300000u);
        m.set_gpr64(reg::sp, static_cast<int64_t>(stack));
        m.set_args({kBuffer, 1, 0, 0});
        m.call(func_8002D93C);
    }
    // The pointer was rewound before every draw, so this counts the last draw alone; an end at
    // 0x80301000, for example, would mean 512 commands.
    const uint32_t commands = (mem_read_u32(m.rdram(), guest_addr(0x800F22B4)) - 0x80300000u) / 8;
    state.counters["commands"] = commands;
}
BENCHMARK(DrawScene)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Cost of the sound driver's own work, the synthesiser and the audio microcode left out (their
// calls are empty stand-ins): one audio frame (the frame build, the three music handlers with 16
// voices each on dense events and the effect handler with 8 busy channels), and one instrument
// load of a 64 KiB sample (copy, unpack, convert, pad).
#include <benchmark/benchmark.h>

#include "generated/guest_globals.h"
#include "generated/system_layer/tests/asset_encoder.h"
#include "generated/testing/guest_machine.h"
#include "runtime/guest_stand_ins.h"
#include "runtime/message_queue.h"
#include "runtime/recomp.h"
#include "runtime/threads.h"
#include "vantorelium/guest_functions.h"

namespace {

using asset_encoder::Bytes;
using vantorelium::testkit::GuestMachine;

// Index p picks a player here and its voice array and table in the next two lists, so the three
// lists must keep the same order. The players lie 0x1598 bytes apart, while the gaps in the other
// two lists are uneven.
constexpr uint32_t kPlayers[3] = {0x80107290, 0x80108828, 0x80109DC0};
constexpr uint32_t kVoiceArrays[3] = {0x8010C6C8, 0x8010EA48, 0x8010D888};
constexpr uint32_t kTables[3] = {0x8010B7C8, 0x8010DB48, 0x8010ED08};
constexpr uint32_t kEffectPlayer = 0x8010B358;
constexpr uint32_t kGlobals = 0x80300000;

void empty_synthesiser() {
    for (uint32_t f : {0x800D5390u, 0x800D55F0u, 0x800D56E0u, 0x800D5560u, 0x800D5110u, 0x800D5248u, 0x800D05A8u}) {
        register_guest_stand_in(f, [](uint8_t*, recomp_context*) {});
    }
    // Here v0 is set to 0, so that the caller gets a fixed result instead of whatever the register
    // last held.
    register_guest_stand_in(0x800D06B0, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 0; });
}

// Puts the stack pointer back before each call, so every call starts on the same stack. It grows
// down from 0x80380000, above the data that the benchmarks lay out.
void call(GuestMachine& m, recomp_func_t fn, std::initializer_list<uint32_t> args) {
    m.set_args(args);
    m.set_gpr(reg::sp, 0x80380000);
    m.call(fn);
}

void AudioFrameOfTheDriver(benchmark::State& state) {
    vantorelium::mark_calling_thread_as_game_thread();
    empty_synthesiser();
    GuestMachine m;
    for (uint32_t q : {0x80104B10u, 0x80104B48u}) vantorelium::osCreateMesgQueue(m.rdram(), q, q + 0x18, 8);
    vantorelium::osCreateMesgQueue(m.rdram(), 0x80104B80, 0x80104B28, 8);
    m.write_u32(guest_globals::kSynthGlobals, kGlobals);
    m.write_u32(0x800E28E0, 40000);
    m.write_f64(0x800EE440, 3.0e6);
    m.write_f64(0x800EE448, 1.0);
    m.write_u32(0x800E2860, 16000);

    // Music: every voice gets pitch, velocity, pan and a note on every tick.
    Bytes events;
    // 4000 groups of 5 bytes make 20000 bytes, the number stored at +0x1574 below. One group per
    // voice means that a tick takes 16 x 5 = 80 bytes from each player's stream.
    for (int k = 0; k < 4000; ++k) {
        for (uint8_t b : {uint8_t{0x72}, uint8_t{0x34}, uint8_t{0x12}, static_cast<uint8_t>(k & 0x7F), uint8_t{0x80}}) events.push_back(b);
    }
    const Bytes packed = asset_encoder::literal_runs(events);
    for (int p = 0; p < 3; ++p) {
        const uint32_t player = kPlayers[p];
        m.write_u32(player + 0x14, kGlobals);
        m.write_u32(player + 0x438, kTables[p]);
        m.write_u32(player + 0x43C, kVoiceArrays[p]);
        m.write_u32(player + 0x440, 16);
        // Song set-up stores the stream length in this field. The largest positive value keeps the
        // end of the song out of reach of the measured frames.
        m.write_u32(player + 0x44C, 0x7FFFFFFF);
        m.write_u32(player + 0x1574, 20000);
        m.write_u16(player + 0x1578, 0x4000);
        m.write_u8(player + 0x450, 1);
        m.write_u8(player + 0x158A, 1);
        const uint32_t data = 0x80200000 + 0x10000 * p;
        m.write_bytes(data, packed);
        // The decoder state at +0x454 has to be set up on the packed stream first, because
        // func_80079B0C then fills the player's ring buffer through it.
        call(m, func_80079660, {data, player + 0x454});
        call(m, func_80079B0C, {player});
    }
    // Effects: eight busy channels, each slot a note with pitch and volume on every tick.
    call(m, func_8007BDCC, {kEffectPlayer, 0, 16});
    m.write_u32(kEffectPlayer + 0x88, 1);
    Bytes effect_events;
    for (int k = 0; k < 4000; ++k) {
        for (uint8_t b : {uint8_t{0x62}, uint8_t{0x00}, uint8_t{0x30}, uint8_t{0x40}}) effect_events.push_back(b);
    }
    m.write_bytes(0x80240000, effect_events);
    // The eight channels share one stream of 4000 x 4 = 16000 bytes, but each 36-byte record has
    // its own read position at +0x08 and end at +0x0C.
    for (int c = 0; c < 8; ++c) {
        const uint32_t channel = kEffectPlayer + 0x110 + 36 * c;
        m.write_u32(kEffectPlayer + 0x20 + 4 * c, 10);
        m.write_u32(channel + 0x08, 0x80240000);
        m.write_u32(channel + 0x0C, 0x80240000 + static_cast<uint32_t>(effect_events.size()));
        m.write_u32(channel + 0x18, static_cast<uint32_t>(effect_events.size()));
    }
    for (int k = 0; k < 16; ++k) m.write_u16(0x80104C10 + 12 * k + 10, 32000);

    // The frame: the synthesiser's frame builder calls the four clients and writes commands.
    register_guest_stand_in(0x800D06E8, [](uint8_t* rdram, recomp_context* ctx) {
        // The arguments are saved first, since the handlers run on the same context and a0 is
        // overwritten for each of them.
        const int64_t count = ctx->gpr[reg::a1];
        const int64_t list = ctx->gpr[reg::a0];
        const int64_t sp = ctx->gpr[reg::sp];
        for (uint32_t p : kPlayers) {
            ctx->gpr[reg::a0] = sx32(p);
            func_8007B124(rdram, ctx);
        }
        ctx->gpr[reg::a0] = sx32(kEffectPlayer);
        func_8007D620(rdram, ctx);
        ctx->gpr[reg::sp] = sp;
        // Reports 100 commands through the count pointer and returns the list end, 100 x 8 = 800
        // bytes on. With a count of 0 the frame would send no task.
        sw(rdram, count, 100);
        ctx->gpr[reg::v0] = addiu(list, 800);
    });
    m.write_u32(0x80104CD0, 0x80280000);
    m.write_u32(0x80104CD4, 0x80290000);
    m.write_u32(0x80106F68, 672);
    m.write_u32(0x80106F64, 656);
    m.write_u32(0x800FE178, 0x802A0000);
    vantorelium::osCreateMesgQueue(m.rdram(), 0x802A0000, 0x802A0020, 8);
    constexpr uint32_t kInfo = 0x802B0000;
    m.write_u32(kInfo, 0x802C0000);
    call(m, func_8007ED88, {kInfo, 0});
    // Checks one untimed frame before measuring: v0 is 1 when a task was sent, the scheduler queue
    // then holds one message, and the last music player has consumed its 80 event bytes.
    if (m.v0() != 1 || m.read_u32(kPlayers[2] + 0x1568) != 16 * 5 || m.read_u32(0x802A0000 + 8) != 1) {
        state.SkipWithError("the frame did not run every handler");
        return;
    }
    m.write_u32(0x802A0000 + 8, 0);
    for (auto _ : state) {
        call(m, func_8007ED88, {kInfo, 0});
        state.PauseTiming();
        m.write_u32(0x802A0000 + 8, 0);  // the scheduler took the task
        // Clears the event counts that the frame advanced, outside the timed part, so that they do
        // not grow with the number of iterations.
        for (uint32_t p : kPlayers) {
            m.write_u32(p + 0x1568, 0);
            m.write_u8(p + 0x1582, 0);
        }
        for (int c = 0; c < 8; ++c) {
            const uint32_t channel = kEffectPlayer + 0x110 + 36 * c;
            // A channel with fewer than 64 bytes left, or 16 events, goes back to the start of the
            // stream, so it stays busy however long the benchmark runs.
            if (m.read_u32(channel + 0x08) + 64 > m.read_u32(channel + 0x0C)) m.write_u32(channel + 0x08, 0x80240000);
        }
        state.ResumeTiming();
    }
    clear_guest_stand_ins();
}
BENCHMARK(AudioFrameOfTheDriver)->Unit(benchmark::kMicrosecond);

void InstrumentLoadOf64KiB(benchmark::State& state) {
    vantorelium::mark_calling_thread_as_game_thread();
    register_guest_stand_in(0x80033470, [](uint8_t*, recomp_context*) {});
    GuestMachine m;
    vantorelium::osCreateMesgQueue(m.rdram(), 0x800FAB80, 0x800FAB98, 8);
    Bytes sample(0x10000);
    // k * 13 repeats every 256 bytes as a byte, but k >> 7 changes every 128, so neighbouring
    // blocks differ. The whole pattern repeats after 32768 bytes.
    for (size_t k = 0; k < sample.size(); ++k) sample[k] = static_cast<uint8_t>((k * 13) ^ (k >> 7));
    asset_encoder::Cartridge cartridge;
    cartridge.lay(0x1DC6C0, asset_encoder::rom_archive({asset_encoder::pack("D", sample)}));
    cartridge.set_rom_view();
    constexpr uint32_t kPlayer = 0x80107290;
    m.write_u32(kPlayer + 0x438, 0x8010B7C8);
    m.write_u32(kPlayer + 0x43C, 0x8010C6C8);
    m.write_u8(kPlayer + 0x41D, 1);
    m.write_u32(kPlayer + 0x18, 0x10000);      // length in samples
    m.write_u32(kPlayer + 0x18 + 4, 0x100);    // loop start
    m.write_u32(kPlayer + 0x18 + 8, 0xFF00);   // loop end
    m.write_u16(kPlayer + 0x18 + 12, 4);       // 8-bit, looped: converted to 16 bits
    for (auto _ : state) {
        // A load advances the area pointer and the load state, so they are put back each time: the
        // area's start, the pending flag, a delay of 1, which lets this very call load, and
        // instrument 0.
        m.write_u32(kPlayer + 0x1570, 0x80300000);
        m.write_u8(kPlayer + 0x156C, 1);
        m.write_u8(kPlayer + 0x156D, 1);
        m.write_u8(kPlayer + 0x156E, 0);
        call(m, func_8007A088, {kPlayer});
    }
    clear_guest_stand_ins();
}
BENCHMARK(InstrumentLoadOf64KiB)->Unit(benchmark::kMillisecond);

}  // namespace

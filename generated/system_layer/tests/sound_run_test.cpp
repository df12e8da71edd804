// The sound driver on the real runtime: guest threads, message queues, the synthesiser, the audio
// interface and the translated audio microcode. A game thread sets the driver up from a synthetic
// cartridge and asks player 0 to play; a stand-in scheduler thread sends 120 retraces and runs
// each audio task through the microcode (with the test's own task hand-over, so the microcode's
// build digest does not matter). The note must come out of the audio interface as sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <vector>

#include "generated/rsp/audio_rsp.h"
#include "generated/rsp/tests/audio_fixture.h"
#include "generated/system_layer/tests/asset_encoder.h"
#include "runtime/callbacks.h"
#include "runtime/message_queue.h"
#include "runtime/rdram.h"
#include "runtime/recomp.h"
#include "runtime/rsp/rsp.h"
#include "runtime/tests/scenario.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;
using asset_encoder::Bytes;

namespace {

constexpr uint32_t kPlayer0 = 0x80107290, kVoices0 = 0x8010C6C8;
constexpr uint32_t kSchedulerQueue = 0x80390000, kGoQueue = 0x80390040, kParkQueue = 0x80390080;
constexpr uint32_t kRetraceRecord = 0x803900C0;
constexpr int kRetraces = 120;

struct Output {
    std::mutex mutex;
    std::vector<uint32_t> frames;  // stereo samples per buffer
    size_t nonzero = 0;            // non-zero 16-bit samples over all buffers
    int loudest = 0;
    uint32_t rate = 0;
};
Output& output() {
    static Output o;
    return o;
}

void put_u16(uint8_t* rdram, uint32_t address, uint16_t v) { mem_write_u16(rdram, guest_addr(address), v); }
void put_f64(uint8_t* rdram, uint32_t address, double v) {
    mem_write_u64(rdram, guest_addr(address), std::bit_cast<uint64_t>(v));
}

// The data-image values the driver and the synthesiser read, with synthetic contents.
void lay_data_image(uint8_t* rdram) {
    mem_write_u32(rdram, guest_addr(0x800E28E0), 32000);  // start rate
    mem_write_u32(rdram, guest_addr(0x800E2860), 16000);  // effect tick interval
    mem_write_u8(rdram, guest_addr(0x800DF770), 1);        // a controller is present
    put_f64(rdram, 0x800EE440, 3579.0 * 32000.0);          // period 4000 plays at ratio 1
    put_f64(rdram, 0x800EE448, 1.0);
    put_f64(rdram, 0x800F1190, 1000000.0);  // the synthesiser's times are microseconds
    put_f64(rdram, 0x800F1198, 1000000.0);
    // Pan table, full at entry 0 and silent at 127: pan 0 is hard left and effect mix 0 all dry
    // (the effect's gain below is 0, so a table the other way round leaves every voice silent).
    for (int i = 0; i < 128; ++i) {
        put_u16(rdram, 0x800DF5C0 + 2 * i, static_cast<uint16_t>(std::lround(32767 * std::cos(i / 127.0 * std::numbers::pi / 2))));
    }
    for (int j = 0; j < 8; ++j) put_f64(rdram, 0x800DF6C0 + 8 * j, std::log2((8.0 + j) / 16.0));
    put_f64(rdram, 0x800EAF88, 1073741824.0 / 100.0);
    put_f64(rdram, 0x800EAF90, 65536.0);
    put_f64(rdram, 0x800F1348, 1.99996);
    mem_write_u32(rdram, guest_addr(0x800F1350), std::bit_cast<uint32_t>(1.99996f));
    put_f64(rdram, 0x800F1318, 2.0);
    put_f64(rdram, 0x800F1500, 4.0);
    // Effect type 1: one delay section of 640 samples in a line of 4096.
    const uint32_t effect[] = {1, 0x1000, 0, 0x280, 0x2000, 0x2000, 0, 0, 0, 0};
    for (uint32_t k = 0; k < std::size(effect); ++k) mem_write_u32(rdram, guest_addr(0x800EAB60 + 4 * k), effect[k]);
    lay_audio_data_segment([rdram](uint32_t offset, uint16_t value) { put_u16(rdram, 0x800F1D70 + offset, value); });
}

// Song 0: two voices, one looped instrument; voice 0 starts a note, voice 1 waits.
Bytes song_zero() {
    Bytes events = {0x62, 0xA0, 0x0F, 100, 0xFF};
    events.resize(512, 0x80);
    const Bytes packed = asset_encoder::literal_runs(events);
    Bytes s = {'S', 'O', 'N', 'G', 2, 1};
    const uint32_t length = static_cast<uint32_t>(packed.size() + 4);
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<uint8_t>(length >> (8 * k)));
    for (int k = 0; k < 4; ++k) s.push_back(0);
    for (uint32_t w : {100u, 10u, 90u}) {
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<uint8_t>(w >> (8 * k)));
    }
    for (uint8_t b : {0, 0, 0, 0}) s.push_back(b);  // 8-bit one-shot, sample 0
    for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(events.size() >> (8 * k)));
    s.insert(s.end(), packed.begin(), packed.end());
    return s;
}

Bytes sample_zero() {
    Bytes b(100);
    for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(100 * std::sin(k * 0.0628 * 4))));
    return b;
}

void call(uint8_t* rdram, recomp_context* ctx, recomp_func_t fn, std::initializer_list<uint32_t> args) {
    int r = reg::a0;
    for (uint32_t a : args) ctx->gpr[r++] = sx32(a);
    fn(rdram, ctx);
}

// The game thread: driver set-up, a play request for player 0, then the report once the
// scheduler has sent its retraces.
void game_thread(uint8_t* rdram, recomp_context* ctx) {
    call(rdram, ctx, func_8007F0D0, {0x800F2328});
    trace("set up, frame " + std::to_string(lw(rdram, guest_addr(0x80106F68))) + ", bank cursor above area " +
          std::to_string(lw(rdram, guest_addr(0x8010B7BC)) > lw(rdram, guest_addr(kPlayer0 + 0x158C))));
    trace("ready " + std::to_string(lbu(rdram, guest_addr(kPlayer0 + 0x1580))));
    mem_write_u16(rdram, guest_addr(0x80104BF0), 1);
    mem_write_u32(rdram, guest_addr(0x80104BF4), kPlayer0);
    vantorelium::osJamMesg(rdram, 0x80104B10, 0x80104BF0, 0);
    vantorelium::osSendMesg(rdram, kGoQueue, 0, 0);
    // The scheduler thread (priority 13) and the audio thread (12) run until the retraces are over.
    trace("replies " + std::to_string(lw(rdram, guest_addr(0x80104B48 + 8))) + ", playing " +
          std::to_string(lbu(rdram, guest_addr(kPlayer0 + 0x450))) + ", voice 0 active " +
          std::to_string(lbu(rdram, guest_addr(kVoices0 + 0x27))) + " link " + std::to_string(lw(rdram, guest_addr(kVoices0 + 8)) != 0));
    scenario_done();
    vantorelium::osRecvMesg(rdram, kParkQueue, 0, 1);
}

// The scheduler's stand-in: a retrace to the audio thread, then its task through the microcode.
void scheduler_thread(uint8_t* rdram, recomp_context*) {
    vantorelium::osRecvMesg(rdram, kGoQueue, 0, 1);
    constexpr uint32_t kSlot = 0x80390100;
    int tasks = 0;
    for (int k = 0; k < kRetraces; ++k) {
        mem_write_u16(rdram, guest_addr(kRetraceRecord), 1);
        vantorelium::osSendMesg(rdram, 0x80104E98, kRetraceRecord, 0);
        vantorelium::osRecvMesg(rdram, kSchedulerQueue, kSlot, 1);
        const uint32_t record = static_cast<uint32_t>(mem_read_u32(rdram, guest_addr(kSlot)));
        const auto word = [&](uint32_t offset) { return mem_read_u32(rdram, guest_addr(record + offset)); };
        OSTask task{};
        task.type = word(0x10);
        task.ucode = word(0x20);
        task.ucode_data = word(0x28);
        task.ucode_data_size = word(0x2C);
        task.data_ptr = word(0x40);
        task.data_size = word(0x44);
        if (task.type == 2 && run_rsp_microcode(rdram, &task)) ++tasks;
        vantorelium::osSendMesg(rdram, word(0x50), word(0x54), 0);
    }
    trace("audio tasks run " + std::to_string(tasks));
    vantorelium::osRecvMesg(rdram, kParkQueue, 0, 1);
}

RspMicrocodeFunc audio_microcode(const OSTask* task) {
    return task->type == 2 ? vantorelium_audio_rsp : nullptr;
}

}  // namespace

TEST(SoundRun, TheDriverSetsUpFromTheCartridgeAndFeedsTheAudioInterface) {
    const auto r = run_scenario(
        [](uint8_t* rdram) {
            ensure_thread_cleaner();
            static asset_encoder::Cartridge cartridge;
            cartridge.lay(0xCD7C0, asset_encoder::rom_archive({song_zero()}));
            cartridge.lay(0x1DC6C0, asset_encoder::rom_archive({asset_encoder::pack("D", sample_zero())}));
            cartridge.set_rom_view();
            vantorelium::write_boot_globals(rdram);
            lay_data_image(rdram);
            set_rsp_microcode_lookup(audio_microcode);
            vantorelium::AudioCallbacks audio;
            audio.set_sample_rate = [](uint32_t hz) { output().rate = hz; };
            audio.buffered_frames = []() -> size_t { return 0; };
            audio.submit_samples = [](int16_t* samples, uint32_t count) {
                std::lock_guard<std::mutex> lock(output().mutex);
                output().frames.push_back(count / 2);
                for (uint32_t k = 0; k < count; ++k) {
                    if (samples[k] == 0) continue;
                    ++output().nonzero;
                    output().loudest = std::max(output().loudest, std::abs(static_cast<int>(samples[k])));
                }
            };
            vantorelium::set_audio_callbacks(audio);
            vantorelium::osCreateMesgQueue(rdram, kSchedulerQueue, kSchedulerQueue + 0x18, 8);
            vantorelium::osCreateMesgQueue(rdram, kGoQueue, kGoQueue + 0x18, 1);
            vantorelium::osCreateMesgQueue(rdram, kParkQueue, kParkQueue + 0x18, 1);
            vantorelium::osCreateMesgQueue(rdram, 0x800FAB80, 0x800FAB98, 8);  // cartridge transfers
            mem_write_u32(rdram, guest_addr(0x800FE178), kSchedulerQueue);
            if (!boot_threads(rdram, {{1, 13, scheduler_thread}, {2, 10, game_thread}}, false)) trace("timed out");
            std::lock_guard<std::mutex> lock(output().mutex);
            const auto& frames = output().frames;
            bool sizes = !frames.empty();
            for (uint32_t n : frames) sizes = sizes && n >= 544 - 16 && n <= 544 + 96 && n % 16 == 0;
            trace("rate " + std::to_string(output().rate) + ", buffers " + std::to_string(frames.size() >= kRetraces - 2) +
                  ", sizes " + std::to_string(sizes));
            // The one-shot note: 100 bytes at ratio 1 give 50 samples per side, at the voice's volume.
            trace("sound " + std::to_string(output().nonzero >= 80 && output().nonzero <= 120) + ", audible " +
                  std::to_string(output().loudest >= 1000 && output().loudest < 32767));
        },
        30);
    ASSERT_CLEAN_EXIT(r);
    EXPECT_EQ(r.out,
              "set up, frame 544, bank cursor above area 1\n"
              "ready 1\n"
              "audio tasks run 120\n"
              "replies 1, playing 1, voice 0 active 1 link 1\n"
              "rate 32000, buffers 1, sizes 1\n"
              "sound 1, audible 1\n");
}

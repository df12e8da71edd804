// The sound driver on the real runtime: guest threads, message queues, the synthesiser, the audio
// interface and the translated audio microcode. A game thread sets the driver up from a synthetic
// cartridge and asks player 0 to play; a stand-in scheduler thread sends 120 retraces and runs
// each audio task through the microcode (with the test's own task hand-over, so the microcode's
// build digest does not matter). The note must come out of the audio interface as sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "generated/rsp/audio_rsp.h"
#include "generated/rsp/tests/audio_fixture.h"
#include "generated/system_layer/tests/asset_encoder.h"
#include "generated/system_layer/tests/sound_fixture.h"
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

// The data-image values the driver and the synthesiser read, with synthetic contents.
void lay_data_image(uint8_t* rdram) {
    for (const sound_fixture::DataValue& value : sound_fixture::sound_data_values()) {
        for (size_t k = 0; k < value.bytes.size(); ++k) {
            mem_write_u8(rdram, guest_addr(value.address + static_cast<uint32_t>(k)), value.bytes[k]);
        }
    }
    mem_write_u8(rdram, guest_addr(0x800DF770), 1);  // a controller is present
}

using sound_fixture::sample_zero;
using sound_fixture::song_zero;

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

// The sound driver's set-up, the audio manager and the audio thread: frame sizing, one audio task
// per retrace, the hand-off of the frame before to the audio interface and the 8-bit sample
// fetch. Arguments in a0-a3 and the caller's stack words from sp+16, result in v0.
#include <algorithm>

#include "generated/guest_globals.h"
#include "generated/system_layer/sound_driver.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/fatal.h"
#include "runtime/os_shims.h"
#include "runtime/recomp.h"
#include "runtime/replacements_audio.h"
#include "runtime/replacements_tasks_threads.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace system_layer::sound;
using namespace guest_globals;

namespace {

constexpr uint32_t kCommandLists = 0x80104CD0;  // two words
constexpr uint32_t kFrameInfos = 0x80104CD8;    // three words
constexpr uint32_t kAudioThread = 0x80104CE8;
constexpr uint32_t kAudioThreadStack = 0x80106F58;
constexpr uint32_t kAudioFrameQueue = 0x80104E98, kAudioFrameSlots = 0x80104EB0;
constexpr uint32_t kAudioDoneQueue = 0x80104ED0, kAudioDoneSlots = 0x80104EE8;
constexpr uint32_t kUnusedQueue = 0x80106F90, kUnusedSlots = 0x80106FA8;
constexpr uint32_t kSynthOutputRate = 0x80104F4C;
constexpr uint32_t kMinFrameSamples = 0x80106F64;
constexpr uint32_t kFrameSamples = 0x80106F68;
constexpr uint32_t kMaxFrameSamples = 0x80106F6C;
constexpr uint32_t kCommandListCapacity = 0x80106F70;
constexpr uint32_t kStagingCursor = 0x80106FAC, kStagingBase = 0x80106FB0, kStagingBlock = 0x80106FB4;
constexpr uint32_t kCommandListIndex = 0x800E28C8;
constexpr uint32_t kPreNmiSeen = 0x800E28D0;
constexpr uint32_t kUnderrunQuiet = 0x800E28D4;
constexpr uint32_t kFetchMaker = 0x8007F070, kFetch = 0x8007EF9C, kAudioThreadEntry = 0x8007EBDC;
constexpr uint32_t kAudioHeapBase = 0x802A2000;
constexpr int64_t kAudioHeapSize = 0x113000;
constexpr uint32_t kBootMicrocode = 0x800DD300, kAudioMicrocode = 0x800DE7D0, kMicrocodeData = 0x800F1D70;
constexpr int64_t kCommandCapacity = 6144;
constexpr int64_t kFrameInfoSize = 144;
// Every fetch of one frame shares the staging area. 30000 bytes of 8-bit samples expand to 60000,
// so the area holds the largest single fetch the driver accepts.
constexpr int64_t kStagingSize = 60000;
constexpr int64_t kLargestFetch = 30000;
// Later rate changes ask for at most this rate; the sample buffers are sized for it.
constexpr int64_t kHighestSelectedRate = 40000;

// Frame rate of the television: 50 for PAL (type 0), else 60.
float fields_per_second(uint8_t* rdram) { return lw(rdram, guest_addr(kTvType)) == 0 ? 50.0f : 60.0f; }

// Samples per frame for t samples: rounded up to an integer, then to a multiple of 16.
int64_t frame_samples(float t) {
    int64_t n = trunc_w_s(t);
    if (static_cast<float>(static_cast<int32_t>(n)) < t) n = addiu(n, 1);
    if ((n & 15) != 0) n = addiu(n & ~int64_t{15}, 16);
    return n;
}

// Stores the nominal, smallest and largest frame sizes.
void store_frame_sizes(uint8_t* rdram, int64_t samples) {
    sw(rdram, guest_addr(kFrameSamples), samples);
    sw(rdram, guest_addr(kMinFrameSamples), addiu(samples, -16));
    sw(rdram, guest_addr(kMaxFrameSamples), addiu(samples, 96));
}

// One allocation of `size` bytes from the heap record `heap` (the result is not checked).
int64_t allocate(uint8_t* rdram, recomp_context* ctx, int64_t frame, int64_t heap, int64_t size) {
    sw(rdram, addiu(frame, 16), size);
    call(rdram, ctx, func_800D58D0, 0u, 0u, lo32(heap), 1u);
    return result(ctx);
}

}  // namespace

// Sets the whole sound driver up once: volume curve, audio heap, synthesiser and audio thread,
// sound bank area, the three music players, the first song and the effect player.
void func_8007F0D0(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x68, kSynthConfig = 0x18, kManagerConfig = 0x40, kHeap = 0x50;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sw(rdram, addiu(frame, kHeap), ctx->gpr[a0]);
    sh(rdram, guest_addr(kMusicTrackLimit), 13);
    sw(rdram, guest_addr(kMusicPlayer0), 0);
    sh(rdram, guest_addr(kMusicLevel), 0x4FFF);
    call(rdram, ctx, func_80079BD4, 0x7FFFu);
    const int64_t heap = lw(rdram, addiu(frame, kHeap));
    call(rdram, ctx, func_800D59F0, lo32(heap), kAudioHeapBase, lo32(kAudioHeapSize));

    const int64_t config = addiu(frame, kSynthConfig), manager = addiu(frame, kManagerConfig);
    sw(rdram, config, 48);
    sw(rdram, addiu(config, 4), 48);
    sw(rdram, addiu(config, 8), 96);
    sw(rdram, addiu(config, 0x14), heap);
    sw(rdram, addiu(config, 0x18), 0);
    sb(rdram, addiu(config, 0x1C), 1);
    sw(rdram, manager, lw(rdram, guest_addr(kAudioOutputRate)));
    sw(rdram, addiu(manager, 4), 1);
    sw(rdram, addiu(manager, 8), kCommandCapacity);
    call(rdram, ctx, func_8007E800, lo32(config), 12u, lo32(manager));

    // The sound bank area takes the rest of the heap.
    int64_t size = kAudioHeapSize;
    for (;;) {
        const int64_t area = allocate(rdram, ctx, frame, lw(rdram, addiu(frame, kHeap)), size);
        if (area != 0) {
            sw(rdram, guest_addr(kSoundBankCursor), area);
            break;
        }
        size = addiu(size, -16);
    }

    struct PlayerSetUp {
        uint32_t player, instruments, voices, count;
        int64_t volume;
        uint32_t loop;
    };
    const PlayerSetUp players[] = {
        {kMusicPlayer0, kMusicInstruments0, kMusicVoices0, 16, lhu(rdram, guest_addr(kMusicLevel)), 1},
        {kMusicPlayer1, kMusicInstruments1, kMusicVoices1, 16, 0x7FFF, 0},
        {kMusicPlayer2, kMusicInstruments2, kEffectVoices, 0, 0x7FFF, 0},
    };
    for (const PlayerSetUp& p : players) {
        sw(rdram, addiu(frame, 16), p.volume);
        sw(rdram, addiu(frame, 20), p.loop);
        call(rdram, ctx, func_80079D3C, p.player, p.instruments, p.voices, p.count);
    }

    sw(rdram, guest_addr(kMusicPlayer0 + mp::kAreaStart), lw(rdram, guest_addr(kSoundBankCursor)));
    sw(rdram, guest_addr(kMusicPlayer1 + mp::kAreaStart), sx32(0x80352000u));
    call(rdram, ctx, func_80033470);
    sw(rdram, guest_addr(kMusicPlayer0 + mp::kStagingWord), sx32(kSongStaging));
    sw(rdram, guest_addr(kMusicPlayer1 + mp::kStagingWord), sx32(kSongStaging));

    const uint32_t song = lbu(rdram, guest_addr(kControllerMask)) == 0 ? 325u : 0u;
    call(rdram, ctx, func_8008012C, kSongStaging, song);
    call(rdram, ctx, func_80079E68, kMusicPlayer0, kSongStaging, lo32(lw(rdram, guest_addr(kSoundBankCursor))), 1u);
    sw(rdram, guest_addr(kSoundBankCursor), result(ctx));

    sb(rdram, guest_addr(kMusicPlayer0 + mp::kReady), 0);
    wait_until_ready(rdram, ctx, sx32(kMusicPlayer0), "func_8007F0D0", 0x8007F0D0);

    call(rdram, ctx, func_8007BDCC, kEffectPlayer, 0u, 16u);
    sw(rdram, guest_addr(kCurrentEffectBank), 0);
    leave_frame(rdram, ctx, frame, kSize);
}

// The audio manager: output rate and frame sizes, the synthesiser, command lists, frame records,
// staging area, queues and the audio thread.
void func_8007E800(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x30, kConfig = 0x30, kPriority = 0x34, kManager = 0x38;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sw(rdram, addiu(frame, kConfig), ctx->gpr[a0]);
    sw(rdram, addiu(frame, kPriority), ctx->gpr[a1]);
    sw(rdram, addiu(frame, kManager), ctx->gpr[a2]);
    const int64_t config = ctx->gpr[a0];
    const int64_t manager = ctx->gpr[a2];
    sw(rdram, addiu(config, 0x10), kFetchMaker);
    call(rdram, ctx, osAiSetFrequency_recomp, lo32(lw(rdram, manager)));
    sw(rdram, addiu(config, 0x18), result(ctx));

    const float fps = fields_per_second(rdram);
    const float per_field = static_cast<float>(lo32(lw(rdram, addiu(manager, 4))));
    const int64_t rate = lw(rdram, addiu(config, 0x18));
    const int64_t samples = frame_samples(per_field * static_cast<float>(static_cast<int32_t>(rate)) / fps);
    store_frame_sizes(rdram, samples);

    call(rdram, ctx, func_800D056C, kSynthRecord, lo32(config));

    const int64_t heap = lw(rdram, addiu(lw(rdram, addiu(frame, kConfig)), 0x14));
    const int64_t capacity = lw(rdram, addiu(lw(rdram, addiu(frame, kManager)), 8));
    for (int16_t k = 0; k < 2; ++k) {
        sw(rdram, guest_addr(kCommandLists + 4 * k), allocate(rdram, ctx, frame, heap, sll(capacity, 3)));
    }
    sw(rdram, guest_addr(kCommandListCapacity), capacity);

    // The buffers hold a frame at the start rate and at the highest rate chosen later.
    const int64_t highest = addiu(frame_samples(static_cast<float>(kHighestSelectedRate) / fps), 96);
    const int64_t buffer_samples = std::max(lw(rdram, guest_addr(kMaxFrameSamples)), highest);
    for (int16_t k = 0; k < 3; ++k) {
        const int64_t info = allocate(rdram, ctx, frame, heap, kFrameInfoSize);
        sw(rdram, guest_addr(kFrameInfos + 4 * k), info);
        sh(rdram, addiu(info, 0x70), 2);
        sw(rdram, addiu(info, 0x74), info);
        const int64_t buffer = allocate(rdram, ctx, frame, heap, sll(buffer_samples, 2));
        sw(rdram, lw(rdram, guest_addr(kFrameInfos + 4 * k)), buffer);
    }
    const int64_t staging = allocate(rdram, ctx, frame, heap, kStagingSize);
    sw(rdram, guest_addr(kStagingBase), staging);
    sw(rdram, guest_addr(kStagingCursor), staging);

    call(rdram, ctx, osCreateMesgQueue_recomp, kAudioDoneQueue, kAudioDoneSlots, 8u);
    call(rdram, ctx, osCreateMesgQueue_recomp, kAudioFrameQueue, kAudioFrameSlots, 8u);
    call(rdram, ctx, osCreateMesgQueue_recomp, kUnusedQueue, kUnusedSlots, 1u);
    sw(rdram, addiu(frame, 16), sx32(kAudioThreadStack));
    sw(rdram, addiu(frame, 20), lw(rdram, addiu(frame, kPriority)));
    call(rdram, ctx, osCreateThread_recomp, kAudioThread, 3u, kAudioThreadEntry, 0u);
    call(rdram, ctx, osStartThread_recomp, kAudioThread);
    leave_frame(rdram, ctx, frame, kSize);
}

// Changes the output rate and the frame sizes that follow from it.
void func_8007EAD0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    sw(rdram, guest_addr(kAudioOutputRate), ctx->gpr[a0]);
    call(rdram, ctx, osAiSetFrequency_recomp, lo32(ctx->gpr[a0]));
    const int64_t rate = result(ctx);
    store_frame_sizes(rdram, frame_samples(1.0f * static_cast<float>(lo32(rate)) / fields_per_second(rdram)));
    sw(rdram, guest_addr(kSynthOutputRate), rate);
    leave_frame(rdram, ctx, frame, 0x18);
}

// The audio thread: one frame per retrace, the players silenced at pre-NMI, done at message 10.
void func_8007EBDC(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x38, kClient = 0x18, kMessage = 0x20, kDone = 0x24, kPrevious = 0x28;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sb(rdram, guest_addr(kPreNmiSeen), 0);
    sw(rdram, addiu(frame, kPrevious), 0);
    call(rdram, ctx, func_800286A8, kScheduler, lo32(addiu(frame, kClient)), kAudioFrameQueue);
    for (bool done = false; !done;) {
        call(rdram, ctx, osRecvMesg_recomp, kAudioFrameQueue, lo32(addiu(frame, kMessage)), 1u);
        switch (lh(rdram, lw(rdram, addiu(frame, kMessage)))) {
            case 1: {
                const int64_t k = divu(lw(rdram, guest_addr(kAudioFrameCounter)), 3).hi;
                const int64_t info = lw(rdram, addiu(guest_addr(kFrameInfos), static_cast<int16_t>(k * 4)));
                call(rdram, ctx, func_8007ED88, lo32(info), lo32(lw(rdram, addiu(frame, kPrevious))));
                if (result(ctx) == 1) {
                    call(rdram, ctx, osRecvMesg_recomp, kAudioDoneQueue, lo32(addiu(frame, kDone)), 1u);
                    const int64_t finished = lw(rdram, addiu(lw(rdram, addiu(frame, kDone)), 4));
                    sw(rdram, addiu(frame, kPrevious), finished);
                    call(rdram, ctx, func_8007EF50, lo32(finished));
                }
                break;
            }
            case 4:
                sb(rdram, guest_addr(kPreNmiSeen), 1);
                for (uint32_t player : {kMusicPlayer0, kMusicPlayer1, kMusicPlayer2}) {
                    call(rdram, ctx, func_80079B80, 0u, player);
                }
                break;
            case 10:
                done = true;
                break;
            default:
                break;
        }
    }
    call(rdram, ctx, func_800D0534);
    leave_frame(rdram, ctx, frame, kSize);
}

// Builds one audio frame into `info` and sends its task; hands the frame before to the audio
// interface. v0 = 1 when a task was sent, 0 when the synthesiser wrote no command.
void func_8007ED88(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x30, kInfo = 0x30, kPrevious = 0x34, kCount = 0x18, kPhysical = 0x1C;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    sw(rdram, addiu(frame, kInfo), ctx->gpr[a0]);
    sw(rdram, addiu(frame, kPrevious), ctx->gpr[a1]);
    call(rdram, ctx, func_8007F080);
    const int64_t info = lw(rdram, addiu(frame, kInfo));
    call(rdram, ctx, func_800D0C80, lo32(lw(rdram, info)));
    sw(rdram, addiu(frame, kPhysical), result(ctx));
    const int64_t previous = lw(rdram, addiu(frame, kPrevious));
    if (previous != 0) {
        call(rdram, ctx, osAiSetNextBuffer_recomp, lo32(lw(rdram, previous)), lo32(sll(lh(rdram, addiu(previous, 4)), 2)));
    }
    call(rdram, ctx, osAiGetLength_recomp);
    const int64_t left = srl(result(ctx), 2);
    const int64_t wanted = addiu(subu(lw(rdram, guest_addr(kFrameSamples)), left), 96) & 0xFFF0;
    sh(rdram, addiu(info, 4), wanted);
    const int64_t minimum = lw(rdram, guest_addr(kMinFrameSamples));
    if (sltu(lh(rdram, addiu(info, 4)), minimum) != 0) sh(rdram, addiu(info, 4), minimum);

    const int64_t index = lw(rdram, guest_addr(kCommandListIndex));
    const int64_t commands = lw(rdram, addiu(guest_addr(kCommandLists), static_cast<int16_t>(sll(index, 2))));
    sw(rdram, addiu(frame, kCount), 0);
    call(rdram, ctx, func_800D06E8, lo32(commands), lo32(addiu(frame, kCount)), lo32(lw(rdram, addiu(frame, kPhysical))),
         lo32(lh(rdram, addiu(info, 4))));
    const int64_t end = result(ctx);
    if (lw(rdram, addiu(frame, kCount)) == 0) {
        ctx->gpr[v0] = 0;
        leave_frame(rdram, ctx, frame, kSize);
        return;
    }
    sw(rdram, addiu(info, 0x08), 0);
    sw(rdram, addiu(info, 0x58), sx32(kAudioDoneQueue));
    sw(rdram, addiu(info, 0x5C), addiu(info, 0x70));
    sw(rdram, addiu(info, 0x10), 2);
    sw(rdram, addiu(info, 0x48), commands);
    sw(rdram, addiu(info, 0x4C), subu(end, commands) & ~int64_t{7});
    sw(rdram, addiu(info, 0x18), 2);
    sw(rdram, addiu(info, 0x20), sx32(kBootMicrocode));
    sw(rdram, addiu(info, 0x24), 0xD0);
    sw(rdram, addiu(info, 0x1C), 0);
    sw(rdram, addiu(info, 0x28), sx32(kAudioMicrocode));
    sw(rdram, addiu(info, 0x30), sx32(kMicrocodeData));
    sw(rdram, addiu(info, 0x34), 2048);
    for (int16_t offset : {0x38, 0x40, 0x44, 0x50, 0x54}) sw(rdram, addiu(info, offset), 0);
    call(rdram, ctx, osSendMesg_recomp, lo32(lw(rdram, guest_addr(kSchedulerCommandQueue))), lo32(addiu(info, 8)), 1u);
    sw(rdram, guest_addr(kCommandListIndex), lw(rdram, guest_addr(kCommandListIndex)) ^ 1);
    ctx->gpr[v0] = 1;
    leave_frame(rdram, ctx, frame, kSize);
}

// A frame is done: an underrun is only noted (to the empty debug print).
void func_8007EF50(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    call(rdram, ctx, osAiGetLength_recomp);
    if (sltiu(result(ctx), 4) != 0 && lw(rdram, guest_addr(kUnderrunQuiet)) == 0) {
        call(rdram, ctx, func_80029760, 0u);
    }
    leave_frame(rdram, ctx, frame, 0x18);
}

// The synthesiser's sample fetch: 8-bit samples in main memory come back expanded to 16 bits in
// the staging area; anything else is read where it is. v0 = the physical address to read.
void func_8007EF9C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t address = ctx->gpr[a0];
    if (sltu(0x80000000u, lo32(address)) == 0 || lo32(address) >= 0x80400000u) {
        ctx->gpr[v0] = address;
        return;
    }
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    const int64_t cursor = lw(rdram, guest_addr(kStagingCursor));
    sw(rdram, guest_addr(kStagingBlock), cursor);
    const int64_t n = addiu(ctx->gpr[a1], 15) & ~int64_t{15};
    if (lo32(n) > kLargestFetch) {
        ctx->gpr[v0] = cursor;
        leave_frame(rdram, ctx, frame, 0x18);
        return;
    }
    const int64_t end = addu(cursor, sll(n, 1));
    if (lo32(end) > lo32(lw(rdram, guest_addr(kStagingBase))) + int64_t{kStagingSize}) {
        fatal_unsupported("func_8007EF9C", lo32(n), 0x8007EF9C, "sample-staging-area-full");
    }
    call(rdram, ctx, func_800D0480, lo32(address), lo32(cursor), lo32(n));
    sw(rdram, guest_addr(kStagingCursor), addiu(result(ctx), 15) & ~int64_t{15});
    call(rdram, ctx, func_800D0C80, lo32(lw(rdram, guest_addr(kStagingBlock))));
    leave_frame(rdram, ctx, frame, 0x18);
}

// Makes the sample fetch of one voice: the same callback for every voice.
void func_8007F070(uint8_t* rdram, recomp_context* ctx) {
    sw(rdram, ctx->gpr[sp], ctx->gpr[a0]);
    ctx->gpr[v0] = sx32(kFetch);
}

// Start-of-frame bookkeeping: counts the frame and empties the staging area.
void func_8007F080(uint8_t* rdram, recomp_context* ctx) {
    const int64_t counter = addiu(lw(rdram, guest_addr(kAudioFrameCounter)), 1);
    sw(rdram, guest_addr(kAudioFrameCounter), counter);
    if (counter == 0) {
        const int64_t frame = enter_frame(rdram, ctx, 0x18);
        call(rdram, ctx, func_80029760, 0u);
        leave_frame(rdram, ctx, frame, 0x18);
    }
    sw(rdram, guest_addr(kStagingCursor), lw(rdram, guest_addr(kStagingBase)));
}

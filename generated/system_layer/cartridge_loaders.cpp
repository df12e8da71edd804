// Cartridge transfers, the archive loaders (onto the bump heap or into a caller's buffer) and
// their wrappers for the game's fixed archives, and the free-heap query. Arguments in a0-a3,
// result in v0.
#include "generated/guest_globals.h"
#include "generated/system_layer/system_layer.h"
#include "generated/system_layer/work_buffers.h"
#include "runtime/fatal.h"
#include "runtime/os_shims.h"
#include "runtime/recomp.h"
#include "runtime/replacements_cartridge_eeprom.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace guest_globals;

namespace {

constexpr uint32_t kIoBlock = 0x800F2298;
constexpr uint32_t kCompletionSlot = 0x800F22B0;
constexpr uint32_t kTransferBusy = 0x800DF758;
constexpr uint32_t kErrorText = 0x800F2300;
constexpr int64_t kLargestEntry = 0x400000;
constexpr int64_t kMethodRefused = 'H';

// Starts a cartridge read: (I/O block, priority 0, read, ROM offset, destination, length, queue).
void start_transfer(uint8_t* rdram, recomp_context* ctx, int64_t frame, int64_t rom, int64_t destination,
                    int64_t length) {
    // The data-cache invalidation of the destination has an empty body here.
    sw(rdram, addiu(frame, 16), destination);
    sw(rdram, addiu(frame, 20), length);
    sw(rdram, addiu(frame, 24), kPiCompletionQueue);
    call(rdram, ctx, osPiStartDma_recomp, kIoBlock, 0u, 0u, lo32(rom));
}

// Formats the loader's message into the error text and raises the game's fatal error.
void raise_fatal(uint8_t* rdram, recomp_context* ctx, uint32_t format, int64_t first_value, int64_t second_value,
                 uint32_t first_text, uint32_t second_text) {
    call(rdram, ctx, func_800D3184, kErrorText, format, lo32(first_value), lo32(second_value));
    call(rdram, ctx, func_8002AF20, first_text, second_text);
}

// Reads the archive's count word and entry i's two offsets into the frame (+0x20, +0x24, +0x28);
// returns the packed size.
int64_t read_entry_bounds(uint8_t* rdram, recomp_context* ctx, int64_t frame, int64_t archive, int64_t index) {
    call(rdram, ctx, func_8002A430, lo32(archive), lo32(addiu(frame, 0x20)), 2u);
    const int64_t table = addu(archive, sll(index, 2));
    call(rdram, ctx, func_8002A430, lo32(addiu(table, 2)), lo32(addiu(frame, 0x24)), 4u);
    call(rdram, ctx, func_8002A430, lo32(addiu(table, 6)), lo32(addiu(frame, 0x28)), 4u);
    return subu(lw(rdram, addiu(frame, 0x28)), lw(rdram, addiu(frame, 0x24)));
}

// Copies the packed entry to the staging area, refusing one that would not fit there.
void stage_entry(uint8_t* rdram, recomp_context* ctx, int64_t frame, int64_t archive, int64_t packed_size,
                 const char* routine, uint32_t routine_address) {
    if (static_cast<uint64_t>(lo32(packed_size)) > kStagingEnd - kStagingBuffer) {
        fatal_unsupported(routine, lo32(packed_size), routine_address, "packed-entry-larger-than-staging-area");
    }
    start_transfer(rdram, ctx, frame, addu(archive, lw(rdram, addiu(frame, 0x24))), guest_addr(kStagingBuffer),
                   packed_size);
    call(rdram, ctx, osRecvMesg_recomp, kPiCompletionQueue, kCompletionSlot, 1u);
}

// Raises the fatal error once for each refused method 'H' that the staged entry lists.
void report_refused_methods(uint8_t* rdram, recomp_context* ctx, uint32_t format, int64_t archive, int64_t index,
                            uint32_t fixed_text) {
    const int64_t count = lbu(rdram, guest_addr(kStagingBuffer));
    for (int64_t k = 0; k < count; ++k) {
        if (lbu(rdram, addiu(guest_addr(kStagingBuffer + 1), static_cast<int16_t>(k))) == kMethodRefused) {
            raise_fatal(rdram, ctx, format, archive, index, fixed_text, kErrorText);
        }
    }
}

int64_t free_heap(uint8_t* rdram) { return subu(lw(rdram, guest_addr(kHeapEnd)), lw(rdram, guest_addr(kHeapTop))); }

constexpr int16_t kLoaderFrame = 0x38;

}  // namespace

// Blocking cartridge read: a0 ROM offset, a1 destination, a2 length.
void func_8002A430(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x30);
    sw(rdram, addiu(frame, 0x30), ctx->gpr[a0]);
    sw(rdram, addiu(frame, 0x34), ctx->gpr[a1]);
    sw(rdram, addiu(frame, 0x38), ctx->gpr[a2]);
    // The runtime posts each completion at once, so a transfer still outstanding after this many
    // polls would never complete: only a damaged busy byte gets here.
    for (int polls = 0;; ++polls) {
        call(rdram, ctx, func_8002A330);
        if (result(ctx) != 0) break;
        if (polls == 1000000) {
            fatal_unsupported("func_8002A430", lo32(lbu(rdram, guest_addr(kTransferBusy))), 0x8002A430,
                              "cartridge-transfer-never-completes");
        }
    }
    start_transfer(rdram, ctx, frame, lw(rdram, addiu(frame, 0x30)), lw(rdram, addiu(frame, 0x34)),
                   lw(rdram, addiu(frame, 0x38)));
    call(rdram, ctx, osRecvMesg_recomp, kPiCompletionQueue, kCompletionSlot, 1u);
    leave_frame(rdram, ctx, frame, 0x30);
}

// Asynchronous cartridge read: starts it and marks a transfer outstanding.
void func_8002A394(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x30);
    sw(rdram, addiu(frame, 0x30), ctx->gpr[a0]);
    sw(rdram, addiu(frame, 0x34), ctx->gpr[a1]);
    sw(rdram, addiu(frame, 0x38), ctx->gpr[a2]);
    do {
        call(rdram, ctx, func_8002A330);
    } while (result(ctx) == 0);
    sb(rdram, guest_addr(kTransferBusy), 1);
    start_transfer(rdram, ctx, frame, lw(rdram, addiu(frame, 0x30)), lw(rdram, addiu(frame, 0x34)),
                   lw(rdram, addiu(frame, 0x38)));
    leave_frame(rdram, ctx, frame, 0x30);
}

// v0 = 1 when no asynchronous transfer is outstanding (collecting its completion if it came).
void func_8002A330(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    call(rdram, ctx, osRecvMesg_recomp, kPiCompletionQueue, kCompletionSlot, 0u);
    if (result(ctx) == 0) sb(rdram, guest_addr(kTransferBusy), 0);
    ctx->gpr[v0] = lbu(rdram, guest_addr(kTransferBusy)) == 0 ? 1 : 0;
    leave_frame(rdram, ctx, frame, 0x18);
}

// Loads entry a1 of the archive at ROM offset a0 onto the bump heap; v0 = its address.
void func_8002A8B4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, kLoaderFrame);
    const int64_t archive = ctx->gpr[a0];
    const int64_t index = ctx->gpr[a1];
    sw(rdram, addiu(frame, kLoaderFrame), archive);
    sw(rdram, addiu(frame, kLoaderFrame + 4), index);
    sw(rdram, guest_addr(kHeapTop), addiu(lw(rdram, guest_addr(kHeapTop)), 15) & ~int64_t{15});

    const int64_t packed = read_entry_bounds(rdram, ctx, frame, archive, index);
    if (packed == 0 || sltu(lo32(packed), kLargestEntry) == 0) {
        raise_fatal(rdram, ctx, 0x800EB0A4, index, archive, kErrorText, 0x800EB0B8);
    }
    if (sltu(lo32(free_heap(rdram)), lo32(packed)) != 0) {
        raise_fatal(rdram, ctx, 0x800EB0D4, index, archive, kErrorText, 0x800EB0F4);
    }
    stage_entry(rdram, ctx, frame, archive, packed, "func_8002A8B4", 0x8002A8B4);
    report_refused_methods(rdram, ctx, 0x800EB110, archive, index, 0x800EB124);

    HeapLoad& load = current_heap_load();
    load = {true, lo32(archive), lo32(index)};
    call(rdram, ctx, func_80081BE8, kStagingBuffer, lo32(lw(rdram, guest_addr(kHeapTop))));
    load.active = false;
    const int64_t size = result(ctx);
    sw(rdram, addiu(frame, 0x2C), size);
    if (sltu(lo32(free_heap(rdram)), lo32(size)) != 0) {
        raise_fatal(rdram, ctx, 0x800EB134, index, archive, kErrorText, 0x800EB154);
    }
    const int64_t loaded = lw(rdram, guest_addr(kHeapTop));
    sw(rdram, guest_addr(kHeapTop), addiu(addu(loaded, lw(rdram, addiu(frame, 0x2C))), 15) & ~int64_t{15});
    ctx->gpr[v0] = loaded;
    leave_frame(rdram, ctx, frame, kLoaderFrame);
}

// Loads entry a2 of the archive at ROM offset a0 into the buffer a1; v0 = the unpacked size.
void func_8002AB74(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, kLoaderFrame);
    const int64_t archive = ctx->gpr[a0];
    const int64_t destination = ctx->gpr[a1];
    const int64_t index = ctx->gpr[a2];
    sw(rdram, addiu(frame, kLoaderFrame), archive);
    sw(rdram, addiu(frame, kLoaderFrame + 4), destination);
    sw(rdram, addiu(frame, kLoaderFrame + 8), index);
    const int64_t packed = read_entry_bounds(rdram, ctx, frame, archive, index);
    stage_entry(rdram, ctx, frame, archive, packed, "func_8002AB74", 0x8002AB74);
    report_refused_methods(rdram, ctx, 0x800EB170, archive, index, 0x800EB184);
    call(rdram, ctx, func_80081BE8, kStagingBuffer, lo32(lw(rdram, addiu(frame, kLoaderFrame + 4))));
    leave_frame(rdram, ctx, frame, kLoaderFrame);
}

// Entry a0 of the archive 0x490B10, onto the heap.
void func_8002A0C0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    call(rdram, ctx, func_8002A8B4, 0x490B10u, lo32(ctx->gpr[a0]));
    leave_frame(rdram, ctx, frame, 0x18);
}

// Entry a0 of the archive 0x5921F0, onto the heap.
void func_8002A100(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    call(rdram, ctx, func_8002A8B4, 0x5921F0u, lo32(ctx->gpr[a0]));
    leave_frame(rdram, ctx, frame, 0x18);
}

// Message a0 of the archive 0x7D4A70, unpacked for the message box.
void func_8002A870(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    call(rdram, ctx, func_8002AB74, 0x7D4A70u, 0x8013D270u, lo32(ctx->gpr[a0]));
    call(rdram, ctx, func_80088914);
    leave_frame(rdram, ctx, frame, 0x18);
}

// Forwards to the buffer loader.
void func_8002ACDC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    func_8002AB74(rdram, ctx);
    leave_frame(rdram, ctx, frame, 0x18);
}

// v0 = free bytes of the bump heap.
void func_800334D8(uint8_t* rdram, recomp_context* ctx) { ctx->gpr[v0] = free_heap(rdram); }

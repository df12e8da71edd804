// The packed-asset container: the decoder that runs an entry's chain of passes between the
// caller's two buffers, byte copy and fill, and the byte passes D, F, R, S and J (and H, which is
// refused). Passes work on the decoder's state words; every multi-byte number is big-endian.
#include "generated/guest_globals.h"
#include "generated/system_layer/system_layer.h"
#include "generated/system_layer/work_buffers.h"
#include "runtime/fatal.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

#include <string>

using namespace reg;
using namespace system_layer;
using namespace guest_globals;

namespace {

constexpr uint32_t kPackedContainerSource = 0x8010FDB0;
constexpr uint32_t kPackedContainerSize = 0x8010FDB4;
constexpr uint32_t kPackedContainerInput = 0x8010FDB8;
constexpr uint32_t kPackedContainerDestination = 0x8010FDBC;
constexpr uint32_t kPackedContainerOutput = 0x8010FDC0;
constexpr uint32_t kLetters = 0x8010FDE0;
constexpr uint32_t kNextLetter = 0x8010FDF0;
constexpr uint32_t kPassesLeft = 0x800E2A94;
constexpr uint32_t kPackedContainerExchangeScratch = 0x80110218;
constexpr uint32_t kWindowWrite = 0x8010FDC4;
constexpr uint32_t kWindowRead = 0x8010FDDC;
constexpr uint32_t kPackedContainerControl = 0x8010FDF1;
constexpr uint32_t kPackedContainerLength = 0x8010FDA0;
constexpr uint32_t kFillByte = 0x8010FD9A;
constexpr int64_t kLetterRoom = 16;

int64_t packed_container_word(uint8_t* rdram, uint32_t address) { return lw(rdram, guest_addr(address)); }
void packed_container_set_word(uint8_t* rdram, uint32_t address, int64_t value) { sw(rdram, guest_addr(address), value); }

// Ends a pass: the buffers change roles and the output becomes the current data.
void packed_container_exchange_buffers(uint8_t* rdram, int64_t output_size) {
    packed_container_set_word(rdram, kPackedContainerExchangeScratch, packed_container_word(rdram, kPackedContainerSource));
    packed_container_set_word(rdram, kPackedContainerSource, packed_container_word(rdram, kPackedContainerDestination));
    packed_container_set_word(rdram, kPackedContainerDestination, packed_container_word(rdram, kPackedContainerExchangeScratch));
    packed_container_set_word(rdram, kPackedContainerSize, output_size);
}

int64_t read_u16_be(uint8_t* rdram, int64_t address) {
    return (lbu(rdram, address) << 8) | lbu(rdram, addiu(address, 1));
}
int64_t packed_container_read_u32_be(uint8_t* rdram, int64_t address) {
    return sx32(static_cast<uint32_t>((lbu(rdram, address) << 24) | (lbu(rdram, addiu(address, 1)) << 16) |
                                      (lbu(rdram, addiu(address, 2)) << 8) | lbu(rdram, addiu(address, 3))));
}

// The running delta pass D (distance 1) or F (distance 2).
template <int64_t Distance>
void delta_pass(uint8_t* rdram, recomp_context* ctx, const char* routine, uint32_t address) {
    const int64_t source = packed_container_word(rdram, kPackedContainerSource);
    const int64_t destination = packed_container_word(rdram, kPackedContainerDestination);
    const int64_t size = packed_container_word(rdram, kPackedContainerSize);
    const int64_t output = size > Distance ? size : Distance;
    check_work_buffer(rdram, ctx, routine, address, destination, output);
    // The last output bytes ride in registers instead of being read back.
    uint8_t older = 0, last = 0;
    for (int64_t k = 0; k < Distance; ++k) {
        older = last;
        last = static_cast<uint8_t>(lbu(rdram, addu(source, k)));
        sb(rdram, addu(destination, k), last);
    }
    for (int64_t k = Distance; k < size; ++k) {
        const uint8_t back = Distance == 1 ? last : older;
        const uint8_t value = static_cast<uint8_t>(back - lbu(rdram, addu(source, k)));
        older = last;
        last = value;
        sb(rdram, addu(destination, k), value);
    }
    packed_container_set_word(rdram, kPackedContainerInput, size);
    packed_container_set_word(rdram, kPackedContainerOutput, output);
    packed_container_exchange_buffers(rdram, output);
}

}  // namespace

namespace system_layer {

int64_t work_buffer_room(const uint8_t* rdram, int64_t address) {
    const uint64_t a = lo32(address);
    uint64_t end;
    const uint64_t heap_start = lo32(lw(rdram, guest_addr(kHeapStart)));
    const uint64_t heap_end = lo32(lw(rdram, guest_addr(kHeapEnd)));
    if (a >= kStagingBuffer && a < kStagingEnd) {
        end = kStagingEnd;
    } else if (heap_start != 0 && a >= heap_start && a < heap_end) {
        end = heap_end;
    } else if (a >= 0x802A2000 && a < 0x803B5000) {
        end = 0x803B5000;
    } else if (a >= 0x80000000 && a < 0x80400000) {
        end = 0x80400000;
    } else {
        end = 0x80000000 + kGuestImageSize;
    }
    return a < end ? static_cast<int64_t>(end - a) : 0;
}

void work_buffer_overrun(uint8_t* rdram, recomp_context* ctx, const char* routine, uint32_t routine_address,
                         int64_t address, int64_t count) {
    const HeapLoad load = current_heap_load();
    const uint64_t heap_start = lo32(lw(rdram, guest_addr(kHeapStart)));
    const uint64_t heap_end = lo32(lw(rdram, guest_addr(kHeapEnd)));
    const bool on_heap = heap_start != 0 && lo32(address) >= heap_start && lo32(address) < heap_end;
    if (load.active && on_heap) {
        // The loader would find that the entry does not fit the heap; tell it the game's way first.
        current_heap_load().active = false;
        call(rdram, ctx, func_800D3184, 0x800F2300u, 0x800EB134u, load.index, load.archive);
        call(rdram, ctx, func_8002AF20, 0x800F2300u, 0x800EB154u);
    }
    fatal_unsupported(routine, lo32(addu(address, count)), routine_address,
                      on_heap ? "packed-output-past-heap-end" : "packed-output-past-buffer-end");
}

HeapLoad& current_heap_load() {
    thread_local HeapLoad load;
    return load;
}

}  // namespace system_layer

// Decodes the packed asset at a0 (which serves as the second work buffer) into a1; v0 = size.
void func_80081BE8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    const int64_t packed = ctx->gpr[a0];
    const int64_t destination = ctx->gpr[a1];
    sw(rdram, addiu(frame, 0x20), packed);
    sw(rdram, addiu(frame, 0x24), destination);
    packed_container_set_word(rdram, kPackedContainerSource, packed);
    packed_container_set_word(rdram, kPackedContainerDestination, destination);
    const int64_t passes = lbu(rdram, packed);
    sb(rdram, guest_addr(kPassesLeft), passes);
    if (passes > kLetterRoom) {
        // The letter copy holds 16 letters; more would overwrite the decoder's own state.
        fatal_unsupported("func_80081BE8", lo32(passes), 0x80081BE8, "packed-asset-more-than-16-passes");
    }
    for (int64_t k = 0; k < passes; ++k) {
        sb(rdram, addu(guest_addr(kLetters), k), lbu(rdram, addu(packed, k + 1)));
    }
    const int64_t size = packed_container_read_u32_be(rdram, addu(packed, passes + 1));
    packed_container_set_word(rdram, kPackedContainerSize, size);
    check_work_buffer(rdram, ctx, "func_80081BE8", 0x80081BE8, packed, size);
    call(rdram, ctx, func_80080220, lo32(packed), lo32(addu(packed, passes + 5)), lo32(size));

    sb(rdram, guest_addr(kNextLetter), 0);
    while (lbu(rdram, guest_addr(kPassesLeft)) != 0) {
        sb(rdram, guest_addr(kPassesLeft), lbu(rdram, guest_addr(kPassesLeft)) - 1);
        const int64_t next = lbu(rdram, guest_addr(kNextLetter));
        sb(rdram, guest_addr(kNextLetter), next + 1);
        switch (lbu(rdram, addu(guest_addr(kLetters), next))) {
            case 'A': call(rdram, ctx, func_80080FF4); break;
            case 'D': call(rdram, ctx, func_800802CC); break;
            case 'F': call(rdram, ctx, func_80080424); break;
            case 'H': call(rdram, ctx, func_80080654); break;
            case 'R': call(rdram, ctx, func_80080B00); break;
            case 'S': call(rdram, ctx, func_800807E4); break;
            case 'W': call(rdram, ctx, func_800819E0); break;
            case 'J':
                call(rdram, ctx, func_80081444, lo32(packed_container_word(rdram, kPackedContainerSource)), lo32(packed_container_word(rdram, kPackedContainerDestination)),
                     lo32(packed_container_word(rdram, kPackedContainerSize)));
                packed_container_exchange_buffers(rdram, result(ctx));
                break;
            default: break;  // an unknown letter uses up its pass
        }
    }
    if (packed_container_word(rdram, kPackedContainerSource) == lw(rdram, addiu(frame, 0x20))) {
        const int64_t out = lw(rdram, addiu(frame, 0x24));
        check_work_buffer(rdram, ctx, "func_80081BE8", 0x80081BE8, out, packed_container_word(rdram, kPackedContainerSize));
        call(rdram, ctx, func_80080220, lo32(out), lo32(lw(rdram, addiu(frame, 0x20))), lo32(packed_container_word(rdram, kPackedContainerSize)));
    }
    ctx->gpr[v0] = packed_container_word(rdram, kPackedContainerSize);
    leave_frame(rdram, ctx, frame, 0x20);
}

// Copies a2 bytes from a1 to a0, upwards, one byte at a time.
void func_80080220(uint8_t* rdram, recomp_context* ctx) {
    const int64_t destination = ctx->gpr[a0];
    const int64_t source = ctx->gpr[a1];
    const uint32_t count = lo32(ctx->gpr[a2]);
    uint32_t k = 0;
    // Whole words where both sides share their alignment and the source lies ahead of or apart
    // from the destination (so that word steps read nothing this copy has already written).
    const uint32_t gap = lo32(subu(source, destination));
    if (((destination ^ source) & 3) == 0 && (gap >= 4 || gap == 0)) {
        for (; k < count && (addu(destination, k) & 3) != 0; ++k) sb(rdram, addu(destination, k), lbu(rdram, addu(source, k)));
        for (; k + 4 <= count; k += 4) sw(rdram, addu(destination, k), lw(rdram, addu(source, k)));
    }
    for (; k < count; ++k) sb(rdram, addu(destination, k), lbu(rdram, addu(source, k)));
}

// Fills a2 bytes at a0 with the byte a1.
void func_80080280(uint8_t* rdram, recomp_context* ctx) {
    const int64_t destination = ctx->gpr[a0];
    const int64_t value = ctx->gpr[a1];
    const uint32_t count = lo32(ctx->gpr[a2]);
    for (uint32_t k = 0; k < count; ++k) sb(rdram, addu(destination, k), value);
}

// Pass D: each byte is the previous output byte minus the input byte.
void func_800802CC(uint8_t* rdram, recomp_context* ctx) { delta_pass<1>(rdram, ctx, "func_800802CC", 0x800802CC); }

// Pass F: as D, two bytes back.
void func_80080424(uint8_t* rdram, recomp_context* ctx) { delta_pass<2>(rdram, ctx, "func_80080424", 0x80080424); }

// Pass R: runs of one fill byte and copied stretches, each behind a 16-bit count.
void func_80080B00(uint8_t* rdram, recomp_context* ctx) {
    const int64_t source = packed_container_word(rdram, kPackedContainerSource);
    const int64_t destination = packed_container_word(rdram, kPackedContainerDestination);
    const int64_t size = packed_container_word(rdram, kPackedContainerSize);
    const int64_t room = work_buffer_room(rdram, destination);
    int64_t in = 0, out = 0;
    while (slt(in, size) != 0) {
        const int64_t h = read_u16_be(rdram, addu(source, in));
        in += 2;
        if ((h & 0x8000) != 0) {
            const int64_t fill = lbu(rdram, addu(source, in));
            in += 1;
            const int64_t run = h & 0x7FFF;
            sb(rdram, guest_addr(kFillByte), fill);
            packed_container_set_word(rdram, kPackedContainerLength, run);
            if (out + run > room) work_buffer_overrun(rdram, ctx, "func_80080B00", 0x80080B00, destination, out + run);
            for (int64_t k = 0; k < run; ++k) sb(rdram, addu(destination, out++), fill);
        } else {
            packed_container_set_word(rdram, kPackedContainerLength, h);
            if (out + h > room) work_buffer_overrun(rdram, ctx, "func_80080B00", 0x80080B00, destination, out + h);
            for (int64_t k = 0; k < h; ++k) sb(rdram, addu(destination, out++), lbu(rdram, addu(source, in++)));
        }
    }
    packed_container_set_word(rdram, kPackedContainerInput, in);
    packed_container_set_word(rdram, kPackedContainerOutput, out);
    packed_container_exchange_buffers(rdram, out);
}

// Fills the 4096-byte window at a0 for pass S and resets its positions.
void func_80080688(uint8_t* rdram, recomp_context* ctx) {
    const int64_t window = ctx->gpr[a0];
    for (int64_t k = 0; k < 256; ++k) sb(rdram, addu(window, k), k);
    for (int64_t k = 0; k < 256; ++k) sb(rdram, addu(window, 256 + k), 255 - k);
    for (int64_t v = 0; v < 256; ++v) {
        for (int64_t j = 0; j < 4; ++j) sb(rdram, addu(window, 512 + 4 * v + j), v);
    }
    for (int64_t k = 1536; k < 4096; ++k) sb(rdram, addu(window, k), k & 0xFF);
    packed_container_set_word(rdram, kWindowWrite, 0);
    packed_container_set_word(rdram, kPackedContainerInput, 0);
}

// Pass S: literal runs and copies out of a 4096-byte window of recent output.
void func_800807E4(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kFrame = 0x1020;
    const int64_t frame = enter_frame(rdram, ctx, kFrame);
    const int64_t window = addiu(frame, 0x18);
    call(rdram, ctx, func_80080688, lo32(window));
    // The window is worked on in host memory and written back to the frame when the pass ends.
    uint8_t w[4096];
    for (int64_t k = 0; k < 4096; ++k) w[k] = static_cast<uint8_t>(lbu(rdram, addu(window, k)));
    const int64_t source = packed_container_word(rdram, kPackedContainerSource);
    const int64_t destination = packed_container_word(rdram, kPackedContainerDestination);
    const int64_t size = packed_container_word(rdram, kPackedContainerSize);
    const int64_t room = work_buffer_room(rdram, destination);
    int64_t in = packed_container_word(rdram, kPackedContainerInput), out = 0, write = packed_container_word(rdram, kWindowWrite), read = 0;
    int64_t c = 0, length = 0;
    while (slt(in, size) != 0) {
        c = lbu(rdram, addu(source, in++));
        if (c < 16) {
            const int64_t literals = c + 1;
            if (out + literals > room) {
                work_buffer_overrun(rdram, ctx, "func_800807E4", 0x800807E4, destination, out + literals);
            }
            for (int64_t k = 0; k < literals; ++k) {
                const int64_t b = lbu(rdram, addu(source, in++));
                w[write] = static_cast<uint8_t>(b);
                sb(rdram, addu(destination, out++), b);
                write = (write + 1) & 0xFFF;
            }
        } else {
            length = (c >> 4) + 2;
            read = ((c & 0x0F) << 8) | lbu(rdram, addu(source, in++));
            if (out + length > room) {
                work_buffer_overrun(rdram, ctx, "func_800807E4", 0x800807E4, destination, out + length);
            }
            for (int64_t k = 0; k < length; ++k) {
                const uint8_t b = w[read];
                w[write] = b;
                sb(rdram, addu(destination, out++), b);
                write = (write + 1) & 0xFFF;
                read = (read + 1) & 0xFFF;
            }
        }
    }
    for (int64_t k = 0; k < 4096; ++k) sb(rdram, addu(window, k), w[k]);
    sb(rdram, guest_addr(kPackedContainerControl), c);
    packed_container_set_word(rdram, kPackedContainerLength, length);
    sh(rdram, guest_addr(kWindowRead), read);
    packed_container_set_word(rdram, kWindowWrite, write);
    packed_container_set_word(rdram, kPackedContainerInput, in);
    packed_container_set_word(rdram, kPackedContainerOutput, out);
    packed_container_exchange_buffers(rdram, out);
    leave_frame(rdram, ctx, frame, kFrame);
}

// Pass J: a0 source, a1 destination, a2 size; blocks stored as they are or packed as halfword
// literals and copies; v0 = the total of the unpacked sizes.
void func_80081444(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x28);
    int64_t source = ctx->gpr[a0];
    int64_t destination = ctx->gpr[a1];
    uint32_t remaining = lo32(ctx->gpr[a2]);
    int64_t total = 0;
    while (remaining != 0) {
        const int64_t unpacked = packed_container_read_u32_be(rdram, addiu(source, 4));
        const int64_t packed = packed_container_read_u32_be(rdram, addiu(source, 8));
        source = addiu(source, 12);
        remaining -= 12;
        if (unpacked == packed) {
            check_work_buffer(rdram, ctx, "func_80081444", 0x80081444, destination, lo32(packed));
            call(rdram, ctx, func_80080220, lo32(destination), lo32(source), lo32(packed));
        } else {
            call(rdram, ctx, func_80081264, lo32(source), lo32(destination), lo32(packed));
        }
        destination = addu(destination, addiu(unpacked, 1) & ~int64_t{1});
        source = addu(source, packed);
        remaining -= lo32(packed);
        total = addu(total, unpacked);
    }
    ctx->gpr[v0] = total;
    leave_frame(rdram, ctx, frame, 0x28);
}

// One packed J block: a0 packed bytes, a1 output, a2 packed size; v0 = bytes written.
void func_80081264(uint8_t* rdram, recomp_context* ctx) {
    const int64_t packed = ctx->gpr[a0];
    const int64_t out = ctx->gpr[a1];
    const int64_t size = lo32(ctx->gpr[a2]);
    const int64_t room = work_buffer_room(rdram, out);
    int64_t i = 0, o = 0;
    const auto put = [&](int64_t index, int64_t high, int64_t low) {
        if (2 * index + 2 > room) work_buffer_overrun(rdram, ctx, "func_80081264", 0x80081264, out, 2 * index + 2);
        sb(rdram, addu(out, 2 * index), high);
        sb(rdram, addu(out, 2 * index + 1), low);
    };
    while (i < size) {
        const int64_t c = lbu(rdram, addu(packed, i++));
        if ((c & 0x80) != 0) {
            const int64_t count = (c & 0x7F) + 1;
            int64_t ref = read_u16_be(rdram, addu(packed, i));
            i += 2;
            for (int64_t k = 0; k < count; ++k, ++ref, ++o) {
                put(o, lbu(rdram, addu(out, 2 * ref)), lbu(rdram, addu(out, 2 * ref + 1)));
            }
        } else {
            for (int64_t k = 0; k <= c; ++k, ++o, i += 2) {
                put(o, lbu(rdram, addu(packed, i)), lbu(rdram, addu(packed, i + 1)));
            }
        }
    }
    ctx->gpr[v0] = 2 * o;
}

// Pass H: the method is refused with the game's fatal error (which returns).
void func_80080654(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x18);
    call(rdram, ctx, func_8002AF20, 0x800EE6D0u, 0x800EE6D8u);
    leave_frame(rdram, ctx, frame, 0x18);
}

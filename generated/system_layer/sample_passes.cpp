// The sample passes of the packed-asset chain: A (4-bit adaptive delta codes to 16-bit samples,
// low byte first) and W (a bit stream of literal runs and corrected copies of recent samples).
// Both read the current data and write from offset 0 of the current destination.
#include "generated/system_layer/system_layer.h"
#include "generated/system_layer/work_buffers.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;

namespace {

constexpr uint32_t kSamplePassesSource = 0x8010FDB0;
constexpr uint32_t kSamplePassesSize = 0x8010FDB4;
constexpr uint32_t kSamplePassesInput = 0x8010FDB8;
constexpr uint32_t kSamplePassesDestination = 0x8010FDBC;
constexpr uint32_t kSamplePassesOutput = 0x8010FDC0;
constexpr uint32_t kSamplePassesExchangeScratch = 0x80110218;
// Pass A.
constexpr uint32_t kChunkLength = 0x8010FDA4;
constexpr uint32_t kLoopCounter = 0x8010FDA0;
constexpr uint32_t kSampleBuffer = 0x8010FDAC;
constexpr uint32_t kIndexTable = 0x800E28F0;
constexpr uint32_t kStepTable = 0x800E2930;
constexpr int64_t kChunk = 500;
// Pass W.
constexpr uint32_t kBitByte = 0x800E2A98;
constexpr uint32_t kBitsLeft = 0x800E2A9C;
constexpr uint32_t kWide = 0x8010FD94;
constexpr uint32_t kSigned = 0x8010FD90;
constexpr uint32_t kLiteralWidth = 0x8010FD98;
constexpr uint32_t kCorrectionWidth = 0x8010FD99;
constexpr uint32_t kSamplePassesHistory = 0x8010FC10;
constexpr uint32_t kBlock = 0x8010FC90;
constexpr int64_t kBlockSamples = 128;

int64_t sample_passes_word(uint8_t* rdram, uint32_t address) { return lw(rdram, guest_addr(address)); }
void sample_passes_set_word(uint8_t* rdram, uint32_t address, int64_t value) { sw(rdram, guest_addr(address), value); }

void sample_passes_exchange_buffers(uint8_t* rdram, int64_t output_size) {
    sample_passes_set_word(rdram, kSamplePassesExchangeScratch, sample_passes_word(rdram, kSamplePassesSource));
    sample_passes_set_word(rdram, kSamplePassesSource, sample_passes_word(rdram, kSamplePassesDestination));
    sample_passes_set_word(rdram, kSamplePassesDestination, sample_passes_word(rdram, kSamplePassesExchangeScratch));
    sample_passes_set_word(rdram, kSamplePassesSize, output_size);
}

int64_t read_bits(uint8_t* rdram, recomp_context* ctx, int64_t count) {
    call(rdram, ctx, func_800815D0, lo32(count));
    return result(ctx);
}

}  // namespace

// Pass A: decodes the data in chunks of 500 bytes, 4 output bytes per input byte.
// Frame: decoder state at sp+0x18, chunk at sp+0x20, 2000-byte sample buffer at sp+0x218.
void func_80080FF4(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kFrame = 0x9F0;
    const int64_t frame = enter_frame(rdram, ctx, kFrame);
    const int64_t state = addiu(frame, 0x18);
    const int64_t chunk = addiu(frame, 0x20);
    const int64_t samples = addiu(frame, 0x218);
    // The game leaves the decoder state as its stack happens to hold it; this port starts every
    // pass from predicted sample 0 and step index 0.
    sw(rdram, state, 0);
    sample_passes_set_word(rdram, kSampleBuffer, samples);
    const int64_t source = sample_passes_word(rdram, kSamplePassesSource);
    const int64_t destination = sample_passes_word(rdram, kSamplePassesDestination);
    const int64_t size = sample_passes_word(rdram, kSamplePassesSize);
    const int64_t room = work_buffer_room(rdram, destination);
    int64_t in = 0, out = 0;
    while (slt(in, size) != 0) {
        const int64_t n = size - in < kChunk ? size - in : kChunk;
        sample_passes_set_word(rdram, kChunkLength, n);
        for (int64_t k = 0; k < n; ++k) sb(rdram, addu(chunk, k), lbu(rdram, addu(source, in + k)));
        in += n;
        call(rdram, ctx, func_80080D54, lo32(chunk), lo32(samples), lo32(n), lo32(state));
        for (int64_t k = 0; k < 2 * kChunk; ++k) {  // the whole buffer, whatever n is
            const int64_t at = addu(samples, 2 * k);
            const int64_t h = lhu(rdram, at);
            sh(rdram, at, ((h & 0xFF) << 8) | (h >> 8));
        }
        sample_passes_set_word(rdram, kLoopCounter, 2 * kChunk);
        if (out + 4 * n > room) work_buffer_overrun(rdram, ctx, "func_80080FF4", 0x80080FF4, destination, out + 4 * n);
        const int64_t target = addu(destination, out);
        if ((target & 3) == 0) {
            for (int64_t k = 0; k < 4 * n; k += 4) sw(rdram, addu(target, k), lw(rdram, addu(samples, k)));
        } else {
            for (int64_t k = 0; k < 4 * n; ++k) sb(rdram, addu(target, k), lbu(rdram, addu(samples, k)));
        }
        out += 4 * n;
    }
    sample_passes_set_word(rdram, kSamplePassesInput, in);
    sample_passes_set_word(rdram, kSamplePassesOutput, out);
    sample_passes_exchange_buffers(rdram, out);
    leave_frame(rdram, ctx, frame, kFrame);
}

// Adaptive delta decoder: a0 input, a1 output, a2 input bytes, a3 the 4-byte state (predicted
// sample, step index); two 16-bit samples per input byte, high nibble first.
void func_80080D54(uint8_t* rdram, recomp_context* ctx) {
    int64_t in = ctx->gpr[a0];
    int64_t out = ctx->gpr[a1];
    const int64_t count = 2 * lo32(ctx->gpr[a2]);
    const int64_t state = ctx->gpr[a3];
    int64_t predicted = lh(rdram, state);
    int64_t index = lbu(rdram, addiu(state, 2));
    int64_t step = lw(rdram, addu(guest_addr(kStepTable), 4 * index));
    bool high = true;
    int64_t byte = 0;
    for (int64_t s = 0; s < count; ++s) {
        int64_t nibble;
        if (high) {
            byte = lbu(rdram, in);
            in = addiu(in, 1);
            nibble = byte >> 4;
        } else {
            nibble = byte & 0xF;
        }
        high = !high;
        index += lw(rdram, addu(guest_addr(kIndexTable), 4 * nibble));
        if (index < 0) index = 0;
        if (index > 88) index = 88;
        const int64_t d = nibble & 7;
        int64_t sum = 0;
        if (d & 4) sum += 4 * step;
        if (d & 2) sum += 2 * step;
        if (d & 1) sum += step;
        const int64_t diff = sra(sum, 2);
        predicted = (nibble & 8) ? predicted - diff : predicted + diff;
        if (predicted < -32768) predicted = -32768;
        if (predicted > 32767) predicted = 32767;
        step = lw(rdram, addu(guest_addr(kStepTable), 4 * index));
        sh(rdram, out, predicted);
        out = addiu(out, 2);
    }
    sh(rdram, state, predicted);
    sb(rdram, addiu(state, 2), index);
}

// Pass W: decodes the sample bit stream block by block; a stream without its magic byte leaves
// the data and the buffers as they are.
void func_800819E0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x28);
    const int64_t distance = addiu(frame, 0x18);
    sw(rdram, distance, 0);
    sample_passes_set_word(rdram, kSamplePassesInput, 0);
    sample_passes_set_word(rdram, kSamplePassesOutput, 0);
    for (int64_t k = 0; k < 384; k += 4) sw(rdram, addu(guest_addr(kSamplePassesHistory), k), 0);
    if (read_bits(rdram, ctx, 8) != 0x42) {
        leave_frame(rdram, ctx, frame, 0x28);
        return;
    }
    const int64_t total = read_bits(rdram, ctx, 24);
    const int64_t wide = read_bits(rdram, ctx, 1);
    sample_passes_set_word(rdram, kWide, wide);
    sample_passes_set_word(rdram, kSigned, read_bits(rdram, ctx, 1));
    sb(rdram, guest_addr(kLiteralWidth), wide != 0 ? 16 : 8);
    sb(rdram, guest_addr(kCorrectionWidth), wide != 0 ? 4 : 3);
    for (int64_t position = 0; position < total; position += kBlockSamples) {
        for (int64_t k = 0; k < 128; k += 4) {
            sw(rdram, addu(guest_addr(kSamplePassesHistory), k), lw(rdram, addu(guest_addr(kBlock + 128), k)));
        }
        const int64_t length = read_bits(rdram, ctx, 6) + 4;
        call(rdram, ctx, func_80081864, lo32(length), lo32(distance));
        const int64_t shown = total - position < kBlockSamples ? total - position : kBlockSamples;
        for (int64_t k = 0; k < shown; ++k) {
            call(rdram, ctx, func_80081754, lo32(lh(rdram, addu(guest_addr(kBlock), 2 * k))));
        }
    }
    sample_passes_exchange_buffers(rdram, sample_passes_word(rdram, kSamplePassesOutput));
    leave_frame(rdram, ctx, frame, 0x28);
}

// Bit reader: v0 = the next a0 (low byte) bits of the current source, first bit most significant.
void func_800815D0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t count = ctx->gpr[a0] & 0xFF;
    uint32_t value = 0;
    for (int64_t k = 0; k < count; ++k) {
        if (lbu(rdram, guest_addr(kBitsLeft)) == 0) {
            const int64_t in = sample_passes_word(rdram, kSamplePassesInput);
            sb(rdram, guest_addr(kBitByte), lbu(rdram, addu(sample_passes_word(rdram, kSamplePassesSource), in)));
            sample_passes_set_word(rdram, kSamplePassesInput, addiu(in, 1));
            sb(rdram, guest_addr(kBitsLeft), 8);
        }
        const int64_t byte = lbu(rdram, guest_addr(kBitByte));
        value = (value << 1) | static_cast<uint32_t>((byte >> 7) & 1);
        sb(rdram, guest_addr(kBitByte), byte << 1);
        sb(rdram, guest_addr(kBitsLeft), lbu(rdram, guest_addr(kBitsLeft)) - 1);
    }
    ctx->gpr[v0] = sx32(value);
}

// One W block of 128 samples: a0 segment length, a1 address of the previous-distance word.
void func_80081864(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x28);
    int64_t length = ctx->gpr[a0];
    const int64_t previous = ctx->gpr[a1];
    sw(rdram, addiu(frame, 0x28), previous);
    for (int64_t k = 0; k < kBlockSamples; k += length) {
        if (k + length > kBlockSamples) length = kBlockSamples - k;
        const int64_t at = addu(guest_addr(kBlock), 2 * k);
        if (read_bits(rdram, ctx, 1) != 0) {
            const int64_t distance = read_bits(rdram, ctx, 1) != 0 ? lw(rdram, lw(rdram, addiu(frame, 0x28)))
                                                                     : read_bits(rdram, ctx, 6) + 1;
            const int64_t width = read_bits(rdram, ctx, lbu(rdram, guest_addr(kCorrectionWidth)));
            const int64_t bias = read_bits(rdram, ctx, width);
            sw(rdram, addiu(frame, 16), width);
            call(rdram, ctx, func_800816BC, lo32(subu(at, 2 * distance)), lo32(at), lo32(length), lo32(bias));
            sw(rdram, lw(rdram, addiu(frame, 0x28)), distance);
        } else {
            for (int64_t i = 0; i < length; ++i) {
                sh(rdram, addu(at, 2 * i), read_bits(rdram, ctx, lbu(rdram, guest_addr(kLiteralWidth))));
            }
        }
    }
    leave_frame(rdram, ctx, frame, 0x28);
}

// Corrected copy: a0 first reference sample, a1 first output sample, a2 count, a3 bias, sp+16
// correction size; each sample is its reference plus the next correction minus the bias.
void func_800816BC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x20);
    const int64_t reference = ctx->gpr[a0];
    const int64_t out = ctx->gpr[a1];
    const int64_t count = ctx->gpr[a2];
    const int64_t bias = ctx->gpr[a3];
    const int64_t width = lw(rdram, addiu(frame, 0x20 + 16));
    for (int64_t i = 0; i < count; ++i) {
        const int64_t sample = lh(rdram, addu(reference, 2 * i));
        sh(rdram, addu(out, 2 * i), sample + read_bits(rdram, ctx, width) - bias);
    }
    leave_frame(rdram, ctx, frame, 0x20);
}

// Appends one sample (a0, signed 16-bit) to the output in the stream's width and sign form.
void func_80081754(uint8_t* rdram, recomp_context* ctx) {
    const int64_t sample = ctx->gpr[a0];
    const int64_t destination = sample_passes_word(rdram, kSamplePassesDestination);
    const int64_t out = sample_passes_word(rdram, kSamplePassesOutput);
    const bool is_signed = sample_passes_word(rdram, kSigned) != 0;
    if (sample_passes_word(rdram, kWide) != 0) {
        check_work_buffer(rdram, ctx, "func_80081754", 0x80081754, destination, out + 2);
        const int64_t v = is_signed ? sample : sample ^ 0x8000;
        sb(rdram, addu(destination, out), (v >> 8) & 0xFF);
        sb(rdram, addu(destination, out + 1), v & 0xFF);
        sample_passes_set_word(rdram, kSamplePassesOutput, out + 2);
    } else {
        check_work_buffer(rdram, ctx, "func_80081754", 0x80081754, destination, out + 1);
        sb(rdram, addu(destination, out), is_signed ? sample & 0xFF : (sample + 0x80) & 0xFF);
        sample_passes_set_word(rdram, kSamplePassesOutput, out + 1);
    }
}

// The game's audio microcode (3568 bytes of text at 0x800DE7D0) as one host function.
//
// The microcode's scalar registers are locals; control flow that the microcode does through a
// register (command dispatch, the return after a command-list chunk, the continuation after a
// DMA) goes through one switch over the known code addresses, so a target outside that list is
// reported and ends the task with exit reason 3.
//
// Data memory used besides the runner's layout:
//   0x000 constant vector, 0x010 dispatch table (signed halfword per opcode), 0x030 four ADPCM
//   nibble masks, 0x038 four ADPCM nibble multipliers, 0x320 segment table (16 words),
//   0x360.. buffer-parameter block, 0x380 command-list chunk (40 commands), 0x4C0 codebook,
//   0x5C0 base of the audio buffers (every buffer address of a command is relative to it),
//   0xF90 state scratch (80 bytes), 0xFD0 resampler state address, 0xFE0 wet-output sink.
#include "generated/rsp/audio_rsp.h"

#include <cstdio>

#include "runtime/rsp/rsp.h"
#include "runtime/rsp/vector_unit.h"

namespace {

constexpr uint32_t kBufferBase = 0x5C0;
constexpr uint32_t kChunkAddress = 0x380;
constexpr int32_t kChunkBytes = 320;
constexpr uint32_t kSegmentTable = 0x320;
constexpr uint32_t kCodebook = 0x4C0;
constexpr uint32_t kNibbleMasks = 0x030;
constexpr uint32_t kNibbleMultipliers = 0x038;
constexpr uint32_t kStateScratch = 0xF90;
constexpr uint32_t kResamplerStateAddress = 0xFD0;
constexpr uint32_t kWetSink = 0xFE0;

// Buffer-parameter block.
constexpr uint32_t kInBuffer = 0x360;
constexpr uint32_t kOutBuffer = 0x362;
constexpr uint32_t kCount = 0x364;
constexpr uint32_t kVolumeLeft = 0x366;
constexpr uint32_t kVolumeRight = 0x368;
constexpr uint32_t kAuxDryRight = 0x36A;
constexpr uint32_t kAuxWetLeft = 0x36C;
constexpr uint32_t kAuxWetRight = 0x36E;
constexpr uint32_t kLoopAddress = 0x370;
constexpr uint32_t kTargetLeft = 0x370;
constexpr uint32_t kRateLeftInteger = 0x372;
constexpr uint32_t kRateLeftFraction = 0x374;
constexpr uint32_t kTargetRight = 0x376;
constexpr uint32_t kRateRightInteger = 0x378;
constexpr uint32_t kRateRightFraction = 0x37A;
constexpr uint32_t kDryGain = 0x37C;
constexpr uint32_t kWetGain = 0x37E;

inline int32_t ld16(uint32_t address) { return static_cast<int16_t>(rsp_dmem_load_u16(address, 0)); }
inline uint32_t ldu16(uint32_t address) { return rsp_dmem_load_u16(address, 0); }
inline void st16(uint32_t address, int32_t value) { rsp_dmem_store_u16(address, 0, static_cast<uint32_t>(value)); }
inline int32_t sat16(int64_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int32_t>(v);
}

// The segment address of a command's second word.
inline uint32_t segment_address(uint32_t w1) {
    return rsp_dmem_load_u32(kSegmentTable, 4 * (w1 >> 24)) + (w1 & 0xFFFFFF);
}
// The data-memory address of a buffer field.
inline uint32_t buffer_address(uint32_t x) { return (x & 0xFFFF) + kBufferBase; }

inline uint32_t blocks_of(uint32_t count, uint32_t size) { return (count + size - 1) / size; }

// ---------------------------------------------------------------------------------------------
// ADPCM decode. Each 9-byte frame (header, 8 data bytes) gives 16 samples. The header's high
// nibble is the scale s, the low nibble the predictor entry p (two vectors of eight Q11
// coefficients c1, c2 at 0x4C0 + 32p). Each data halfword splits into four values with the mask
// and multiplier halfwords of the data segment (the value lands in the top four bits); while
// 12 - s > 0 a value v is scaled as (v * (0x8000 >> (11 - s))) >> 16, else it stays unscaled.
// Per group of eight samples x[0..7], with h2, h1 the last two samples of the group before:
//   y[k] = sat16((c1[k]*h2 + c2[k]*h1 + 2048*x[k] + sum_{j<k} c2[k-1-j]*x[j]) >> 11)
// (the conventional order-2 predictor in Q11, with signed 16-bit saturation of every result).
// `out` is the 32-byte history; decoding writes from out + 32. Returns the address after the
// last sample written.
uint32_t adpcm_decode(uint32_t in, uint32_t out, uint32_t count) {
    uint32_t masks[4];
    uint32_t multipliers[4];
    for (int k = 0; k < 4; ++k) {
        masks[k] = ldu16(kNibbleMasks + 2 * k);
        multipliers[k] = ldu16(kNibbleMultipliers + 2 * k);
    }
    int32_t h2 = ld16(out + 28);
    int32_t h1 = ld16(out + 30);
    uint32_t dst = out + 32;
    const uint32_t frames = blocks_of(count, 32);
    for (uint32_t f = 0; f < frames; ++f, in += 9) {
        const uint32_t header = rsp_dmem_byte(in);
        const int32_t scale = static_cast<int32_t>(header >> 4);
        const uint32_t entry = kCodebook + 32 * (header & 0xF);
        int32_t c1[8];
        int32_t c2[8];
        for (int k = 0; k < 8; ++k) {
            c1[k] = ld16(entry + 2 * k);
            c2[k] = ld16(entry + 16 + 2 * k);
        }
        int32_t x[16];
        for (int j = 0; j < 4; ++j) {
            const uint32_t data = (static_cast<uint32_t>(rsp_dmem_byte(in + 1 + 2 * j)) << 8) |
                                  rsp_dmem_byte(in + 2 + 2 * j);
            for (int k = 0; k < 4; ++k) {
                const int32_t v = static_cast<int16_t>(static_cast<uint16_t>((data & masks[k]) * multipliers[k]));
                if (12 - scale > 0) {
                    const int64_t factor = 0x8000 >> (11 - scale);
                    x[4 * j + k] = static_cast<int32_t>((v * factor) >> 16);
                } else {
                    x[4 * j + k] = v;
                }
            }
        }
        for (int g = 0; g < 2; ++g) {
            const int32_t* xg = x + 8 * g;
            int32_t y[8];
            for (int k = 0; k < 8; ++k) {
                int64_t acc = static_cast<int64_t>(c1[k]) * h2 + static_cast<int64_t>(c2[k]) * h1 +
                              2048 * static_cast<int64_t>(xg[k]);
                for (int j = 0; j < k; ++j) {
                    acc += static_cast<int64_t>(c2[k - 1 - j]) * xg[j];
                }
                y[k] = sat16(acc >> 11);
            }
            for (int k = 0; k < 8; ++k) st16(dst + 2 * k, y[k]);
            h2 = y[6];
            h1 = y[7];
            dst += 16;
        }
    }
    return dst;
}

// ---------------------------------------------------------------------------------------------
// Resample. Four-tap interpolation (Catmull-Rom cubic) between input samples n+1 and n+2 of the
// window n..n+3 at the position's fraction; the fraction's top six bits pick one of 64 rows of
// Q15 coefficients, and each output is sat16((sum of tap * coefficient) >> 15). The position is
// kept in Q16 and advances by 2 * pitch per output sample (pitch 0x8000 = one input sample).
struct ResampleTable {
    int32_t c[64][4];
};
constexpr ResampleTable make_resample_table() {
    ResampleTable t{};
    for (int i = 0; i < 64; ++i) {
        const double x = i / 64.0;
        const double x2 = x * x;
        const double x3 = x2 * x;
        const double w[4] = {(-x3 + 2 * x2 - x) / 2, (3 * x3 - 5 * x2 + 2) / 2, (-3 * x3 + 4 * x2 + x) / 2,
                             (x3 - x2) / 2};
        for (int k = 0; k < 4; ++k) {
            const double q = w[k] * 32768.0;
            t.c[i][k] = static_cast<int32_t>(q < 0 ? q - 0.5 : q + 0.5);
        }
    }
    return t;
}
constexpr ResampleTable kResampleTable = make_resample_table();

// Runs the resampler over `count` output bytes. `start` is the first new input sample; the four
// previous input samples are already stored in the eight bytes before it. Leaves the state
// (last four input samples at the final position, fraction, correction, 16-byte input tail) at
// 0xF90.
void resample_run(uint32_t start, uint32_t out, uint32_t count, uint32_t pitch) {
    const uint32_t base = start - 8;
    uint32_t position = ldu16(kStateScratch + 8);  // Q16, integer part 0
    const uint32_t step = 2 * pitch;
    const uint32_t samples = 8 * blocks_of(count, 16);
    for (uint32_t n = 0; n < samples; ++n) {
        const uint32_t window = base + 2 * (position >> 16);
        const int32_t* c = kResampleTable.c[(position & 0xFFFF) >> 10];
        const int64_t acc = static_cast<int64_t>(ld16(window)) * c[0] + static_cast<int64_t>(ld16(window + 2)) * c[1] +
                            static_cast<int64_t>(ld16(window + 4)) * c[2] + static_cast<int64_t>(ld16(window + 6)) * c[3];
        st16(out + 2 * n, sat16(acc >> 15));
        position += step;
    }
    const uint32_t final_window = base + 2 * (position >> 16);
    for (int k = 0; k < 4; ++k) st16(kStateScratch + 2 * k, ld16(final_window + 2 * k));
    st16(kStateScratch + 8, static_cast<int32_t>(position & 0xFFFF));
    st16(kStateScratch + 10, 0);
    for (int k = 0; k < 8; ++k) st16(kStateScratch + 16 + 2 * k, ld16(final_window - 8 + 2 * k));
}

// ---------------------------------------------------------------------------------------------
// Envelope mix. The 80-byte state at 0xF90 holds: +0x00 left volume and +0x04 right volume
// (32-bit, Q16 over the Q15 volume), +0x08 left rate and +0x0C right rate (32-bit, 16.16 factor
// per eight samples), +0x10 left target, +0x12 right target, +0x14 dry gain, +0x16 wet gain
// (halfwords); the rest is kept as loaded.
// Per step of eight samples each volume is multiplied by its rate and stopped at its target
// (from below when the rate is at least 1.0, from above otherwise); then each input sample x
// gives l = (x * left) >> 15 and r = (x * right) >> 15, and
//   dry left += (l * dry) >> 15, dry right += (r * dry) >> 15,
//   wet left += (l * wet) >> 15, wet right += (r * wet) >> 15,
// every sum saturated to signed 16 bits. Without the auxiliary outputs the wet sums go to the
// sink at 0xFE0 and do not advance.
void envelope_state_from_parameters() {
    rsp_dmem_store_u32(kStateScratch, 0x00, ldu16(kVolumeLeft) << 16);
    rsp_dmem_store_u32(kStateScratch, 0x04, ldu16(kVolumeRight) << 16);
    rsp_dmem_store_u32(kStateScratch, 0x08, (ldu16(kRateLeftInteger) << 16) | ldu16(kRateLeftFraction));
    rsp_dmem_store_u32(kStateScratch, 0x0C, (ldu16(kRateRightInteger) << 16) | ldu16(kRateRightFraction));
    st16(kStateScratch + 0x10, ld16(kTargetLeft));
    st16(kStateScratch + 0x12, ld16(kTargetRight));
    st16(kStateScratch + 0x14, ld16(kDryGain));
    st16(kStateScratch + 0x16, ld16(kWetGain));
}

inline int64_t ramp(int64_t volume, uint32_t rate, int32_t target) {
    const int64_t stop = static_cast<int64_t>(target) * 65536;
    const int64_t next = (volume * static_cast<int64_t>(rate)) >> 16;
    if (rate >= 0x10000) return next > stop ? stop : next;
    return next < stop ? stop : next;
}

void envelope_mix(bool aux) {
    int64_t left = static_cast<int32_t>(rsp_dmem_load_u32(kStateScratch, 0x00));
    int64_t right = static_cast<int32_t>(rsp_dmem_load_u32(kStateScratch, 0x04));
    const uint32_t rate_left = rsp_dmem_load_u32(kStateScratch, 0x08);
    const uint32_t rate_right = rsp_dmem_load_u32(kStateScratch, 0x0C);
    const int32_t target_left = ld16(kStateScratch + 0x10);
    const int32_t target_right = ld16(kStateScratch + 0x12);
    const int32_t dry = ld16(kStateScratch + 0x14);
    const int32_t wet = ld16(kStateScratch + 0x16);

    uint32_t in = ldu16(kInBuffer);
    uint32_t dry_left = ldu16(kOutBuffer);
    uint32_t dry_right = ldu16(kAuxDryRight);
    uint32_t wet_left = aux ? ldu16(kAuxWetLeft) : kWetSink;
    uint32_t wet_right = aux ? ldu16(kAuxWetRight) : kWetSink;
    const uint32_t wet_advance = aux ? 16 : 0;
    const uint32_t steps = blocks_of(ldu16(kCount), 16);
    for (uint32_t s = 0; s < steps; ++s) {
        left = ramp(left, rate_left, target_left);
        right = ramp(right, rate_right, target_right);
        const int64_t vl = left >> 16;
        const int64_t vr = right >> 16;
        for (uint32_t i = 0; i < 8; ++i) {
            const int64_t x = ld16(in + 2 * i);
            const int64_t l = (x * vl) >> 15;
            const int64_t r = (x * vr) >> 15;
            st16(dry_left + 2 * i, sat16(ld16(dry_left + 2 * i) + ((l * dry) >> 15)));
            st16(dry_right + 2 * i, sat16(ld16(dry_right + 2 * i) + ((r * dry) >> 15)));
            st16(wet_left + 2 * i, sat16(ld16(wet_left + 2 * i) + ((l * wet) >> 15)));
            st16(wet_right + 2 * i, sat16(ld16(wet_right + 2 * i) + ((r * wet) >> 15)));
        }
        in += 16;
        dry_left += 16;
        dry_right += 16;
        wet_left += wet_advance;
        wet_right += wet_advance;
    }
    rsp_dmem_store_u32(kStateScratch, 0x00, static_cast<uint32_t>(left));
    rsp_dmem_store_u32(kStateScratch, 0x04, static_cast<uint32_t>(right));
}

// ---------------------------------------------------------------------------------------------
// Pole filter. With the sixteen Q14 coefficients at 0x4C0 as two vectors a (0..7) and b (8..15),
// the gain g of the command and h2, h1 the last two outputs before the group, every group of
// eight inputs x gives u[j] = sat16((x[j] * 4g) >> 16) and
//   y[k] = sat16((a[k]*h2 + b[k]*h1 + 16384*u[k] + sum_{j<k} b[k-1-j]*u[j]) >> 14),
// which for a = 0 and b = (r, r^2, .. r^8) is the one-pole recursion y = u + r*y[-1] run eight
// samples at a time. The state (8 bytes at 0xF90) is the last four outputs.
void pole_filter(int32_t gain) {
    int32_t a[8];
    int32_t b[8];
    for (int k = 0; k < 8; ++k) {
        a[k] = ld16(kCodebook + 2 * k);
        b[k] = ld16(kCodebook + 16 + 2 * k);
    }
    int32_t h2 = ld16(kStateScratch + 4);
    int32_t h1 = ld16(kStateScratch + 6);
    uint32_t in = ldu16(kInBuffer);
    uint32_t out = ldu16(kOutBuffer);
    const uint32_t steps = blocks_of(ldu16(kCount), 16);
    const int64_t gain4 = static_cast<int64_t>(gain) * 4;
    int32_t y[8] = {};
    for (uint32_t s = 0; s < steps; ++s) {
        int32_t u[8];
        for (int j = 0; j < 8; ++j) u[j] = sat16((ld16(in + 2 * j) * gain4) >> 16);
        for (int k = 0; k < 8; ++k) {
            int64_t acc = static_cast<int64_t>(a[k]) * h2 + static_cast<int64_t>(b[k]) * h1 + 16384 * static_cast<int64_t>(u[k]);
            for (int j = 0; j < k; ++j) acc += static_cast<int64_t>(b[k - 1 - j]) * u[j];
            y[k] = sat16(acc >> 14);
        }
        for (int k = 0; k < 8; ++k) st16(out + 2 * k, y[k]);
        h2 = y[6];
        h1 = y[7];
        in += 16;
        out += 16;
    }
    if (steps != 0) {
        for (int k = 0; k < 4; ++k) st16(kStateScratch + 2 * k, y[4 + k]);
    }
}

// ---------------------------------------------------------------------------------------------
// Mix: out = sat16(out + ((in * gain + 0x4000) >> 15)) with the gain as signed Q15, 16 samples
// (32 bytes) per step over the count. In and out may be the same buffer.
void mix(int32_t gain, uint32_t in, uint32_t out, uint32_t count) {
    const uint32_t samples = 16 * blocks_of(count, 32);
    for (uint32_t i = 0; i < samples; ++i) {
        const int64_t scaled = (static_cast<int64_t>(ld16(in + 2 * i)) * gain + 0x4000) >> 15;
        st16(out + 2 * i, sat16(ld16(out + 2 * i) + scaled));
    }
}

// Interleave: eight samples from each side per step, written L0 R0 .. L7 R7.
void interleave(uint32_t left, uint32_t right, uint32_t out, uint32_t count) {
    const uint32_t steps = blocks_of(count, 16);
    for (uint32_t s = 0; s < steps; ++s) {
        int32_t l[8];
        int32_t r[8];
        for (int i = 0; i < 8; ++i) {
            l[i] = ld16(left + 2 * i);
            r[i] = ld16(right + 2 * i);
        }
        for (int i = 0; i < 8; ++i) {
            st16(out + 4 * i, l[i]);
            st16(out + 4 * i + 2, r[i]);
        }
        left += 16;
        right += 16;
        out += 32;
    }
}

// Copies whole 16-byte blocks in ascending order (each block read before it is written).
void move_blocks(uint32_t source, uint32_t destination, uint32_t count) {
    const uint32_t blocks = blocks_of(count, 16);
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t block[16];
        for (uint32_t j = 0; j < 16; ++j) block[j] = rsp_dmem_byte(source + 16 * b + j);
        for (uint32_t j = 0; j < 16; ++j) rsp_dmem_set_byte(destination + 16 * b + j, block[j]);
    }
}

void clear_blocks(uint32_t address, uint32_t count) {
    const uint32_t blocks = blocks_of(count, 16);
    for (uint32_t j = 0; j < 16 * blocks; ++j) rsp_dmem_set_byte(address + j, 0);
}

[[gnu::cold]] void report_unhandled_jump(uint32_t target, int line, const uint32_t (&r)[32]) {
    // Plain text, so it goes to standard error (standard output carries event lines only).
    std::fprintf(stderr, "Unhandled jump target 0x%04X in microcode vantorelium_audio_rsp, coming from [%s:%d]\n",
                 target, "generated/rsp\\audio-rsp-recompiled", line);
    std::fprintf(stderr,
                 "Register dump: r0  = %08X r1  = %08X r2  = %08X r3  = %08X r4  = %08X r5  = %08X r6  = %08X r7  = %08X\n"
                 "               r8  = %08X r9  = %08X r10 = %08X r11 = %08X r12 = %08X r13 = %08X r14 = %08X r15 = %08X\n"
                 "               r16 = %08X r17 = %08X r18 = %08X r19 = %08X r20 = %08X r21 = %08X r22 = %08X r23 = %08X\n"
                 "               r24 = %08X r25 = %08X r26 = %08X r27 = %08X r28 = %08X r29 = %08X r30 = %08X r31 = %08X\n",
                 r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15],
                 r[16], r[17], r[18], r[19], r[20], r[21], r[22], r[23], r[24], r[25], r[26], r[27], r[28], r[29], r[30],
                 r[31]);
    std::fflush(stderr);
}

}  // namespace

int32_t vantorelium_audio_rsp(uint8_t* rdram, uint32_t /*ucode_address*/) {
    // Scalar registers (r0 reads as zero), the vector unit, and the pending register jump.
    uint32_t r1 = 0, r2 = 0, r3 = 0, r4 = 0, r5 = 0, r6 = 0, r7 = 0, r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0,
             r13 = 0, r14 = 0, r15 = 0, r16 = 0, r17 = 0, r18 = 0, r19 = 0, r20 = 0, r21 = 0, r22 = 0, r23 = 0,
             r24 = 0, r25 = 0, r26 = 0, r27 = 0, r28 = 0, r29 = 0, r30 = 0, r31 = 0;
    constexpr uint32_t r0 = 0;
    VectorUnitState vu{};
    uint32_t jump_target = 0;
    int jump_line = 0;

#define JUMP_REGISTER(value)     \
    do {                         \
        jump_target = (value);   \
        jump_line = __LINE__;    \
        goto dispatch;           \
    } while (0)

    // Entry.
    r24 = 0x360;
    r23 = kStateScratch;
    r28 = rsp_dmem_load_u32(r0, 0xFF0);
    r27 = rsp_dmem_load_u32(r0, 0xFF4);
    r5 = 0x10C0;

load_chunk:
    r30 = static_cast<int32_t>(r27) <= kChunkBytes ? r27 : static_cast<uint32_t>(kChunkBytes);
    rsp_dma_read(rdram, kChunkAddress, r28, r30 - 1);
    r31 = 0x1178;
    JUMP_REGISTER(r31);

L_178:
    r29 = kChunkAddress;
    JUMP_REGISTER(r5);

L_0C0:
    // First chunk only: segment 0 is the identity.
    rsp_dmem_store_u32(kSegmentTable, 0, r0);
L_130:
    r29 = kChunkAddress;
fetch:
    if (static_cast<int32_t>(r30) <= 0) goto chunk_done;
    r28 += 8;
    r27 -= 8;
    r30 -= 8;
    r26 = rsp_dmem_load_u32(r29, 0);
    r25 = rsp_dmem_load_u32(r29, 4);
    r29 += 8;
    r1 = (r26 >> 24) << 1;
    r1 = rsp_dmem_load_s16(r1, 0x010);
    JUMP_REGISTER(r1);

chunk_done:
    if (static_cast<int32_t>(r27) <= 0) return 1;
    r5 = 0x1130;
    goto load_chunk;

    // ---- 0x00 no operation ----
L_118:
    goto fetch;

    // ---- 0x02 clear buffer ----
L_1DC:
    r2 = buffer_address(r26);
    r3 = r25 & 0xFFFF;
    clear_blocks(r2, r3);
    goto fetch;

    // ---- 0x04 load buffer ----
L_214:
    r3 = rsp_dmem_load_u16(r24, 4);
    if (r3 == 0) goto fetch;
    r2 = rsp_dmem_load_u16(r24, 0);
    r4 = segment_address(r25);
    r31 = 0x1240;
    rsp_dma_read(rdram, r2, r4, r3 - 1);
    JUMP_REGISTER(r31);
L_240:
    goto fetch;

    // ---- 0x06 save buffer ----
L_254:
    r3 = rsp_dmem_load_u16(r24, 4);
    if (r3 == 0) goto fetch;
    r2 = rsp_dmem_load_u16(r24, 2);
    r4 = segment_address(r25);
    r31 = 0x1280;
    rsp_dma_write(rdram, r2, r4, r3 - 1);
    JUMP_REGISTER(r31);
L_280:
    goto fetch;

    // ---- 0x0B load codebook ----
L_294:
    r3 = r26 & 0xFFFF;
    r4 = segment_address(r25);
    r31 = 0x12BC;
    rsp_dma_read(rdram, kCodebook, r4, r3 - 1);
    JUMP_REGISTER(r31);
L_2BC:
    goto fetch;

    // ---- 0x07 set segment ----
L_2D0:
    r2 = (r25 >> 24) << 2;
    rsp_dmem_store_u32(r2, kSegmentTable, r25 & 0xFFFFFF);
    goto fetch;

    // ---- 0x08 set buffer ----
L_2EC:
    if (r26 & 0x00080000) {
        rsp_dmem_store_u16(r24, kAuxDryRight - kInBuffer, buffer_address(r26));
        rsp_dmem_store_u16(r24, kAuxWetLeft - kInBuffer, buffer_address(r25 >> 16));
        rsp_dmem_store_u16(r24, kAuxWetRight - kInBuffer, buffer_address(r25));
    } else {
        rsp_dmem_store_u16(r24, 0, buffer_address(r26));
        rsp_dmem_store_u16(r24, 2, buffer_address(r25 >> 16));
        rsp_dmem_store_u16(r24, 4, r25 & 0xFFFF);
    }
    goto fetch;

    // ---- 0x09 set volume ----
L_328:
    r2 = (r26 >> 16) & 0xFF;
    r3 = r26 & 0xFFFF;
    if (r2 & 0x08) {
        rsp_dmem_store_u16(kDryGain, 0, r3);
        rsp_dmem_store_u16(kWetGain, 0, r25 & 0xFFFF);
    } else if (r2 & 0x04) {
        rsp_dmem_store_u16((r2 & 0x02) ? kVolumeLeft : kVolumeRight, 0, r3);
    } else if (r2 & 0x02) {
        rsp_dmem_store_u16(kTargetLeft, 0, r3);
        rsp_dmem_store_u16(kRateLeftInteger, 0, r25 >> 16);
        rsp_dmem_store_u16(kRateLeftFraction, 0, r25 & 0xFFFF);
    } else {
        rsp_dmem_store_u16(kTargetRight, 0, r3);
        rsp_dmem_store_u16(kRateRightInteger, 0, r25 >> 16);
        rsp_dmem_store_u16(kRateRightFraction, 0, r25 & 0xFFFF);
    }
    goto fetch;

    // ---- 0x0D interleave ----
L_38C:
    r3 = rsp_dmem_load_u16(r24, 4);
    if (r3 == 0) goto fetch;
    interleave(buffer_address(r25 >> 16), buffer_address(r25), rsp_dmem_load_u16(r24, 2), r3);
    goto fetch;

    // ---- 0x0A move buffer ----
L_40C:
    r3 = r25 & 0xFFFF;
    move_blocks(buffer_address(r26), buffer_address(r25 >> 16), r3);
    goto fetch;

    // ---- 0x0F set loop ----
L_44C:
    rsp_dmem_store_u32(kLoopAddress, 0, segment_address(r25));
    goto fetch;

    // ---- 0x01 ADPCM decode ----
L_470:
    r6 = (r26 >> 16) & 0xFF;                  // flags
    r7 = rsp_dmem_load_u16(r24, 2);           // out-buffer: the 32-byte history
    rsp_sqv_e0(vu, vu.vr[0], r7, 0);
    rsp_sqv_e0(vu, vu.vr[0], r7, 1);
    if (r6 & 0x01) goto L_4FC;
    r4 = (r6 & 0x02) ? rsp_dmem_load_u32(kLoopAddress, 0) : segment_address(r25);
    r31 = 0x14FC;
    rsp_dma_read(rdram, r7, r4, 31);
    JUMP_REGISTER(r31);
L_4FC:
    r8 = adpcm_decode(rsp_dmem_load_u16(r24, 0), r7, rsp_dmem_load_u16(r24, 4));
    r4 = segment_address(r25);
    r31 = 0x16F8;
    rsp_dma_write(rdram, r8 - 32, r4, 31);
    JUMP_REGISTER(r31);
L_6F8:
    goto fetch;

    // ---- 0x0E pole filter ----
L_70C:
    r3 = rsp_dmem_load_u16(r24, 4);
    if (r3 == 0) goto fetch;
    r6 = (r26 >> 16) & 0xFF;
    if (r6 & 0x01) {
        rsp_dmem_store_u32(r23, 0, 0);
        rsp_dmem_store_u32(r23, 4, 0);
        goto L_790;
    }
    r4 = segment_address(r25);
    r31 = 0x1790;
    rsp_dma_read(rdram, r23, r4, 7);
    JUMP_REGISTER(r31);
L_790:
    pole_filter(static_cast<int16_t>(r26 & 0xFFFF));
    r4 = segment_address(r25);
    r31 = 0x1868;
    rsp_dma_write(rdram, r23, r4, 7);
    JUMP_REGISTER(r31);
L_868:
    goto fetch;

    // ---- 0x05 resample ----
L_87C:
    r6 = (r26 >> 16) & 0xFF;
    r4 = segment_address(r25);
    rsp_dmem_store_u32(kResamplerStateAddress, 0, r4);
    if (r6 & 0x01) {
        rsp_dmem_store_u32(r23, 0, 0);
        rsp_dmem_store_u32(r23, 4, 0);
        rsp_dmem_store_u16(r23, 8, 0);
        goto L_8C8;
    }
    r31 = 0x18C8;
    rsp_dma_read(rdram, r23, r4, 31);
    JUMP_REGISTER(r31);
L_8C8:
    r9 = rsp_dmem_load_u16(r24, 0);  // input start
    if (r6 & 0x02) {
        move_blocks(r23 + 0x10, r9 - 16, 16);
        r9 -= rsp_dmem_load_u16(r23, 0x0A);
    }
    rsp_dmem_store_u32(r9 - 8, 0, rsp_dmem_load_u32(r23, 0));
    rsp_dmem_store_u32(r9 - 4, 0, rsp_dmem_load_u32(r23, 4));
    resample_run(r9, rsp_dmem_load_u16(r24, 2), rsp_dmem_load_u16(r24, 4), r26 & 0xFFFF);
    r4 = rsp_dmem_load_u32(kResamplerStateAddress, 0);
    r31 = 0x1B24;
    rsp_dma_write(rdram, r23, r4, 31);
    JUMP_REGISTER(r31);
L_B24:
    goto fetch;

    // ---- 0x03 envelope mix ----
L_B38:
    r6 = (r26 >> 16) & 0xFF;
    if (r6 & 0x01) {
        envelope_state_from_parameters();
        goto L_B8C;
    }
    r4 = segment_address(r25);
    r31 = 0x1B8C;
    rsp_dma_read(rdram, r23, r4, 79);
    JUMP_REGISTER(r31);
L_B8C:
    envelope_mix((r6 & 0x08) != 0);
    r4 = segment_address(r25);
    r31 = 0x1E10;
    rsp_dma_write(rdram, r23, r4, 79);
    JUMP_REGISTER(r31);
L_E10:
    goto fetch;

    // ---- 0x0C mix ----
L_E24:
    mix(static_cast<int16_t>(r26 & 0xFFFF), buffer_address(r25 >> 16), buffer_address(r25),
        rsp_dmem_load_u16(r24, 4));
    goto fetch;

dispatch:
    switch (jump_target & 0xFFF) {
        case 0x0C0: goto L_0C0;
        case 0x118: goto L_118;
        case 0x130: goto L_130;
        case 0x178: goto L_178;
        case 0x1DC: goto L_1DC;
        case 0x214: goto L_214;
        case 0x240: goto L_240;
        case 0x254: goto L_254;
        case 0x280: goto L_280;
        case 0x294: goto L_294;
        case 0x2BC: goto L_2BC;
        case 0x2D0: goto L_2D0;
        case 0x2EC: goto L_2EC;
        case 0x328: goto L_328;
        case 0x38C: goto L_38C;
        case 0x40C: goto L_40C;
        case 0x44C: goto L_44C;
        case 0x470: goto L_470;
        case 0x4FC: goto L_4FC;
        case 0x6F8: goto L_6F8;
        case 0x70C: goto L_70C;
        case 0x790: goto L_790;
        case 0x868: goto L_868;
        case 0x87C: goto L_87C;
        case 0x8C8: goto L_8C8;
        case 0xB24: goto L_B24;
        case 0xB38: goto L_B38;
        case 0xB8C: goto L_B8C;
        case 0xE10: goto L_E10;
        case 0xE24: goto L_E24;
        default: break;
    }
    {
        const uint32_t registers[32] = {r0,  r1,  r2,  r3,  r4,  r5,  r6,  r7,  r8,  r9,  r10,
                                        r11, r12, r13, r14, r15, r16, r17, r18, r19, r20, r21,
                                        r22, r23, r24, r25, r26, r27, r28, r29, r30, r31};
        report_unhandled_jump(jump_target, jump_line, registers);
    }
    return 3;
#undef JUMP_REGISTER
}

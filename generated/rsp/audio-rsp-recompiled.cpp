// The game's audio microcode (3568 bytes of text at 0x800DE7D0) as one host function.
//
// The microcode's scalar registers are locals; control flow that the microcode does through a
// register (command dispatch, the return after a command-list chunk, the continuation after a
// DMA) goes through one switch over the known code addresses, so a target outside that list is
// reported and ends the task with exit reason 3.
//
// Data memory used besides the runner's layout:
//   0x000 constant vector, 0x010 dispatch table (signed halfword per opcode), 0x030 four ADPCM
//   nibble masks, 0x038 four ADPCM nibble multipliers, 0x040 the resampler's coefficient table
//   (64 rows of four Q15 taps, 512 bytes), 0x320 segment table (16 words),
//   0x360.. buffer-parameter block, 0x380 command-list chunk (40 commands), 0x4C0 codebook,
//   0x5C0 base of the audio buffers (every buffer address of a command is relative to it),
//   0xF90 state scratch (80 bytes), 0xFD0 resampler state address, 0xFE0 wet-output sink.
#include "generated/rsp/audio_rsp.h"

#include <cstdio>
#include <cstring>

#if VANTORELIUM_RSP_SIMD
#include <smmintrin.h>
#include <tmmintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/rsp/rsp.h"
#include "runtime/rsp/vector_unit.h"
#include "runtime/rsp/vector_unit_types.h"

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

// The commands twice: with the routines as declared (each picks its form at run time), and,
// where the host has them, with the 128-bit forms inlined in code built for SSSE3 and SSE4.1,
// which runs only when the CPU check has passed.
// Envelope mixer state from the buffer-parameter block (init flag); see the envelope mix.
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

namespace plain {
// Qualified calls: the routines' argument types live in the global namespace, so an unqualified
// call would find both sets of routines.
namespace ops {
#define RSP_USE_DECLARED(name, impl) using ::name;
RSP_VECTOR_OPS(RSP_USE_DECLARED)
#undef RSP_USE_DECLARED
}  // namespace ops
#include "generated/rsp/audio_rsp_commands.inc"
}  // namespace plain

#if VANTORELIUM_RSP_SIMD
#pragma GCC push_options
#pragma GCC target("ssse3,sse4.1")
namespace with_simd {
namespace forms {
#include "runtime/rsp/vector_unit_simd_forms.h"
}  // namespace forms
namespace ops {
#define RSP_INLINE_FORM(name, impl)                                                                      \
    inline void name(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) { \
        forms::impl(st, vd, vs, vt);                                                                 \
    }
RSP_SIMD_FORMS(RSP_INLINE_FORM)
#undef RSP_INLINE_FORM
}  // namespace ops
// The target pragma does not define the instruction sets' macros, so the commands are told here.
#define AUDIO_RSP_BYTE_SHUFFLES 1
#include "generated/rsp/audio_rsp_commands.inc"
#undef AUDIO_RSP_BYTE_SHUFFLES
}  // namespace with_simd
#pragma GCC pop_options
#define AUDIO_COMMAND(call) (rsp_vector_simd_enabled ? with_simd::call : plain::call)
#else
#define AUDIO_COMMAND(call) (plain::call)
#endif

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
    AUDIO_COMMAND(clear_blocks)(r2, r3);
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
    AUDIO_COMMAND(interleave)(buffer_address(r25 >> 16), buffer_address(r25), rsp_dmem_load_u16(r24, 2), r3);
    goto fetch;

    // ---- 0x0A move buffer ----
L_40C:
    r3 = r25 & 0xFFFF;
    AUDIO_COMMAND(move_blocks)(buffer_address(r26), buffer_address(r25 >> 16), r3);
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
    r8 = AUDIO_COMMAND(adpcm_decode)(vu, rsp_dmem_load_u16(r24, 0), r7, rsp_dmem_load_u16(r24, 4));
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
    AUDIO_COMMAND(pole_filter)(vu, static_cast<int16_t>(r26 & 0xFFFF));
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
        AUDIO_COMMAND(move_blocks)(r23 + 0x10, r9 - 16, 16);
        r9 -= rsp_dmem_load_u16(r23, 0x0A);
    }
    rsp_dmem_store_u32(r9 - 8, 0, rsp_dmem_load_u32(r23, 0));
    rsp_dmem_store_u32(r9 - 4, 0, rsp_dmem_load_u32(r23, 4));
    AUDIO_COMMAND(resample_run)(vu, r9, rsp_dmem_load_u16(r24, 2), rsp_dmem_load_u16(r24, 4), r26 & 0xFFFF);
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
    AUDIO_COMMAND(envelope_mix)(vu, (r6 & 0x08) != 0);
    r4 = segment_address(r25);
    r31 = 0x1E10;
    rsp_dma_write(rdram, r23, r4, 79);
    JUMP_REGISTER(r31);
L_E10:
    goto fetch;

    // ---- 0x0C mix ----
L_E24:
    AUDIO_COMMAND(mix)(vu, static_cast<int16_t>(r26 & 0xFFFF), buffer_address(r25 >> 16), buffer_address(r25),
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

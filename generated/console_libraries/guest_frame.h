// Stack frames of the console-library routines: a frame of `size` bytes holds ra in its top word,
// and a0-a3 are spilled into the caller's argument slots just above it.
#pragma once

#include "runtime/recomp.h"

namespace guest_frame {

// Opens the frame and returns its base (the new sp).
inline int64_t open_frame(uint8_t* rdram, recomp_context* ctx, int16_t size) {
    ctx->gpr[reg::sp] = addiu(ctx->gpr[reg::sp], static_cast<int16_t>(-size));
    const int64_t frame = ctx->gpr[reg::sp];
    sw(rdram, addiu(frame, static_cast<int16_t>(size - 4)), ctx->gpr[reg::ra]);
    for (int k = 0; k < 4; ++k) {
        sw(rdram, addiu(frame, static_cast<int16_t>(size + 4 * k)), ctx->gpr[reg::a0 + k]);
    }
    return frame;
}

// Restores ra and pops the frame.
inline void close_frame(uint8_t* rdram, recomp_context* ctx, int64_t frame, int16_t size) {
    ctx->gpr[reg::ra] = lw(rdram, addiu(frame, static_cast<int16_t>(size - 4)));
    ctx->gpr[reg::sp] = addiu(frame, size);
}

}  // namespace guest_frame

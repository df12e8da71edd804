// Helpers shared by the synthesizer's translated functions: guest stack frames, calls through
// filter heads, audio-command emission and the physical-address conversion.
#pragma once

#include <bit>
#include <cstdint>

#include "generated/guest_globals.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

namespace synth {

// A guest stack frame of `size` bytes (a multiple of 8, at least 24) for the lifetime of the
// object. The caller's ra is kept in the frame's top word and restored on the way out; the
// outgoing argument words start at sp+16.
class Frame {
public:
    Frame(uint8_t* rdram, recomp_context* ctx, int16_t size) : rdram_(rdram), ctx_(ctx), size_(size) {
        ctx->gpr[reg::sp] = addiu(ctx->gpr[reg::sp], static_cast<int16_t>(-size));
        sw(rdram, addiu(ctx->gpr[reg::sp], static_cast<int16_t>(size - 4)), ctx->gpr[reg::ra]);
    }
    ~Frame() {
        ctx_->gpr[reg::ra] = lw(rdram_, addiu(ctx_->gpr[reg::sp], static_cast<int16_t>(size_ - 4)));
        ctx_->gpr[reg::sp] = addiu(ctx_->gpr[reg::sp], size_);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Guest address of the frame byte at `offset`.
    int64_t at(int16_t offset) const { return addiu(ctx_->gpr[reg::sp], offset); }

private:
    uint8_t* rdram_;
    recomp_context* ctx_;
    int16_t size_;
};

// The open synthesizer's driver record.
inline int64_t driver(const uint8_t* rdram) { return lw(rdram, guest_addr(guest_globals::kSynthGlobals)); }

// Appends one two-word command at `p`; returns the address after it.
inline int64_t emit(uint8_t* rdram, int64_t p, uint32_t w0, uint32_t w1) {
    sw(rdram, p, w0);
    sw(rdram, addiu(p, 4), w1);
    return addiu(p, 8);
}

// Sets a0-a2 and calls the guest function at `target` through the lookup; returns v0.
inline int64_t call3(uint8_t* rdram, recomp_context* ctx, int64_t target, int64_t x0, int64_t x1, int64_t x2) {
    ctx->gpr[reg::a0] = x0;
    ctx->gpr[reg::a1] = x1;
    ctx->gpr[reg::a2] = x2;
    call_indirect(rdram, ctx, target);
    return ctx->gpr[reg::v0];
}

// Calls a filter's parameter handler (head word +0x08) with (filter, code, value).
inline void set_param(uint8_t* rdram, recomp_context* ctx, int64_t filter, int64_t code, int64_t value) {
    call3(rdram, ctx, lw(rdram, addiu(filter, 8)), filter, code, value);
}

// Calls a filter's pull handler (head word +0x04) with a0 = filter, a1 = DMEM-halfword address,
// a2 = sample count, a3 = sample time and the command address in the stack word at sp+16 (the
// caller's frame must be active). Returns the command address after the commands built.
inline int64_t pull(uint8_t* rdram, recomp_context* ctx, int64_t filter, int64_t buffer, int64_t count,
                    int64_t time, int64_t cmd) {
    sw(rdram, addiu(ctx->gpr[reg::sp], 16), cmd);
    ctx->gpr[reg::a3] = time;
    return call3(rdram, ctx, lw(rdram, addiu(filter, 4)), filter, buffer, count);
}

// func_800D0C80 of `address`.
inline int64_t physical(uint8_t* rdram, recomp_context* ctx, int64_t address) {
    ctx->gpr[reg::a0] = address;
    func_800D0C80(rdram, ctx);
    return ctx->gpr[reg::v0];
}

// One heap block of count x size bytes (func_800D58D0 with a0 = a1 = 0); needs an active frame.
inline int64_t alloc(uint8_t* rdram, recomp_context* ctx, int64_t heap, int64_t count, int64_t size) {
    ctx->gpr[reg::a0] = 0;
    ctx->gpr[reg::a1] = 0;
    ctx->gpr[reg::a2] = heap;
    ctx->gpr[reg::a3] = count;
    sw(rdram, addiu(ctx->gpr[reg::sp], 16), size);
    func_800D58D0(rdram, ctx);
    return ctx->gpr[reg::v0];
}

// Single and double values in guest memory.
inline float lwc1(const uint8_t* rdram, int64_t a) { return std::bit_cast<float>(mem_read_u32(rdram, a)); }
inline void swc1(uint8_t* rdram, int64_t a, float v) { mem_write_u32(rdram, a, std::bit_cast<uint32_t>(v)); }
inline double ldc1(const uint8_t* rdram, int64_t a) { return std::bit_cast<double>(mem_read_u64(rdram, a)); }
inline void sdc1(uint8_t* rdram, int64_t a, double v) { mem_write_u64(rdram, a, std::bit_cast<uint64_t>(v)); }

// A guest address constant in register form.
constexpr int64_t ga(uint32_t address) { return guest_addr(address); }

}  // namespace synth

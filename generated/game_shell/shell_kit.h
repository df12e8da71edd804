// Small steps the game shell's routines share: reading and writing guest variables by address,
// and calling another guest routine with o32 arguments from the caller's own stack frame.
#pragma once

#include <initializer_list>

#include "generated/console_libraries/guest_frame.h"
#include "runtime/recomp.h"

namespace shell {

inline int32_t rw(const uint8_t* rdram, uint32_t a) { return static_cast<int32_t>(lw(rdram, sx32(a))); }
inline uint32_t ruw(const uint8_t* rdram, uint32_t a) { return static_cast<uint32_t>(lw(rdram, sx32(a))); }
inline int16_t rh(const uint8_t* rdram, uint32_t a) { return static_cast<int16_t>(lh(rdram, sx32(a))); }
inline uint16_t ruh(const uint8_t* rdram, uint32_t a) { return static_cast<uint16_t>(lhu(rdram, sx32(a))); }
inline int8_t rb(const uint8_t* rdram, uint32_t a) { return static_cast<int8_t>(lb(rdram, sx32(a))); }
inline uint8_t rub(const uint8_t* rdram, uint32_t a) { return static_cast<uint8_t>(lbu(rdram, sx32(a))); }
inline float rf(const uint8_t* rdram, uint32_t a) { return std::bit_cast<float>(ruw(rdram, a)); }
inline void ww(uint8_t* rdram, uint32_t a, int64_t v) { sw(rdram, sx32(a), v); }
inline void wh(uint8_t* rdram, uint32_t a, int64_t v) { sh(rdram, sx32(a), v); }
inline void wb(uint8_t* rdram, uint32_t a, int64_t v) { sb(rdram, sx32(a), v); }
inline void wf(uint8_t* rdram, uint32_t a, float v) { sw(rdram, sx32(a), std::bit_cast<uint32_t>(v)); }

// Appends one 8-byte command at the display list whose head pointer is at `head_address`.
inline void append_command(uint8_t* rdram, uint32_t head_address, uint32_t w0, uint32_t w1) {
    const uint32_t head = ruw(rdram, head_address);
    ww(rdram, head, w0);
    ww(rdram, head + 4, w1);
    ww(rdram, head_address, head + 8);
}

// The stack frame a shell routine opens for its calls: 0x50 bytes unless said, ra in its top
// word, eight outgoing argument words from sp+16 and local words from sp+0x30.
class Frame {
public:
    static constexpr int16_t kSize = 0x50;

    Frame(uint8_t* rdram, recomp_context* ctx, int16_t size = kSize) : rdram_(rdram), ctx_(ctx), size_(size) {
        base_ = guest_frame::open_frame(rdram, ctx, size_);
    }
    ~Frame() { guest_frame::close_frame(rdram_, ctx_, base_, size_); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    uint32_t sp() const { return lo32(base_); }
    // Guest address of local word k (0-6).
    uint32_t local(int k) const { return lo32(base_) + 0x30 + 4 * static_cast<uint32_t>(k); }

    // Calls `fn` with a0-a3 from `regs` and further arguments as the stack words from sp+16;
    // returns v0.
    int32_t call(recomp_func_t fn, std::initializer_list<uint32_t> regs = {},
                 std::initializer_list<uint32_t> stack = {}) {
        int k = 0;
        for (uint32_t v : regs) {
            ctx_->gpr[reg::a0 + k++] = sx32(v);
        }
        int s = 0;
        for (uint32_t v : stack) {
            sw(rdram_, addiu(base_, static_cast<int16_t>(16 + 4 * s++)), v);
        }
        ctx_->gpr[reg::sp] = base_;
        fn(rdram_, ctx_);
        ctx_->gpr[reg::sp] = base_;
        return static_cast<int32_t>(ctx_->gpr[reg::v0]);
    }

private:
    uint8_t* rdram_;
    recomp_context* ctx_;
    int16_t size_;
    int64_t base_;
};

}  // namespace shell

// A fresh guest machine for testing translated functions: a zeroed image, a zeroed context with
// a stack, helpers to lay guest data in guest byte order, and a check that a call changed nothing
// outside the outputs a test names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/rdram.h"
#include "runtime/recomp.h"

namespace vantorelium::testkit {

// [begin, end) in guest addresses.
struct GuestRange {
    uint32_t begin;
    uint32_t end;
};

class GuestMachine {
public:
    static constexpr uint32_t kDefaultStack = 0x80380000;

    GuestMachine();

    uint8_t* rdram() { return image_.get(); }
    recomp_context& ctx() { return ctx_; }

    // Registers. 32-bit values are stored sign-extended.
    void set_gpr(int r, uint32_t v) { ctx_.gpr[r] = sx32(v); }
    void set_gpr64(int r, int64_t v) { ctx_.gpr[r] = v; }
    void set_args(std::initializer_list<uint32_t> args);
    int64_t gpr(int r) const { return ctx_.gpr[r]; }
    uint32_t v0() const { return static_cast<uint32_t>(ctx_.gpr[reg::v0]); }
    uint32_t v1() const { return static_cast<uint32_t>(ctx_.gpr[reg::v1]); }
    // v0:v1 as one 64-bit result.
    uint64_t v0v1() const { return (static_cast<uint64_t>(v0()) << 32) | v1(); }
    void set_f12(float v) { set_fpr_s(&ctx_, 12, v); }
    void set_f14(float v) { set_fpr_s(&ctx_, 14, v); }
    void set_f12d(double v) { set_fpr_d(&ctx_, 12, v); }
    void set_f14d(double v) { set_fpr_d(&ctx_, 14, v); }
    float f0() const { return fpr_s(&ctx_, 0); }
    double f0d() const { return fpr_d(&ctx_, 0); }

    // The word at sp + offset (the caller's outgoing argument area starts at sp + 16).
    void set_stack_word(uint32_t offset, uint32_t v);

    // Guest memory in guest terms.
    void write_u32(uint32_t addr, uint32_t v) { mem_write_u32(rdram(), guest_addr(addr), v); }
    void write_u16(uint32_t addr, uint16_t v) { mem_write_u16(rdram(), guest_addr(addr), v); }
    void write_u8(uint32_t addr, uint8_t v) { mem_write_u8(rdram(), guest_addr(addr), v); }
    void write_u64(uint32_t addr, uint64_t v) { mem_write_u64(rdram(), guest_addr(addr), v); }
    void write_f32(uint32_t addr, float v);
    void write_f64(uint32_t addr, double v);
    uint32_t read_u32(uint32_t addr) const { return mem_read_u32(image_.get(), guest_addr(addr)); }
    uint16_t read_u16(uint32_t addr) const { return mem_read_u16(image_.get(), guest_addr(addr)); }
    uint8_t read_u8(uint32_t addr) const { return mem_read_u8(image_.get(), guest_addr(addr)); }
    uint64_t read_u64(uint32_t addr) const { return mem_read_u64(image_.get(), guest_addr(addr)); }
    float read_f32(uint32_t addr) const;
    double read_f64(uint32_t addr) const;
    void write_bytes(uint32_t addr, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> read_bytes(uint32_t addr, uint32_t count) const;
    void write_cstring(uint32_t addr, const std::string& text);  // with its NUL
    std::string read_cstring(uint32_t addr, uint32_t max = 4096) const;
    void fill(uint32_t addr, uint32_t count, uint8_t value);

    // Calls a translated function with this machine's image and context.
    void call(recomp_func_t fn) { fn(rdram(), &ctx_); }

    // Remembers the image and the context as they are now.
    void snapshot();
    // Every guest byte that differs from the snapshot lies in one of `allowed`.
    ::testing::AssertionResult only_changed(std::initializer_list<GuestRange> allowed) const;
    // The callee-saved registers (s0-s7, gp, sp, fp, ra) and f20-f31 equal the snapshot's.
    ::testing::AssertionResult callee_saved_preserved() const;
    // Guest addresses of the bytes that differ from the snapshot.
    std::vector<uint32_t> changed_bytes() const;

private:
    RdramPtr image_;
    recomp_context ctx_{};
    std::vector<uint8_t> image_snapshot_;
    recomp_context ctx_snapshot_{};
};

}  // namespace vantorelium::testkit

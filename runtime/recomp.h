// The kit every translated guest function is written with: registers, checked memory access,
// 32-bit arithmetic with sign extension, multiply/divide that never faults the host, the
// floating-point register views and the rounding-mode mapping.
#pragma once

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/fatal.h"
#include "runtime/guest_memory.h"
#include "runtime/lookup.h"
#include "runtime/recomp_context.h"

// ---- integer registers -------------------------------------------------------------------

constexpr int64_t sx32(uint32_t v) { return static_cast<int32_t>(v); }
constexpr int64_t sx32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
constexpr uint32_t lo32(int64_t v) { return static_cast<uint32_t>(v); }

constexpr int64_t addu(int64_t a, int64_t b) { return sx32(lo32(a) + lo32(b)); }
constexpr int64_t subu(int64_t a, int64_t b) { return sx32(lo32(a) - lo32(b)); }
constexpr int64_t addiu(int64_t a, int16_t imm) { return sx32(lo32(a) + static_cast<uint32_t>(static_cast<int32_t>(imm))); }
constexpr int64_t lui(uint16_t imm) { return sx32(static_cast<uint32_t>(imm) << 16); }
constexpr int64_t sll(int64_t a, unsigned s) { return sx32(lo32(a) << (s & 31)); }
constexpr int64_t srl(int64_t a, unsigned s) { return sx32(lo32(a) >> (s & 31)); }
constexpr int64_t sra(int64_t a, unsigned s) { return sx32(static_cast<uint32_t>(static_cast<int32_t>(lo32(a)) >> (s & 31))); }
constexpr int64_t slt(int64_t a, int64_t b) { return a < b ? 1 : 0; }
constexpr int64_t sltu(int64_t a, int64_t b) { return static_cast<uint64_t>(a) < static_cast<uint64_t>(b) ? 1 : 0; }
// sltiu: the 16-bit immediate is sign-extended to 64 bits, then compared unsigned.
constexpr int64_t sltiu(int64_t a, int16_t imm) { return sltu(a, static_cast<int64_t>(imm)); }
constexpr int64_t dsll(int64_t a, unsigned s) { return static_cast<int64_t>(static_cast<uint64_t>(a) << (s & 63)); }
constexpr int64_t dsrl(int64_t a, unsigned s) { return static_cast<int64_t>(static_cast<uint64_t>(a) >> (s & 63)); }
constexpr int64_t dsra(int64_t a, unsigned s) { return a >> (s & 63); }

// Results of a multiply or divide, as mflo/mfhi read them.
struct MulDiv {
    int64_t lo;
    int64_t hi;
};

constexpr MulDiv mult(int64_t a, int64_t b) {
    const int64_t p = static_cast<int64_t>(static_cast<int32_t>(lo32(a))) * static_cast<int32_t>(lo32(b));
    return {sx32(static_cast<uint32_t>(p)), sx32(static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32))};
}
constexpr MulDiv multu(int64_t a, int64_t b) {
    const uint64_t p = static_cast<uint64_t>(lo32(a)) * lo32(b);
    return {sx32(static_cast<uint32_t>(p)), sx32(static_cast<uint32_t>(p >> 32))};
}
constexpr MulDiv dmultu(int64_t a, int64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(static_cast<uint64_t>(a)) * static_cast<uint64_t>(b);
    return {static_cast<int64_t>(static_cast<uint64_t>(p)), static_cast<int64_t>(static_cast<uint64_t>(p >> 64))};
}
constexpr MulDiv dmult(int64_t a, int64_t b) {
    const __int128 p = static_cast<__int128>(a) * b;
    return {static_cast<int64_t>(static_cast<uint64_t>(p)),
            static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(p) >> 64))};
}
// A zero divisor leaves lo = hi = 0 (the console leaves them undefined); the guest tests the
// divisor itself and traps.
constexpr MulDiv div32(int64_t a, int64_t b) {
    const int64_t n = static_cast<int32_t>(lo32(a));
    const int64_t d = static_cast<int32_t>(lo32(b));
    if (d == 0) return {0, 0};
    return {sx32(static_cast<uint32_t>(n / d)), sx32(static_cast<uint32_t>(n % d))};
}
constexpr MulDiv divu(int64_t a, int64_t b) {
    const uint32_t n = lo32(a), d = lo32(b);
    if (d == 0) return {0, 0};
    return {sx32(n / d), sx32(n % d)};
}
constexpr MulDiv ddiv(int64_t a, int64_t b) {
    if (b == 0) return {0, 0};
    if (a == INT64_MIN && b == -1) return {INT64_MIN, 0};
    return {a / b, a % b};
}
constexpr MulDiv ddivu(int64_t a, int64_t b) {
    const uint64_t n = static_cast<uint64_t>(a), d = static_cast<uint64_t>(b);
    if (d == 0) return {0, 0};
    return {static_cast<int64_t>(n / d), static_cast<int64_t>(n % d)};
}

// ---- memory ------------------------------------------------------------------------------

inline int64_t lw(const uint8_t* rdram, int64_t a) { return sx32(mem_read_u32(rdram, a)); }
inline int64_t lwu(const uint8_t* rdram, int64_t a) { return static_cast<int64_t>(mem_read_u32(rdram, a)); }
inline int64_t lh(const uint8_t* rdram, int64_t a) { return static_cast<int16_t>(mem_read_u16(rdram, a)); }
inline int64_t lhu(const uint8_t* rdram, int64_t a) { return mem_read_u16(rdram, a); }
inline int64_t lb(const uint8_t* rdram, int64_t a) { return static_cast<int8_t>(mem_read_u8(rdram, a)); }
inline int64_t lbu(const uint8_t* rdram, int64_t a) { return mem_read_u8(rdram, a); }
inline int64_t ld(const uint8_t* rdram, int64_t a) { return static_cast<int64_t>(mem_read_u64(rdram, a)); }
inline void sw(uint8_t* rdram, int64_t a, int64_t v) { mem_write_u32(rdram, a, lo32(v)); }
inline void sh(uint8_t* rdram, int64_t a, int64_t v) { mem_write_u16(rdram, a, static_cast<uint16_t>(v)); }
inline void sb(uint8_t* rdram, int64_t a, int64_t v) { mem_write_u8(rdram, a, static_cast<uint8_t>(v)); }
inline void sd(uint8_t* rdram, int64_t a, int64_t v) { mem_write_u64(rdram, a, static_cast<uint64_t>(v)); }

// Unaligned word halves. `rt` is the register's current value; the result is its new value.
inline int64_t lwl(const uint8_t* rdram, int64_t a, int64_t rt) {
    const uint32_t w = mem_read_u32(rdram, a & ~int64_t{3});
    const unsigned s = static_cast<unsigned>(a & 3) * 8;
    return sx32((w << s) | (lo32(rt) & ~(0xFFFFFFFFu << s)));
}
inline int64_t lwr(const uint8_t* rdram, int64_t a, int64_t rt) {
    const uint32_t w = mem_read_u32(rdram, a & ~int64_t{3});
    const unsigned s = (3 - static_cast<unsigned>(a & 3)) * 8;
    return sx32((w >> s) | (lo32(rt) & ~(0xFFFFFFFFu >> s)));
}
inline void swl(uint8_t* rdram, int64_t a, int64_t rt) {
    const int64_t wa = a & ~int64_t{3};
    const uint32_t w = mem_read_u32(rdram, wa);
    const unsigned s = static_cast<unsigned>(a & 3) * 8;
    mem_write_u32(rdram, wa, (lo32(rt) >> s) | (w & ~(0xFFFFFFFFu >> s)));
}
inline void swr(uint8_t* rdram, int64_t a, int64_t rt) {
    const int64_t wa = a & ~int64_t{3};
    const uint32_t w = mem_read_u32(rdram, wa);
    const unsigned s = (3 - static_cast<unsigned>(a & 3)) * 8;
    mem_write_u32(rdram, wa, (lo32(rt) << s) | (w & ~(0xFFFFFFFFu << s)));
}

// ---- floating-point registers ------------------------------------------------------------

// Raw 32 bits of single register n (odd registers through the FR-dependent view).
inline uint32_t fpr_w(const recomp_context* ctx, int n) {
    uint32_t v;
    const uint8_t* p = (n & 1) ? ctx->odd_fpr_view + (n - 1) * 8 : &ctx->fpr[n][0];
    std::memcpy(&v, p, 4);
    return v;
}
inline void set_fpr_w(recomp_context* ctx, int n, uint32_t v) {
    uint8_t* p = (n & 1) ? ctx->odd_fpr_view + (n - 1) * 8 : &ctx->fpr[n][0];
    std::memcpy(p, &v, 4);
}
inline float fpr_s(const recomp_context* ctx, int n) { return std::bit_cast<float>(fpr_w(ctx, n)); }
inline void set_fpr_s(recomp_context* ctx, int n, float v) { set_fpr_w(ctx, n, std::bit_cast<uint32_t>(v)); }
// Whole 64-bit slot n (an even register used as a double).
inline uint64_t fpr_l(const recomp_context* ctx, int n) {
    uint64_t v;
    std::memcpy(&v, &ctx->fpr[n][0], 8);
    return v;
}
inline void set_fpr_l(recomp_context* ctx, int n, uint64_t v) { std::memcpy(&ctx->fpr[n][0], &v, 8); }
inline double fpr_d(const recomp_context* ctx, int n) { return std::bit_cast<double>(fpr_l(ctx, n)); }
inline void set_fpr_d(recomp_context* ctx, int n, double v) { set_fpr_l(ctx, n, std::bit_cast<uint64_t>(v)); }

// mfc1 / mtc1.
inline int64_t mfc1(const recomp_context* ctx, int n) { return sx32(fpr_w(ctx, n)); }
inline void mtc1(recomp_context* ctx, int n, int64_t v) { set_fpr_w(ctx, n, lo32(v)); }

// ---- rounding mode and conversions -------------------------------------------------------

// The guest's rounding-mode field for the calling thread's host rounding mode:
// 0 nearest, 1 toward zero, 2 toward +infinity, 3 toward -infinity.
int32_t read_rounding_mode();
// Sets the calling thread's host rounding mode from the low 2 bits of a guest field value.
void set_rounding_mode(int32_t mode);

// cfc1 rt, $31: only the rounding-mode field reads back.
inline int64_t cfc1_fcr31() { return read_rounding_mode(); }
// ctc1 rt, $31: only bits 0-1 matter.
inline void ctc1_fcr31(int64_t v) { set_rounding_mode(static_cast<int32_t>(v & 3)); }

// cvt.w.s / cvt.w.d: round in the current mode. NaN and values that round outside the 32-bit
// range give the "integer indefinite" pattern 0x80000000 on every host (the width of long
// differs between hosts, so lrint alone would not); the game never converts such values.
inline int32_t cvt_w_s(float v) {
    const long long r = std::llrintf(v);
    return std::isfinite(v) && r >= INT32_MIN && r <= INT32_MAX ? static_cast<int32_t>(r) : INT32_MIN;
}
inline int32_t cvt_w_d(double v) {
    const long long r = std::llrint(v);
    return std::isfinite(v) && r >= INT32_MIN && r <= INT32_MAX ? static_cast<int32_t>(r) : INT32_MIN;
}
inline int32_t trunc_w_s(float v) { return std::isfinite(v) && std::fabs(v) < 2147483648.0f ? static_cast<int32_t>(v) : INT32_MIN; }
inline int32_t trunc_w_d(double v) { return std::isfinite(v) && std::fabs(v) < 2147483648.0 ? static_cast<int32_t>(v) : INT32_MIN; }

// ---- calls through registers -------------------------------------------------------------

// jalr / jr to a computed target: lookup (a miss ends the process with exit 70), then call.
inline void call_indirect(uint8_t* rdram, recomp_context* ctx, int64_t target) {
    lookup_guest_function(lo32(target))(rdram, ctx);
}

// The signal processor's vector unit: 32 registers of eight 16-bit elements, the 48-bit
// accumulator of each lane and the VCO/VCC/VCE flags, with one routine per (instruction, element
// field) pair that the translated audio microcode uses.
//
// Element order inside a host vector: element k (0..7) of a register is host 16-bit lane 7 - k,
// and register byte b (the high byte of element k is byte 2k) is host byte 15 - b. Every vector of
// the state uses this order, so lane i of every vector belongs to element 7 - i.
//
// The templates in rsp_vu are the reference (scalar) forms; each computes every result from its
// inputs before it stores anything, so vd may be vs or vt. The named routines use the 128-bit
// forms of vector_unit_simd.cpp instead when the CPU has SSSE3 and SSE4.1 (same results, checked
// against the reference on random inputs by the tests).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "runtime/rsp/rsp.h"
#include "runtime/rsp/vector_unit_types.h"

// Element k of a vector (0..7) and its setter.
inline uint16_t rsp_element(const RspVector& v, int k) { return v.h[7 - k]; }
inline void rsp_set_element(RspVector& v, int k, uint16_t value) { v.h[7 - k] = value; }
// Register byte b (0..15, byte 0 = high byte of element 0).
inline uint8_t& rsp_register_byte(RspVector& v, int b) { return reinterpret_cast<uint8_t*>(v.h)[15 - b]; }
inline uint8_t rsp_register_byte(const RspVector& v, int b) { return reinterpret_cast<const uint8_t*>(v.h)[15 - b]; }

// 16 byte-shuffle masks, one per element field e: host byte j of the selected vector is host byte
// mask[j] of the source. Built once on first use.
const std::array<RspShuffleMask, 16>& rsp_element_selection_table();

// Applies element field e to a register.
inline RspVector rsp_select(const RspVector& v, int e) {
    const RspShuffleMask& mask = rsp_element_selection_table()[e & 15];
    uint8_t src[16];
    std::memcpy(src, v.h, 16);
    RspVector out;
    uint8_t dst[16];
    for (int j = 0; j < 16; ++j) {
        dst[j] = src[mask[j]];
    }
    std::memcpy(out.h, dst, 16);
    return out;
}

namespace rsp_vu {

// The lane's accumulator as a signed 48-bit value.
inline int64_t acc(const VectorUnitState& st, int lane) {
    const uint64_t v = (static_cast<uint64_t>(st.acc_high.h[lane]) << 32) |
                       (static_cast<uint64_t>(st.acc_mid.h[lane]) << 16) | st.acc_low.h[lane];
    return static_cast<int64_t>(v << 16) >> 16;
}
// Stores a value into the lane's accumulator; bits above 48 are dropped.
inline void set_acc(VectorUnitState& st, int lane, int64_t a) {
    const uint64_t v = static_cast<uint64_t>(a);
    st.acc_low.h[lane] = static_cast<uint16_t>(v);
    st.acc_mid.h[lane] = static_cast<uint16_t>(v >> 16);
    st.acc_high.h[lane] = static_cast<uint16_t>(v >> 32);
}
// (A >> 16) clamped to a signed 16-bit value.
inline uint16_t clamp_signed(int64_t a) {
    int64_t x = a >> 16;
    if (x > 32767) x = 32767;
    if (x < -32768) x = -32768;
    return static_cast<uint16_t>(x);
}
// acc_low when A >> 16 fits 16 signed bits; else 0x0000 for negative A and 0xFFFF otherwise.
inline uint16_t clamp_low(int64_t a, uint16_t low) {
    const int64_t x = a >> 16;
    if (x >= -32768 && x <= 32767) return low;
    return a < 0 ? 0x0000 : 0xFFFF;
}
inline int32_t s16(uint16_t v) { return static_cast<int16_t>(v); }
inline int32_t u16(uint16_t v) { return v; }
inline int64_t wrap48(int64_t a) { return static_cast<int64_t>(static_cast<uint64_t>(a) << 16) >> 16; }

enum class Mul { F, UDL, UDM, UDN, UDH, ACF, ADM, ADN, ADH };

template <Mul op, int e>
inline void multiply(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt_reg) {
    const RspVector t = rsp_select(vt_reg, e);
    RspVector out;
    for (int i = 0; i < 8; ++i) {
        const uint16_t s = vs.h[i];
        const uint16_t tv = t.h[i];
        int64_t a;
        uint16_t result;
        switch (op) {
            case Mul::F:
                a = 2 * static_cast<int64_t>(s16(s)) * s16(tv) + 0x8000;
                set_acc(st, i, a);
                result = clamp_signed(a);
                break;
            case Mul::UDL:
                a = (static_cast<int64_t>(u16(s)) * u16(tv)) >> 16;
                set_acc(st, i, a);
                result = st.acc_low.h[i];
                break;
            case Mul::UDM:
                a = static_cast<int64_t>(s16(s)) * u16(tv);
                set_acc(st, i, a);
                result = st.acc_mid.h[i];
                break;
            case Mul::UDN:
                a = static_cast<int64_t>(u16(s)) * s16(tv);
                set_acc(st, i, a);
                result = st.acc_low.h[i];
                break;
            case Mul::UDH:
                a = static_cast<int64_t>(s16(s)) * s16(tv) * 65536;
                set_acc(st, i, a);
                result = clamp_signed(a);
                break;
            case Mul::ACF:
                a = wrap48(acc(st, i) + 2 * static_cast<int64_t>(s16(s)) * s16(tv));
                set_acc(st, i, a);
                result = clamp_signed(a);
                break;
            case Mul::ADM:
                a = wrap48(acc(st, i) + static_cast<int64_t>(s16(s)) * u16(tv));
                set_acc(st, i, a);
                result = clamp_signed(a);
                break;
            case Mul::ADN:
                a = wrap48(acc(st, i) + static_cast<int64_t>(u16(s)) * s16(tv));
                set_acc(st, i, a);
                result = clamp_low(a, st.acc_low.h[i]);
                break;
            case Mul::ADH:
            default:
                a = wrap48(acc(st, i) + static_cast<int64_t>(s16(s)) * s16(tv) * 65536);
                set_acc(st, i, a);
                result = clamp_signed(a);
                break;
        }
        out.h[i] = result;
    }
    vd = out;
}

enum class Logic { AND, XOR };

template <Logic op, int e>
inline void logic(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt_reg) {
    const RspVector t = rsp_select(vt_reg, e);
    for (int i = 0; i < 8; ++i) {
        st.acc_low.h[i] = op == Logic::AND ? static_cast<uint16_t>(vs.h[i] & t.h[i])
                                           : static_cast<uint16_t>(vs.h[i] ^ t.h[i]);
    }
    vd = st.acc_low;
}

template <int e>
inline void vsub(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt_reg) {
    const RspVector t = rsp_select(vt_reg, e);
    RspVector out;
    for (int i = 0; i < 8; ++i) {
        const int32_t c = st.vco_low.h[i] ? 1 : 0;
        int32_t d = s16(vs.h[i]) - s16(t.h[i]) - c;
        st.acc_low.h[i] = static_cast<uint16_t>(d);
        if (d > 32767) d = 32767;
        if (d < -32768) d = -32768;
        out.h[i] = static_cast<uint16_t>(d);
    }
    st.vco_high = RspVector{};
    st.vco_low = RspVector{};
    vd = out;
}

template <int e>
inline void vsubc(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt_reg) {
    const RspVector t = rsp_select(vt_reg, e);
    for (int i = 0; i < 8; ++i) {
        st.acc_low.h[i] = static_cast<uint16_t>(vs.h[i] - t.h[i]);
        st.vco_low.h[i] = vs.h[i] < t.h[i] ? 0xFFFF : 0;
        st.vco_high.h[i] = vs.h[i] != t.h[i] ? 0xFFFF : 0;
    }
    vd = st.acc_low;
}

template <int e>
inline void vge(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt_reg) {
    const RspVector t = rsp_select(vt_reg, e);
    for (int i = 0; i < 8; ++i) {
        const int32_t s = s16(vs.h[i]);
        const int32_t tv = s16(t.h[i]);
        const bool both = st.vco_low.h[i] && st.vco_high.h[i];
        const bool ge = s > tv || (s == tv && !both);
        st.vcc_low.h[i] = ge ? 0xFFFF : 0;
        st.vcc_high.h[i] = 0;
        st.acc_low.h[i] = ge ? vs.h[i] : t.h[i];
    }
    st.vco_high = RspVector{};
    st.vco_low = RspVector{};
    vd = st.acc_low;
}

template <int e>
inline void vcl(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt_reg) {
    const RspVector t = rsp_select(vt_reg, e);
    for (int i = 0; i < 8; ++i) {
        const uint16_t s = vs.h[i];
        const uint16_t tv = t.h[i];
        const bool co_low = st.vco_low.h[i] != 0;
        const bool co_high = st.vco_high.h[i] != 0;
        const uint16_t n = co_low ? static_cast<uint16_t>(-tv) : tv;
        const uint32_t sum = static_cast<uint32_t>(s) + tv;
        const bool z = (sum & 0xFFFF) == 0;
        const bool nc = sum < 0x10000;
        const bool le_candidate = st.vce.h[i] ? (z || nc) : (z && nc);
        if (co_low && !co_high) {
            st.vcc_low.h[i] = le_candidate ? 0xFFFF : 0;
        }
        if (!co_low && !co_high) {
            st.vcc_high.h[i] = s >= tv ? 0xFFFF : 0;
        }
        const bool mask = co_low ? st.vcc_low.h[i] != 0 : st.vcc_high.h[i] != 0;
        st.acc_low.h[i] = mask ? n : s;
    }
    st.vco_high = RspVector{};
    st.vco_low = RspVector{};
    st.vce = RspVector{};
    vd = st.acc_low;
}

}  // namespace rsp_vu

// Every (instruction, element field) routine of the unit with its reference form.
#define RSP_VECTOR_OPS(X) \
    X(rsp_vand_e8, (rsp_vu::logic<rsp_vu::Logic::AND, 8>)) \
    X(rsp_vand_e9, (rsp_vu::logic<rsp_vu::Logic::AND, 9>)) \
    X(rsp_vand_e10, (rsp_vu::logic<rsp_vu::Logic::AND, 10>)) \
    X(rsp_vand_e11, (rsp_vu::logic<rsp_vu::Logic::AND, 11>)) \
    X(rsp_vxor_e0, (rsp_vu::logic<rsp_vu::Logic::XOR, 0>)) \
    X(rsp_vmulf_e14, (rsp_vu::multiply<rsp_vu::Mul::F, 14>)) \
    X(rsp_vmulf_e15, (rsp_vu::multiply<rsp_vu::Mul::F, 15>)) \
    X(rsp_vmudl_e10, (rsp_vu::multiply<rsp_vu::Mul::UDL, 10>)) \
    X(rsp_vmudl_e13, (rsp_vu::multiply<rsp_vu::Mul::UDL, 13>)) \
    X(rsp_vmudl_e15, (rsp_vu::multiply<rsp_vu::Mul::UDL, 15>)) \
    X(rsp_vmudm_e8, (rsp_vu::multiply<rsp_vu::Mul::UDM, 8>)) \
    X(rsp_vmudn_e12, (rsp_vu::multiply<rsp_vu::Mul::UDN, 12>)) \
    X(rsp_vmudh_e8, (rsp_vu::multiply<rsp_vu::Mul::UDH, 8>)) \
    X(rsp_vmudh_e14, (rsp_vu::multiply<rsp_vu::Mul::UDH, 14>)) \
    X(rsp_vmacf_e0, (rsp_vu::multiply<rsp_vu::Mul::ACF, 0>)) \
    X(rsp_vmadm_e8, (rsp_vu::multiply<rsp_vu::Mul::ADM, 8>)) \
    X(rsp_vmadm_e10, (rsp_vu::multiply<rsp_vu::Mul::ADM, 10>)) \
    X(rsp_vmadm_e13, (rsp_vu::multiply<rsp_vu::Mul::ADM, 13>)) \
    X(rsp_vmadm_e15, (rsp_vu::multiply<rsp_vu::Mul::ADM, 15>)) \
    X(rsp_vmadn_e8, (rsp_vu::multiply<rsp_vu::Mul::ADN, 8>)) \
    X(rsp_vmadn_e9, (rsp_vu::multiply<rsp_vu::Mul::ADN, 9>)) \
    X(rsp_vmadn_e12, (rsp_vu::multiply<rsp_vu::Mul::ADN, 12>)) \
    X(rsp_vmadn_e15, (rsp_vu::multiply<rsp_vu::Mul::ADN, 15>)) \
    X(rsp_vmadh_e8, (rsp_vu::multiply<rsp_vu::Mul::ADH, 8>)) \
    X(rsp_vmadh_e9, (rsp_vu::multiply<rsp_vu::Mul::ADH, 9>)) \
    X(rsp_vmadh_e10, (rsp_vu::multiply<rsp_vu::Mul::ADH, 10>)) \
    X(rsp_vmadh_e11, (rsp_vu::multiply<rsp_vu::Mul::ADH, 11>)) \
    X(rsp_vmadh_e12, (rsp_vu::multiply<rsp_vu::Mul::ADH, 12>)) \
    X(rsp_vmadh_e13, (rsp_vu::multiply<rsp_vu::Mul::ADH, 13>)) \
    X(rsp_vmadh_e14, (rsp_vu::multiply<rsp_vu::Mul::ADH, 14>)) \
    X(rsp_vmadh_e15, (rsp_vu::multiply<rsp_vu::Mul::ADH, 15>)) \
    X(rsp_vsub_e0, rsp_vu::vsub<0>) \
    X(rsp_vsubc_e0, rsp_vu::vsubc<0>) \
    X(rsp_vge_e8, rsp_vu::vge<8>) \
    X(rsp_vge_e11, rsp_vu::vge<11>) \
    X(rsp_vcl_e8, rsp_vu::vcl<8>) \
    X(rsp_vcl_e11, rsp_vu::vcl<11>)

// 128-bit forms (SSSE3 and SSE4.1) of the same routines, in vector_unit_simd.cpp. They give the
// same results as the reference forms; the routines below use them only when the CPU has them.
#if VANTORELIUM_RSP_SIMD
namespace rsp_simd {
#define RSP_SIMD_DECLARE(name, impl) \
    void name(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt);
RSP_VECTOR_OPS(RSP_SIMD_DECLARE)
#undef RSP_SIMD_DECLARE
}  // namespace rsp_simd
#endif

// True when the running CPU has the 128-bit forms (decided once at start-up).
extern const bool rsp_vector_simd_available;
// Whether the routines use them: rsp_vector_simd_available unless turned off (tests compare both).
extern bool rsp_vector_simd_enabled;

#if VANTORELIUM_RSP_SIMD
#define RSP_VECTOR_OP(name, impl)                                                                  \
    inline void name(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) { \
        if (rsp_vector_simd_enabled) {                                                             \
            rsp_simd::name(st, vd, vs, vt);                                                        \
        } else {                                                                                   \
            impl(st, vd, vs, vt);                                                                  \
        }                                                                                          \
    }
#else
#define RSP_VECTOR_OP(name, impl)                                                                  \
    inline void name(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) { \
        impl(st, vd, vs, vt);                                                                      \
    }
#endif

RSP_VECTOR_OPS(RSP_VECTOR_OP)

#undef RSP_VECTOR_OP

// ---- vector loads and stores ----
// base: a scalar register's value; offset: the instruction's signed immediate, scaled here by the
// access size. Register bytes are numbered 0..15 from the high byte of element 0.

namespace rsp_vu {
template <int e>
inline void ldv(RspVector& reg, uint32_t base, int32_t offset) {
    const uint32_t addr = base + static_cast<uint32_t>(offset * 8);
    for (int j = 0; j < 8 && e + j < 16; ++j) rsp_register_byte(reg, e + j) = rsp_dmem_byte(addr + j);
}
template <int e>
inline void sdv(const RspVector& reg, uint32_t base, int32_t offset) {
    const uint32_t addr = base + static_cast<uint32_t>(offset * 8);
    for (int j = 0; j < 8; ++j) rsp_dmem_set_byte(addr + j, rsp_register_byte(reg, (e + j) & 15));
}
}  // namespace rsp_vu

inline void rsp_ldv_e0(VectorUnitState&, RspVector& reg, uint32_t base, int32_t offset) { rsp_vu::ldv<0>(reg, base, offset); }
inline void rsp_ldv_e8(VectorUnitState&, RspVector& reg, uint32_t base, int32_t offset) { rsp_vu::ldv<8>(reg, base, offset); }
inline void rsp_sdv_e0(VectorUnitState&, const RspVector& reg, uint32_t base, int32_t offset) { rsp_vu::sdv<0>(reg, base, offset); }
inline void rsp_sdv_e8(VectorUnitState&, const RspVector& reg, uint32_t base, int32_t offset) { rsp_vu::sdv<8>(reg, base, offset); }

// Loads bytes from addr up to the next 16-byte boundary into register bytes 0.. .
inline void rsp_lqv_e0(VectorUnitState&, RspVector& reg, uint32_t base, int32_t offset) {
    const uint32_t addr = base + static_cast<uint32_t>(offset * 16);
    const int n = 16 - static_cast<int>(addr & 15);
    for (int j = 0; j < n; ++j) rsp_register_byte(reg, j) = rsp_dmem_byte(addr + j);
}
// Stores register bytes 0.. at addr up to the next 16-byte boundary.
inline void rsp_sqv_e0(VectorUnitState&, const RspVector& reg, uint32_t base, int32_t offset) {
    const uint32_t addr = base + static_cast<uint32_t>(offset * 16);
    const int n = 16 - static_cast<int>(addr & 15);
    for (int j = 0; j < n; ++j) rsp_dmem_set_byte(addr + j, rsp_register_byte(reg, j));
}
// Loads the bytes from the 16-byte boundary below addr up to addr - 1 into the last register bytes.
inline void rsp_lrv_e0(VectorUnitState&, RspVector& reg, uint32_t base, int32_t offset) {
    const uint32_t addr = base + static_cast<uint32_t>(offset * 16);
    const int n = static_cast<int>(addr & 15);
    const uint32_t start = addr & ~15u;
    for (int j = 0; j < n; ++j) rsp_register_byte(reg, 16 - n + j) = rsp_dmem_byte(start + j);
}
// Element 7 = the halfword at addr.
inline void rsp_lsv_e14(VectorUnitState&, RspVector& reg, uint32_t base, int32_t offset) {
    const uint32_t addr = base + static_cast<uint32_t>(offset * 2);
    rsp_register_byte(reg, 14) = rsp_dmem_byte(addr);
    rsp_register_byte(reg, 15) = rsp_dmem_byte(addr + 1);
}
// The halfword at addr = element 0.
inline void rsp_ssv_e0(VectorUnitState&, const RspVector& reg, uint32_t base, int32_t offset) {
    const uint32_t addr = base + static_cast<uint32_t>(offset * 2);
    rsp_dmem_set_byte(addr, rsp_register_byte(reg, 0));
    rsp_dmem_set_byte(addr + 1, rsp_register_byte(reg, 1));
}
// rt = register bytes e (high) and e + 1 as a signed halfword, sign-extended.
inline void rsp_mfc2_e2(VectorUnitState&, uint32_t& rt, const RspVector& reg) {
    rt = static_cast<uint32_t>(static_cast<int32_t>(
        static_cast<int16_t>((rsp_register_byte(reg, 2) << 8) | rsp_register_byte(reg, 3))));
}
inline void rsp_mfc2_e8(VectorUnitState&, uint32_t& rt, const RspVector& reg) {
    rt = static_cast<uint32_t>(static_cast<int32_t>(
        static_cast<int16_t>((rsp_register_byte(reg, 8) << 8) | rsp_register_byte(reg, 9))));
}

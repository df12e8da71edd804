// The 128-bit (SSSE3 and SSE4.1) forms of the vector-unit routines, as inline templates.
//
// Included only inside an unnamed namespace, in code built for those instruction sets: by
// vector_unit_simd.cpp, and by translated microcode inside a region that targets them. So nothing
// here can be emitted with external linkage and picked by the linker for a caller on a CPU
// without them. The including file includes <smmintrin.h> and <tmmintrin.h> and
// vector_unit_types.h first.
//
// The 48-bit accumulator stays split into three vectors of 16-bit parts; additions find the carry
// out of a part by comparing the wrapping sum with the unsigned saturating sum.

inline __m128i load(const RspVector& v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v.h)); }
inline void store(RspVector& v, __m128i x) { _mm_store_si128(reinterpret_cast<__m128i*>(v.h), x); }

// Source element of destination element k under element field e (the same rule as the table of
// rsp_element_selection_table, kept here as a constant so a selection is one shuffle).
constexpr int source_element(int e, int k) {
    if (e < 2) return k;
    if (e < 4) return (k & ~1) + (e - 2);
    if (e < 8) return (k & 4) + (e - 4);
    return e - 8;
}

template <int e>
struct SelectionMask {
    alignas(16) uint8_t bytes[16];
    constexpr SelectionMask() : bytes{} {
        for (int k = 0; k < 8; ++k) {
            const int dst_lane = 7 - k;
            const int src_lane = 7 - source_element(e, k);
            bytes[2 * dst_lane] = static_cast<uint8_t>(2 * src_lane);
            bytes[2 * dst_lane + 1] = static_cast<uint8_t>(2 * src_lane + 1);
        }
    }
};

template <int e>
inline __m128i select(const RspVector& v) {
    if constexpr (e == 0 || e == 1) {
        return load(v);
    } else {
        static constexpr SelectionMask<e> mask;
        return _mm_shuffle_epi8(load(v), _mm_load_si128(reinterpret_cast<const __m128i*>(mask.bytes)));
    }
}

// A 48-bit value per lane as three 16-bit parts.
struct Wide {
    __m128i low, mid, high;
};

inline __m128i all_ones() { return _mm_set1_epi32(-1); }

// Mask of the lanes where the unsigned sum a + b carries out of 16 bits.
inline __m128i carry_of(__m128i a, __m128i b, __m128i sum) {
    return _mm_xor_si128(_mm_cmpeq_epi16(_mm_adds_epu16(a, b), sum), all_ones());
}

inline Wide add(const Wide& a, const Wide& b) {
    const __m128i low = _mm_add_epi16(a.low, b.low);
    const __m128i c0 = carry_of(a.low, b.low, low);
    const __m128i mid1 = _mm_add_epi16(a.mid, b.mid);
    const __m128i c1a = carry_of(a.mid, b.mid, mid1);
    const __m128i mid = _mm_sub_epi16(mid1, c0);  // + 1 where c0 is set
    const __m128i c1b = _mm_and_si128(c0, _mm_cmpeq_epi16(mid1, all_ones()));
    const __m128i c1 = _mm_or_si128(c1a, c1b);
    const __m128i high = _mm_sub_epi16(_mm_add_epi16(a.high, b.high), c1);
    return {low, mid, high};
}

// a + (high:mid << 16): the low part is untouched, so only the middle part can carry.
inline Wide add_shifted16(const Wide& a, __m128i mid, __m128i high) {
    const __m128i sum = _mm_add_epi16(a.mid, mid);
    const __m128i carry = carry_of(a.mid, mid, sum);
    return {a.low, sum, _mm_sub_epi16(_mm_add_epi16(a.high, high), carry)};
}

inline Wide accumulator(const VectorUnitState& st) { return {load(st.acc_low), load(st.acc_mid), load(st.acc_high)}; }
inline void set_accumulator(VectorUnitState& st, const Wide& a) {
    store(st.acc_low, a.low);
    store(st.acc_mid, a.mid);
    store(st.acc_high, a.high);
}

// (A >> 16) clamped to signed 16 bits.
inline __m128i clamp_signed(const Wide& a) {
    const __m128i lo = _mm_unpacklo_epi16(a.mid, a.high);
    const __m128i hi = _mm_unpackhi_epi16(a.mid, a.high);
    return _mm_packs_epi32(lo, hi);
}
// acc_low where A >> 16 fits 16 signed bits, else 0x0000 (negative A) or 0xFFFF.
inline __m128i clamp_low(const Wide& a) {
    const __m128i fits = _mm_cmpeq_epi16(a.high, _mm_srai_epi16(a.mid, 15));
    const __m128i negative = _mm_srai_epi16(a.high, 15);
    const __m128i outside = _mm_xor_si128(negative, all_ones());  // 0xFFFF for positive, 0 for negative
    return _mm_blendv_epi8(outside, a.low, fits);
}

// Products as 48-bit values.
inline Wide product_ss(__m128i s, __m128i t) {
    const __m128i hi = _mm_mulhi_epi16(s, t);
    return {_mm_mullo_epi16(s, t), hi, _mm_srai_epi16(hi, 15)};
}
inline Wide product_su(__m128i s, __m128i t) {  // s signed, t unsigned
    const __m128i hi = _mm_add_epi16(_mm_mulhi_epi16(s, t), _mm_and_si128(s, _mm_srai_epi16(t, 15)));
    return {_mm_mullo_epi16(s, t), hi, _mm_srai_epi16(hi, 15)};
}
inline Wide product_us(__m128i s, __m128i t) {  // s unsigned, t signed
    const __m128i hi = _mm_add_epi16(_mm_mulhi_epi16(s, t), _mm_and_si128(t, _mm_srai_epi16(s, 15)));
    return {_mm_mullo_epi16(s, t), hi, _mm_srai_epi16(hi, 15)};
}
inline Wide doubled(const Wide& p) {  // 2p for a product of two signed halfwords
    return {_mm_slli_epi16(p.low, 1), _mm_or_si128(_mm_slli_epi16(p.mid, 1), _mm_srli_epi16(p.low, 15)),
            p.high};
}
inline Wide shifted16(const Wide& p) { return {_mm_setzero_si128(), p.low, p.mid}; }

template <int e>
[[gnu::always_inline]] inline void vmulf(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Wide a = add(doubled(product_ss(load(vs), select<e>(vt))),
                       Wide{_mm_set1_epi16(static_cast<int16_t>(0x8000)), _mm_setzero_si128(), _mm_setzero_si128()});
    set_accumulator(st, a);
    store(vd, clamp_signed(a));
}
template <int e>
[[gnu::always_inline]] inline void vmudl(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Wide a{_mm_mulhi_epu16(load(vs), select<e>(vt)), _mm_setzero_si128(), _mm_setzero_si128()};
    set_accumulator(st, a);
    store(vd, a.low);
}
template <int e>
[[gnu::always_inline]] inline void vmudm(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Wide a = product_su(load(vs), select<e>(vt));
    set_accumulator(st, a);
    store(vd, a.mid);
}
template <int e>
[[gnu::always_inline]] inline void vmudn(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Wide a = product_us(load(vs), select<e>(vt));
    set_accumulator(st, a);
    store(vd, a.low);
}
template <int e>
[[gnu::always_inline]] inline void vmudh(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Wide a = shifted16(product_ss(load(vs), select<e>(vt)));
    set_accumulator(st, a);
    store(vd, clamp_signed(a));
}
template <int e>
[[gnu::always_inline]] inline void vmacf(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Wide a = add(accumulator(st), doubled(product_ss(load(vs), select<e>(vt))));
    set_accumulator(st, a);
    store(vd, clamp_signed(a));
}
template <int e>
[[gnu::always_inline]] inline void vmadm(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Wide a = add(accumulator(st), product_su(load(vs), select<e>(vt)));
    set_accumulator(st, a);
    store(vd, clamp_signed(a));
}
template <int e>
[[gnu::always_inline]] inline void vmadn(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Wide a = add(accumulator(st), product_us(load(vs), select<e>(vt)));
    set_accumulator(st, a);
    store(vd, clamp_low(a));
}
template <int e>
[[gnu::always_inline]] inline void vmadh(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Wide p = product_ss(load(vs), select<e>(vt));
    const Wide a = add_shifted16(accumulator(st), p.low, p.mid);
    set_accumulator(st, a);
    store(vd, clamp_signed(a));
}
template <int e>
[[gnu::always_inline]] inline void vand(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const __m128i r = _mm_and_si128(load(vs), select<e>(vt));
    store(st.acc_low, r);
    store(vd, r);
}
template <int e>
[[gnu::always_inline]] inline void vxor(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const __m128i r = _mm_xor_si128(load(vs), select<e>(vt));
    store(st.acc_low, r);
    store(vd, r);
}
template <int e>
[[gnu::always_inline]] inline void vsub(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const __m128i s = load(vs);
    const __m128i t = select<e>(vt);
    const __m128i carry = load(st.vco_low);  // 0xFFFF = -1 where set
    store(st.acc_low, _mm_add_epi16(_mm_sub_epi16(s, t), carry));
    // The exact difference in 32 bits, then saturated.
    const __m128i lo = _mm_add_epi32(_mm_sub_epi32(_mm_cvtepi16_epi32(s), _mm_cvtepi16_epi32(t)),
                                     _mm_cvtepi16_epi32(carry));
    const __m128i hi = _mm_add_epi32(_mm_sub_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(s, 8)),
                                                   _mm_cvtepi16_epi32(_mm_srli_si128(t, 8))),
                                     _mm_cvtepi16_epi32(_mm_srli_si128(carry, 8)));
    store(st.vco_high, _mm_setzero_si128());
    store(st.vco_low, _mm_setzero_si128());
    store(vd, _mm_packs_epi32(lo, hi));
}
template <int e>
[[gnu::always_inline]] inline void vsubc(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const __m128i s = load(vs);
    const __m128i t = select<e>(vt);
    const __m128i diff = _mm_sub_epi16(s, t);
    const __m128i borrow = _mm_xor_si128(_mm_cmpeq_epi16(_mm_subs_epu16(t, s), _mm_setzero_si128()), all_ones());
    store(st.vco_low, borrow);
    store(st.vco_high, _mm_xor_si128(_mm_cmpeq_epi16(s, t), all_ones()));
    store(st.acc_low, diff);
    store(vd, diff);
}
template <int e>
[[gnu::always_inline]] inline void vge(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const __m128i s = load(vs);
    const __m128i t = select<e>(vt);
    const __m128i both = _mm_and_si128(load(st.vco_low), load(st.vco_high));
    const __m128i ge = _mm_or_si128(_mm_cmpgt_epi16(s, t), _mm_andnot_si128(both, _mm_cmpeq_epi16(s, t)));
    const __m128i r = _mm_blendv_epi8(t, s, ge);
    store(st.vcc_low, ge);
    store(st.vcc_high, _mm_setzero_si128());
    store(st.vco_high, _mm_setzero_si128());
    store(st.vco_low, _mm_setzero_si128());
    store(st.acc_low, r);
    store(vd, r);
}
template <int e>
[[gnu::always_inline]] inline void vcl(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const __m128i s = load(vs);
    const __m128i t = select<e>(vt);
    const __m128i co_low = load(st.vco_low);
    const __m128i co_high = load(st.vco_high);
    const __m128i ce = load(st.vce);
    const __m128i zero = _mm_setzero_si128();
    const __m128i n = _mm_sub_epi16(_mm_xor_si128(t, co_low), co_low);
    const __m128i sum = _mm_add_epi16(s, t);
    const __m128i carry = carry_of(s, t, sum);
    const __m128i z = _mm_cmpeq_epi16(sum, zero);
    const __m128i nc = _mm_xor_si128(carry, all_ones());
    const __m128i le = _mm_blendv_epi8(_mm_and_si128(z, nc), _mm_or_si128(z, nc), ce);
    const __m128i update_low = _mm_andnot_si128(co_high, co_low);
    const __m128i vcc_low = _mm_blendv_epi8(load(st.vcc_low), le, update_low);
    const __m128i ge = _mm_cmpeq_epi16(_mm_subs_epu16(t, s), zero);
    const __m128i update_high = _mm_xor_si128(_mm_or_si128(co_low, co_high), all_ones());
    const __m128i vcc_high = _mm_blendv_epi8(load(st.vcc_high), ge, update_high);
    const __m128i mask = _mm_blendv_epi8(vcc_high, vcc_low, co_low);
    const __m128i r = _mm_blendv_epi8(s, n, mask);
    store(st.vcc_low, vcc_low);
    store(st.vcc_high, vcc_high);
    store(st.acc_low, r);
    store(st.vco_high, zero);
    store(st.vco_low, zero);
    store(st.vce, zero);
    store(vd, r);
}


// Every routine of the unit with its 128-bit form (see RSP_VECTOR_OPS in vector_unit.h).
#define RSP_SIMD_FORMS(X) \
    X(rsp_vand_e8, vand<8>) \
    X(rsp_vand_e9, vand<9>) \
    X(rsp_vand_e10, vand<10>) \
    X(rsp_vand_e11, vand<11>) \
    X(rsp_vxor_e0, vxor<0>) \
    X(rsp_vmulf_e14, vmulf<14>) \
    X(rsp_vmulf_e15, vmulf<15>) \
    X(rsp_vmudl_e10, vmudl<10>) \
    X(rsp_vmudl_e13, vmudl<13>) \
    X(rsp_vmudl_e15, vmudl<15>) \
    X(rsp_vmudm_e8, vmudm<8>) \
    X(rsp_vmudn_e12, vmudn<12>) \
    X(rsp_vmudh_e8, vmudh<8>) \
    X(rsp_vmudh_e14, vmudh<14>) \
    X(rsp_vmacf_e0, vmacf<0>) \
    X(rsp_vmadm_e8, vmadm<8>) \
    X(rsp_vmadm_e10, vmadm<10>) \
    X(rsp_vmadm_e13, vmadm<13>) \
    X(rsp_vmadm_e15, vmadm<15>) \
    X(rsp_vmadn_e8, vmadn<8>) \
    X(rsp_vmadn_e9, vmadn<9>) \
    X(rsp_vmadn_e12, vmadn<12>) \
    X(rsp_vmadn_e15, vmadn<15>) \
    X(rsp_vmadh_e8, vmadh<8>) \
    X(rsp_vmadh_e9, vmadh<9>) \
    X(rsp_vmadh_e10, vmadh<10>) \
    X(rsp_vmadh_e11, vmadh<11>) \
    X(rsp_vmadh_e12, vmadh<12>) \
    X(rsp_vmadh_e13, vmadh<13>) \
    X(rsp_vmadh_e14, vmadh<14>) \
    X(rsp_vmadh_e15, vmadh<15>) \
    X(rsp_vsub_e0, vsub<0>) \
    X(rsp_vsubc_e0, vsubc<0>) \
    X(rsp_vge_e8, vge<8>) \
    X(rsp_vge_e11, vge<11>) \
    X(rsp_vcl_e8, vcl<8>) \
    X(rsp_vcl_e11, vcl<11>)

// The vector unit: element selection, multiply/accumulate, flags, loads and stores, and the
// divide unit's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "runtime/rsp/rsp.h"
#include "runtime/rsp/vector_unit.h"

namespace {

// Elements the list leaves out stay zero, so a test may give just the lanes it cares about; more
// than eight would index below h[0]. The cast keeps the low 16 bits, so -1 and 0xFFFF produce the
// same element.
RspVector vec(std::initializer_list<int> elements) {
    RspVector v{};
    int k = 0;
    for (int e : elements) rsp_set_element(v, k++, static_cast<uint16_t>(e));
    return v;
}
RspVector splat(int value) { return vec({value, value, value, value, value, value, value, value}); }

// Checks just as many elements as the list holds, so a four-entry list says nothing about elements
// 4 to 7. Expected values get the same 16-bit cast as in vec, so signed and hex spellings both
// work.
void expect_elements(const RspVector& v, std::initializer_list<int> expected, const char* what) {
    int k = 0;
    for (int e : expected) {
        EXPECT_EQ(rsp_element(v, k), static_cast<uint16_t>(e)) << what << " element " << k;
        ++k;
    }
}

TEST(RspLayout, ElementZeroIsTheHighestHostLaneAndByteZeroTheHighestHostByte) {
    RspVector v = vec({0x0102, 0, 0, 0, 0, 0, 0, 0x0F10});
    EXPECT_EQ(v.h[7], 0x0102);
    EXPECT_EQ(v.h[0], 0x0F10);
    uint8_t raw[16];
    // The raw bytes depend on a little-endian host: h[7] fills host bytes 14 and 15 with its high
    // byte last, which is why register byte b sits at host byte 15 - b.
    std::memcpy(raw, v.h, 16);
    EXPECT_EQ(raw[15], 0x01);  // register byte 0
    EXPECT_EQ(raw[14], 0x02);  // register byte 1
    EXPECT_EQ(rsp_register_byte(v, 14), 0x0F);
    EXPECT_EQ(rsp_register_byte(v, 15), 0x10);
}

TEST(RspLayout, ElementSelectionFollowsTheTable) {
    // Element k holds 10 + k, so each expected value names its source element: 13 in the row for e
    // = 11 means element 3, that is e - 8.
    const RspVector v = vec({10, 11, 12, 13, 14, 15, 16, 17});
    struct Case {
        int e;
        std::initializer_list<int> expected;
    };
    const Case cases[] = {
        {0, {10, 11, 12, 13, 14, 15, 16, 17}}, {1, {10, 11, 12, 13, 14, 15, 16, 17}},
        {2, {10, 10, 12, 12, 14, 14, 16, 16}}, {3, {11, 11, 13, 13, 15, 15, 17, 17}},
        {4, {10, 10, 10, 10, 14, 14, 14, 14}}, {5, {11, 11, 11, 11, 15, 15, 15, 15}},
        {6, {12, 12, 12, 12, 16, 16, 16, 16}}, {7, {13, 13, 13, 13, 17, 17, 17, 17}},
        {8, {10, 10, 10, 10, 10, 10, 10, 10}}, {11, {13, 13, 13, 13, 13, 13, 13, 13}},
        {15, {17, 17, 17, 17, 17, 17, 17, 17}},
    };
    for (const Case& c : cases) {
        expect_elements(rsp_select(v, c.e), c.expected, ("e=" + std::to_string(c.e)).c_str());
    }
}

// The edge cases run once with the reference forms and once with the 128-bit forms (when the CPU
// has them).
class RspOps : public ::testing::TestWithParam<bool> {
protected:
    // A skip returns before the switch is saved or changed, but TearDown still runs and writes
    // back saved_.
    void SetUp() override {
        if (GetParam() && !rsp_vector_simd_available) GTEST_SKIP() << "CPU without SSSE3/SSE4.1";
        saved_ = rsp_vector_simd_enabled;
        rsp_vector_simd_enabled = GetParam();
    }
    // Puts the global switch back after each run; RoutinesFollowTheSwitch checks its default and
    // would otherwise depend on the test order.
    void TearDown() override { rsp_vector_simd_enabled = saved_; }
    // False is also the right value to restore after a skip, since SetUp skips only when the
    // 128-bit forms are unavailable and the switch's default is then false.
    bool saved_ = false;
};
INSTANTIATE_TEST_SUITE_P(Forms, RspOps, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Simd" : "Reference"; });

TEST_P(RspOps, VmulfOfMinusOneSquaredSaturatesWithTheExactAccumulator) {
    VectorUnitState st{};
    st.vr[1] = splat(-32768);
    // 2 * (-32768 * -32768) + 0x8000 = 0x80008000. Shifted right by 16 this is 32768, one above
    // the signed range, so vd clamps to 0x7FFF while the accumulator keeps the unclamped sum.
    rsp_vmulf_e14(st, st.vr[2], st.vr[1], st.vr[1]);
    expect_elements(st.vr[2], {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}, "vd");
    EXPECT_EQ(rsp_element(st.acc_high, 0), 0x0000);
    EXPECT_EQ(rsp_element(st.acc_mid, 0), 0x8000);
    EXPECT_EQ(rsp_element(st.acc_low, 0), 0x8000);
}

TEST_P(RspOps, VmulfRoundsAndUsesTheSelectedElement) {
    VectorUnitState st{};
    // Element 3 gives 2 * 1 * 0x4000 + 0x8000 = 0x10000, which shifts down to 1. In a zero lane
    // the accumulator is just the 0x8000 constant, which shifts down to 0.
    st.vr[1] = vec({0x4000, -0x4000, 0x7FFF, 1, 0, 0, 0, 0});
    st.vr[2] = vec({0, 0, 0, 0, 0, 0, 0x4000, 0});  // e14 selects element 6
    rsp_vmulf_e14(st, st.vr[3], st.vr[1], st.vr[2]);
    // 0.5 * 0.5 = 0.25; -0.5 * 0.5 = -0.25; the rounding constant carries 0x7FFF * 0.5 up to
    // 0x4000 and 1 * 0.5 up to 1.
    expect_elements(st.vr[3], {0x2000, 0xE000, 0x4000, 1, 0, 0, 0, 0}, "vd");
}

TEST_P(RspOps, VmacfAccumulatesWithCarriesAcrossTheParts) {
    VectorUnitState st{};
    st.vr[1] = splat(0x4000);
    st.vr[2] = splat(0x4000);
    // vmulf replaces the accumulator and adds the 0x8000 rounding constant once. vmacf adds only 2
    // * s * t, so the low part still reads 0x8000 after every later step.
    rsp_vmulf_e14(st, st.vr[3], st.vr[1], st.vr[2]);  // A = 0x20008000
    for (int i = 0; i < 3; ++i) rsp_vmacf_e0(st, st.vr[3], st.vr[1], st.vr[2]);
    // A = 0x20008000 + 3 * 0x20000000 = 0x80008000: the mid part overflowed into high.
    EXPECT_EQ(rsp_element(st.acc_high, 0), 0x0000);
    EXPECT_EQ(rsp_element(st.acc_mid, 0), 0x8000);
    EXPECT_EQ(rsp_element(st.acc_low, 0), 0x8000);
    EXPECT_EQ(rsp_element(st.vr[3], 0), 0x7FFF);  // clamp of 0x8000 as a positive value
    st.vr[4] = splat(-0x8000);
    for (int i = 0; i < 2; ++i) rsp_vmacf_e0(st, st.vr[3], st.vr[1], st.vr[4]);
    // A = 0x80008000 - 2 * 0x40000000 = 0x8000
    EXPECT_EQ(rsp_element(st.acc_high, 0), 0x0000);
    EXPECT_EQ(rsp_element(st.acc_mid, 0), 0x0000);
    EXPECT_EQ(rsp_element(st.acc_low, 0), 0x8000);
    EXPECT_EQ(rsp_element(st.vr[3], 0), 0x0000);
}

TEST_P(RspOps, UnsignedAndMixedProducts) {
    VectorUnitState st{};
    // The same bits are read differently by each product: vmudl and vmudn take s as unsigned
    // (0xFFFF is 65535), vmudm, vmadm and the vmudh family as signed (0xFFFF is -1).
    st.vr[1] = vec({0xFFFF, 0x8000, 2, -2, 0, 0, 0, 0});
    st.vr[2] = vec({0, 0, 0xFFFF, 0, 0, 0, 0, 0});  // e10 selects element 2
    rsp_vmudl_e10(st, st.vr[3], st.vr[1], st.vr[2]);
    // (u(s) * 0xFFFF) >> 16
    expect_elements(st.vr[3], {0xFFFE, 0x7FFF, 0x0001, 0xFFFD}, "vmudl");
    // The product is shifted down before it is stored, so even 0xFFFF * 0xFFFF = 0xFFFE0001 leaves
    // just 0xFFFE in the low part and nothing above it.
    EXPECT_EQ(rsp_element(st.acc_mid, 0), 0);
    EXPECT_EQ(rsp_element(st.acc_high, 0), 0);

    st.vr[4] = vec({0xFFFF, 0, 0, 0, 0, 0, 0, 0});  // e8 selects element 0
    rsp_vmudm_e8(st, st.vr[3], st.vr[1], st.vr[4]);
    // s * 0xFFFF: -1 * 0xFFFF = -65535 -> mid 0xFFFF; 2 * 0xFFFF = 0x1FFFE -> mid 1
    expect_elements(st.vr[3], {0xFFFF, 0x8000, 0x0001, 0xFFFE}, "vmudm");
    // The high part holds the sign extension of the negative 48-bit product, not bits of its
    // magnitude.
    EXPECT_EQ(rsp_element(st.acc_high, 0), 0xFFFF);

    st.vr[5] = vec({0, 0, 0, 0, -1, 0, 0, 0});  // e12 selects element 4
    rsp_vmudn_e12(st, st.vr[3], st.vr[1], st.vr[5]);
    // u(s) * -1 -> acc_low = -u(s)
    expect_elements(st.vr[3], {0x0001, 0x8000, 0xFFFE, 0x0002}, "vmudn");

    st.vr[6] = vec({3, 0, 0, 0, 0, 0, 0, 0});
    st.vr[7] = vec({20000, -20000, 100, 0, 0, 0, 0, 0});
    // 20000 * 3 = 60000 clamps to 0x7FFF and -60000 to 0x8000; 100 * 3 = 300 fits.
    rsp_vmudh_e8(st, st.vr[3], st.vr[7], st.vr[6]);
    expect_elements(st.vr[3], {0x7FFF, 0x8000, 300}, "vmudh");
    // vmudh places the product 16 bits up, so the low part is zero until an operation such as
    // vmadm adds a fraction.
    EXPECT_EQ(rsp_element(st.acc_low, 2), 0);
    // Adds to the accumulator, not to the clamped vd: element 2 goes from 300 to 600, while
    // elements 0 and 1 move further out of range and stay clamped.
    rsp_vmadh_e8(st, st.vr[3], st.vr[7], st.vr[6]);
    expect_elements(st.vr[3], {0x7FFF, 0x8000, 600}, "vmadh");
    rsp_vmadm_e8(st, st.vr[3], st.vr[7], st.vr[4]);  // + s * 0xFFFF
    // 100 * 65535 = 6553500 is 99 * 65536 plus a remainder, and the shift drops that remainder,
    // giving 699 instead of a rounded 700.
    EXPECT_EQ(rsp_element(st.vr[3], 2), 600 + 99);  // (600 << 16) + 100 * 65535 = 699.998 << 16
}

TEST_P(RspOps, VmadnClampsToTheUnsignedLowPart) {
    struct Case {
        int64_t start;
        uint16_t expected;
    };
    // Accumulator values chosen so that A >> 16 ends above, below and inside the signed range.
    const Case cases[] = {
        {int64_t{0x7FFF} << 16 | 0x1234, 0x1234},
        {int64_t{0x8000} << 16, 0xFFFF},
        {-(int64_t{0x8001} << 16), 0x0000},
        {-(int64_t{0x8000} << 16) + 0x10, 0x0010},
    };
    // Both sources are zero, so the product adds nothing and the result depends on the clamp
    // alone. For 0x80000000, A >> 16 is 32768, out of range and positive, hence 0xFFFF; for the
    // last case it is exactly -32768, still in range, so the low part passes through.
    for (const Case& c : cases) {
        VectorUnitState st{};
        // set_acc takes a host lane, not an element number; the two orders are reversed, which
        // makes no difference here because all lanes get the same value.
        for (int i = 0; i < 8; ++i) rsp_vu::set_acc(st, i, c.start);
        st.vr[1] = splat(0);
        st.vr[2] = splat(0);
        rsp_vmadn_e8(st, st.vr[3], st.vr[1], st.vr[2]);
        EXPECT_EQ(rsp_element(st.vr[3], 3), c.expected) << std::hex << c.start;
    }
    // A += u(s) * t
    VectorUnitState st{};
    // 0xFFFF counts as 65535, so the sum is 0x1FFFE: mid 1, low 0xFFFE. Read as -1 it would give
    // -2, with the same low part but mid 0xFFFF, so the mid check is the one that tells the two
    // readings apart.
    st.vr[1] = splat(0xFFFF);
    st.vr[2] = vec({0, 2, 0, 0, 0, 0, 0, 0});  // e9 selects element 1
    rsp_vmadn_e9(st, st.vr[3], st.vr[1], st.vr[2]);
    EXPECT_EQ(rsp_element(st.acc_low, 0), 0xFFFE);
    EXPECT_EQ(rsp_element(st.acc_mid, 0), 0x0001);
    EXPECT_EQ(rsp_element(st.vr[3], 0), 0xFFFE);
}

TEST_P(RspOps, VsubUsesAndClearsTheCarry) {
    VectorUnitState st{};
    st.vr[1] = vec({10, -32768, 32767, 5, 0, 0, 0, 0});
    st.vr[2] = vec({3, 1, -1, 5, 0, 0, 0, 0});
    // Only vco_low is subtracted as the carry: element 0 gives 10 - 3 - 1 = 6. Element 1 sets
    // vco_high alone, which must not count: -32768 - 1 = -32769 clamps to 0x8000 and leaves 0x7FFF
    // in acc_low, where a counted carry would leave 0x7FFE.
    rsp_set_element(st.vco_low, 0, 0xFFFF);
    rsp_set_element(st.vco_high, 1, 0xFFFF);
    rsp_vsub_e0(st, st.vr[3], st.vr[1], st.vr[2]);
    expect_elements(st.vr[3], {6, 0x8000, 0x7FFF, 0}, "vsub");
    EXPECT_EQ(rsp_element(st.acc_low, 1), 0x7FFF);  // the unclamped 16-bit difference
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(rsp_element(st.vco_low, k), 0);
        EXPECT_EQ(rsp_element(st.vco_high, k), 0);
    }
}

TEST_P(RspOps, VsubcSetsBorrowAndNotEqual) {
    VectorUnitState st{};
    // The borrow is an unsigned comparison. Element 2 (0xFFFF - 1) has none and element 3 (7 -
    // 0x8000) has one; a signed comparison would give the opposite in both.
    st.vr[1] = vec({5, 3, 0xFFFF, 7});
    st.vr[2] = vec({5, 4, 1, 0x8000});
    rsp_vsubc_e0(st, st.vr[3], st.vr[1], st.vr[2]);
    expect_elements(st.vr[3], {0, 0xFFFF, 0xFFFE, 0x8007}, "vsubc");
    expect_elements(st.vco_low, {0, 0xFFFF, 0, 0xFFFF}, "borrow");
    expect_elements(st.vco_high, {0, 0xFFFF, 0xFFFF, 0xFFFF}, "not equal");
}

TEST_P(RspOps, VgeSelectsAndSetsTheClipFlags) {
    VectorUnitState st{};
    st.vr[1] = vec({5, -5, 7, 7, 0, 0, 0, 0});
    st.vr[2] = vec({0, 0, 0, 7, 0, 0, 0, 0});  // e11 selects element 3 (7)
    rsp_set_element(st.vco_low, 3, 0xFFFF);
    rsp_set_element(st.vco_high, 3, 0xFFFF);
    // Set beforehand to show that vge clears vcc_high in every lane instead of leaving old flags
    // behind.
    rsp_set_element(st.vcc_high, 0, 0xFFFF);
    rsp_vge_e11(st, st.vr[3], st.vr[1], st.vr[2]);
    // lane 2: equal and no carry pair -> ge; lane 3: equal but both VCO flags -> not ge
    expect_elements(st.vr[3], {7, 7, 7, 7}, "vge");
    expect_elements(st.vcc_low, {0, 0, 0xFFFF, 0}, "vcc low");
    EXPECT_EQ(rsp_element(st.vcc_high, 0), 0);
    EXPECT_EQ(rsp_element(st.vco_low, 3), 0);

    st.vr[4] = vec({1, 0, 0, 0});
    // The first vge cleared VCO, so no lane carries a flag pair into this call. t is 1 everywhere,
    // and -5 loses to it only because the comparison is signed.
    rsp_vge_e8(st, st.vr[3], st.vr[1], st.vr[4]);
    expect_elements(st.vr[3], {5, 1, 7, 7}, "vge e8");
}

TEST_P(RspOps, VclClipsLowByTheFlagsItStartsWith) {
    VectorUnitState st{};
    // Lane 0: no VCO flags -> vcc_high = u(s) >= u(t), result s or t.
    // Lane 1: vco_low set, vco_high clear -> le from the 17-bit sum, result -t or s.
    st.vr[1] = vec({9, 0xFFF0, 3, 0});
    st.vr[2] = vec({0, 0, 0, 0, 0, 0, 0, 0});
    st.vr[5] = vec({4, 0x0010, 8, 0});
    rsp_set_element(st.vco_low, 1, 0xFFFF);
    rsp_vcl_e8(st, st.vr[3], st.vr[1], st.vr[5]);  // t = element 0 (4) everywhere
    // lane 0: 9 >= 4 -> vcc_high set, mask = vcc_high -> acc = n = t = 4
    // lane 1: sum 0xFFF0 + 4 = 0xFFF4, z false, nc true; vce clear -> le = z && nc = false -> s
    // lane 2: 3 >= 4 false -> s
    expect_elements(st.vr[3], {4, 0xFFF0, 3}, "vcl");
    EXPECT_EQ(rsp_element(st.vcc_high, 0), 0xFFFF);
    // With vco_low set and vco_high clear, a lane updates vcc_low and keeps its vcc_high; lanes
    // without VCO flags do the reverse.
    EXPECT_EQ(rsp_element(st.vcc_low, 1), 0);

    st.vr[1] = vec({0, 0xFFF8});
    // Each vcl clears VCO and VCE when it finishes, so the flags have to be set again before every
    // call that depends on them.
    rsp_set_element(st.vco_low, 1, 0xFFFF);
    rsp_vcl_e8(st, st.vr[3], st.vr[1], st.vr[5]);
    // lane 1: 0xFFF8 + 4 = 0xFFFC -> z false, nc true; without vce le = z && nc = false -> s
    EXPECT_EQ(rsp_element(st.vr[3], 1), 0xFFF8);
    rsp_set_element(st.vco_low, 1, 0xFFFF);
    rsp_set_element(st.vce, 1, 0xFFFF);
    rsp_vcl_e8(st, st.vr[3], st.vr[1], st.vr[5]);
    // with vce: le = z || nc = true -> -t
    EXPECT_EQ(rsp_element(st.vr[3], 1), 0xFFFC);
    EXPECT_EQ(rsp_element(st.vcc_low, 1), 0xFFFF);
    EXPECT_EQ(rsp_element(st.vce, 1), 0);
    EXPECT_EQ(rsp_element(st.vco_low, 1), 0);
}

TEST_P(RspOps, AndAndXor) {
    VectorUnitState st{};
    st.vr[1] = vec({0xF0F0, 0x1234, 0xFFFF, 0});
    st.vr[2] = vec({0, 0, 0x0FF0, 0});  // e10 -> element 2
    rsp_vand_e10(st, st.vr[3], st.vr[1], st.vr[2]);
    expect_elements(st.vr[3], {0x00F0, 0x0230, 0x0FF0, 0}, "vand");
    // The logic operations write the low accumulator part and copy it to vd; mid and high are left
    // alone.
    EXPECT_EQ(rsp_element(st.acc_low, 1), 0x0230);
    rsp_vxor_e0(st, st.vr[3], st.vr[1], st.vr[1]);
    expect_elements(st.vr[3], {0, 0, 0, 0, 0, 0, 0, 0}, "vxor");
}

class RspMemoryTest : public ::testing::Test {
protected:
    // Data memory is shared by all tests, so it is refilled before each one to remove earlier
    // stores. The multiplier is odd, so any 256 consecutive bytes are all different and a shifted
    // byte shows up; addresses 0x100 apart hold equal bytes.
    void SetUp() override {
        for (uint32_t a = 0; a < kRspDmemSize; ++a) rsp_dmem_set_byte(a, static_cast<uint8_t>(a * 7 + 1));
    }
    static uint8_t pattern(uint32_t a) { return static_cast<uint8_t>((a & 0xFFF) * 7 + 1); }
};

TEST_F(RspMemoryTest, LqvAndLrvSplitAnUnalignedQuad) {
    VectorUnitState st{};
    RspVector before = splat(0xABCD);
    st.vr[1] = before;
    // 0x10C is 12 bytes into its quad, so 16 - 12 = 4 bytes are loaded and the 0xABCD filler must
    // survive in the other twelve.
    rsp_lqv_e0(st, st.vr[1], 0x10C, 0);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(rsp_register_byte(st.vr[1], b), pattern(0x10C + b)) << b;
    for (int b = 4; b < 16; ++b) EXPECT_EQ(rsp_register_byte(st.vr[1], b), rsp_register_byte(before, b)) << b;

    rsp_lrv_e0(st, st.vr[1], 0x100, 0);  // 16-byte aligned: loads nothing
    EXPECT_EQ(rsp_register_byte(st.vr[1], 4), rsp_register_byte(before, 4));
    // lrv reads below its address: the 12 bytes 0x100 to 0x10B land in register bytes 4 to 15. The
    // register then holds one aligned quad rotated; continuing the lqv past 0x10F would take an
    // lrv at 0x11C.
    rsp_lrv_e0(st, st.vr[1], 0x10C, 0);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(rsp_register_byte(st.vr[1], b), pattern(0x10C + b)) << b;
    for (int b = 4; b < 16; ++b) EXPECT_EQ(rsp_register_byte(st.vr[1], b), pattern(0x100 + b - 4)) << b;
}

TEST_F(RspMemoryTest, QuadOffsetsAreScaledAndStoresStopAtTheBoundary) {
    VectorUnitState st{};
    st.vr[2] = vec({0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888});
    rsp_sqv_e0(st, st.vr[2], 0x200 + 6, 1);  // address 0x216: 10 bytes up to 0x220
    EXPECT_EQ(rsp_dmem_load_u16(0x216, 0), 0x1111u);
    // The ten stored bytes are elements 0 to 4, so the halfword at 0x21E is the last one written;
    // the next two checks cover the bytes on either side of the store.
    EXPECT_EQ(rsp_dmem_load_u16(0x21E, 0), 0x5555u);
    EXPECT_EQ(rsp_dmem_byte(0x220), pattern(0x220));
    EXPECT_EQ(rsp_dmem_byte(0x215), pattern(0x215));
    RspVector loaded{};
    rsp_lqv_e0(st, loaded, 0x230, -2);  // 0x210
    // The load starts at 0x210, so register byte 6 comes from 0x216, the first byte of the store
    // above.
    EXPECT_EQ(rsp_register_byte(loaded, 6), 0x11);
}

TEST_F(RspMemoryTest, LdvWrapsAroundTheEndOfDataMemory) {
    VectorUnitState st{};
    RspVector v{};
    rsp_ldv_e0(st, v, 0xFFC, 0);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(rsp_register_byte(v, j), pattern(0xFFC + j)) << j;
    // The offset counts 8-byte units. Only register bytes 8 to 15 are replaced; bytes 0 to 7 keep
    // the wrapped load for the last store of this test.
    rsp_ldv_e8(st, v, 0x7F8, 1);  // 0x800
    for (int j = 0; j < 8; ++j) EXPECT_EQ(rsp_register_byte(v, 8 + j), pattern(0x800 + j)) << j;
    rsp_sdv_e8(st, v, 0xFF8, 0);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(rsp_dmem_byte(0xFF8 + j), pattern(0x800 + j)) << j;
    // The negative offset is added in unsigned arithmetic, 0x008 - 8 = 0.
    rsp_sdv_e0(st, v, 0x008, -1);  // 0x000
    for (int j = 0; j < 8; ++j) EXPECT_EQ(rsp_dmem_byte(j), pattern(0xFFC + j)) << j;
}

TEST_F(RspMemoryTest, HalfwordMovesAndMfc2) {
    VectorUnitState st{};
    RspVector v = splat(0);
    rsp_dmem_store_u16(0x40, 0, 0x8123);
    // The offset is scaled by 2 here, and e14 is a register byte number: bytes 14 and 15 form
    // element 7.
    rsp_lsv_e14(st, v, 0x3E, 1);  // 0x40
    EXPECT_EQ(rsp_element(v, 7), 0x8123);
    rsp_set_element(v, 0, 0xBEEF);
    rsp_ssv_e0(st, v, 0x51, 0);  // odd address is fine
    EXPECT_EQ(rsp_dmem_load_u16(0x51, 0), 0xBEEFu);
    rsp_set_element(v, 1, 0x8001);
    rsp_set_element(v, 4, 0x7FFE);
    uint32_t rt = 0;
    // The suffix is again a byte number, so e2 reads element 1 and e8 element 4. 0x8001 has its
    // top bit set and fills the upper half of rt with ones; 0x7FFE fills it with zeros.
    rsp_mfc2_e2(st, rt, v);
    EXPECT_EQ(rt, 0xFFFF8001u);
    rsp_mfc2_e8(st, rt, v);
    EXPECT_EQ(rt, 0x00007FFEu);
}

TEST_F(RspMemoryTest, ScalarAccessorsWrapEachByte) {
    rsp_dmem_store_u32(0xFF0, 0x0E, 0xA1B2C3D4);  // 0xFFE..0x001
    EXPECT_EQ(rsp_dmem_byte(0xFFE), 0xA1);
    EXPECT_EQ(rsp_dmem_byte(0xFFF), 0xB2);
    EXPECT_EQ(rsp_dmem_byte(0x000), 0xC3);
    EXPECT_EQ(rsp_dmem_byte(0x001), 0xD4);
    // Address bits above the 4 KB range are ignored, so 0x1FFE reads the word just stored at
    // 0xFFE.
    EXPECT_EQ(rsp_dmem_load_u32(0x1FFE, 0), 0xA1B2C3D4u);
    EXPECT_EQ(rsp_dmem_load_u16(0xFFF, 0), 0xB2C3u);
    EXPECT_EQ(rsp_dmem_load_s16(0xFFE, 0), 0xFFFFA1B2u);
    // Only the low halfword of the value is stored; 0x1234 is dropped.
    rsp_dmem_store_u16(0x100, 1, 0x12345678);
    EXPECT_EQ(rsp_dmem_load_u16(0x101, 0), 0x5678u);
    rsp_dmem_store_u32(0x200, 0, 0x11223344);
    // Words are stored high byte first, so the halfword two bytes in is the low half.
    EXPECT_EQ(rsp_dmem_load_u16(0x202, 0), 0x3344u);
    EXPECT_EQ(rsp_dmem_byte(0x201), 0x22);
}

TEST(RspDivideTables, ReciprocalAndInverseSquareRootEntries) {
    init_rsp_reciprocal_tables();
    init_rsp_reciprocal_tables();  // idempotent
    EXPECT_EQ(rsp_reciprocal_table[0], 0xFFFF);
    EXPECT_EQ(rsp_reciprocal_table[1], 0xFF00);
    EXPECT_EQ(rsp_reciprocal_table[2], 0xFE01);
    EXPECT_EQ(rsp_reciprocal_table[511], 0x0040);
    EXPECT_EQ(rsp_inverse_sqrt_table[0], 0x6A09);
    EXPECT_EQ(rsp_inverse_sqrt_table[1], 0xFFFF);
    // Both tables fall off monotonically within each parity class.
    for (int i = 2; i < 512; ++i) {
        // Equal neighbours are allowed, since rounding to 16 bits can give two entries the same
        // value.
        EXPECT_LE(rsp_reciprocal_table[i], rsp_reciprocal_table[i - 1]) << i;
    }
    for (int i = 2; i < 512; i += 2) {
        // Entries are compared two apart because even and odd indices follow separate curves:
        // entry 1 (0xFFFF) is larger than entry 0 (0x6A09), so neighbours are not in order.
        EXPECT_LE(rsp_inverse_sqrt_table[i], rsp_inverse_sqrt_table[i - 2]) << i;
    }
}

#if VANTORELIUM_RSP_SIMD
// The 128-bit forms must give exactly what the reference forms give, for every routine and every
// part of the state, also when the destination is one of the sources.
TEST(RspVectorForms, SimdFormsMatchTheReferenceOnRandomInputs) {
    if (!rsp_vector_simd_available) GTEST_SKIP() << "CPU without SSSE3/SSE4.1";
    using Fn = void (*)(VectorUnitState&, RspVector&, const RspVector&, const RspVector&);
    struct Op {
        const char* name;
        Fn reference;
        Fn simd;
    };
// Pairs both forms of each routine in RSP_VECTOR_OPS, so a routine added to that list is tested
// without a change here.
#define RSP_TEST_OP(name, impl) Op{#name, impl, rsp_simd::name},
    const Op ops[] = {RSP_VECTOR_OPS(RSP_TEST_OP)};
#undef RSP_TEST_OP
    // The fixed seed gives the same inputs on each run, so a reported iteration or step can be
    // reproduced.
    std::mt19937 rng(20261214);
    const uint16_t edges[] = {0x0000, 0x0001, 0x7FFF, 0x8000, 0x8001, 0xFFFF, 0xFFFE, 0x4000, 0xC000};
    auto value = [&]() -> uint16_t {
        const uint32_t r = rng();
        // About one value in four comes from the edge list, because uniform 16-bit values would
        // seldom hit the clamping and sign limits. Separate bits of r make the choice, pick the
        // edge and form the random value.
        return (r & 3) == 0 ? edges[(r >> 2) % std::size(edges)] : static_cast<uint16_t>(r >> 8);
    };
    // Flag lanes are all ones or all zeros, the only values the reference routines write to them.
    auto flag = [&]() -> uint16_t { return (rng() & 1) ? 0xFFFF : 0x0000; };
    auto random_state = [&](VectorUnitState& st) {
        for (RspVector& v : st.vr)
            for (uint16_t& h : v.h) h = value();
        for (RspVector* v : {&st.acc_high, &st.acc_mid, &st.acc_low})
            for (uint16_t& h : v->h) h = value();
        for (RspVector* v : {&st.vco_high, &st.vco_low, &st.vcc_high, &st.vcc_low, &st.vce})
            for (uint16_t& h : v->h) h = flag();
    };
    for (const Op& op : ops) {
        for (int iteration = 0; iteration < 4000; ++iteration) {
            VectorUnitState a;
            random_state(a);
            VectorUnitState b = a;
            const int d = static_cast<int>(rng() % 4);  // 0 and 1 alias a source
            // The sources are vr[1] and vr[2], so d = 1 overwrites vs, d = 2 overwrites vt, and 0
            // or 3 leaves both intact.
            op.reference(a, a.vr[d], a.vr[1], a.vr[2]);
            op.simd(b, b.vr[d], b.vr[1], b.vr[2]);
            // Comparing the whole state also catches a write to a register, accumulator part or
            // flag that the other form leaves alone.
            ASSERT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << op.name << " iteration " << iteration;
        }
        // A chain of accumulating operations on one state.
        VectorUnitState a;
        random_state(a);
        VectorUnitState b = a;
        // Results and flags of one step feed the next, reaching states that random filling may
        // miss. Any register may serve as d, s and t, including the same one for all three.
        for (int step = 0; step < 200; ++step) {
            const Op& next = ops[rng() % std::size(ops)];
            const int d = static_cast<int>(rng() % 32);
            const int s = static_cast<int>(rng() % 32);
            const int t = static_cast<int>(rng() % 32);
            next.reference(a, a.vr[d], a.vr[s], a.vr[t]);
            next.simd(b, b.vr[d], b.vr[s], b.vr[t]);
            // Stops at the first mismatch; once the two states differ, later steps would say
            // nothing about the routine that caused it.
            ASSERT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << next.name << " step " << step;
        }
    }
}
#endif

TEST(RspVectorForms, RoutinesFollowTheSwitch) {
    // The named routine uses whichever form is switched on; both agree, so only the switch's
    // default is checked here.
    EXPECT_EQ(rsp_vector_simd_enabled, rsp_vector_simd_available);
}

}  // namespace

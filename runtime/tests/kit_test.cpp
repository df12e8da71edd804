// Guest-semantics cases of the translation kit.
#include <gtest/gtest.h>

#include <cfenv>
#include <limits>
#include <stdexcept>

#include "generated/testing/guest_machine.h"
#include "runtime/recomp.h"
#include "runtime/testing/child_process.h"

using vantorelium::testkit::GuestMachine;
using vantorelium::testkit::run_in_child;

// The image holds each guest word in the host's little-endian order, so a byte at guest offset n
// lies at n XOR 3 and a halfword at n XOR 2: offset 0x100000 becomes 0x100003, and 0x100006
// becomes 0x100004.
TEST(Kit, ByteStoreLandsAtSwizzledOffset) {
    GuestMachine m;
    sb(m.rdram(), guest_addr(0x80100000), 0xAB);
    EXPECT_EQ(m.rdram()[0x100003], 0xAB);
    EXPECT_EQ(lbu(m.rdram(), guest_addr(0x80100000)), 0xAB);
    EXPECT_EQ(lw(m.rdram(), guest_addr(0x80100000)), static_cast<int64_t>(0xFFFFFFFFAB000000ull));
    EXPECT_EQ(lwu(m.rdram(), guest_addr(0x80100000)), 0xAB000000ll);
    sh(m.rdram(), guest_addr(0x80100006), 0x8001);
    EXPECT_EQ(m.rdram()[0x100004] | (m.rdram()[0x100005] << 8), 0x8001);
    // Signed loads extend the top bit: 0x8001 is 32769 - 65536 = -32767, and 0xAB further down is
    // 171 - 256 = -85.
    EXPECT_EQ(lh(m.rdram(), guest_addr(0x80100006)), -32767);
    EXPECT_EQ(lhu(m.rdram(), guest_addr(0x80100006)), 0x8001);
    EXPECT_EQ(lb(m.rdram(), guest_addr(0x80100000)), -85);
}

TEST(Kit, DoublewordHighWordFirst) {
    GuestMachine m;
    sd(m.rdram(), guest_addr(0x80100010), 0x0102030405060708ll);
    // The two words are in guest order, so the high one is at the lower address although each word
    // is little-endian inside.
    EXPECT_EQ(m.read_u32(0x80100010), 0x01020304u);
    EXPECT_EQ(m.read_u32(0x80100014), 0x05060708u);
    EXPECT_EQ(ld(m.rdram(), guest_addr(0x80100010)), 0x0102030405060708ll);
}

TEST(Kit, UnalignedWordThroughLeftRightPairs) {
    GuestMachine m;
    m.write_bytes(0x80100000, {0xA0, 0x11, 0x22, 0x33, 0x44, 0xB5, 0xC6, 0xD7});
    // The filler pattern would show in any part of the register that the pair fails to replace.
    int64_t r = 0x5555555555555555ll;
    // At offset 1 lwl puts 11 22 33 into the top three bytes; lwr at the next word's first byte
    // then supplies 44 at the bottom.
    r = lwl(m.rdram(), guest_addr(0x80100001), r);
    r = lwr(m.rdram(), guest_addr(0x80100004), r);
    EXPECT_EQ(r, 0x11223344);

    // Same for a value with bit 31 set: the result is sign-extended.
    m.write_bytes(0x80100011, {0x81, 0x02, 0x03, 0x04});
    r = lwl(m.rdram(), guest_addr(0x80100011), 0);
    r = lwr(m.rdram(), guest_addr(0x80100014), r);
    EXPECT_EQ(r, static_cast<int64_t>(0xFFFFFFFF81020304ull));

    m.snapshot();
    swl(m.rdram(), guest_addr(0x80100001), 0x99887766);
    swr(m.rdram(), guest_addr(0x80100004), 0x99887766);
    EXPECT_EQ(m.read_bytes(0x80100000, 6), (std::vector<uint8_t>{0xA0, 0x99, 0x88, 0x77, 0x66, 0xB5}));
    // The range is half-open, covering the four bytes from 0x80100001 to 0x80100004. A change to a
    // neighbour would fail the check.
    EXPECT_TRUE(m.only_changed({{0x80100001, 0x80100005}}));
}

// Each offset within a word against a byte-level model of the big-endian console: lwl fills the
// register from its top byte with the bytes from the address to the end of the word, lwr fills
// it from its bottom byte with the bytes from the start of the word to the address; swl and swr
// store the same byte spans.
TEST(Kit, LeftRightHalvesAtEveryOffsetMatchByteModel) {
    const std::vector<uint8_t> mem = {0xF1, 0xE2, 0xD3, 0xC4};
    const uint32_t rt = 0x8A9BACBD;
    // Position 0 is the most significant byte, matching the order of bytes in guest memory.
    auto byte_of = [](uint32_t w, int pos) { return static_cast<uint8_t>(w >> (24 - 8 * pos)); };
    for (int o = 0; o < 4; ++o) {
        GuestMachine m;
        m.write_bytes(0x80100040, mem);
        const int64_t addr = guest_addr(0x80100040 + o);

        uint32_t want_l = 0, want_r = 0;
        for (int pos = 0; pos < 4; ++pos) {
            // Builds the register from its top byte down. For offset 1, lwl gives E2 D3 C4 BD,
            // keeping the lowest register byte, and lwr gives 8A 9B F1 E2, keeping the upper two.
            want_l = (want_l << 8) | (pos < 4 - o ? mem[o + pos] : byte_of(rt, pos));
            want_r = (want_r << 8) | (pos >= 3 - o ? mem[pos - (3 - o)] : byte_of(rt, pos));
        }
        EXPECT_EQ(lwl(m.rdram(), addr, sx32(rt)), sx32(want_l)) << "lwl offset " << o;
        EXPECT_EQ(lwr(m.rdram(), addr, sx32(rt)), sx32(want_r)) << "lwr offset " << o;

        std::vector<uint8_t> want_swl = mem, want_swr = mem;
        // For offset 1, swl leaves F1 8A 9B AC in memory and swr leaves AC BD D3 C4.
        for (int k = o; k < 4; ++k) want_swl[k] = byte_of(rt, k - o);
        for (int k = 0; k <= o; ++k) want_swr[k] = byte_of(rt, 3 - o + k);
        swl(m.rdram(), addr, sx32(rt));
        EXPECT_EQ(m.read_bytes(0x80100040, 4), want_swl) << "swl offset " << o;
        // Puts back the bytes swl overwrote, so swr is checked against the same starting memory.
        m.write_bytes(0x80100040, mem);
        swr(m.rdram(), addr, sx32(rt));
        EXPECT_EQ(m.read_bytes(0x80100040, 4), want_swr) << "swr offset " << o;

        // The pair reads and writes the unaligned big-endian word at addr.
        m.write_bytes(0x80100040, {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87});
        int64_t r = lwl(m.rdram(), addr, 0);
        // lwr takes the address of the word's last byte, hence the 3. At offset 1 the pair spans
        // two aligned words and gives 0x21324354.
        r = lwr(m.rdram(), addiu(addr, 3), r);
        uint32_t word = 0;
        for (int k = 0; k < 4; ++k) word = (word << 8) | static_cast<uint32_t>(0x10 + 0x11 * (o + k));
        EXPECT_EQ(r, sx32(word)) << "pair offset " << o;
    }
}

TEST(Kit, LeftRightOnAlignedAddressIsWholeWord) {
    GuestMachine m;
    m.write_u32(0x80100020, 0xCAFEBABE);
    // At offset 0 lwl covers all four bytes, as lwr does at offset 3, so nothing of the old 0x1234
    // is left.
    EXPECT_EQ(lwl(m.rdram(), guest_addr(0x80100020), 0x1234), static_cast<int64_t>(0xFFFFFFFFCAFEBABEull));
    EXPECT_EQ(lwr(m.rdram(), guest_addr(0x80100023), 0x1234), static_cast<int64_t>(0xFFFFFFFFCAFEBABEull));
}

TEST(Kit, ThirtyTwoBitArithmeticSignExtends) {
    // The sum wraps at 32 bits and bit 31 is then copied upwards, as a guest register expects; a
    // plain 64-bit sum would give 0x80000000.
    EXPECT_EQ(addu(0x7FFFFFFF, 1), static_cast<int64_t>(0xFFFFFFFF80000000ull));
    EXPECT_EQ(lui(0x800F), static_cast<int64_t>(0xFFFFFFFF800F0000ull));
    EXPECT_EQ(subu(0, 1), -1);
    EXPECT_EQ(sll(0x40000000, 1), static_cast<int64_t>(0xFFFFFFFF80000000ull));
    EXPECT_EQ(srl(static_cast<int64_t>(0xFFFFFFFF80000000ull), 31), 1);
    EXPECT_EQ(sra(static_cast<int64_t>(0xFFFFFFFF80000000ull), 31), -1);
    EXPECT_EQ(addiu(0x10, -0x20), -0x10);
    // sltiu compares 64-bit unsigned values: a sign-extended pointer is huge.
    EXPECT_EQ(sltiu(static_cast<int64_t>(0xFFFFFFFF800F0000ull), 0x26), 0);
    EXPECT_EQ(sltiu(0x25, 0x26), 1);
    // A negative immediate is sign-extended first, then compared unsigned.
    EXPECT_EQ(sltiu(5, -1), 1);
    EXPECT_EQ(slt(-1, 0), 1);
    EXPECT_EQ(sltu(-1, 0), 0);
}

TEST(Kit, MultiplyAndDivideNeverFaultTheHost) {
    const MulDiv p = mult(-2, 3);
    EXPECT_EQ(p.lo, -6);
    EXPECT_EQ(p.hi, -1);
    // The product is 0xFFFFFFFE00000001. Its halves are sign-extended separately, so hi comes out
    // negative even though the multiplication is unsigned.
    const MulDiv pu = multu(0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(pu.lo, 1);
    EXPECT_EQ(pu.hi, static_cast<int64_t>(0xFFFFFFFFFFFFFFFEull));

    // The quotient 2^31 does not fit in 32 bits, and the same division in C++ is undefined and
    // traps on some hosts. The guest result is the dividend itself with remainder 0.
    const MulDiv d = div32(static_cast<int64_t>(0xFFFFFFFF80000000ull), -1);
    EXPECT_EQ(d.lo, static_cast<int64_t>(0xFFFFFFFF80000000ull));
    EXPECT_EQ(d.hi, 0);
    // For division by zero it is enough that the call returns; the results are deliberately not
    // compared.
    const MulDiv z = div32(7, 0);
    (void)z;
    const MulDiv dz = divu(7, 0);
    (void)dz;
    const MulDiv dd = ddiv(INT64_MIN, -1);
    EXPECT_EQ(dd.lo, INT64_MIN);
    EXPECT_EQ(dd.hi, 0);
    const MulDiv d0 = ddiv(5, 0);
    (void)d0;
    // As an unsigned value -1 is 2^64 - 1, so half of it is INT64_MAX with remainder 1.
    const MulDiv du = ddivu(-1, 2);
    EXPECT_EQ(du.lo, INT64_MAX);
    EXPECT_EQ(du.hi, 1);
    // Division rounds toward zero and the remainder takes the dividend's sign: -7 = -3 * 2 - 1.
    const MulDiv d7 = div32(-7, 2);
    EXPECT_EQ(d7.lo, -3);
    EXPECT_EQ(d7.hi, -1);
    const MulDiv uu = divu(0xFFFFFFFF, 2);
    EXPECT_EQ(uu.lo, 0x7FFFFFFF);
    EXPECT_EQ(uu.hi, 1);
}

TEST(Kit, FloatRegisterViewsFollowFr) {
    recomp_context ctx;
    reset_context(&ctx);
    // With FR = 0 registers 4 and 5 form one double, 5 being its high half: 0x3FF00000 over 0 is
    // 1.0.
    mtc1(&ctx, 5, 0x3FF00000);
    mtc1(&ctx, 4, 0);
    EXPECT_EQ(fpr_d(&ctx, 4), 1.0);

    recomp_context ctx64;
    reset_context(&ctx64);
    cop0_status_write(&ctx64, 1 << 26);
    // Marks the high word of f4. With FR = 1 the write to f5 must go to its own slot and leave
    // this mark alone.
    set_fpr_l(&ctx64, 4, 0xAAAAAAAA00000000ull);
    mtc1(&ctx64, 5, 0x3FF00000);
    mtc1(&ctx64, 4, 0);
    EXPECT_EQ(fpr_l(&ctx64, 4) >> 32, 0xAAAAAAAAull) << "FR = 1 must leave f4's high word alone";
    EXPECT_EQ(mfc1(&ctx64, 5), 0x3FF00000);
    EXPECT_EQ(mfc1(&ctx, 5), 0x3FF00000);
}

TEST(Kit, RoundingModeMapping) {
    // Saved here and restored at the end, so the modes chosen below do not carry over into other
    // tests.
    const int saved = std::fegetround();
    ctc1_fcr31(1);
    EXPECT_EQ(cvt_w_s(2.7f), 2);
    EXPECT_EQ(cfc1_fcr31(), 1);
    ctc1_fcr31(0);
    EXPECT_EQ(cvt_w_s(2.7f), 3);
    EXPECT_EQ(cvt_w_s(2.5f), 2);  // ties to even
    // Just the low two bits, the rounding mode, read back: 0xF81 gives 1.
    ctc1_fcr31(0x00000F81);
    EXPECT_EQ(cfc1_fcr31(), 1);
    ctc1_fcr31(2);
    EXPECT_EQ(cvt_w_d(2.1), 3);
    EXPECT_EQ(cfc1_fcr31(), 2);
    ctc1_fcr31(3);
    EXPECT_EQ(cvt_w_s(-2.1f), -3);
    EXPECT_EQ(cfc1_fcr31(), 3);
    ctc1_fcr31(0);
    // The mode is now nearest, which would give -3 and 3 for these inputs; the truncating
    // conversions must ignore it.
    EXPECT_EQ(trunc_w_s(-2.9f), -2);
    EXPECT_EQ(trunc_w_d(2.9), 2);
    std::fesetround(saved);
}

TEST(Kit, ConversionsOutsideTheWordRangeGiveIntegerIndefinite) {
    // The same pattern on every host, whatever the width of its long.
    volatile float big = 3.0e9f;
    // volatile keeps the compiler from converting these constants itself, so the conversions
    // happen at run time.
    volatile double low = -3.0e9;
    volatile float nan = std::numeric_limits<float>::quiet_NaN();
    volatile double edge = 2147483647.7;  // rounds to 2^31
    EXPECT_EQ(cvt_w_s(big), INT32_MIN);
    EXPECT_EQ(cvt_w_d(low), INT32_MIN);
    EXPECT_EQ(cvt_w_s(nan), INT32_MIN);
    EXPECT_EQ(cvt_w_d(edge), INT32_MIN);
    EXPECT_EQ(trunc_w_s(big), INT32_MIN);
    EXPECT_EQ(trunc_w_d(low), INT32_MIN);
    // The range is tested after rounding: 2147483647.2 rounds down to INT32_MAX and is valid. For
    // the value below it, INT32_MIN is the true result and not the out-of-range pattern.
    volatile double top = 2147483647.2;
    volatile double bottom = -2147483648.2;
    EXPECT_EQ(cvt_w_d(top), INT32_MAX);
    EXPECT_EQ(cvt_w_d(bottom), INT32_MIN);
}

TEST(Kit, AccessOutsideTheImageIsFatal) {
    // The rows cover addresses far outside the image, one byte below its start at 0x80000000, a
    // doubleword with only four bytes left before the end, and a misaligned word inside it. Each
    // report must name the guest address that was used.
    struct Case {
        void (*fn)();
        const char* address;
    } cases[] = {
        {[] {
             GuestMachine m;
             (void)lw(m.rdram(), guest_addr(0xA4040010));
         },
         "0xA4040010"},
        {[] {
             GuestMachine m;
             sw(m.rdram(), guest_addr(0x80900000), 1);
         },
         "0x80900000"},
        {[] {
             GuestMachine m;
             (void)lbu(m.rdram(), guest_addr(0x7FFFFFFF));
         },
         "0x7FFFFFFF"},
        {[] {
             GuestMachine m;
             (void)ld(m.rdram(), guest_addr(0x808FFFFC));
         },
         "0x808FFFFC"},
        {[] {
             GuestMachine m;
             (void)lw(m.rdram(), guest_addr(0x80100002));  // misaligned word
         },
         "0x80100002"},
    };
    for (const auto& c : cases) {
        const auto r = run_in_child(c.fn);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 71);
        EXPECT_EQ(r.err, std::string("{\"event\":\"fatal_unsupported\",\"symbol\":\"guest_memory_access\",\"address\":\"") +
                             c.address + "\",\"callsite\":\"0x00000000\",\"phase\":\"guest-memory-outside-image\"}\n");
    }
}

TEST(Kit, LastBytesOfTheImageAreReachable) {
    GuestMachine m;
    // Fills the last four bytes of the image. The lowest byte of a big-endian word is at its
    // highest address, so 0x808FFFFF reads 4.
    sw(m.rdram(), guest_addr(0x808FFFFC), 0x01020304);
    EXPECT_EQ(lbu(m.rdram(), guest_addr(0x808FFFFF)), 4);
    sb(m.rdram(), guest_addr(0x80000000), 7);
    EXPECT_EQ(lbu(m.rdram(), guest_addr(0x80000000)), 7);
}

TEST(Testkit, ChildWhoseBodyThrowsEndsWithItsOwnCode) {
    const auto r = vantorelium::testkit::run_in_child([] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(r.exited);
    // A code of its own lets the parent tell a body that threw from one that returned or ended in
    // a fatal report.
    EXPECT_EQ(r.exit_code, vantorelium::testkit::kChildThrew);
    EXPECT_EQ(r.err, "child body threw: boom\n");
    EXPECT_EQ(r.out, "") << "the child must not go on running the test program";
}

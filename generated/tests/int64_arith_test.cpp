/*
 * Runs the guest's 64-bit shift, multiply, divide and remainder routines on a simulated machine
 * and checks both their results and their side effects. call64 lays out the operands, takes a
 * snapshot and makes the call, so the memory and register checks that follow measure the routine
 * alone. Calls expected to trap run in a child process, because the trap ends the process that
 * makes it.
 */
#include <gtest/gtest.h>

#include "generated/testing/guest_machine.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using vantorelium::testkit::GuestMachine;
using vantorelium::testkit::run_in_child;

namespace {

// Each operand travels as two 32-bit words, high word first. Pass keep to inspect the machine
// after the call; without it a local machine is used and dropped on return.
uint64_t call64(recomp_func_t fn, uint64_t x, uint64_t y, GuestMachine* keep = nullptr) {
    GuestMachine local;
    GuestMachine& m = keep ? *keep : local;
    m.set_args({static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x), static_cast<uint32_t>(y >> 32),
                static_cast<uint32_t>(y)});
    // Taken after the arguments are set, so that laying them out does not count as a change made
    // by fn.
    m.snapshot();
    m.call(fn);
    return m.v0v1();
}

constexpr uint64_t kMin = 0x8000000000000000ull;

}  // namespace

// The smod rows take the sign of the divisor while sdiv truncates toward zero: -7 / 2 gives -3,
// yet -7 smod 2 gives 1 and 7 smod -2 gives -1.
TEST(Int64Routines, TableOfResults) {
    struct Case {
        recomp_func_t fn;
        uint64_t x, y, expected;
        const char* what;
    } cases[] = {
        {func_800D3740, kMin, 63, 1, "lshr 63"},
        {func_800D39D4, kMin, 63, ~0ull, "ashr 63"},
        {func_800D3740, kMin, 64, kMin, "lshr 64 acts as 0"},
        {func_800D37E4, 1, 63, kMin, "shl 63"},
        {func_800D37E4, 0x00000001FFFFFFFFull, 4, 0x0000001FFFFFFFF0ull, "shl across halves"},
        {func_800D39D4, 0xFFFFFFFF00000000ull, 16, 0xFFFFFFFFFFFF0000ull, "ashr negative"},
        {func_800D38A8, 0x100000001ull, 0x100000001ull, 0x0000000200000001ull, "mul"},
        {func_800D38A8, ~0ull, 3, static_cast<uint64_t>(-3ll), "mul -1*3"},
        {func_800D37A8, ~0ull, 2, 0x7FFFFFFFFFFFFFFFull, "udiv"},
        {func_800D376C, 1000000000007ull, 1000, 7, "urem"},
        {func_800D384C, static_cast<uint64_t>(-7ll), 2, static_cast<uint64_t>(-3ll), "sdiv truncates"},
        {func_800D3938, static_cast<uint64_t>(-7ll), 2, 1, "smod -7 2"},
        {func_800D3938, 7, static_cast<uint64_t>(-2ll), ~0ull, "smod 7 -2"},
        {func_800D3938, static_cast<uint64_t>(-8ll), 2, 0, "smod -8 2"},
        {func_800D3938, 7, 3, 1, "smod 7 3"},
    };
    for (const auto& c : cases) {
        GuestMachine m;
        EXPECT_EQ(call64(c.fn, c.x, c.y, &m), c.expected) << c.what;
        const uint32_t sp = GuestMachine::kDefaultStack;
        // Operands are spilled to the caller's four argument slots; the modulo also keeps r in
        // its 8-byte frame below sp.
        EXPECT_TRUE(m.only_changed({{sp - 8, sp + 16}})) << c.what;
        EXPECT_TRUE(m.callee_saved_preserved()) << c.what;
        // Both halves come back sign-extended.
        EXPECT_EQ(m.gpr(reg::v1), sx32(static_cast<uint32_t>(c.expected))) << c.what;
    }
}

TEST(Int64Routines, SecondEntryOfUnsignedRemainderSharesItsBody) {
    GuestMachine m;
    EXPECT_EQ(call64(lookup_guest_function(0x800D3810), 10, 4, &m), 2u);
}

// The address tells which check fired: one for a zero divisor, another for kMin / -1, whose
// quotient 2^63 is outside the signed range.
TEST(Int64Routines, DivisionTrapsOnZeroAndOverflow) {
    struct Case {
        recomp_func_t fn;
        uint64_t x, y;
        const char* address;
    } cases[] = {
        {func_800D384C, 5, 0, "0x800D3874"},
        {func_800D384C, kMin, ~0ull, "0x800D3890"},
        {func_800D3938, 5, 0, "0x800D3964"},
        {func_800D3938, kMin, ~0ull, "0x800D3980"},
    };
    for (const auto& c : cases) {
        const auto r = run_in_child([&] { (void)call64(c.fn, c.x, c.y); });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 71);
        EXPECT_EQ(r.err, std::string("{\"event\":\"fatal_unsupported\",\"symbol\":\"mips_break\",\"address\":\"") +
                             c.address + "\",\"callsite\":\"0x00000000\",\"phase\":\"guest-break-instruction\"}\n");
    }
}

// No result is asserted; the test passes when both calls return.
TEST(Int64Routines, UnsignedDivisionByZeroDoesNotFault) {
    (void)call64(func_800D37A8, 5, 0);
    (void)call64(func_800D376C, 5, 0);
}

TEST(Int64Routines, QuotientAndRemainderThroughPointers) {
    struct Case {
        uint64_t dividend;
        // Sign-extended to 64 bits before an unsigned division, so 0x8000 becomes 2^64 - 32768 and
        // 100 divided by it gives 0 remainder 100.
        uint16_t divisor_half;
        uint64_t q, r;
    } cases[] = {
        {1234, 10, 123, 4},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFF, 1, 0},              // 0xFFFF reads as -1 = 2^64 - 1
        {100, 0x8000, 0, 100},                               // a divisor near 2^64
    };
    for (const auto& c : cases) {
        GuestMachine m;
        const uint32_t sp = GuestMachine::kDefaultStack;
        m.set_args({0x80200000, 0x80200008, static_cast<uint32_t>(c.dividend >> 32), static_cast<uint32_t>(c.dividend)});
        // The junk upper half would spoil the results if the routine read the whole word as its
        // divisor.
        m.set_stack_word(16, 0xABCD0000u | c.divisor_half);
        m.snapshot();
        m.call(func_800D38D8);
        EXPECT_EQ(m.read_u64(0x80200000), c.q);
        EXPECT_EQ(m.read_u64(0x80200008), c.r);
        // Two 8-byte results, plus the dividend words spilled to the third and fourth argument
        // slots; the slots of the two pointers must stay untouched.
        EXPECT_TRUE(m.only_changed({{0x80200000, 0x80200010}, {sp + 8, sp + 16}}));
    }
}

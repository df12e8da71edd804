/*
 * Checks the status word of a recomp_context and the floating-point register layout that depends
 * on it. Each case starts from reset_context; writes through cop0_status_write then switch the
 * layout with bit 26, and mtc1 shows where an odd register lands. A status write that is refused
 * ends the process, so that case runs in a child.
 */
#include <gtest/gtest.h>

#include "runtime/recomp.h"
#include "runtime/testing/child_process.h"

using vantorelium::testkit::run_in_child;

TEST(Context, ResetPointsOddViewAtHighHalf) {
    recomp_context ctx;
    reset_context(&ctx);
    EXPECT_EQ(ctx.odd_fpr_view, &ctx.fpr[0][0] + 4);
    EXPECT_EQ(ctx.cop0_status, 0);
    EXPECT_EQ(ctx.fpr_64bit_mode, 0);
}

TEST(Context, StatusWriteAcceptsOnlyFrChanges) {
    recomp_context ctx;
    reset_context(&ctx);
    cop0_status_write(&ctx, 0);  // same value
    EXPECT_EQ(cop0_status_read(&ctx), 0);

    cop0_status_write(&ctx, 1 << 26);
    EXPECT_EQ(ctx.fpr_64bit_mode, 1);
    EXPECT_EQ(ctx.odd_fpr_view, &ctx.fpr[0][0] + 8);
    // With FR = 1, f1 is the low half of slot 1.
    mtc1(&ctx, 1, 0x12345678);
    uint32_t low1;
    std::memcpy(&low1, &ctx.fpr[1][0], 4);
    EXPECT_EQ(low1, 0x12345678u);

    cop0_status_write(&ctx, 0);
    EXPECT_EQ(ctx.fpr_64bit_mode, 0);
    // With FR = 0, f1 is the high half of slot 0.
    mtc1(&ctx, 1, 0x0BADF00D);
    uint32_t high0;
    std::memcpy(&high0, &ctx.fpr[0][0] + 4, 4);
    EXPECT_EQ(high0, 0x0BADF00Du);
}

TEST(Context, StatusReadSignExtends) {
    recomp_context ctx;
    reset_context(&ctx);
    // Bit 31 is set, so the 32-bit field must widen to 0xFFFFFFFF84000000, not to 0x84000000.
    ctx.cop0_status = static_cast<int32_t>(0x84000000u);
    EXPECT_EQ(cop0_status_read(&ctx), static_cast<int64_t>(0xFFFFFFFF84000000ull));
}

TEST(Context, StatusWriteOfInterruptEnableIsFatal) {
    const auto r = run_in_child([] {
        recomp_context ctx;
        reset_context(&ctx);
        cop0_status_write(&ctx, 1);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    // The refused status value, here 1, is what the address field reports.
    EXPECT_EQ(r.err,
              "{\"event\":\"fatal_unsupported\",\"symbol\":\"cop0_status_write\",\"address\":\"0x00000001\","
              "\"callsite\":\"0x00000000\",\"phase\":\"guest-cp0-status\"}\n");
}

/*
 * Builds a guest thread's initial registers and keeps the odd-register view in step with the FR
 * bit whenever Status is written.
 */
#include "runtime/recomp_context.h"

#include <cstring>

#include "runtime/fatal.h"
#include "runtime/lookup.h"

void reset_context(recomp_context* ctx) {
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->odd_fpr_view = &ctx->fpr[0][0] + 4;
}

int64_t cop0_status_read(recomp_context* ctx) { return static_cast<int64_t>(ctx->cop0_status); }

void cop0_status_write(recomp_context* ctx, int32_t value) {
    constexpr uint32_t kFrBit = 1u << 26;
    // XOR leaves the differing bits; with FR masked out, a nonzero rest means some other bit would
    // change.
    if (((static_cast<uint32_t>(value) ^ static_cast<uint32_t>(ctx->cop0_status)) & ~kFrBit) != 0) {
        fatal_unsupported("cop0_status_write", static_cast<uint32_t>(value), 0, "guest-cp0-status");
    }
    ctx->cop0_status = value;
    const bool fr = (static_cast<uint32_t>(value) & kFrBit) != 0;
    ctx->fpr_64bit_mode = fr ? 1 : 0;
    // Register 1 is bytes 4..7 of slot 0 with FR clear, and the start of slot 1 with FR set.
    ctx->odd_fpr_view = &ctx->fpr[0][0] + (fr ? 8 : 4);
}

void run_guest_thread_entry(uint8_t* rdram, int32_t entry, int64_t stack_pointer, int64_t argument) {
    recomp_context ctx;
    reset_context(&ctx);
    ctx.gpr[reg::sp] = stack_pointer;
    ctx.gpr[reg::a0] = argument;
    recomp_func_t fn = lookup_guest_function(static_cast<uint32_t>(entry));
    fn(rdram, &ctx);
}

// The guest register file that every translated function receives.
#pragma once

#include <cstddef>
#include <cstdint>

struct recomp_context {
    int64_t gpr[32];        // r0..r31; 32-bit values held sign-extended
    uint8_t fpr[32][8];     // f0..f31; an even single is the low 4 bytes of its slot
    int64_t hi;             // kept for the layout; translated code keeps mult/div results in locals
    int64_t lo;
    uint8_t* odd_fpr_view;  // fpr + 4 with FR = 0, fpr + 8 with FR = 1
    int32_t cop0_status;    // coprocessor-0 Status
    uint8_t fpr_64bit_mode; // Status bit 26 (FR)
};

static_assert(offsetof(recomp_context, gpr) == 0);
static_assert(offsetof(recomp_context, fpr) == 256);
static_assert(offsetof(recomp_context, hi) == 512);
static_assert(offsetof(recomp_context, lo) == 520);
static_assert(offsetof(recomp_context, odd_fpr_view) == 528);
static_assert(offsetof(recomp_context, cop0_status) == 536);
static_assert(offsetof(recomp_context, fpr_64bit_mode) == 540);

// A translated guest function (and every replacement with the same calling form).
using recomp_func_t = void (*)(uint8_t* rdram, recomp_context* ctx);

// Zeroes the context and points the odd-register view at fpr + 4 (FR = 0).
void reset_context(recomp_context* ctx);

// mfc0 rt, Status: the Status word sign-extended.
int64_t cop0_status_read(recomp_context* ctx);
// mtc0 rt, Status: only bit 26 (FR) may change; anything else is fatal (exit 71).
void cop0_status_write(recomp_context* ctx, int32_t value);

// First call of every guest thread, made on that thread's host thread.
void run_guest_thread_entry(uint8_t* rdram, int32_t entry, int64_t stack_pointer, int64_t argument);

// Guest register numbers.
namespace reg {
inline constexpr int zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7;
inline constexpr int t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14, t7 = 15;
inline constexpr int s0 = 16, s1 = 17, s2 = 18, s3 = 19, s4 = 20, s5 = 21, s6 = 22, s7 = 23;
inline constexpr int t8 = 24, t9 = 25, k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30, s8 = 30, ra = 31;
}  // namespace reg

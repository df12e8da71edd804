/*
 * Maps the host's floating-point rounding mode to and from a two-bit code, 0 being nearest; the
 * mode belongs to the calling thread alone.
 */
#include <cfenv>

#include "runtime/recomp.h"

int32_t read_rounding_mode() {
    switch (std::fegetround()) {
        case FE_TOWARDZERO: return 1;
        case FE_UPWARD: return 2;
        case FE_DOWNWARD: return 3;
        default: return 0;
    }
}

void set_rounding_mode(int32_t mode) {
    switch (mode & 3) {
        case 1: std::fesetround(FE_TOWARDZERO); break;
        case 2: std::fesetround(FE_UPWARD); break;
        case 3: std::fesetround(FE_DOWNWARD); break;
        default: std::fesetround(FE_TONEAREST); break;
    }
}

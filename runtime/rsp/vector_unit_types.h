// The vector unit's register file and flags (see vector_unit.h for the routines).
#pragma once

#include <array>
#include <cstdint>

// Eight 16-bit elements. Element k (0..7) is host lane 7 - k and register byte b (byte 0 is the
// high byte of element 0) is host byte 15 - b; every vector of the state uses this order.
struct alignas(16) RspVector {
    uint16_t h[8];  // host lanes; lane i holds element 7 - i
};
static_assert(sizeof(RspVector) == 16);

// One per microcode run, zeroed when the run starts.
struct VectorUnitState {
    RspVector vr[32];
    RspVector acc_high, acc_mid, acc_low;  // the 48-bit accumulator of each lane
    RspVector vco_high, vco_low;           // not-equal / carry flags, 0x0000 or 0xFFFF per lane
    RspVector vcc_high, vcc_low;           // clip / compare flags
    RspVector vce;
};

using RspShuffleMask = std::array<uint8_t, 16>;

// The byte-shuffle mask of element field e (an entry of the selection table).
const uint8_t* rsp_selection_mask(int e);

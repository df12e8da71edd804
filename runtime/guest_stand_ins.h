// Host stand-ins for guest functions whose translation is still pending. The generated stub of a
// pending function runs the stand-in registered for its address and traps only when there is
// none. Only test programs register stand-ins; the game never does, so it keeps the plain trap.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/recomp_context.h"

using GuestStandIn = std::function<void(uint8_t* rdram, recomp_context* ctx)>;

// Test programs only. Replaces any stand-in already registered for `address`.
void register_guest_stand_in(uint32_t address, GuestStandIn stand_in);
void clear_guest_stand_ins();

// Runs the stand-in for `address` and returns true; false when none is registered.
bool run_guest_stand_in(uint32_t address, uint8_t* rdram, recomp_context* ctx);

// Guest-address lookup for indirect calls and thread entries.
#pragma once

#include <cstdint>

#include "runtime/recomp_context.h"

// The translated function that begins at `address`. A miss ends the process (exit 70).
recomp_func_t lookup_guest_function(uint32_t address);

// The same table without the fatal miss: null when no function begins at `address`.
recomp_func_t find_guest_function(uint32_t address);

// Serves every guest function whose body is a bare return.
void shared_empty_function(uint8_t* rdram, recomp_context* ctx);

// Every key of the table, ascending (for tests and tools).
const uint32_t* lookup_guest_keys(uint32_t* count);

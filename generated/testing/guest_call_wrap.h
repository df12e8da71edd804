// Link-time seams for tests that must observe or replace a translated routine or a runtime shim
// with the guest signature `void NAME(uint8_t*, recomp_context*)`. The test binary links with
// the options of `vantorelium_wrap_guest_calls` (CMake), which wrap the C++ symbol of NAME; then
//   GUEST_WRAP(NAME, length of NAME) { ... }      defines the replacement, and
//   GUEST_REAL(NAME, length of NAME)              declares `real_NAME`, the original.
#pragma once

#include <cstdint>

#include "runtime/recomp_context.h"

#define VANTORELIUM_GUEST_MANGLED(name, length) "_Z" #length #name "PhP14recomp_context"

#define GUEST_REAL(name, length)                                                                   \
    static_assert(sizeof(#name) - 1 == length, "length of " #name);                                \
    void real_##name(uint8_t* rdram, recomp_context* ctx) __asm__("__real_" VANTORELIUM_GUEST_MANGLED(name, length))

#define GUEST_WRAP(name, length)                                                                   \
    static_assert(sizeof(#name) - 1 == length, "length of " #name);                                \
    void wrap_##name(uint8_t* rdram, recomp_context* ctx) __asm__("__wrap_" VANTORELIUM_GUEST_MANGLED(name, length)); \
    void wrap_##name(uint8_t* rdram, recomp_context* ctx)

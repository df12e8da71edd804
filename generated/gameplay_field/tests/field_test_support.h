// Checks shared by the tests of the gameplay field routines.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "generated/testing/guest_machine.h"

namespace field_tests {

// Every guest byte changed since the machine's snapshot lies in one of `allowed` (a list built at
// run time, which only_changed does not take).
inline ::testing::AssertionResult changes_within(const vantorelium::testkit::GuestMachine& m,
                                                 const std::vector<vantorelium::testkit::GuestRange>& allowed) {
    for (const uint32_t a : m.changed_bytes()) {
        bool inside = false;
        for (const auto& r : allowed) inside = inside || (a >= r.begin && a < r.end);
        if (!inside) return ::testing::AssertionFailure() << "changed byte at 0x" << std::hex << a;
    }
    return ::testing::AssertionSuccess();
}

// x, y and z halfwords of the block corners C0 to C7.
inline constexpr uint32_t kCornerSlots[8][3] = {
    {0x8015ED9C, 0x8015EDA4, 0x8015EDAC}, {0x8015F4D2, 0x8015F4DC, 0x8015F4E0}, {0x8015EDBC, 0x8015EE1A, 0x8015EEC8},
    {0x8015EDB0, 0x8015EDB4, 0x8015EDB8}, {0x8015F4E4, 0x8015F4E8, 0x8015F4EE}, {0x8015F59A, 0x8015F5A0, 0x8015F5A6},
    {0x8015F536, 0x8015F566, 0x8015F594}, {0x8015F4F6, 0x8015F4FE, 0x8015F506},
};

// The quarter-wave sine table the console's sine reads, laid as the game's data holds it.
inline void lay_sine_table(vantorelium::testkit::GuestMachine& m) {
    for (int k = 0; k < 1024; ++k) {
        m.write_u16(0x800EA350 + 2 * k, static_cast<uint16_t>(std::lround(32767.0 * std::sin(k * 3.14159265358979 / 2048.0))));
    }
}

}  // namespace field_tests

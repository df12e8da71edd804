// Checks shared by the tests of the gameplay field routines.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace field_tests

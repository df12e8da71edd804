// A guest machine with a display list under construction: the head word, the commands a routine
// appended, and images laid out in guest memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "vantorelium/guest_functions.h"

namespace vantorelium::testkit {

using Command = std::pair<uint32_t, uint32_t>;

class ListMachine : public GuestMachine {
public:
    static constexpr uint32_t kHead = 0x800F22B4;  // display_list_head
    static constexpr uint32_t kList = 0x80200000;

    ListMachine() {
        write_u32(kHead, kList);
        mark_ = kList;
    }
    // Commands appended since the last call.
    std::vector<Command> take() {
        std::vector<Command> out;
        const uint32_t end = read_u32(kHead);
        for (uint32_t a = mark_; a < end; a += 8) out.emplace_back(read_u32(a), read_u32(a + 4));
        mark_ = end;
        return out;
    }
    uint32_t list_end() const { return read_u32(kHead); }
    // Guest range of the list written since construction.
    GuestRange list_range() const { return {kList, read_u32(kHead)}; }

    // An image header and its texels.
    void image(uint32_t address, uint16_t width, uint16_t height, uint16_t format, uint8_t texel = 0x5A) {
        write_u16(address, width);
        write_u16(address + 2, height);
        write_u16(address + 4, format);
        write_u16(address + 6, 0);
        const uint32_t bytes = format == 0 ? width * height * 2u : format == 1 ? (width * height + 1u) / 2 : width * height;
        fill(address + 8, bytes, texel);
    }

private:
    uint32_t mark_;
};

}  // namespace vantorelium::testkit

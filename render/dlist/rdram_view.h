// The one checked view of guest memory that the display-list emulation reads and writes through.
// Addresses are image offsets; a range is usable only when it lies wholly inside the image.
#pragma once

#include <cstdint>

namespace dravix {

struct RdramView {
    uint8_t* base = nullptr;
    uint64_t size = 0;

    bool contains(uint64_t offset, uint64_t length) const {
        return base != nullptr && offset <= size && length <= size - offset;
    }
    // Pointer to `length` bytes at `offset`, or null when they leave the image.
    uint8_t* at(uint64_t offset, uint64_t length) const { return contains(offset, length) ? base + offset : nullptr; }
    // Guest byte, halfword and word at a console address (byte ^ 3, halfword ^ 2); 0 outside.
    uint8_t byte(uint64_t address) const { return address < size ? base[address ^ 3] : 0; }
    uint16_t half(uint64_t address) const {
        if (!contains(address & ~uint64_t{1}, 2)) return 0;
        const uint8_t* p = base + ((address & ~uint64_t{1}) ^ 2);
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    uint32_t word(uint64_t address) const {
        if (!contains(address & ~uint64_t{3}, 4)) return 0;
        const uint8_t* p = base + (address & ~uint64_t{3});
        return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
    }
    bool holds(const void* pointer, uint64_t length) const {
        const auto p = reinterpret_cast<uintptr_t>(pointer);
        const auto b = reinterpret_cast<uintptr_t>(base);
        return base != nullptr && p >= b && contains(p - b, length);
    }
    uint64_t offsetOf(const void* pointer) const {
        return reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(base);
    }
};

}  // namespace dravix

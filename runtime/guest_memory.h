// Checked access to the guest memory image.
//
// Guest addresses are 64-bit register values (32-bit pointers held sign-extended). The image
// offset of address A is A + 0x80000000 in wrapping 64-bit arithmetic. The image keeps guest
// words in host order, so a halfword at A lives at offset (A ^ 2) and a byte at (A ^ 3); a
// doubleword is two words with the high word at the lower address.
//
// Every accessor checks the offset against the image (and the natural alignment of the access,
// which the console enforces with an address-error exception). A miss never touches host memory:
// it ends the process through guest_memory_fault (exit 71).
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/fatal.h"

inline constexpr uint64_t kGuestImageSize = 0x900000;

// Sign-extends a 32-bit guest address into the 64-bit form that registers hold.
constexpr int64_t guest_addr(uint32_t address) { return static_cast<int32_t>(address); }

// Ends the process for an access of `size` bytes at `address` outside the image.
[[noreturn]] void guest_memory_fault(int64_t address, unsigned size);

// Image offset of a naturally aligned access of `Size` bytes at `address`, whose swizzled form
// (address ^ 2 for halfwords, ^ 3 for bytes) is `placed`.
template <unsigned Size>
inline uint64_t guest_offset_checked(int64_t address, int64_t placed) {
    const uint64_t offset = static_cast<uint64_t>(placed) + 0x80000000ull;
    if ((offset & (Size - 1)) != 0 || offset > kGuestImageSize - Size) [[unlikely]] {
        guest_memory_fault(address, Size);
    }
    return offset;
}
template <unsigned Size>
inline uint64_t guest_offset_checked(int64_t address) {
    return guest_offset_checked<Size>(address, address);
}

inline uint32_t mem_read_u32(const uint8_t* rdram, int64_t address) {
    uint32_t v;
    std::memcpy(&v, rdram + guest_offset_checked<4>(address), 4);
    return v;
}
inline void mem_write_u32(uint8_t* rdram, int64_t address, uint32_t value) {
    std::memcpy(rdram + guest_offset_checked<4>(address), &value, 4);
}
inline uint16_t mem_read_u16(const uint8_t* rdram, int64_t address) {
    uint16_t v;
    std::memcpy(&v, rdram + guest_offset_checked<2>(address, address ^ 2), 2);
    return v;
}
inline void mem_write_u16(uint8_t* rdram, int64_t address, uint16_t value) {
    std::memcpy(rdram + guest_offset_checked<2>(address, address ^ 2), &value, 2);
}
inline uint8_t mem_read_u8(const uint8_t* rdram, int64_t address) {
    return rdram[guest_offset_checked<1>(address, address ^ 3)];
}
inline void mem_write_u8(uint8_t* rdram, int64_t address, uint8_t value) {
    rdram[guest_offset_checked<1>(address, address ^ 3)] = value;
}
inline uint64_t mem_read_u64(const uint8_t* rdram, int64_t address) {
    const uint64_t offset = guest_offset_checked<8>(address);
    uint32_t hi, lo;
    std::memcpy(&hi, rdram + offset, 4);
    std::memcpy(&lo, rdram + offset + 4, 4);
    return (static_cast<uint64_t>(hi) << 32) | lo;
}
inline void mem_write_u64(uint8_t* rdram, int64_t address, uint64_t value) {
    const uint64_t offset = guest_offset_checked<8>(address);
    const uint32_t hi = static_cast<uint32_t>(value >> 32);
    const uint32_t lo = static_cast<uint32_t>(value);
    std::memcpy(rdram + offset, &hi, 4);
    std::memcpy(rdram + offset + 4, &lo, 4);
}

// Host pointer to `size` guest bytes starting at a word-aligned `address`, for runtime code that
// moves whole words (DMA, task records). Checks the whole range.
inline uint8_t* guest_range_checked(uint8_t* rdram, int64_t address, uint64_t size) {
    const uint64_t offset = static_cast<uint64_t>(address) + 0x80000000ull;
    if (offset > kGuestImageSize || size > kGuestImageSize - offset) [[unlikely]] {
        guest_memory_fault(address, static_cast<unsigned>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size));
    }
    return rdram + offset;
}

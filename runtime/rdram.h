// The guest memory image and the read-only cartridge view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vantorelium {

// Size of the image: the console's 8 MiB plus one MiB of headroom that the guest never sees.
inline constexpr std::size_t kRdramSize = 0x900000;
inline constexpr std::size_t kRdramAlignment = 32;
// Image offset of guest address A is A + kGuestToImage (wrapping 64-bit arithmetic).
inline constexpr uint64_t kGuestToImage = 0x80000000ull;

// A {pointer, length} view of bytes.
struct ConstByteSpan {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};
struct ByteSpan {
    uint8_t* data = nullptr;
    uint64_t size = 0;
};

// Owns one zero-filled, 32-byte aligned image. The base pointer never moves.
struct RdramDeleter {
    void operator()(uint8_t* p) const noexcept;
};
using RdramPtr = std::unique_ptr<uint8_t[], RdramDeleter>;
RdramPtr allocate_rdram();

// Stores the four words the console's boot code leaves behind (TV type, ROM base, reset type,
// memory size).
void write_boot_globals(uint8_t* rdram);

// Copies `count` big-endian bytes from `source` into the word-swizzled `destination`.
// Returns false and copies nothing when the destination offset or the count is not a
// multiple of 4, or when either range does not fit its span.
bool copy_to_rdram_swizzled(ConstByteSpan source, ByteSpan destination, uint64_t source_offset,
                            uint64_t destination_offset, uint64_t count);

// The validated cartridge image in canonical big-endian order. Written once before any other
// runtime thread exists.
void set_rom_view(ConstByteSpan rom);
ConstByteSpan rom_view();

}  // namespace vantorelium

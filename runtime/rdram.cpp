/*
 * Maps the guest memory image from the host system, seeds its boot words and copies cartridge
 * bytes into its swizzled layout. Allocation and release switch on the same platform macro, since
 * the deleter must undo exactly the call that mapped the pages. The cartridge view is a plain
 * global without a lock, so it has to be set before other threads read it.
 */
#include "runtime/rdram.h"

#include <cstring>
#include <new>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "runtime/guest_memory.h"

namespace vantorelium {

namespace {
ConstByteSpan g_rom_view;
}

void RdramDeleter::operator()(uint8_t* p) const noexcept {
#ifdef _WIN32
    // MEM_RELEASE requires a size of 0 and the exact base address; munmap needs the full length
    // instead.
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, kRdramSize);
#endif
}

// Fresh pages from the system: page-aligned and already zero, and resident only once the game
// touches them (clearing them here would make the whole image resident at start-up).
RdramPtr allocate_rdram() {
#ifdef _WIN32
    void* p = VirtualAlloc(nullptr, kRdramSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
#else
    void* p = mmap(nullptr, kRdramSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not as null.
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
#endif
    static_assert(kRdramAlignment <= 4096, "pages are at least this aligned");
    return RdramPtr(static_cast<uint8_t*>(p));
}

void write_boot_globals(uint8_t* rdram) {
    mem_write_u32(rdram, guest_addr(0x80000300), 1);           // NTSC
    mem_write_u32(rdram, guest_addr(0x80000308), 0xB0000000);  // cartridge ROM base
    mem_write_u32(rdram, guest_addr(0x8000030C), 0);           // cold reset
    mem_write_u32(rdram, guest_addr(0x80000318), 0x00800000);  // 8 MiB
}

bool copy_to_rdram_swizzled(ConstByteSpan source, ByteSpan destination, uint64_t source_offset,
                            uint64_t destination_offset, uint64_t count) {
    if ((destination_offset % 4) != 0 || (count % 4) != 0) {
        return false;
    }
    // Checking the offset first keeps the subtraction from wrapping, and no offset + count sum is
    // formed that could overflow.
    if (source_offset > source.size || count > source.size - source_offset) {
        return false;
    }
    if (destination_offset > destination.size || count > destination.size - destination_offset) {
        return false;
    }
    const uint8_t* src = source.data + source_offset;
    uint8_t* dst = destination.data + destination_offset;
    for (uint64_t i = 0; i < count; ++i) {
        // Source bytes 0, 1, 2, 3 land at 3, 2, 1, 0. A count of 5 would write index 7, past the
        // range, hence the multiple-of-4 test.
        dst[i ^ 3] = src[i];
    }
    return true;
}

void set_rom_view(ConstByteSpan rom) { g_rom_view = rom; }

ConstByteSpan rom_view() { return g_rom_view; }

}  // namespace vantorelium

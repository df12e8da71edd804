/*
 * Serves the guest's EEPROM and cartridge-bus calls from host memory, taking arguments from guest
 * registers and stack and answering in v0. EEPROM reads and writes share one in-memory image under
 * one lock, and a write also offers the image to the kept store, so load_eeprom_image has to
 * succeed before writes can outlive the process. The two cartridge calls copy from the ROM view
 * into guest memory, and a request outside their narrow limits goes to fatal_unsupported.
 */
#include "runtime/replacements_cartridge_eeprom.h"

#include <algorithm>
#include <mutex>

#include "runtime/fatal.h"
#include "runtime/guest_memory.h"
#include "runtime/message_queue.h"
#include "runtime/rdram.h"

namespace vantorelium {

namespace {

// Guards the image and the store pointer together.
std::mutex g_eeprom_mutex;
std::array<uint8_t, kEepromSize> g_eeprom_image{};
// Null until a load succeeds; until then block writes change memory only.
std::unique_ptr<EepromStore> g_eeprom_store;

uint32_t a_reg(const recomp_context* ctx, int r) { return static_cast<uint32_t>(ctx->gpr[r]); }

// The first four arguments travel in a0..a3 and own 16 reserved stack bytes, so the fifth is at
// sp+16.
uint32_t stack_word(const uint8_t* rdram, const recomp_context* ctx, int32_t offset) {
    return mem_read_u32(rdram, ctx->gpr[reg::sp] + offset);
}

}  // namespace

bool load_eeprom_image(std::unique_ptr<EepromStore> store, std::string& error) {
    if (!store) {
        error = "no EEPROM store";
        return false;
    }
    // Loading into a local, outside the lock, means a failed load cannot leave a half-filled
    // image.
    std::array<uint8_t, kEepromSize> loaded{};
    if (!store->load(loaded, error)) {
        return false;
    }
    std::lock_guard lock(g_eeprom_mutex);
    g_eeprom_image = loaded;
    g_eeprom_store = std::move(store);
    return true;
}

std::array<uint8_t, kEepromSize> eeprom_image_snapshot() {
    std::lock_guard lock(g_eeprom_mutex);
    return g_eeprom_image;
}

void reset_eeprom_for_tests() {
    std::lock_guard lock(g_eeprom_mutex);
    g_eeprom_image.fill(0);
    g_eeprom_store.reset();
}

}  // namespace vantorelium

using namespace vantorelium;

void osEepromProbe_recomp(uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 1; }

void osEepromRead_recomp(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t block = a_reg(ctx, reg::a1);
    // The comparison is unsigned, so a guest block of -1 arrives as 0xFFFFFFFF and is refused too.
    if (block >= kEepromBlockCount) {
        ctx->gpr[reg::v0] = -1;
        return;
    }
    const int64_t buffer = ctx->gpr[reg::a2];
    {
        std::lock_guard lock(g_eeprom_mutex);
        for (uint32_t j = 0; j < kEepromBlockSize; ++j) {
            // Block 3, for example, covers image bytes 24..31.
            mem_write_u8(rdram, buffer + j, g_eeprom_image[block * kEepromBlockSize + j]);
        }
    }
    ctx->gpr[reg::v0] = 0;
}

void osEepromWrite_recomp(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t block = a_reg(ctx, reg::a1);
    if (block >= kEepromBlockCount) {
        ctx->gpr[reg::v0] = -1;
        return;
    }
    const int64_t buffer = ctx->gpr[reg::a2];
    {
        std::lock_guard lock(g_eeprom_mutex);
        // Read the whole block first: a bad buffer address ends the process before anything changes.
        uint8_t bytes[kEepromBlockSize];
        for (uint32_t j = 0; j < kEepromBlockSize; ++j) {
            bytes[j] = mem_read_u8(rdram, buffer + j);
        }
        std::copy(bytes, bytes + kEepromBlockSize, g_eeprom_image.begin() + block * kEepromBlockSize);
        if (g_eeprom_store) {
            std::string error;
            // The store runs with the lock held, which keeps saves in write order. It must not
            // call back into eeprom_image_snapshot, because the mutex is not recursive.
            if (!g_eeprom_store->store(g_eeprom_image, error)) {
                fatal_unsupported("eeprom_persist_failed", 0x800D2330, 0, "eeprom-write");
            }
        }
    }
    ctx->gpr[reg::v0] = 0;
}

void osPiStartDma_recomp(uint8_t* rdram, recomp_context* ctx) {
    constexpr const char* kSymbol = "osPiStartDma";
    constexpr uint32_t kAddress = 0x800D2E90;
    constexpr const char* kPhase = "rom-to-rdram-dma";
    const uint32_t direction = a_reg(ctx, reg::a2);
    const uint64_t offset = a_reg(ctx, reg::a3);
    const uint32_t destination = stack_word(rdram, ctx, 16);
    const uint64_t count = stack_word(rdram, ctx, 20);
    const uint32_t queue = stack_word(rdram, ctx, 24);
    const ConstByteSpan rom = rom_view();

    if (direction != 0) {
        fatal_unsupported(kSymbol, kAddress, 0, kPhase);
    }
    // Testing the offset first keeps rom.size - offset from wrapping below zero.
    if (offset > rom.size || count > rom.size - offset) {
        fatal_unsupported(kSymbol, kAddress, 0, kPhase);
    }
    // Accepts only 0x80000000..0x807FFFFF, the cached view of the first 8 MiB.
    if ((destination & 0xFF800000u) != 0x80000000u) {
        fatal_unsupported(kSymbol, kAddress, 0, kPhase);
    }
    const uint64_t start = destination & 0x7FFFFFu;
    // A start of 0x7FFFF0 leaves room for 16 bytes; a count of 17 is fatal.
    if (count > 0x800000u - start) {
        fatal_unsupported(kSymbol, kAddress, 0, kPhase);
    }
    for (uint64_t j = 0; j < count; ++j) {
        // The image holds each word in host order, so guest byte 0 of a word sits at host index 3.
        rdram[(start + j) ^ 3] = rom.data[offset + j];
    }
    // Posted after the copy, so a thread woken by the message finds the data in place.
    post_external_message(queue, 0, false, EventKind::PI);
    ctx->gpr[reg::v0] = 0;
}

void vantorelium_osPiRawReadIo(uint8_t* rdram, recomp_context* ctx) {
    constexpr uint32_t kCallSite = 0x80029554;
    constexpr const char* kPhase = "boot-cartridge-pio";
    const uint32_t bus_address = a_reg(ctx, reg::a0);
    const ConstByteSpan rom = rom_view();
    if (rom.size != 0x800000u || (bus_address & 3) != 0 || bus_address < 0xFFB000u || bus_address > 0xFFB03Fu ||
        uint64_t{bus_address} - 0x800000u + 4 > rom.size) {
        fatal_unsupported("osPiRawReadIo", 0x800D2050, kCallSite, kPhase);
    }
    const uint8_t* p = rom.data + (bus_address - 0x800000u);
    const uint32_t value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    const uint64_t destination = static_cast<uint64_t>(ctx->gpr[reg::a1]);
    // A sign-extended 0xFFFFFFFF80000000 wraps to 0 here, and the last accepted word is at
    // 0x807FFFFC. A zero-extended 0x80000000 gives 0x100000000 and is fatal.
    if ((destination & 3) != 0 || destination + 0x80000000ull > 0x7FFFFCull) {
        fatal_unsupported("osPiRawReadIo_destination", static_cast<uint32_t>(destination), kCallSite, kPhase);
    }
    mem_write_u32(rdram, static_cast<int64_t>(destination), value);
    ctx->gpr[reg::v0] = 0;
}

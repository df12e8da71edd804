// Replaced console calls for the cartridge bus (DMA and programmed reads) and the EEPROM.
//
// The EEPROM image lives in memory; a store that the front end hands over at start-up keeps it
// on disk and is offered the whole image after every accepted block write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "runtime/recomp_context.h"

namespace vantorelium {

// 64 blocks of 8 bytes, in guest byte order.
inline constexpr std::size_t kEepromSize = 512;
inline constexpr uint32_t kEepromBlockCount = 64;
inline constexpr uint32_t kEepromBlockSize = 8;

// Where the EEPROM image is kept between runs. The front end supplies one bound to its save file.
class EepromStore {
public:
    virtual ~EepromStore() = default;
    // Fills `destination` with the saved image (all zeros on a first run); false with a reason.
    virtual bool load(std::span<uint8_t, kEepromSize> destination, std::string& error) = 0;
    // Offered the whole image after each block write; replaces the saved image, or keeps the
    // saved one while the image is only part-way through the game's write sequence. False with a
    // reason.
    virtual bool store(std::span<const uint8_t, kEepromSize> image, std::string& error) = 0;
};

// Loads the image from `store` and keeps the store for later writes. On failure the image and
// any store kept before stay as they were, and `error` holds the store's own text.
bool load_eeprom_image(std::unique_ptr<EepromStore> store, std::string& error);

// A copy of the image as it stands (taken under the EEPROM lock).
std::array<uint8_t, kEepromSize> eeprom_image_snapshot();

// Test access: forget the kept store and zero the image.
void reset_eeprom_for_tests();

}  // namespace vantorelium

// EEPROM: v0 = 1 (a 4-Kbit EEPROM is present).
void osEepromProbe_recomp(uint8_t* rdram, recomp_context* ctx);
// a1 = block, a2 = guest buffer of 8 bytes; v0 = 0, or -1 for a block of 64 or more.
void osEepromRead_recomp(uint8_t* rdram, recomp_context* ctx);
void osEepromWrite_recomp(uint8_t* rdram, recomp_context* ctx);

// a2 = direction (0 only), a3 = cartridge offset, sp+16 destination, sp+20 count, sp+24 queue.
void osPiStartDma_recomp(uint8_t* rdram, recomp_context* ctx);
// a0 = cartridge bus address (0xFFB000..0xFFB03C), a1 = destination guest word; v0 = 0.
void vantorelium_osPiRawReadIo(uint8_t* rdram, recomp_context* ctx);

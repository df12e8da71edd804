// Build constants that are functions of the cartridge image itself, computed from the player's
// canonical (big-endian) image before the game is built. Header-only: the configure step compiles
// it into a small host program (cmake/derive_rom_constants.cpp) with nothing else of the project.
#pragma once

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantorelium::rom_constants {

// Start-up copies the game's initial image from the cartridge into the memory image.
inline constexpr uint64_t kBootImageRomOffset = 0x1000;
inline constexpr uint64_t kBootImageRdramOffset = 0x25C50;
inline constexpr uint64_t kBootImageSize = 0x100000;

// The audio microcode inside that image (memory-image offset 0xDE7D0, 0xDF0 bytes).
inline constexpr uint64_t kAudioMicrocodeRdramOffset = 0xDE7D0;
inline constexpr uint64_t kAudioMicrocodeBytes = 0xDF0;
inline constexpr uint64_t kAudioMicrocodeRomOffset =
    kBootImageRomOffset + (kAudioMicrocodeRdramOffset - kBootImageRdramOffset);
static_assert(kAudioMicrocodeRomOffset == 0xB9B80);
static_assert(kAudioMicrocodeRdramOffset + kAudioMicrocodeBytes <= kBootImageRdramOffset + kBootImageSize);
static_assert(kAudioMicrocodeRdramOffset % 4 == 0 && kAudioMicrocodeBytes % 4 == 0);

// XXH3-64 (seed 0) of the audio microcode as the memory image holds it once start-up has copied
// it: the canonical image's bytes with each 32-bit word in the image's (reversed) byte order.
// Empty when the image is too short to hold the microcode.
inline std::optional<uint64_t> audio_microcode_digest_from_rom(std::span<const uint8_t> rom) {
    if (rom.size() < kAudioMicrocodeRomOffset + kAudioMicrocodeBytes) {
        return std::nullopt;
    }
    std::vector<uint8_t> image(kAudioMicrocodeBytes);
    const uint8_t* source = rom.data() + kAudioMicrocodeRomOffset;
    for (std::size_t i = 0; i < image.size(); i += 4) {
        image[i + 0] = source[i + 3];
        image[i + 1] = source[i + 2];
        image[i + 2] = source[i + 1];
        image[i + 3] = source[i + 0];
    }
    return XXH3_64bits(image.data(), image.size());
}

}  // namespace vantorelium::rom_constants

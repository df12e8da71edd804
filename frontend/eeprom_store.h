// The EEPROM save kept in a save container ("vantorelium-us-rev0.eep" in the data folder).
//
// The game writes its save image to the EEPROM one 8-byte block at a time, one block a retrace,
// the checksum block last; the image is whole again only once the last changed block has
// arrived. The file takes an image only when it is whole (its checksum word matches its contents),
// so a run ended part-way through the game's write sequence, even by SIGKILL, leaves the last
// whole image as the save and the whole image before it as the backup. The blocks in between
// live in memory only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "runtime/replacements_cartridge_eeprom.h"

namespace vantorelium {

inline constexpr char kEepromSaveFileName[] = "vantorelium-us-rev0.eep";

// The game's checksum of its save image: a 32-bit accumulator that starts at 37 and, for each of
// the first 127 words (big-endian), becomes the word plus the accumulator rotated left by 3.
uint32_t save_image_checksum(std::span<const uint8_t, kEepromSize> image);

// True when the image's last word (big-endian) holds the checksum of the words before it.
bool save_image_whole(std::span<const uint8_t, kEepromSize> image);

std::unique_ptr<EepromStore> make_eeprom_save_store(const std::filesystem::path& path);

}  // namespace vantorelium

// The EEPROM save kept in a save container ("vantorelium-us-rev0.eep" in the data folder).
#pragma once

#include <filesystem>
#include <memory>

#include "runtime/replacements_cartridge_eeprom.h"

namespace vantorelium {

inline constexpr char kEepromSaveFileName[] = "vantorelium-us-rev0.eep";

std::unique_ptr<EepromStore> make_eeprom_save_store(const std::filesystem::path& path);

}  // namespace vantorelium

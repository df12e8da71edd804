// The sound driver's synthetic data: the data-image values the driver and the synthesiser read,
// one song and one sample. Shared by the sound driver's run on the runtime and by the cartridge
// image the whole game runs on.
#pragma once

#include <cstdint>
#include <vector>

#include "generated/system_layer/tests/asset_encoder.h"

namespace sound_fixture {

// One start value of the game's data image: its guest address, its big-endian bytes and what it is.
struct DataValue {
    uint32_t address;
    asset_encoder::Bytes bytes;
    const char* what;
};

DataValue u8(uint32_t address, uint8_t value, const char* what);
DataValue u16(uint32_t address, uint16_t value, const char* what);
DataValue u32(uint32_t address, uint32_t value, const char* what);
DataValue f32(uint32_t address, float value, const char* what);
DataValue f64(uint32_t address, double value, const char* what);

// The driver's and the synthesiser's start values, the microcode's data segment included.
std::vector<DataValue> sound_data_values();

// Song 0: two voices, one looped instrument; voice 0 starts a note, voice 1 waits.
asset_encoder::Bytes song_zero();
// A short 8-bit sine burst.
asset_encoder::Bytes sample_zero();

}  // namespace sound_fixture

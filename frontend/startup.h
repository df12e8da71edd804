// The game executable's entry: command line, ROM acquisition and validation, then the rest of
// start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/command_line.h"
#include "frontend/options.h"

namespace vantorelium {

// Exit statuses of start-up after the ROM.
inline constexpr int kExitRuntimeFailure = 70;
inline constexpr int kExitStartupServices = 74;

// What start-up has in hand once the ROM is accepted.
struct ValidatedRom {
    std::vector<uint8_t> bytes;  // the canonical image, kept for the whole run
    std::string sha256;          // its digest (equal to the accepted digest)
};

// The whole entry. `accepted_rom_sha256` is the digest the acceptance test compares with and
// `accepted_audio_ucode_xxh3` the digest every audio task's microcode must have; the shipped
// executable passes the build's constants.
int game_main(int argc, char** argv, std::string_view accepted_rom_sha256, uint64_t accepted_audio_ucode_xxh3);

// Everything after the ROM step: the memory image, init_frontend, the guest entry and the main
// loop. Never returns.
[[noreturn]] void start_game(ValidatedRom rom, const CommandLineOptions& options);

// Brings up every front-end service, registers the callbacks and starts the runtime. Every
// failure ends the process.
void init_frontend(uint8_t* rdram, const std::string& rom_sha256, const CommandLineOptions& options);

// The graphics configuration start-up pushes for `settings`.
class GraphicsConfig;
void fill_startup_graphics_config(const Settings& settings, GraphicsConfig& config);

}  // namespace vantorelium

// The game executable's entry: command line, ROM acquisition and validation, then the rest of
// start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/command_line.h"

namespace vantorelium {

// Exit status while the steps after the ROM (memory image, front-end start-up, runtime, guest
// entry, main loop) are not wired up yet: EX_UNAVAILABLE, used by nothing else.
inline constexpr int kExitStartupIncomplete = 69;

// What start-up has in hand once the ROM is accepted.
struct ValidatedRom {
    std::vector<uint8_t> bytes;  // the canonical image, kept for the whole run
    std::string sha256;          // its digest (equal to the accepted digest)
};

// The whole entry. `accepted_rom_sha256` is the digest the acceptance test compares with; the
// shipped executable passes the build's constant.
int game_main(int argc, char** argv, std::string_view accepted_rom_sha256);

// Everything after the ROM step. Returns the process's exit status.
int start_game(ValidatedRom rom, const CommandLineOptions& options);

}  // namespace vantorelium

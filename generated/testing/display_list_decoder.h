// Turns the display-list words that translated routines write into guest memory back into
// readable commands of the game's graphics microcode (and the display processor's own commands),
// so a test can compare what a routine emitted with what it should have emitted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantorelium::testkit {

struct DecodedCommand {
    uint32_t address = 0;  // guest address of the command (0 for words decoded off a vector)
    uint32_t w0 = 0;
    uint32_t w1 = 0;
    std::string name;  // "G_VTX", "G_SETTILE", ... or "unknown"
    std::string text;  // name and fields, e.g. "G_VTX slot=0 n=16 len=256 addr=0x80123450"
};

// One command as text: its name, then its fields as key=value, separated by single spaces.
DecodedCommand decode_command(uint32_t w0, uint32_t w1);

// The commands in [begin, end) of the guest image, in order, without following branches.
std::vector<DecodedCommand> decode_display_list(const uint8_t* rdram, uint32_t begin, uint32_t end);

// The commands from `begin` up to and including the first G_ENDDL, at most `max_commands`.
std::vector<DecodedCommand> decode_until_end(const uint8_t* rdram, uint32_t begin, uint32_t max_commands = 65536);

// Just the text of each command, one per element: handy for EXPECT_EQ against a literal list.
std::vector<std::string> command_texts(const std::vector<DecodedCommand>& commands);

}  // namespace vantorelium::testkit

// The display processor's raw state words as the names of the console's graphics interface: image
// formats and sizes, tile addressing, the other-mode words, the combiner cycles as formulas, and
// the blender analysis the debugger prints. Pure functions; the show* calls draw with Dear ImGui.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dravix {

struct BlenderCycleAnalysis {
    bool passthrough = false;
    bool numeratorCanOverflow = false;
    bool usesFramebufferColor = false;
};

struct BlenderAnalysis {
    BlenderCycleAnalysis cycles[2];
    bool simpleEmulation = false;
    uint32_t approximation = 0;
};

// otherMode: the low word in bits 0-31, the high word in bits 32-63.
BlenderAnalysis analyzeBlender(uint64_t otherMode);
// Blender cycles the hardware runs (2 two-cycle, 1 one-cycle, else 0) and those that compute.
uint32_t blenderCyclesUsed(uint64_t otherMode);
uint32_t blenderCyclesComputed(uint64_t otherMode);

// "Unknown (<value>)" for values without a name.
std::string imageFormatName(uint32_t value);
std::string imageSizeName(uint32_t value);
std::string tileAddressingName(uint32_t value);

// combine[0]: the 24 combiner bits of the first command word; combine[1]: the second word.
std::string colorCombinerText(const uint32_t combine[2], int cycle);
std::string alphaCombinerText(const uint32_t combine[2], int cycle);

// One line of a state node: the text, and a value drawn after it on the same line when not empty.
struct StateLine {
    std::string text;
    std::string value;
    bool indented = false;
};
std::vector<StateLine> otherModeLowLines(uint64_t otherMode);
std::vector<StateLine> otherModeHighLines(uint64_t otherMode);

// Inside the current Dear ImGui window.
void showImageFormat(const char* label, uint32_t value);
void showImageSize(const char* label, uint32_t value);
void showStateLines(const std::vector<StateLine>& lines);

}  // namespace dravix

// Loading of SDL's game-controller mapping database ("gamecontrollerdb.txt"), looked up beside
// the executable first and then in the data folder. Both programs use it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantorelium {

inline constexpr const char kControllerMappingFileName[] = "gamecontrollerdb.txt";
inline constexpr std::uintmax_t kControllerMappingFileLimit = 4u * 1024u * 1024u;

// The outcome of one candidate mapping file, in the order the candidates were tried.
struct MappingFileResult {
    std::filesystem::path path;
    std::string status = "missing";  // "missing", "loaded" or "error"
    int32_t added = 0;               // mappings SDL added; 0 unless "loaded"
    std::string message;             // error text; empty unless "error"
};

// Reads each candidate (an empty path counts as missing) and hands its mappings to SDL, in
// order. Never throws: every failure becomes a result with status "error".
std::vector<MappingFileResult> read_controller_mapping_file(const std::filesystem::path& first,
                                                            const std::filesystem::path& second);

// The status line printed for a result ("SDL controller mappings: <status>, added=<n>[: <message>]"
// and a newline); empty for a missing file, which prints nothing.
std::string controller_mapping_status_line(const MappingFileResult& result);

// Loads "gamecontrollerdb.txt" from the executable's folder (as SDL reports it) and then from
// `data_folder` (skipped when empty), printing one status line per file found on standard error.
std::vector<MappingFileResult> load_controller_mappings(const std::filesystem::path& data_folder);

// The same with the game's data folder.
void load_controller_mappings();

}  // namespace vantorelium

// The player's PC options: controller family, button layout, magic button and the graphics
// choices. They live in "settings.dat" in the data folder, a save container whose 512-byte
// payload holds one compact JSON document, NUL-terminated and padded with zero bytes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "frontend/command_line.h"
#include "frontend/save_container.h"

namespace vantorelium {

inline constexpr int32_t kSettingsSchemaVersion = 6;
inline constexpr char kSettingsFileName[] = "settings.dat";

struct GraphicsSettings {
    int32_t resolution = 0;           // 0 "auto", 1 "240p", 2 "720p", 3 "1080p", 4 "1440p", 5 "2160p"
    int32_t aspect = 1;               // 0 "4:3", 1 "16:9"
    int32_t refresh = 0;              // 0 "original", 1 "30", 2 "60", 3 "120", 4 "unlimited"
    int32_t window_mode = 0;          // 0 "windowed", 1 "fullscreen"
    int32_t msaa_samples = 0;         // 0, 2, 4 or 8
    int32_t presentation_filter = 2;  // 0 "nearest", 1 "linear", 2 "pixel"
    bool three_point = true;          // "three-point" or "linear"

    bool operator==(const GraphicsSettings&) const = default;
};

struct Settings {
    std::string family_override = "auto";
    std::array<int32_t, 4> bindings = {0, 1, 2, 3};
    int32_t magic = 6;
    GraphicsSettings graphics;

    bool operator==(const Settings&) const = default;
};

// Names of the enumerated options; nullptr for an index outside the table.
const char* resolution_name(int32_t index);
const char* aspect_name(int32_t index);
const char* refresh_name(int32_t index);
const char* window_mode_name(int32_t index);
const char* presentation_filter_name(int32_t index);
const char* texture_filter_name(bool three_point);
bool is_valid_msaa_samples(int32_t samples);

// The options from a "settings.dat" payload. On failure `settings` is left as it was.
bool parse_settings_payload(const SavePayload& payload, Settings& settings, std::string& error);
// The compact document text for `settings` (validated as the writer does).
bool settings_document_text(const Settings& settings, std::string& text, std::string& error);

// Reads "settings.dat" at `path`; a missing file gives the defaults. On failure `settings` is
// left as it was.
bool read_settings(const std::filesystem::path& path, Settings& settings, std::string& error);
bool write_settings(const std::filesystem::path& path, const Settings& settings, std::string& error);

// The per-run options with every antialiasing, presentation-filter and texture-filter choice
// that the command line left open taken from the settings. The window mode is not merged here.
CommandLineOptions merge_settings_into_options(CommandLineOptions options, const GraphicsSettings& graphics);

// The initial window size for an available area (non-positive sizes count as 960 by 720).
std::pair<int32_t, int32_t> internal_resolution(const GraphicsSettings& graphics, int32_t width, int32_t height);
// The multiple of the console's 240-line picture for a resolution index; none for "auto".
std::optional<double> resolution_scale_for(int32_t resolution);

}  // namespace vantorelium

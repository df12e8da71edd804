// The game executable's command line: per-run options (never saved) and at most one ROM path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorelium {

struct CommandLineOptions {
    bool ok = true;
    bool help = false;
    std::string error;
    std::string rom_path;                       // UTF-8, exactly the argument
    std::optional<bool> fullscreen;             // true fullscreen, false windowed
    std::optional<int32_t> msaa;                // 0 (off), 2, 4 or 8 samples
    std::optional<int32_t> presentation_filter; // 0 nearest, 1 linear, 2 pixel
    std::optional<bool> three_point;            // true three-point, false linear texture filtering
};

// Error messages (exact texts).
inline constexpr char kUnknownOptionPrefix[] = "unknown option: ";
inline constexpr char kTooManyRomPaths[] = "provide at most one ROM path";
inline constexpr char kBadMsaaValue[] = "MSAA must be off, 2x, 4x, or 8x";
inline constexpr char kBadPresentationFilter[] = "presentation filter must be nearest, linear, or pixel";
inline constexpr char kBadTextureFilter[] = "texture filter must be three-point or linear";

// Exit code of a command-line error.
inline constexpr int kExitCommandLineError = 64;

// Skips argv[0]. Prints nothing; every bad input becomes `error` with ok false, and then
// nothing parsed before the error survives.
CommandLineOptions parse_command_line(int argc, const char* const* argv);

// The usage text, twelve lines, each ending with a newline.
std::string_view usage_text();

}  // namespace vantorelium

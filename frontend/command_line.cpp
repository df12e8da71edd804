/*
 * Turns the argument vector into a CommandLineOptions value in one pass from left to right. An
 * argument is tried against the fixed spellings first, then against the options that take a value;
 * what is left is an unknown option if it starts with a dash and the ROM path if not. The value
 * parsers return nullopt for a word they do not know, and the loop answers that with a failed
 * result at once. Options that were not given stay nullopt, so a caller can tell them from an
 * explicit "off" or "windowed". When an option is repeated, the last one wins.
 */
#include "frontend/command_line.h"

#include <optional>

namespace vantorelium {

namespace {

constexpr std::string_view kUsage =
    "Usage: vantorelium [options] [ROM.z64|ROM.zip]\n"
    "Without a cached ROM, check beside the executable for a Vantorelium ROM, then open the selector.\n"
    "  --fullscreen | --windowed       Override saved window mode for this run\n"
    "  --msaa=off|2x|4x|8x            Multisample antialiasing (also --msaa2x, etc.)\n"
    "  --presentation-filter=nearest|linear|pixel\n"
    "                                   Filter the final presented image\n"
    "  --texture-filter=linear|three-point\n"
    "                                   Filter N64 textures, not only 2D elements\n"
    "  --help                           Show this help\n"
    "Examples: vantorelium --fullscreen --msaa4x\n"
    "          vantorelium --windowed --presentation-filter=pixel game.zip\n"
    "Options for this run do not overwrite saved preferences.\n";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Zero is a real answer here ("off"), so callers must test whether the optional holds a value, not
// whether the number is nonzero.
std::optional<int32_t> msaa_value(std::string_view value) {
    if (value == "off" || value == "0") return 0;
    if (value == "2" || value == "2x") return 2;
    if (value == "4" || value == "4x") return 4;
    if (value == "8" || value == "8x") return 8;
    return std::nullopt;
}

std::optional<int32_t> presentation_filter_value(std::string_view value) {
    if (value == "nearest") return 0;
    if (value == "linear") return 1;
    if (value == "pixel") return 2;
    return std::nullopt;
}

std::optional<bool> texture_filter_value(std::string_view value) {
    if (value == "three-point") return true;
    if (value == "linear") return false;
    return std::nullopt;
}

// Builds a fresh result instead of marking the one in progress, which is how the options parsed
// before the error get dropped.
CommandLineOptions failed(std::string message) {
    CommandLineOptions result;
    result.ok = false;
    result.error = std::move(message);
    return result;
}

}  // namespace

std::string_view usage_text() { return kUsage; }

CommandLineOptions parse_command_line(int argc, const char* const* argv) {
    CommandLineOptions options;
    // --help does not end the loop, so "--help --bogus" still returns the unknown-option error,
    // with help false.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] != nullptr ? std::string_view(argv[i]) : std::string_view();

        // An option whose value is either the next argument (consumed whatever it is; empty when
        // there is none) or the rest after "<name>=".
        const auto value_of = [&](std::string_view name, std::optional<std::string_view>& value) {
            if (argument == name) {
                if (i + 1 < argc) {
                    // The lambda holds i by reference, so this step makes the outer loop skip the
                    // value. "--msaa --help" therefore takes "--help" as the sample count and
                    // fails with kBadMsaaValue.
                    ++i;
                    value = argv[i] != nullptr ? std::string_view(argv[i]) : std::string_view();
                } else {
                    // The value is set but empty, so the caller may dereference it; the value
                    // parsers reject it, and a trailing "--msaa" reports a bad value, not an
                    // unknown option.
                    value = std::string_view();
                }
                return true;
            }
            // The equals sign is part of the prefix, so "--msaa16x" does not match and ends as an
            // unknown option, while "--msaa=" matches with an empty value.
            const std::string prefix = std::string(name) + "=";
            if (starts_with(argument, prefix)) {
                value = argument.substr(prefix.size());
                return true;
            }
            return false;
        };

        std::optional<std::string_view> value;
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--fullscreen") {
            options.fullscreen = true;
        } else if (argument == "--windowed") {
            options.fullscreen = false;
        } else if (argument == "--msaa2x") {
            options.msaa = 2;
        } else if (argument == "--msaa4x") {
            options.msaa = 4;
        } else if (argument == "--msaa8x") {
            options.msaa = 8;
        } else if (argument == "--msaa-off") {
            options.msaa = 0;
        } else if (value_of("--msaa", value)) {
            const auto samples = msaa_value(*value);
            if (!samples) {
                return failed(kBadMsaaValue);
            }
            options.msaa = *samples;
        } else if (value_of("--presentation-filter", value)) {
            const auto filter = presentation_filter_value(*value);
            if (!filter) {
                return failed(kBadPresentationFilter);
            }
            options.presentation_filter = *filter;
        } else if (value_of("--texture-filter", value)) {
            const auto three_point = texture_filter_value(*value);
            // Tests for presence only: "linear" yields an optional that holds false, and that
            // passes.
            if (!three_point) {
                return failed(kBadTextureFilter);
            }
            // A lone "-" or "--" is refused here too; a ROM whose name starts with a dash needs a
            // path in front, such as "./-game.z64".
            options.three_point = *three_point;
        } else if (!argument.empty() && argument.front() == '-') {
            return failed(kUnknownOptionPrefix + std::string(argument));
        } else {
            // An empty argument leaves the ROM path empty, so a later path is still the first.
            if (!options.rom_path.empty()) {
                return failed(kTooManyRomPaths);
            }
            options.rom_path = std::string(argument);
        }
    }
    return options;
}

}  // namespace vantorelium

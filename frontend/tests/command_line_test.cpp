// The game executable's command line.
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace vantorelium {
namespace {

// Puts a program name in front so that the options under test start at argv[1], as they do in a
// real process. No null pointer follows the last argument, so the parser has to stop at the count.
CommandLineOptions parse(std::initializer_list<const char*> arguments) {
    std::vector<const char*> argv = {"vantorelium"};
    argv.insert(argv.end(), arguments);
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// The defaults describe an empty command line. An empty optional means the option was not given,
// which differs from a given false or 0: "--msaa-off" sets msaa to 0, while no MSAA option leaves
// it empty.
struct Expected {
    bool help = false;
    std::string rom_path;
    std::optional<bool> fullscreen;
    std::optional<int32_t> msaa;
    std::optional<int32_t> presentation_filter;
    std::optional<bool> three_point;
};

// Each case changes only the fields its arguments should affect. The others keep their defaults
// and are compared too, so an option that disturbs an unrelated field fails its case. Where an
// option is repeated or contradicted, the last one wins: "--msaa=8x" followed by "--msaa 2" gives
// 2.
TEST(CommandLine, AcceptedCommandLines) {
    const struct {
        std::initializer_list<const char*> arguments;
        // A plain function pointer is enough because none of the lambdas capture anything.
        void (*expect)(Expected&);
    } cases[] = {
        {{}, [](Expected&) {}},
        {{"--help"}, [](Expected& e) { e.help = true; }},
        {{"-h", "game.z64"},
         [](Expected& e) {
             // Asking for help does not end parsing: the ROM path after "-h" is still recorded.
             e.help = true;
             e.rom_path = "game.z64";
         }},
        {{"--fullscreen"}, [](Expected& e) { e.fullscreen = true; }},
        {{"--fullscreen", "--windowed"}, [](Expected& e) { e.fullscreen = false; }},
        {{"--msaa2x"}, [](Expected& e) { e.msaa = 2; }},
        {{"--msaa8x", "--msaa-off"}, [](Expected& e) { e.msaa = 0; }},
        {{"--msaa", "4x"}, [](Expected& e) { e.msaa = 4; }},
        {{"--msaa=4"}, [](Expected& e) { e.msaa = 4; }},
        {{"--msaa=off"}, [](Expected& e) { e.msaa = 0; }},
        {{"--msaa", "0"}, [](Expected& e) { e.msaa = 0; }},
        {{"--msaa=8x", "--msaa", "2"}, [](Expected& e) { e.msaa = 2; }},
        {{"--presentation-filter", "pixel", "rom.zip"},
         [](Expected& e) {
             // "pixel" is taken as the value of the option before it, which leaves "rom.zip" as
             // the single ROM path. The filter names map to numbers: nearest 0, linear 1, pixel 2.
             e.rom_path = "rom.zip";
             e.presentation_filter = 2;
         }},
        {{"--presentation-filter=nearest"}, [](Expected& e) { e.presentation_filter = 0; }},
        {{"--presentation-filter=linear"}, [](Expected& e) { e.presentation_filter = 1; }},
        {{"--texture-filter=three-point"}, [](Expected& e) { e.three_point = true; }},
        {{"--texture-filter", "linear"}, [](Expected& e) { e.three_point = false; }},
        {{"", "game.z64"}, [](Expected& e) { e.rom_path = "game.z64"; }},
        {{"", ""}, [](Expected&) {}},
        {{"dir with blanks/Game (USA).n64", "--windowed"},
         [](Expected& e) {
             // The path arrives as one argument, so its blanks and parentheses must come through
             // unchanged.
             e.rom_path = "dir with blanks/Game (USA).n64";
             e.fullscreen = false;
         }},
    };
    for (const auto& c : cases) {
        const CommandLineOptions result = parse(c.arguments);
        Expected expected;
        c.expect(expected);
        // Brackets mark where each argument begins and ends in a failure message. {"--msaa", "4x"}
        // prints as [--msaa][4x], and an empty argument shows up as [].
        std::string shown;
        for (const char* a : c.arguments) {
            shown += std::string("[") + a + "]";
        }
        // A refused line ends the whole test here, because its other fields would say nothing
        // about how the options were read.
        ASSERT_TRUE(result.ok) << shown << ": " << result.error;
        EXPECT_TRUE(result.error.empty()) << shown;
        EXPECT_EQ(result.help, expected.help) << shown;
        EXPECT_EQ(result.rom_path, expected.rom_path) << shown;
        EXPECT_EQ(result.fullscreen, expected.fullscreen) << shown;
        EXPECT_EQ(result.msaa, expected.msaa) << shown;
        EXPECT_EQ(result.presentation_filter, expected.presentation_filter) << shown;
        EXPECT_EQ(result.three_point, expected.three_point) << shown;
    }
}

// Values and option names are case-sensitive, so "4X" and "--FULLSCREEN" are refused. "--msaa"
// followed by "--fullscreen" gives the MSAA message instead of turning on full screen. An unknown
// option is reported whether it stands before or after "--help". An empty argument is accepted
// before a path, as in the table above, but after "a.z64" it counts as a second path.
TEST(CommandLine, RefusedCommandLines) {
    const struct {
        std::initializer_list<const char*> arguments;
        const char* error;
    } cases[] = {
        {{"--msaa", "4X"}, "MSAA must be off, 2x, 4x, or 8x"},
        {{"--msaa=16"}, "MSAA must be off, 2x, 4x, or 8x"},
        {{"--msaa"}, "MSAA must be off, 2x, 4x, or 8x"},
        {{"--msaa="}, "MSAA must be off, 2x, 4x, or 8x"},
        {{"--msaa", "--fullscreen"}, "MSAA must be off, 2x, 4x, or 8x"},
        {{"--presentation-filter="}, "presentation filter must be nearest, linear, or pixel"},
        {{"--presentation-filter", "Pixel"}, "presentation filter must be nearest, linear, or pixel"},
        {{"--presentation-filter"}, "presentation filter must be nearest, linear, or pixel"},
        {{"--texture-filter=bilinear"}, "texture filter must be three-point or linear"},
        {{"--texture-filter"}, "texture filter must be three-point or linear"},
        {{"--fullscreenx"}, "unknown option: --fullscreenx"},
        {{"--FULLSCREEN"}, "unknown option: --FULLSCREEN"},
        {{"-"}, "unknown option: -"},
        {{"--msaa16x"}, "unknown option: --msaa16x"},
        {{"--help", "--bogus"}, "unknown option: --bogus"},
        {{"--bogus", "--help"}, "unknown option: --bogus"},
        {{"a.z64", "b.z64"}, "provide at most one ROM path"},
        {{"a.z64", ""}, "provide at most one ROM path"},
        {{"--fullscreen", "--msaa4x", "a.z64", "b.z64"}, "provide at most one ROM path"},
    };
    for (const auto& c : cases) {
        const CommandLineOptions result = parse(c.arguments);
        std::string shown;
        for (const char* a : c.arguments) {
            shown += std::string("[") + a + "]";
        }
        EXPECT_FALSE(result.ok) << shown;
        EXPECT_EQ(result.error, c.error) << shown;
        // Nothing parsed before the error survives.
        EXPECT_FALSE(result.help) << shown;
        EXPECT_TRUE(result.rom_path.empty()) << shown;
        // An optional is true when it holds a value, whatever that value is, so a leftover
        // fullscreen of false or msaa of 0 would fail here as well.
        EXPECT_FALSE(result.fullscreen || result.msaa || result.presentation_filter || result.three_point) << shown;
    }
}

TEST(CommandLine, UsageTextIsExact) {
    const std::string expected =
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
    EXPECT_EQ(usage_text(), expected);

    // Twelve lines; the descriptions start at the documented columns.
    std::vector<std::string> lines;
    // Only text that ends in a newline becomes a line. For "ab\nc\n" the loop stores "ab" and "c",
    // then stops at start 5, so the final newline adds no empty entry.
    std::string text(usage_text());
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // This has to be fatal, since the checks below index as far as lines[10].
    ASSERT_EQ(lines.size(), 12u);
    // Columns count from zero. The option text here takes 27 characters and seven blanks follow,
    // which puts the description at 34. The columns differ from line to line, so realigning one
    // description means changing its number here as well as the expected text.
    EXPECT_EQ(lines[2].find("Override"), 34u);
    EXPECT_EQ(lines[3].find("Multisample"), 33u);
    EXPECT_EQ(lines[8].find("Show"), 35u);
    EXPECT_EQ(lines[5].find_first_not_of(' '), 35u);
    EXPECT_EQ(lines[7].find_first_not_of(' '), 35u);
    // "Examples: " is ten characters long, so the second example lines up under the first.
    EXPECT_EQ(lines[10].find_first_not_of(' '), 10u);
}

}  // namespace
}  // namespace vantorelium

// The launcher's pure rules, also built for Windows: path rules, the preferences format, the
// message table, argument quoting and the game's environment.
#include <gtest/gtest.h>

#include "common/utf8.h"
#include "launcher/file_utils.h"
#include "launcher/game_start.h"
#include "launcher/messages.h"
#include "launcher/profile.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;

TEST(SafeRelativePath, WindowsLexicalRulesOnEveryPlatform) {
    struct Case {
        const char* path;
        bool safe;
    };
    // Refused are an empty path, a drive letter with its colon, a leading or trailing separator of
    // either kind, and a component that is exactly one or two dots. Doubled separators inside a
    // path are accepted, as are dots that are part of a longer name (..a) and a colon further in,
    // as in name:stream.
    const Case cases[] = {
        {"", false},          {"C:game.exe", false}, {"C:\\game.exe", false}, {"c:/game.exe", false},
        {"\\game.exe", false}, {"/lib/x.dll", false}, {"\\\\server\\share\\x", false}, {"a/../b", false},
        {"..", false},        {"./a", false},         {"a/", false},          {"lib\\", false},
        {"a\\.\\b", false},   {"a", true},            {"lib/SDL2.dll", true}, {"lib\\SDL2.dll", true},
        {"a//b", true},       {"a\\\\b", true},        {"name:stream", true},  {"..a/b..", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << '"' << c.path << '"';
    }
}

TEST(LauncherConfig, ParsesTagLanguageAndFolderOrFallsBack) {
    struct Case {
        const char* text;
        const char* language;
        const char* folder;
    };
    // The text is three words split by white space: tag, language, folder. A malformed language
    // alone falls back to en and keeps the folder. A wrong tag, or a missing or undecodable
    // folder, discards everything, so a valid "es" or "it" before it is lost as well.
    const Case cases[] = {
        {"carrowdunes-launcher-1\nes\n\"/games/x\"\n", "es", "/games/x"},
        {"carrowdunes-launcher-1 de \"/a b\"", "de", "/a b"},        // line breaks carry no meaning
        {"carrowdunes-launcher-1\nfr\n/plain\n", "fr", "/plain"},       // an unquoted word is accepted
        {"carrowdunes-launcher-1\nES\n\"/x\"\n", "en", "/x"},          // no capitals
        {"carrowdunes-launcher-1\npt-BR\n\"/x\"\n", "en", "/x"},       // no regions
        {"carrowdunes-launcher-1\nes\n", "en", ""},                     // only tag and language
        {"carrowdunes-launcher-2\nes\n\"/x\"\n", "en", ""},             // another format
        {"\xEF\xBB\xBF" "carrowdunes-launcher-1\nes\n\"/x\"\n", "en", ""},  // a byte-order mark is no tag
        {"", "en", ""},
        {"carrowdunes-launcher-1\nit\n\"/bad\xFF\"\n", "en", ""},       // a folder that is not UTF-8
        {"carrowdunes-launcher-1\nit\n\"/x\xC3\xA9\"\n", "it", "/x\xC3\xA9"},
    };
    for (const Case& c : cases) {
        const LauncherConfig config = parse_launcher_config(c.text);
        EXPECT_EQ(config.language, c.language) << c.text;
        EXPECT_EQ(config.install_dir, path_from_utf8(c.folder)) << c.text;
    }
}

TEST(Messages, EveryCellFilledAndOtherLanguagesFallBackToEnglish) {
    for (int number = 0; number < kMessageCount; ++number) {
        for (int language = 0; language < 6; ++language) {
            EXPECT_FALSE(message(number, language).empty()) << number << "/" << language;
        }
        // The six languages have the indexes 0 to 5, so 7 lies past the table and -1 before it;
        // both must give the English text at index 0.
        EXPECT_EQ(message(number, 7), message(number, 0));
        EXPECT_EQ(message(number, -1), message(number, 0));
    }
    // These samples pin row and column numbers: a message inserted before one of them, or a
    // swapped language, makes them fail even though every cell is filled.
    EXPECT_EQ(message(0, 0), "A Vantorelium recomp");
    EXPECT_EQ(message(24, 3), "Arrière-plan");
    EXPECT_EQ(message(27, 4), "Mantieni l’immagine attuale");
    EXPECT_EQ(message(54, 0), "Could not download the selected image. Retry or keep the current artwork.");
}

TEST(Messages, EveryResultCodeMapsToItsMessage) {
    // Pairs of result code and message number. Several codes share a message: 6, 7 and 20 all give
    // 39, and so does -3, which lies outside the range 1 to 20.
    const int expected[][2] = {{1, 35},  {2, 36},  {3, 37},  {4, 38},  {5, 38},  {6, 39},  {7, 39},  {8, 40},
                               {9, 41},  {10, 42}, {11, 42}, {12, 43}, {13, 44}, {14, 45}, {15, 46}, {16, 48},
                               {17, 54}, {18, 46}, {19, 47}, {20, 39}, {-3, 39}};
    for (const auto& [code, number] : expected) {
        EXPECT_EQ(result_message(code), number) << code;
    }
}

// Widens each char separately, so the text must be plain ASCII; a multi-byte UTF-8 character would
// not become its UTF-16 form.
Utf16String u16(const char* text) {
    Utf16String out;
    for (; *text != '\0'; ++text) {
        out.push_back(static_cast<Utf16Char>(*text));
    }
    return out;
}

TEST(QuoteArgument, WindowsCommandLineRules) {
    // The result is quoted in each case, since an empty argument would otherwise vanish from the
    // command line. Backslashes are doubled only before a quote: a\b keeps its one, while two
    // before a quote become four, plus one to escape the quote. A trailing backslash is doubled
    // too, or it would escape the closing quote.
    const std::pair<const char*, const char*> cases[] = {
        {"a\\b", "\"a\\b\""},           {"a\"b", "\"a\\\"b\""},       {"a\\", "\"a\\\\\""},
        {"", "\"\""},                   {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""}, {"two words", "\"two words\""},
    };
    for (const auto& [input, quoted] : cases) {
        EXPECT_EQ(quote_argument(u16(input)), u16(quoted)) << input;
    }
}

TEST(GameEnvironment, ReplacesTheDataFolderInAnyCaseAndAppendsItLast) {
    // Names are compared without regard to case and up to the equals sign. Both /x and /y entries
    // therefore go, the longer name ending in DIRX stays, and so does the last entry, which has no
    // equals sign. What remains keeps its order, and the new value comes last.
    const std::vector<std::string> current{"A=1", "vantorelium_data_dir=/x", "VANTORELIUM_DATA_DIRX=keep",
                                           "Vantorelium_Data_Dir=/y", "B=2", "VANTORELIUM_DATA_DIR"};
    EXPECT_EQ(make_game_environment(current, "/games/c/data"),
              (std::vector<std::string>{"A=1", "VANTORELIUM_DATA_DIRX=keep", "B=2", "VANTORELIUM_DATA_DIR",
                                        "VANTORELIUM_DATA_DIR=/games/c/data"}));
}

}  // namespace
}  // namespace vantorelium::launcher

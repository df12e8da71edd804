/*
 * Checks the table that menu labels are translated from, and the lookup built on it. The first
 * test compares the table's shape and limits with a fixed list of English keys; the second sends
 * single texts through translate_label, both ones that are found and ones that come back
 * unchanged. Column 0 holds the English text and doubles as the key, and columns 1 to 5 hold the
 * translations.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "port/menu_translations.h"

using namespace vantorelium;

namespace {

// The English keys, row by row.
const char* const kKeys[kTranslationRows] = {
    "SINGLE", "VS", "PRACTICE", "OPTIONS", "TRAINING", "CLOSE GAME", "RESCUE", "HIDE&SEEK", "PUZZLE", "TIME TRIAL",
    "VS CPU", "LINES", "AUDIO", "DATA EDIT", "SCORES", "CONTROLS", "GRAPHICS", "BASICS", "ADVANCED", "BATTLE", "RULES",
    "CONTINUE", "EXIT", "START GAME", "LEVEL", "NAME", "BOT", "GOAL", "TRY AGAIN", "LOAD GAME", "DELETE", "NO", "YES",
    "RANDOM", "CHOOSE", "WATCH AGAIN", "CREDITS", "RESOLUTION", "ASPECT", "FRAME RATE", "WINDOW", "PRESENT FILTER",
    "TEXTURE FILTER", "ORIGINAL", "UNLIMITED", "WINDOWED", "FULLSCREEN", "OFF", "ON", "NEAREST", "LINEAR", "PIXEL",
    "3-POINT", "BACK", "APPLIES AFTER RESTART", "APPLIES NOW", "LEFT RIGHT CHANGE", "LAYOUT", "KEYS", "AUTO",
    "DROP SELECT", "SLIDE BACK", "RESTART PUZZLE", "MAGIC", "ZOOM IN", "ZOOM OUT", "MOVE", "ARROWS", "PAUSE", "DEFAULTS",
    "DISCARD", "APPLY", "KEEP EDITING", "SAVING", "PRESS BUTTON", "SHARED BUTTON", "PUZZLE ONLY", "CHANGES NOT APPLIED",
    "SELECT ACTION", "SELECT", "SELECT AND BACK MUST DIFFER", "RESTART AND MAGIC MUST DIFFER",
    "APPLY OR DISCARD TO LEAVE", "USE A FACE BUTTON", "APPLY THEN RESTART", "SAVED RESTART REQUIRED", "SAVED",
    "SAVE FAILED TRY AGAIN",
};

}  // namespace

// Every cell: 1-29 characters from 32-95; English keys in their rows and unique; the game's own
// labels (rows 0-36) translated in at most 10 characters, or the game would keep its English label.
TEST(MenuTranslations, TableLint) {
    const auto& table = menu_translation_table();
    std::set<std::string> keys;
    for (size_t r = 0; r < kTranslationRows; ++r) {
        EXPECT_EQ(table[r][0], kKeys[r]) << r;
        // The insert reports false for a key already seen. Lookup goes by the English text, so two
        // equal keys would leave it unclear which row answers.
        EXPECT_TRUE(keys.insert(std::string(table[r][0])).second) << "duplicate key " << table[r][0];
        for (size_t l = 0; l < kLanguages; ++l) {
            const std::string_view cell = table[r][l];
            EXPECT_GE(cell.size(), 1u) << r << "/" << l;
            // The longest key, RESTART AND MAGIC MUST DIFFER, has exactly 29 characters.
            EXPECT_LE(cell.size(), 29u) << r << "/" << l << " " << cell;
            // Lower case lies above 95. Bytes of accented letters fail too, whether char is signed
            // or not, so German writes UEBUNG.
            for (char c : cell) EXPECT_TRUE(c >= 32 && c <= 95) << r << "/" << l << " " << cell;
            // Column 0 is left out because an English label may be longer: WATCH AGAIN in row 35
            // has 11 characters.
            if (r <= 36 && l >= 1) {
                EXPECT_LE(cell.size(), 10u) << "label row " << r << "/" << l << " " << cell;
            }
        }
    }
}

TEST(MenuTranslations, Lookups) {
    struct Case {
        const char* text;
        int language;
        const char* expected;
    };
    // A text without a row, or a language outside 0 to 5, gives the text back unchanged. The last
    // case yields NO, which is itself a key, so a result is not looked up a second time.
    const Case cases[] = {
        {"SAVE FAILED TRY AGAIN", 2, "SPEICHERFEHLER"},
        {"GRAPHICS", 3, "GRAPHISMES"},
        {"GRAPHICS", 2, "GRAFIK"},
        {"CLOSE GAME", 2, "BEENDEN"},
        {"LOAD GAME", 2, "LADEN"},
        {"PRACTICE", 2, "UEBUNG"},
        {"OPTIONS", 5, "OPCOES"},
        {"GRAPHICS", 0, "GRAPHICS"},   // English is the key
        {"GRAPHICS", 6, "GRAPHICS"},   // no such language
        {"GRAPHICS", -1, "GRAPHICS"},
        {"BACK ", 2, "BACK "},         // exact matches only
        {"Back", 2, "Back"},
        {"4:3", 1, "4:3"},             // not a row
        {"A", 4, "A"},
        {"OFF", 1, "NO"},
    };
    for (const Case& c : cases) EXPECT_EQ(translate_label(c.text, c.language), c.expected) << c.text << " " << c.language;
}

// The texts the port puts into the game's menus and its own option pages, written in English and
// translated when shown: one fixed table in the six languages of the PC menus (0 English,
// 1 Spanish, 2 German, 3 French, 4 Italian, 5 Portuguese). Every cell uses only the characters
// 32-95, which the game's fonts can draw.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vantorelium {

inline constexpr size_t kTranslationRows = 88;
inline constexpr size_t kLanguages = 6;

using TranslationRow = std::array<std::string_view, kLanguages>;
const std::array<TranslationRow, kTranslationRows>& menu_translation_table();

// The translation of an English text into language `language`, or the text itself (English,
// an unknown language, or a text that is not exactly a row of the table).
std::string_view translate_label(std::string_view text, int language);

// The language of this run's menus (0 English until start-up sets it).
void set_menu_language(int language);
int menu_language();

// The same in the language of this run, copied.
std::string translate_text(std::string_view text);

}  // namespace vantorelium

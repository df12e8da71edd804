// Every text of the launcher's pages in six languages, and the message shown for each result code.
#pragma once

#include <string_view>

namespace vantorelium::launcher {

inline constexpr int kMessageCount = 55;
inline constexpr const char* kLanguageNames[6] = {"English", "Español", "Deutsch", "Français", "Italiano", "Português"};

// The text of message `number` (0 to 54) in language `language`; indexes outside 0 to 5 read English.
std::string_view message(int number, int language);

// The message that shows a non-zero result code.
int result_message(int code);

}  // namespace vantorelium::launcher

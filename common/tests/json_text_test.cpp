// Text for hand-written JSON lines is always valid UTF-8, whatever bytes it came from.
#include "common/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantorelium {
namespace {

// A byte outside a valid sequence is encoded again as the character of its own number: FF becomes
// U+00FF, written C3 BF. A broken sequence is converted byte by byte, so the cut-off E2 82 becomes
// C3 A2 C2 82.
TEST(JsonText, InvalidBytesBecomeTheCharacterWithTheSameNumber) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"ascii", "abc", "abc"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stray bytes", "a\xFF\xFE", "a\xC3\xBF\xC3\xBE"},
        {"overlong", "\xC0\x80", "\xC3\x80\xC2\x80"},
        {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        {"cut off at the end", "x\xE2\x82", "x\xC3\xA2\xC2\x82"},
        {"lead byte then ascii", "\xC3(", "\xC3\x83("},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valid_utf8(c.in), c.out) << c.name;
    }
}

TEST(JsonText, EveryByteStringMakesAStringThatAStrictParserAccepts) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    for (const std::string& text : {all, std::string("/data-\xFF\xFE/settings.dat"), std::string("\"\\\n\x7F")}) {
        // json_string_body escapes the text but adds no quotes, so the line supplies them itself.
        const std::string line = "{\"event\":\"x\",\"path\":\"" + json_string_body(text) + "\"}";
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(line)) << line;
        // Reading the value back shows that escaping changes nothing beyond the replacement of
        // invalid bytes, even for quotes, backslashes and control characters.
        EXPECT_EQ(parsed["path"].get<std::string>(), valid_utf8(text));
    }
}

}  // namespace
}  // namespace vantorelium

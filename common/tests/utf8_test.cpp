// Strict UTF-8 to UTF-16 conversion.
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace vantorelium {
namespace {

// Expected UTF-16 text in the platform's string type (wchar_t on Windows, char16_t elsewhere).
Utf16String utf16(std::u16string_view text) { return Utf16String(text.begin(), text.end()); }

TEST(Utf8ToUtf16, ConvertsValidText) {
    EXPECT_TRUE(win32::utf8_to_utf16("").empty());
    EXPECT_EQ(win32::utf8_to_utf16("abc"), utf16(u"abc"));
    EXPECT_EQ(win32::utf8_to_utf16("\xC3\xA9"), utf16(u"\u00E9"));
    EXPECT_EQ(win32::utf8_to_utf16("\xE2\x82\xAC"), utf16(u"\u20AC"));
    EXPECT_EQ(win32::utf8_to_utf16("\xEF\xBF\xBF"), utf16(u"\uFFFF"));
    EXPECT_EQ(win32::utf8_to_utf16("\xF0\x9F\x8E\xAE"), utf16(u"\U0001F3AE"));  // a surrogate pair
    EXPECT_EQ(win32::utf8_to_utf16("\xF4\x8F\xBF\xBF"), utf16(u"\U0010FFFF"));
    EXPECT_EQ(win32::utf8_to_utf16(std::string_view("a\0b", 3)), utf16(std::u16string_view(u"a\0b", 3)));
}

TEST(Utf8ToUtf16, RefusesMalformedText) {
    const char* const malformed[] = {
        "\xFF",              // never a UTF-8 byte
        "a\x80",             // stray continuation byte
        "\xC3",              // cut-off sequence
        "\xE2\x82",          // cut-off sequence
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong
        "\xF0\x80\x80\xAF",  // overlong
        "\xED\xA0\x80",      // encoded surrogate U+D800
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xC3\x28",          // lead byte without continuation
        "\xF5\x80\x80\x80",  // lead byte out of range
    };
    for (const char* text : malformed) {
        try {
            win32::utf8_to_utf16(text);
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(std::string(text));
        } catch (const win32::Utf8ConversionException& error) {
            EXPECT_STREQ(error.what(), "Invalid UTF-8 sequence found in input string.");
            EXPECT_EQ(error.error_code(), 1113);
            EXPECT_EQ(error.detail(), 0);
        }
    }
}

TEST(Utf8ToUtf16, ExceptionIsARuntimeError) {
    EXPECT_THROW(win32::utf8_to_utf16("\xFF"), std::runtime_error);
}

TEST(Utf16ToUtf8, RoundTripsAndReplacesLoneSurrogates) {
    const std::string text = "Vantor\xC3\xA9lium \xF0\x9F\x8E\xAE \xE2\x82\xAC";
    EXPECT_EQ(utf16_to_utf8(win32::utf8_to_utf16(text)), text);
    const Utf16Char lone[] = {0xD800, 'a'};
    EXPECT_EQ(utf16_to_utf8(std::basic_string_view<Utf16Char>(lone, 2)), "\xEF\xBF\xBD" "a");
}

TEST(Utf8Path, BytesAreThePath) {
#ifdef _WIN32
    // Windows paths are UTF-16: the standard library converts the text.
    EXPECT_EQ(path_from_utf8("dir/f\xC3\xA9.z64").native(), L"dir/f\u00E9.z64");
    EXPECT_EQ(path_to_utf8(path_from_utf8("dir/f\xC3\xA9.z64")), "dir/f\xC3\xA9.z64");
#else
    EXPECT_EQ(path_from_utf8("dir/f\xC3\xA9.z64").native(), "dir/f\xC3\xA9.z64");
#endif
    EXPECT_EQ(path_to_utf8(std::filesystem::path("a/b")), "a/b");
}

}  // namespace
}  // namespace vantorelium

// Strict UTF-8 to UTF-16 conversion and the UTF-8 <-> file-system path rule. The program keeps
// its texts in UTF-8; Windows takes UTF-16.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorelium {

// UTF-16 text as the platform's wide interfaces take it.
#ifdef _WIN32
using Utf16String = std::wstring;
using Utf16Char = wchar_t;
#else
using Utf16String = std::u16string;
using Utf16Char = char16_t;
#endif

// A file-system path from UTF-8 text. On Windows the standard library converts it (invalid UTF-8
// is a system error); elsewhere the bytes are the path.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text (the bytes of the path where paths are bytes).
std::string path_to_utf8(const std::filesystem::path& path);

namespace win32 {

// Windows' ERROR_NO_UNICODE_TRANSLATION, reported for malformed input on every platform.
inline constexpr int32_t kErrorNoUnicodeTranslation = 1113;

class Utf8ConversionException : public std::runtime_error {
public:
    Utf8ConversionException(const std::string& message, int32_t error_code, int32_t detail = 0)
        : std::runtime_error(message), error_code_(error_code), detail_(detail) {}
    int32_t error_code() const noexcept { return error_code_; }
    // Always 0 for this converter.
    int32_t detail() const noexcept { return detail_; }

private:
    int32_t error_code_;
    int32_t detail_;
};

inline constexpr char kInvalidUtf8Message[] = "Invalid UTF-8 sequence found in input string.";
inline constexpr char kUtf8LengthFailedMessage[] =
    "Cannot get result string length when converting from UTF-8 to UTF-16 (MultiByteToWideChar failed).";
inline constexpr char kUtf8ConvertFailedMessage[] =
    "Cannot convert from UTF-8 to UTF-16 (MultiByteToWideChar failed).";
inline constexpr char kUtf8TooLongMessage[] = "Input string too long: size_t-length doesn't fit into int.";

// Strict conversion: overlong forms, encoded surrogates, values above U+10FFFF, stray
// continuation bytes and cut-off sequences are refused. Throws std::overflow_error for input
// longer than INT32_MAX bytes and Utf8ConversionException for malformed input.
Utf16String utf8_to_utf16(std::string_view text);

}  // namespace win32

// UTF-16 back to UTF-8 (unpaired surrogates become U+FFFD); used where a UTF-16 text must reach
// a UTF-8 interface.
std::string utf16_to_utf8(std::basic_string_view<Utf16Char> text);

}  // namespace vantorelium

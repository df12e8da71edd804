/*
 * Converts text between UTF-8, UTF-16 and file-system paths. The strict UTF-8 decoder exists
 * twice: on Windows MultiByteToWideChar does the work, elsewhere a hand-written loop follows the
 * same contract, with the same exception type and error code for malformed input. The way back,
 * utf16_to_utf8, is shared by both platforms and lenient: it replaces what it cannot encode
 * instead of throwing. No state is kept between calls.
 */
#include "common/utf8.h"

#include <climits>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantorelium {

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
    // The char8_t string tells std::filesystem that the text is UTF-8; a plain char string would
    // be read in the ANSI code page and lose names outside it.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(std::string(text));
#endif
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    // Copies unit by unit, because std::u8string does not convert to std::string.
    return std::string(text.begin(), text.end());
#else
    return path.native();
#endif
}

namespace win32 {

#ifdef _WIN32

Utf16String utf8_to_utf16(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // MultiByteToWideChar takes its lengths as int, so a larger size could not be passed on.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::overflow_error(kUtf8TooLongMessage);
    }
    const int length = static_cast<int>(text.size());
    // With no output buffer the call only measures. The explicit length keeps embedded NULs as
    // text and leaves a terminator out of the count.
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    // Empty input returned earlier, so zero can only mean failure here.
    if (needed == 0) {
        const DWORD error = GetLastError();
        throw Utf8ConversionException(
            error == ERROR_NO_UNICODE_TRANSLATION ? kInvalidUtf8Message : kUtf8LengthFailedMessage,
            static_cast<int32_t>(error));
    }
    Utf16String result(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, result.data(), needed) == 0) {
        const DWORD error = GetLastError();
        throw Utf8ConversionException(
            error == ERROR_NO_UNICODE_TRANSLATION ? kInvalidUtf8Message : kUtf8ConvertFailedMessage,
            static_cast<int32_t>(error));
    }
    return result;
}

#else

// Decodes one sequence per round: the lead byte gives the length and the smallest value allowed,
// the continuation bytes add six bits each, and the finished value is checked before it is
// written. Any error throws, so a partial result never reaches the caller.
Utf16String utf8_to_utf16(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::overflow_error(kUtf8TooLongMessage);
    }
    Utf16String result;
    // Enough for every input: no sequence yields more UTF-16 units than it has bytes (four bytes
    // give two units).
    result.reserve(text.size());
    const auto invalid = [] { return Utf8ConversionException(kInvalidUtf8Message, kErrorNoUnicodeTranslation); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            result.push_back(static_cast<char16_t>(lead));
            ++i;
            continue;
        }
        std::size_t extra = 0;
        uint32_t code = 0;
        uint32_t minimum = 0;
        // C0 and C1 are left out because they could only start overlong forms: C1 BF would be
        // 0x7F, which fits one byte.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
            minimum = 0x10000;
        } else {
            throw invalid();  // continuation byte, C0/C1 or F5..FF as a lead byte
        }
        // Needs the lead byte plus `extra` more. Since i < size, the subtraction cannot wrap, and
        // the loop below stays inside the text.
        if (text.size() - i <= extra) {
            throw invalid();
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                throw invalid();
            }
            // For E2 82 AC the code goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Refuses what the lead byte alone lets through: E0 80 AF gives 0x2F, below the minimum
        // 0x800; F4 90 80 80 gives 0x110000; ED A0 80 gives the surrogate 0xD800.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            throw invalid();
        }
        if (code >= 0x10000) {
            // U+1F3AE becomes 0xF3AE; its upper ten bits 0x3C give D83C, its lower ten bits 0x3AE
            // give DFAE.
            code -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(code));
        }
        i += extra + 1;
    }
    return result;
}

#endif

}  // namespace win32

std::string utf16_to_utf8(std::basic_string_view<Utf16Char> text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t code = static_cast<uint16_t>(text[i]);
        // A pair needs a high surrogate directly followed by a low one; the bounds test must come
        // before text[i + 1] is read.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() &&
            static_cast<uint16_t>(text[i + 1]) >= 0xDC00 && static_cast<uint16_t>(text[i + 1]) <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint16_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // Only the lone surrogate is used up, so the unit after it is still converted on its
            // own.
            code = 0xFFFD;
        }
        // The value picks the shortest form, as the strict decoder demands: U+20AC takes three
        // bytes, E2 82 AC.
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

}  // namespace vantorelium

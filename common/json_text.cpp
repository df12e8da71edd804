/*
 * Makes arbitrary bytes fit for a JSON string in two passes: the text is first repaired into valid
 * UTF-8, then escaped byte by byte. The repair walks the text sequence by sequence and re-encodes
 * each byte that fits none, so no input is rejected or dropped.
 */
#include "common/json_text.h"

#include <cstdint>
#include <cstdio>

namespace vantorelium {

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the byte there starts none.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t extra = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        if (lead == 0xE0) low = 0xA0;       // no overlong forms
        if (lead == 0xED) high = 0x9F;      // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        if (lead == 0xF0) low = 0x90;       // no overlong forms
        if (lead == 0xF4) high = 0x8F;      // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The remaining count includes the lead byte, so a sequence needs extra + 1 bytes. E2 82 at
    // the end of the text leaves 2 with extra = 2 and is refused, which also keeps the reads below
    // in bounds.
    if (text.size() - i <= extra) {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return extra + 1;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequence_length(text, i);
        if (length != 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        // Byte FF gives C0|3 = C3 and 80|3F = BF, the encoding of U+00FF. Only one byte is
        // consumed, so a valid character right after a broken sequence is still recognised.
        const auto stray = static_cast<unsigned char>(text[i]);  // 0x80..0xFF
        out.push_back(static_cast<char>(0xC0 | (stray >> 6)));
        out.push_back(static_cast<char>(0x80 | (stray & 0x3F)));
        ++i;
    }
    return out;
}

std::string json_string_body(std::string_view text) {
    const std::string utf8 = valid_utf8(text);
    std::string out;
    out.reserve(utf8.size() + 8);
    for (const char c : utf8) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += escape;
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

}  // namespace vantorelium

// Text for hand-written JSON lines (event lines, fatal lines) and for the diagnostics log. Every
// line must parse as JSON whatever bytes a path or a message holds, so bytes that are not valid
// UTF-8 are kept readable rather than copied raw.
#pragma once

#include <string>
#include <string_view>

namespace vantorelium {

// `text` as valid UTF-8: each byte that does not belong to a well-formed sequence becomes the
// character with the same number (byte FF becomes U+00FF, "\u00ff" in a JSON line), so a path that
// is not UTF-8 stays recognisable.
std::string valid_utf8(std::string_view text);

// The body of a JSON string (without the quotes) for `text`: valid UTF-8, with quotes,
// backslashes and control characters escaped.
std::string json_string_body(std::string_view text);

}  // namespace vantorelium

/*
 * Reads and builds Steam's two key-value formats. The text side keeps one position in its data, so
 * next_token and skip_block each carry on where the last call stopped. The binary side walks a
 * shortcuts file from front to back through BinaryCursor: read_shortcuts follows the outer map and
 * hands each entry to read_map, which records values and byte offsets. A byte that doesn't fit the
 * layout refuses the whole file, so offsets are never reported past a part that couldn't be
 * understood. The append functions and make_shortcut_entry write the layout that read_map reads.
 */
#include "launcher/steam_vdf.h"

#include <zlib.h>

#include <set>

namespace vantorelium::launcher {

namespace {

// Folds A to Z alone and ignores the locale, so the bytes of a UTF-8 name from 0x80 up compare
// exactly.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A cursor over the binary form; every read checks what remains.
class BinaryCursor {
public:
    explicit BinaryCursor(std::span<const uint8_t> data) : data_(data) {}
    std::size_t position() const { return position_; }
    bool at_end() const { return position_ >= data_.size(); }
    std::optional<uint8_t> byte() {
        if (at_end()) {
            return std::nullopt;
        }
        return data_[position_++];
    }
    std::optional<uint8_t> peek() const {
        if (at_end()) {
            return std::nullopt;
        }
        return data_[position_];
    }
    // Bytes up to a NUL, which is consumed; nothing when there is no NUL.
    std::optional<std::string_view> c_string() {
        for (std::size_t i = position_; i < data_.size(); ++i) {
            if (data_[i] == 0) {
                const std::string_view text(reinterpret_cast<const char*>(data_.data()) + position_, i - position_);
                position_ = i + 1;
                return text;
            }
        }
        return std::nullopt;
    }
    // Compares with what is left instead of adding to position_, so a large count can't wrap.
    // position_ never passes the size, which keeps the subtraction valid. On failure the cursor
    // stays put.
    bool skip(std::size_t count) {
        if (data_.size() - position_ < count) {
            return false;
        }
        position_ += count;
        return true;
    }
    // Has no bounds check: the caller must already have skipped the four bytes at `at`
    // successfully. Low byte first, so 01 02 00 80 gives 0x80000201.
    uint32_t u32_at(std::size_t at) const {
        return uint32_t{data_[at]} | uint32_t{data_[at + 1]} << 8 | uint32_t{data_[at + 2]} << 16 |
               uint32_t{data_[at + 3]} << 24;
    }

private:
    std::span<const uint8_t> data_;
    std::size_t position_ = 0;
};

// Reads fields up to the 0x08 that closes the map; the caller has already consumed the map's type
// byte and key. `entry` is null for nested maps, so an "appid" or "icon" inside one is checked but
// can't overwrite the entry's own. A field repeated in the entry itself keeps its last value.
bool read_map(BinaryCursor& cursor, unsigned depth, ShortcutEntry* entry) {
    // An entry starts at depth 0, so 32 levels pass and the next is refused. This bounds the
    // recursion on a file made of map openings.
    if (depth > kShortcutMapDepthLimit) {
        return false;
    }
    for (;;) {
        const std::size_t type_at = cursor.position();
        const std::optional<uint8_t> type = cursor.byte();
        if (!type) {
            return false;
        }
        // The closing byte has no key, so it must be handled before c_string, which would swallow
        // the start of whatever follows.
        if (*type == 0x08) {
            if (entry != nullptr) {
                entry->end = type_at;
            }
            return true;
        }
        const std::optional<std::string_view> key = cursor.c_string();
        if (!key) {
            return false;
        }
        switch (*type) {
            case 0x00:
                if (!read_map(cursor, depth + 1, nullptr)) {
                    return false;
                }
                break;
            case 0x01: {
                const std::size_t begin = cursor.position();
                const std::optional<std::string_view> value = cursor.c_string();
                if (!value) {
                    return false;
                }
                if (entry != nullptr) {
                    if (equals_ascii_case_insensitive(*key, "AppName")) {
                        entry->app_name = *value;
                    } else if (equals_ascii_case_insensitive(*key, "Exe")) {
                        entry->exe = *value;
                    } else if (equals_ascii_case_insensitive(*key, "icon")) {
                        entry->icon = *value;
                        // c_string has stepped past the NUL, so position() - 1 is the NUL itself.
                        // A three-byte value starting at offset 40 gives 40 and 43; an empty one
                        // gives equal offsets.
                        entry->icon_value_begin = begin;
                        entry->icon_value_end = cursor.position() - 1;
                    }
                }
                break;
            }
            case 0x02:
            case 0x03:
            case 0x04:
            case 0x06: {
                const std::size_t at = cursor.position();
                if (!cursor.skip(4)) {
                    return false;
                }
                // An appid stored under another type is stepped over and leaves the field at 0,
                // which effective_app_id treats as not stored.
                if (entry != nullptr && *type == 0x02 && equals_ascii_case_insensitive(*key, "appid")) {
                    entry->appid = cursor.u32_at(at);
                }
                break;
            }
            case 0x07:
                if (!cursor.skip(8)) {
                    return false;
                }
                break;
            // The length of an unknown type can't be told, so the next field can't be found.
            default:
                return false;
        }
    }
}

// One or more decimal digits that fit in 64 bits.
std::optional<uint64_t> parse_index(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying. With 1844674407370955161 so far, a next digit 5 gives exactly
        // UINT64_MAX and passes, while 6 lowers the bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

VdfToken VdfTextReader::next_token() {
    for (;;) {
        while (position_ < data_.size() && is_space(data_[position_])) {
            ++position_;
        }
        if (position_ + 1 < data_.size() && data_[position_] == '/' && data_[position_ + 1] == '/') {
            // A comment on the last line may lack its newline; the position then goes to the end
            // and the next pass yields End.
            const std::size_t line_end = data_.find('\n', position_);
            position_ = line_end == std::string_view::npos ? data_.size() : line_end + 1;
            continue;
        }
        break;
    }
    if (position_ >= data_.size()) {
        return {VdfTokenKind::End, {}};
    }
    const char c = data_[position_++];
    if (c == '{') {
        return {VdfTokenKind::Open, {}};
    }
    if (c == '}') {
        return {VdfTokenKind::Close, {}};
    }
    if (c != '"') {
        return {VdfTokenKind::Error, {}};
    }
    VdfToken token{VdfTokenKind::String, {}};
    while (position_ < data_.size()) {
        const char b = data_[position_++];
        if (b == '"') {
            return token;
        }
        if (b == '\0') {
            return {VdfTokenKind::Error, {}};
        }
        if (b == '\\' && position_ < data_.size() && (data_[position_] == '"' || data_[position_] == '\\')) {
            token.text.push_back(data_[position_++]);
            continue;
        }
        token.text.push_back(b);
    }
    return {VdfTokenKind::Error, {}};
}

// Expects pairs of a key and either a string or a nested block. A Close after a key, or the data
// ending first, is a failure, and the reader is then left in the middle of the block.
bool VdfTextReader::skip_block(unsigned depth) {
    if (depth > 15) {
        return false;
    }
    for (;;) {
        const VdfToken key = next_token();
        if (key.kind == VdfTokenKind::Close) {
            return true;
        }
        if (key.kind != VdfTokenKind::String) {
            return false;
        }
        const VdfToken value = next_token();
        if (value.kind == VdfTokenKind::Open) {
            if (!skip_block(depth + 1)) {
                return false;
            }
        } else if (value.kind != VdfTokenKind::String) {
            return false;
        }
    }
}

std::vector<uint8_t> empty_shortcuts_file() {
    const std::string_view skeleton("\0shortcuts\0\x08\x08", 13);
    return std::vector<uint8_t>(skeleton.begin(), skeleton.end());
}

// Entries are added as the walk goes, so after a false return `entries` may hold the ones read
// before the fault. Use it and `map_end` only on true.
bool read_shortcuts(std::span<const uint8_t> bytes, std::vector<ShortcutEntry>& entries, std::size_t& map_end) {
    entries.clear();
    BinaryCursor cursor(bytes);
    // An empty optional differs from 0x00 too, so an empty file is refused here.
    if (cursor.byte() != uint8_t{0x00}) {
        return false;
    }
    const std::optional<std::string_view> header = cursor.c_string();
    if (!header || !equals_ascii_case_insensitive(*header, "shortcuts")) {
        return false;
    }
    std::set<uint64_t> seen;
    for (;;) {
        const std::optional<uint8_t> next = cursor.peek();
        if (next == uint8_t{0x08}) {
            map_end = cursor.position();
            // The outer 0x08 may be missing, but if anything follows the map it must be exactly
            // that one byte.
            cursor.skip(1);
            if (cursor.at_end()) {
                return true;
            }
            cursor.skip(1);
            return cursor.at_end() && bytes[map_end + 1] == 0x08;
        }
        if (next != uint8_t{0x00}) {
            return false;
        }
        cursor.skip(1);
        const std::optional<std::string_view> key = cursor.c_string();
        const std::optional<uint64_t> index = key ? parse_index(*key) : std::nullopt;
        // Indexes are compared as numbers, so "7" and "07" are duplicates.
        if (!index || !seen.insert(*index).second) {
            return false;
        }
        ShortcutEntry entry;
        entry.index = *index;
        if (!read_map(cursor, 0, &entry)) {
            return false;
        }
        entries.push_back(std::move(entry));
    }
}

// The NUL is the only terminator, so neither `key` nor `value` may contain one: the rest would be
// read as further fields.
void append_vdf_string_field(std::vector<uint8_t>& bytes, std::string_view key, std::string_view value) {
    bytes.push_back(0x01);
    bytes.insert(bytes.end(), key.begin(), key.end());
    bytes.push_back(0x00);
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back(0x00);
}

void append_vdf_int_field(std::vector<uint8_t>& bytes, std::string_view key, uint32_t value) {
    bytes.push_back(0x02);
    bytes.insert(bytes.end(), key.begin(), key.end());
    bytes.push_back(0x00);
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Builds a complete entry, from its 0x00 and decimal key to its closing 0x08, so it can be
// inserted as it stands at the `map_end` that read_shortcuts reports. Strings are written as
// given; any quotes around `exe` are the caller's to add.
std::vector<uint8_t> make_shortcut_entry(uint64_t index, uint32_t appid, std::string_view app_name,
                                         std::string_view exe, std::string_view start_dir, std::string_view icon) {
    std::vector<uint8_t> bytes{0x00};
    const std::string key = std::to_string(index);
    bytes.insert(bytes.end(), key.begin(), key.end());
    bytes.push_back(0x00);
    append_vdf_int_field(bytes, "appid", appid);
    append_vdf_string_field(bytes, "AppName", app_name);
    append_vdf_string_field(bytes, "Exe", exe);
    append_vdf_string_field(bytes, "StartDir", start_dir);
    append_vdf_string_field(bytes, "icon", icon);
    append_vdf_string_field(bytes, "ShortcutPath", "");
    append_vdf_string_field(bytes, "LaunchOptions", "");
    append_vdf_int_field(bytes, "IsHidden", 0);
    append_vdf_int_field(bytes, "AllowDesktopConfig", 1);
    append_vdf_int_field(bytes, "AllowOverlay", 1);
    append_vdf_int_field(bytes, "OpenVR", 0);
    append_vdf_int_field(bytes, "Devkit", 0);
    append_vdf_string_field(bytes, "DevkitGameID", "");
    append_vdf_int_field(bytes, "DevkitOverrideAppID", 0);
    append_vdf_int_field(bytes, "LastPlayTime", 0);
    append_vdf_string_field(bytes, "FlatpakAppID", "");
    const std::string_view tags("\0tags\0\x08", 7);
    bytes.insert(bytes.end(), tags.begin(), tags.end());
    // The 0x08 within `tags` closes that empty map; this one closes the entry.
    bytes.push_back(0x08);
    return bytes;
}

// Feeding the two strings in turn gives the CRC of their concatenation, so quotes in `exe` count
// and change the id.
uint32_t shortcut_app_id(std::string_view exe, std::string_view app_name) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(exe.data()), static_cast<uInt>(exe.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(app_name.data()), static_cast<uInt>(app_name.size()));
    return static_cast<uint32_t>(crc) | 0x80000000u;
}

uint32_t effective_app_id(const ShortcutEntry& entry) {
    return entry.appid != 0 ? entry.appid | 0x80000000u : shortcut_app_id(entry.exe, entry.app_name);
}

}  // namespace vantorelium::launcher

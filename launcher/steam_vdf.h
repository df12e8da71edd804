// Steam's two key-value formats: the text form (loginusers.vdf) read token by token over a view
// of the file, and the binary form (shortcuts.vdf) read into the few fields the shortcut needs
// with the byte offsets that let the file be edited in place. Keys compare ASCII
// case-insensitively; values stay as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorelium::launcher {

enum class VdfTokenKind { String = 0, Open = 1, Close = 2, End = 3, Error = 4 };

struct VdfToken {
    VdfTokenKind kind = VdfTokenKind::End;
    std::string text;  // unescaped contents of a String
};

class VdfTextReader {
public:
    explicit VdfTextReader(std::string_view data) : data_(data) {}
    VdfToken next_token();
    // Right after an Open: consumes the block through its Close. Refuses below 16 levels.
    bool skip_block(unsigned depth);

private:
    std::string_view data_;
    std::size_t position_ = 0;
};

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);

struct ShortcutEntry {
    uint64_t index = 0;
    uint32_t appid = 0;
    std::string app_name;
    std::string exe;
    std::string icon;
    std::size_t icon_value_begin = 0;  // 0: no icon field
    std::size_t icon_value_end = 0;    // the NUL ending the icon value
    std::size_t end = 0;               // the 0x08 closing the entry
};

inline constexpr unsigned kShortcutMapDepthLimit = 31;

// The 13-byte file standing in for a missing shortcuts.vdf.
std::vector<uint8_t> empty_shortcuts_file();

// False when the file is refused as a whole; `map_end` is the 0x08 closing the shortcuts map.
bool read_shortcuts(std::span<const uint8_t> bytes, std::vector<ShortcutEntry>& entries, std::size_t& map_end);

void append_vdf_string_field(std::vector<uint8_t>& bytes, std::string_view key, std::string_view value);
void append_vdf_int_field(std::vector<uint8_t>& bytes, std::string_view key, uint32_t value);

std::vector<uint8_t> make_shortcut_entry(uint64_t index, uint32_t appid, std::string_view app_name,
                                         std::string_view exe, std::string_view start_dir, std::string_view icon);

// CRC-32 of `exe` then `app_name`, with bit 31 set.
uint32_t shortcut_app_id(std::string_view exe, std::string_view app_name);

// The id Steam uses for an entry: its stored appid with bit 31 set, else computed.
uint32_t effective_app_id(const ShortcutEntry& entry);

}  // namespace vantorelium::launcher

/*
 * Exercises both forms of Steam's VDF data: the text tokens that VdfTextReader yields, and the
 * binary shortcut list that read_shortcuts turns into entries with byte offsets into the file.
 * Binary input is assembled byte by byte: raw_entry wraps a body as an entry map and file_with
 * puts entries between the header and the closing bytes, so a case can break one thing at a time.
 * The entries and map_end outputs are reused from call to call, so they describe the latest file
 * read. The final test feeds randomly damaged input to the readers and checks that reported
 * offsets stay inside the buffer.
 */
#include "launcher/steam_vdf.h"

#include "launcher/steam_accounts.h"

#include <gtest/gtest.h>

#include <random>

namespace vantorelium::launcher {
namespace {

// Zero bytes inside the text survive only if the caller gives the view an explicit length; a plain
// literal ends at its first zero.
std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The terminating End or Error token is kept, so the result is never empty and its last element
// tells how reading ended.
std::vector<VdfToken> tokens(std::string_view text) {
    VdfTextReader reader(text);
    std::vector<VdfToken> out;
    for (;;) {
        out.push_back(reader.next_token());
        if (out.back().kind == VdfTokenKind::End || out.back().kind == VdfTokenKind::Error) {
            return out;
        }
    }
}

TEST(VdfText, CommentsEscapesAndErrors) {
    // Neither comment yields a token, which leaves string, open, string, close and end: five in
    // all.
    const auto read = tokens("// head\n\"a\\\\b\" { \"q\\\"x\\n\" }\r\n\t// last line without a line feed");
    ASSERT_EQ(read.size(), 5u);
    EXPECT_EQ(read[0].kind, VdfTokenKind::String);
    EXPECT_EQ(read[0].text, "a\\b");
    EXPECT_EQ(read[1].kind, VdfTokenKind::Open);
    EXPECT_EQ(read[2].text, "q\"x\\n");  // backslash-n stays two bytes
    EXPECT_EQ(read[3].kind, VdfTokenKind::Close);
    EXPECT_EQ(read[4].kind, VdfTokenKind::End);

    // The explicit length 6 covers the quote, three letters, the zero byte and the closing quote.
    // Without it the view would stop at the zero and merely repeat the unclosed string case.
    for (const std::string_view bad : {std::string_view("word"), std::string_view("\"open"),
                                       std::string_view("\"nul\0\"", 6), std::string_view("/ x")}) {
        EXPECT_EQ(tokens(bad).back().kind, VdfTokenKind::Error) << bad;
    }
}

// Closes one brace more than it opens, because skip_block starts inside a block whose opening
// brace has already been read. For example, nested(1) gives "k" { "x" "y" } }.
std::string nested(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += "\"k\" { ";
    }
    text += "\"x\" \"y\" ";
    for (int i = 0; i < levels; ++i) {
        text += "} ";
    }
    return text + "}";
}

TEST(VdfText, SkipsSixteenLevelsBelowTheStartAndRefusesSeventeen) {
    const std::string sixteen_levels = nested(15);  // the block itself plus 15 inside it
    const std::string seventeen_levels = nested(16);
    VdfTextReader sixteen(sixteen_levels);
    EXPECT_TRUE(sixteen.skip_block(0));
    // A successful skip also consumes the block's own closing brace, so nothing but the end
    // remains.
    EXPECT_EQ(sixteen.next_token().kind, VdfTokenKind::End);
    VdfTextReader seventeen(seventeen_levels);
    EXPECT_FALSE(seventeen.skip_block(0));
    // A key followed by the closing brace has no value, which makes the block malformed.
    VdfTextReader bare("\"k\" }");
    EXPECT_FALSE(bare.skip_block(0));
}

// The default trailer closes two maps: the first 0x08 ends the shortcut map, the second the level
// around it. The header is 11 bytes: a zero, nine letters and a zero.
std::vector<uint8_t> file_with(const std::vector<std::vector<uint8_t>>& entries, std::string_view trailer = "\x08\x08") {
    std::vector<uint8_t> bytes = bytes_of(std::string_view("\0shortcuts\0", 11));
    for (const auto& entry : entries) {
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

// An entry map with a raw key and body (the closing 0x08 added).
std::vector<uint8_t> raw_entry(std::string_view key, const std::vector<uint8_t>& body) {
    // The leading 0x00 is the type byte of a nested map. The key is copied unchecked, so tests can
    // pass malformed indexes.
    std::vector<uint8_t> bytes{0x00};
    bytes.insert(bytes.end(), key.begin(), key.end());
    bytes.push_back(0x00);
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.push_back(0x08);
    return bytes;
}

TEST(VdfBinary, SkeletonTrailersAndIndexes) {
    std::vector<ShortcutEntry> entries;
    std::size_t map_end = 0;
    EXPECT_EQ(empty_shortcuts_file().size(), 13u);
    ASSERT_TRUE(read_shortcuts(empty_shortcuts_file(), entries, map_end));
    EXPECT_TRUE(entries.empty());
    // The offset of the byte that closes the shortcut map: the header fills 0 to 10, so the first
    // 0x08 is at 11.
    EXPECT_EQ(map_end, 11u);

    struct Case {
        const char* label;
        std::vector<uint8_t> file;
        bool accepted;
    };
    const std::vector<uint8_t> empty_body;
    // Rows are also used by position: cases[4] below must stay the "index 01" row. Indexes compare
    // as numbers, which is why 0 and 00 collide. In "short int" the four-byte value swallows two
    // closing bytes, the last 0x08 then ends the entry, and none is left for the map.
    const Case cases[] = {
        {"no trailer", file_with({}, "\x08"), true},
        {"three closing bytes", file_with({}, "\x08\x08\x08"), false},
        {"trailer not 0x08", file_with({}, "\x08\x01"), false},
        {"no end", file_with({}, ""), false},
        {"index 01", file_with({raw_entry("01", empty_body)}), true},
        {"indexes 0 and 00", file_with({raw_entry("0", empty_body), raw_entry("00", empty_body)}), false},
        {"letter", file_with({raw_entry("1a", empty_body)}), false},
        {"empty index", file_with({raw_entry("", empty_body)}), false},
        {"2^64-1", file_with({raw_entry("18446744073709551615", empty_body)}), true},
        {"2^64", file_with({raw_entry("18446744073709551616", empty_body)}), false},
        {"type 5", file_with({raw_entry("0", {0x05, 'k', 0, 1, 2, 3, 4})}), false},
        {"short int", file_with({raw_entry("0", {0x02, 'k', 0, 1, 2})}), false},
        {"Shortcuts header", bytes_of(std::string_view("\0Shortcuts\0\x08", 12)), true},
        {"other header", bytes_of(std::string_view("\0shortcut\0\x08", 11)), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_shortcuts(c.file, entries, map_end), c.accepted) << c.label;
    }
    ASSERT_TRUE(read_shortcuts(cases[4].file, entries, map_end));
    EXPECT_EQ(entries.at(0).index, 1u);
}

TEST(VdfBinary, CapturesFieldsOffsetsAndDepthLimits) {
    // The field names are in mixed case on purpose: they must be recognised whatever their case.
    std::vector<uint8_t> body;
    append_vdf_int_field(body, "APPID", 0x01020304);
    // Placed after the 32-bit id so that a reader that took this value would visibly overwrite
    // 0x01020304.
    body.insert(body.end(), {0x07, 'a', 'p', 'p', 'i', 'd', 0, 9, 9, 9, 9, 9, 9, 9, 9});  // 64-bit: skipped
    append_vdf_string_field(body, "appname", "Game");
    append_vdf_string_field(body, "EXE", "\"/g/x\"");
    append_vdf_string_field(body, "Icon", "/i.png");
    body.insert(body.end(), {0x00, 't', 0});  // a nested map whose fields are not the entry's
    append_vdf_string_field(body, "Exe", "inner");
    body.push_back(0x08);
    const std::vector<uint8_t> file = file_with({raw_entry("7", body)});
    std::vector<ShortcutEntry> entries;
    std::size_t map_end = 0;
    ASSERT_TRUE(read_shortcuts(file, entries, map_end));
    ASSERT_EQ(entries.size(), 1u);
    const ShortcutEntry& e = entries[0];
    EXPECT_EQ(e.index, 7u);
    EXPECT_EQ(e.appid, 0x01020304u);
    EXPECT_EQ(e.app_name, "Game");
    EXPECT_EQ(e.exe, "\"/g/x\"");
    EXPECT_EQ(e.icon, "/i.png");
    // The icon offsets form a half-open range in the file that leaves out the terminating zero.
    EXPECT_EQ(std::string(file.begin() + e.icon_value_begin, file.begin() + e.icon_value_end), "/i.png");
    // The end offset points at the entry's own closing 0x08, not one past it.
    EXPECT_EQ(file[e.end], 0x08);
    EXPECT_EQ(map_end, file.size() - 2);

    // A 64-bit appid alone leaves the id 0.
    ASSERT_TRUE(read_shortcuts(file_with({raw_entry("0", {0x07, 'a', 'p', 'p', 'i', 'd', 0, 1, 1, 1, 1, 1, 1, 1, 1})}),
                               entries, map_end));
    EXPECT_EQ(entries[0].appid, 0u);

    // Builds maps nested directly inside the entry: 31 of them are still read, and one more makes
    // the whole file refused.
    const auto nested_maps = [](int levels) {
        std::vector<uint8_t> inner;
        for (int i = 0; i < levels; ++i) {
            inner.insert(inner.end(), {0x00, 'm', 0});
        }
        inner.insert(inner.end(), static_cast<std::size_t>(levels), 0x08);
        return file_with({raw_entry("0", inner)});
    };
    EXPECT_TRUE(read_shortcuts(nested_maps(31), entries, map_end));
    EXPECT_FALSE(read_shortcuts(nested_maps(32), entries, map_end));
}

TEST(VdfBinary, NewEntryByteForByte) {
    const std::vector<uint8_t> entry = make_shortcut_entry(12, 0x89ABCDEF, "Carrowdunes", "\"/g/v\"", "\"/g\"", "");
    // The literal is split because "\012" would be read as a single octal escape. In the same way
    // "\x02" stands apart from "appid", whose "a" would count as another hex digit.
    std::string expected("\0" "12\0", 4);
    expected += std::string("\x02" "appid\0", 7) + "\xEF\xCD\xAB\x89";
    const auto str = [&](const char* key, const char* value) {
        expected += '\x01';
        expected += key;
        expected += '\0';
        expected += value;
        expected += '\0';
    };
    // Integers are stored low byte first, so a small value is one byte followed by three zeros.
    const auto integer = [&](const char* key, char value) {
        expected += '\x02';
        expected += key;
        expected += '\0';
        expected += value;
        expected += std::string(3, '\0');
    };
    str("AppName", "Carrowdunes");
    str("Exe", "\"/g/v\"");
    str("StartDir", "\"/g\"");
    str("icon", "");
    str("ShortcutPath", "");
    str("LaunchOptions", "");
    integer("IsHidden", 0);
    integer("AllowDesktopConfig", 1);
    integer("AllowOverlay", 1);
    integer("OpenVR", 0);
    integer("Devkit", 0);
    str("DevkitGameID", "");
    integer("DevkitOverrideAppID", 0);
    integer("LastPlayTime", 0);
    str("FlatpakAppID", "");
    // The first 0x08 closes the empty tags map, the second the entry itself. That is why the entry
    // goes to file_with without raw_entry.
    expected += std::string("\0tags\0\x08\x08", 8);
    EXPECT_EQ(std::string(entry.begin(), entry.end()), expected);

    // It reads back through the reader.
    std::vector<ShortcutEntry> entries;
    std::size_t map_end = 0;
    ASSERT_TRUE(read_shortcuts(file_with({entry}), entries, map_end));
    // An empty icon still has a place in the file: begin equals end but is not 0.
    EXPECT_EQ(entries[0].icon_value_begin, entries[0].icon_value_end);
    EXPECT_NE(entries[0].icon_value_begin, 0u);
}

TEST(ShortcutAppId, CrcOfExeThenNameWithBit31) {
    // 0xCBF43926 is the standard CRC-32 check value for "123456789". Its bit 31 is already set, so
    // the empty input, whose CRC is 0, is what shows the bit being forced.
    EXPECT_EQ(shortcut_app_id("123456789", ""), 0xCBF43926u | 0x80000000u);
    // Equal results show that the two strings are joined without a separator.
    EXPECT_EQ(shortcut_app_id("1234", "56789"), shortcut_app_id("123456789", ""));
    EXPECT_NE(shortcut_app_id("\"/g/v\"", "Carrowdunes"), shortcut_app_id("/g/v", "Carrowdunes"));
    EXPECT_EQ(shortcut_app_id("", "") & 0x80000000u, 0x80000000u);
    ShortcutEntry stored;
    stored.appid = 0x1234;
    // A stored id is used with bit 31 added; a stored 0 means the id is computed from exe and
    // name.
    EXPECT_EQ(effective_app_id(stored), 0x80001234u);
    stored.appid = 0;
    stored.exe = "\"/g/v\"";
    stored.app_name = "Carrowdunes";
    EXPECT_EQ(effective_app_id(stored), shortcut_app_id("\"/g/v\"", "Carrowdunes"));
}

// Damaged files never read out of bounds: both readers over thousands of seeded mutations.
TEST(VdfMutation, ReadersSurviveDamagedFiles) {
    const std::string text =
        "\"users\" { \"76561197960265729\" { \"AccountName\" \"a\" \"PersonaName\" \"b\" \"x\" { \"y\" \"z\" } } }";
    std::vector<uint8_t> binary = file_with({make_shortcut_entry(0, 1, "A", "\"e\"", "\"d\"", "/i")});
    // The fixed seed makes a failure repeatable. Adding or reordering draws changes every later
    // mutation.
    std::mt19937 random(0xC0FFEE);
    for (int round = 0; round < 4000; ++round) {
        std::string t = text;
        std::vector<uint8_t> b = binary;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, which is valid for inserting; the other two edits
            // skip it. The added 1 also keeps the divisor above zero.
            const std::size_t at_t = random() % (t.size() + 1);
            const std::size_t at_b = random() % (b.size() + 1);
            const uint8_t value = static_cast<uint8_t>(random());
            switch (random() % 3) {
                case 0:
                    if (at_t < t.size()) t[at_t] = static_cast<char>(value);
                    if (at_b < b.size()) b[at_b] = value;
                    break;
                case 1:
                    t.insert(t.begin() + static_cast<std::ptrdiff_t>(at_t), static_cast<char>(value));
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at_b), value);
                    break;
                default:
                    if (at_t < t.size()) t.erase(at_t, 1);
                    if (at_b < b.size()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at_b));
                    break;
            }
        }
        VdfTextReader reader(t);
        // The cap ends the loop even if damaged text yields neither End nor Error.
        for (int n = 0; n < 1000; ++n) {
            const VdfToken token = reader.next_token();
            if (token.kind == VdfTokenKind::Open) {
                // The result is ignored because a refused block is a legitimate outcome here;
                // reading simply goes on.
                reader.skip_block(0);
            }
            if (token.kind == VdfTokenKind::End || token.kind == VdfTokenKind::Error) {
                break;
            }
        }
        (void)parse_login_users(t, "/nonexistent-steam-root");
        std::vector<ShortcutEntry> entries;
        std::size_t map_end = 0;
        // Refusing a damaged file is fine. Once one is accepted, end must index a real byte, while
        // icon_value_end, as the end of a range, is only held to the size.
        if (read_shortcuts(b, entries, map_end)) {
            ASSERT_LT(map_end, b.size());
            for (const ShortcutEntry& entry : entries) {
                ASSERT_LT(entry.end, b.size());
                ASSERT_LE(entry.icon_value_end, b.size());
            }
        }
    }
}

}  // namespace
}  // namespace vantorelium::launcher

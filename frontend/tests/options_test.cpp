/*
 * Checks how a Settings record becomes one compact JSON document, how that text sits zero-padded
 * in a fixed-size payload, and how the payload goes to disk in a save container. The document
 * tests stay in memory and send hand-written text through payload_of and parse, while the
 * SettingsFileTest cases work in a folder of their own and look at the settings file, its backup
 * and its temporary file. A rule that runs through both groups is that a refused read or write
 * leaves its output as it was and gives the reason in the error string. The last tests cover
 * render sizes for a window and the laying of command-line choices over stored graphics settings.
 */
#include "frontend/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/durable_file.h"
#include "common/rom_cache.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;

// Bytes after the text stay zero, which the reader takes as the end of the document. Text longer
// than the payload is cut without notice, so test documents have to fit.
SavePayload payload_of(const std::string& text) {
    SavePayload payload{};
    std::memcpy(payload.data(), text.data(), std::min(text.size(), payload.size()));
    return payload;
}

// Parses `text` into a record that starts as `Settings` with a marker, so a failure that
// touched the record shows.
struct ParseResult {
    // Has no initial value; parse assigns it before anything reads it.
    bool ok;
    std::string error;
    Settings settings;
};

// The marker check is a non-fatal EXPECT inside the helper, so each rejected document that comes
// through here is also tested for leaving family_override alone, and the caller still gets the
// result to judge the error text.
ParseResult parse(const std::string& text) {
    ParseResult r;
    r.settings.family_override = "marker";
    r.ok = parse_settings_payload(payload_of(text), r.settings, r.error);
    if (!r.ok) {
        EXPECT_EQ(r.settings.family_override, "marker") << "a failed read changed the record";
    }
    return r;
}

// Each value differs from its default (bindings reversed, magic 0 instead of 6, 4:3 instead of
// 16:9 and so on), so a field the reader skipped would show. Other tests edit this text by
// searching for pieces such as "magic":0 or [3,2,1,0]; keep those spellings when changing it.
const char kV6[] =
    R"({"bindings":[3,2,1,0],"family_override":"playstation","graphics":{"aspect":"4:3","msaa_samples":4,)"
    R"("presentation_filter":"linear","refresh":"120","resolution":"1440p","texture_filter":"linear",)"
    R"("window_mode":"fullscreen"},"magic":0,"schema_version":6})";

// The comparison is byte for byte, so a reordered key, added whitespace or a changed default name
// fails here. Keys are in alphabetical order at both levels.
TEST(OptionsDocumentTest, DefaultsAreA249ByteDocumentInKeyOrder) {
    std::string text, error;
    ASSERT_TRUE(settings_document_text(Settings{}, text, error)) << error;
    EXPECT_EQ(text,
              R"({"bindings":[0,1,2,3],"family_override":"auto","graphics":{"aspect":"16:9","msaa_samples":0,)"
              R"("presentation_filter":"pixel","refresh":"original","resolution":"auto",)"
              R"("texture_filter":"three-point","window_mode":"windowed"},"magic":6,"schema_version":6})");
    // Anyone who edits the literal above must change this count as well, which makes a change in
    // the stored length a deliberate one.
    EXPECT_EQ(text.size(), 249u);
    // parse starts from a record whose family is "marker", so equality with the defaults also
    // shows that "auto" was read from the document.
    const ParseResult back = parse(text);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.settings, Settings{});
}

// A payload without any text counts as a successful read of the defaults, not as malformed data.
// The record starts with two non-default values and the error with old text, so the read has to
// overwrite both.
TEST(OptionsDocumentTest, AllZeroPayloadGivesDefaults) {
    Settings s;
    s.magic = 1;
    s.graphics.aspect = 0;
    std::string error = "stale";
    ASSERT_TRUE(parse_settings_payload(SavePayload{}, s, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(s, Settings{});
    // The comparison with Settings{} would follow a changed default; these literal values would
    // not.
    EXPECT_EQ(s.family_override, "auto");
    EXPECT_EQ(s.graphics.presentation_filter, 2);
    EXPECT_TRUE(s.graphics.three_point);
}

// Documents of versions 1 to 6 must all load into the current record. What an old version did not
// store comes from the defaults, except the aspect, which versions 1 and 2 set to 4:3 (index 0)
// although a new record has 16:9 (index 1).
TEST(OptionsDocumentTest, EverySchemaVersionMigrates) {
    struct Case {
        const char* text;
        Settings expected;
    };
    // Starts from a default record and applies the change, so each case names only the fields that
    // end up different from the defaults.
    auto with = [](auto change) {
        Settings s;
        change(s);
        return s;
    };
    // The version decides which keys count. The version 3 document names a fullscreen window mode,
    // yet its expected record keeps the default, because that key is read from version 4 on.
    const Case cases[] = {
        // Version 1: no magic, no graphics; aspect starts at 4:3.
        {R"({"schema_version":1,"family_override":"xbox","bindings":[1,0,2,3]})",
         with([](Settings& s) { s.family_override = "xbox"; s.bindings = {1, 0, 2, 3}; s.graphics.aspect = 0; })},
        // Version 1 ignores a magic that it does not know yet.
        {R"({"schema_version":1,"family_override":"auto","bindings":[0,1,2,3],"magic":2})",
         with([](Settings& s) { s.graphics.aspect = 0; })},
        // Version 2: magic, a 0 becomes 6.
        {R"({"schema_version":2,"family_override":"auto","bindings":[0,1,2,3],"magic":0})",
         with([](Settings& s) { s.graphics.aspect = 0; })},
        {R"({"schema_version":2,"family_override":"auto","bindings":[0,1,2,3],"magic":3})",
         with([](Settings& s) { s.graphics.aspect = 0; s.magic = 3; })},
        // Version 3: resolution, aspect and refresh.
        {R"({"schema_version":3,"family_override":"auto","bindings":[0,1,2,3],"magic":5,)"
         R"("graphics":{"resolution":"720p","aspect":"16:9","refresh":"60","window_mode":"fullscreen"}})",
         with([](Settings& s) { s.magic = 5; s.graphics.resolution = 2; s.graphics.refresh = 2; })},
        // Version 4: window mode; magic 0 still becomes 6.
        {R"({"schema_version":4,"family_override":"auto","bindings":[0,1,2,3],"magic":0,)"
         R"("graphics":{"resolution":"auto","aspect":"4:3","refresh":"original","window_mode":"fullscreen"}})",
         with([](Settings& s) { s.graphics.aspect = 0; s.graphics.window_mode = 1; })},
        // Version 5: antialiasing and filters.
        {R"({"schema_version":5,"family_override":"auto","bindings":[0,1,2,3],"magic":0,)"
         R"("graphics":{"resolution":"2160p","aspect":"16:9","refresh":"unlimited","window_mode":"windowed",)"
         R"("msaa_samples":8,"presentation_filter":"nearest","texture_filter":"linear"}})",
         with([](Settings& s) {
             // Names are stored in the document, indexes in the record: "2160p" is resolution 5
             // and "unlimited" is refresh 4, the same numbering that resolution_name and
             // refresh_name use.
             s.graphics.resolution = 5;
             s.graphics.refresh = 4;
             s.graphics.msaa_samples = 8;
             s.graphics.presentation_filter = 0;
             s.graphics.three_point = false;
         })},
        // Version 6 keeps magic 0; unknown keys are ignored.
        {kV6, with([](Settings& s) {
             s.family_override = "playstation";
             s.bindings = {3, 2, 1, 0};
             s.magic = 0;
             // Positional order is resolution, aspect, refresh, window mode, samples, presentation
             // filter, three-point. Here that reads 1440p, 4:3, 120, fullscreen, 4, linear, off; a
             // reordered struct would silently change the meaning.
             s.graphics = {4, 0, 3, 1, 4, 1, false};
         })},
    };
    for (const Case& c : cases) {
        const ParseResult r = parse(c.text);
        ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
        EXPECT_EQ(r.settings, c.expected) << c.text;
    }
    // The same version 4 document read as version 6 keeps magic 0.
    const ParseResult v6 = parse(R"({"schema_version":6,"family_override":"auto","bindings":[0,1,2,3],"magic":0,)"
                                 R"("graphics":{"resolution":"auto","aspect":"4:3","refresh":"original",)"
                                 R"("window_mode":"fullscreen","msaa_samples":0,"presentation_filter":"pixel",)"
                                 R"("texture_filter":"three-point"},"unknown":[1,2]})");
    ASSERT_TRUE(v6.ok) << v6.error;
    EXPECT_EQ(v6.settings.magic, 0);
}

// The error text tells the kinds of failure apart. Broken JSON, a missing key or a string where a
// number belongs is "malformed"; a value that can be read but is not allowed gets the text of its
// group.
TEST(OptionsDocumentTest, InvalidDocumentsAreRejectedWithTheirText) {
    // Holds the members without braces or version, so that doc can put any version in front of
    // them.
    const std::string base = R"("family_override":"auto","bindings":[0,1,2,3],"magic":6,"graphics":{"resolution":"auto",)"
                             R"("aspect":"16:9","refresh":"original","window_mode":"windowed","msaa_samples":0,)"
                             R"("presentation_filter":"pixel","texture_filter":"three-point"})";
    // Replaces the first occurrence of a piece of the body; an empty replacement removes it, as in
    // the missing magic case. If the piece is not found, the EXPECT reports it and replace then
    // throws on the npos position, so a mistyped case cannot pass as an unedited document.
    auto doc = [&base](const std::string& version, const std::string& replace_from = "", const std::string& to = "") {
        std::string body = base;
        if (!replace_from.empty()) {
            const auto at = body.find(replace_from);
            EXPECT_NE(at, std::string::npos) << replace_from;
            body.replace(at, replace_from.size(), to);
        }
        return "{\"schema_version\":" + version + "," + body + "}";
    };
    struct Case {
        std::string text;
        const char* error;
    };
    // Bindings show where the line runs: three or five entries, or an object in place of the
    // array, are "invalid settings values"; an entry of 4 or -1 is "invalid controller binding";
    // an entry "3" in quotes is malformed.
    const Case cases[] = {
        {doc("7"), "unsupported settings version"},
        {doc("0"), "unsupported settings version"},
        {doc("\"6\""), "settings data is malformed"},
        {doc("null"), "settings data is malformed"},
        {"{\"schema_version\":6", "settings data is malformed"},
        {"[1,2,3]", "settings data is malformed"},
        {"{/*c*/\"schema_version\":6}", "settings data is malformed"},
        {doc("6", "\"magic\":6,", ""), "settings data is malformed"},  // missing key
        {doc("6", "\"family_override\":\"auto\"", "\"family_override\":7"), "settings data is malformed"},
        {doc("6", "\"family_override\":\"auto\"", "\"family_override\":\"Switch\""), "invalid settings values"},
        // Names are compared whole: nothing after an embedded NUL is ignored.
        {doc("6", "\"family_override\":\"auto\"", "\"family_override\":\"auto\\u0000junk\""), "invalid settings values"},
        {doc("6", "\"aspect\":\"16:9\"", "\"aspect\":\"16:9\\u0000\""), "invalid graphics settings"},
        {doc("6", "[0,1,2,3]", "[0,1,2]"), "invalid settings values"},
        {doc("6", "[0,1,2,3]", "[0,1,2,3,0]"), "invalid settings values"},
        {doc("6", "[0,1,2,3]", "{\"a\":1}"), "invalid settings values"},
        {doc("6", "[0,1,2,3]", "[0,1,2,4]"), "invalid controller binding"},
        {doc("6", "[0,1,2,3]", "[0,1,2,-1]"), "invalid controller binding"},
        {doc("6", "[0,1,2,3]", "[0,1,2,\"3\"]"), "settings data is malformed"},
        {doc("6", "\"magic\":6", "\"magic\":8"), "invalid magic binding"},
        {doc("6", "\"magic\":6", "\"magic\":-1"), "invalid magic binding"},
        {doc("6", "\"magic\":6", "\"magic\":\"6\""), "settings data is malformed"},
        {doc("6", "\"resolution\":\"auto\"", "\"resolution\":\"720P\""), "invalid graphics settings"},
        {doc("6", "\"aspect\":\"16:9\"", "\"aspect\":\"21:9\""), "invalid graphics settings"},
        {doc("6", "\"refresh\":\"original\"", "\"refresh\":\"144\""), "invalid graphics settings"},
        {doc("6", "\"window_mode\":\"windowed\"", "\"window_mode\":\"borderless\""), "invalid graphics settings"},
        {doc("6", "\"msaa_samples\":0", "\"msaa_samples\":3"), "invalid graphics settings"},
        {doc("6", "\"presentation_filter\":\"pixel\"", "\"presentation_filter\":\"Pixel\""), "invalid graphics settings"},
        {doc("6", "\"texture_filter\":\"three-point\"", "\"texture_filter\":\"bilinear\""), "invalid graphics settings"},
        {doc("6", "\"refresh\":\"original\",", ""), "settings data is malformed"},
        {"{\"schema_version\":3,\"family_override\":\"auto\",\"bindings\":[0,1,2,3],\"magic\":1,\"graphics\":[]}",
         "invalid graphics settings"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails.
    for (const Case& c : cases) {
        const ParseResult r = parse(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

// The numbers are picked so that a careless conversion would give a legal value. 4294967302 is
// 2^32 + 6, 18446744073709551622 is 2^64 + 6 and -4294967290 is 6 - 2^32, and each becomes 6 when
// cut to 32 bits; 6.5 would become 6 and 0.5 would become 0. Whole values in another form are
// accepted: 6.0 as 6 and true as 1.
TEST(OptionsDocumentTest, NumbersAreNeverWrappedOrCutIntoValidValues) {
    struct Case {
        const char* from;
        const char* to;
        const char* error;  // nullptr: accepted
        // Compared only for accepted documents; the 0 in the rejected rows has no effect.
        int32_t magic;
    };
    const Case cases[] = {
        {"\"magic\":0", "\"magic\":4294967302", "invalid magic binding", 0},
        {"\"magic\":0", "\"magic\":18446744073709551622", "invalid magic binding", 0},
        {"\"magic\":0", "\"magic\":-4294967290", "invalid magic binding", 0},
        {"\"magic\":0", "\"magic\":6.5", "invalid magic binding", 0},
        {"\"magic\":0", "\"magic\":1e300", "invalid magic binding", 0},
        {"\"magic\":0", "\"magic\":6.0", nullptr, 6},
        {"\"magic\":0", "\"magic\":true", nullptr, 1},
        {"[3,2,1,0]", "[4294967296,1,2,3]", "invalid controller binding", 0},
        {"[3,2,1,0]", "[0.5,1,2,3]", "invalid controller binding", 0},
        {"\"msaa_samples\":4", "\"msaa_samples\":4294967300", "invalid graphics settings", 0},
        {"\"msaa_samples\":4", "\"msaa_samples\":4.5", "invalid graphics settings", 0},
        {"\"schema_version\":6", "\"schema_version\":4294967302", "unsupported settings version", 0},
        {"\"schema_version\":6", "\"schema_version\":6.5", "unsupported settings version", 0},
        {"\"schema_version\":6", "\"schema_version\":-4294967290", "unsupported settings version", 0},
    };
    for (const Case& c : cases) {
        std::string text = kV6;
        // The searched piece must occur in kV6; otherwise find gives npos and replace throws.
        text.replace(text.find(c.from), std::strlen(c.from), c.to);
        const ParseResult r = parse(text);
        if (c.error == nullptr) {
            ASSERT_TRUE(r.ok) << text << ": " << r.error;
            EXPECT_EQ(r.settings.magic, c.magic) << text;
        } else {
            EXPECT_FALSE(r.ok) << text;
            EXPECT_EQ(r.error, c.error) << text;
        }
    }
}

TEST(OptionsDocumentTest, PayloadFraming) {
    SavePayload stray = payload_of(kV6);
    // Five zero bytes follow the document before this one, so it is not part of the text. The
    // reader must still refuse it: after the first zero byte the rest of the payload has to be
    // zero.
    stray[std::strlen(kV6) + 5] = 'x';
    Settings s;
    std::string error;
    EXPECT_FALSE(parse_settings_payload(stray, s, error));
    EXPECT_EQ(error, "settings data is malformed");

    SavePayload full;
    // With no zero byte anywhere there is no end mark to find, so the reader has to stop at the
    // end of the array by itself.
    full.fill('{');
    EXPECT_FALSE(parse_settings_payload(full, s, error));
    EXPECT_EQ(error, "settings data is malformed");

    // The 11 characters of "playstation" give way to the bytes FF FE, which never occur in valid
    // UTF-8. The JSON around them stays intact, so the encoding alone is at fault.
    SavePayload bad_utf8 = payload_of(std::string(kV6).replace(std::string(kV6).find("playstation"), 11, "\xff\xfe"));
    EXPECT_FALSE(parse_settings_payload(bad_utf8, s, error));
    EXPECT_EQ(error, "settings data is malformed");

    // Deep nesting within the 511 bytes stays an ordinary error.
    std::string deep = "{\"schema_version\":6,\"x\":" + std::string(240, '[') + std::string(240, ']') + "}";
    // The text is 24 + 240 + 240 + 1 = 505 bytes long, so payload_of does not cut it and the
    // brackets balance. It lacks the keys version 6 requires, and 240 levels of nesting must end
    // in the usual error instead of exhausting the stack.
    EXPECT_FALSE(parse_settings_payload(payload_of(deep), s, error));
    EXPECT_EQ(error, "settings data is malformed");
}

// The writer checks the record itself, so an invalid one never becomes a document that the reader
// would later refuse. Its text for a bad family, "invalid controller family", differs from the
// reader's "invalid settings values".
TEST(OptionsDocumentTest, WriterRefusesInvalidRecords) {
    struct Case {
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(Settings&);
        const char* error;
    };
    // Each case breaks one field of a default record, mostly by one step past its range, such as
    // resolution 6 after the last index 5. The explicit length 9 in the second case keeps the NUL
    // and "junk" in the string; without it the value would be a valid "xbox".
    const Case cases[] = {
        {[](Settings& s) { s.family_override = "nintendo"; }, "invalid controller family"},
        {[](Settings& s) { s.family_override = std::string("xbox\0junk", 9); }, "invalid controller family"},
        {[](Settings& s) { s.bindings[2] = 4; }, "invalid controller binding"},
        {[](Settings& s) { s.bindings[0] = -1; }, "invalid controller binding"},
        {[](Settings& s) { s.magic = 8; }, "invalid magic binding"},
        {[](Settings& s) { s.magic = -1; }, "invalid magic binding"},
        {[](Settings& s) { s.graphics.resolution = 6; }, "invalid graphics settings"},
        {[](Settings& s) { s.graphics.aspect = 2; }, "invalid graphics settings"},
        {[](Settings& s) { s.graphics.refresh = -1; }, "invalid graphics settings"},
        {[](Settings& s) { s.graphics.window_mode = 2; }, "invalid graphics settings"},
        {[](Settings& s) { s.graphics.msaa_samples = 16; }, "invalid graphics settings"},
        {[](Settings& s) { s.graphics.presentation_filter = 3; }, "invalid graphics settings"},
    };
    for (const Case& c : cases) {
        Settings s;
        c.change(s);
        // The preset text shows that a refusal does not touch the output string, not even to clear
        // it.
        std::string text = "unchanged", error;
        EXPECT_FALSE(settings_document_text(s, text, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(text, "unchanged");
    }
}

// Gives each test a settings path in a temporary folder of its own. The folder is not created
// here, so a test that writes files directly has to create it, while write_settings and SaveFile
// are expected to do so themselves.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time apart. Removing
        // the folder first clears what an interrupted run with the same id may have left.
        dir_ = fs::temp_directory_path() / ("vantorelium-settings-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        path_ = dir_ / "data" / kSettingsFileName;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    fs::path path_;
};

TEST_F(SettingsFileTest, RoundTripThroughTheContainer) {
    Settings s;
    std::string error;
    ASSERT_TRUE(read_settings(path_, s, error)) << error;  // no file yet: defaults
    EXPECT_EQ(s, Settings{});

    // Every field differs from its default, so a value lost on the way to disk and back is
    // noticed. The magic of 0 survives because the document is written as version 6, where 0 is
    // not turned into 6.
    Settings changed;
    changed.family_override = "nintendo-switch";
    changed.bindings = {2, 3, 0, 1};
    changed.magic = 0;
    changed.graphics = {3, 0, 1, 1, 2, 0, false};
    ASSERT_TRUE(write_settings(path_, changed, error)) << error;
    // The container has one size whatever the length of the document in it.
    EXPECT_EQ(fs::file_size(path_), kSaveContainerSize);

    SavePayload payload{};
    ASSERT_TRUE(read_save_container(path_, payload));
    std::string text, unused;
    ASSERT_TRUE(settings_document_text(changed, text, unused));
    // Builds the string up to the first zero byte, which relies on the document being shorter than
    // the payload.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data())), text);

    Settings back;
    ASSERT_TRUE(read_settings(path_, back, error)) << error;
    EXPECT_EQ(back, changed);

    // A second write keeps the first as the backup.
    ASSERT_TRUE(write_settings(path_, Settings{}, error)) << error;
    ASSERT_TRUE(read_settings(path_, back, error));
    EXPECT_EQ(back, Settings{});
    // The suffix is appended to the whole name, giving settings.dat.bak, rather than replacing the
    // extension.
    ASSERT_TRUE(read_save_container(fs::path(path_.string() + ".bak"), payload));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data())), text);
}

// When neither the file nor its backup is a usable container, the read fails instead of falling
// back to defaults. That differs from a missing file, which reads as the defaults.
TEST_F(SettingsFileTest, DamagedFilesFailTheReadAndLeaveTheRecord) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << "not a container";
    std::ofstream(path_.string() + ".bak", std::ios::binary) << "nor this";
    Settings s;
    s.magic = 3;
    std::string error;
    EXPECT_FALSE(read_settings(path_, s, error));
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix;
    // the paths follow it.
    EXPECT_EQ(error.rfind(kOptionsBothInvalidText, 0), 0u) << error;
    EXPECT_NE(error.find(path_.string()), std::string::npos) << error;
    EXPECT_EQ(s.magic, 3);
    // A write is refused too and leaves both files as they were.
    EXPECT_FALSE(write_settings(path_, Settings{}, error));
    EXPECT_EQ(fs::file_size(path_), std::string("not a container").size());
}

TEST_F(SettingsFileTest, ValidContainerWithBadDocumentFails) {
    SavePayload payload = payload_of(R"({"schema_version":9})");
    std::string error;
    // Stores the payload directly through SaveFile, since write_settings only produces documents
    // of the current version. The container is therefore intact and only the document inside is
    // refused.
    ASSERT_TRUE(SaveFile(path_).store(payload, error)) << error;
    Settings s;
    EXPECT_FALSE(read_settings(path_, s, error));
    EXPECT_EQ(error, "unsupported settings version in options file (" + path_.string() +
                         "); remove it to restore the default options");
}

// The data folder in the states a player can meet: each case reads the options (and some then
// save them) or stores a new image in the ROM cache, and every file of the folder is compared
// byte for byte afterwards. A full disk is a temporary file that leads to /dev/full.
TEST_F(SettingsFileTest, DamagedInvalidAndFullFilesKeepWhatIsGood) {
    // The device fails every write with "no space left", which the full-disk cases depend on.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Two valid records that differ from each other and from the defaults, so a file's bytes tell
    // which save it came from. Resolution 3 also puts the "1080p" into the text that is altered
    // below.
    Settings a;
    a.magic = 2;
    a.graphics.resolution = 3;
    Settings b;
    b.bindings = {3, 2, 1, 0};
    std::string text_a, text_b, unused;
    ASSERT_TRUE(settings_document_text(a, text_a, unused));
    ASSERT_TRUE(settings_document_text(b, text_b, unused));
    std::string invalid = text_a;
    // Replaces the 7 characters of "1080p" with its quotes. The result is still well-formed JSON
    // in a valid container, so only the check of the values can refuse it.
    invalid.replace(invalid.find("\"1080p\""), 7, "\"999p\"");
    const auto container = [](const std::string& text) {
        const auto bytes = build_save_container(payload_of(text));
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string noise(524, '\x5A');
    const fs::path data = path_.parent_path();
    const fs::path backup = path_.string() + ".bak", temporary = path_.string() + ".tmp";
    const fs::path cache = rom_cache_path_list(data)[0];
    // Messages name the settings file alone when there is no backup, and both files when there is
    // one.
    const std::string file = "(" + path_.string() + ")";
    const std::string both = "(" + path_.string() + ", backup " + backup.string() + ")";
    using Files = std::map<std::string, std::string>;  // path within the data folder: contents

    enum class Step { read, read_then_save_b, store_rom_cache };
    struct Case {
        const char* name;
        std::string current, backup;  // empty: no such file
        bool full;                    // temporary files lead to /dev/full
        Step step;
        // Expected result of the read; the record that follows it is compared only when this is
        // true. The ROM cache step reads no options and uses neither.
        bool read_ok;
        Settings read;
        std::string error;            // of the read, else of the save or the store; empty: they succeed
        std::optional<Files> after;   // the folder afterwards; nothing: as it was
    };
    const std::string remove_it = "; remove it to restore the default options";
    const std::string remove_them = "; remove them to restore the default options";
    const std::string full_disk =
        std::string(kOptionsWriteTemporaryText) + " (" + temporary.string() + "): No space left on device";
    // After the save the new record is current and the backup is still the older good one. Had the
    // unusable current file been moved to the backup as in an ordinary save, the last good
    // settings would be lost.
    const Files saved_b_over_a = {{"settings.dat", container(text_b)}, {"settings.dat.bak", container(text_a)}};
    const std::vector<Case> cases = {
        {"damaged, good backup", noise, container(text_a), false, Step::read, true, a, "", {}},
        {"invalid value, good backup", container(invalid), container(text_a), false, Step::read, true, a, "", {}},
        {"invalid value, no backup", container(invalid), "", false, Step::read, false, {},
         "invalid graphics settings in options file " + file + remove_it, {}},
        {"invalid value, invalid backup", container(invalid), container(invalid), false, Step::read, false, {},
         "invalid graphics settings in options file " + both + remove_them, {}},
        {"invalid value, damaged backup", container(invalid), noise, false, Step::read, false, {},
         "invalid graphics settings in options file " + both + remove_them, {}},
        {"damaged, backup damaged", noise, noise, false, Step::read_then_save_b, false, {},
         std::string(kOptionsBothInvalidText) + " " + both, {}},
        // The current file that could not be used goes; it never replaces the good backup.
        {"invalid current, good backup, then a save", container(invalid), container(text_a), false,
         Step::read_then_save_b, true, a, "", saved_b_over_a},
        {"damaged current, good backup, then a save", noise, container(text_a), false, Step::read_then_save_b, true,
         a, "", saved_b_over_a},
        {"full disk, first write", "", "", true, Step::read_then_save_b, true, Settings{}, full_disk, {}},
        {"full disk over good files", container(text_a), container(text_b), true, Step::read_then_save_b, true, a,
         full_disk, {}},
        // A new image for the ROM cache on a full disk: the old cache and the options stay.
        {"full disk, ROM cache", container(text_a), container(text_b), true, Step::store_rom_cache, false, {},
         "No space left on device (" + cache.string() + "); free at least 1 MiB on that drive and try again", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(data);
        if (!c.current.empty()) std::ofstream(path_, std::ios::binary) << c.current;
        if (!c.backup.empty()) std::ofstream(backup, std::ios::binary) << c.backup;
        if (c.step == Step::store_rom_cache) {
            fs::create_directories(cache.parent_path());
            std::ofstream(cache, std::ios::binary) << "the image cached before";
        }
        const auto contents = [&] {
            Files files;
            for (const auto& entry : fs::recursive_directory_iterator(data)) {
                if (entry.is_directory()) continue;
                // A link is recorded by its target, so one left behind shows up as a difference
                // between two snapshots.
                if (entry.is_symlink()) {  // a temporary file left behind: never read /dev/full
                    files[entry.path().lexically_relative(data).string()] = "-> " + fs::read_symlink(entry).string();
                    continue;
                }
                std::ifstream in(entry.path(), std::ios::binary);
                files[entry.path().lexically_relative(data).string()] =
                    std::string(std::istreambuf_iterator<char>(in), {});
            }
            return files;
        };
        // Taken before any link to /dev/full is made, so a leftover temporary file cannot be part
        // of the expected state.
        const Files before = contents();

        std::string error;
        if (c.step == Step::store_rom_cache) {
            // The temporary file, whatever its name, meets the full disk.
            const detail::WriteFunction onto_full_disk = [](const fs::path& path, std::span<const uint8_t> bytes,
                                                            std::error_code& ec) {
                // The link is made at the path the store passes in, so the test needs no knowledge
                // of how the temporary file is named.
                fs::create_symlink("/dev/full", path);
                return write_file_durably(path, bytes.data(), bytes.size(), FileAccess::shared, ec);
            };
            const std::vector<uint8_t> image(4096, 0x37);
            std::string cause;
            EXPECT_FALSE(detail::store_rom_cache({cache}, image, error, cause, onto_full_disk));
            // The store reports in two strings: a fixed message in error, and the system's reason
            // with the path and advice in cause.
            EXPECT_EQ(error, kRomCacheUnwritable);
            EXPECT_EQ(cause, c.error);
        } else {
            Settings s;
            s.magic = 7;  // a marker: a failed read leaves the record alone
            EXPECT_EQ(read_settings(path_, s, error), c.read_ok) << error;
            if (c.read_ok) {
                EXPECT_EQ(s, c.read);
            } else {
                EXPECT_EQ(error, c.error);
                EXPECT_EQ(s.magic, 7);
            }
            // Compared before the save step, so that a change made by the read is not mistaken for
            // one made by the write.
            EXPECT_EQ(contents(), before) << "the read changed a file";
            if (c.step == Step::read_then_save_b) {
                if (c.full) fs::create_symlink("/dev/full", temporary);
                // One expected text serves both steps. With two damaged files the read and the
                // save must fail with the same message; on a full disk the read succeeds and the
                // text belongs to the save.
                EXPECT_EQ(write_settings(path_, b, error), c.error.empty()) << error;
                EXPECT_EQ(error, c.error);
            }
        }
        EXPECT_EQ(contents(), c.after.value_or(before));
        // Uses symlink_status because a plain exists would follow the link and look at its target
        // instead of the link.
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary))) << "a temporary file was left behind";
    }
}

// A preset fixes the lines and the aspect gives the width, rounded: 240 lines at 16:9 are (240 *
// 16 + 4) / 9 = 427. Automatic in a window of 1040 lines expects 720, the tallest preset that
// fits. A window too narrow for the picture lowers the lines to match its width.
TEST(InternalResolutionTest, WindowSizes) {
    struct Case {
        int32_t resolution, aspect, width, height, out_w, out_h;
    };
    const Case cases[] = {
        {0, 1, 1920, 1040, 1280, 720},
        {0, 0, 1920, 1040, 960, 720},
        {4, 1, 3840, 2160, 2560, 1440},
        {1, 1, 3840, 2160, 427, 240},
        {1, 0, 3840, 2160, 320, 240},
        {2, 1, 1920, 0, 1280, 720},     // height 0 counts as 720
        {0, 1, 0, 0, 960, 540},         // 960 by 720
        {5, 1, 3840, 2160, 3840, 2160},
        {3, 1, 1000, 2000, 999, 562},   // width-bound: 1000 * 9 / 16 = 562, then (562 * 16 + 4) / 9
        {3, 0, 1, 1, 1, 1},             // never below one line
    };
    for (const Case& c : cases) {
        GraphicsSettings g;
        g.resolution = c.resolution;
        g.aspect = c.aspect;
        const auto [w, h] = internal_resolution(g, c.width, c.height);
        EXPECT_EQ(h, c.out_h) << c.resolution << " " << c.aspect << " " << c.width << "x" << c.height;
        EXPECT_EQ(w, c.out_w) << c.resolution << " " << c.aspect << " " << c.width << "x" << c.height;
    }
}

TEST(MergeSettingsTest, CommandLineChoicesWinAndTheSettingsFillTheRest) {
    GraphicsSettings g;
    g.msaa_samples = 4;
    g.presentation_filter = 1;
    g.three_point = false;
    g.window_mode = 1;

    CommandLineOptions none;
    const CommandLineOptions filled = merge_settings_into_options(none, g);
    EXPECT_EQ(filled.msaa, 4);
    EXPECT_EQ(filled.presentation_filter, 1);
    EXPECT_EQ(filled.three_point, false);
    // The stored window mode is fullscreen, yet the option stays empty: the merge fills in the
    // sample count and the filters but not this choice.
    EXPECT_FALSE(filled.fullscreen.has_value());

    // Zero and false are real choices here. A merge that tested the values instead of whether they
    // were given would replace them with the stored 4 samples.
    CommandLineOptions given;
    given.msaa = 0;
    given.presentation_filter = 2;
    given.three_point = true;
    given.fullscreen = false;
    const CommandLineOptions kept = merge_settings_into_options(given, g);
    EXPECT_EQ(kept.msaa, 0);
    EXPECT_EQ(kept.presentation_filter, 2);
    EXPECT_EQ(kept.three_point, true);
    EXPECT_EQ(kept.fullscreen, false);
}

TEST(InternalResolutionTest, ScalesAndNames) {
    // Index 0 is the automatic setting and has no fixed scale, so it gives the same empty result
    // as an index past the end.
    EXPECT_FALSE(resolution_scale_for(0).has_value());
    EXPECT_FALSE(resolution_scale_for(6).has_value());
    EXPECT_EQ(resolution_scale_for(1), 1.0);
    // Scales are multiples of 240 lines: 3.0 gives 720, 4.5 gives 1080, 6.0 gives 1440 and 9.0
    // gives 2160.
    EXPECT_EQ(resolution_scale_for(2), 3.0);
    EXPECT_EQ(resolution_scale_for(3), 4.5);
    EXPECT_EQ(resolution_scale_for(4), 6.0);
    EXPECT_EQ(resolution_scale_for(5), 9.0);
    EXPECT_STREQ(resolution_name(5), "2160p");
    // Callers must test for null, which is the answer for an index on either side of the range.
    EXPECT_EQ(resolution_name(6), nullptr);
    EXPECT_EQ(resolution_name(-1), nullptr);
    EXPECT_STREQ(refresh_name(4), "unlimited");
    EXPECT_EQ(refresh_name(5), nullptr);
}

}  // namespace
}  // namespace vantorelium

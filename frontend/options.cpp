/*
 * Reads, checks and writes the player's options as a JSON document inside a fixed-size save
 * payload, and derives render sizes from them. Reading goes from save file to payload to document
 * to Settings, with gaps in older schema versions filled from defaults; writing checks the values
 * before anything reaches the disk. Inside the parser a fault is thrown as a short text, which the
 * payload reader turns into a false return and an error string.
 */
#include "frontend/options.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/controller_family.h"
#include "common/utf8.h"

namespace vantorelium {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kMalformed[] = "settings data is malformed";
constexpr char kUnsupportedVersion[] = "unsupported settings version";
constexpr char kInvalidValues[] = "invalid settings values";
constexpr char kInvalidBinding[] = "invalid controller binding";
constexpr char kInvalidMagic[] = "invalid magic binding";
constexpr char kInvalidGraphics[] = "invalid graphics settings";
constexpr char kInvalidFamily[] = "invalid controller family";
constexpr char kTooLong[] = "settings exceed storage limit";

// The position in a table is the number kept in Settings, while the document holds the name. The
// resolution order is also relied on by the switches at the end: 3 is "1080p", a cap of 1080 lines
// and a scale of 4.5.
constexpr const char* kResolutionNames[] = {"auto", "240p", "720p", "1080p", "1440p", "2160p"};
constexpr const char* kAspectNames[] = {"4:3", "16:9"};
constexpr const char* kRefreshNames[] = {"original", "30", "60", "120", "unlimited"};
constexpr const char* kWindowModeNames[] = {"windowed", "fullscreen"};
constexpr const char* kPresentationFilterNames[] = {"nearest", "linear", "pixel"};

// Null for an index outside the table, which the writer uses as its validity test.
template <std::size_t N>
const char* name_in(const char* const (&table)[N], int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : nullptr;
}

template <std::size_t N>
std::optional<int32_t> index_in(const char* const (&table)[N], const std::string& name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == table[i]) {
            return static_cast<int32_t>(i);
        }
    }
    return std::nullopt;
}

// The whole string must name a family: text after an embedded NUL is not ignored.
bool is_valid_family_name(const std::string& name) {
    return name.find('\0') == std::string::npos && is_valid_family_override(name.c_str());
}

// A failure of the reader with its text.
struct Invalid {
    const char* text;
};

// An integer member as the document holds it. Booleans count as 0 and 1; a string, array,
// object or null makes the document malformed. A number with a fraction, or one too large for
// the field, is an invalid value of the field and is never cut or wrapped into a valid one.
int32_t integer_value(const json& value, int32_t low, int32_t high, const char* invalid) {
    int64_t v = 0;
    switch (value.type()) {
        case json::value_t::boolean:
            v = value.get<bool>() ? 1 : 0;
            break;
        case json::value_t::number_integer:
            v = value.get<int64_t>();
            break;
        case json::value_t::number_unsigned: {
            const uint64_t u = value.get<uint64_t>();
            // Compared while still unsigned: a value above the int64_t range would turn negative
            // in the cast.
            if (u > static_cast<uint64_t>(high)) throw Invalid{invalid};
            v = static_cast<int64_t>(u);
            break;
        }
        case json::value_t::number_float: {
            const double d = value.get<double>();
            // The range is tested before the cast because converting a double that does not fit
            // int64_t is undefined. 2.0 is taken as 2; 2.5 is refused.
            if (!std::isfinite(d) || d != std::trunc(d) || d < low || d > high) throw Invalid{invalid};
            v = static_cast<int64_t>(d);
            break;
        }
        default:
            throw Invalid{kMalformed};
    }
    if (v < low || v > high) throw Invalid{invalid};
    return static_cast<int32_t>(v);
}

// The reference points into the document, so it is good while that document lives. A missing key
// is malformed and does not fall back to a default.
const json& member(const json& object, const char* key) {
    if (!object.is_object()) throw Invalid{kMalformed};
    const auto it = object.find(key);
    if (it == object.end()) throw Invalid{kMalformed};
    return *it;
}

const std::string& string_member(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_string()) throw Invalid{kMalformed};
    return value.get_ref<const std::string&>();
}

template <std::size_t N>
int32_t named_member(const json& object, const char* key, const char* const (&table)[N]) {
    const std::optional<int32_t> index = index_in(table, string_member(object, key));
    if (!index) throw Invalid{kInvalidGraphics};
    return *index;
}

// Fields are read from the version that introduced them: magic from 2, the graphics object from 3,
// window mode from 4, MSAA and the filters from 5. What an older document lacks keeps the value
// Settings starts with, apart from the aspect set just below.
Settings parse_document(const json& doc) {
    const json& version_value = member(doc, "schema_version");
    const int32_t version = integer_value(version_value, 1, kSettingsSchemaVersion, kUnsupportedVersion);

    Settings s;
    if (version <= 2) {
        // Documents without a graphics object get 4:3, whatever Settings starts with.
        s.graphics.aspect = 0;
    }

    s.family_override = string_member(doc, "family_override");
    const json& bindings = member(doc, "bindings");
    if (!is_valid_family_name(s.family_override) || !bindings.is_array() || bindings.size() != 4) {
        throw Invalid{kInvalidValues};
    }
    for (std::size_t i = 0; i < 4; ++i) {
        // Two slots may name the same face: [0, 0, 2, 3] passes.
        s.bindings[i] = integer_value(bindings[i], 0, 3, kInvalidBinding);
    }

    if (version >= 2) {
        s.magic = integer_value(member(doc, "magic"), 0, 7, kInvalidMagic);
    }
    if (version >= 3) {
        const json& g = member(doc, "graphics");
        if (!g.is_object()) throw Invalid{kInvalidGraphics};
        s.graphics.resolution = named_member(g, "resolution", kResolutionNames);
        s.graphics.aspect = named_member(g, "aspect", kAspectNames);
        s.graphics.refresh = named_member(g, "refresh", kRefreshNames);
        if (version >= 4) {
            s.graphics.window_mode = named_member(g, "window_mode", kWindowModeNames);
        }
        if (version >= 5) {
            const int32_t samples = integer_value(member(g, "msaa_samples"), 0, 8, kInvalidGraphics);
            if (!is_valid_msaa_samples(samples)) throw Invalid{kInvalidGraphics};
            s.graphics.msaa_samples = samples;
            s.graphics.presentation_filter = named_member(g, "presentation_filter", kPresentationFilterNames);
            const std::string& texture = string_member(g, "texture_filter");
            if (texture == "three-point") {
                s.graphics.three_point = true;
            } else if (texture == "linear") {
                s.graphics.three_point = false;
            } else {
                throw Invalid{kInvalidGraphics};
            }
        }
    }
    // A stored 0 from versions 2 to 5 becomes 6, so a version 4 document with magic 0 loads as 6
    // and one with magic 3 keeps 3. Later versions keep their 0, and version 1 has no magic field
    // and stays on the default.
    if (version >= 2 && version <= 5 && s.magic == 0) {
        s.magic = 6;
    }
    return s;
}

bool fail(std::string& error, const char* text) {
    error = text;
    return false;
}

// Whether a payload holds options the reader takes; the store never makes one that fails the backup.
bool settings_payload_usable(std::span<const uint8_t, kSavePayloadSize> payload) {
    // The parser takes a SavePayload, hence the copy; the parsed options are thrown away. An
    // all-zero payload is usable too, as it stands for the defaults.
    SavePayload copy{};
    std::copy(payload.begin(), payload.end(), copy.begin());
    Settings ignored;
    std::string error;
    return parse_settings_payload(copy, ignored, error);
}

}  // namespace

const char* resolution_name(int32_t index) { return name_in(kResolutionNames, index); }
const char* aspect_name(int32_t index) { return name_in(kAspectNames, index); }
const char* refresh_name(int32_t index) { return name_in(kRefreshNames, index); }
const char* window_mode_name(int32_t index) { return name_in(kWindowModeNames, index); }
const char* presentation_filter_name(int32_t index) { return name_in(kPresentationFilterNames, index); }
const char* texture_filter_name(bool three_point) { return three_point ? "three-point" : "linear"; }
bool is_valid_msaa_samples(int32_t samples) { return samples == 0 || samples == 2 || samples == 4 || samples == 8; }

bool parse_settings_payload(const SavePayload& payload, Settings& settings, std::string& error) {
    // An empty payload means default options and is not an error; the bytes after the first are
    // not examined.
    if (payload[0] == 0) {
        settings = Settings{};
        error.clear();
        return true;
    }
    // The text must be followed by at least one zero byte and then nothing but zeros, so leftovers
    // behind the terminator count as damage.
    const auto nul = std::find(payload.begin(), payload.end(), uint8_t{0});
    if (nul == payload.end() || std::any_of(nul, payload.end(), [](uint8_t b) { return b != 0; })) {
        return fail(error, kMalformed);
    }
    try {
        const json doc = json::parse(payload.begin(), nul, nullptr, /*allow_exceptions=*/true,
                                     /*ignore_comments=*/false);
        // Parsed into a local first, so a throw halfway leaves the caller's settings untouched.
        Settings parsed = parse_document(doc);
        settings = std::move(parsed);
    } catch (const Invalid& invalid) {
        return fail(error, invalid.text);
    } catch (const json::exception&) {
        return fail(error, kMalformed);
    }
    error.clear();
    return true;
}

bool settings_document_text(const Settings& s, std::string& text, std::string& error) {
    if (!is_valid_family_name(s.family_override)) {
        return fail(error, kInvalidFamily);
    }
    for (int32_t face : s.bindings) {
        // The cast folds both bounds into one test: -1 becomes 4294967295 and fails as well.
        if (static_cast<uint32_t>(face) > 3u) return fail(error, kInvalidBinding);
    }
    if (static_cast<uint32_t>(s.magic) > 7u) {
        return fail(error, kInvalidMagic);
    }
    const GraphicsSettings& g = s.graphics;
    if (resolution_name(g.resolution) == nullptr || aspect_name(g.aspect) == nullptr ||
        refresh_name(g.refresh) == nullptr || window_mode_name(g.window_mode) == nullptr ||
        presentation_filter_name(g.presentation_filter) == nullptr || !is_valid_msaa_samples(g.msaa_samples)) {
        return fail(error, kInvalidGraphics);
    }

    json doc = json::object();
    doc["schema_version"] = kSettingsSchemaVersion;
    doc["family_override"] = s.family_override;
    doc["bindings"] = json::array({s.bindings[0], s.bindings[1], s.bindings[2], s.bindings[3]});
    doc["magic"] = s.magic;
    doc["graphics"] = json{
        {"resolution", resolution_name(g.resolution)},
        {"aspect", aspect_name(g.aspect)},
        {"refresh", refresh_name(g.refresh)},
        {"window_mode", window_mode_name(g.window_mode)},
        {"msaa_samples", g.msaa_samples},
        {"presentation_filter", presentation_filter_name(g.presentation_filter)},
        {"texture_filter", texture_filter_name(g.three_point)},
    };
    // nlohmann's object is a sorted map: keys come out in ascending byte order.
    std::string out = doc.dump();
    // Equality is refused too, since the parser needs one zero byte after the text.
    if (out.size() >= kSavePayloadSize) {
        return fail(error, kTooLong);
    }
    text = std::move(out);
    error.clear();
    return true;
}

// Tries the payload that load returns and, when the document in it is not usable, the backup.
// `settings` is written by a parse that succeeded, so it keeps its value when this returns false.
bool read_settings(const std::filesystem::path& path, Settings& settings, std::string& error) {
    const SaveFile file(path, SaveFileKind::options);
    SavePayload payload{};
    if (!file.load(payload, error)) {
        return false;
    }
    std::string invalid;
    if (parse_settings_payload(payload, settings, invalid)) {
        error.clear();
        return true;
    }
    // A whole container whose document is not usable counts as damaged, as a broken container
    // does: the backup's options are taken when they read.
    SavePayload current{};
    // Reading the main file again and comparing tells whether load's payload came from there. If
    // it did not, the backup is not tried here.
    const bool from_current = read_save_container(path, current) && current == payload;
    SavePayload backup{};
    const bool backup_readable = read_save_container(file.backup_path(), backup);
    if (from_current && backup_readable) {
        std::string ignored;
        if (parse_settings_payload(backup, settings, ignored)) {
            error.clear();
            return true;
        }
    }
    std::error_code ec;
    // symlink_status does not follow links, and a failed query gives a type other than not_found,
    // so a dangling link or an unreadable folder counts as present and the message names both
    // files.
    const bool backup_present = fs::symlink_status(file.backup_path(), ec).type() != fs::file_type::not_found;
    if (from_current && !backup_present) {
        error = invalid + " in options file (" + path_to_utf8(path) + "); remove it to restore the default options";
    } else {
        error = invalid + " in options file (" + path_to_utf8(path) + ", backup " + path_to_utf8(file.backup_path()) +
                "); remove them to restore the default options";
    }
    return false;
}

bool write_settings(const std::filesystem::path& path, const Settings& settings, std::string& error) {
    std::string text;
    if (!settings_document_text(settings, text, error)) {
        return false;
    }
    SavePayload payload{};
    // Fits because the text is shorter than the payload, and the zeroed rest supplies the
    // terminator and padding the reader expects.
    std::memcpy(payload.data(), text.data(), text.size());
    return SaveFile(path, SaveFileKind::options, settings_payload_usable).store(payload, error);
}

CommandLineOptions merge_settings_into_options(CommandLineOptions options, const GraphicsSettings& graphics) {
    // An option given on the command line wins, even when its value is 0 or false, because the
    // test is for presence.
    if (!options.msaa) {
        options.msaa = graphics.msaa_samples;
    }
    if (!options.presentation_filter) {
        options.presentation_filter = graphics.presentation_filter;
    }
    if (!options.three_point) {
        options.three_point = graphics.three_point;
    }
    return options;
}

std::pair<int32_t, int32_t> internal_resolution(const GraphicsSettings& graphics, int32_t width, int32_t height) {
    // 64-bit so that w * 9 cannot overflow for large widths. A width or height of zero or less
    // falls back to 960 or 720.
    const int64_t w = width <= 0 ? 960 : width;
    const int64_t h = height <= 0 ? 720 : height;
    int64_t cap = 720;
    switch (graphics.resolution) {
        case 1: cap = 240; break;
        case 3: cap = 1080; break;
        case 4: cap = 1440; break;
        case 5: cap = 2160; break;
        default: break;
    }
    if (graphics.aspect == 1) {
        // Picks the largest height that fits the width at 16:9, the height and the cap, but at
        // least 1. Adding 4 before dividing by 9 rounds the width to the nearest: 240 lines give
        // 3844 / 9 = 427, where plain division gives 426.
        const int64_t out_h = std::max<int64_t>(std::min(std::min(w * 9 / 16, h), cap), 1);
        return {static_cast<int32_t>((out_h * 16 + 4) / 9), static_cast<int32_t>(out_h)};
    }
    // A 1920 by 1080 output with a cap of 720 gives min(1440, 1080, 720) = 720 lines and a width
    // of 960.
    const int64_t out_h = std::max<int64_t>(std::min(std::min(w * 3 / 4, h), cap), 1);
    return {static_cast<int32_t>(out_h * 4 / 3), static_cast<int32_t>(out_h)};
}

// Multiples of 240 lines: 1080 / 240 = 4.5. "auto" and unknown indices have no fixed scale.
std::optional<double> resolution_scale_for(int32_t resolution) {
    switch (resolution) {
        case 1: return 1.0;
        case 2: return 3.0;
        case 3: return 4.5;
        case 4: return 6.0;
        case 5: return 9.0;
        default: return std::nullopt;
    }
}

}  // namespace vantorelium

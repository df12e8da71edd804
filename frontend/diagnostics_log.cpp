/*
 * Writes a session's diagnostics as one JSON object per line, each with an "event" key. open
 * prepares the folder, appends to the file and writes the session_started record; the other
 * writers add one record each through write_line. Public methods hold the mutex while they write,
 * and write_line relies on that. Only open reports a failure: once the stream has an error, later
 * records are dropped silently until open is called again.
 */
#include "frontend/diagnostics_log.h"

#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "common/utf8.h"

#include <cerrno>
#include <system_error>

namespace vantorelium {

namespace {

using nlohmann::json;

// A null pointer must not reach the JSON value, which would try to build a string from it.
const char* name_or_unknown(const char* name) { return name != nullptr ? name : "unknown"; }

bool kept_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '(' ||
           c == ')' || c == '-' || c == '.' || c == '_';
}

}  // namespace

// Unwanted bytes are dropped, not replaced, and the limit counts only the bytes kept: "GPU/1: x"
// becomes "GPU1 x". Non-ASCII characters vanish entirely.
std::string sanitize_diagnostic_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (out.size() >= kDiagnosticTextLimit) {
            break;
        }
        if (kept_byte(static_cast<unsigned char>(c))) {
            out.push_back(c);
        }
    }
    return out.empty() ? std::string("unknown") : out;
}

// The start time comes first, so names with equally long numbers sort by start: 5 and "ab" give
// "5-ab.jsonl".
std::string diagnostics_file_name(long long start_ms, const std::string& run_id) {
    return std::to_string(start_ms) + "-" + run_id + ".jsonl";
}

bool DiagnosticsLog::open(const std::filesystem::path& path, const std::string& run_id, const std::string& build_id,
                          const std::string& rom_sha256, const Settings& settings, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each text names the file and the system's reason, so that a read-only or full data folder
    // is told apart from a damaged one.
    const auto fail = [&](const char* what, const std::filesystem::path& where, std::error_code reason) {
        // Streams need not set errno, and a zero code would read as success in the message.
        if (!reason) reason = std::make_error_code(std::errc::io_error);
        error = std::string(what) + ": " + reason.message() + " (" + path_to_utf8(where) + ")";
        return false;
    };
    std::error_code ec;
    const std::filesystem::path parent = path.parent_path();
    // A bare file name has no parent, and there is then no directory to create.
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        // The second check of ec keeps an error from is_directory itself from being overwritten
        // with not_a_directory.
        if (!ec && !std::filesystem::is_directory(parent, ec) && !ec) {
            ec = std::make_error_code(std::errc::not_a_directory);
        }
        if (ec) {
            return fail("cannot create diagnostics directory", parent, ec);
        }
    }
    if (stream_.is_open()) {
        stream_.close();
    }
    // Drops error bits left by an earlier write or close, since write_line does nothing while one
    // is set.
    stream_.clear();
    // Clears a stale value, so that a reason found after the open belongs to the open.
    errno = 0;
    // Append mode keeps existing records; opening the same path again adds another session_started
    // line.
    stream_.open(path, std::ios::out | std::ios::app);
    if (!stream_.is_open()) {
        const int reason = errno;
        stream_.clear();
        return fail("cannot open diagnostics file", path, std::error_code(reason, std::generic_category()));
    }

    const GraphicsSettings& g = settings.graphics;
    // The graphics values are copied from the settings, not read back from a device, hence their
    // status. json::array keeps the bindings a list whatever their elements look like.
    json record = {
        {"backend", "dravix-vulkan"},
        {"build_id", valid_utf8(build_id)},
        {"event", "session_started"},
        {"graphics",
         {{"aspect", name_or_unknown(aspect_name(g.aspect))},
          {"refresh", name_or_unknown(refresh_name(g.refresh))},
          {"resolution", name_or_unknown(resolution_name(g.resolution))},
          {"status", "requested_unverified"}}},
        {"rom_sha256", valid_utf8(rom_sha256)},
        {"run_id", valid_utf8(run_id)},
        {"schema_version", 1},
        {"settings",
         {{"bindings", json::array({settings.bindings[0], settings.bindings[1], settings.bindings[2],
                                    settings.bindings[3]})},
          {"family_override", valid_utf8(settings.family_override)}}},
    };
    errno = 0;
    // The -1 keeps the record on one line, and line breaks inside strings are escaped. The replace
    // handler substitutes invalid UTF-8 where the default one would throw.
    write_line(record.dump(-1, ' ', false, json::error_handler_t::replace));
    // write_line has flushed by now, so a full disk shows up here and not at some later write.
    if (!stream_.good()) {
        const int reason = errno;
        return fail("cannot write diagnostics file", path, std::error_code(reason, std::generic_category()));
    }
    error.clear();
    return true;
}

void DiagnosticsLog::write_error(const char* code) {
    std::lock_guard<std::mutex> lock(mutex_);
    const json record = {{"code", code != nullptr ? code : "unknown"}, {"event", "error"}};
    write_line(record.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The cleaned text is plain ASCII, so the default strict dump has no invalid UTF-8 to throw on.
void DiagnosticsLog::write_gpu_ready(std::string_view description) {
    std::lock_guard<std::mutex> lock(mutex_);
    const json record = {{"event", "gpu_ready"}, {"gpu", sanitize_diagnostic_text(description)}};
    write_line(record.dump());
}

void DiagnosticsLog::write_audio_device_change(std::string_view status) {
    std::lock_guard<std::mutex> lock(mutex_);
    const json record = {{"event", "audio_device_change"}, {"status", valid_utf8(status)}};
    write_line(record.dump(-1, ' ', false, json::error_handler_t::replace));
}

void DiagnosticsLog::write_unknown_graphics_microcode(std::string_view text_xxh3, std::string_view data_xxh3) {
    std::lock_guard<std::mutex> lock(mutex_);
    const json record = {{"data_xxh3", valid_utf8(data_xxh3)},
                         {"event", "unknown_graphics_microcode"},
                         {"text_xxh3", valid_utf8(text_xxh3)}};
    write_line(record.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The flush after each record hands it to the system at once, so earlier lines survive if the
// program crashes.
void DiagnosticsLog::write_line(const std::string& json_text) {
    if (!stream_.good()) {
        return;
    }
    stream_ << json_text << '\n';
    stream_.flush();
}

DiagnosticsLog& diagnostics_log() {
    static DiagnosticsLog log;
    return log;
}

}  // namespace vantorelium

// Event lines: one JSON object per line, "event" first, written to standard output (progress)
// or standard error (failures and probes) with one write and flushed at once.
//
//   EventLine("rom_validated").text("rom_id", id).text("run_id", run_id()).write(stdout);
//
// Text values are escaped as JSON strings; the keys are the caller's constants.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/data_folder.h"  // run_id()

namespace vantorelium {

class EventLine {
public:
    explicit EventLine(std::string_view event);

    EventLine& text(std::string_view key, std::string_view value);
    EventLine& number(std::string_view key, int64_t value);
    EventLine& unsigned_number(std::string_view key, uint64_t value);
    EventLine& real(std::string_view key, double value);
    EventLine& boolean(std::string_view key, bool value);
    // A value that is already JSON (an object, an array, null).
    EventLine& json(std::string_view key, std::string_view value);

    // The object without the line end.
    std::string str() const;

    // Writes the object and a newline with one call and flushes the stream.
    void write(std::FILE* stream) const;

private:
    void key(std::string_view name);
    std::string body_;
};

// The JSON string form of `text` (quotes included); control bytes become \u escapes.
std::string json_string(std::string_view text);

// {"event":"<name>"} on its own, written and flushed.
void write_event(std::FILE* stream, std::string_view event);

}  // namespace vantorelium

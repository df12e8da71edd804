/*
 * Builds one-line JSON objects by appending to a string. The constructor leaves the object open,
 * each setter adds a comma, a key and a value and returns the line for chaining, and str or write
 * supplies the closing brace.
 */
#include "frontend/event_log.h"

#include "common/json_text.h"

#include <cmath>
#include <cstdio>

namespace vantorelium {

std::string json_string(std::string_view text) { return "\"" + json_string_body(text) + "\""; }

EventLine::EventLine(std::string_view event) {
    body_ = "{\"event\":";
    body_ += json_string(event);
}

void EventLine::key(std::string_view name) {
    body_.push_back(',');
    body_ += json_string(name);
    body_.push_back(':');
}

EventLine& EventLine::text(std::string_view name, std::string_view value) {
    key(name);
    body_ += json_string(value);
    return *this;
}

EventLine& EventLine::number(std::string_view name, int64_t value) {
    key(name);
    body_ += std::to_string(value);
    return *this;
}

EventLine& EventLine::unsigned_number(std::string_view name, uint64_t value) {
    key(name);
    body_ += std::to_string(value);
    return *this;
}

EventLine& EventLine::real(std::string_view name, double value) {
    key(name);
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(value)) {
        body_ += "null";
        return *this;
    }
    char buffer[32];
    // Seventeen significant digits bring the same double back when parsed: 0.1 prints as
    // 0.10000000000000001. The longest result, 24 characters, fits the buffer.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    body_ += buffer;
    return *this;
}

EventLine& EventLine::boolean(std::string_view name, bool value) {
    key(name);
    body_ += value ? "true" : "false";
    return *this;
}

EventLine& EventLine::json(std::string_view name, std::string_view value) {
    key(name);
    // Appended unescaped, so the caller must pass valid JSON without line breaks.
    body_ += value;
    return *this;
}

// The brace goes on a copy, so fields can still be added afterwards.
std::string EventLine::str() const { return body_ + "}"; }

void EventLine::write(std::FILE* stream) const {
    const std::string line = body_ + "}\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

void write_event(std::FILE* stream, std::string_view event) { EventLine(event).write(stream); }

}  // namespace vantorelium

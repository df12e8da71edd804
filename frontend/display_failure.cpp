/*
 * Reports a failed display connection and ends the process with the runtime-failure exit code. The
 * watch hands each failure to end_for_display_failure, which claims the process's one fatal
 * report, logs a short code, writes the JSON line to standard error and exits.
 */
#include "frontend/display_failure.h"

#include <cstdio>

#include "frontend/diagnostics_log.h"
#include "frontend/event_log.h"
#include "frontend/startup.h"
#include "runtime/fatal.h"
#include "runtime/runtime_lifecycle.h"

namespace vantorelium {

std::string display_failure_event(const DisplayFailure& failure) {
    EventLine line("fatal_display");
    if (failure.connection_lost) {
        line.text("reason", "connection_lost");
        // A lost connection has no refused request to describe, so the line ends here without the
        // request fields.
        return line.str();
    }
    // "0x", at most 16 hex digits and the terminator take 19 bytes.
    char resource[32];
    std::snprintf(resource, sizeof resource, "0x%llX", static_cast<unsigned long long>(failure.resource));
    line.text("reason", "request_refused")
        .text("error", failure.error)
        .number("error_code", failure.error_code)
        .text("request", failure.request)
        .number("request_code", failure.request_code)
        .number("minor_code", failure.minor_code)
        .text("resource", resource);
    return line.str();
}

void end_for_display_failure(const DisplayFailure& failure) {
    // The first fatal report of the process is its end; any later one waits for it.
    claim_fatal_report();
    diagnostics_log().write_error(failure.connection_lost ? "display_connection_lost" : "display_request_refused");
    // The newline joins the text first so that one fwrite carries the whole line.
    const std::string line = display_failure_event(failure) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    exit_process(kExitRuntimeFailure);
}

void watch_for_display_failure() { watch_display_connection(end_for_display_failure); }

}  // namespace vantorelium

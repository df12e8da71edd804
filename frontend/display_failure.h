// The game's end when its X display fails (its connection lost, or a request refused, as when its
// window is destroyed from outside): one "fatal_display" line on standard error, the diagnostics
// log's error line, exit code 70, and no exit() teardown under the threads still at work.
#pragma once

#include <string>

#include "platform/display_connection.h"

namespace vantorelium {

// The standard-error line of a display failure, without the line end.
std::string display_failure_event(const DisplayFailure& failure);

// Reports the failure and ends the process; a second failure meanwhile waits for this end.
[[noreturn]] void end_for_display_failure(const DisplayFailure& failure);

// Makes every display failure of the process end it through end_for_display_failure.
void watch_for_display_failure();

}  // namespace vantorelium

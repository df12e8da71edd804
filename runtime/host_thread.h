// Host-thread helpers shared by every runtime thread: naming, the priority check, and the one
// fatal outlet for errors that escape a runtime-owned thread.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace vantorelium {

// Names the calling host thread. Linux keeps at most 15 bytes of a name; longer names are cut.
void set_host_thread_name(const std::string& name);

// Accepts the levels 0 to 4 (the host priority is left alone); any other level throws
// std::runtime_error("Invalid thread priority!").
void check_host_thread_priority(int level);

// Prints {"event":"fatal_runtime_error","message":"..."} on standard error and ends the process
// at once with exit status 70, running no exit handlers or static destructors. When several
// threads fail together only the first line is printed.
[[noreturn]] void fatal_runtime_error(std::string_view message);

// Runs the body of a runtime-owned thread. An exception that nothing in the body handles ends
// the process through fatal_runtime_error instead of std::terminate.
template <typename Fn>
void run_guarded_thread_body(Fn&& body) noexcept {
    try {
        std::forward<Fn>(body)();
    } catch (const std::exception& e) {
        fatal_runtime_error(e.what());
    } catch (...) {
        fatal_runtime_error("unknown exception on a runtime thread");
    }
}

}  // namespace vantorelium

/*
 * Names host threads, range-checks priority levels and turns a runtime error into one JSON line
 * and exit status 70.
 */
#include "runtime/host_thread.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "runtime/fatal.h"

namespace vantorelium {

void set_host_thread_name(const std::string& name) {
    // Fifteen bytes plus the terminator fill Linux's 16-byte limit; pthread_setname_np rejects
    // longer names outright.
    const std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

void check_host_thread_priority(int level) {
    if (level < 0 || level > 4) {
        throw std::runtime_error("Invalid thread priority!");
    }
}

void fatal_runtime_error(std::string_view message) {
    // Shares the once-only guard of the other fatal lines.
    claim_fatal_report();
    const std::string text = json_escape(message);
    std::fprintf(stderr, "{\"event\":\"fatal_runtime_error\",\"message\":\"%s\"}\n", text.c_str());
    // Flushed by hand because _Exit need not write out stdio buffers.
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(70);
}

}  // namespace vantorelium

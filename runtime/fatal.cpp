/*
 * Ends the process when guest code reaches a condition the runtime cannot continue from, after
 * printing one line of JSON to standard error. The specific traps feed two common reporters, which
 * escape their text, claim the single report slot, print and exit. The status is 70 for the
 * general guest event and 71 for unsupported or untranslated code.
 */
#include "runtime/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/json_text.h"
#include "runtime/guest_memory.h"

namespace {

// Set by the first thread that reports a fatal guest condition.
std::atomic<bool> fatal_unsupported_once{false};

// Flushes by hand and then skips exit handlers and static destructors, which could touch state
// that other threads are still using.
[[noreturn]] void end_now(int status) {
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace

// The exchange returns false to exactly one caller, which goes on to print. Later callers spin
// here until the process ends, so reports cannot mix. Whoever gets through must end the process,
// or those threads stay stuck.
void claim_fatal_report() {
    if (fatal_unsupported_once.exchange(true)) {
        for (;;) {
            std::this_thread::yield();
        }
    }
}

std::string json_escape(std::string_view text) { return vantorelium::json_string_body(text); }

void fatal_unsupported(std::string_view symbol, uint32_t address, uint32_t callsite,
                       std::string_view phase) {
    // Escaping allocates, so it is done before the claim; after that only printing and exiting
    // remain.
    const std::string s = json_escape(symbol);
    const std::string p = json_escape(phase);
    claim_fatal_report();
    std::fprintf(stderr,
                 "{\"event\":\"fatal_unsupported\",\"symbol\":\"%s\",\"address\":\"0x%08X\","
                 "\"callsite\":\"0x%08X\",\"phase\":\"%s\"}\n",
                 s.c_str(), address, callsite, p.c_str());
    end_now(71);
}

void print_fatal_guest_event(std::string_view event, uint32_t target, uint32_t callsite,
                             std::string_view phase) {
    const std::string e = json_escape(event);
    const std::string p = json_escape(phase);
    claim_fatal_report();
    std::fprintf(stderr, "{\"event\":\"%s\",\"phase\":\"%s\",\"target\":\"0x%08X\",\"callsite\":\"0x%08X\"}\n",
                 e.c_str(), p.c_str(), target, callsite);
    end_now(70);
}

void unresolved_indirect_call(uint32_t target, uint32_t callsite) {
    print_fatal_guest_event("fatal_unresolved_indirect", target, callsite, "m1-recompiled-entry");
}

// Has no free text to escape, so it formats its line directly.
void untranslated_function_trap(uint32_t target) {
    claim_fatal_report();
    std::fprintf(stderr, "{\"event\":\"fatal_untranslated\",\"target\":\"0x%08X\"}\n", target);
    end_now(71);
}

void guest_memory_fault(int64_t address, unsigned size) {
    (void)size;
    // The cast keeps the low 32 bits, so a sign-extended 0xFFFFFFFF80001000 is printed as
    // 0x80001000. The callsite is given as 0.
    fatal_unsupported("guest_memory_access", static_cast<uint32_t>(address), 0,
                      "guest-memory-outside-image");
}

void mips_break_trap(uint32_t guest_address) {
    fatal_unsupported("mips_break", guest_address, 0, "guest-break-instruction");
}

// The table address is reported in the callsite field. A null name becomes an empty string,
// because a string_view must not be built from a null pointer.
void jump_table_out_of_bounds(const char* function_name, uint32_t jr_address, uint32_t table_address) {
    fatal_unsupported(function_name != nullptr ? function_name : "", jr_address, table_address,
                      "jump-table-out-of-bounds");
}

// This and the three functions below stand in for guest routines that are not supported: a call
// ignores its arguments, reports a fixed guest address and ends with status 71.
void exception_dispatch_recomp(uint8_t*, recomp_context*) {
    fatal_unsupported("exception_dispatch", 0x800D7D2C, 0, "guest-exception-dispatch");
}

void exception_resume_recomp(uint8_t*, recomp_context*) {
    fatal_unsupported("exception_resume", 0x800D7E84, 0, "guest-exception-resume");
}

void osProbeTLB_recomp(uint8_t*, recomp_context*) {
    fatal_unsupported("osProbeTLB", 0x800D6CE0, 0, "guest-tlb-probe");
}

void osSetCompare_recomp(uint8_t*, recomp_context*) {
    fatal_unsupported("osSetCompare", 0x800DB830, 0, "guest-cp0-timer");
}

// Fatal guest conditions. Each ends the process at once with one JSON event line on standard
// error; when several threads fail together only the first line is printed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Returns for the first thread that reports a fatal condition; every later caller parks here for
// good, so that only one fatal line is ever printed.
void claim_fatal_report();

// The body of a JSON string for `text`: valid UTF-8, quotes, backslashes and controls escaped.
std::string json_escape(std::string_view text);

// {"event":"fatal_unsupported",...} and exit 71.
[[noreturn]] void fatal_unsupported(std::string_view symbol, uint32_t address, uint32_t callsite,
                                    std::string_view phase);

// {"event":"<event>","phase":...,"target":...,"callsite":...} and exit 70.
[[noreturn]] void print_fatal_guest_event(std::string_view event, uint32_t target, uint32_t callsite,
                                          std::string_view phase);

// The miss path of the guest-address lookup (exit 70).
[[noreturn]] void unresolved_indirect_call(uint32_t target, uint32_t callsite);

// The one trap behind every guest function whose translation is not written yet (exit 71).
[[noreturn]] void untranslated_function_trap(uint32_t target);

// Traps that translated code calls.
[[noreturn]] void mips_break_trap(uint32_t guest_address);
[[noreturn]] void jump_table_out_of_bounds(const char* function_name, uint32_t jr_address,
                                           uint32_t table_address);

struct recomp_context;
[[noreturn]] void exception_dispatch_recomp(uint8_t* rdram, recomp_context* ctx);
[[noreturn]] void exception_resume_recomp(uint8_t* rdram, recomp_context* ctx);
[[noreturn]] void osProbeTLB_recomp(uint8_t* rdram, recomp_context* ctx);
[[noreturn]] void osSetCompare_recomp(uint8_t* rdram, recomp_context* ctx);

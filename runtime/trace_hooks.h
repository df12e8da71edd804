// Hooks placed in the translated game code for the guest trace. The runtime only forwards them:
// the front end registers the trace behind them before the game starts, and until then (or in a
// program without a front end) they do nothing.
#pragma once

#include <cstdint>

struct recomp_context;

namespace vantorelium {

struct TraceHooks {
    void (*frame_begin)(uint8_t* rdram) = nullptr;
    void (*input)(uint8_t* rdram, recomp_context* ctx) = nullptr;
    void (*frame_end)(uint8_t* rdram) = nullptr;
    void (*dispatch)() = nullptr;
};

void register_trace_hooks(const TraceHooks& hooks);

}  // namespace vantorelium

void vantorelium_trace_frame_begin_hook(uint8_t* rdram);
void vantorelium_trace_input_hook(uint8_t* rdram, recomp_context* ctx);
void vantorelium_trace_frame_end_hook(uint8_t* rdram);
void vantorelium_trace_dispatch_hook();

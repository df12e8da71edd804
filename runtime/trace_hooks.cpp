/*
 * Forwards frame, input and dispatch events to optional callbacks held in one registered table.
 * Registration copies the table and then publishes a pointer to it atomically; until then the
 * hooks do nothing.
 */
#include "runtime/trace_hooks.h"

#include <atomic>

namespace {

// Set once before the game's threads start; read by every guest thread afterwards.
std::atomic<const vantorelium::TraceHooks*> registered{nullptr};

}  // namespace

namespace vantorelium {

void register_trace_hooks(const TraceHooks& hooks) {
    static TraceHooks stored;  // the one registration of the process
    // The copy frees the caller from keeping its table alive. It is finished before the release
    // store, so a hook that loads the pointer with acquire sees the filled fields.
    stored = hooks;
    registered.store(&stored, std::memory_order_release);
}

}  // namespace vantorelium

void vantorelium_trace_frame_begin_hook(uint8_t* rdram) {
    const auto* hooks = registered.load(std::memory_order_acquire);
    // Callbacks may be left null one by one, so both the table and the entry are tested.
    if (hooks != nullptr && hooks->frame_begin != nullptr) hooks->frame_begin(rdram);
}

void vantorelium_trace_input_hook(uint8_t* rdram, recomp_context* ctx) {
    const auto* hooks = registered.load(std::memory_order_acquire);
    if (hooks != nullptr && hooks->input != nullptr) hooks->input(rdram, ctx);
}

void vantorelium_trace_frame_end_hook(uint8_t* rdram) {
    const auto* hooks = registered.load(std::memory_order_acquire);
    if (hooks != nullptr && hooks->frame_end != nullptr) hooks->frame_end(rdram);
}

void vantorelium_trace_dispatch_hook() {
    const auto* hooks = registered.load(std::memory_order_acquire);
    if (hooks != nullptr && hooks->dispatch != nullptr) hooks->dispatch();
}

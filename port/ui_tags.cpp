#include "port/ui_tags.h"

#include <array>
#include <atomic>
#include <cstdio>

#include "generated/guest_globals.h"
#include "port/fnv1a.h"
#include "port/guest_hooks.h"
#include "runtime/guest_memory.h"

namespace vantorelium {
namespace {

struct StackEntry {
    uint32_t callsite;
    uint32_t first;
    uint32_t anchor;
};

struct SpanStack {
    std::array<StackEntry, kUiTagStackDepth> entries{};
    size_t depth = 0;
};

SpanStack& thread_span_stack() {
    thread_local SpanStack stack;
    return stack;
}

struct InterpreterTagState {
    UiTagSpanCollection collected;
    uint32_t current = 0;
};

InterpreterTagState& thread_tag_state() {
    thread_local InterpreterTagState state;
    return state;
}

std::atomic<uint32_t> ui_tag_span_probes{0};

// FNV-1a of [first, past_last) of the image, or 0 when the range does not lie in it.
uint64_t span_hash(const uint8_t* image, size_t image_size, uint32_t first, uint32_t past_last) {
    if (image == nullptr || first >= past_last || past_last > image_size) return 0;
    return fnv1a64(image + first, past_last - first);
}

uint32_t display_list_position(const uint8_t* rdram) {
    return mem_read_u32(rdram, guest_addr(guest_globals::kDisplayListHead)) & 0xFFFFFF;
}

// The anchor of the smallest collected span around `offset`; false when there is none or when two
// spans of the smallest size met so far disagree.
bool search(const UiTagSpan* spans, size_t count, uint32_t offset, uint32_t& anchor) {
    uint32_t best_size = 0;
    uint8_t best_anchor = 0;
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
        const UiTagSpan& s = spans[i];
        if (offset - s.first >= s.past_last - s.first) continue;  // outside [first, past_last)
        const uint32_t size = s.past_last - s.first;
        if (!found || size < best_size) {
            found = true;
            best_size = size;
            best_anchor = s.anchor;
        } else if (size == best_size && s.anchor != best_anchor) {
            return false;
        }
    }
    if (!found) return false;
    anchor = best_anchor;
    return true;
}

}  // namespace

bool UiTagSpanRegistry::add(uint32_t first, uint32_t past_last, uint8_t anchor, const uint8_t* image,
                            size_t image_size) {
    if (anchor == 0 || first >= past_last || past_last > kUiTagAddressLimit || spans_.size() >= kMaxUiTagSpans ||
        image == nullptr || past_last > image_size) {
        return false;
    }
    const uint64_t hash = fnv1a64(image + first, past_last - first);
    if (hash == 0) return false;
    spans_.push_back(UiTagSpan{first, past_last, anchor, generation_, hash});
    return true;
}

UiTagSpanCollection UiTagSpanRegistry::collect(uint32_t first, uint32_t size, const uint8_t* image,
                                               size_t image_size) {
    UiTagSpanCollection result;
    result.generation = ++generation_;
    const uint64_t task_end = uint64_t{first} + size;
    size_t kept = 0;
    for (size_t i = 0; i < spans_.size(); ++i) {
        const UiTagSpan s = spans_[i];
        const uint64_t h = span_hash(image, image_size, s.first, s.past_last);
        const bool inside = task_end <= kUiTagAddressLimit && s.first >= first && s.past_last <= task_end;
        if (result.generation > s.generation + 3 || h != s.hash) continue;
        if (inside) {
            result.spans.push_back(s);
        } else {
            spans_[kept++] = s;
        }
    }
    spans_.resize(kept);
    return result;
}

UiTagSpanRegistry& ui_tag_registry() {
    static UiTagSpanRegistry registry;
    return registry;
}

std::mutex& ui_tag_registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool register_ui_tag_span(const uint8_t* rdram, uint32_t first, uint32_t past_last, uint32_t anchor) {
    if (anchor < 1 || anchor > 7) return false;
    std::lock_guard lock(ui_tag_registry_mutex());
    return ui_tag_registry().add(first & 0xFFFFFF, past_last & 0xFFFFFF, static_cast<uint8_t>(anchor), rdram,
                                 kGuestImageSize);
}

void select_ui_tag(uint32_t offset, const uint32_t* returns, size_t count) {
    InterpreterTagState& state = thread_tag_state();
    const UiTagSpan* spans = state.collected.spans.data();
    const size_t n = state.collected.spans.size();
    uint32_t anchor = 0;
    if (n != 0 && !search(spans, n, offset, anchor)) {
        for (size_t i = count; i-- > 0;) {
            if (search(spans, n, returns[i], anchor)) break;
        }
    }
    state.current = anchor;
}

uint32_t current_ui_tag() { return thread_tag_state().current; }

void set_collected_ui_tag_spans(UiTagSpanCollection collection) {
    thread_tag_state().collected = std::move(collection);
}

const UiTagSpanCollection& collected_ui_tag_spans() { return thread_tag_state().collected; }

void set_current_ui_tag(uint32_t tag) { thread_tag_state().current = tag; }

size_t ui_tag_stack_depth() { return thread_span_stack().depth; }

}  // namespace vantorelium

using namespace vantorelium;

void vantorelium_ui_tag_begin_hook(uint8_t* rdram, recomp_context*, uint32_t callsite, uint32_t anchor) {
    SpanStack& stack = thread_span_stack();
    if (anchor < 1 || anchor > 7 || stack.depth >= kUiTagStackDepth) return;
    stack.entries[stack.depth++] = StackEntry{callsite, display_list_position(rdram), anchor};
}

void vantorelium_ui_tag_end_hook(uint8_t* rdram, recomp_context*, uint32_t callsite) {
    SpanStack& stack = thread_span_stack();
    if (stack.depth == 0 || stack.entries[stack.depth - 1].callsite != callsite) return;
    const StackEntry entry = stack.entries[--stack.depth];
    const uint32_t past_last = display_list_position(rdram);
    if (past_last <= entry.first || entry.anchor < 1 || entry.anchor > 7) return;
    bool added;
    {
        std::lock_guard lock(ui_tag_registry_mutex());
        added = ui_tag_registry().add(entry.first & 0xFFFFFF, past_last, static_cast<uint8_t>(entry.anchor), rdram,
                                      kGuestImageSize);
    }
    if (added && ui_tag_span_probes.fetch_add(1) < 8) {
        std::fprintf(stderr, "{\"event\":\"dravix_probe_ui_tag_span\",\"callsite\":%u,\"first\":%u,\"past_last\":%u,\"anchor\":%u}\n",
                     callsite, entry.first, past_last, entry.anchor);
    }
}

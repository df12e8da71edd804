/*
 * Records which byte ranges of the guest's display list were written between a begin and an end
 * hook, and answers which tag applies to a command while the list is interpreted. The hooks keep
 * open ranges on a per-thread stack, and a matching end puts the range with a hash of its bytes
 * into one registry shared under a mutex. Ranges leave it through collect() and must reach the
 * interpreting thread by set_collected_ui_tag_spans before select_ui_tag can find a tag. That call
 * cuts them into pieces on first use and leaves its answer for current_ui_tag.
 */
#include "port/ui_tags.h"

#include <algorithm>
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

// Per thread, so an end hook closes a begin only when both run on the same thread.
SpanStack& thread_span_stack() {
    thread_local SpanStack stack;
    return stack;
}

// The collected spans turned into answers: between two consecutive span ends the set of
// spans around an offset is the same, and so is the tag the search gives. The pieces are
// found by binary search; consecutive commands mostly fall in the piece of the one before,
// so the last piece found is tried first.
class TagPieces {
public:
    void build(const std::vector<UiTagSpan>& spans);
    void clear() {
        starts_.clear();
        anchors_.clear();
        // The cursors index starts_, so they go back to 0 with it: an old one could lie past the
        // end of a shorter table.
        last_ = 0;
        last_return_ = 0;
    }
    // The tag for `offset`, or -1 when the search fails there.
    int lookup(uint32_t offset, size_t& last) const {
        // Needs a built table, which has at least one piece. The last piece has no upper bound,
        // and since starts_[0] is 0, upper_bound cannot return begin() and the - 1 does not
        // underflow.
        if (!(starts_[last] <= offset && (last + 1 == starts_.size() || offset < starts_[last + 1]))) {
            last = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
        }
        return anchors_[last];
    }
    size_t& last_offset_piece() { return last_; }
    size_t& last_return_piece() { return last_return_; }

private:
    std::vector<uint32_t> starts_;  // ascending, starts_[0] == 0: piece k is [starts_[k], starts_[k + 1])
    std::vector<int16_t> anchors_;
    size_t last_ = 0, last_return_ = 0;
};

struct InterpreterTagState {
    UiTagSpanCollection collected;
    TagPieces pieces;
    bool pieces_built = false;
    uint32_t current = 0;
};

InterpreterTagState& thread_tag_state() {
    thread_local InterpreterTagState state;
    return state;
}

std::atomic<uint32_t> ui_tag_span_probes{0};

// Keeps the low 24 bits of the list head, so 0x80123456 becomes 0x123456, an offset into the RDRAM
// image.
uint32_t display_list_position(const uint8_t* rdram) {
    return mem_read_u32(rdram, guest_addr(guest_globals::kDisplayListHead)) & 0xFFFFFF;
}

// The anchor of the smallest of the spans `around` (indices into `spans`, ascending, every one
// around the offset looked up); false when there is none or when two spans of the smallest
// size met so far disagree.
bool choose(const std::vector<UiTagSpan>& spans, const std::vector<uint32_t>& around, uint32_t& anchor) {
    uint32_t best_size = 0;
    uint8_t best_anchor = 0;
    bool found = false;
    for (const uint32_t i : around) {
        const UiTagSpan& s = spans[i];
        // Unsigned subtraction also gives the right size for a span that wraps: 0x10 - 0xFFFFFF00
        // is 0x110.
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

// Sweeps over the sorted span ends and adds one piece per distinct position, beginning at 0. Spans
// [0x10, 0x40) with anchor 2 and [0x20, 0x30) with anchor 5 give the starts 0, 0x10, 0x20, 0x30,
// 0x40 and the anchors -1, 2, 5, 2, -1. Without spans there is still the one piece at 0, holding
// -1.
void TagPieces::build(const std::vector<UiTagSpan>& spans) {
    clear();
    // A span covers [first, past_last), which wraps past the top of the address space when
    // past_last is below first; an empty span covers nothing.
    struct Edge {
        uint32_t at;
        uint32_t span;
        int delta;
    };
    std::vector<Edge> edges;
    edges.reserve(2 * spans.size() + 1);
    for (uint32_t i = 0; i < spans.size(); ++i) {
        const UiTagSpan& s = spans[i];
        if (s.first == s.past_last) continue;
        // A wrapping span is open from 0 to past_last and again from first on, hence a second +1
        // at 0.
        if (s.first > s.past_last) edges.push_back({0, i, +1});
        edges.push_back({s.first, i, +1});
        edges.push_back({s.past_last, i, -1});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    std::vector<int> depth(spans.size(), 0);
    std::vector<uint32_t> around;
    std::vector<uint32_t> touched;
    size_t e = 0;
    uint32_t at = 0;
    while (true) {
        touched.clear();
        for (; e < edges.size() && edges[e].at == at; ++e) {
            depth[edges[e].span] += edges[e].delta;
            touched.push_back(edges[e].span);
        }
        // The list changes only after all ends at this position are counted, because the sort
        // leaves equal positions in no fixed order and only the net depth matters. A span touched
        // twice here is found already in its right state the second time.
        for (const uint32_t i : touched) {
            const auto place = std::lower_bound(around.begin(), around.end(), i);
            const bool listed = place != around.end() && *place == i;
            if (depth[i] > 0 && !listed) around.insert(place, i);
            if (depth[i] <= 0 && listed) around.erase(place);
        }
        uint32_t anchor = 0;
        starts_.push_back(at);
        anchors_.push_back(choose(spans, around, anchor) ? static_cast<int16_t>(anchor) : int16_t{-1});
        if (e == edges.size()) break;
        at = edges[e].at;
    }
}

}  // namespace

bool UiTagSpanRegistry::add(uint32_t first, uint32_t past_last, uint8_t anchor, const uint8_t* image,
                            size_t image_size) {
    if (anchor == 0 || first >= past_last || past_last > kUiTagAddressLimit || spans_.size() >= kMaxUiTagSpans ||
        image == nullptr || past_last > image_size) {
        return false;
    }
    const uint64_t hash = fnv1a64(image + first, past_last - first);
    // 0 is what current_hashes reports for a span it did not hash, so a stored 0 would pass the
    // comparison in collect.
    if (hash == 0) return false;
    spans_.push_back(UiTagSpan{first, past_last, anchor, generation_, hash});
    return true;
}

UiTagSpanCollection UiTagSpanRegistry::collect(uint32_t first, uint32_t size, const uint8_t* image,
                                               size_t image_size) {
    UiTagSpanCollection result;
    result.generation = ++generation_;
    const uint64_t task_end = uint64_t{first} + size;
    const std::vector<uint64_t> hashes = current_hashes(image, image_size, result.generation);
    size_t kept = 0;
    for (size_t i = 0; i < spans_.size(); ++i) {
        const UiTagSpan s = spans_[i];
        const uint64_t h = hashes[i];
        const bool inside = task_end <= kUiTagAddressLimit && s.first >= first && s.past_last <= task_end;
        // A span added in generation 5 is considered by collections 6, 7 and 8 and dropped by 9. A
        // span that was not hashed has h == 0, which no registered hash equals, so it goes as
        // well.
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

std::vector<uint64_t> UiTagSpanRegistry::current_hashes(const uint8_t* image, size_t image_size,
                                                        uint64_t generation) const {
    // Hashed four spans at a time; spans too old to be kept are not hashed.
    std::vector<uint64_t> hashes(spans_.size(), 0);
    std::array<size_t, 4> batch{};
    size_t queued = 0;
    const auto flush = [&] {
        const uint8_t* bytes[4];
        size_t counts[4];
        uint64_t digests[4];
        for (size_t k = 0; k < 4; ++k) {
            // A partly filled batch points its spare lanes at the first queued span with a count
            // of 0, so each lane has a pointer into the image; the digests of spare lanes are not
            // copied out.
            const UiTagSpan& s = spans_[batch[k < queued ? k : 0]];
            bytes[k] = image + s.first;
            counts[k] = k < queued ? s.past_last - s.first : 0;
        }
        fnv1a64_4(bytes, counts, digests);
        for (size_t k = 0; k < queued; ++k) hashes[batch[k]] = digests[k];
        queued = 0;
    };
    for (size_t i = 0; i < spans_.size(); ++i) {
        const UiTagSpan& s = spans_[i];
        if (generation > s.generation + 3 || image == nullptr || s.first >= s.past_last || s.past_last > image_size) continue;
        batch[queued++] = i;
        if (queued == 4) flush();
    }
    if (queued != 0) flush();
    return hashes;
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
    // Tested before the cast to uint8_t, which would turn 257 into 1.
    if (anchor < 1 || anchor > 7) return false;
    std::lock_guard lock(ui_tag_registry_mutex());
    return ui_tag_registry().add(first & 0xFFFFFF, past_last & 0xFFFFFF, static_cast<uint8_t>(anchor), rdram,
                                 kGuestImageSize);
}

void select_ui_tag(uint32_t offset, const uint32_t* returns, size_t count) {
    InterpreterTagState& state = thread_tag_state();
    if (state.collected.spans.empty()) {
        state.current = 0;
        return;
    }
    if (!state.pieces_built) {
        state.pieces.build(state.collected.spans);
        state.pieces_built = true;
    }
    int anchor = state.pieces.lookup(offset, state.pieces.last_offset_piece());
    // Falls back to the calling lists from the innermost, at the end of the array, outwards, and
    // stops at the first that has a tag: a sublist outside the spans takes the tag of the place it
    // was called from.
    for (size_t i = count; anchor < 0 && i-- > 0;) anchor = state.pieces.lookup(returns[i], state.pieces.last_return_piece());
    state.current = anchor < 0 ? 0u : static_cast<uint32_t>(anchor);
}

uint32_t current_ui_tag() { return thread_tag_state().current; }

void set_collected_ui_tag_spans(UiTagSpanCollection collection) {
    InterpreterTagState& state = thread_tag_state();
    state.collected = std::move(collection);
    // The old pieces describe the old spans. The current tag stays as it is until the next
    // select_ui_tag or set_current_ui_tag.
    state.pieces.clear();
    state.pieces_built = false;  // built at the first selection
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
    // Only the innermost open begin can be closed. An end from another callsite leaves the stack
    // alone, for example when its own begin was refused because the stack was full.
    if (stack.depth == 0 || stack.entries[stack.depth - 1].callsite != callsite) return;
    const StackEntry entry = stack.entries[--stack.depth];
    const uint32_t past_last = display_list_position(rdram);
    // The entry is already popped, so a pair that wrote nothing, or whose list head went back, is
    // forgotten without being registered.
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

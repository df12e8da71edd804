// Interface spans of the display list. Game code brackets the drawing of an interface element
// with the begin and end hooks; the span of display-list bytes written in between is registered
// with a small tag (the anchor, 1 to 7). The renderer context collects the spans that lie inside
// a submitted task, and while the task is interpreted the display-list emulation asks, before
// every command, which tag applies. A span is trusted only while its bytes are unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vantorelium {

inline constexpr size_t kMaxUiTagSpans = 8192;
inline constexpr size_t kUiTagStackDepth = 32;
inline constexpr uint32_t kUiTagAddressLimit = 0x1000000;

struct UiTagSpan {
    uint32_t first = 0;
    uint32_t past_last = 0;
    uint8_t anchor = 0;
    uint64_t generation = 0;
    uint64_t hash = 0;
};

struct UiTagSpanCollection {
    uint64_t generation = 0;
    std::vector<UiTagSpan> spans;
};

// Callers hold ui_tag_registry_mutex() around add and collect.
class UiTagSpanRegistry {
public:
    bool add(uint32_t first, uint32_t past_last, uint8_t anchor, const uint8_t* image, size_t image_size);
    // Starts a new generation and moves the unchanged spans inside [first, first + size) out.
    // Spans that changed or are more than three collections old are dropped.
    UiTagSpanCollection collect(uint32_t first, uint32_t size, const uint8_t* image, size_t image_size);

    uint64_t generation() const { return generation_; }
    const std::vector<UiTagSpan>& spans() const { return spans_; }
    void clear() {
        spans_.clear();
        generation_ = 0;
    }

private:
    // The current FNV-1a of every span's bytes (0 for a span outside the image or one that
    // `generation` drops as too old anyway).
    std::vector<uint64_t> current_hashes(const uint8_t* image, size_t image_size, uint64_t generation) const;

    uint64_t generation_ = 0;
    std::vector<UiTagSpan> spans_;
};

UiTagSpanRegistry& ui_tag_registry();
std::mutex& ui_tag_registry_mutex();

// For host code: registers [first & 0xFFFFFF, past_last & 0xFFFFFF) with `anchor` (1 to 7).
bool register_ui_tag_span(const uint8_t* rdram, uint32_t first, uint32_t past_last, uint32_t anchor);

// Per display-list command on the thread that interprets the task: `offset` is the command's
// RDRAM offset, `returns` the offsets of the calling lists' return addresses, outermost first.
void select_ui_tag(uint32_t offset, const uint32_t* returns, size_t count);
uint32_t current_ui_tag();

// The calling thread's collected spans and current tag, set by the renderer context around a
// hand-over.
void set_collected_ui_tag_spans(UiTagSpanCollection collection);
const UiTagSpanCollection& collected_ui_tag_spans();
void set_current_ui_tag(uint32_t tag);

// The calling thread's open begin calls (for tests).
size_t ui_tag_stack_depth();

}  // namespace vantorelium

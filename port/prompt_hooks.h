// Button prompts and the training font: the game's prompt image and the 'A', 'B' and 'C' prompt
// letters of its messages are redrawn for the player's controller family and bindings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantorelium {

inline constexpr size_t kPromptImageBytes = 788;
inline constexpr size_t kFontImageBytes = 20488;
inline constexpr uint32_t kFontVariantBase = 0x80810000;
inline constexpr int kFontVariantSlots = 32;
inline constexpr int kMaxPromptMarks = 32;

struct PromptMark {
    uint32_t address = 0;
    uint32_t kind = 0;
};

struct PromptMarks {
    std::array<PromptMark, kMaxPromptMarks> marks{};
    int count = 0;
};

// The calling thread's marks.
PromptMarks& thread_prompt_marks();

// Font variants made so far (slot 0 to 31) and their digests when made.
struct FontVariantTable {
    std::array<bool, kFontVariantSlots> made{};
    std::array<uint64_t, kFontVariantSlots> hashes{};
};
FontVariantTable& font_variants();

}  // namespace vantorelium

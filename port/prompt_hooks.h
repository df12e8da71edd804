// Button prompts and the training font: the game's prompt image and the 'A', 'B' and 'C' prompt
// letters of its messages are redrawn for the player's controller family and bindings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorelium {

inline constexpr size_t kPromptImageBytes = 788;
inline constexpr uint32_t kPromptImageHighest = 0x807FFCEC;  // the image still ends at or below 8 MiB
inline constexpr size_t kFontImageBytes = 20488;
inline constexpr uint32_t kFontImageHighest = 0x807FAFF8;
inline constexpr uint32_t kFontVariantBase = 0x80810000;
inline constexpr int kFontVariantSlots = 32;
inline constexpr int kMaxPromptMarks = 32;

// The three digests of the game's own data (FNV-1a 64): a digest of 0 is an unset placeholder.
struct PromptDigests {
    uint64_t pristine_prompt = 0;
    uint64_t font_a = 0;
    uint64_t font_b = 0;
};
// The digests in force: placeholders until the game's entry sets the build's (or a test its own).
PromptDigests prompt_digests();
void set_prompt_digests(const PromptDigests& digests);

// A 5 x 5 glyph pattern ("1" = set); the narrow ones are 4 wide.
struct GlyphPattern {
    std::array<const char*, 5> rows;
    int width;
};
namespace glyphs {
extern const GlyphPattern kA, kB, kCross, kY, kZ, kI, kCircle, kSquare, kTriangle, kNarrowZ, kNarrowX;
}

struct PromptGlyph {
    const GlyphPattern* pattern = nullptr;  // none: the source cell alone
    int width = 0;
    int source_cell = 0;                    // column 0 or 53 of the pristine image
};
PromptGlyph prompt_glyph_for(int family, int face);
const GlyphPattern& font_glyph_for(int family, int face);

// Prompt images and fonts are handled as host copies in guest byte order.
void draw_prompt_glyph(uint8_t* image, const uint8_t* pristine, int cell_column, const PromptGlyph& glyph);
// The pristine image with cell 0 drawn for the confirm face and cell 53 for the cancel face.
std::array<uint8_t, kPromptImageBytes> compose_prompt_atlas(const uint8_t* pristine, int family, int confirm_face,
                                                            int cancel_face);
bool draw_font_glyph(std::vector<uint8_t>& image, int first_row, int rows, int cell_width, int glyph_width,
                     const GlyphPattern& pattern, int scale);
bool build_font_variant(const std::vector<uint8_t>& source, std::vector<uint8_t>& destination, int family, int face,
                        int cell_width, int scale);

int prompt_kind_for_address(uint32_t address);

struct MagicLabelChars {
    char c0;
    char c1;
    bool keep;  // the magic action is on a face button: the text keeps its 'C'
};
MagicLabelChars magic_label_chars(int family, int magic);

struct PromptMark {
    uint32_t address = 0;
    uint32_t kind = 0;
};
struct PromptMarks {
    std::array<PromptMark, kMaxPromptMarks> marks{};
    int count = 0;
};
PromptMarks& thread_prompt_marks();
bool set_prompt_mark(PromptMarks& marks, uint32_t address, uint32_t kind);
uint32_t find_prompt_mark(const PromptMarks& marks, uint32_t address);

struct FontIdentity {
    int slot = 0;
    bool valid = false;
};
FontIdentity font_identity(uint64_t digest, int family, int face);

// FNV-1a 64 over the 20,488 guest bytes at `address`.
uint64_t font_hash(const uint8_t* rdram, uint32_t address);

// Prints the fatal line, flushes and ends the process with exit code 70.
[[noreturn]] void fatal_training_prompt(const char* reason, uint32_t address);

// Font variants made so far (slot 0 to 31) and their digests when made.
struct FontVariantTable {
    std::array<bool, kFontVariantSlots> made{};
    std::array<uint64_t, kFontVariantSlots> hashes{};
};
FontVariantTable& font_variants();

// Forgets every prompt image the atlas hook has seen and its once-per-run lines (for tests).
void reset_prompt_atlas_state_for_test();

}  // namespace vantorelium

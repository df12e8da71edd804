/*
 * Makes the game's button prompts show the buttons of the installed controller view. The atlas
 * hook recognises the prompt image by digest and rewrites its two cells in guest memory from a
 * saved untouched copy. Text takes another path: the glyph hook swaps label characters in a
 * register, the mark hook records where a prompt letter is copied, and the training-font hook
 * finds that mark when the letter is drawn and points the game at a font variant built for the
 * button. An unknown atlas is left alone, but an inconsistency in marked text ends the process.
 */
#include "port/prompt_hooks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "common/controller_family.h"
#include "port/controller_view.h"
#include "port/fnv1a.h"
#include "port/guest_hooks.h"
#include "runtime/fatal.h"
#include "runtime/guest_memory.h"
#include "runtime/recomp_context.h"

namespace vantorelium {

namespace glyphs {
// The strings are rows from top to bottom, '1' is a set dot and the number after them is the
// width. The drawing code indexes rows[y][x] over five rows, so a pattern needs five strings of at
// least that width.
const GlyphPattern kA{{"01110", "10001", "11111", "10001", "10001"}, 5};
const GlyphPattern kB{{"11110", "10001", "11110", "10001", "11110"}, 5};
const GlyphPattern kCross{{"10001", "01010", "00100", "01010", "10001"}, 5};
const GlyphPattern kY{{"10001", "01010", "00100", "00100", "00100"}, 5};
const GlyphPattern kZ{{"11111", "00010", "00100", "01000", "11111"}, 5};
const GlyphPattern kI{{"11111", "00100", "00100", "00100", "11111"}, 5};
const GlyphPattern kCircle{{"01110", "10001", "10001", "10001", "01110"}, 5};
const GlyphPattern kSquare{{"11111", "10001", "10001", "10001", "11111"}, 5};
const GlyphPattern kTriangle{{"00100", "01010", "01010", "10001", "11111"}, 5};
// The narrow pair serves family 0 in the prompt image; font_glyph_for gives that family the
// five-wide kZ and kCross instead.
const GlyphPattern kNarrowZ{{"1111", "0001", "0010", "0100", "1111"}, 4};
const GlyphPattern kNarrowX{{"1001", "1001", "0110", "1001", "1001"}, 4};
}  // namespace glyphs

namespace {

constexpr uint8_t kPromptHeader[8] = {0x00, 0x41, 0x00, 0x0C, 0x00, 0x02, 0x00, 0x00};
constexpr uint8_t kFontHeader[8] = {0x00, 0x14, 0x04, 0x00, 0x00, 0x02, 0x00, 0x00};
constexpr int kPromptWidth = 65;
constexpr int kCellSize = 12;
constexpr int kConfirmCell = 0;
// The second cell is the last 12 of the 65 columns: 65 - 12 = 53.
constexpr int kCancelCell = 53;

std::mutex digests_mutex;
PromptDigests configured_digests;  // the game's entry sets the build's

// What the atlas hook last left at an image address: its digest and what it was drawn for.
struct DrawnAtlas {
    uint64_t digest = 0;
    int32_t family = -1;
    int32_t confirm = -1;
    int32_t cancel = -1;
};

struct AtlasState {
    std::mutex mutex;
    std::map<uint32_t, DrawnAtlas> hashes;
    // The image before any drawing. The guest copy gets overwritten, so each composition starts
    // from this one and glyphs do not pile up on earlier ones.
    std::array<uint8_t, kPromptImageBytes> pristine{};
    bool pristine_saved = false;
    bool candidate_mismatch_reported = false;
    uint64_t invalid_count = 0;
    std::atomic<uint32_t> callers{0};
};

AtlasState& atlas() {
    static AtlasState state;
    return state;
}

std::atomic<bool> unconfigured_fonts_reported{false};

// Guest bytes [address, address + count) into `out`, in guest byte order. The caller has
// checked that the range lies in the image.
void read_guest_bytes(const uint8_t* rdram, uint32_t address, uint8_t* out, size_t count) {
    const uint64_t offset = uint64_t{address} - 0x80000000u;
    // Guest memory is held as byte-reversed 32-bit words, so guest byte n lies at n ^ 3: bytes 0,
    // 1, 2, 3 are found at 3, 2, 1, 0. There is no bounds check here.
    for (size_t i = 0; i < count; ++i) out[i] = rdram[(offset + i) ^ 3];
}

void write_guest_bytes(uint8_t* rdram, uint32_t address, const uint8_t* bytes, size_t count) {
    const uint64_t offset = uint64_t{address} - 0x80000000u;
    for (size_t i = 0; i < count; ++i) rdram[(offset + i) ^ 3] = bytes[i];
}

// FNV-1a 64 of guest bytes [address, address + count) in guest byte order, read in place. The
// caller has checked that the range lies in the image.
uint64_t guest_fnv(const uint8_t* rdram, uint32_t address, size_t count) {
    const uint64_t offset = uint64_t{address} - 0x80000000u;
    uint64_t h = kFnvOffsetBasis;
    size_t i = 0;
    for (; i < count && ((offset + i) & 3) != 0; ++i) h = (h ^ rdram[(offset + i) ^ 3]) * kFnvPrime;
    // Whole words need no index swap: guest bytes 11 22 33 44 lie in host memory as 44 33 22 11
    // and load on a little-endian host as 0x11223344, so the top byte is hashed first. The result
    // has to equal fnv1a64 over the same guest bytes, because the hooks compare the two.
    for (; i + 4 <= count; i += 4) {
        uint32_t w;
        std::memcpy(&w, rdram + offset + i, 4);
        h = (h ^ (w >> 24)) * kFnvPrime;
        h = (h ^ ((w >> 16) & 0xFF)) * kFnvPrime;
        h = (h ^ ((w >> 8) & 0xFF)) * kFnvPrime;
        h = (h ^ (w & 0xFF)) * kFnvPrime;
    }
    for (; i < count; ++i) h = (h ^ rdram[(offset + i) ^ 3]) * kFnvPrime;
    return h;
}

// Digests of the font-sized guest ranges that the training-font hook checks for every marked
// character. Each keeps a copy of the image bytes it was taken from: while those bytes are
// unchanged so is the digest, and comparing them costs far less than hashing them again.
class FontDigests {
public:
    // guest_fnv over the kFontImageBytes at `address`; the caller has checked that they lie in
    // the image.
    uint64_t of(const uint8_t* rdram, uint32_t address) {
        const uint64_t offset = uint64_t{address} - 0x80000000u;
        // The image words holding the range (a range that starts or ends inside a word takes
        // the whole word: a change beside the range costs a new hash, not a wrong digest).
        const uint64_t first = offset & ~uint64_t{3};
        const uint64_t past_last = (offset + kFontImageBytes + 3) & ~uint64_t{3};
        for (const Entry& e : entries_) {
            // An entry not yet filled has no bytes and fails the size test, so its zero address
            // cannot cause a false match.
            if (e.address == address && e.bytes.size() == past_last - first &&
                std::memcmp(e.bytes.data(), rdram + first, e.bytes.size()) == 0) {
                return e.digest;
            }
        }
        // Entries are replaced in turn, whichever was used last. The bytes are stored together
        // with the digest, so a later change to the font in guest memory fails the comparison
        // above and brings a new hash.
        Entry& e = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        e.address = address;
        e.digest = guest_fnv(rdram, address, kFontImageBytes);
        e.bytes.assign(rdram + first, rdram + past_last);
        return e.digest;
    }

private:
    struct Entry {
        uint32_t address = 0;
        uint64_t digest = 0;
        std::vector<uint8_t> bytes;
    };
    // The game's font and the few variants one screen of text draws from.
    std::array<Entry, 6> entries_;
    size_t next_ = 0;
};

FontDigests& thread_font_digests() {
    thread_local FontDigests digests;
    return digests;
}

std::array<int32_t, 4> faces_of(const ControllerView& view) { return view.faces(); }

const char* face_label(const ControllerView& view, int family, int face) {
    const char* label = view.face_button_label(family, face);
    return label != nullptr ? label : "?";
}

bool env_is_one(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void probe_training_font(const uint8_t* rdram, uint32_t font, uint64_t actual) {
    // Runs just before the font mismatch ends the process, and prints only when asked to. The
    // expected hash shown is that of font A, although font B is accepted too.
    if (!env_is_one("VANTORELIUM_TRAINING_FONT_PROBE")) return;
    uint8_t header[8];
    read_guest_bytes(rdram, font, header, 8);
    uint64_t rows[3];
    for (int i = 0; i < 3; ++i) {
        uint8_t row[256];
        // 10568 is 8 header bytes plus 20 x 528, the first row that build_font_variant redraws,
        // and 320 is 16 rows of 20 bytes. The hash covers the first 256 bytes of each cell.
        read_guest_bytes(rdram, font + 10568 + 320 * i, row, sizeof row);
        rows[i] = fnv1a64(row, sizeof row);
    }
    std::fprintf(stderr,
                 "{\"event\":\"training_font_probe\",\"address\":\"0x%08X\",\"expected_hash\":\"0x%016llX\","
                 "\"actual_hash\":\"0x%016llX\",\"header\":[%u,%u,%u,%u,%u,%u,%u,%u],\"row33_hash\":\"0x%016llX\","
                 "\"row34_hash\":\"0x%016llX\",\"row35_hash\":\"0x%016llX\"}\n",
                 font, static_cast<unsigned long long>(prompt_digests().font_a),
                 static_cast<unsigned long long>(actual), header[0], header[1], header[2], header[3], header[4],
                 header[5], header[6], header[7], static_cast<unsigned long long>(rows[0]),
                 static_cast<unsigned long long>(rows[1]), static_cast<unsigned long long>(rows[2]));
    std::fflush(stderr);
}

}  // namespace

// Returns a copy taken under the lock, so the digests a caller compares all come from the same
// set_prompt_digests call.
PromptDigests prompt_digests() {
    std::lock_guard lock(digests_mutex);
    return configured_digests;
}

void set_prompt_digests(const PromptDigests& digests) {
    std::lock_guard lock(digests_mutex);
    configured_digests = digests;
}

// A null pattern means the game's own cell is copied as it is. Family 1 keeps the confirm cell for
// face 0 and the cancel cell for face 1; family 3 swaps them, as font_glyph_for swaps kA and kB.
// Patterned glyphs all take the confirm cell as their background, and so does an unknown family or
// face, without a pattern.
PromptGlyph prompt_glyph_for(int family, int face) {
    using namespace glyphs;
    switch (family) {
        case 0:
            switch (face) {
                case 0: return {&kNarrowZ, 4, kConfirmCell};
                case 1: return {&kNarrowX, 4, kConfirmCell};
                case 2: return {&kA, 5, kConfirmCell};
                case 3: return {&kI, 5, kConfirmCell};
            }
            break;
        case 1:
            switch (face) {
                case 0: return {nullptr, 0, kConfirmCell};
                case 1: return {nullptr, 0, kCancelCell};
                case 2: return {&kCross, 5, kConfirmCell};
                case 3: return {&kY, 5, kConfirmCell};
            }
            break;
        case 2:
            switch (face) {
                case 0: return {&kCross, 5, kConfirmCell};
                case 1: return {&kCircle, 5, kConfirmCell};
                case 2: return {&kSquare, 5, kConfirmCell};
                case 3: return {&kTriangle, 5, kConfirmCell};
            }
            break;
        case 3:
            switch (face) {
                case 0: return {nullptr, 0, kCancelCell};
                case 1: return {nullptr, 0, kConfirmCell};
                case 2: return {&kY, 5, kConfirmCell};
                case 3: return {&kCross, 5, kConfirmCell};
            }
            break;
    }
    return {nullptr, 0, kConfirmCell};
}

const GlyphPattern& font_glyph_for(int family, int face) {
    using namespace glyphs;
    static const GlyphPattern* const table[4][4] = {
        {&kZ, &kCross, &kA, &kI},
        {&kA, &kB, &kCross, &kY},
        {&kCross, &kCircle, &kSquare, &kTriangle},
        {&kB, &kA, &kY, &kCross},
    };
    if (family < 0 || family > 3 || face < 0 || face > 3) return kA;
    return *table[family][face];
}

// Copies a 12 x 12 cell from the pristine image, then stamps a 5 x 5 pattern 3 pixels in from its
// top and left. For the cancel cell the first stamped byte is 8 + 65 x 3 + 53 + 3 = 259.
void draw_prompt_glyph(uint8_t* image, const uint8_t* pristine, int cell_column, const PromptGlyph& glyph) {
    for (int r = 0; r < kCellSize; ++r) {
        for (int c = 0; c < kCellSize; ++c) {
            image[8 + kPromptWidth * r + cell_column + c] = pristine[8 + kPromptWidth * r + glyph.source_cell + c];
        }
    }
    if (glyph.pattern == nullptr) return;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            // The width test comes first, so a four-wide pattern is not read at its fifth column;
            // that column is written as background.
            const bool set = x < glyph.width && glyph.pattern->rows[y][x] == '1';
            image[8 + kPromptWidth * (3 + y) + cell_column + 3 + x] = set ? 0x0F : 0xFF;
        }
    }
}

std::array<uint8_t, kPromptImageBytes> compose_prompt_atlas(const uint8_t* pristine, int family, int confirm_face,
                                                            int cancel_face) {
    std::array<uint8_t, kPromptImageBytes> image;
    std::memcpy(image.data(), pristine, kPromptImageBytes);
    // Both cells read from `pristine`, not from `image`. In family 3 with faces 0 and 1, the first
    // call puts the cancel picture into the confirm cell, and the second still needs the confirm
    // picture that was there.
    draw_prompt_glyph(image.data(), pristine, kConfirmCell, prompt_glyph_for(family, confirm_face));
    draw_prompt_glyph(image.data(), pristine, kCancelCell, prompt_glyph_for(family, cancel_face));
    return image;
}

// Clears one cell and draws the pattern centred in it, each dot as a scale x scale block. All
// checks come before the first write, so a false return leaves the image unchanged.
bool draw_font_glyph(std::vector<uint8_t>& image, int first_row, int rows, int cell_width, int glyph_width,
                     const GlyphPattern& pattern, int scale) {
    if (image.size() < 8) return false;
    const int stride = (image[0] << 8) | image[1];
    const int height = (image[2] << 8) | image[3];
    const int g = 5 * scale;
    if (scale < 1 || scale > 4 || stride < 5) return false;
    if (rows < g || cell_width < g || glyph_width < g) return false;
    if (glyph_width > cell_width || cell_width > stride) return false;
    if (first_row < 0 || first_row + rows > height) return false;
    // Widened to 64 bits because both factors come from 16-bit header fields: 65535 x 65535 does
    // not fit an int.
    if (static_cast<int64_t>(height) * stride > static_cast<int64_t>(image.size()) - 8) return false;
    for (int r = first_row; r < first_row + rows; ++r) {
        std::memset(&image[8 + static_cast<size_t>(stride) * r], 0, static_cast<size_t>(cell_width));
    }
    // With 16 rows, scale 2 gives g = 10 and a top margin of 3; scale 1 gives g = 5 and a margin
    // of 5. On the left, a width of 7 at scale 1 leaves 1 column, and 11 at scale 2 leaves 0.
    const int top = first_row + (rows - g) / 2;
    const int left = (glyph_width - g) / 2;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < pattern.width; ++x) {
            if (pattern.rows[y][x] != '1') continue;
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    image[8 + static_cast<size_t>(stride) * (top + scale * y + dy) + left + scale * x + dx] = 0xFF;
                }
            }
        }
    }
    return true;
}

// Both vectors must already have the font size and be distinct objects. The same glyph goes into
// all three letter cells, so one variant serves whichever prompt letter was marked. If a cell
// fails to draw, the destination is already a partly changed copy and must not be used.
bool build_font_variant(const std::vector<uint8_t>& source, std::vector<uint8_t>& destination, int family, int face,
                        int cell_width, int scale) {
    if (source.size() != kFontImageBytes || destination.size() != kFontImageBytes || &source == &destination ||
        std::memcmp(source.data(), kFontHeader, 8) != 0) {
        return false;
    }
    destination = source;
    const GlyphPattern& pattern = font_glyph_for(family, face);
    const bool font_b = cell_width == 20 && scale == 2;
    // These are cells 33, 34 and 35 of 16 rows each (33 x 16 = 528), which is where 'A', 'B' and
    // 'C' fall when counting from the space character.
    constexpr int kFirstRows[3] = {528, 544, 560};
    for (int i = 0; i < 3; ++i) {
        const int glyph_width = font_b ? (i < 2 ? 11 : 10) : cell_width;
        if (!draw_font_glyph(destination, kFirstRows[i], 16, cell_width, glyph_width, pattern, scale)) return false;
    }
    return true;
}

// Kinds 1, 2 and 3 stand for the letters 'A', 'B' and 'C' in the game's text, which the hooks
// check as 'A' + kind - 1; 0 means the character is no prompt.
int prompt_kind_for_address(uint32_t address) {
    switch (address) {
        case 0x800EE7CB:
        case 0x800EEBCA:
        case 0x800EFB9C: return 1;
        case 0x800EEA30:
        case 0x800EF404: return 2;
        case 0x800EF294: return 3;
        default: return 0;
    }
}

// For magic 4 to 7 the 'C' stays in the text, to be marked and drawn later as face magic - 4.
// Otherwise the first two characters of the label replace it, padded with a space: "R" gives 'R'
// and ' ', and a missing label gives '?' and ' '.
MagicLabelChars magic_label_chars(int family, int magic) {
    if (magic >= 4 && magic <= 7) return {'C', ' ', true};
    const ControllerView* view = controller_view();
    const char* label = view != nullptr ? view->button_label(family, static_cast<unsigned>(magic)) : nullptr;
    if (label == nullptr || label[0] == '\0') label = "?";
    return {label[0], label[1] != '\0' ? label[1] : ' ', false};
}

PromptMarks& thread_prompt_marks() {
    thread_local PromptMarks marks;
    return marks;
}

// Adds, changes or, with kind 0, removes the mark at an address. Removal moves the last mark into
// the gap, so order is not kept. False comes back only when a new mark finds the table full.
bool set_prompt_mark(PromptMarks& marks, uint32_t address, uint32_t kind) {
    for (int i = 0; i < marks.count; ++i) {
        if (marks.marks[i].address != address) continue;
        if (kind != 0) {
            marks.marks[i].kind = kind;
        } else {
            marks.marks[i] = marks.marks[--marks.count];
        }
        return true;
    }
    if (kind == 0) return true;
    if (marks.count >= kMaxPromptMarks) return false;
    marks.marks[marks.count++] = PromptMark{address, kind};
    return true;
}

uint32_t find_prompt_mark(const PromptMarks& marks, uint32_t address) {
    for (int i = 0; i < marks.count; ++i) {
        if (marks.marks[i].address == address) return marks.marks[i].kind;
    }
    return 0;
}

// Slots run from 0 to 31, 16 for each font: font B with family 2 and face 3 gives 16 + 8 + 3 = 27.
// If the two digests are equal, font A wins, and the training-font hook makes the same choice when
// it picks the cell size.
FontIdentity font_identity(uint64_t digest, int family, int face) {
    const PromptDigests d = prompt_digests();
    const bool font_a = digest == d.font_a;
    const bool font_b = !font_a && digest == d.font_b;
    if (!(font_a || font_b) || family < 0 || family >= 4 || face < 0 || face >= 4) return {0, false};
    return {(font_b ? 16 : 0) + 4 * family + face, true};
}

uint64_t font_hash(const uint8_t* rdram, uint32_t address) {
    // Both ends checked: a font that does not lie in the image ends the run like any other
    // guest access outside it.
    mem_read_u8(rdram, guest_addr(address));
    mem_read_u8(rdram, guest_addr(address + static_cast<uint32_t>(kFontImageBytes) - 1));
    return guest_fnv(rdram, address, kFontImageBytes);
}

// std::_Exit runs no exit handlers and need not flush streams, hence the explicit flushes. Callers
// rely on this not returning: the code after a failed check assumes that the check held.
void fatal_training_prompt(const char* reason, uint32_t address) {
    claim_fatal_report();
    std::fprintf(stderr, "{\"event\":\"fatal_training_prompt\",\"reason\":\"%s\",\"address\":\"0x%08X\"}\n", reason,
                 address);
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(70);
}

FontVariantTable& font_variants() {
    // Used by game threads only, and the runtime runs one game thread at a time.
    static FontVariantTable table;
    return table;
}

void reset_prompt_atlas_state_for_test() {
    AtlasState& a = atlas();
    std::lock_guard lock(a.mutex);
    a.hashes.clear();
    a.pristine_saved = false;
    a.candidate_mismatch_reported = false;
    a.invalid_count = 0;
    a.callers.store(0);
    unconfigured_fonts_reported.store(false);
}

namespace {
ControllerView installed_view;
std::atomic<bool> view_installed{false};
}  // namespace

void set_controller_view(const ControllerView& view) {
    view_installed.store(false);
    // A view lacking any of the five callbacks counts as no view, so users of controller_view call
    // them without testing each one. The flag goes off before the copy and on after it, so a
    // lookup made meanwhile finds no view.
    const bool complete = view.family && view.faces && view.magic && view.button_label && view.face_button_label;
    installed_view = complete ? view : ControllerView{};
    view_installed.store(complete);
}

const ControllerView* controller_view() { return view_installed.load() ? &installed_view : nullptr; }

int32_t active_controller_family_or_keyboard() {
    const ControllerView* view = controller_view();
    return view != nullptr ? view->family() : 0;
}

const char* view_button_label(int family, unsigned button) {
    const ControllerView* view = controller_view();
    const char* label = view != nullptr ? view->button_label(family, button) : nullptr;
    return label != nullptr ? label : "?";
}

}  // namespace vantorelium

using namespace vantorelium;

// Clears the marks of the calling thread alone. Font variants are built again when next needed.
void reset_prompt_hooks() {
    font_variants() = {};
    thread_prompt_marks() = {};
}

void vantorelium_prompt_atlas_hook(uint8_t* rdram, recomp_context* ctx, uint32_t callsite) {
    const uint32_t image = static_cast<uint32_t>(ctx->gpr[5]);
    // The range test has to come before the reads, which do no checking of their own; the header
    // test then spares other images the cost of a hash.
    if (image < 0x80000000u || image > kPromptImageHighest) return;
    uint8_t header[8];
    read_guest_bytes(rdram, image, header, sizeof header);
    if (std::memcmp(header, kPromptHeader, 8) != 0) return;
    const uint64_t h = guest_fnv(rdram, image, kPromptImageBytes);
    const uint64_t pristine_digest = prompt_digests().pristine_prompt;

    AtlasState& a = atlas();
    std::lock_guard lock(a.mutex);
    const auto known = a.hashes.find(image);
    // The image is accepted if it is untouched or still holds what this hook last left there. One
    // not seen before is skipped and reported once. A known one that has changed loses its record,
    // so it is skipped until the untouched image shows up at that address again.
    if (h != pristine_digest && !(known != a.hashes.end() && known->second.digest == h)) {
        if (known == a.hashes.end()) {
            if (!a.candidate_mismatch_reported) {
                a.candidate_mismatch_reported = true;
                std::fprintf(stderr,
                             "{\"event\":\"prompt_atlas_candidate_mismatch\",\"renderer\":\"0x%08X\",\"image\":\"0x%08X\","
                             "\"hash\":\"0x%016llX\"}\n",
                             callsite, image, static_cast<unsigned long long>(h));
                std::fflush(stderr);
            }
        } else {
            if (a.invalid_count++ == 0) {
                std::fprintf(stderr, "{\"event\":\"prompt_atlas_invalid\",\"image\":\"0x%08X\",\"hash\":\"0x%016llX\"}\n",
                             image, static_cast<unsigned long long>(h));
                std::fflush(stderr);
            }
            a.hashes.erase(known);
        }
        return;
    }

    // Two call sites have a bit each and all others share the third. fetch_or returns the earlier
    // bits, so each class is logged the first time it appears.
    const uint32_t caller_class = callsite == 0x8003396C ? 1u : callsite == 0x800353F4 ? 2u : 4u;
    if ((a.callers.fetch_or(caller_class) & caller_class) == 0) {
        std::fprintf(stdout,
                     "{\"event\":\"prompt_atlas_renderer\",\"renderer\":\"0x%08X\",\"caller\":\"0x%08X\",\"image\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\"}\n",
                     callsite, static_cast<uint32_t>(ctx->gpr[31]), image, static_cast<uint32_t>(ctx->gpr[6]),
                     static_cast<uint32_t>(ctx->gpr[7]));
        std::fflush(stdout);
    }

    if (h == pristine_digest) {
        read_guest_bytes(rdram, image, a.pristine.data(), a.pristine.size());
        a.pristine_saved = true;
    } else if (!a.pristine_saved) {
        return;
    }

    const ControllerView* view = controller_view();
    if (view == nullptr) return;
    const int family = view->family();
    const std::array<int32_t, 4> faces = faces_of(*view);
    if (h != pristine_digest && known != a.hashes.end() && known->second.family == family &&
        known->second.confirm == faces[0] && known->second.cancel == faces[1]) {
        return;  // already drawn for this controller: composing again would give the same bytes
    }
    const std::array<uint8_t, kPromptImageBytes> composed = compose_prompt_atlas(a.pristine.data(), family, faces[0], faces[1]);
    const uint64_t n = fnv1a64(composed.data(), composed.size());
    // The composed image can equal the one in place: family 1 with confirm face 0 and cancel face
    // 1 copies both cells onto themselves. Then nothing is written or logged.
    if (n != h) {
        write_guest_bytes(rdram, image, composed.data(), composed.size());
        std::fprintf(stdout,
                     "{\"event\":\"prompt_atlas_updated\",\"image\":\"0x%08X\",\"family\":\"%s\",\"confirm\":\"%s\","
                     "\"cancel\":\"%s\"}\n",
                     image, controller_family_name(family), face_label(*view, family, faces[0]),
                     face_label(*view, family, faces[1]));
        std::fflush(stdout);
    }
    // Stored even when nothing was written. The digest is what guest_fnv should find on the next
    // call, which is how the hook knows its own drawing again.
    a.hashes[image] = DrawnAtlas{n, family, faces[0], faces[1]};
}

void vantorelium_prompt_marks_reset_hook(uint8_t*, recomp_context*) { thread_prompt_marks() = {}; }

// Handles the two label characters at 0x800EF294 and 0x800EF295 by changing the register that
// holds the character; the text in guest memory stays as it is. Any other source or register is
// left alone.
void vantorelium_prompt_glyph_hook(uint8_t*, recomp_context* ctx, uint32_t reg) {
    const uint32_t source = static_cast<uint32_t>(ctx->gpr[16]);
    if (source != 0x800EF294 && source != 0x800EF295) return;
    if (reg != 25 && reg != 15) return;
    const ControllerView* view = controller_view();
    if (view == nullptr) return;
    const MagicLabelChars chars = magic_label_chars(view->family(), view->magic());
    const char c = source == 0x800EF294 ? chars.c0 : chars.c1;
    ctx->gpr[reg] = static_cast<uint8_t>(c);
}

void vantorelium_prompt_mark_hook(uint8_t* rdram, recomp_context* ctx, uint32_t destination) {
    const ControllerView* view = controller_view();
    if (view == nullptr) return;
    const uint32_t source = static_cast<uint32_t>(ctx->gpr[16]);
    int kind = prompt_kind_for_address(source);
    // A label that was replaced by plain characters needs no special font. Kind 0 is still passed
    // on below, because it removes an old mark when the destination address is used again.
    if (kind == 3 && !magic_label_chars(view->family(), view->magic()).keep) kind = 0;
    if (!set_prompt_mark(thread_prompt_marks(), destination, static_cast<uint32_t>(kind))) {
        fatal_training_prompt("too_many_prompt_marks", source);
    }
    if (kind != 0 && mem_read_u8(rdram, guest_addr(source)) != static_cast<uint8_t>('A' + kind - 1)) {
        fatal_training_prompt("source_character_changed", source);
    }
}

// Runs for a character about to be drawn. The sum of the two stack words is its address, looked up
// among the destinations that the mark hook recorded on this same thread; an unmarked character
// keeps the game's font.
void vantorelium_training_font_hook(uint8_t* rdram, recomp_context* ctx) {
    const int64_t sp = ctx->gpr[29];
    const uint32_t t = mem_read_u32(rdram, sp + 0x50) + mem_read_u32(rdram, sp + 0x3C);
    const uint32_t kind = find_prompt_mark(thread_prompt_marks(), t);
    if (kind == 0) return;
    // Marks are kept by address alone, so this catches a buffer that was overwritten after the
    // letter was marked.
    if (mem_read_u8(rdram, guest_addr(t)) != static_cast<uint8_t>('A' + kind - 1)) {
        fatal_training_prompt("copied_character_changed", t);
    }
    const PromptDigests digests = prompt_digests();
    if (digests.font_a == 0 || digests.font_b == 0) {
        // A build without the game's font digests cannot recognise its fonts: the game's own
        // letters stay.
        if (!unconfigured_fonts_reported.exchange(true)) {
            std::fputs("{\"event\":\"training_font_digests_unset\",\"action\":\"keep_game_font\"}\n", stderr);
            std::fflush(stderr);
        }
        return;
    }
    const ControllerView* view = controller_view();
    if (view == nullptr) return;
    const uint32_t f = static_cast<uint32_t>(ctx->gpr[5]);
    if (f < 0x80000000u || f > kFontImageHighest) fatal_training_prompt("font_address_out_of_range", f);
    FontDigests& digests_seen = thread_font_digests();
    const uint64_t s = digests_seen.of(rdram, f);
    if (s != digests.font_a && s != digests.font_b) {
        probe_training_font(rdram, f, s);
        fatal_training_prompt("font_identity_mismatch", f);
    }
    const int family = view->family();
    const std::array<int32_t, 4> faces = faces_of(*view);
    int face;
    if (kind == 3) {
        // The mark was made while magic was 4 to 7. A binding changed between copying and drawing
        // would give no valid face, so it ends the run.
        face = view->magic() - 4;
        if (face < 0 || face > 3) fatal_training_prompt("magic_binding_changed_during_render", t);
    } else {
        face = faces[kind == 1 ? 0 : 1];
    }
    const FontIdentity identity = font_identity(s, family, face);
    if (!identity.valid) fatal_training_prompt("invalid_font_or_binding", static_cast<uint32_t>(face));
    // Each slot has a fixed place in guest memory, one font size after the other from
    // kFontVariantBase.
    const uint32_t v = kFontVariantBase + static_cast<uint32_t>(kFontImageBytes) * static_cast<uint32_t>(identity.slot);
    FontVariantTable& variants = font_variants();
    // Built on the first use of a slot and shared by later draws with the same font, family and
    // face.
    if (!variants.made[identity.slot]) {
        std::vector<uint8_t> font(kFontImageBytes);
        read_guest_bytes(rdram, f, font.data(), font.size());
        std::vector<uint8_t> variant(kFontImageBytes);
        const bool font_b = s == digests.font_b && s != digests.font_a;
        if (!build_font_variant(font, variant, family, face, font_b ? 20 : 7, font_b ? 2 : 1)) {
            fatal_training_prompt("font_copy_failed", f);
        }
        write_guest_bytes(rdram, v, variant.data(), variant.size());
        // Looks at the original again after the write, which would show a variant area overlapping
        // the game's font.
        if (digests_seen.of(rdram, f) != s) fatal_training_prompt("original_font_mutated", f);
        const uint64_t copy_hash = fnv1a64(variant.data(), variant.size());
        variants.hashes[identity.slot] = copy_hash;
        variants.made[identity.slot] = true;
        std::fprintf(stdout,
                     "{\"event\":\"training_font_variant\",\"family\":\"%s\",\"button\":\"%s\",\"guest\":\"0x%08X\","
                     "\"source_hash\":\"0x%016llX\",\"original_untouched\":true,\"copy_hash\":\"0x%016llX\"}\n",
                     controller_family_name(family), face_label(*view, family, face), v,
                     static_cast<unsigned long long>(s), static_cast<unsigned long long>(copy_hash));
        std::fflush(stdout);
    }
    // Checked on every marked character, not just after building, so a later write over the
    // variant is caught before it is drawn. FontDigests keeps this cheap by comparing bytes while
    // they are unchanged.
    if (digests_seen.of(rdram, v) != variants.hashes[identity.slot]) {
        fatal_training_prompt("font_variant_mutated", v);
    }
    // Only the font argument is redirected; the letter in the text stays 'A', 'B' or 'C', and the
    // variant shows the button in that cell.
    ctx->gpr[5] = guest_addr(v);
}

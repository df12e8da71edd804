/*
 * Makes temporary edits to a display list in guest memory and undoes them later. Each patch
 * function scans a bounded window of 8-byte commands, changes what matches and returns a record;
 * the matching restore function uses that record to put the old contents back. The flat-shade
 * patch rotates triangle indices, the medal patch clears vertex bytes, and the aspect patch
 * diverts the list through a rebuilt copy in scratch memory. The last two find the medal strip
 * through the same filtered scan, and a failed check leaves guest memory unchanged.
 */
#include "port/dl_patches.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VANTORELIUM_SCAN_SSE2 1
#endif

namespace vantorelium {
namespace {

constexpr uint32_t kEndOfList = 0xB8000000;
constexpr uint32_t kMedalTextureW0 = 0xFD10002B, kMedalTextureW1 = 0x80195DC0;
constexpr uint32_t kMedalModeW0 = 0xB900031D, kMedalModeW1 = 0x00504240;
constexpr uint32_t kMedalCombineW0 = 0xFC121824, kMedalCombineW1 = 0xFF33FFFF;
constexpr uint32_t kQuadLoad = 0x04300040;
constexpr uint32_t kTriangle = 0xBF000000;
constexpr uint32_t kFirstTriangle = 0x01000A14;
// This is what patch_flat_shade_triangles makes of kFirstTriangle: flag 1 with indices 00, 0A, 14
// becomes flag 0 with 0A, 14, 00.
constexpr uint32_t kFirstTriangleRotated = 0x000A1400;
constexpr uint32_t kSecondTriangle = 0x000A141E;
constexpr uint32_t kBranch = 0x06010000;
constexpr int kRunQuads = 14;
constexpr uint32_t kRunBytes = 0x380;  // fourteen quads of four 16-byte vertices
constexpr int kQuadStep = 703;
constexpr int kTexStep = 2752;

uint32_t word_at(const uint8_t* rdram, uint64_t offset) {
    uint32_t v;
    std::memcpy(&v, rdram + offset, 4);
    return v;
}
void put_word(uint8_t* rdram, uint64_t offset, uint32_t v) { std::memcpy(rdram + offset, &v, 4); }

// A guest signed halfword at image offset `offset` (guest order).
int16_t guest_half(const uint8_t* bytes, uint64_t offset) {
    uint16_t v;
    // Guest memory is held as 32-bit words in host order, so the two halfwords of a word are
    // swapped: guest offset 0 is read at 2, and 2 at 0.
    std::memcpy(&v, bytes + (offset ^ 2), 2);
    return static_cast<int16_t>(v);
}

bool kseg_top(uint32_t address) {
    const uint32_t top = address >> 24;
    return top == 0x80 || top == 0xA0;
}

struct Window {
    uint64_t start = 0;
    uint64_t end = 0;
    bool valid = false;
};

// The window ends at the smallest of the list size, the scan limit and the end of the image.
// Testing `start` first keeps the subtraction from wrapping.
Window scan_window(const uint8_t* rdram, size_t image_size, uint64_t start, uint32_t list_size) {
    if (rdram == nullptr || start >= image_size) return {};
    const uint64_t length = std::min<uint64_t>({list_size, kPatchScanWindow, image_size - start});
    return {start, start + length, true};
}

// Calls `visit(offset, w0, w1)` for the commands of the window in order until it returns false.
// Only commands that `candidates` may pick are visited; it looks at four commands at a time
// (their first words, then their second words) and returns one bit per command, lowest first.
// Commands it leaves out must be ones the visitor would pass over.
template <typename Candidates, typename Visit>
[[gnu::always_inline]] inline void scan_commands(const uint8_t* rdram, const Window& w, Candidates candidates, Visit visit) {
    // The tail loop, and the whole scan without SSE2, visits commands unfiltered, so a visitor
    // must test both words itself and treat the filter only as a saving of time.
    uint64_t o = w.start;
#ifdef VANTORELIUM_SCAN_SSE2
    for (; o + 32 <= w.end; o += 32) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rdram + o)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rdram + o + 16)));
        // Each load holds two commands as w0, w1, w0, w1. Picking the even lanes of both gathers
        // four first words, and the odd lanes four second words, still in list order.
        const __m128i w0s = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i w1s = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        // Each turn clears the lowest set bit, so visits stay in list order. Bit 2, for example,
        // is the command at o + 16.
        for (int mask = _mm_movemask_ps(_mm_castsi128_ps(candidates(w0s, w1s))); mask != 0; mask &= mask - 1) {
            const uint64_t at = o + 8 * static_cast<uint64_t>(std::countr_zero(static_cast<unsigned>(mask)));
            if (!visit(at, word_at(rdram, at), word_at(rdram, at + 4))) return;
        }
    }
#else
    (void)candidates;
#endif
    for (; o + 8 <= w.end; o += 8) {
        if (!visit(o, word_at(rdram, o), word_at(rdram, o + 4))) return;
    }
}

#ifdef VANTORELIUM_SCAN_SSE2
[[gnu::always_inline]] inline __m128i lanes_equal(__m128i words, uint32_t value) {
    return _mm_cmpeq_epi32(words, _mm_set1_epi32(static_cast<int>(value)));
}
[[gnu::always_inline]] inline __m128i lanes_bits(__m128i words, uint32_t mask) {
    return _mm_and_si128(words, _mm_set1_epi32(static_cast<int>(mask)));
}

// Every command the medal strip's scans act on. The strip's triangles are told apart from
// others by the bits that their three second words (first, first rotated, second) share.
static_assert(((kFirstTriangle | kFirstTriangleRotated | kSecondTriangle) & 0xFEF5E1E1) == 0);
[[gnu::always_inline]] inline __m128i medal_candidates(__m128i w0s, __m128i w1s) {
    const __m128i state = _mm_or_si128(_mm_or_si128(lanes_equal(w0s, kMedalTextureW0), lanes_equal(w0s, kMedalModeW0)),
                                       lanes_equal(w0s, kMedalCombineW0));
    const __m128i control = _mm_or_si128(lanes_equal(w0s, kEndOfList), lanes_equal(w0s, kQuadLoad));
    // The three second words OR together to 0x010A1E1E, and the mask is its complement, so one
    // test lets all three through. A few other triangles can pass as well; the visitors compare
    // the full word.
    const __m128i strip_triangle = _mm_and_si128(lanes_equal(w0s, kTriangle), lanes_equal(lanes_bits(w1s, 0xFEF5E1E1), 0));
    return _mm_or_si128(_mm_or_si128(state, control), strip_triangle);
}
#else
// Stands in for the filter so that callers pass the same name in both builds; scan_commands
// ignores it here.
inline int medal_candidates(int, int) { return 0; }
#endif

// The three state commands that announce the medal strip.
struct StickyFlags {
    bool texture = false, mode = false, combine = false;
    void see(uint32_t w0, uint32_t w1) {
        if (w0 == kMedalTextureW0 && w1 == kMedalTextureW1) texture = true;
        if (w0 == kMedalModeW0 && w1 == kMedalModeW1) mode = true;
        if (w0 == kMedalCombineW0 && w1 == kMedalCombineW1) combine = true;
    }
    bool all() const { return texture && mode && combine; }
};

// The ranges are half-open, so two that merely touch do not overlap.
bool overlaps(uint64_t a, uint64_t a_end, uint64_t b, uint64_t b_end) { return a < b_end && b < a_end; }

}  // namespace

// Moves the vertex named by the triangle's flag to the front and sets the flag to 0. The rotation
// is cyclic, so the winding is kept. Flag 0 already names the first vertex, and such triangles are
// skipped. Without a valid window the record keeps a null `rdram` and restoring does nothing.
FlatShadePatch patch_flat_shade_triangles(uint8_t* rdram, size_t image_size, uint32_t list_address, uint32_t list_size) {
    FlatShadePatch patch;
    const Window w = scan_window(rdram, image_size, list_address & 0x3FFFFFF, list_size);
    if (!w.valid) return patch;
    patch.rdram = rdram;
    for (uint64_t o = w.start; o + 8 <= w.end; o += 8) {
        const uint32_t w0 = word_at(rdram, o);
        if ((w0 >> 24) == 0xB8) break;
        if ((w0 >> 24) != 0xBF) continue;
        const uint32_t w1 = word_at(rdram, o + 4);
        const uint32_t flag = w1 >> 24, a = (w1 >> 16) & 0xFF, b = (w1 >> 8) & 0xFF, c = w1 & 0xFF;
        uint32_t rotated;
        if (flag == 1) {
            rotated = b << 16 | c << 8 | a;
        } else if (flag == 2) {
            rotated = c << 16 | a << 8 | b;
        } else {
            continue;
        }
        // The word written is recorded along with the old one, so the restore can tell whether the
        // list has been rewritten since.
        patch.changes.push_back({o + 4, w1, rotated});
        put_word(rdram, o + 4, rotated);
    }
    return patch;
}

// Clears the last byte, the alpha, of three vertices in each quad of a matching strip. Only the
// unrotated first triangle counts here, so a strip that patch_flat_shade_triangles has already
// rotated does not match.
MenuMedalPatch patch_menu_medals(uint8_t* rdram, size_t image_size, uint32_t list_address, uint32_t list_size) {
    MenuMedalPatch patch;
    const Window w = scan_window(rdram, image_size, list_address & 0x3FFFFFF, list_size);
    if (!w.valid) return patch;
    patch.rdram = rdram;

    struct Quad {
        uint32_t address;
        bool first = false, second = false;
    };
    std::vector<Quad> quads;
    StickyFlags flags;
    scan_commands(rdram, w, medal_candidates, [&](uint64_t, uint32_t w0, uint32_t w1) __attribute__((always_inline)) {
        if (w0 == kEndOfList) return false;
        // Quads count only after the mode and combine commands have been seen. The texture command
        // may come later, since it is checked once the scan is over.
        if (flags.mode && flags.combine && w0 == kQuadLoad) {
            quads.push_back({w1});
        } else if (!quads.empty() && w0 == kTriangle) {
            if (w1 == kFirstTriangle) quads.back().first = true;
            else if (w1 == kSecondTriangle && quads.back().first) quads.back().second = true;
        }
        flags.see(w0, w1);
        return true;
    });
    if (!flags.all() || quads.size() < kRunQuads) return patch;

    for (size_t k = 0; k + kRunQuads <= quads.size();) {
        const uint32_t a = quads[k].address;
        const uint64_t p = a & 0xFFFFFF;
        // Comparing `p` with the size first keeps the subtraction from wrapping.
        bool run = kseg_top(a) && p <= image_size && image_size - p >= kRunBytes;
        for (int j = 0; run && j < kRunQuads; ++j) {
            const Quad& q = quads[k + j];
            // The quads of a run must lie back to back, 64 bytes apart, with both triangles drawn
            // from each.
            run = q.address == a + 64u * j && q.first && q.second;
        }
        if (!run) {
            ++k;
            continue;
        }
        for (int q = 0; q < kRunQuads; ++q) {
            // Vertex 1 keeps its value: it is index 0A, the vertex that the flags of both
            // triangles name.
            for (int v : {0, 2, 3}) {
                // Byte 15 of the 16-byte vertex is reached with ^ 3 because bytes within a word
                // are reversed: guest byte 15 of a vertex lies at host byte 12.
                const uint64_t at = (p + 64u * q + 16u * v + 15) ^ 3;
                if (rdram[at] == 0) continue;
                patch.changes.push_back({at, rdram[at]});
                rdram[at] = 0;
            }
        }
        // Skipping the whole run lets the search find further strips behind it.
        k += kRunQuads;
    }
    return patch;
}

// Adds shifted copies of the strip's quads where a wider picture shows them. The strip is rebuilt
// in scratch memory with the copies in place, and its first command becomes a branch there. Guest
// memory is written only at the end, after every check has passed.
AspectPatch patch_aspect_geometry(uint8_t* rdram, size_t image_size, uint32_t list_address, uint32_t list_size,
                                  float aspect_ratio, uint32_t scratch_address, uint32_t scratch_size) {
    AspectPatch none;
    // Only ratios just above 4:3 and up to 4 go on; the finite test also stops NaN.
    if (rdram == nullptr || !std::isfinite(aspect_ratio) || !(aspect_ratio > 1.3343334f) || aspect_ratio > 4.0f) return none;
    if (!kseg_top(list_address) || !kseg_top(scratch_address)) return none;
    if (list_address % 8 != 0 || scratch_address % 16 != 0) return none;
    const uint64_t d = list_address & 0xFFFFFF, s = scratch_address & 0xFFFFFF;
    if (d >= image_size || s >= image_size || scratch_size > image_size - s) return none;
    const Window w = scan_window(rdram, image_size, d, list_size);
    // The rebuilt list overwrites the scratch area, so the area must not hold commands that are
    // still being read.
    if (!w.valid || overlaps(w.start, w.end, s, s + scratch_size)) return none;

    struct Quad {
        uint32_t address;
        // Offsets of the quad's three commands in the image; 0 means not seen.
        uint64_t load = 0, first = 0, second = 0;
    };
    std::vector<Quad> quads;
    StickyFlags flags;
    scan_commands(rdram, w, medal_candidates, [&](uint64_t o, uint32_t w0, uint32_t w1) __attribute__((always_inline)) {
        if (w0 == kEndOfList) return false;
        if (flags.mode && flags.combine && w0 == kQuadLoad) {
            quads.push_back({w1, o});
        } else if (!quads.empty() && w0 == kTriangle) {
            Quad& q = quads.back();
            // Either form of the first triangle is accepted, so this works before or after the
            // flat-shade patch. The second must follow directly, because the copies later read the
            // first at `o` - 8.
            if (w1 == kFirstTriangle || w1 == kFirstTriangleRotated) q.first = o;
            else if (w1 == kSecondTriangle && q.first != 0 && o == q.first + 8) q.second = o;
        }
        flags.see(w0, w1);
        return true;
    });
    if (!flags.all() || quads.size() < kRunQuads) return none;

    // The one run of fourteen quads laid out as the strip is.
    size_t run_start = 0;
    bool found = false;
    // `k` advances by one even after a match, so overlapping runs count as two: fifteen fitting
    // quads in a row are refused.
    for (size_t k = 0; k + kRunQuads <= quads.size(); ++k) {
        const uint32_t a = quads[k].address;
        const uint64_t p = a & 0xFFFFFF;
        bool run = kseg_top(a) && a % 16 == 0 && p < image_size && image_size - p >= kRunBytes &&
                   !overlaps(p, p + kRunBytes, s, s + scratch_size);
        for (int j = 0; run && j < kRunQuads; ++j) {
            const Quad& q = quads[k + j];
            if (q.address != a + 64u * j || q.second == 0) {
                run = false;
                break;
            }
            const uint64_t quad = p + 64u * j;
            const int x0 = guest_half(rdram, quad), y0 = guest_half(rdram, quad + 2);
            for (int n = 0; run && n < 4; ++n) {
                const uint64_t v = quad + 16u * n;
                // Each quad must be a 703-unit square at depth -4000 with the full texture across
                // it. Vertex 3, for example, must be at x0 + 703, y0 + 703 with texture
                // coordinates 2752 and 0.
                run = guest_half(rdram, v) == x0 + (n % 2) * kQuadStep &&
                      guest_half(rdram, v + 2) == y0 + (n / 2) * kQuadStep && guest_half(rdram, v + 4) == -4000 &&
                      guest_half(rdram, v + 8) == (n % 2) * kTexStep &&
                      guest_half(rdram, v + 10) == kTexStep - (n / 2) * kTexStep;
            }
            if (run && j < kRunQuads - 1 && !(q.second < quads[k + j + 1].load)) run = false;
        }
        if (!run) continue;
        if (found) return none;  // two candidate runs: leave the list alone
        found = true;
        run_start = k;
    }
    if (!found) return none;

    // The rebuilt list: the strip's own commands, each quad followed by its visible shifted copies.
    const float u = std::tan(0.39269909f) * 4500.0f * aspect_ratio;
    const uint64_t start = quads[run_start].load;
    const uint64_t end = quads[run_start + kRunQuads - 1].second + 8;
    struct Copy {
        // An index into `list`, not a pointer, because the list still grows. The word it names
        // stays 0 until the copy's place is known.
        size_t address_word;
        uint64_t quad;
        int shift;
    };
    std::vector<uint32_t> list;
    std::vector<Copy> copies;
    list.reserve((end - start) / 4 + 6 * 2 * kRunQuads + 2);
    int next_quad = 0;
    for (uint64_t o = start; o < end; o += 8) {
        list.push_back(word_at(rdram, o));
        list.push_back(word_at(rdram, o + 4));
        if (next_quad < kRunQuads && o == quads[run_start + next_quad].second) {
            const uint64_t quad = (quads[run_start + next_quad].address & 0xFFFFFF);
            const int e = guest_half(rdram, quad);
            for (int f : {-6080, 6080}) {
                // `u` is half the visible width, so a copy is kept if any of it lies between -u
                // and u. At 16:9 `u` is about 3314: a quad at x = 2500 gets a copy at -3580, which
                // reaches -2877 and shows, but none at 8580.
                if (static_cast<float>(e + f) < u && static_cast<float>(e + f + kQuadStep) > -u) {
                    // The triangle words are taken from the list itself, so a rotated first
                    // triangle stays rotated in the copy.
                    list.insert(list.end(), {kQuadLoad, 0, kTriangle, word_at(rdram, o - 4), kTriangle, word_at(rdram, o + 4)});
                    // Six words were just added, so size - 5 is the second word of the load, its
                    // address.
                    copies.push_back({list.size() - 5, quad, f});
                }
            }
            ++next_quad;
        }
    }
    if (copies.empty()) return none;
    list.push_back(kBranch);
    // The list ends by branching back to the command after the strip, so the rest of the guest's
    // list runs as before.
    list.push_back(static_cast<uint32_t>(end) | 0x80000000u);
    // Rounds up to 16 bytes so that the vertices behind the list stay aligned: 102 words are 408
    // bytes and give 416.
    const uint64_t l = (list.size() * 4 + 15) / 16 * 16;
    const uint64_t total = l + 64 * copies.size();
    if (total > scratch_size) return none;

    std::vector<uint8_t> assembled(total, 0);
    for (size_t c = 0; c < copies.size(); ++c) {
        const uint64_t at = l + 64 * c;
        // The vertices are copied as they stand now, including bytes that patch_menu_medals has
        // already cleared.
        std::memcpy(&assembled[at], rdram + copies[c].quad, 64);
        for (int n = 0; n < 4; ++n) {
            const uint64_t x_at = (at + 16u * n) ^ 2;
            uint16_t x;
            std::memcpy(&x, &assembled[x_at], 2);
            // The sum wraps in 16 bits, which gives the right signed value: 2500 - 6080 is stored
            // as 61956 and reads back as -3580.
            x = static_cast<uint16_t>(x + copies[c].shift);
            std::memcpy(&assembled[x_at], &x, 2);
        }
        list[copies[c].address_word] = static_cast<uint32_t>(s + at) | (scratch_address & 0xFF000000u);
    }
    std::memcpy(assembled.data(), list.data(), list.size() * 4);

    AspectPatch patch;
    patch.rdram = rdram;
    patch.start = start;
    patch.w0 = word_at(rdram, start);
    patch.w1 = word_at(rdram, start + 4);
    patch.branch_w1 = scratch_address;
    patch.scratch = s;
    // The old scratch contents must be saved before the copy below replaces them.
    patch.saved.assign(rdram + s, rdram + s + total);
    std::memcpy(rdram + s, assembled.data(), total);
    // One overwritten command is enough: the branch skips the original strip, and the rebuilt list
    // repeats the load that stood here.
    put_word(rdram, start, kBranch);
    put_word(rdram, start + 4, scratch_address);
    return patch;
}

void restore_flat_shade_triangles(FlatShadePatch& patch) {
    if (patch.rdram != nullptr) {
        for (const FlatShadePatch::Change& c : patch.changes) {
            // A word that no longer holds the patched value has been rewritten since and is left
            // alone. Clearing the changes makes a second call harmless.
            if (word_at(patch.rdram, c.offset) == c.after) put_word(patch.rdram, c.offset, c.before);
        }
    }
    patch.changes.clear();
}

void restore_menu_medals(MenuMedalPatch& patch) {
    if (patch.rdram != nullptr) {
        for (const MenuMedalPatch::Change& c : patch.changes) {
            // Only nonzero bytes were recorded, so a byte that is no longer 0 has been written
            // since and keeps its new value.
            if (patch.rdram[c.offset] == 0) patch.rdram[c.offset] = c.before;
        }
    }
    patch.changes.clear();
}

void restore_aspect_geometry(AspectPatch& patch) {
    // A null `rdram` marks a patch that was never made or is already undone, so repeated calls do
    // nothing.
    if (patch.rdram == nullptr) return;
    if (word_at(patch.rdram, patch.start) == kBranch) put_word(patch.rdram, patch.start, patch.w0);
    if (word_at(patch.rdram, patch.start + 4) == patch.branch_w1) put_word(patch.rdram, patch.start + 4, patch.w1);
    // The scratch area lies above the console's 8 MiB and belongs to the port.
    std::memcpy(patch.rdram + patch.scratch, patch.saved.data(), patch.saved.size());
    patch.saved.clear();
    patch.saved.shrink_to_fit();
    patch.rdram = nullptr;
}

}  // namespace vantorelium

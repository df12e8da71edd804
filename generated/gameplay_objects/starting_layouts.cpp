// The starting layout of a round: the colour sets, the kind-9 floor and the arrangement chosen by
// game mode or stage theme (floor groups, pillars, patterns, ramp palette 4). a0 = stage record,
// a1..a3 = x0, y0, x1, stack words 1 = y1, 3 = ramp index; no result.
#include "generated/gameplay_objects/objects_kit.h"
#include "runtime/fatal.h"

using namespace gameplay;
using namespace gameplay::objects;

namespace {

// Builds the opening field of a round by calling guest routines that place pieces, blocks and
// graphics. func_8008EEA4 unpacks the register and stack arguments, passes on three colour
// indices, lays the kind-9 floor unless the theme is 9, and then picks an arrangement by game
// mode; five modes hand over to theme_layout, which picks again by theme. The helpers in Layout
// turn groups, pillars and loads into guest calls, and the larger arrangements are built from
// them. Pitch, enable flags and layer count come from the stage record, while patterns and colour
// tables sit at fixed guest addresses.
constexpr int64_t kStartingLayoutsBlockGraphicsArchive = 0x7B55B0;
constexpr uint32_t kStartingLayoutsColourIndices[3] = {0x801309F0, 0x80130A1C, 0x80130A24};
constexpr uint32_t kStartingLayoutsKind9Record = 0x80135AD0;
constexpr uint32_t kKind10To13Records[4] = {0x80136238, 0x801369E8, 0x80137158, 0x80137908};
constexpr uint32_t kKind31Record = 0x8013D590;
constexpr uint32_t kKind38Record = 0x8013DD10;
constexpr uint32_t kKind3Base = 0x80132E50;
constexpr uint32_t kStartingLayoutsRgbScratch = 0x80130A28;
constexpr uint32_t kPalette4 = 0x80131528;
constexpr uint32_t kStartingLayoutsSlotsB = 0x8013A870;
constexpr uint32_t kTheme5PaletteEntries = 0x800E6C40;
constexpr uint32_t kTheme5TextureBases = 0x800E6C60;
constexpr uint32_t kTheme5Patterns = 0x800E6B6C;
constexpr uint32_t kTheme9Patterns = 0x800E8F7C;
constexpr uint32_t kTheme9CodeRecords = 0x800E6BAC;
constexpr uint32_t kStartingLayoutsRampColours = 0x800E6BE4;
constexpr uint32_t kLaidFlag = 0x8016153A;
constexpr uint32_t kFallbackCounter = 0x8016153E;
// Far beyond the redraws a real floor needs (about 100 positions are reachable, at most three refuse).
constexpr int kMaxRedraws = 100000;

// Bundles guest memory, call context and stage address for the helpers. It keeps no copy of guest
// data, so a field changed by a call is seen at the next read.
struct Layout {
    uint8_t* rdram;
    recomp_context* ctx;
    int64_t stage;

    int64_t field(int16_t offset) const { return lh(rdram, addiu(stage, offset)); }
    int64_t kind(int k) const { return kind_record(rdram, k); }
    int64_t random(int64_t n) const { return call(rdram, ctx, func_80081E90, n); }
    void floor_piece(int64_t record, int64_t x, int64_t y) const {
        call(rdram, ctx, func_8008B830, record, h16(x), h16(y), 0);
    }
    // The four pieces lie 3 apart on x but 2 apart on y: for (5, 5) they go to (5, 7), (8, 7), (5,
    // 5) and (8, 5).
    void group5(int64_t x, int64_t y) const {
        floor_piece(kind(14), x, y + 2);
        floor_piece(kind(15), x + 3, y + 2);
        floor_piece(kind(16), x, y);
        floor_piece(kind(17), x + 3, y);
    }
    void group4(int64_t x, int64_t y) const {
        floor_piece(kind(10), x, y);
        floor_piece(kind(11), x + 2, y);
        floor_piece(kind(12), x, y + 2);
        floor_piece(kind(13), x + 2, y + 2);
    }
    // A column of kind-2 blocks capped by a kind-5 block above the cell (u + 1, v + 1), recorded
    // in the play record's list.
    void pillar(int64_t u, int64_t v) const {
        // With 3 layers, kind-2 blocks fill layers 1 to 3, the cap lands on layer 4 and the height
        // is 4 * 256 + 128 = 1152. With 0 layers only the cap is placed, on layer 1.
        const int64_t layers = field(0xC);
        for (int64_t z = 1; z <= layers; ++z) {
            call(rdram, ctx, func_8008D34C, kind(2), h16(u), h16(v), z);
        }
        call(rdram, ctx, func_8008D34C, kind(5), h16(u), h16(v), h16(layers + 1));
        const int64_t height = h16((layers + 1) * 256 + 128);
        call(rdram, ctx, func_800C04B8, h16((u + 1) * 256), h16((v + 1) * 256), height, height);
    }
    // Passes on the colour index first, then lays 16 by 16 = 256 pieces at the even positions 0 to
    // 30, whatever rectangle the caller was given.
    void kind10_floor(int64_t colour_index) const {
        call(rdram, ctx, func_8008A06C, colour_index);
        for (int64_t x = 0; x <= 30; x += 2) {
            for (int64_t y = 0; y <= 30; y += 2) {
                floor_piece(g(kKind10To13Records[0]), x, y);
            }
        }
    }
    void load(int64_t destination, int64_t entry) const {
        call(rdram, ctx, func_8002ACDC, kStartingLayoutsBlockGraphicsArchive, destination, entry);
    }
};

// Walks the rectangle in steps of the stage's pitch and lays at most one group per position. The
// end test is strict: from 0 to 32 with pitch 8, x takes 0, 8 and 16, since 24 is not below 32 -
// 8.
void grid_of_groups(const Layout& l, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    uint8_t* rdram = l.rdram;
    auto pitch = [&] {
        const int64_t p = l.field(0xE6);
        if (p < 1) {
            // A pitch below 1 would never end the grid; no stage of the game has one.
            fatal_unsupported("func_8008EEA4", 0x8008EEA4, 0, "layout-pitch-below-one");
        }
        return p;
    };
    auto lay = [&](int64_t group, int64_t x, int64_t y) {
        if (group == 0) {
            l.floor_piece(l.kind(8), x + 1, y + 1);
        } else if (group == 1) {
            l.group4(x, y);
        } else {
            l.group5(x, y);
        }
    };
    for (int64_t x = x0; x < x1 - l.field(0xE6); x = h16(x + pitch())) {
        for (int64_t y = y0; y < y1 - l.field(0xE6); y = h16(y + pitch())) {
            // The loop headers read the pitch unchecked, so this call stops a bad value before
            // anything is laid.
            pitch();
            sh(rdram, g(kLaidFlag), 0);
            // The enable flags are the halfwords at 0xE0, 0xE2 and 0xE4, directly before the pitch
            // at 0xE6, so the group number must stay within 0 to 2.
            const int64_t group = l.random(3);
            if (l.field(static_cast<int16_t>(0xE0 + 2 * group)) != 0) {
                lay(group, x, y);
                sh(rdram, g(kLaidFlag), 1);
            }
            if (lh(rdram, g(kLaidFlag)) == 0) {
                // When the drawn group is disabled, the lowest enabled one takes its place: with
                // groups 1 and 2 enabled, a draw of 0 lays group 1. Storing 3 ends the loop, and
                // the increment then leaves 4 in the guest counter. With no group enabled the
                // position stays empty.
                for (sh(rdram, g(kFallbackCounter), 0); lh(rdram, g(kFallbackCounter)) < 3;
                     sh(rdram, g(kFallbackCounter), lh(rdram, g(kFallbackCounter)) + 1)) {
                    const int64_t k = lh(rdram, g(kFallbackCounter));
                    if (l.field(static_cast<int16_t>(0xE0 + 2 * k)) != 0) {
                        lay(k, x, y);
                        sh(rdram, g(kFallbackCounter), 3);
                    }
                }
            }
        }
    }
}

// Picks a 32 by 32 code map, prepares palette 4 and twelve graphics slots, then acts on each
// non-zero code. Stage variants 2 to 5 add their draw to 0, 2, 4 and 6; other values draw over
// eight.
void pattern_of_codes(const Layout& l, int64_t ramp_index) {
    uint8_t* rdram = l.rdram;
    recomp_context* ctx = l.ctx;
    const int64_t variant = l.field(0xF8);
    int64_t n;
    switch (variant) {
        case 2: n = l.random(1); break;
        case 3: n = l.random(1) + 2; break;
        case 4: n = l.random(1) + 4; break;
        case 5: n = l.random(1) + 6; break;
        default: n = l.random(8); break;
    }
    const int64_t pattern = lw(rdram, addu(g(kTheme9Patterns), sll(n, 2)));
    const int64_t code12_count = addiu(current_record(rdram), 0x2B6B);
    // Cleared before the walk, because each code 12 adds one to whatever is stored here.
    sb(rdram, code12_count, 0);
    // A ramp takes six bytes, passed on as two triples: index 2 starts at byte 12, giving bytes 12
    // to 14 and 15 to 17.
    const int64_t ramp = addu(g(kStartingLayoutsRampColours), mult(ramp_index, 6).lo);
    auto byte = [&](int16_t k) { return lbu(rdram, addiu(ramp, k)); };
    call_with_stack(rdram, ctx, func_800820D0, {g(kStartingLayoutsRgbScratch), byte(0), byte(1), byte(2)}, {byte(3), byte(4), byte(5), 256});
    call(rdram, ctx, func_80082E68, g(kStartingLayoutsRgbScratch), g(kPalette4));
    for (int i = 0; i < 12; ++i) {
        l.load(g(kStartingLayoutsSlotsB + 256 * i), 552 + i);
    }
    for (int64_t y = 0; y < 32; ++y) {
        for (int64_t x = 0; x < 32; ++x) {
            const int64_t code = lb(rdram, addu(pattern, 32 * y + x));
            if (code == 0) {
                continue;
            }
            if (code == 12) {
                call(rdram, ctx, func_8008B830, lw(rdram, g(kTheme9CodeRecords + 4 * 12)), x, y, 0);
                sb(rdram, code12_count, lbu(rdram, code12_count) + 1);
            } else if (code == 13) {
                // The pillar's cap belongs to (u + 1, v + 1), so taking 1 off both centres it on
                // the cell holding the code.
                l.pillar(x - 1, y - 1);
            } else {
                call(rdram, ctx, func_8008DA90, lw(rdram, addu(g(kTheme9CodeRecords), sll(code, 2))), x, y, 0);
            }
        }
    }
    // Stands in for the floor that func_8008EEA4 skips for theme 9. It follows the pattern, uses
    // another routine and starts at 0, 3, 6 where the usual floor has 1, 4, 7.
    for (int64_t x = 0; x <= 30; x += 3) {
        for (int64_t y = 0; y <= 30; y += 3) {
            call(rdram, ctx, func_8008DA90, g(kStartingLayoutsKind9Record), x, y, 0);
        }
    }
}

// Lays the arrangement of one theme. Themes 1, 2 and 7 place relative to the rectangle, the others
// use fixed field coordinates or lay nothing, and the ramp index matters to theme 9 alone.
void theme_layout(const Layout& l, int64_t theme, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t ramp_index) {
    uint8_t* rdram = l.rdram;
    recomp_context* ctx = l.ctx;
    const int64_t w = h16(x1 - x0);
    const int64_t h = h16(y1 - y0);
    // The theme is checked against the eleven cases before the jump.
    if (static_cast<uint32_t>(theme - 1) >= 11) {
        return;
    }
    switch (theme) {
        case 1:
            grid_of_groups(l, x0, y0, x1, y1);
            break;
        case 2: {
            // The range is cut by 5 to leave room for the group: width 32 draws over 27. The draws
            // are separate statements because C++ does not fix the evaluation order of function
            // arguments.
            const int64_t x = h16(x0 + l.random(w - 5));
            const int64_t y = h16(y0 + l.random(h - 5));
            l.pillar(x + 2, y + 2);
            l.group5(x, y);
            for (int i = 0; i < 4; ++i) {
                const int64_t px = h16(x0 + l.random(w));
                const int64_t py = h16(y0 + l.random(h));
                l.pillar(px, py);
            }
            break;
        }
        case 3:
        case 8:
            l.kind10_floor(lh(rdram, g(kStartingLayoutsColourIndices[1])));
            break;
        case 4: {
            const int64_t a = l.random(16);
            const int64_t b = l.random(16);
            int64_t x = (a + l.random(10)) & 31;
            int64_t y = (b + l.random(10)) & 31;
            for (const uint32_t record : kKind10To13Records) {
                int redraws = 0;
                // x and y carry over from the previous record, so a later record first tries the
                // position just used and moves on only when the routine returns 0. The redraw
                // count restarts for each record.
                while (call(rdram, ctx, func_80093188, g(record), x, y, 0) == 0) {
                    if (++redraws > kMaxRedraws) {
                        fatal_unsupported("func_8008EEA4", 0x8008EEA4, 0, "layout-no-free-position");
                    }
                    x = (a + l.random(10)) & 31;
                    y = (b + l.random(10)) & 31;
                }
                l.pillar(x, y);
                l.floor_piece(g(record), x, y);
            }
            break;
        }
        case 5: {
            // One draw indexes the palette, graphics and pattern tables alike, so their entries
            // must stay in step.
            const int64_t r = l.random(16);
            l.load(g(kStartingLayoutsRgbScratch), lh(rdram, addu(g(kTheme5PaletteEntries), sll(r, 1))));
            call(rdram, ctx, func_80082E68, g(kStartingLayoutsRgbScratch), g(kPalette4));
            const int64_t base = lh(rdram, addu(g(kTheme5TextureBases), sll(r, 1)));
            for (int i = 0; i < 8; ++i) {
                l.load(g(kStartingLayoutsSlotsB + 256 * i), base + i);
            }
            const int64_t pattern = lw(rdram, addu(g(kTheme5Patterns), sll(r, 2)));
            for (int64_t y = 0; y < 16; ++y) {
                for (int64_t x = 0; x < 16; ++x) {
                    // Codes are halfwords in rows of 16: (3, 2) lies at byte 2 * 35 = 70. Code 1
                    // lays kind 18 and gets a pillar as well.
                    const int64_t code = lh(rdram, addu(pattern, 2 * (16 * y + x)));
                    if (code != 0) {
                        l.floor_piece(l.kind(static_cast<int>(17 + code)), x, y);
                        if (code == 1) {
                            l.pillar(x, y);
                        }
                    }
                }
            }
            break;
        }
        case 6:
            break;
        case 7:
            for (int i = 0; i < 5; ++i) {
                const int64_t x = h16(x0 + l.random(w));
                const int64_t y = h16(y0 + l.random(h));
                // The layer is one above the stage's layer count, level with a pillar's cap.
                call_with_stack(rdram, ctx, func_8008DE44, {g(kKind38Record), x, y, h16(l.field(0xC) + 1)}, {0});
            }
            break;
        case 9:
            pattern_of_codes(l, ramp_index);
            break;
        default: {  // 10 and 11
            const int64_t x = l.random(22) + 5;
            const int64_t y = l.random(22) + 5;
            l.group5(x, y);
            // Both themes repeat the kind-31 record on layers 1 to 6; theme 11 adds a second call
            // per layer, one cell further on both axes.
            for (int64_t z = 1; z <= 6; ++z) {
                call(rdram, ctx, func_8008BB24, g(kKind31Record), x + 1, y + 1, z);
                if (theme == 11) {
                    call(rdram, ctx, func_80093400, x + 2, y + 2, z, lh(rdram, g(kKind3Base)));
                }
            }
            break;
        }
    }
}

}  // namespace

// Lays the starting layout of the round on the current player's field.
void func_8008EEA4(uint8_t* rdram, recomp_context* ctx) {
    const Layout l{rdram, ctx, ctx->gpr[reg::a0]};
    const int64_t x0 = arg16(ctx, 1);
    const int64_t y0 = arg16(ctx, 2);
    const int64_t x1 = arg16(ctx, 3);
    const int64_t y1 = h16(stack_word(rdram, ctx, 1));
    const int64_t ramp_index = h16(stack_word(rdram, ctx, 3));
    call(rdram, ctx, func_80089DF4, lh(rdram, g(kStartingLayoutsColourIndices[0])));
    call(rdram, ctx, func_80089EC8, lh(rdram, g(kStartingLayoutsColourIndices[1])));
    call(rdram, ctx, func_8008A120, lh(rdram, g(kStartingLayoutsColourIndices[2])));
    const int64_t theme = lh(rdram, g(guest_globals::kStageTheme));
    // The theme is tested before the mode, so theme 9 skips this floor even in modes that do not
    // reach pattern_of_codes.
    if (theme != 9) {
        for (int64_t i = 0; i <= 10; ++i) {
            for (int64_t j = 0; j <= 10; ++j) {
                l.floor_piece(l.kind(9), 1 + 3 * i, 1 + 3 * j);
            }
        }
    }
    switch (lh(rdram, g(guest_globals::kGameMode))) {
        case 2:
        case 3:
        case 11:
            // From 0 to 32, x runs 0, 3, up to 27, which puts ten pieces at 1, 4, up to 28.
            for (int64_t x = x0; x < x1 - 3; x = h16(x + 3)) {
                for (int64_t y = y0; y < y1 - 3; y = h16(y + 3)) {
                    l.floor_piece(l.kind(8), x + 1, y + 1);
                }
            }
            break;
        case 6:
        case 7:
            l.kind10_floor(lh(rdram, g(kStartingLayoutsColourIndices[1])));
            break;
        case 1:
        case 5:
        case 9:
        case 10:
        case 12:
            theme_layout(l, theme, x0, y0, x1, y1, ramp_index);
            break;
        default:
            break;
    }
}

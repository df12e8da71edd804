/*
 * Draws the open PC page into the game's own display list. The hook takes a copy of the page,
 * works out which part of the frame's buffer may be used, and has a build function turn the copy
 * into lists of rectangles and texts, which emits nothing yet. The rectangles then become fill
 * commands and the texts go through the game's own text routine, so text lies on top. The pool
 * limits must be set before the first command, and a broken limit or odd guest state ends the
 * program instead of drawing on. Guest routines run on a copy of the registers, which leaves the
 * caller's as they were.
 */
#include "port/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "generated/guest_globals.h"
#include "port/controller_view.h"
#include "port/menu_translations.h"
#include "port/ui_tags.h"
#include "runtime/fatal.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

namespace vantorelium {

namespace {

using namespace overlay_colour;
using namespace guest_globals;

constexpr int32_t kScreenWidth = 320;
constexpr int32_t kScreenHeight = 240;
// In thousandths, so 500 draws the font at half size.
constexpr int32_t kTextScale = 500;
constexpr int64_t kScratchBelowStack = 512;
constexpr int16_t kTextScratch = 64;
// One less than 64 for the terminator, so the string takes at most scratch + 64 to scratch + 127.
constexpr size_t kLongestText = 63;
constexpr uint32_t kGlyphWidths = 0x80102D0C;  // slot 0's width of character c at + 2c
constexpr uint32_t kUiAnchorMenu = 3;

// Display-list words of the passes.
constexpr uint32_t kPipeSync = 0xE7000000;
constexpr uint32_t kTextureFilterPoint = 0xBA000C02;
constexpr uint32_t kCycleTypeWord = 0xBA001402;
constexpr uint32_t kCycleTypeFill = 0x00300000;
constexpr uint32_t kRenderModeWord = 0xB900031D;
constexpr uint32_t kScissorWord = 0xED000000;
// Right and bottom edge in quarter pixels: 320 * 4 = 0x500 in the upper field, 240 * 4 = 0x3C0 in
// the lower.
constexpr uint32_t kScissorFullScreen = 0x005003C0;
constexpr uint32_t kFillColour = 0xF7000000;
constexpr uint32_t kFillRect = 0xF6000000;
constexpr uint32_t kTexRectOpcode = 0xE4;

// The end is exclusive. Both start at 0, so pool_has_room refuses everything until
// set_overlay_pool has run, and being thread_local they must be set on the thread that draws.
thread_local uint32_t t_pool_start = 0;
thread_local uint32_t t_pool_end = 0;

// i * d / n to the nearest integer, halves away from zero.
int32_t rounded_step(int32_t i, int32_t d, int32_t n) {
    // n must be above zero. Adding half the divisor rounds the result: i = 1, d = 5, n = 2 gives
    // (10 + 2) / 4 = 3, and d = -5 gives -3, so a mirrored line takes mirrored steps.
    const int64_t a = static_cast<int64_t>(i) * d;
    const int64_t magnitude = (2 * std::llabs(a) + n) / (2 * static_cast<int64_t>(n));
    return static_cast<int32_t>(a < 0 ? -magnitude : magnitude);
}

std::vector<OverlayPoint> triangle(OverlayPoint a, OverlayPoint b, OverlayPoint c) { return {a, b, c}; }

std::string upper(std::string text) {
    uppercase_text(text);
    return text;
}

bool english() { return menu_language() == 0; }

std::string button_name(int32_t family, int32_t button) {
    // An index outside 0 to 7 shows as "?" and does not reach view_button_label.
    return upper(button >= 0 && button <= 7 ? view_button_label(family, static_cast<unsigned>(button)) : "?");
}

// The prompt "<button of slot> <action>", the button in `family`'s own words.
std::string prompt(int32_t family, const Settings& settings, size_t slot, std::string_view action) {
    return button_name(family, settings.bindings[slot] + 4) + " " + translate_text(action);
}

uint32_t head(const uint8_t* rdram) { return static_cast<uint32_t>(lw(rdram, guest_addr(kDisplayListHead))); }

bool pool_has_room(uint32_t at, uint32_t bytes) {
    // The head must lie on an 8-byte command boundary. It is compared with the end before the
    // subtraction, which could otherwise wrap round to a huge unsigned size.
    return (at & 7) == 0 && at >= t_pool_start && at < t_pool_end && t_pool_end - at >= bytes;
}

// A copy of the caller's registers whose stack pointer leaves 512 bytes of scratch below the
// game's, with a0 at the display-list head.
recomp_context local_context(const recomp_context* ctx) {
    recomp_context local = *ctx;
    // Arguments and strings written for a guest routine land in this gap and not in the stack
    // frame of the game code that called the hook.
    local.gpr[reg::sp] = ctx->gpr[reg::sp] - kScratchBelowStack;
    local.gpr[reg::a0] = guest_addr(kDisplayListHead);
    return local;
}

int32_t glyph_width_sum(const uint8_t* rdram, int32_t slot, std::string_view text) {
    int32_t sum = 0;
    // The slots lie 136 bytes apart. In slot 0 the letter A, code 65, reads the halfword at
    // kGlyphWidths + 130.
    const uint32_t widths = kGlyphWidths + 136u * static_cast<uint32_t>(slot);
    for (char c : text) sum += static_cast<int32_t>(lh(rdram, guest_addr(widths + 2u * static_cast<uint8_t>(c))));
    return sum;
}

uint32_t fill_colour(int32_t colour) {
    // Keeps the top five bits of each channel, sets the lowest bit and repeats the 16-bit pixel,
    // since a fill word covers two pixels. 0xFF8000 gives 31, 16 and 0, so 0xFC01 and then
    // 0xFC01FC01.
    const uint32_t r = (static_cast<uint32_t>(colour) >> 19) & 0x1F;
    const uint32_t g = (static_cast<uint32_t>(colour) >> 11) & 0x1F;
    const uint32_t b = (static_cast<uint32_t>(colour) >> 3) & 0x1F;
    const uint32_t c = r << 11 | g << 6 | b << 1 | 1;
    return c << 16 | c;
}

void emit_rectangles(uint8_t* rdram, const std::vector<OverlayRect>& rects) {
    emit_overlay_command(rdram, kPipeSync, 0);
    emit_overlay_command(rdram, kCycleTypeWord, kCycleTypeFill);
    emit_overlay_command(rdram, kRenderModeWord, 0);
    emit_overlay_command(rdram, kScissorWord, kScissorFullScreen);
    // Empty at first, so the first rectangle sets its colour; a run of one colour then shares a
    // single colour command.
    std::optional<int32_t> previous;
    for (const OverlayRect& r : rects) {
        if (previous != r.colour) {
            emit_overlay_command(rdram, kPipeSync, 0);
            emit_overlay_command(rdram, kFillColour, fill_colour(r.colour));
            previous = r.colour;
        }
        // Fill mode includes the right and bottom edges, hence the - 1: x = 183 with width 4 ends
        // at pixel 186, stored as 744. add_rect has clipped the values to the screen, so they fit
        // the 12-bit fields.
        const uint32_t right = static_cast<uint32_t>(r.x + r.width - 1) * 4;
        const uint32_t bottom = static_cast<uint32_t>(r.y + r.height - 1) * 4;
        emit_overlay_command(rdram, kFillRect | right << 12 | bottom,
                             static_cast<uint32_t>(r.x) * 4 << 12 | static_cast<uint32_t>(r.y) * 4);
    }
    emit_overlay_command(rdram, kPipeSync, 0);
}

void call_render_state_block(uint8_t* rdram, const recomp_context* ctx) {
    recomp_context local = local_context(ctx);
    func_800335F0(rdram, &local);
}

void draw_pad_picture(uint8_t* rdram, const recomp_context* ctx) {
    const auto& picture = controls_pad_picture();
    for (size_t i = 0; i < picture.size(); i += 4) {
        uint32_t word = 0;
        // Bytes enter the word highest first, the guest's big-endian order, and bytes past the end
        // of the picture count as zero.
        for (size_t b = 0; b < 4; ++b) word = word << 8 | (i + b < picture.size() ? picture[i + b] : 0);
        sw(rdram, guest_addr(kPadPictureAddress + static_cast<uint32_t>(i)), word);
    }
    emit_overlay_command(rdram, kTextureFilterPoint, 0);
    // The guest routine appends its commands without asking the pool, so 32768 bytes are demanded
    // beforehand.
    require_overlay_pool(rdram, 0x8000);
    recomp_context local = local_context(ctx);
    local.gpr[reg::a1] = guest_addr(kPadPictureAddress);
    local.gpr[reg::a2] = 29;
    local.gpr[reg::a3] = 50;
    // Arguments five to eight travel on the stack, from sp + 0x10 upwards.
    for (int16_t offset = 0x10; offset <= 0x1C; offset = static_cast<int16_t>(offset + 4)) {
        sw(rdram, local.gpr[reg::sp] + offset, 255);
    }
    func_8003396C(rdram, &local);
}

// The display-list pool of this frame: the rest of the buffer the frame is built in, less the
// room of the diagnostic text the game's frame code draws behind the overlay.
void establish_pool(const uint8_t* rdram) {
    const uint32_t record = static_cast<uint32_t>(lw(rdram, guest_addr(kCurrentFrameRecord)));
    const uint32_t b0 = static_cast<uint32_t>(lw(rdram, guest_addr(kDisplayListBuffer0)));
    const uint32_t b1 = static_cast<uint32_t>(lw(rdram, guest_addr(kDisplayListBuffer1)));
    // The ranges are checked before `record` serves as an address for the next read.
    if (record < 0x80000000u || record > 0x807FE714u || b0 < 0x80000000u || b1 <= b0 || b1 > 0x80800000u) {
        fatal_controls_view("guest menu pool descriptor");
    }
    const uint32_t start = static_cast<uint32_t>(lw(rdram, guest_addr(record + kFrameDisplayListOffset)));
    // The frame must start at one of two adjacent buffers of the fixed size, and both must end
    // within the 8 MB of guest memory.
    if ((start != b0 && start != b1) || b1 - b0 != kDisplayListBufferBytes ||
        static_cast<uint64_t>(b1) + kDisplayListBufferBytes > 0x80800000u) {
        fatal_controls_view("guest menu pool allocation");
    }
    // The pool begins at the buffer's start and not at the current head, so a head that lies
    // before this buffer is refused as well.
    set_overlay_pool(start, start + kDisplayListBufferBytes - overlay_footer_reserve(rdram));
}

}  // namespace

// ---- primitives -----------------------------------------------------------------------------

void OverlayDrawList::add_rect(int32_t x, int32_t y, int32_t width, int32_t height, int32_t colour) {
    // Clips instead of refusing: x = -2 with width 5 becomes x = 0 with width 3, and a rectangle
    // wholly off the screen adds nothing.
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = std::min(x + width, kScreenWidth), y1 = std::min(y + height, kScreenHeight);
    if (x1 <= x0 || y1 <= y0) return;
    rects.push_back({x0, y0, x1 - x0, y1 - y0, colour});
}

void OverlayDrawList::add_line(OverlayPoint from, OverlayPoint to, int32_t colour, int32_t thickness) {
    const int32_t dx = to.x - from.x, dy = to.y - from.y;
    // The longer side sets the number of steps, so neighbouring squares touch and the line has no
    // gaps.
    const int32_t n = std::max(std::abs(dx), std::abs(dy));
    // A line of no length would divide by zero in rounded_step.
    if (n == 0) {
        add_rect(from.x, from.y, thickness, thickness, colour);
        return;
    }
    // Both ends are included, so the panel's top edge from x = 26 to 294 costs 269 rectangles, and
    // as many commands in the pool.
    for (int32_t i = 0; i <= n; ++i) {
        add_rect(from.x + rounded_step(i, dx, n), from.y + rounded_step(i, dy, n), thickness, thickness, colour);
    }
}

// Fills row by row between pairs of edge crossings. The triangle (27, 51), (32, 55), (27, 59)
// crosses row 53 at 27 and 29 and gets 3 pixels there; on row 55 it crosses at 27 and 32 and gets
// 6.
void OverlayDrawList::add_polygon(const std::vector<OverlayPoint>& points, int32_t colour) {
    if (points.empty()) return;
    int32_t top = points[0].y, bottom = points[0].y;
    for (const OverlayPoint& p : points) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    std::vector<int32_t> crossings;
    for (int32_t y = top; y <= bottom; ++y) {
        crossings.clear();
        for (size_t j = 0; j < points.size(); ++j) {
            const OverlayPoint& a = points[j];
            const OverlayPoint& b = points[(j + 1) % points.size()];
            // An edge owns its upper end but not its lower one, so a corner where the outline runs
            // on downwards counts once. A horizontal edge never matches, which keeps the divisor
            // below from being zero. The lowest row of a shape stays empty for the same reason.
            if ((y >= a.y && y < b.y) || (y >= b.y && y < a.y)) {
                crossings.push_back(a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y));
            }
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            add_rect(crossings[k], y, crossings[k + 1] + 1 - crossings[k], 1, colour);
        }
    }
}

// The box includes x1 and y1: the right-hand arms end on x1 and the lower ones on y1.
void OverlayDrawList::add_corner_brackets(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    add_rect(x0, y0, 4, 2, kGold);
    add_rect(x0, y1 - 1, 4, 2, kGold);
    add_rect(x1 - 3, y0, 4, 2, kGold);
    add_rect(x1 - 3, y1 - 1, 4, 2, kGold);
    add_rect(x0, y0, 2, 4, kGold);
    add_rect(x0, y1 - 3, 2, 4, kGold);
    add_rect(x1 - 1, y0, 2, 4, kGold);
    add_rect(x1 - 1, y1 - 3, 2, 4, kGold);
}

// The text must not be empty and must fit max_width at half size, or layout_overlay_text ends the
// program. A max_width of 0 turns the width test off.
void OverlayDrawList::add_text(int32_t x, int32_t y, std::string text, int32_t colour, int32_t max_width) {
    texts.push_back({x, y, 0, colour, std::move(text), max_width, kTextScale});
}

void uppercase_text(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

void add_panel_frame(OverlayDrawList& list, std::string_view title) {
    // A rectangle with its corners cut by 6 pixels; the modulo below joins the last point to the
    // first.
    constexpr std::array<OverlayPoint, 8> kOutline = {
        {{26, 22}, {294, 22}, {300, 28}, {300, 208}, {294, 214}, {26, 214}, {20, 208}, {20, 28}}};
    for (size_t i = 0; i < kOutline.size(); ++i) {
        const OverlayPoint a = kOutline[i], b = kOutline[(i + 1) % kOutline.size()];
        // The slate shadow of an edge goes in before its cream line, so the cream covers it where
        // the two overlap.
        list.add_line({a.x + 1, a.y + 1}, {b.x + 1, b.y + 1}, kSlate, 1);
        list.add_line(a, b, kCream, 1);
    }
    list.add_line({28, 44}, {292, 44}, kSlate, 1);
    list.add_line({28, 195}, {292, 195}, kSlate, 1);
    list.add_text(31, 30, translate_text(title), kCyan, 100);
}

void add_button(OverlayDrawList& list, int32_t x, int32_t width, std::string_view label, bool selected,
                const TextMeasure& measure) {
    std::string text = translate_text(label);
    if (selected) {
        // Without a measuring function the brackets span the layout width instead of the text.
        const int32_t m = measure ? measure(text) : width;
        list.add_corner_brackets(x - 4, 197, x + m + 4, 211);
    }
    list.add_text(x, 200, std::move(text), selected ? kWhite : kCream, width);
}

// ---- the pages ------------------------------------------------------------------------------

OverlayDrawList build_graphics_view(const GraphicsEditor& editor, int32_t prompt_family, const TextMeasure& measure) {
    OverlayDrawList list;
    add_panel_frame(list, "GRAPHICS");
    const std::vector<std::string> labels = editor.row_labels();
    // With too few labels the page stays an empty frame, as the loop below indexes them without a
    // check.
    if (labels.size() < 9) return list;
    for (int32_t i = 0; i < 7; ++i) {
        // The rows are 19 pixels apart, from y = 55 to y = 169.
        const int32_t y = 55 + 19 * i;
        const bool selected = editor.row == i;
        list.add_text(35, y - 4, translate_text(labels[static_cast<size_t>(i)]), selected ? kWhite : kCream, 136);
        list.add_text(188, y - 4, translate_text(editor.value_text(i)), selected ? kWhite : kGold, 102);
        if (selected) {
            list.add_corner_brackets(183, y - 7, 297, y + 7);
            list.add_polygon(triangle({27, y - 4}, {32, y}, {27, y + 4}), kGold);
            list.add_polygon(triangle({179, y - 4}, {174, y}, {179, y + 4}), kGold);
            list.add_polygon(triangle({290, y - 4}, {295, y}, {290, y + 4}), kGold);
        }
    }
    if (editor.confirm) {
        add_button(list, 35, 72, "APPLY", editor.row == kRowApply, measure);
        add_button(list, 119, 73, "DISCARD", editor.row == kRowBack, measure);
        add_button(list, 205, 89, "KEEP EDITING", editor.row == kRowKeepEditing, measure);
    } else {
        add_button(list, 139, 73, "APPLY", editor.row == kRowApply, measure);
        // Translations of BACK may need more room, so other languages start 27 pixels further left
        // and may be 72 pixels wide.
        add_button(list, english() ? 249 : 222, english() ? 36 : 72, "BACK", editor.row == kRowBack, measure);
    }
    const std::string status = editor.status_text();
    int32_t colour = kCyan;
    // Judged on the status before translation, so the comparisons hold in whatever language is
    // shown.
    if (status.find("FAILED") != std::string::npos) {
        colour = kOrange;
    } else if (editor.has_changes() || status == "APPLIES AFTER RESTART" || status == "SAVED RESTART REQUIRED") {
        colour = kGold;
    }
    list.add_text(31, 183, translate_text(status), colour, 250);
    const Settings& settings = editor.working;
    // Rows 0 to 6 hold values that left and right change; on the buttons below them the prompt
    // names the select button.
    list.add_text(31, 222,
                  editor.row <= 6 ? translate_text("LEFT RIGHT CHANGE") : prompt(prompt_family, settings, 0, "SELECT"),
                  kGold, 168);
    list.add_text(206, 222, prompt(prompt_family, settings, 1, "BACK"), kGold, 92);
    return list;
}

OverlayDrawList build_controls_view(const ControlsView& view, int32_t prompt_family) {
    OverlayDrawList list;
    add_panel_frame(list, "CONTROLS");
    // The layout on show and the device in use can differ: labels and help follow `layout`, the
    // prompts at the foot follow `prompt_family`.
    const int32_t layout = view.layout_family();
    const bool layout_selected = view.row == kControlsRowLayout;
    list.add_text(155, 30, translate_text("LAYOUT"), layout_selected ? kWhite : kCream, 42);
    list.add_text(209, 30, view.layout_text(), layout_selected ? kWhite : kGold, 72);
    if (layout_selected) {
        list.add_corner_brackets(205, 27, 282, 41);
        list.add_polygon(triangle({200, 30}, {195, 34}, {200, 38}), kGold);
        list.add_polygon(triangle({286, 30}, {291, 34}, {286, 38}), kGold);
    }

    constexpr std::array<const char*, 4> kActions = {"DROP SELECT", "SLIDE BACK", "RESTART PUZZLE", "MAGIC"};
    const std::array<std::string, 4> buttons = view.binding_labels(layout);
    for (int32_t i = 1; i <= 4; ++i) {
        // The four rows have their tops at 54, 79, 104 and 129.
        const int32_t e = 54 + 25 * (i - 1);
        const bool selected = view.row == i;
        list.add_text(149, e + 3, translate_text(kActions[static_cast<size_t>(i - 1)]), selected ? kWhite : kCream, 87);
        list.add_text(240, e + 3, upper(buttons[static_cast<size_t>(i - 1)]), selected ? kWhite : kGold, 54);
        if (selected) {
            list.add_corner_brackets(236, e, 296, e + 14);
            list.add_polygon(triangle({139, e + 3}, {144, e + 7}, {139, e + 11}), kGold);
        }
    }

    const int32_t button = view.action_button(view.row);
    // A value outside 0 to 7 gets no leader line; the test also guards the array index.
    if (button >= 0 && button <= 7) {
        const OverlayPoint pt = kPadLeaderPoints[static_cast<size_t>(button)];
        // Dots 5 pixels apart run right along y = 47 towards x = 140, then down to the top of the
        // arrow beside the row: for row 1 the limit is 25 + 32 = 57, which is its e + 3.
        for (int32_t x = pt.x; x < 140; x += 5) list.add_rect(x, 47, 1, 1, kSlate);
        for (int32_t y = 47; y < 25 * view.row + 32; y += 5) list.add_rect(140, y, 1, 1, kSlate);
        list.add_line(pt, {pt.x, 47}, kSlate, 1);
        for (int32_t j = -3; j <= 3; ++j) {
            // Half the width of a disc of radius 3: j = 0 gives 3, 1 and 2 give 2, and 3 gives 0,
            // so the rows are 7, 5, 5 and 1 pixels wide.
            const int32_t k = static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(9 - j * j))));
            list.add_rect(pt.x - k, pt.y + j, 2 * k + 1, 1, kGold);
        }
    }

    const auto help = [&](int32_t y, std::string_view label, std::string value) {
        list.add_text(32, y, translate_text(label), kCream, 43);
        // An empty value must not become a text, since layout_overlay_text ends the program on a
        // width of zero.
        if (!value.empty()) list.add_text(78, y, std::move(value), kGold, 65);
    };
    help(148, "ZOOM IN", button_name(layout, 2));
    help(160, "ZOOM OUT", button_name(layout, 3));
    help(172, "MOVE", layout == 0 ? translate_text("ARROWS") : "D-PAD");
    if (layout == 3) {
        // The value stays empty to leave room for a plus sign made of two bars that cross at (81,
        // 187), with the word to its right.
        help(184, "PAUSE", "");
        list.add_rect(78, 187, 7, 1, kGold);
        list.add_rect(81, 184, 1, 7, kGold);
        list.add_text(89, 184, "PLUS", kGold, 64);
    } else {
        help(184, "PAUSE", layout == 0 ? "ENTER" : layout == 2 ? "OPTIONS" : "MENU");
    }

    add_button(list, 35, english() ? 64 : 73, "DEFAULTS", view.row == kControlsRowDefaults, nullptr);
    add_button(list, 139, english() ? 52 : 72, "DISCARD", view.row == kControlsRowDiscard, nullptr);
    add_button(list, english() ? 249 : 222, english() ? 36 : 72, "APPLY", view.row == kControlsRowApply, nullptr);

    const std::string status = view.status_text();
    int32_t colour = kCyan;
    if (status.find("FAILED") != std::string::npos || status.find("MUST DIFFER") != std::string::npos) {
        colour = kOrange;
    } else if (view.has_changes()) {
        colour = kGold;
    }
    const std::string shown = translate_text(status);
    // Past 19 characters the text breaks at the last space at index 19 or before, so the first
    // line has at most 19 characters and the space is dropped. Without such a space it stays on
    // one line.
    const size_t split = shown.size() > 19 ? shown.find_last_of(' ', 19) : std::string::npos;
    if (split != std::string::npos) {
        list.add_text(149, 174, shown.substr(0, split), colour, 150);
        list.add_text(149, 184, shown.substr(split + 1), colour, 150);
    } else {
        list.add_text(149, 184, shown, colour, 150);
    }

    // The same bindings that route_to_controls reacts to, so the prompts name the buttons that
    // work at this moment.
    list.add_text(31, 223, prompt(prompt_family, view.in_force, 0, "SELECT"), kGold, 160);
    list.add_text(206, 223, prompt(prompt_family, view.in_force, 1, "BACK"), kGold, 92);
    return list;
}

// ---- display-list output ------------------------------------------------------------------

void fatal_controls_view(const char* reason) {
    claim_fatal_report();
    std::fprintf(stderr, "Controls view render error: %s\n", reason);
    // std::_Exit need not flush open streams, so both are flushed by hand first.
    std::fflush(stderr);
    std::fflush(stdout);
    // Does not return, and callers count on it: overlay_footer_reserve ends on such a call without
    // a return value.
    std::_Exit(70);
}

void set_overlay_pool(uint32_t start, uint32_t end) {
    t_pool_start = start;
    t_pool_end = end;
}

void emit_overlay_command(uint8_t* rdram, uint32_t w0, uint32_t w1) {
    const uint32_t at = head(rdram);
    if (!pool_has_room(at, 8)) fatal_controls_view("active display list pool capacity");
    if (at > 0x807FFFF7u) fatal_controls_view("display list bounds");
    sw(rdram, guest_addr(at), w0);
    sw(rdram, guest_addr(at + 4), w1);
    // The head moves once both words are in place, so the list never ends in half a command.
    sw(rdram, guest_addr(kDisplayListHead), at + 8);
}

// Checks for room without reserving it: the head stays put, and the result is what is left up to
// the pool's end.
uint32_t require_overlay_pool(const uint8_t* rdram, uint32_t bytes) {
    const uint32_t at = head(rdram);
    if (!pool_has_room(at, bytes)) fatal_controls_view("active display list pool capacity");
    return t_pool_end - at;
}

int32_t measure_overlay_text(const uint8_t* rdram, std::string_view text) {
    const int32_t sum = glyph_width_sum(rdram, 0, text);
    if (sum <= 0) fatal_controls_view("font metrics");
    // Half size, rounded up: a width sum of 41 measures 21 pixels.
    return (sum + 1) / 2;
}

// The bytes to keep free for the diagnostic text: 16 without one, otherwise 688 for each character
// plus 144, so 10 characters take 7024.
uint32_t overlay_footer_reserve(const uint8_t* rdram) {
    const uint32_t text = static_cast<uint32_t>(lw(rdram, guest_addr(kScreenDiagnosticText)));
    if (text == 0) return 16;
    // The upper limit leaves 128 bytes of guest memory, the most the loop below reads.
    if (text < 0x80000000u || text > 0x807FFF80u) fatal_controls_view("diagnostic text bounds");
    for (uint32_t length = 0; length < 128; ++length) {
        if (lbu(rdram, guest_addr(text + length)) == 0) return 688 * length + 144;
    }
    fatal_controls_view("diagnostic text length");
}

void layout_overlay_text(uint8_t* rdram, const recomp_context* ctx, const OverlayText& text) {
    recomp_context local = local_context(ctx);
    const int64_t scratch = local.gpr[reg::sp];
    if (text.text.size() > kLongestText) fatal_controls_view("text length");
    const int64_t string = scratch + kTextScratch;
    for (size_t i = 0; i < text.text.size(); ++i) {
        sb(rdram, string + static_cast<int64_t>(i), static_cast<uint8_t>(text.text[i]));
    }
    sb(rdram, string + static_cast<int64_t>(text.text.size()), 0);

    local.gpr[reg::a1] = text.font_slot;
    local.gpr[reg::a2] = text.x * 4;
    // Positions go to the guest routine in quarter pixels.
    local.gpr[reg::a3] = text.y * 4;
    const uint32_t colour = static_cast<uint32_t>(text.colour);
    // The string's address, the three colour channels and 255 are the fifth to ninth arguments, on
    // the stack below the string itself.
    sw(rdram, scratch + 0x10, string);
    sw(rdram, scratch + 0x14, (colour >> 16) & 0xFF);
    sw(rdram, scratch + 0x18, (colour >> 8) & 0xFF);
    sw(rdram, scratch + 0x1C, colour & 0xFF);
    sw(rdram, scratch + 0x20, 255);

    const int64_t sum = glyph_width_sum(rdram, text.font_slot, text.text);
    if (sum <= 0) fatal_controls_view("font metrics");
    // Compared in thousandths to avoid a rounding division, with one pixel of tolerance. For
    // max_width 36 at scale 500 a sum of 74 passes and 75 does not.
    if (text.max_width > 0 && sum * text.scale > (static_cast<int64_t>(text.max_width) + 1) * 1000) {
        fatal_controls_view("text exceeds layout width");
    }
    // 1024 is full size and the division rounds up, so 500 gives 2048. The range test refuses
    // scales above 1000 or below 32 and keeps the step within the signed halfword it is stored in.
    const int64_t step = text.scale > 0 ? (1024 * 1000 + text.scale - 1) / text.scale : 0;
    if (step < 1024 || step > 32767) fatal_controls_view("font scale");
    // The scale is a guest global that outlives this call, so the old value is put back at the
    // end.
    const int64_t saved_scale = lh(rdram, guest_addr(guest_globals::kTextScale));
    sh(rdram, guest_addr(guest_globals::kTextScale), step);

    const uint32_t first = head(rdram);
    // The text routine writes its commands without asking the pool, so 512 bytes for each
    // character are demanded up front.
    if (!pool_has_room(first, 512 * static_cast<uint32_t>(text.text.size()))) {
        fatal_controls_view("active display list pool capacity");
    }
    func_80038550(rdram, &local);

    // One pixel wider and one and a half taller, so the half-scale glyphs leave no gaps.
    for (uint32_t at = first; at < head(rdram); at += 8) {
        const uint32_t w0 = static_cast<uint32_t>(lw(rdram, guest_addr(at)));
        if (w0 >> 24 != kTexRectOpcode) continue;
        const uint32_t right = (w0 >> 12) & 0xFFF, bottom = w0 & 0xFFF;
        // The limits let an enlarged glyph reach the screen edge but not pass it: 0x4FC + 4 =
        // 0x500 is 320 pixels, 0x3BA + 6 = 0x3C0 is 240. The enlargement is made for half scale,
        // so another scale is refused.
        if (text.scale != kTextScale || right > 0x4FC || bottom > 0x3BA) fatal_controls_view("glyph rectangle bounds");
        sw(rdram, guest_addr(at), (w0 & 0xFF000000u) | (right + 4) << 12 | (bottom + 6));
    }
    sh(rdram, guest_addr(guest_globals::kTextScale), saved_scale);
}

}  // namespace vantorelium

using namespace vantorelium;

bool vantorelium_controls_view_hook(uint8_t* rdram, recomp_context* ctx) {
    // Call site 0 just clears away a closed graphics page, so that the snapshot below does not
    // bring one back to the screen.
    vantorelium_options_menu_hook(rdram, ctx, 0);
    const std::optional<ControlsView> controls = snapshot_controls_view();
    const std::optional<GraphicsEditor> graphics = controls ? std::nullopt : snapshot_graphics_menu();
    if (!controls && !graphics) return false;
    // A page belongs to the options menu, choice 3, with one of its items entered; in another
    // state there is nothing sensible to draw over.
    if (lh(rdram, guest_addr(guest_globals::kMenuChoice)) != 3 || lh(rdram, guest_addr(guest_globals::kGameTypeChoice)) < 0) {
        fatal_controls_view("unexpected guest menu state");
    }
    establish_pool(rdram);
    // Remembered before the first command, as the tag span at the end must cover the whole
    // overlay.
    const uint32_t first = head(rdram);
    require_overlay_pool(rdram, 96);
    call_render_state_block(rdram, ctx);

    OverlayDrawList list;
    if (controls) {
        // Goes in before the rectangles, so the leader line and its dot lie on top of the picture.
        draw_pad_picture(rdram, ctx);
        list = build_controls_view(*controls, controls->prompt_family());
    } else {
        list = build_graphics_view(*graphics, graphics_menu_prompt_family(),
                                   [rdram](std::string_view text) { return measure_overlay_text(rdram, text); });
    }
    emit_rectangles(rdram, list.rects);

    require_overlay_pool(rdram, 96);
    // emit_rectangles leaves fill mode on, so the render state is set up again before glyphs are
    // drawn.
    call_render_state_block(rdram, ctx);
    emit_overlay_command(rdram, kTextureFilterPoint, 0);
    for (const OverlayText& text : list.texts) layout_overlay_text(rdram, ctx, text);

    const uint32_t last = head(rdram);
    // The room demanded before the guest routines was an estimate; this tests where the head
    // really ended up.
    if (last < first || last > t_pool_end) fatal_controls_view("display list budget");
    register_ui_tag_span(rdram, first, last, kUiAnchorMenu);
    return true;
}

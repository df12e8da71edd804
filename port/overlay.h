// Drawing the open PC page into the game's own display list: a page builder turns a snapshot of
// the graphics page or the controls page into rectangles and texts on the game's 320 x 240
// screen, and the frame hook turns those into fill rectangles and calls of the game's scaled
// string routine inside the rest of the current display-list buffer. Any inconsistency ends the
// process (exit 70): a page is drawn whole or not at all.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "port/controls_view.h"
#include "port/graphics_menu.h"
#include "port/guest_hooks.h"

struct recomp_context;

namespace vantorelium {

namespace overlay_colour {
inline constexpr int32_t kWhite = 0xFFFFFF;
inline constexpr int32_t kCream = 0xF4F0DE;
inline constexpr int32_t kGold = 0xF4DA32;
inline constexpr int32_t kSlate = 0x4E6263;
inline constexpr int32_t kCyan = 0x49C8D6;
inline constexpr int32_t kOrange = 0xE6611E;
}  // namespace overlay_colour

struct OverlayRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t colour = 0;
    bool operator==(const OverlayRect&) const = default;
};

struct OverlayText {
    int32_t x = 0;
    int32_t y = 0;
    int32_t font_slot = 0;
    int32_t colour = 0;
    std::string text;
    int32_t max_width = 0;  // 0: none
    int32_t scale = 500;    // thousandths
    bool operator==(const OverlayText&) const = default;
};

struct OverlayPoint {
    int32_t x;
    int32_t y;
};

// Rectangles are clipped to the screen and dropped when empty; all are drawn before all texts.
struct OverlayDrawList {
    std::vector<OverlayRect> rects;
    std::vector<OverlayText> texts;

    void add_rect(int32_t x, int32_t y, int32_t width, int32_t height, int32_t colour);
    void add_line(OverlayPoint from, OverlayPoint to, int32_t colour, int32_t thickness);
    void add_polygon(const std::vector<OverlayPoint>& points, int32_t colour);
    void add_corner_brackets(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    void add_text(int32_t x, int32_t y, std::string text, int32_t colour, int32_t max_width);
};

// The width in pixels of a text at half scale; none means buttons use their fixed widths.
using TextMeasure = std::function<int32_t(std::string_view)>;

void uppercase_text(std::string& text);
void add_panel_frame(OverlayDrawList& list, std::string_view title);
void add_button(OverlayDrawList& list, int32_t x, int32_t width, std::string_view label, bool selected,
                const TextMeasure& measure);

OverlayDrawList build_graphics_view(const GraphicsEditor& editor, int32_t prompt_family, const TextMeasure& measure);
OverlayDrawList build_controls_view(const ControlsView& view, int32_t prompt_family);

// The controller picture of the controls page in the game's image format (112 x 84 RGBA 5551)
// and where each of the eight buttons sits on the screen when it is drawn at (29, 50).
inline constexpr size_t kPadPictureBytes = 18824;
inline constexpr uint32_t kPadPictureAddress = 0x80800000;
const std::array<uint8_t, kPadPictureBytes>& controls_pad_picture();
inline constexpr std::array<OverlayPoint, 8> kPadLeaderPoints = {
    {{58, 55}, {110, 55}, {58, 62}, {110, 62}, {112, 89}, {119, 82}, {104, 82}, {112, 74}}};

// ---- display-list output ------------------------------------------------------------------

[[noreturn]] void fatal_controls_view(const char* reason);

// The calling thread's pool for overlay commands, [start, end).
void set_overlay_pool(uint32_t start, uint32_t end);
void emit_overlay_command(uint8_t* rdram, uint32_t w0, uint32_t w1);
uint32_t require_overlay_pool(const uint8_t* rdram, uint32_t bytes);
// Draws one text through the game's scaled string routine, on a copy of `ctx`.
void layout_overlay_text(uint8_t* rdram, const recomp_context* ctx, const OverlayText& text);
// Width of a text at half scale in font slot 0.
int32_t measure_overlay_text(const uint8_t* rdram, std::string_view text);
// The room the game's frame code needs behind the overlay for its diagnostic text.
uint32_t overlay_footer_reserve(const uint8_t* rdram);

}  // namespace vantorelium

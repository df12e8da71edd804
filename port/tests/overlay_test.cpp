/*
 * Checks how the PC pages turn into rectangles and texts, and how those turn into display-list
 * commands in guest memory. The page tests build an OverlayDrawList straight from an editor or
 * view and compare its texts as strings. The hook tests open a page, draw it into an OverlayFrame
 * and read the commands back. Labels, language, open page and command pool are shared by the whole
 * process, so a test installs the labels before it builds a page. Errors that end the game are run
 * in a child process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "frontend/keyboard_bindings.h"
#include "generated/guest_globals.h"
#include "generated/testing/stand_ins.h"
#include "port/controller_view.h"
#include "port/menu_translations.h"
#include "port/overlay.h"
#include "port/tests/overlay_fixture.h"
#include "port/ui_tags.h"
#include "runtime/testing/child_process.h"

using namespace vantorelium;
using namespace vantorelium::testkit;
namespace gg = guest_globals;

namespace overlay_test {

namespace {

// Goes back to English rather than to the language set before, so scopes are not meant to be
// nested. The language is read when a page is built, which means a scope has to be alive during
// the build and not merely during the comparison.
class LanguageScope {
public:
    explicit LanguageScope(int language) { set_menu_language(language); }
    ~LanguageScope() { set_menu_language(0); }
};

// The front end's button names, as start-up hands them over.
void install_labels() {
    ControllerView view;
    // Fixed answers keep the expected texts stable: family 1, each slot on the face of the same
    // number, and magic on button 6. Only the label functions below go to the front end's real
    // names.
    view.family = [] { return int32_t{1}; };
    view.faces = [] { return std::array<int32_t, 4>{0, 1, 2, 3}; };
    view.magic = [] { return int32_t{6}; };
    view.button_label = [](int family, unsigned b) { return button_label(family, b); };
    view.face_button_label = [](int family, int face) { return face_button_label(family, face); };
    set_controller_view(view);
}

// Five pixels per character at half scale, as the test font draws.
int32_t five_per_character(std::string_view text) { return static_cast<int32_t>(text.size()) * 5; }

// Gives one line per text as "x,y RRGGBB text /field width", so a failed comparison can be read
// directly. The scale is not part of the line. A text of 63 characters, the longest that can be
// drawn, still fits the buffer.
std::vector<std::string> dump(const std::vector<OverlayText>& texts) {
    std::vector<std::string> out;
    for (const OverlayText& t : texts) {
        char line[128];
        std::snprintf(line, sizeof line, "%d,%d %06X %s /%d", t.x, t.y, static_cast<unsigned>(t.colour), t.text.c_str(),
                      t.max_width);
        out.emplace_back(line);
    }
    return out;
}

}  // namespace

// ---- primitives -----------------------------------------------------------------------------

TEST(OverlayPrimitives, RectanglesAreClippedToTheScreen) {
    OverlayDrawList list;
    // The right edge is -2 + 5 = 3 and the bottom edge -3 + 5 = 2, so what is left on screen is 3
    // by 2 pixels from the corner.
    list.add_rect(-2, -3, 5, 5, 1);
    // The screen is 320 by 240, which leaves 2 pixels each way.
    list.add_rect(318, 238, 10, 10, 2);
    list.add_rect(320, 10, 4, 4, 3);  // off screen
    list.add_rect(10, 10, 0, 4, 4);   // empty
    EXPECT_EQ(list.rects, (std::vector<OverlayRect>{{0, 0, 3, 2, 1}, {318, 238, 2, 2, 2}}));
}

TEST(OverlayPrimitives, LinesPolygonsAndBrackets) {
    OverlayDrawList line;
    // One dot per pixel of the longer axis with both ends included: x runs from 0 to 4 while y is
    // 0, 0.5, 1, 1.5 and 2, drawn at 0, 1, 1, 2 and 2.
    line.add_line({0, 0}, {4, 2}, 7, 1);  // steps of 0.5 round away from zero
    EXPECT_EQ(line.rects, (std::vector<OverlayRect>{{0, 0, 1, 1, 7}, {1, 1, 1, 1, 7}, {2, 1, 1, 1, 7},
                                                    {3, 2, 1, 1, 7}, {4, 2, 1, 1, 7}}));
    OverlayDrawList dot;
    // Start and end coincide, so there is no longer axis to step along; one dot of the given size
    // is still drawn.
    dot.add_line({5, 5}, {5, 5}, 7, 2);
    EXPECT_EQ(dot.rects, (std::vector<OverlayRect>{{5, 5, 2, 2, 7}}));

    OverlayDrawList triangle;  // the row marker of the graphics page at y = 55
    // Lines run from y 51 up to but not including 59, hence eight rectangles. At y 55 the tip
    // reaches x 32, giving 27 to 32 or 6 pixels. One line lower the edge is at 32 - 5/4 = 30.75
    // and the line ends on pixel 31, giving 5.
    triangle.add_polygon({{27, 51}, {32, 55}, {27, 59}}, 9);
    ASSERT_EQ(triangle.rects.size(), 8u);
    EXPECT_EQ(triangle.rects[0], (OverlayRect{27, 51, 1, 1, 9}));
    EXPECT_EQ(triangle.rects[4], (OverlayRect{27, 55, 6, 1, 9}));
    EXPECT_EQ(triangle.rects[5], (OverlayRect{27, 56, 5, 1, 9}));

    OverlayDrawList brackets;
    // The right and bottom values belong to the box: the right bars cover x 47 to 50 and the lower
    // ones y 39 to 40. Each corner is a bar of 4 by 2 and one of 2 by 4, all horizontal bars
    // coming before the vertical ones.
    brackets.add_corner_brackets(10, 20, 50, 40);
    EXPECT_EQ(brackets.rects,
              (std::vector<OverlayRect>{{10, 20, 4, 2, overlay_colour::kGold}, {10, 39, 4, 2, overlay_colour::kGold},
                                        {47, 20, 4, 2, overlay_colour::kGold}, {47, 39, 4, 2, overlay_colour::kGold},
                                        {10, 20, 2, 4, overlay_colour::kGold}, {10, 37, 2, 4, overlay_colour::kGold},
                                        {49, 20, 2, 4, overlay_colour::kGold}, {49, 37, 2, 4, overlay_colour::kGold}}));
}

// ---- the pages ------------------------------------------------------------------------------

TEST(OverlayPages, GraphicsPageInEnglishAndGerman) {
    install_labels();
    const GraphicsEditor editor{Settings{}};
    // Order of the texts: title, label and value of the seven rows, buttons, status line, prompts.
    // The selected row is white in both columns. Later tests pick texts by their index in this
    // order.
    const std::vector<std::string> english = {
        "31,30 49C8D6 GRAPHICS /100",
        "35,51 FFFFFF RESOLUTION /136", "188,51 FFFFFF AUTO /102",
        "35,70 F4F0DE ASPECT /136", "188,70 F4DA32 16:9 /102",
        "35,89 F4F0DE FRAME RATE /136", "188,89 F4DA32 ORIGINAL /102",
        "35,108 F4F0DE WINDOW /136", "188,108 F4DA32 WINDOWED /102",
        "35,127 F4F0DE MSAA /136", "188,127 F4DA32 OFF /102",
        "35,146 F4F0DE PRESENT FILTER /136", "188,146 F4DA32 PIXEL /102",
        "35,165 F4F0DE TEXTURE FILTER /136", "188,165 F4DA32 3-POINT /102",
        "139,200 F4F0DE APPLY /73", "249,200 F4F0DE BACK /36",
        "31,183 F4DA32 APPLIES AFTER RESTART /250",
        "31,222 F4DA32 LEFT RIGHT CHANGE /168", "206,222 F4DA32 X BACK /92",
    };
    // Family 0 asks for keyboard prompts, so back is shown as the X key.
    const OverlayDrawList list = build_graphics_view(editor, 0, five_per_character);
    EXPECT_EQ(dump(list.texts), english);
    // Frame: 8 edges twice, two separators; row 0: brackets and three markers.
    ASSERT_GE(list.rects.size(), 8u);
    EXPECT_EQ(list.rects.front(), (OverlayRect{27, 23, 1, 1, overlay_colour::kSlate}));
    // The bracket starts 5 pixels left of and 3 above the selected value at 188,51.
    const OverlayRect bracket{183, 48, 4, 2, overlay_colour::kGold};
    EXPECT_NE(std::find(list.rects.begin(), list.rects.end(), bracket), list.rects.end());

    const LanguageScope german(2);
    // The same editor is built again, now with the German scope alive. MSAA has no row in the
    // table and stays as it is. The last button moves too: BACK sits at 249 with 36 pixels,
    // ZURUECK at 222 with 72.
    const std::vector<std::string> deutsch = {
        "31,30 49C8D6 GRAFIK /100",
        "35,51 FFFFFF AUFLOESUNG /136", "188,51 FFFFFF AUTO /102",
        "35,70 F4F0DE SEITENFORMAT /136", "188,70 F4DA32 16:9 /102",
        "35,89 F4F0DE BILDRATE /136", "188,89 F4DA32 ORIGINAL /102",
        "35,108 F4F0DE FENSTER /136", "188,108 F4DA32 FENSTER /102",
        "35,127 F4F0DE MSAA /136", "188,127 F4DA32 AUS /102",
        "35,146 F4F0DE BILDFILTER /136", "188,146 F4DA32 PIXEL /102",
        "35,165 F4F0DE TEXTURFILTER /136", "188,165 F4DA32 3-PUNKT /102",
        "139,200 F4F0DE ANWENDEN /73", "222,200 F4F0DE ZURUECK /72",
        "31,183 F4DA32 NACH NEUSTART /250",
        "31,222 F4DA32 LINKS RECHTS AENDERN /168", "206,222 F4DA32 X ZURUECK /92",
    };
    EXPECT_EQ(dump(build_graphics_view(editor, 0, five_per_character).texts), deutsch);
}

TEST(OverlayPages, GraphicsPageConfirmModeFailureAndPrompts) {
    install_labels();
    GraphicsEditor editor{Settings{}};
    // Without a changed value, back would have nothing to ask about.
    editor.move_horizontal(1);
    editor.back();  // the confirm mode on APPLY
    OverlayDrawList list = build_graphics_view(editor, 2, five_per_character);
    std::vector<std::string> texts = dump(list.texts);
    // The title and seven pairs fill indices 0 to 14. Three buttons, the status line and two
    // prompts then make 21, one more than the normal mode with its two buttons.
    ASSERT_EQ(texts.size(), 21u);
    EXPECT_EQ(texts[15], "35,200 FFFFFF APPLY /72");
    EXPECT_EQ(texts[16], "119,200 F4F0DE DISCARD /73");
    EXPECT_EQ(texts[17], "205,200 F4F0DE KEEP EDITING /89");
    EXPECT_EQ(texts[18], "31,183 F4DA32 APPLY THEN RESTART /250");
    EXPECT_EQ(texts[19], "31,222 F4DA32 CROSS SELECT /168");
    EXPECT_EQ(texts[20], "206,222 F4DA32 CIRCLE BACK /92");
    // The selected button's brackets span the measured label: APPLY is 25 pixels wide.
    const OverlayRect right_bar{35 + 25 + 4 - 3, 197, 4, 2, overlay_colour::kGold};
    EXPECT_NE(std::find(list.rects.begin(), list.rects.end(), right_bar), list.rects.end());

    // Apply asks for the changed resolution, but the settings reported back are the defaults. The
    // editor takes that mismatch as a failed save.
    editor.activate(kRowApply);
    editor.on_settings_in_force(Settings{});
    list = build_graphics_view(editor, 0, five_per_character);
    // The status is still at index 18, so the three confirm buttons remain after the failure.
    EXPECT_EQ(dump(list.texts)[18], "31,183 E6611E SAVE FAILED TRY AGAIN /250");
}

TEST(OverlayPages, ControlsPageInEnglishAndGerman) {
    install_labels();
    const ControlsView view(Settings{}, 1);
    // DROP SELECT is white because a new view starts on row 1, not on the layout row. The status
    // line shows SELECT ACTION while there is no message or question.
    const std::vector<std::string> english = {
        "31,30 49C8D6 CONTROLS /100",
        "155,30 F4F0DE LAYOUT /42", "209,30 F4DA32 AUTO XBOX /72",
        "149,57 FFFFFF DROP SELECT /87", "240,57 FFFFFF A /54",
        "149,82 F4F0DE SLIDE BACK /87", "240,82 F4DA32 B /54",
        "149,107 F4F0DE RESTART PUZZLE /87", "240,107 F4DA32 Y /54",
        "149,132 F4F0DE MAGIC /87", "240,132 F4DA32 X /54",
        "32,148 F4F0DE ZOOM IN /43", "78,148 F4DA32 LB /65",
        "32,160 F4F0DE ZOOM OUT /43", "78,160 F4DA32 RB /65",
        "32,172 F4F0DE MOVE /43", "78,172 F4DA32 D-PAD /65",
        "32,184 F4F0DE PAUSE /43", "78,184 F4DA32 MENU /65",
        "35,200 F4F0DE DEFAULTS /64", "139,200 F4F0DE DISCARD /52", "249,200 F4F0DE APPLY /36",
        "149,184 49C8D6 SELECT ACTION /150",
        "31,223 F4DA32 A SELECT /160", "206,223 F4DA32 B BACK /92",
    };
    const OverlayDrawList list = build_controls_view(view, view.prompt_family());
    EXPECT_EQ(dump(list.texts), english);
    // The leader of DROP SELECT (button 4 at 112,89): dots along y 47 up to x 137, then down x 140.
    const OverlayRect last_dot{137, 47, 1, 1, overlay_colour::kSlate};
    const OverlayRect down_dot{140, 52, 1, 1, overlay_colour::kSlate};
    // The disc is centred on the button at 112,89, and its widest line covers x 109 to 115.
    const OverlayRect disc_middle{109, 89, 7, 1, overlay_colour::kGold};
    for (const OverlayRect& r : {last_dot, down_dot, disc_middle}) {
        EXPECT_NE(std::find(list.rects.begin(), list.rects.end(), r), list.rects.end()) << r.x << "," << r.y;
    }
    // y 57 is the text line of the row itself; the leader has to stop above it.
    const OverlayRect beyond{140, 57, 1, 1, overlay_colour::kSlate};
    EXPECT_EQ(std::find(list.rects.begin(), list.rects.end(), beyond), list.rects.end());

    const LanguageScope german(2);
    const std::vector<std::string> deutsch = {
        "31,30 49C8D6 STEUERUNG /100",
        "155,30 F4F0DE BELEGUNG /42", "209,30 F4DA32 AUTO XBOX /72",
        "149,57 FFFFFF ABLEGEN WAHL /87", "240,57 FFFFFF A /54",
        "149,82 F4F0DE SCHIEBEN ZURUECK /87", "240,82 F4DA32 B /54",
        "149,107 F4F0DE PUZZLE NEU /87", "240,107 F4DA32 Y /54",
        "149,132 F4F0DE MAGIE /87", "240,132 F4DA32 X /54",
        "32,148 F4F0DE HERAN /43", "78,148 F4DA32 LB /65",
        "32,160 F4F0DE WEG /43", "78,160 F4DA32 RB /65",
        "32,172 F4F0DE BEWEGEN /43", "78,172 F4DA32 D-PAD /65",
        "32,184 F4F0DE PAUSE /43", "78,184 F4DA32 MENU /65",
        "35,200 F4F0DE STANDARD /73", "139,200 F4F0DE VERWERFEN /72", "222,200 F4F0DE ANWENDEN /72",
        "149,184 49C8D6 AKTION WAEHLEN /150",
        "31,223 F4DA32 A WAHL /160", "206,223 F4DA32 B ZURUECK /92",
    };
    EXPECT_EQ(dump(build_controls_view(view, view.prompt_family()).texts), deutsch);
}

TEST(OverlayPages, ControlsPageLayoutsStatusSplitAndSwitchPlus) {
    install_labels();
    Settings s;
    s.family_override = "nintendo-switch";
    ControlsView view(s, 1);
    view.row = 0;
    view.back();
    view.working.bindings[0] = 1;  // a change, then leaving: the long question is split
    view.back();
    // The prompt family is separate from the layout: 0 gives keyboard prompts although the picture
    // names Switch buttons.
    OverlayDrawList list = build_controls_view(view, 0);
    std::vector<std::string> texts = dump(list.texts);
    EXPECT_EQ(texts[2], "209,30 F4DA32 SWITCH /72");
    EXPECT_EQ(texts[16], "78,172 F4DA32 D-PAD /65");
    EXPECT_EQ(texts[17], "32,184 F4F0DE PAUSE /43");
    // The plus sign is drawn from rectangles at x 78, since the word alone would not show it, so
    // the text starts 11 pixels further right and its field ends later.
    EXPECT_EQ(texts[18], "89,184 F4DA32 PLUS /64");
    // The split falls on a space. Here the first line takes 19 characters; SELECT AND BACK below
    // stops at 15 because the next word would make it 20. The second line keeps the usual y of 184
    // and the first goes 10 pixels above it, which moves the prompts to indices 24 and 25.
    EXPECT_EQ(texts[22], "149,174 F4DA32 APPLY OR DISCARD TO /150");
    EXPECT_EQ(texts[23], "149,184 F4DA32 LEAVE /150");
    EXPECT_EQ(texts[24], "31,223 F4DA32 Z SELECT /160");  // keyboard prompts: the player typed
    const OverlayRect plus_bar{78, 187, 7, 1, overlay_colour::kGold};
    EXPECT_NE(std::find(list.rects.begin(), list.rects.end(), plus_bar), list.rects.end());

    // A message takes the place of the question and is drawn in the warning colour.
    view.message = "SELECT AND BACK MUST DIFFER";
    texts = dump(build_controls_view(view, 0).texts);
    EXPECT_EQ(texts[22], "149,174 E6611E SELECT AND BACK /150");
    EXPECT_EQ(texts[23], "149,184 E6611E MUST DIFFER /150");

    // The labels follow the working copy at once, without an apply. ENTER has no drawn sign beside
    // it, so it is back at x 78.
    view.working.family_override = "keyboard";
    texts = dump(build_controls_view(view, 0).texts);
    EXPECT_EQ(texts[2], "209,30 F4DA32 KEYS /72");
    EXPECT_EQ(texts[15], "32,172 F4F0DE MOVE /43");
    EXPECT_EQ(texts[16], "78,172 F4DA32 ARROWS /65");
    EXPECT_EQ(texts[18], "78,184 F4DA32 ENTER /65");
}

// Every text the pages can show, in every language, fits its field with glyphs of up to 10
// texels (5 pixels at half scale); a text that does not fit would end the game.
TEST(OverlayPages, EveryTranslationFitsItsField) {
    install_labels();
    constexpr int32_t kAssumedGlyph = 10;
    std::vector<GraphicsEditor> editors;
    // Each row is selected once, because selection changes the colours and markers and the test
    // should not depend on one row.
    for (int32_t row = 0; row <= 8; ++row) {
        GraphicsEditor e{Settings{}};
        e.row = row;
        editors.push_back(e);
    }
    // The resolution has six values, so the default and one to five steps to the right show them
    // all. The other value rows get the same steps.
    for (int32_t row = 0; row <= 6; ++row) {
        for (int32_t step = 1; step <= 5; ++step) {
            GraphicsEditor e{Settings{}};
            e.row = row;
            for (int32_t i = 0; i < step; ++i) e.move_horizontal(1);
            editors.push_back(e);
        }
    }
    // Messages are set directly, which avoids going through a whole save for each of them.
    for (const char* message : {"SAVING", "SAVED", "SAVED RESTART REQUIRED", "SAVE FAILED TRY AGAIN"}) {
        GraphicsEditor e{Settings{}};
        e.message = message;
        editors.push_back(e);
    }
    GraphicsEditor confirm{Settings{}};
    confirm.move_horizontal(1);
    confirm.back();
    // Rows 7 to 9 are the three buttons of the confirm mode.
    for (int32_t row = 7; row <= 9; ++row) {
        confirm.row = row;
        editors.push_back(confirm);
    }
    std::vector<ControlsView> views;
    // Five layouts, four families, eight rows and two sets of bindings give 320 views.
    for (const char* layout : {"auto", "keyboard", "xbox", "playstation", "nintendo-switch"}) {
        for (int32_t family = 0; family <= 3; ++family) {
            for (int32_t row = 0; row <= 7; ++row) {
                Settings s;
                s.family_override = layout;
                ControlsView v(s, family);
                v.row = row;
                views.push_back(v);
                // The vector already holds a copy, so changing v here adds a second variant with
                // the faces reversed and magic on button 2.
                v.working.magic = 2;
                v.working.bindings = {3, 2, 1, 0};
                views.push_back(v);
            }
        }
    }
    for (const char* message : {"SELECT AND BACK MUST DIFFER", "RESTART AND MAGIC MUST DIFFER", "APPLY OR DISCARD TO LEAVE",
                                "USE A FACE BUTTON", "SAVED", "SAVE FAILED TRY AGAIN"}) {
        ControlsView v(Settings{}, 2);
        v.message = message;
        views.push_back(v);
    }
    // Rows 1 to 4 are the ones that can be bound, and capturing changes their texts.
    for (int32_t row = 1; row <= 4; ++row) {
        ControlsView v(Settings{}, 2);
        v.row = row;
        v.capturing = true;
        views.push_back(v);
    }

    // Many views share the same text and field; the set reports each combination of language, text
    // and width once.
    std::set<std::string> faults;
    const auto check = [&](const OverlayDrawList& list, int language) {
        for (const OverlayText& t : list.texts) {
            // Scale is in thousandths: 7 characters at 500 give 7 * 10 * 500 / 1000 = 35 pixels.
            const int32_t width = static_cast<int32_t>(t.text.size()) * kAssumedGlyph * t.scale / 1000;
            const bool drawable = std::all_of(t.text.begin(), t.text.end(), [](char c) { return c >= 32 && c <= 95; });
            // These are the drawing code's own limits: one pixel over the field is still accepted,
            // 63 characters is the longest text, and the font covers codes 32 to 95.
            if (width > t.max_width + 1 || t.text.size() > 63 || !drawable) {
                faults.insert(std::to_string(language) + " '" + t.text + "' in " + std::to_string(t.max_width));
            }
        }
    };
    for (int language = 0; language < 6; ++language) {
        // Made inside the loop, so one language is put back before the next is set.
        const LanguageScope scope(language);
        // kAssumedGlyph is a compile-time constant, so the lambda can use it without a capture.
        // Halving it matches the scale of 500.
        const TextMeasure measure = [](std::string_view text) {
            return static_cast<int32_t>(text.size()) * kAssumedGlyph / 2;
        };
        // The prompt family is varied separately from the family stored in a view, because a
        // player can switch from pad to keyboard while the page is open.
        for (int32_t family = 0; family <= 3; ++family) {
            for (const GraphicsEditor& e : editors) check(build_graphics_view(e, family, measure), language);
            for (const ControlsView& v : views) check(build_controls_view(v, family), language);
        }
    }
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

// ---- drawing into the game's display list -----------------------------------------------

TEST(OverlayHook, NothingOpenDrawsNothing) {
    close_all_pages();
    OverlayFrame frame;
    // Taken after the frame is set up, since its constructor writes the font and the globals; from
    // here on no byte of guest memory may change.
    frame.m.snapshot();
    EXPECT_FALSE(frame.draw());
    EXPECT_TRUE(frame.m.only_changed({}));
}

TEST(OverlayHook, GraphicsPageWords) {
    install_labels();
    open_graphics_page(Settings{});
    OverlayFrame frame;
    {
        // The registry is shared by the process and may hold spans from earlier draws, which would
        // spoil the count of one below. The block gives the mutex back before draw, which adds a
        // span of its own.
        std::lock_guard lock(ui_tag_registry_mutex());
        ui_tag_registry().clear();
    }
    ASSERT_TRUE(frame.draw());
    const auto words = frame.commands();
    // Built with the guest font's real widths, so the list matches what the hook drew and its
    // counts can be compared with the commands.
    const OverlayDrawList list = build_graphics_view(
        *snapshot_graphics_menu(), 0, [&](std::string_view t) { return measure_overlay_text(frame.m.rdram(), t); });

    // The rectangle pass: its set-up, one fill colour per change of colour, one rectangle each.
    const std::vector<std::pair<uint32_t, uint32_t>> setup = {
        {0xE7000000, 0}, {0xBA001402, 0x00300000}, {0xB900031D, 0}, {0xED000000, 0x005003C0}, {0xE7000000, 0},
        {0xF7000000, 0x4B194B19}, {0xF606C05C, 0x0006C05C}};
    // The last pair of the set-up is already the first rectangle, the single pixel at 27,23: 27 <<
    // 14 | 23 << 2 = 0x06C05C. Both words hold that corner because the lower right one is
    // inclusive. The pair before it sets the fill colour, one 16-bit value written twice.
    const auto start = std::search(words.begin(), words.end(), setup.begin(), setup.end());
    ASSERT_NE(start, words.end());
    size_t colours = 0, fills = 0, texrects = 0, changes = 0;
    // The first rectangle counts as a change, then each one whose colour differs from its
    // predecessor. Neighbours of one colour share a single colour command.
    for (size_t i = 0; i < list.rects.size(); ++i) changes += i == 0 || list.rects[i].colour != list.rects[i - 1].colour;
    for (const auto& [w0, w1] : words) {
        colours += w0 == 0xF7000000;
        // For rectangles the command is the top byte and the rest are coordinates, so only that
        // byte is compared. The colour command has no operand in its first word and is compared
        // whole.
        fills += (w0 >> 24) == 0xF6;
        texrects += (w0 >> 24) == 0xE4;
    }
    EXPECT_EQ(colours, changes);
    EXPECT_EQ(fills, list.rects.size());
    // Spaces are counted as well: each character gives one texture rectangle, even a blank one.
    size_t characters = 0;
    for (const OverlayText& t : list.texts) characters += t.text.size();
    EXPECT_EQ(texrects, characters);
    // The text pass switches to point filtering, and text_scale is the game's again.
    EXPECT_NE(std::find(start + 4, words.end(), std::make_pair(0xBA000C02u, 0u)), words.end());
    EXPECT_EQ(frame.m.read_u16(gg::kTextScale), 0);

    std::lock_guard lock(ui_tag_registry_mutex());
    ASSERT_EQ(ui_tag_registry().spans().size(), 1u);
    // Spans hold addresses without their top byte, so 0x80200200 is stored as 0x200200. past_last
    // is the head after drawing and lies just behind the last command.
    EXPECT_EQ(ui_tag_registry().spans()[0].first, OverlayFrame::kFirstCommand & 0xFFFFFF);
    EXPECT_EQ(ui_tag_registry().spans()[0].past_last, frame.head() & 0xFFFFFF);
    EXPECT_EQ(ui_tag_registry().spans()[0].anchor, 3);
    close_all_pages();
}

TEST(OverlayHook, ControlsPageDrawsThePictureFirst) {
    install_labels();
    // An open graphics page would still be there from an earlier test, and this one needs the
    // controls page alone.
    close_all_pages();
    open_controls_view(Settings{}, 1);
    OverlayFrame frame;
    ASSERT_TRUE(frame.draw());
    // The header begins with two big-endian 16-bit numbers, 112 and 84; texels follow after 8
    // bytes.
    EXPECT_EQ(frame.m.read_bytes(kPadPictureAddress, 8), (std::vector<uint8_t>{0, 112, 0, 84, 0, 0, 0, 0}));
    EXPECT_EQ(frame.m.read_bytes(kPadPictureAddress, kPadPictureBytes),
              std::vector<uint8_t>(controls_pad_picture().begin(), controls_pad_picture().end()));
    const auto words = frame.commands();
    // The first switch to point filtering belongs to the picture here, whereas on the graphics
    // page it comes with the texts, after the rectangles.
    const auto filter = std::find(words.begin(), words.end(), std::make_pair(0xBA000C02u, 0u));
    const auto fill = std::find(words.begin(), words.end(), std::make_pair(0xBA001402u, 0x00300000u));
    // Leader lines and discs are rectangles drawn over the picture, so it has to come first. The
    // search below also needs its range in this order.
    ASSERT_LT(filter, fill);
    // The picture's first texture rectangle starts at (29, 50) in quarter pixels, between them.
    EXPECT_NE(std::find_if(filter, fill, [](const auto& w) { return (w.first >> 24) == 0xE4 && w.second == (116u << 12 | 200u); }),
              fill);
    close_all_pages();
}

TEST(OverlayPicture, ButtonsSitAtTheLeaderPoints) {
    const auto& picture = controls_pad_picture();
    // Takes screen coordinates: the picture's corner is at 29,50, a row has 112 texels, and a
    // texel is two bytes, high byte first, behind the 8-byte header. For 112,89 this is 8 + 2 *
    // (39 * 112 + 83) = 8910.
    const auto texel = [&](int x, int y) {
        const size_t at = 8 + 2 * static_cast<size_t>((y - 50) * 112 + (x - 29));
        return static_cast<uint16_t>(picture[at] << 8 | picture[at + 1]);
    };
    // The low bit of a texel marks it opaque. A leader has to end on a drawn button and not on
    // empty background.
    for (const OverlayPoint& p : kPadLeaderPoints) EXPECT_EQ(texel(p.x, p.y) & 1, 1) << p.x << "," << p.y;
    EXPECT_EQ(texel(29, 50), 0);  // the corner is transparent
}

// ---- text layout ----------------------------------------------------------------------------

TEST(OverlayText, GlyphRectanglesGrowByOneAndAHalfPixels) {
    OverlayFrame plain, widened;
    // The game's own routine on one machine...
    const uint32_t sp = static_cast<uint32_t>(plain.m.gpr(reg::sp));
    plain.m.write_cstring(sp - 512 + 64, "AB");
    plain.m.write_u16(gg::kTextScale, 2048);
    // A copy of the registers with a stack pointer 512 bytes lower acts as the caller's frame, so
    // the machine's own context is left alone. The text sits inside that frame, above the
    // arguments.
    recomp_context local = plain.m.ctx();
    local.gpr[reg::sp] = plain.m.gpr(reg::sp) - 512;
    // The cast sign-extends the address, as a register of this processor holds a 32-bit value.
    local.gpr[reg::a0] = static_cast<int32_t>(gg::kDisplayListHead);
    local.gpr[reg::a1] = 0;
    // Positions are in quarter pixels: 40 and 80 are the 10 and 20 given to the overlay below.
    local.gpr[reg::a2] = 40;
    local.gpr[reg::a3] = 80;
    // The first four arguments travel in registers and the rest on the stack from offset 0x10: the
    // text, then red, green and blue as 1, 2 and 3, then 255. They match the colour 0x010203 used
    // below.
    for (const auto& [offset, value] : {std::pair<uint32_t, uint32_t>{0x10, sp - 512 + 64}, {0x14, 1}, {0x18, 2}, {0x1C, 3}, {0x20, 255}}) {
        plain.m.write_u32(sp - 512 + offset, value);
    }
    func_80038550(plain.m.rdram(), &local);
    // ... and the overlay's on the other.
    set_overlay_pool(OverlayFrame::kBuffer0, OverlayFrame::kBuffer0 + 0x18000 - 16);
    // Two characters of 5 pixels fill the field of 10 exactly. The scale of 500 corresponds to the
    // 2048 written for the game's routine.
    layout_overlay_text(widened.m.rdram(), &widened.m.ctx(), OverlayText{10, 20, 0, 0x010203, "AB", 10, 500});
    EXPECT_EQ(widened.m.read_u16(gg::kTextScale), 0);
    const auto a = plain.commands(), b = widened.commands();
    ASSERT_EQ(a.size(), b.size());
    int texrects = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if ((a[i].first >> 24) == 0xE4) {
            ++texrects;
            // The first word holds the lower right corner in quarter pixels, x from bit 12
            // upwards. Adding 4 and 6 moves it by 1 pixel across and 1.5 down.
            EXPECT_EQ(b[i].first, a[i].first + (4u << 12) + 6u);
            // The upper left corner stays where it was, so a glyph grows only to the right and
            // downwards.
            EXPECT_EQ(b[i].second, a[i].second);
        } else {
            // Everything else, such as texture loads and colours, has to be identical to the
            // game's output.
            EXPECT_EQ(b[i], a[i]);
        }
    }
    EXPECT_EQ(texrects, 2);
}

TEST(OverlayText, FooterReserveAndTheLongestText) {
    struct Case {
        int length;  // -1: no diagnostic text
        uint32_t reserve;
    };
    // The reserve is 16 bytes without a text; with one it is 144 plus 688 for each character, so
    // 10 characters need 144 + 6880 = 7024. 127 is the longest text accepted, and one more ends
    // the game.
    for (const Case& c : {Case{-1, 16}, Case{0, 144}, Case{10, 7024}, Case{127, 87520}}) {
        OverlayFrame frame;
        if (c.length >= 0) {
            frame.m.write_cstring(0x80400000, std::string(static_cast<size_t>(c.length), 'D'));
            frame.m.write_u32(gg::kScreenDiagnosticText, 0x80400000);
        }
        EXPECT_EQ(overlay_footer_reserve(frame.m.rdram()), c.reserve) << c.length;
    }
    OverlayFrame frame;
    set_overlay_pool(OverlayFrame::kBuffer0, OverlayFrame::kBuffer0 + 0x18000 - 16);
    // 63 characters take 315 pixels and still fit on the screen. A field width of 0 turns the
    // width check off.
    layout_overlay_text(frame.m.rdram(), &frame.m.ctx(), OverlayText{0, 0, 0, 0xFFFFFF, std::string(63, 'A'), 0, 500});
    EXPECT_GT(frame.head(), OverlayFrame::kFirstCommand);
}

// Every inconsistency ends the game with one line and exit code 70.
TEST(OverlayFatal, EachReason) {
    install_labels();
    struct Case {
        const char* reason;
        std::function<void()> run;
    };
    // These cases skip the hook, so the helper has to set the pool itself before it lays out a
    // text.
    const auto text = [](OverlayFrame& f, OverlayText t) {
        set_overlay_pool(OverlayFrame::kBuffer0, OverlayFrame::kBuffer0 + 0x18000 - 16);
        layout_overlay_text(f.m.rdram(), &f.m.ctx(), t);
    };
    // The returned function runs later, in the child, so it keeps its own copy of spoil. The frame
    // is complete before spoil changes it, which leaves one thing wrong per case; the page has to
    // be open or draw would return before any check.
    const auto page = [](const std::function<void(OverlayFrame&)>& spoil) {
        return [spoil] {
            open_graphics_page(Settings{});
            OverlayFrame f;
            spoil(f);
            f.draw();
        };
    };
    // Each case breaks a single condition. The diagnostic text at 0x807FFF81, for instance, would
    // need 128 bytes up to 0x80800001, one past the end of guest memory, and the head moved by 4
    // is no longer on an 8-byte command.
    const Case cases[] = {
        {"unexpected guest menu state", page([](OverlayFrame& f) { f.m.write_u16(gg::kMenuChoice, 2); })},
        {"guest menu pool descriptor", page([](OverlayFrame& f) { f.m.write_u32(gg::kCurrentFrameRecord, 0x807FE718); })},
        {"guest menu pool allocation",
         page([](OverlayFrame& f) { f.m.write_u32(OverlayFrame::kRecord + gg::kFrameDisplayListOffset, 0x80201000); })},
        {"diagnostic text bounds", page([](OverlayFrame& f) { f.m.write_u32(gg::kScreenDiagnosticText, 0x807FFF81); })},
        {"diagnostic text length", page([](OverlayFrame& f) {
             // No zero within the first 128 bytes means the text has no end inside the permitted
             // range.
             f.m.fill(0x80400000, 128, 'D');
             f.m.write_u32(gg::kScreenDiagnosticText, 0x80400000);
         })},
        {"active display list pool capacity",
         page([](OverlayFrame& f) { f.m.write_u32(gg::kDisplayListHead, OverlayFrame::kFirstCommand + 4); })},
        {"display list bounds", [] {
             OverlayFrame f;
             f.m.write_u32(gg::kDisplayListHead, 0x807FFFF8);
             // The pool is declared to reach beyond 0x80800000, so its own limit still leaves room
             // and a different bound has to refuse the command.
             set_overlay_pool(0x807FFF00, 0x80800010);
             emit_overlay_command(f.m.rdram(), 0xE7000000, 0);
         }},
        {"display list budget", [] {
             open_graphics_page(Settings{});
             OverlayFrame f;
             StandIns stand_ins;
             // Stands in for the game's text routine and moves the head back to the start of the
             // buffer, before the page's first command, as if drawing had used less than nothing.
             stand_ins.set(0x80038550, [](uint8_t* rdram, recomp_context*) {
                 mem_write_u32(rdram, guest_addr(gg::kDisplayListHead), OverlayFrame::kBuffer0);
             });
             f.draw();
         }},
        {"text length", [&] {
             // One character more than the longest accepted text.
             OverlayFrame f;
             text(f, OverlayText{0, 0, 0, 0, std::string(64, 'A'), 0, 500});
         }},
        {"font metrics", [&] {
             // The frame registers a font in slot 0 only, so slot 1 has no glyph sizes to work
             // with.
             OverlayFrame f;
             text(f, OverlayText{0, 0, 1, 0, "EMPTY SLOT", 0, 500});
         }},
        {"text exceeds layout width", [&] {
             OverlayFrame f;
             text(f, OverlayText{0, 0, 0, 0, "ABCDEFG", 33, 500});  // 35 pixels
         }},
        {"font scale", [&] {
             // At 20 thousandths a glyph of 10 texels would be a fifth of a pixel wide.
             OverlayFrame f;
             text(f, OverlayText{0, 0, 0, 0, "A", 0, 20});
         }},
        {"glyph rectangle bounds", [&] {
             // The first glyph alone would end at 316 + 5 = 321, beyond the 320 pixels of the
             // screen.
             OverlayFrame f;
             text(f, OverlayText{316, 0, 0, 0, "AB", 0, 500});
         }},
    };
    for (const Case& c : cases) {
        // An error ends the whole process, so each case gets a child of its own; the pages and
        // pools it sets up are gone with it.
        const ChildResult result = run_in_child(c.run);
        // Tells an orderly exit from a crash, for which the exit code would mean nothing.
        EXPECT_TRUE(result.exited) << c.reason;
        EXPECT_EQ(result.exit_code, 70) << c.reason << "\n" << result.err;
        // Comparing the whole error output also shows that nothing else was printed before or
        // after the line.
        EXPECT_EQ(result.err, std::string("Controls view render error: ") + c.reason + "\n");
    }
    // A text of exactly the field's width plus one pixel is accepted.
    OverlayFrame f;
    // 35 pixels in a field of 34. This runs in the test process itself, so coming back from the
    // call is the check: a refusal would end the test program.
    text(f, OverlayText{0, 0, 0, 0, "ABCDEFG", 34, 500});
}

}  // namespace overlay_test

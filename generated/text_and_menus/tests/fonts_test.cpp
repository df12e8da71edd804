/*
 * Drives the guest's font code on an emulated machine: a synthetic font image is written to guest
 * memory, registered into a slot, and then used to draw or measure strings. The drawing tests
 * decode the resulting display list and compare texture rectangles, tile loads or image addresses
 * with hand-worked values. A slot must be registered before text is drawn from it, because the
 * advances come from widths measured at registration. Tests that end the process or install host
 * hooks run in a child process and report through its output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/text_and_menus/tests/text_menus_fixture.h"
#include "port/controller_view.h"
#include "port/fnv1a.h"
#include "port/guest_hooks.h"
#include "port/prompt_hooks.h"
#include "runtime/testing/child_process.h"

using namespace vantorelium;
using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kFont = 0x80300000;
// Slot records are 136 bytes apart: the image pointer at 0, 64 halfword widths from 4, then the
// cell width at 0x84 and cell height at 0x86.
constexpr uint32_t kSlot0 = 0x80102D48;
constexpr uint32_t kTextScale = 0x800DFEAC;
constexpr uint32_t kString = 0x80100000;

// An 8-bit font of 8 x 10 cells whose glyph top rows end at the given widths.
void lay_font(ListMachine& m, uint32_t address, uint16_t cell_width = 8, uint16_t cell_height = 10) {
    // The 64 glyph cells are stacked vertically, so a 10-row cell gives an image 640 rows high,
    // and registration can recover the cell height from it.
    m.image(address, cell_width, static_cast<uint16_t>(cell_height * 64), 2, 0xFF);
}
void set_top_row(ListMachine& m, uint32_t font, int glyph, const std::vector<uint8_t>& row, uint16_t cell_width = 8,
                 uint16_t cell_height = 10) {
    // Texels are one byte each and start after the 8-byte image header. With 8 x 10 cells, glyph
    // 33 starts at 8 + 33 * 80 = 2648.
    for (size_t c = 0; c < row.size(); ++c) m.write_u8(font + 8 + glyph * cell_height * cell_width + static_cast<uint32_t>(c), row[c]);
}
// Glyph g ends at column `width` (a dark texel there).
void set_width(ListMachine& m, uint32_t font, int glyph, int width) {
    std::vector<uint8_t> row(8, 0xFF);
    // Width must be 0 to 7 to stay inside the row. Only 2 to 7 are measured as given, since a last
    // dark texel in column 0 or 1 yields 7.
    row[static_cast<size_t>(width)] = 0;
    set_top_row(m, font, glyph, row);
}

void register_font(ListMachine& m, uint32_t font, uint32_t slot) {
    m.set_args({font, slot});
    m.call(func_80037F9C);
}

int16_t width_of(ListMachine& m, uint32_t slot, int glyph) {
    return static_cast<int16_t>(m.read_u16(kSlot0 + 136 * slot + 4 + 2 * glyph));
}

void draw_string(ListMachine& m, recomp_func_t fn, uint32_t slot, int32_t x, int32_t y, uint32_t string,
                 uint32_t alpha = 255) {
    // Four arguments travel in registers. The rest go on the stack from 0x10, above the 16 bytes
    // the calling convention reserves for those four.
    m.set_args({ListMachine::kHead, slot, static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    m.set_stack_word(0x10, string);
    m.set_stack_word(0x14, 255);
    m.set_stack_word(0x18, 255);
    m.set_stack_word(0x1C, 255);
    m.set_stack_word(0x20, alpha);
    m.call(fn);
}

// The slot-0 and slot-1 wrappers: (head, x, y, string), the tint on the stack.
void draw_wrapped(ListMachine& m, recomp_func_t fn, int32_t x, int32_t y, uint32_t string) {
    m.set_args({ListMachine::kHead, static_cast<uint32_t>(x), static_cast<uint32_t>(y), string});
    for (uint32_t i = 0; i < 4; ++i) m.set_stack_word(0x10 + 4 * i, 255);
    m.call(fn);
}

// The texture rectangles a list holds: {x0 field, y0 field} of each.
std::vector<std::pair<uint32_t, uint32_t>> rectangles(const std::vector<Command>& list) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Command& c : list) {
        // Command 0xE4 is a texture rectangle. Its second word packs the upper left corner as two
        // 12-bit fields in quarter pixels, so an unscaled x of 40 reads as 160.
        if ((c.first >> 24) == 0xE4) out.emplace_back((c.second >> 12) & 0xFFF, c.second & 0xFFF);
    }
    return out;
}

std::vector<Command> loads(const std::vector<Command>& list) {
    std::vector<Command> out;
    for (const Command& c : list) {
        // Command 0xF4 is a tile load, which shows the part of the font image each glyph was taken
        // from.
        if ((c.first >> 24) == 0xF4) out.push_back(c);
    }
    return out;
}

}  // namespace

TEST(Fonts, RegistrationMeasuresEachGlyphsTopRow) {
    ListMachine m;
    lay_font(m, kFont);
    struct Case {
        std::vector<uint8_t> row;
        int16_t width;
    };
    // The expected width is the column of the last texel below 240, so 239 in column 5 gives 5
    // while 240 counts as blank. A blank row, or a last dark texel in column 0 or 1, gives the
    // cell width minus 1.
    const Case cases[] = {
        {{0, 0, 0, 255, 255, 255, 255, 255}, 2},
        {{0, 255, 255, 255, 255, 255, 255, 255}, 7},
        {{255, 0, 255, 255, 255, 255, 255, 255}, 7},
        {{255, 255, 255, 255, 255, 255, 255, 255}, 7},
        {{255, 255, 255, 255, 255, 255, 255, 0}, 7},
        {{255, 255, 255, 255, 255, 240, 255, 255}, 7},
        {{255, 255, 255, 255, 255, 239, 255, 255}, 5},
    };
    for (size_t i = 0; i < std::size(cases); ++i) set_top_row(m, kFont, static_cast<int>(i) + 10, cases[i].row);
    m.snapshot();
    register_font(m, kFont, 0x102);  // the low byte: slot 2
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(width_of(m, 2, static_cast<int>(i) + 10), cases[i].width) << i;
    EXPECT_EQ(m.read_u32(kSlot0 + 272), kFont);
    EXPECT_EQ(m.read_u16(kSlot0 + 272 + 0x84), 8u);
    EXPECT_EQ(m.read_u16(kSlot0 + 272 + 0x86), 10u);
    EXPECT_TRUE(m.only_changed({{kSlot0 + 272, kSlot0 + 408}}));
    // Slot 5 and above do nothing; a null image empties the slot.
    m.snapshot();
    register_font(m, kFont, 5);
    EXPECT_TRUE(m.only_changed({}));
    m.set_gpr(reg::a0, 0);
    m.call(func_80038284);
    EXPECT_EQ(m.read_u32(kSlot0 + 136), 0u);
}

TEST(Fonts, StringsAdvanceByTheMeasuredWidths) {
    ListMachine m;
    lay_font(m, kFont);
    set_width(m, kFont, 33, 6);  // 'A'
    set_width(m, kFont, 34, 7);  // 'B' (7 is the cell width - 1 rule)
    register_font(m, kFont, 0);
    m.write_cstring(kString, "AB");
    const int64_t sp = m.gpr(reg::sp);
    m.snapshot();
    draw_wrapped(m, func_80038478, 40, 12, kString);
    const std::vector<Command> list = m.take();
    // Both coordinates are in quarter pixels: 40 * 4 = 160, then 'A' advances 6 pixels, giving 160
    // + 24 = 184.
    EXPECT_EQ(rectangles(list), (std::vector<std::pair<uint32_t, uint32_t>>{{160, 48}, {184, 48}}));
    // Glyph 33's rows 330-339, columns 0-5; glyph 34's rows 340-349, columns 0-6.
    EXPECT_EQ(loads(list), (std::vector<Command>{{0xF4000000 | 330u * 4, 0x07000000 | (20u << 12) | 339u * 4},
                                                {0xF4000000 | 340u * 4, 0x07000000 | (24u << 12) | 349u * 4}}));
    EXPECT_EQ(m.gpr(reg::sp), sp);
    // The allowed range stops just below kTextScale, so an unscaled draw that altered the text
    // scale would fail here.
    EXPECT_TRUE(m.only_changed({m.list_range(), {ListMachine::kHead, ListMachine::kHead + 4}, {0x800DFE94, 0x800DFEAC},
                                {static_cast<uint32_t>(sp) - 0x80, static_cast<uint32_t>(sp) + 0x30}}));
    m.set_args({kString, 0});
    m.call(func_800387CC);
    EXPECT_EQ(m.gpr(reg::v0), 13);  // ends at 53
    m.set_gpr(reg::a0, kString);
    m.call(func_800388F4);  // slot 1 is empty
    EXPECT_EQ(m.gpr(reg::v0), 0);
    m.write_cstring(kString, "");
    draw_string(m, func_800382B4, 0, 40, 12, kString);
    EXPECT_TRUE(m.take().empty());
}

TEST(Fonts, ScaledStringsAdvanceInQuarterPixels) {
    ListMachine m;
    lay_font(m, kFont);
    set_width(m, kFont, 33, 6);
    register_font(m, kFont, 0);
    m.write_u16(kTextScale, 2048);
    m.write_cstring(kString, "AA");
    draw_wrapped(m, func_80038760, 40, 8, kString);
    const auto rects = rectangles(m.take());
    ASSERT_EQ(rects.size(), 2u);
    // The scaled routine takes x as quarter pixels already, so 40 stays 40. A scale of 2048 halves
    // the glyph, and 6 texels advance 3 pixels, or 12 quarter pixels, to 52.
    EXPECT_EQ(rects[0].first, 40u);
    EXPECT_EQ(rects[1].first, 52u);
    m.write_cstring(kString, "A");
    m.set_gpr(reg::a0, kString);
    m.call(func_80038A50);
    EXPECT_EQ(m.gpr(reg::v0), 12);
}

TEST(Fonts, DecimalText) {
    struct Case {
        int32_t value;
        const char* text;
        uint32_t index;
    };
    // Digits end at index 22 of the 24-byte buffer, with the terminator at 23, so the start index
    // is 23 minus the text length: "-45" starts at 20.
    const Case cases[] = {{0, "0", 22}, {-45, "-45", 20}, {1234567890, "1234567890", 13}, {-2147483647, "-2147483647", 12},
                          {7, "7", 22}};
    for (const Case& c : cases) {
        ListMachine m;
        // The nonzero fill means the string comparison passes only if the routine writes its own
        // terminator.
        m.fill(0x80102670, 24, 0xEE);
        m.set_gpr(reg::a0, static_cast<uint32_t>(c.value));
        m.snapshot();
        m.call(func_8003E358);
        EXPECT_EQ(m.v0(), 0x80102670 + c.index) << c.value;
        EXPECT_EQ(m.read_cstring(m.v0()), c.text);
        EXPECT_EQ(m.read_u32(0x80102694), c.index);
        EXPECT_TRUE(m.only_changed({{0x80102670, 0x80102688}, {0x8010268C, 0x80102698}}));
    }
}

TEST(Fonts, TrainingFontHookSwitchesAMarkedCharacterToTheVariant) {
    const ChildResult r = run_in_child([] {
        ListMachine m;
        // The game's 20-wide, 16-row font; its digest is the build's font A.
        m.image(kFont, 20, 1024, 2, 0x10);
        std::vector<uint8_t> bytes = m.read_bytes(kFont, kFontImageBytes);
        set_prompt_digests({1, fnv1a64(bytes.data(), bytes.size()), 2});
        ControllerView view;
        view.family = [] { return 2; };
        view.faces = [] { return std::array<int32_t, 4>{0, 1, 2, 3}; };
        view.magic = [] { return 4; };
        view.button_label = [](int, unsigned) { return "L1"; };
        view.face_button_label = [](int, int) { return "Cross"; };
        set_controller_view(view);
        register_font(m, kFont, 0);
        // The message routine copied a confirm prompt 'A' to the string's second character.
        m.write_u8(0x800EE7CB, 'A');
        m.write_cstring(kString, "BA");
        // The hook gets the prompt's source address through s0 and the address of its copy in the
        // string as an argument. Only the second character is marked, so 'B' must still come from
        // the guest font.
        m.set_gpr(reg::s0, 0x800EE7CB);
        vantorelium_prompt_mark_hook(m.rdram(), &m.ctx(), kString + 1);
        draw_string(m, func_800382B4, 0, 0, 0, kString);
        std::vector<uint32_t> images;
        for (const Command& c : m.take()) {
            if ((c.first >> 24) == 0xFD) images.push_back(c.second);
        }
        // Printing carries the addresses back to the parent, and at() throws if fewer than two
        // images were set.
        std::printf("%08X %08X\n", images.at(0), images.at(1));
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Playstation (family 2), confirm on face 0: font A slot 8.
    EXPECT_NE(r.out.find("80300008 80838048\n"), std::string::npos) << r.out;
}

TEST(Fonts, ZeroTextScaleEndsAtTheGuestGuard) {
    struct Case {
        const char* name;
        std::function<void(ListMachine&)> body;
        uint32_t guard;
    };
    // Each case reaches a different division by the scale. Alpha 0 skips drawing the glyph, so the
    // second case gets past the first guard to the one in the advance.
    const Case cases[] = {
        {"scaled glyph", [](ListMachine& m) { draw_string(m, func_80038550, 0, 0, 0, kString); }, 0x80037050},
        {"scaled advance of an invisible glyph", [](ListMachine& m) { draw_string(m, func_80038550, 0, 0, 0, kString, 0); },
         0x800386F0},
        {"scaled width", [](ListMachine& m) { m.set_args({kString, 0}); m.call(func_8003892C); }, 0x800389E0},
    };
    for (const Case& c : cases) {
        const ChildResult r = run_in_child([&c] {
            ListMachine m;
            lay_font(m, kFont);
            register_font(m, kFont, 0);
            m.write_cstring(kString, "A");
            m.write_u16(kTextScale, 0);
            c.body(m);
        });
        // The guard ends the process with code 71 and prints its guest address, which tells which
        // of the divisions stopped the run.
        EXPECT_EQ(r.exit_code, 71) << c.name;
        char address[16];
        std::snprintf(address, sizeof address, "0x%08X", c.guard);
        EXPECT_NE(r.err.find(address), std::string::npos) << c.name << ": " << r.err;
    }
}

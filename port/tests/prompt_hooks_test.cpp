/*
 * Drives the prompt hooks against a guest machine filled with made-up images whose digests are
 * registered as the game's own. One path redraws the confirm and cancel cells of a prompt image in
 * place. The other follows a character: it is copied into a message, perhaps replaced by a button
 * label or marked, and a marked one is later drawn from a changed copy of the font. The hooks keep
 * state between calls, so PromptBench resets it first, and the order of calls within a test
 * matters. Cases that end the process or need its whole output run in a child and are judged by
 * exit code and printed lines.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "frontend/keyboard_bindings.h"
#include "generated/testing/guest_machine.h"
#include "port/controller_view.h"
#include "port/fnv1a.h"
#include "port/guest_hooks.h"
#include "port/prompt_hooks.h"
#include "runtime/testing/child_process.h"

using namespace vantorelium;
using namespace vantorelium::testkit;

namespace {

// The view's callbacks read these at each call, so a test changes the controller by assigning
// here, with no need to install the view again.
int32_t g_family = 1;
std::array<int32_t, 4> g_faces = {0, 1, 2, 3};
int32_t g_magic = 4;

// Labels come from the real binding tables, so the names expected in the event lines, such as
// Cross or LB, are the ones players see.
void install_test_view() {
    ControllerView v;
    v.family = [] { return g_family; };
    v.faces = [] { return g_faces; };
    v.magic = [] { return g_magic; };
    v.button_label = [](int family, unsigned button) { return button_label(family, button); };
    v.face_button_label = [](int family, int face) { return face_button_label(family, face); };
    set_controller_view(v);
}

// Guest addresses far enough apart that the prompt image, the two fonts and the message do not
// overlap.
constexpr uint32_t kImage = 0x80150000;
constexpr uint32_t kFont = 0x80180000;
constexpr uint32_t kFontB = 0x801A0000;
constexpr uint32_t kMessage = 0x80160000;

// Builds the pristine image: 8 header bytes, then 12 rows of 65 pixels. The left cell (columns 0
// to 11) changes by row and the right one (columns 53 to 64) by column, so a cell copied from the
// wrong side or shifted along its gradient shows up.
std::vector<uint8_t> prompt_image() {
    std::vector<uint8_t> b(kPromptImageBytes, 0x33);
    const uint8_t header[8] = {0x00, 0x41, 0x00, 0x0C, 0x00, 0x02, 0x00, 0x00};
    std::copy(header, header + 8, b.begin());
    for (int r = 0; r < 12; ++r) {
        for (int c = 0; c < 12; ++c) {
            b[8 + 65 * r + c] = static_cast<uint8_t>(0x40 + r);
            b[8 + 65 * r + 53 + c] = static_cast<uint8_t>(0x80 + c);
        }
    }
    return b;
}

// Both fonts share a header, and from byte 8 on they differ everywhere, by one: byte 8 is 1 + 56 =
// 57 with fill 1 and 58 with fill 2. Only the digest tells them apart.
std::vector<uint8_t> font_image(uint8_t fill) {
    std::vector<uint8_t> b(kFontImageBytes, fill);
    const uint8_t header[8] = {0x00, 0x14, 0x04, 0x00, 0x00, 0x02, 0x00, 0x00};
    std::copy(header, header + 8, b.begin());
    for (size_t i = 8; i < b.size(); ++i) b[i] = static_cast<uint8_t>(fill + i * 7);
    return b;
}

// The hooks compare FNV-1a 64 digests over the whole image, header included, so the tests must
// hash the same range.
uint64_t digest(const std::vector<uint8_t>& b) { return fnv1a64(b.data(), b.size()); }

// The constructor sets the shared globals back to xbox with faces in order and magic 4. A test
// must therefore assign g_family, g_faces or g_magic after making its bench, or the values are
// lost.
struct PromptBench {
    GuestMachine m;
    PromptBench() {
        // The hooks remember drawn images, marks and variants for the life of the process, so
        // leftovers of an earlier test have to go first.
        reset_prompt_atlas_state_for_test();
        reset_prompt_hooks();
        g_family = 1;
        g_faces = {0, 1, 2, 3};
        g_magic = 4;
        install_test_view();
        // The order is prompt image, first font, second font; the position of a font's digest
        // decides which group of variant slots it uses.
        set_prompt_digests({digest(prompt_image()), digest(font_image(1)), digest(font_image(2))});
        m.write_bytes(kFont, font_image(1));
        m.write_bytes(kFontB, font_image(2));
    }
    void atlas(uint32_t image, uint32_t callsite = 0x8003396C) {
        // Register 5 carries the image address. Register 31 and the call site come back as
        // "caller" and "renderer" in the event line.
        m.set_gpr(5, image);
        m.set_gpr(31, 0x80033A10);
        vantorelium_prompt_atlas_hook(m.rdram(), &m.ctx(), callsite);
    }
    // The message routine copies the character at `source` to `destination`.
    void copy_char(uint32_t source, uint32_t destination) {
        m.set_gpr(16, source);
        vantorelium_prompt_glyph_hook(m.rdram(), &m.ctx(), 25);
        // A nonzero register 25 counts as the replacement letter. It is not cleared here, so a
        // letter left by an earlier copy would be written again; a test that copies several
        // replaced characters zeroes it before each one.
        const uint8_t c = m.gpr(25) != 0 ? static_cast<uint8_t>(m.gpr(25)) : m.read_u8(source);
        m.write_u8(destination, c);
        // The mark comes after the write, since the mark belongs to the destination and depends on
        // what was copied there.
        vantorelium_prompt_mark_hook(m.rdram(), &m.ctx(), destination);
    }
    // The string routine draws the character at `address` with the font at `font`; returns a1.
    uint32_t draw_char(uint32_t address, uint32_t font = kFont) {
        // The font hook takes the address of the character from stack offset 0x50 and looks it up
        // among the marks.
        m.set_stack_word(0x50, address);
        m.set_stack_word(0x3C, 0);
        m.set_gpr(5, font);
        vantorelium_training_font_hook(m.rdram(), &m.ctx());
        // Register 5 still holds the font passed in when the character is unmarked, and the
        // variant's address when it is marked. The cast keeps the low 32 bits, the guest address.
        return static_cast<uint32_t>(m.gpr(5));
    }
};

// Pixel (row, column) of a prompt image at `image`.
uint8_t pixel(GuestMachine& m, uint32_t image, int row, int column) { return m.read_u8(image + 8 + 65 * row + column); }

// Checks one 12 by 12 cell. The background comes from the pristine cell at column source_cell, and
// a pattern covers rows and columns 3 to 7 of it. A cell with a null pattern is a plain copy of a
// pristine one.
void expect_glyph(GuestMachine& m, uint32_t image, int cell, const PromptGlyph& g) {
    const std::vector<uint8_t> pristine = prompt_image();
    for (int r = 0; r < 12; ++r) {
        for (int c = 0; c < 12; ++c) {
            uint8_t want = pristine[8 + 65 * r + g.source_cell + c];
            if (g.pattern != nullptr && r >= 3 && r <= 7 && c >= 3 && c <= 7) {
                // The width test comes first, so a pattern is not read past its own width. With
                // width 4, column 7 gives c - 3 = 4 and is 0xFF, like the pattern's unset pixels.
                want = (c - 3 < g.width && g.pattern->rows[r - 3][c - 3] == '1') ? 0x0F : 0xFF;
            }
            ASSERT_EQ(pixel(m, image, r, cell + c), want) << "cell " << cell << " row " << r << " col " << c;
        }
    }
}

// The child ended with exit code 70 and the fatal line as its last.
void expect_fatal_training_prompt(const ChildResult& r, const char* reason, uint32_t address, const std::string& name) {
    EXPECT_EQ(r.exit_code, 70) << name;
    char line[160];
    std::snprintf(line, sizeof line, "{\"event\":\"fatal_training_prompt\",\"reason\":\"%s\",\"address\":\"0x%08X\"}",
                  reason, address);
    const std::vector<std::string> err = split_lines(r.err);
    // Without a line on stderr, back() below would have nothing to read.
    ASSERT_FALSE(err.empty()) << name;
    EXPECT_EQ(err.back(), line) << name;
}

}  // namespace

// Of the four calls only the first may draw or print. The other three are turned away in silence,
// which the exact stdout and the empty stderr show together.
TEST(PromptAtlas, AddressAndHeaderChecks) {
    const ChildResult r = run_in_child([] {
        PromptBench b;
        g_family = 2;
        // The last address with room: 8 + 65 * 12 = 788 bytes from 0x807FFCEC end exactly at
        // 0x80800000.
        b.m.write_bytes(kPromptImageHighest, prompt_image());
        b.atlas(kPromptImageHighest);
        std::vector<uint8_t> moved = prompt_image();
        b.m.write_bytes(kImage, moved);
        // A good image lies at kImage, but the address is one byte off.
        b.atlas(kImage + 1);
        moved[5] = 3;  // third header value 3
        b.m.write_bytes(kImage, moved);
        b.atlas(kImage);
        // An address below 0x80000000 must be refused before the image is read.
        b.atlas(0x7FFFFFF0);
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "{\"event\":\"prompt_atlas_renderer\",\"renderer\":\"0x8003396C\",\"caller\":\"0x80033A10\",\"image\":\"0x807FFCEC\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\"}\n"
              "{\"event\":\"prompt_atlas_updated\",\"image\":\"0x807FFCEC\",\"family\":\"playstation\",\"confirm\":\"Cross\",\"cancel\":\"Circle\"}\n");
}

// One image goes through four families in turn. Each redraw has to start from pristine pixels, not
// from those the previous family left, or old symbols would show through.
TEST(PromptAtlas, PlaystationCellsXboxUnchangedAndAFamilySwitchRewrites) {
    PromptBench b;
    testing::internal::CaptureStdout();
    b.m.write_bytes(kImage, prompt_image());
    b.atlas(kImage);  // xbox: both cells equal the pristine ones
    EXPECT_EQ(b.m.read_bytes(kImage, kPromptImageBytes), prompt_image());
    g_family = 2;
    b.atlas(kImage, 0x800353F4);  // the image is as the hook left it: redrawn
    // Both symbols sit on the left cell's background (source cell 0), even the cancel symbol drawn
    // at column 53.
    expect_glyph(b.m, kImage, 0, {&glyphs::kCross, 5, 0});
    expect_glyph(b.m, kImage, 53, {&glyphs::kCircle, 5, 0});
    b.atlas(kImage, 0x800353F4);  // unchanged: nothing more
    g_family = 0;
    // The first entry is the face of confirm and the second that of cancel, so the swap gives X
    // for confirm and Z for cancel.
    g_faces = {1, 0, 2, 3};  // keyboard, confirm and cancel swapped
    b.atlas(kImage, 0x80036FE4);
    expect_glyph(b.m, kImage, 0, {&glyphs::kNarrowX, 4, 0});
    expect_glyph(b.m, kImage, 53, {&glyphs::kNarrowZ, 4, 0});
    g_family = 3;
    g_faces = {0, 1, 2, 3};
    b.atlas(kImage);
    // Here the cells trade places without a pattern. The right cell has already been drawn over
    // twice, so its pixels must come from a pristine copy.
    expect_glyph(b.m, kImage, 0, {nullptr, 0, 53});  // the switch's confirm button sits east
    expect_glyph(b.m, kImage, 53, {nullptr, 0, 0});
    const std::vector<std::string> out = split_lines(testing::internal::GetCapturedStdout());
    // Three renderer lines, one for each call site when first met, and three update lines. The
    // xbox draw changes no pixel and prints no update, and neither does the repeated playstation
    // call.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], "{\"event\":\"prompt_atlas_renderer\",\"renderer\":\"0x8003396C\",\"caller\":\"0x80033A10\",\"image\":\"0x80150000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\"}");
    EXPECT_EQ(out[2], "{\"event\":\"prompt_atlas_updated\",\"image\":\"0x80150000\",\"family\":\"playstation\",\"confirm\":\"Cross\",\"cancel\":\"Circle\"}");
    EXPECT_EQ(out[4], "{\"event\":\"prompt_atlas_updated\",\"image\":\"0x80150000\",\"family\":\"keyboard\",\"confirm\":\"X\",\"cancel\":\"Z\"}");
    EXPECT_EQ(out[5], "{\"event\":\"prompt_atlas_updated\",\"image\":\"0x80150000\",\"family\":\"nintendo-switch\",\"confirm\":\"B\",\"cancel\":\"A\"}");
}

// Two situations with separate reports: data not recognised at an address where nothing was drawn,
// and data that replaces an image the hook had drawn. Neither may be written to.
TEST(PromptAtlas, ForeignDataIsReportedOnceAndLeftAlone) {
    const ChildResult r = run_in_child([] {
        PromptBench b;
        g_family = 2;
        std::vector<uint8_t> other = prompt_image();
        // One flipped pixel leaves the header intact, so only the digest can tell this image from
        // the game's.
        other[100] ^= 0xFF;
        b.m.write_bytes(kImage, other);
        b.atlas(kImage);  // never seen here: candidate mismatch
        other[101] ^= 0xFF;
        b.m.write_bytes(kImage + 0x1000, other);
        b.atlas(kImage + 0x1000);  // reported once only
        b.m.write_bytes(kImage, prompt_image());
        b.atlas(kImage);  // drawn for playstation
        const std::vector<uint8_t> drawn = b.m.read_bytes(kImage, kPromptImageBytes);
        b.m.write_bytes(kImage, other);  // the game loads other data there
        // The first call reports the replaced image and the second stays quiet, as the count of
        // two error lines confirms.
        b.atlas(kImage);
        b.atlas(kImage);
        // The child answers through its exit code: 2 if the foreign data was touched, 3 if the
        // earlier draw changed nothing and so proved nothing.
        if (b.m.read_bytes(kImage, kPromptImageBytes) != other) std::_Exit(2);
        if (drawn == prompt_image()) std::_Exit(3);
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> err = split_lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    // rfind with position 0 tests for a prefix, which leaves the hash itself open.
    EXPECT_EQ(err[0].rfind("{\"event\":\"prompt_atlas_candidate_mismatch\",\"renderer\":\"0x8003396C\",\"image\":\"0x80150000\",\"hash\":\"0x", 0), 0u);
    EXPECT_EQ(err[1].rfind("{\"event\":\"prompt_atlas_invalid\",\"image\":\"0x80150000\",\"hash\":\"0x", 0), 0u);
}

// The magic prompt has two characters in the game's text, the letter and a space, and each is a
// source address of its own. Together they have room for a two-letter label.
TEST(PromptGlyphs, MagicPromptOnAShoulderIsSpelledOutAndNotMarked) {
    PromptBench b;
    b.m.write_cstring(0x800EF294, "C ");
    struct Case {
        int family, magic;
        std::string text;
        uint32_t mark;
    };
    const Case cases[] = {
        {1, 2, "LB", 0},   // xbox left shoulder
        {2, 0, "L2", 0},   // playstation left trigger
        {0, 1, "L ", 0},   // keyboard: a one-character label is followed by a space
        {1, 5, "C ", 3},   // a face button keeps the letter; the font hook draws it
    };
    for (const Case& c : cases) {
        g_family = c.family;
        g_magic = c.magic;
        // The cases reuse one message address, so a mark from one case would otherwise be found in
        // the next.
        vantorelium_prompt_marks_reset_hook(b.m.rdram(), &b.m.ctx());
        // Cleared so that copy_char sees only a letter put there by this call.
        b.m.set_gpr(25, 0);
        b.copy_char(0x800EF294, kMessage);
        b.m.set_gpr(25, 0);
        b.copy_char(0x800EF295, kMessage + 1);
        EXPECT_EQ(b.m.read_u8(kMessage), static_cast<uint8_t>(c.text[0])) << c.family << "/" << c.magic;
        EXPECT_EQ(b.m.read_u8(kMessage + 1), static_cast<uint8_t>(c.text[1])) << c.family << "/" << c.magic;
        EXPECT_EQ(find_prompt_mark(thread_prompt_marks(), kMessage), c.mark);
    }
    // Register 15 receives the letter the same way; other registers and sources stay.
    g_family = 1;
    g_magic = 2;
    // The second source character gives the second letter of LB.
    b.m.set_gpr(16, 0x800EF295);
    b.m.set_gpr(15, 0x77);
    vantorelium_prompt_glyph_hook(b.m.rdram(), &b.m.ctx(), 15);
    EXPECT_EQ(b.m.gpr(15), 'B');
    b.m.set_gpr(8, 0x77);
    vantorelium_prompt_glyph_hook(b.m.rdram(), &b.m.ctx(), 8);
    EXPECT_EQ(b.m.gpr(8), 0x77);
    // One byte past the two prompt characters: the register keeps the 'B' from before.
    b.m.set_gpr(16, 0x800EF296);
    vantorelium_prompt_glyph_hook(b.m.rdram(), &b.m.ctx(), 15);
    EXPECT_EQ(b.m.gpr(15), 'B');
}

// Kind 0 means no mark: setting it removes an entry, and looking up an unknown address returns it.
// The table holds 32 marks.
TEST(PromptMarks, SetFindAndRemove) {
    PromptMarks marks;
    EXPECT_TRUE(set_prompt_mark(marks, 0x100, 0));
    EXPECT_EQ(marks.count, 0);
    for (uint32_t i = 0; i < 32; ++i) ASSERT_TRUE(set_prompt_mark(marks, 0x100 + i, 1 + i % 3));
    // A 33rd address is refused and reported by the return value.
    EXPECT_FALSE(set_prompt_mark(marks, 0x200, 1));
    // The entry had kind 1 + 5 % 3 = 3. Changing it needs no free place, so it works on a full
    // table.
    EXPECT_TRUE(set_prompt_mark(marks, 0x105, 2));  // an existing mark takes the new kind
    EXPECT_EQ(find_prompt_mark(marks, 0x105), 2u);
    EXPECT_TRUE(set_prompt_mark(marks, 0x100, 0));  // removed; the last moves into its place
    EXPECT_EQ(marks.count, 31);
    // The last of the 32 was at 0x100 + 31 = 0x11F. Removal does not keep the entries in order.
    EXPECT_EQ(marks.marks[0].address, 0x11Fu);
    EXPECT_EQ(find_prompt_mark(marks, 0x100), 0u);
}

// A variant is a copy of the font with the button symbol drawn over the letter's cell. The child's
// output shows when one is made, since making it prints a line and reusing it prints none.
TEST(TrainingFont, MarkedCharactersDrawFromAVariantMadeOnce) {
    const ChildResult r = run_in_child([] {
        PromptBench b;
        g_family = 2;  // playstation; confirm on face 0 (cross)
        b.m.write_u8(0x800EE7CB, 'A');
        b.m.write_u8(0x800EEA30, 'B');
        b.copy_char(0x800EE7CB, kMessage);
        // The second prompt character stands for cancel, so it takes face 1, the circle.
        b.copy_char(0x800EEA30, kMessage + 1);
        b.copy_char(0x80150000, kMessage + 2);  // not a prompt
        const uint32_t a = b.draw_char(kMessage);
        const uint32_t again = b.draw_char(kMessage);
        const uint32_t plain = b.draw_char(kMessage + 2);
        // The same marks serve either font; the font passed at draw time picks the group of slots.
        const uint32_t big = b.draw_char(kMessage + 1, kFontB);
        std::printf("a %08X again %08X plain %08X big %08X\n", a, again, plain, big);
        // Font A variant: the cross centred at row +5, column 1 of the 7-wide cell of 'A'.
        for (int y = 0; y < 16; ++y) {
            // A font row is 20 bytes after the 8-byte header, and the cell of 'A' starts at row
            // 528 = 33 * 16. The whole cell is rewritten, 0xFF for the symbol and 0 elsewhere.
            // Exit code 10 + y names the failing row.
            for (int x = 0; x < 7; ++x) {
                const bool set = y >= 5 && y < 10 && x >= 1 && x < 6 && glyphs::kCross.rows[y - 5][x - 1] == '1';
                if (b.m.read_u8(a + 8 + 20 * (528 + y) + x) != (set ? 0xFF : 0x00)) std::_Exit(10 + y);
            }
            // Column 7 lies just right of the cell and must still hold the font's own byte.
            if (b.m.read_u8(a + 8 + 20 * (528 + y) + 7) != font_image(1)[8 + 20 * (528 + y) + 7]) std::_Exit(40);
        }
        // The game's font itself must stay as it was; only the copy is drawn on.
        if (b.m.read_bytes(kFont, kFontImageBytes) != font_image(1)) std::_Exit(41);
        reset_prompt_hooks();  // variants forgotten: made again with a line
        b.copy_char(0x800EE7CB, kMessage);
        b.draw_char(kMessage);
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> out = split_lines(r.out);
    // The cross variant, the circle variant, the child's own line, and the cross made again after
    // the reset.
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0].rfind("{\"event\":\"training_font_variant\",\"family\":\"playstation\",\"button\":\"Cross\",\"guest\":\"0x80838040\",\"source_hash\":\"0x", 0), 0u) << out[0];
    EXPECT_NE(out[0].find("\"original_untouched\":true"), std::string::npos);
    // Slots: font A, family 2, face 0 is 8; font B, family 2, cancel on face 1 is 16 + 8 + 1.
    EXPECT_EQ(out[1].rfind("{\"event\":\"training_font_variant\",\"family\":\"playstation\",\"button\":\"Circle\",\"guest\":\"0x8088D0C8\"", 0), 0u) << out[1];
    // Slots lie 0x5008 bytes apart from 0x80810000: slot 8 gives 0x80838040 and slot 25 gives
    // 0x8088D0C8.
    EXPECT_EQ(out[2], "a 80838040 again 80838040 plain 80180000 big 8088D0C8");
    EXPECT_EQ(out[3], out[0]);
}

// The first draw leaves a variant ready, so these cases show that reusing it still notices a
// change of a single byte at either end of the font, or in the variant.
TEST(TrainingFont, EveryDrawSeesAChangeToTheFontOrItsVariant) {
    // Each body draws a marked 'A' (xbox, face 0: the font A variant of slot 4, or slot 20 for
    // font B) once, changes guest bytes, and draws it again.
    constexpr uint32_t kOddFont = 0x801C0001;  // a font not on a word boundary
    struct Case {
        const char* name;
        std::function<void(PromptBench&)> body;
        const char* fatal;  // the reason, or nullptr when the draws succeed
        uint32_t address;
        std::vector<std::string> printed = {};  // the last lines printed, when they succeed
    };
    // Flipping the lowest bit guarantees a different byte whatever was there.
    const auto change = [](PromptBench& b, uint32_t address) { b.m.write_u8(address, b.m.read_u8(address) ^ 0x01); };
    const std::vector<Case> cases = {
        {"font's first byte", [&](PromptBench& b) { b.draw_char(kMessage); change(b, kFont); b.draw_char(kMessage); },
         "font_identity_mismatch", kFont},
        {"font's last byte",
         [&](PromptBench& b) {
             b.draw_char(kMessage);
             change(b, kFont + kFontImageBytes - 1);
             b.draw_char(kMessage);
         },
         "font_identity_mismatch", kFont},
        {"variant's last byte",
         [&](PromptBench& b) {
             const uint32_t v = b.draw_char(kMessage);
             // The variant changes here, not the font, so the fatal line carries the variant's
             // address: slot 4, 0x80810000 + 4 * 0x5008 = 0x80824020.
             change(b, v + kFontImageBytes - 1);
             b.draw_char(kMessage);
         },
         "font_variant_mutated", 0x80824020},
        {"byte beside an unaligned font",
         [&](PromptBench& b) {
             b.m.write_bytes(kOddFont, font_image(1));
             b.draw_char(kMessage, kOddFont);
             // The bytes just before and just after the font are not part of it. They may share a
             // word with its ends, so a check that works in whole words must leave them out.
             change(b, kOddFont - 1);
             change(b, kOddFont + kFontImageBytes);
             std::printf("%08X\n", b.draw_char(kMessage, kOddFont));
         },
         nullptr, 0, {"80824020"}},
        {"unaligned font's last byte",
         [&](PromptBench& b) {
             b.m.write_bytes(kOddFont, font_image(1));
             b.draw_char(kMessage, kOddFont);
             // The last byte of the same unaligned font does count.
             change(b, kOddFont + kFontImageBytes - 1);
             b.draw_char(kMessage, kOddFont);
         },
         "font_identity_mismatch", kOddFont},
        {"the game's two fonts in turn at one address",
         [&](PromptBench& b) {
             // The content, not the address, picks the slot: font A gives slot 4 and font B slot
             // 20 at the same address. Going back to a font already seen must find its variant
             // again rather than end in a mismatch.
             b.draw_char(kMessage);
             b.m.write_bytes(kFont, font_image(2));
             b.draw_char(kMessage);
             b.m.write_bytes(kFont, font_image(1));
             std::printf("%08X\n", b.draw_char(kMessage));
             b.m.write_bytes(kFont, font_image(2));
             std::printf("%08X\n", b.draw_char(kMessage));
         },
         nullptr, 0, {"80824020", "808740A0"}},  // font B: slot 16 + 4
    };
    for (const Case& c : cases) {
        const ChildResult r = run_in_child([&c] {
            PromptBench b;
            g_family = 1;
            b.m.write_u8(0x800EE7CB, 'A');
            // Marks the character before the body runs, so each body starts at its first draw.
            b.copy_char(0x800EE7CB, kMessage);
            c.body(b);
        });
        ASSERT_TRUE(r.exited) << c.name;
        if (c.fatal == nullptr) {
            EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
            const std::vector<std::string> out = split_lines(r.out);
            ASSERT_GE(out.size(), c.printed.size()) << c.name;
            // Only the tail is compared, since the lines about new variants come before it. The
            // size check above keeps end() minus the count inside the vector.
            EXPECT_EQ(std::vector<std::string>(out.end() - static_cast<long>(c.printed.size()), out.end()), c.printed) << c.name;
            continue;
        }
        expect_fatal_training_prompt(r, c.fatal, c.address, c.name);
    }
}

TEST(TrainingFont, UnsetDigestsKeepTheGameFont) {
    const ChildResult r = run_in_child([] {
        PromptBench b;
        // Replaces the digests the bench registered; zero for both fonts counts as unset. A marked
        // character then keeps the game's font, and two draws give a single notice.
        set_prompt_digests({1, 0, 0});
        b.m.write_u8(0x800EE7CB, 'A');
        b.copy_char(0x800EE7CB, kMessage);
        std::printf("%08X %08X\n", b.draw_char(kMessage), b.draw_char(kMessage));
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "80180000 80180000\n");
    EXPECT_EQ(r.err, "{\"event\":\"training_font_digests_unset\",\"action\":\"keep_game_font\"}\n");
}

// Each body breaks one rule and must end the child with exactly that reason. The address is what
// the reason is about: a source, a copy, a font, a variant or, for a bad binding, the face number.
TEST(TrainingFont, FatalReasons) {
    struct Case {
        const char* reason;
        std::function<void(PromptBench&)> body;
        uint32_t address;
    };
    const std::vector<Case> cases = {
        {"too_many_prompt_marks",
         [](PromptBench& b) {
             b.m.write_u8(0x800EE7CB, 'A');
             // 32 marks fit; the 33rd copy is fatal and reports the source character, not the
             // destination.
             for (uint32_t i = 0; i < 33; ++i) b.copy_char(0x800EE7CB, kMessage + i);
         },
         0x800EE7CB},
        {"source_character_changed", [](PromptBench& b) { b.m.write_u8(0x800EE7CB, 'Q'); b.copy_char(0x800EE7CB, kMessage); },
         0x800EE7CB},
        {"copied_character_changed",
         [](PromptBench& b) {
             b.m.write_u8(0x800EE7CB, 'A');
             b.copy_char(0x800EE7CB, kMessage);
             // The copy changes between marking and drawing, so the message address is the one
             // reported.
             b.m.write_u8(kMessage, 'Z');
             b.draw_char(kMessage);
         },
         kMessage},
        {"font_address_out_of_range",
         [](PromptBench& b) {
             b.m.write_u8(0x800EE7CB, 'A');
             b.copy_char(0x800EE7CB, kMessage);
             // One byte too high: 0x807FAFF9 + 0x5008 = 0x80800001, past the end at 0x80800000.
             b.draw_char(kMessage, 0x807FAFF9);
         },
         0x807FAFF9},
        {"font_identity_mismatch",
         [](PromptBench& b) {
             b.m.write_u8(0x800EE7CB, 'A');
             b.copy_char(0x800EE7CB, kMessage);
             // Nothing was written here, so the font is all zero bytes and matches neither digest.
             b.draw_char(kMessage, 0x801C0000);
         },
         0x801C0000},
        {"magic_binding_changed_during_render",
         [](PromptBench& b) {
             b.m.write_u8(0x800EF294, 'C');
             b.copy_char(0x800EF294, kMessage);
             // The character was marked for a face button when copied. With magic 1 it would have
             // been spelled out instead, so the mark no longer fits when it is drawn.
             g_magic = 1;
             b.draw_char(kMessage);
         },
         kMessage},
        {"invalid_font_or_binding",
         [](PromptBench& b) {
             b.m.write_u8(0x800EE7CB, 'A');
             b.copy_char(0x800EE7CB, kMessage);
             // 6 is not one of the four faces, and it appears as the address in the fatal line.
             g_faces = {6, 1, 2, 3};
             b.draw_char(kMessage);
         },
         6},
        {"font_copy_failed",
         [](PromptBench& b) {
             std::vector<uint8_t> odd = font_image(1);
             odd[3] = 0x01;  // header not the game's
             b.m.write_bytes(kFont, odd);
             // The altered font is registered as the game's, so it passes the identity check and
             // fails only at the header when the variant is made.
             set_prompt_digests({1, digest(odd), digest(font_image(2))});
             b.m.write_u8(0x800EE7CB, 'A');
             b.copy_char(0x800EE7CB, kMessage);
             b.draw_char(kMessage);
         },
         kFont},
        {"font_variant_mutated",
         [](PromptBench& b) {
             b.m.write_u8(0x800EE7CB, 'A');
             b.copy_char(0x800EE7CB, kMessage);
             const uint32_t v = b.draw_char(kMessage);
             // One byte well inside the variant is overwritten; the next draw must notice before
             // handing the variant out.
             b.m.write_u8(v + 100, 0x5A);
             b.draw_char(kMessage);
         },
         0x80824020},  // font A, xbox, face 0: slot 4
    };
    for (const Case& c : cases) {
        const ChildResult r = run_in_child([&c] {
            // Set before the first hook call. The probe adds one line ahead of the fatal one, and
            // only for a font that is not recognised.
            setenv("VANTORELIUM_TRAINING_FONT_PROBE", "1", 1);
            PromptBench b;
            c.body(b);
        });
        ASSERT_TRUE(r.exited) << c.reason;
        expect_fatal_training_prompt(r, c.reason, c.address, c.reason);
        const std::vector<std::string> err = split_lines(r.err);
        if (std::string(c.reason) == "font_identity_mismatch") {
            // The probe line comes first and shows the zero header found at the address; the fatal
            // line is still the last.
            ASSERT_EQ(err.size(), 2u);
            EXPECT_EQ(err[0].rfind("{\"event\":\"training_font_probe\",\"address\":\"0x801C0000\",\"expected_hash\":\"0x", 0), 0u);
            EXPECT_NE(err[0].find("\"header\":[0,0,0,0,0,0,0,0]"), std::string::npos);
        } else {
            EXPECT_EQ(err.size(), 1u) << c.reason;
        }
    }
}

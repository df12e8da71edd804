/*
 * Checks the display-list commands that guest drawing routines write, along with the guest memory
 * they touch. A test places image headers in a ListMachine, loads registers and stack words, calls
 * a routine and compares what take() returns with hand-built command pairs. State carries over
 * between calls on one machine: the opening block resets the cached format, and later draws leave
 * out mode, combine and colour commands that are already in force. Expected lists therefore depend
 * on the order of the draws before them. Where snapshot() and only_changed() are used, they also
 * limit which addresses a routine may write.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/text_and_menus/tests/text_menus_fixture.h"
#include "runtime/testing/child_process.h"

using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kImage = 0x80300000;
// Halfword holding the format of the last image drawn. The opening block sets it to 0xFFFF, which
// matches no format used here, so the next draw has to send its mode and combine commands again.
constexpr uint32_t kFormatCache = 0x800DFE98;
// Texels one load may hold in the current format: 2048 for format 0, 4096 for format 1. Divided by
// the row width it gives the rows per strip, so a 64-wide format 0 image goes out 32 rows at a
// time.
constexpr uint32_t kStripBudget = 0x800DFE94;

const std::vector<Command> kOpening = {
    {0xE7000000, 0x00000000}, {0xBA001402, 0x00000000}, {0xBB000001, 0x80008000}, {0xB9000002, 0x00000001},
    {0xBA001301, 0x00000000}, {0xBA000C02, 0x00003000}, {0xBA000903, 0x00000C00}, {0xBA001102, 0x00000000},
    {0xBA001001, 0x00000000}, {0xB6000000, 0x001F3205}, {0xB900031D, 0x00504240}, {0xF9000000, 0x00000000},
};

// The routines' stack arguments, which the tests write.
GuestRange args_area(ListMachine& m) {
    // The first four arguments travel in a0 to a3, and the calling convention reserves 16 stack
    // bytes for them, so stack arguments start at sp + 0x10. The range holds twelve words, enough
    // for the ten that draw_scaled writes.
    const uint32_t sp = static_cast<uint32_t>(m.gpr(reg::sp));
    return {sp + 0x10, sp + 0x40};
}

// a0 carries the address of the list's head pointer, not of the list itself. The routine advances
// that pointer, which is why tests accept a change to the four bytes at kHead.
void open_block(ListMachine& m) {
    m.set_gpr(reg::a0, ListMachine::kHead);
    m.call(func_800335F0);
}

// The whole-image routine with a tint.
void draw(ListMachine& m, uint32_t image, int32_t x, int32_t y, uint32_t r = 255, uint32_t g = 255, uint32_t b = 255,
          uint32_t a = 255) {
    m.set_args({ListMachine::kHead, image, static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    m.set_stack_word(0x10, r);
    m.set_stack_word(0x14, g);
    m.set_stack_word(0x18, b);
    m.set_stack_word(0x1C, a);
    m.call(func_8003396C);
}

// Draws texels s0..s1 by t0..t1, both ends included, at x, y. Only s0 and t0 fit in registers; the
// far corner, the position and the tint go on the stack in that order.
void draw_sub(ListMachine& m, uint32_t image, int32_t s0, int32_t t0, int32_t s1, int32_t t1, int32_t x, int32_t y,
              uint32_t alpha = 255) {
    m.set_args({ListMachine::kHead, image, static_cast<uint32_t>(s0), static_cast<uint32_t>(t0)});
    const uint32_t words[] = {static_cast<uint32_t>(s1), static_cast<uint32_t>(t1), static_cast<uint32_t>(x),
                              static_cast<uint32_t>(y), 255, 255, 255, alpha};
    for (int i = 0; i < 8; ++i) m.set_stack_word(0x10 + 4 * i, words[i]);
    m.call(func_800353F4);
}

// Like draw_sub, but always with an opaque white tint and with two more stack words, the
// horizontal and vertical steps, where 1024 means one texel per pixel.
void draw_scaled(ListMachine& m, uint32_t image, int32_t s0, int32_t t0, int32_t s1, int32_t t1, int32_t x, int32_t y,
                 uint32_t hstep, uint32_t vstep) {
    m.set_args({ListMachine::kHead, image, static_cast<uint32_t>(s0), static_cast<uint32_t>(t0)});
    const uint32_t words[] = {static_cast<uint32_t>(s1), static_cast<uint32_t>(t1), static_cast<uint32_t>(x),
                              static_cast<uint32_t>(y), 255, 255, 255, 255, hstep, vstep};
    for (int i = 0; i < 10; ++i) m.set_stack_word(0x10 + 4 * i, words[i]);
    m.call(func_80036FE4);
}

// The seven-command RGBA load of columns uls..lrs, rows ult..lrt of a `width`-wide image.
std::vector<Command> rgba_load(uint32_t image, uint32_t width, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    // Row length in 8-byte words at two bytes a texel, rounded up: columns 0..15 give (32 + 7) >>
    // 3 = 4, and columns 10..109 give 25.
    const uint32_t line = ((lrs - uls + 1) * 2 + 7) >> 3;
    // Texels start 8 bytes into the image, after its header. Tile coordinates are in quarter
    // texels, hence the factor of 4, and the image width is stored less one.
    return {{0xFD100000 | (width - 1), image + 8},
            {0xF5100000 | line << 9, 0x07080200},
            {0xE6000000, 0},
            {0xF4000000 | (uls * 4) << 12 | ult * 4, 0x07000000 | (lrs * 4) << 12 | lrt * 4},
            {0xE7000000, 0},
            {0xF5100000 | line << 9, 0x00080200},
            {0xF2000000 | (uls * 4) << 12 | ult * 4, (lrs * 4) << 12 | lrt * 4}};
}

std::vector<Command> concat(std::initializer_list<std::vector<Command>> parts) {
    std::vector<Command> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(RenderBlocks, OpeningAndClosingBlocks) {
    ListMachine m;
    // A value other than 0xFFFF, so that the reset by the opening block shows.
    m.write_u16(kFormatCache, 2);
    m.snapshot();
    open_block(m);
    // The second call must repeat the whole block: it is sent regardless of what is already in
    // force.
    open_block(m);
    EXPECT_EQ(m.take(), concat({kOpening, kOpening}));
    EXPECT_EQ(m.read_u16(kFormatCache), 0xFFFF);
    m.set_gpr(reg::a0, ListMachine::kHead);
    m.call(func_800338B0);
    EXPECT_EQ(m.take(), (std::vector<Command>{{0xE7000000, 0}, {0xFCFFFFFF, 0xFFFE793C}, {0xBA001301, 0x00080000}}));
    EXPECT_EQ(m.read_u16(kFormatCache), 0xFFFF);
    EXPECT_TRUE(m.only_changed({m.list_range(), {ListMachine::kHead, ListMachine::kHead + 4}, {kFormatCache, kFormatCache + 2}}));
}

TEST(RenderBlocks, StringEquality) {
    struct Case {
        const char* a;
        const char* b;
        int64_t equal;
    };
    // Includes a prefix on either side and an empty string on either side, so a comparison that
    // stops at the end of just one string would fail.
    const Case cases[] = {{"KATE", "KATE", 1}, {"", "", 1},        {"KATE", "KATY", 0}, {"KAT", "KATE", 0},
                          {"KATE", "KAT", 0},  {"", "KATE", 0},    {"KATE", "", 0},     {"A", "A", 1}};
    for (const Case& c : cases) {
        ListMachine m;
        m.write_cstring(0x80100000, c.a);
        m.write_cstring(0x80100100, c.b);
        m.set_args({0x80100000, 0x80100100});
        m.snapshot();
        m.call(func_80033504);
        EXPECT_EQ(m.gpr(reg::v0), c.equal) << '"' << c.a << "\" \"" << c.b << '"';
        // An empty list of ranges means the comparison may write no guest memory at all.
        EXPECT_TRUE(m.only_changed({}));
    }
}

TEST(ImageDrawing, WholeImageAfterTheOpeningBlockThenAgain) {
    ListMachine m;
    m.image(kImage, 16, 8, 0);
    open_block(m);
    m.take();
    m.snapshot();
    draw(m, kImage, 10, 20);
    // Ends of the size and rectangle commands are inclusive in quarter units. Width 16 gives 16 *
    // 4 - 1 = 63 and height 8 gives 31; at x = 10, y = 20 the rectangle runs from 40, 80 to 103,
    // 111. Seven load commands plus these four make the 11 of each strip.
    const std::vector<Command> strip = concat(
        {rgba_load(kImage, 16, 0, 0, 15, 7),
         {{0xF2000000, (63u << 12) | 31u}, {0xE4000000 | (103u << 12) | 111u, (40u << 12) | 80u}, {0xB4000000, 0}, {0xB3000000, 0x04000400}}});
    EXPECT_EQ(m.take(), concat({{{0xBA000E02, 0}, {0xFCFFFFFF, 0xFFFCF279}}, strip}));
    EXPECT_EQ(m.read_u16(kFormatCache), 0u);
    EXPECT_EQ(m.read_u32(kStripBudget), 2048u);
    EXPECT_TRUE(m.only_changed({m.list_range(), {ListMachine::kHead, ListMachine::kHead + 4}, {kStripBudget, kStripBudget + 8},
                                {0x800DFE9C, 0x800DFEAC}, args_area(m)}));
    draw(m, kImage, 10, 20);
    // Format and white tint are both cached now, so the two leading commands drop out.
    EXPECT_EQ(m.take(), strip);  // 11 commands
    // A new tint: combine (the cached one was white) and the colour; then only the colour.
    draw(m, kImage, 10, 20, 255, 0, 0, 128);
    EXPECT_EQ(m.take(), concat({{{0xFC119623, 0xFF2FFFFF}, {0xFA000000, 0xFF000080}}, strip}));
    draw(m, kImage, 10, 20, 0, 255, 0, 128);
    EXPECT_EQ(m.take(), concat({{{0xFA000000, 0x00FF0080}}, strip}));
    // Red 256 never matches its cached byte: the colour goes out every time, its byte 0.
    draw(m, kImage, 10, 20, 256, 0, 0, 128);
    EXPECT_EQ(m.take(), concat({{{0xFA000000, 0x00000080}}, strip}));
    draw(m, kImage, 10, 20, 256, 0, 0, 128);
    EXPECT_EQ(m.take(), concat({{{0xFA000000, 0x00000080}}, strip}));
}

TEST(ImageDrawing, StripsFollowTheBudgetOfTheFormat) {
    ListMachine m;
    m.image(kImage, 64, 40, 0);
    open_block(m);
    m.take();
    draw(m, kImage, 0, 100);
    const auto got = m.take();
    // Two setup commands, then 11 for each strip. 2048 / 64 allows 32 rows, so 40 rows need a
    // second strip of 8.
    ASSERT_EQ(got.size(), 2u + 2 * 11);
    // Rows 0-31 at y, rows 32-39 at y + 32.
    EXPECT_EQ(std::vector<Command>(got.begin() + 2, got.begin() + 9), rgba_load(kImage, 64, 0, 0, 63, 31));
    EXPECT_EQ(got[10], Command(0xE4000000 | (255u << 12) | 527u, 400u));
    EXPECT_EQ(std::vector<Command>(got.begin() + 13, got.begin() + 20), rgba_load(kImage, 64, 0, 32, 63, 39));
    // The tile is measured from the strip's own first row, so 8 rows end at 31 again, while the
    // screen rectangle moves on to (100 + 32) * 4 = 528.
    EXPECT_EQ(got[20], Command(0xF2000000, (255u << 12) | 31u));
    EXPECT_EQ(got[21], Command(0xE4000000 | (255u << 12) | 559u, 528u));

    // Intensity 4-bit, 30 wide: 8-bit view of half the width, half-texel load columns.
    m.image(0x80310000, 30, 4, 1);
    draw(m, 0x80310000, 0, 0);
    const auto i4 = m.take();
    ASSERT_EQ(i4.size(), 2u + 11);
    EXPECT_EQ(i4[2], Command(0xFD880000 | 14u, 0x80310008));
    EXPECT_EQ(i4[3].first, 0xF5880000 | (((15u + 7) >> 3) << 9));
    // Two 4-bit texels share a byte, so column 29 is 14.5 bytes, or 58 in quarter units. The final
    // tile size goes back to real texels: 29 * 4 = 116.
    EXPECT_EQ(i4[5], Command(0xF4000000, 0x07000000 | (58u << 12) | 12u));
    EXPECT_EQ(i4[7].first, 0xF5800000 | (2u << 9));
    EXPECT_EQ(i4[8], Command(0xF2000000, (116u << 12) | 12u));
    EXPECT_EQ(m.read_u32(kStripBudget), 4096u);

    // Format 1 with an odd first column: the load's column field is odd too.
    draw_sub(m, 0x80310000, 3, 0, 20, 3, 0, 0);
    const auto odd = m.take();
    ASSERT_FALSE(odd.empty());
    // The load is at index 3, not 5, because format and tint are unchanged and no setup commands
    // come first. Column 3 becomes 3 * 2 = 6 and column 20 becomes 40.
    EXPECT_EQ(odd[3].first, 0xF4000000 | (6u << 12));
    EXPECT_EQ(odd[3].second, 0x07000000 | (40u << 12) | 12u);

    // A 100-wide sub-rectangle of a 128-wide image, 20 rows a strip: rows 0-19 of 0-44 in three strips.
    m.image(0x80320000, 128, 64, 0);
    draw_sub(m, 0x80320000, 10, 0, 109, 44, 0, 0);
    const auto sub = m.take();
    // 2048 / 100 rounds down to 20 rows, so 45 rows split into 20, 20 and 5. The third strip
    // begins at index 2 + 2 * 11 = 24.
    ASSERT_EQ(sub.size(), 2u + 3 * 11);  // a format change: texture lookup off and the combine again
    EXPECT_EQ(std::vector<Command>(sub.begin() + 2, sub.begin() + 9), rgba_load(0x80320000, 128, 10, 0, 109, 19));
    EXPECT_EQ(std::vector<Command>(sub.begin() + 24, sub.begin() + 31), rgba_load(0x80320000, 128, 10, 40, 109, 44));
}

TEST(ImageDrawing, NothingIsDrawnForNullZeroOrBadImages) {
    ListMachine m;
    m.image(kImage, 16, 8, 0);
    m.image(0x80310000, 0, 8, 0);
    m.image(0x80320000, 16, 8, 4);
    m.image(0x80330000, 2048, 1, 0);  // 2048 texels a row: the strip budget
    m.image(0x80340000, 2049, 1, 0);  // rounds to 2052: no strip at all
    open_block(m);
    m.take();
    m.snapshot();
    // In turn: a null image, zero alpha, zero width, a format of 4, and sub-rectangles whose end
    // lies before their start in columns, then in rows. Each must return before it writes a
    // command or a cache.
    draw(m, 0, 0, 0);
    draw(m, kImage, 0, 0, 255, 255, 255, 0);
    draw(m, 0x80310000, 0, 0);
    draw(m, 0x80320000, 0, 0);
    draw_sub(m, kImage, 5, 0, 4, 7, 0, 0);
    draw_sub(m, kImage, 0, 5, 15, 4, 0, 0);
    EXPECT_TRUE(m.take().empty());
    EXPECT_TRUE(m.only_changed({args_area(m)}));
    draw(m, 0x80340000, 0, 0);
    // The texture-lookup mode of the format change stays; the format is not cached.
    EXPECT_EQ(m.take(), (std::vector<Command>{{0xBA000E02, 0}}));
    EXPECT_EQ(m.read_u16(kFormatCache), 0xFFFF);
    draw(m, 0x80330000, 0, 0);
    // The format was left uncached by the draw before, so both setup commands appear, followed by
    // a single one-row strip.
    EXPECT_EQ(m.take().size(), 2u + 11);
}

TEST(ImageDrawing, ScaledSubRectangleIsOneLoad) {
    ListMachine m;
    m.image(kImage, 64, 32, 0);
    open_block(m);
    m.take();
    draw_scaled(m, kImage, 4, 2, 20, 9, 100, 50, 1024, 1024);
    const auto got = m.take();
    // The load takes one extra column and row, 21 and 10, so the tile ends at 18 * 4 - 1 = 71 and
    // 9 * 4 - 1 = 35. The position is already in quarter pixels: 100 and 50 appear unmultiplied,
    // unlike in the other two draws.
    EXPECT_EQ(got, concat({{{0xBA000E02, 0}, {0xFCFFFFFF, 0xFFFCF279}},
                           rgba_load(kImage, 64, 4, 2, 21, 10),
                           {{0xF2000000, (71u << 12) | 35u},
                            {0xE4000000 | (166u << 12) | 80u, (100u << 12) | 50u},
                            {0xB4000000, 0},
                            {0xB3000000, 0x04000400}}}));
}

TEST(ImageDrawing, ZeroStepEndsAtTheGuestGuard) {
    struct Case {
        uint32_t hstep, vstep, guard;
    };
    for (const Case c : {Case{0, 1024, 0x80037050}, Case{1024, 0, 0x8003709C}}) {
        // The guest break ends the process, so each case runs in a child, and the parent checks
        // its exit code and error output.
        const ChildResult r = run_in_child([c] {
            ListMachine m;
            m.image(kImage, 64, 32, 0);
            draw_scaled(m, kImage, 0, 0, 7, 7, 0, 0, c.hstep, c.vstep);
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 71);
        char line[200];
        // The two steps stop at different break addresses, so the exact message also shows which
        // of them was caught.
        std::snprintf(line, sizeof line,
                      "{\"event\":\"fatal_unsupported\",\"symbol\":\"mips_break\",\"address\":\"0x%08X\",\"callsite\":\"0x00000000\","
                      "\"phase\":\"guest-break-instruction\"}\n",
                      c.guard);
        EXPECT_EQ(r.err, line);
    }
}

// The fatal-error routine, the crash-screen text and character routines, the flag lines and the
// rounding-mode pair.
#include <gtest/gtest.h>

#include <cfenv>

#include "generated/guest_globals.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using namespace system_test;
using vantorelium::testkit::run_in_child;

namespace {

// Checks the guest's error-reporting routines through what they leave in guest memory: rewritten
// strings, framebuffer pixels, the packed text position and the recorded print calls. Cases that
// must end the program run in a child process, where the exit code and error output are examined.
// The flag-line tests replace the drawing routine func_8002B210 with a recorder, while the
// crash-text tests run the real one against a small made-up font.
constexpr uint32_t kFirst = 0x80200000, kSecond = 0x80200100;
constexpr uint32_t kFramebuffer = 0x80300000;
// Glyphs are 8 bytes each, one per row, and start at the space character: 'A' is 65 - 32 = 33, at
// offset 264.
constexpr uint32_t kFont = 0x800DFB58;
// Pixels hold 5 bits each of red, green and blue above a lowest bit, which stays 0 here.
constexpr uint16_t kWhite = 0xFFFE;

class FatalErrorTest : public SystemTest {
protected:
    // The routine takes its format from guest memory, so the fixture has to put it there before a
    // message can be built.
    FatalErrorTest() { m.write_cstring(0x800EB504, "%s: %s"); }
};

TEST_F(FatalErrorTest, CutsAndLowersTheFirstTextFormatsAndStores) {
    // 46 characters with the bracket. The cut at 40 removes the last five letters and the bracket,
    // and the routine changes the caller's string in place.
    const std::string capitals(45, 'Q');
    m.write_cstring(kFirst, capitals + "[");
    m.write_cstring(kSecond, "Second Text");
    m.write_u32(0x800DFD34, 0x80250000);
    m.write_u32(0x80250000, 0xDEADBEEF);
    m.set_args({kFirst, kSecond});
    m.call(func_8002AF20);
    EXPECT_EQ(m.read_cstring(kFirst), std::string(40, 'q'));
    EXPECT_EQ(m.read_cstring(kSecond), "Second Text");
    EXPECT_EQ(m.read_cstring(guest_globals::kFatalMessage), std::string(40, 'q') + ": Second Text");
    EXPECT_EQ(m.read_u32(guest_globals::kFatalFlag), 1u);
    // The routine ends by storing 0 through the pointer held at 0x800DFD34, which here leads to a
    // harmless word.
    EXPECT_EQ(m.read_u32(0x80250000), 0u);

    // Bytes 0x41-0x5F move up by 0x20; others stay; the second text is only cut.
    m.write_cstring(kFirst, "AZ[_`az09 @");
    m.write_cstring(kSecond, std::string(41, 'S'));
    m.set_args({kFirst, kSecond});
    m.call(func_8002AF20);
    // '[' (0x5B) becomes '{' (0x7B) and '_' (0x5F) becomes 0x7F, while '@' (0x40) and the
    // backquote (0x60) lie just outside the range and stay.
    EXPECT_EQ(m.read_cstring(kFirst), "az{\x7f`az09 @");
    EXPECT_EQ(m.read_cstring(kSecond), std::string(40, 'S'));
}

TEST_F(FatalErrorTest, FinalStoreOutsideGuestMemoryEndsTheRunWithTheMessage) {
    const auto r = run_in_child([&] {
        m.write_cstring(kFirst, "BAD SCENE");
        m.write_cstring(kSecond, "file \"x\"");
        // This pointer lies below the guest's 0x80000000 addresses, so the final store cannot be
        // carried out and the run must end with exit code 71.
        m.write_u32(0x800DFD34, 0x00001230);
        m.set_args({kFirst, kSecond});
        m.call(func_8002AF20);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_NE(r.err.find("\"symbol\":\"func_8002AF20\",\"address\":\"0x00001230\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("fatal-error: bad scene: file \\\"x\\\""), std::string::npos) << r.err;
}

class CrashTextTest : public SystemTest {
protected:
    CrashTextTest() {
        // Glyph 'A' (33): every row 0xFF; glyph 'B' (34): every row 0x81.
        m.fill(kFont + 33 * 8, 8, 0xFF);
        m.fill(kFont + 34 * 8, 8, 0x81);
        // Fills 40 lines of 320 two-byte pixels, so a pixel nobody drew reads 0x1111.
        m.fill(kFramebuffer, 320 * 40 * 2, 0x11);
    }
    uint16_t pixel(uint32_t x, uint32_t y) { return m.read_u16(kFramebuffer + 2 * (x + 320 * y)); }
    void draw(uint32_t text, uint32_t x, uint32_t y) {
        // The fifth to seventh arguments go on the stack from offset 16, after the space kept for
        // the four register arguments. The extra 0x100 shows that only the low byte of a colour
        // counts.
        m.set_stack_word(16, 0x1F8);  // red 0xF8 (low byte)
        m.set_stack_word(20, 0x10);
        m.set_stack_word(24, 0x08);
        m.set_args({text, x, y, kFramebuffer});
        m.call(func_8002B210);
    }
    // 31 << 11 | 2 << 6 | 1 << 1 gives 0xF882.
    static constexpr uint16_t kColour = (0xF8 >> 3) << 11 | (0x10 >> 3) << 6 | (0x08 >> 3) << 1;
};

TEST_F(CrashTextTest, NewlineGoesNineLinesDownToTheStartColumn) {
    m.write_cstring(kFirst, "A\nB");
    draw(kFirst, 16, 4);
    // The result packs x in the upper half and y in the lower: the start column 16, and 4 + 9 =
    // 13.
    EXPECT_EQ(m.v0(), (16u << 16) | 13u);
    // A at (16, 4): column 0 white, columns 1-7 coloured, on all 8 rows.
    for (uint32_t r = 0; r < 8; ++r) {
        EXPECT_EQ(pixel(16, 4 + r), kWhite);
        for (uint32_t c = 1; c < 8; ++c) EXPECT_EQ(pixel(16 + c, 4 + r), kColour) << r << "," << c;
    }
    // B (0x81) at (16, 13): only bit 7 shows (column 1); bit 0 is never drawn.
    for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(pixel(16 + c, 13), c == 1 ? kColour : kWhite) << c;
    // The first pixel to the right of 'A' and the first below 'B' (13 + 8 = 21) must be untouched.
    EXPECT_EQ(pixel(24, 4), 0x1111u);
    EXPECT_EQ(pixel(16, 21), 0x1111u);
}

TEST_F(CrashTextTest, SmallLettersDrawAsCapitalsAndStartXIsAByte) {
    m.write_cstring(kFirst, "ab");
    draw(kFirst, 0x100 + 8, 0);
    // The result is where the last character was drawn, not the position after it. The start 0x108
    // keeps only its low byte, 8.
    EXPECT_EQ(m.v0(), (16u << 16) | 0u);  // the second letter at start 8 + 8
    // 'a' drawn with the glyph of 'A' at x 8, 'b' with the glyph of 'B' at x 16.
    const uint16_t row[] = {pixel(8, 0), pixel(9, 0), pixel(16, 0), pixel(17, 0), pixel(18, 0)};
    const uint16_t expected[] = {kWhite, kColour, kWhite, kColour, kWhite};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(row[i], expected[i]) << i;
}

TEST_F(CrashTextTest, TextOfMoreThan255CharactersEndsTheRun) {
    const auto r = run_in_child([&] {
        m.write_cstring(kFirst, std::string(300, 'A'));
        draw(kFirst, 0, 0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_NE(r.err.find("\"symbol\":\"func_8002B210\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("crash-text-longer-than-255"), std::string::npos) << r.err;

    // 255 characters are still accepted. Newlines draw nothing and only move down, so y ends at
    // 255 * 9 = 2295 with x at 0.
    m.write_cstring(kFirst, std::string(255, '\n'));
    draw(kFirst, 0, 0);
    EXPECT_EQ(m.v0(), 255u * 9);
}

TEST(RoundingMode, OnlyTheLowTwoBitsCount) {
    // The rounding mode belongs to the host thread, so it is put back at the end, or later
    // floating-point tests would inherit the last case's mode.
    const int saved = std::fegetround();
    const struct {
        int32_t guest;
        // 7 & 3 is 3 and 5 & 3 is 1, so the last two cases must act like the plain codes 3 and 1.
        int host;
    } cases[] = {{0, FE_TONEAREST}, {1, FE_TOWARDZERO}, {2, FE_UPWARD}, {3, FE_DOWNWARD}, {7, FE_DOWNWARD}, {5, FE_TOWARDZERO}};
    for (const auto& c : cases) {
        set_rounding_mode(c.guest);
        EXPECT_EQ(std::fegetround(), c.host) << c.guest;
        EXPECT_EQ(read_rounding_mode(), c.guest & 3) << c.guest;
    }
    std::fesetround(saved);
}

class FlagLineTest : public SystemTest {
protected:
    static constexpr uint32_t kList = 0x80210000;
    FlagLineTest() {
        const struct {
            uint32_t mask, value;
            const char* name;
        } entries[] = {{0x1, 0x1, "IE"}, {0x6, 0x2, "EXL"}, {0x10, 0x10, "UM"}, {0, 0, ""}};
        uint32_t names = kList + 0x100;
        for (int i = 0; i < 4; ++i) {
            m.write_u32(kList + 12 * i, entries[i].mask);
            m.write_u32(kList + 12 * i + 4, entries[i].value);
            m.write_u32(kList + 12 * i + 8, names);
            m.write_cstring(names, entries[i].name);
            names += 8;
        }
        m.write_cstring(0x800EBA50, "!%s");  // four bytes before the next format
        m.write_cstring(0x800EBA54, "%s");
        m.write_u32(0x801025D0, kFramebuffer);
        // The saved position has x 24 in the upper half; of the lower half 0x0305 only the byte
        // 0x05 is used for y.
        m.write_u32(0x80102650, (24u << 16) | 0x0305);
        replace_routine("func_8002B210", [this](uint8_t* rdram, recomp_context* ctx) {
            // The text is copied during the call, because the caller builds it on its stack and it
            // may be overwritten afterwards.
            drawn.push_back(m.read_cstring(lo32(ctx->gpr[reg::a0])));
            (void)rdram;
            ctx->gpr[reg::v0] = 0x00400050;
        });
    }
    std::vector<std::string> drawn;
};

// Of several matching names the last in the list wins, and a set fatal flag overrides them all.
// The position the drawing routine returns is stored for the next line.
TEST_F(FlagLineTest, DrawsTheLastMatchingNameOrTheFatalMessage) {
    m.set_args({0x13, kList});  // IE, EXL and UM match
    m.call(func_8002CBB0);
    ASSERT_EQ(drawn, std::vector<std::string>{"UM"});
    const auto call = routine_calls("func_8002B210").at(0);
    EXPECT_EQ(call.a1, 24u);
    EXPECT_EQ(call.a2, 0x05u + 2);
    EXPECT_EQ(call.a3, kFramebuffer);
    EXPECT_EQ(m.read_u32(0x80102650), 0x00400050u);

    m.set_args({0x08, kList});  // nothing matches: an empty line, not stale stack bytes
    // Fills the stack area the routine is about to use with 'Z', so a text buffer it forgot to set
    // would show up as letters.
    m.fill(GuestMachine::kDefaultStack - 0x200, 0x200, 'Z');
    m.call(func_8002CBB0);
    EXPECT_EQ(drawn.back(), "");

    m.write_u32(guest_globals::kFatalFlag, 1);
    m.write_cstring(guest_globals::kFatalMessage, "boom");
    m.set_args({0x13, kList});
    m.call(func_8002CBB0);
    EXPECT_EQ(drawn.back(), "!boom");
}

TEST_F(FlagLineTest, PrintsEveryMatchingNameSeparated) {
    m.set_args({0x03, 0x1234, kList});  // IE and EXL
    m.call(func_8002CCC4);
    std::vector<uint32_t> formats;
    for (const auto& c : routine_calls("func_800D3640")) formats.push_back(c.a0);
    // In order: the heading, the first name, a separator, the second name and the ending. The
    // separator comes only between names, so two matches give one.
    EXPECT_EQ(formats, (std::vector<uint32_t>{0x800EBA58, 0x800EBA64, 0x800EBA6C, 0x800EBA68, 0x800EBA6C, 0x800EBA70}));
    const auto calls = routine_calls("func_800D3640");
    EXPECT_EQ(calls[0].a1, 0x1234u);
    EXPECT_EQ(calls[0].a2, 0x03u);
    EXPECT_EQ(calls[2].a1, kList + 0x100);
    EXPECT_EQ(calls[4].a1, kList + 0x108);
}

}  // namespace

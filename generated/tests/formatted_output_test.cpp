// The string formatter against the host's printf for integer conversions, its float forms, the
// conversion record it fills per conversion, and the quotient-and-remainder records.
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "generated/testing/guest_machine.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using vantorelium::testkit::GuestMachine;

namespace {

// Runs the guest's string formatter and its division helpers on a GuestMachine and compares text,
// return values and memory with the host's printf or with fixed results. Formatter places values
// in registers and stack slots and calls the whole formatter, while Conversion calls the
// single-conversion step on a hand-made record. Both lay the same tables first, since the guest
// code reads them from fixed addresses. The last tests call the quotient-and-remainder routines
// directly.
constexpr uint32_t kBuffer = 0x80200000;
constexpr uint32_t kFormat = 0x80100000;

// The formatter's tables as the game's data image holds them.
void lay_formatter_data(GuestMachine& m) {
    m.write_cstring(0x800EADD0, std::string(32, ' '));
    m.write_cstring(0x800EADF4, std::string(32, '0'));
    m.write_cstring(0x800F13D0, "hlL");
    m.write_cstring(0x800F13D4, " +-#0");
    // Word i is the flag bit of character i in the string above: blank 1, plus 2, minus 4, '#' 8,
    // '0' 16. The sixth word, zero, lines up with the string's terminator. Conversion takes its
    // flags in these same bits.
    const uint32_t bits[6] = {1, 2, 4, 8, 16, 0};
    for (int i = 0; i < 6; ++i) {
        m.write_u32(0x800F13DC + 4 * i, bits[i]);
    }
    m.write_cstring(0x800EAF10, "0123456789abcdef");
    m.write_cstring(0x800EAF24, "0123456789ABCDEF");
    double p = 10.0;
    // Squaring gives 10 to the power 2^i: 1e1, 1e2, 1e4 and so on up to 1e256 at i = 8. The square
    // taken after the last store overflows to infinity and is not written.
    for (int i = 0; i < 9; ++i, p = p * p) {
        m.write_f64(0x800F1510 + 8 * i, p);
    }
    m.write_cstring(0x800F1558, "NaN");
    m.write_cstring(0x800F155C, "Inf");
    m.write_cstring(0x800F1560, "0");
    m.write_f64(0x800F1568, 1e8);
}

// Value words as they follow the format in the caller's argument area (index 0 is the a2 slot,
// which is 8-byte aligned).
struct Values {
    std::vector<uint32_t> words;
    Values& i(int32_t v) {
        words.push_back(static_cast<uint32_t>(v));
        return *this;
    }
    Values& ll(int64_t v) {
        // A 64-bit value has to start at an even index, so an odd count gets a filler word first:
        // i(3).d(0.5) becomes 3, 0xDEADBEEF, 0x3FE00000, 0. The high word comes first, as in guest
        // memory.
        if (words.size() % 2) words.push_back(0xDEADBEEF);
        words.push_back(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
        words.push_back(static_cast<uint32_t>(v));
        return *this;
    }
    Values& d(double v) { return ll(std::bit_cast<int64_t>(v)); }
};

// One machine serves many format calls. The tables are laid once, while each call resets the stack
// pointer, the format and the arguments; old text in the buffer is not cleared.
struct Formatter {
    GuestMachine m;
    Formatter() { lay_formatter_data(m); }

    // Runs the buffer formatter; returns the buffer's text and checks v0 against its length.
    std::string format(const std::string& fmt, const Values& values = {}) {
        m.ctx().gpr[reg::sp] = sx32(GuestMachine::kDefaultStack);
        m.write_cstring(kFormat, fmt);
        std::vector<uint32_t> w = values.words;
        // The first two value words travel in a2 and a3, so the list is padded to at least two
        // words; w[0] and w[1] then exist even for a format without values.
        w.resize(std::max<size_t>(w.size(), 2), 0);
        m.set_args({kBuffer, kFormat, w[0], w[1]});
        for (size_t k = 2; k < w.size(); ++k) {
            // The first 16 stack bytes are the home area of a0-a3, so w[2] goes to sp+16, w[3] to
            // sp+20 and so on.
            m.set_stack_word(static_cast<uint32_t>(16 + 4 * (k - 2)), w[k]);
        }
        m.call(func_800D3184);
        const std::string out = m.read_cstring(kBuffer, 20000);
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value; the caller still gets the text to compare.
        EXPECT_EQ(static_cast<int32_t>(m.v0()), static_cast<int32_t>(out.size())) << fmt;
        return out;
    }
};

// The value's type must match the length qualifier in `fmt`, so callers cast to long for "l" and
// long long for "ll". Text beyond 511 characters would be cut by the buffer.
std::string host_format(const std::string& fmt, auto value) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt.c_str(), value);
    return buf;
}

}  // namespace

TEST(FormattedOutput, IntegerConversionsMatchHostPrintf) {
    Formatter f;
    const char* flag_sets[] = {"", "-", "+", " ", "0", "-0", "+0", " +", "#", "#0", "-#"};
    const char* widths[] = {"", "1", "6", "13"};
    const char* precisions[] = {"", ".", ".0", ".3", ".12"};
    const int32_t values[] = {0, 1, -1, 7, 8, 42, -42, 255, 0x7FFF, 0x8000, -32768, 65535, 65536,
                              123456789, INT32_MAX, INT32_MIN};
    const int64_t wide_values[] = {0, -1, 1234567890123LL, -987654321012345LL, INT64_MAX, INT64_MIN};
    int compared = 0;
    for (const char* flags : flag_sets) {
        for (const char* width : widths) {
            for (const char* precision : precisions) {
                for (char conv : std::string("diuxXo")) {
                    const bool hash = std::string(flags).find('#') != std::string::npos;
                    if (hash && (conv == 'd' || conv == 'i' || conv == 'u')) continue;  // undefined in C
                    for (const std::string qual : {"", "h", "l"}) {
                        const std::string fmt = std::string("<%") + flags + width + precision + qual + conv + ">";
                        for (int32_t v : values) {
                            // The console's alternate form always adds its prefix: "0x0" for zero
                            // and a leading "0" for octal even when the precision gives one.
                            const int64_t shown = qual == "h" ? static_cast<uint16_t>(v) : v;
                            // With "h" the low 16 bits decide: 65536 and INT32_MIN are shown as
                            // zero, so they are skipped for "#" just like 0 itself.
                            if (hash && (shown == 0 || conv == 'o')) continue;
                            // The guest widens an "l" value to 64 bits with its sign, so negative
                            // values in hex or octal match just where the host's long is 64 bits
                            // wide.
                            const std::string want = qual == "l" ? host_format(fmt, static_cast<long>(v))
                                                                 : host_format(fmt, v);
                            ASSERT_EQ(f.format(fmt, Values().i(v)), want) << fmt << " " << v;
                            ++compared;
                        }
                    }
                    const std::string fmt = std::string("<%") + flags + width + precision + "ll" + conv + ">";
                    for (int64_t v : wide_values) {
                        if (hash && (v == 0 || conv == 'o')) continue;
                        ASSERT_EQ(f.format(fmt, Values().ll(v)), host_format(fmt, static_cast<long long>(v)))
                            << fmt << " " << v;
                        ++compared;
                    }
                }
            }
        }
    }
    // Guards against a sweep that skips nearly everything. The loops make 51840 comparisons
    // without "#" and 5760 with it, 57600 in total.
    EXPECT_GT(compared, 10000);
}

TEST(FormattedOutput, ConsoleSpecificIntegerForms) {
    Formatter f;
    // The prefix is added on top of the precision: 8 is "10" in octal, precision 3 makes it "010",
    // and the prefix makes it "0010".
    EXPECT_EQ(f.format("%#x|%#o|%#.3o", Values().i(0).i(0).i(8)), "0x0|00|0010");
    // The pointer is sign-extended to 64 bits and printed in hex without a prefix.
    EXPECT_EQ(f.format("%p", Values().i(static_cast<int32_t>(0x80123456))), "ffffffff80123456");
    EXPECT_EQ(f.format("%lx|%hx|%x", Values().i(-1).i(-1).i(-1)), "ffffffffffffffff|ffff|ffffffff");
    // Each star takes its number from the list before the value itself: 5 then 42, -4 then 7, 3
    // then 7. The width -4 acts as a left-justified width of 4.
    EXPECT_EQ(f.format("%*d|%-*d|%.*d", Values().i(5).i(42).i(-4).i(7).i(3).i(7)), "   42|7   |007");
    // Zero with precision 0 has no digits, so what remains is the width's padding.
    EXPECT_EQ(f.format("%.0d|%5.0d|", Values().i(0).i(0)), "|     |");
    // Width digits stop being taken once the width reaches 999; later digits are skipped.
    EXPECT_EQ(f.format("%9999d", Values().i(1)).size(), 999u);
    // The limit is tested before each digit: after "123" the width is still below 999, so the 4 is
    // taken and the width ends at 1234.
    EXPECT_EQ(f.format("%1234d", Values().i(1)).size(), 1234u);
}

TEST(FormattedOutput, TextCharactersAndCounts) {
    Formatter f;
    f.m.write_cstring(0x80110000, "abc");
    EXPECT_EQ(f.format("[%s|%.2s|%5s|%-5s|%.0s]", Values().i(0x80110000).i(0x80110000).i(0x80110000).i(0x80110000).i(0x80110000)),
              "[abc|ab|  abc|abc  |]");
    // A character conversion keeps the low byte of its word: 0x141 prints as 0x41, 'A'.
    EXPECT_EQ(f.format("%c%c|%3c|%%|100%%", Values().i(0x141).i('z').i('q')), "Az|  q|%|100%");
    // Characters outside 'E'..'x', and table entries without a conversion, print as themselves.
    EXPECT_EQ(f.format("%A|%y|%z|%F|%D|%5B"), "A|y|z|F|D|    B");

    // Each count covers the characters emitted before it, and the count conversions emit none:
    // "ab" gives 2, "abcd" 4, "abcd-" 5. The qualifier sets the size of the store: 2 bytes for
    // "hn", 4 for plain "n", 8 for "lln".
    f.format("ab%ncd%hn-%n%lln", Values().i(0x80120000).i(0x80120010).i(0x80120020).i(0x80120030));
    EXPECT_EQ(f.m.read_u32(0x80120000), 2u);
    EXPECT_EQ(f.m.read_u16(0x80120010), 4u);
    EXPECT_EQ(f.m.read_u32(0x80120020), 5u);
    EXPECT_EQ(f.m.read_u64(0x80120030), 5u);
}

TEST(FormattedOutput, FloatForms) {
    Formatter f;
    const double inf = std::numeric_limits<double>::infinity();
    // Wanted texts are written out because some differ from the host's: 2.5 with "%.0f" gives "3"
    // here, where a host rounding ties to even gives "2", and infinity is spelled "Inf".
    struct Case {
        const char* fmt;
        double value;
        const char* want;
    } cases[] = {
        {"%f", 1.5, "1.500000"},
        {"%.2e", 12345.0, "1.23e+04"},
        {"%g", 0.0001, "0.0001"},
        {"%g", 0.00001, "1e-05"},
        {"%g", 1000000.0, "1e+06"},
        {"%g", 100000.0, "100000"},
        {"%G", 1e-10, "1E-10"},
        {"%e", 0.0, "0.000000e+00"},
        {"%f", 0.0, "0.000000"},
        {"%g", 0.0, "0"},
        {"%.0f", 2.5, "3"},  // ties round away from zero
        {"%.0f", 0.4, "0"},
        {"%08.2f", -3.14159, "-0003.14"},
        {"%+.3e", 1.0, "+1.000e+00"},
        {"% .1f", 99.96, " 100.0"},
        {"%.3f", 0.0015, "0.002"},
        // No rounding digit is considered when no significant digit falls inside the precision.
        {"%.3f", 0.0005, "0.000"},
        {"%.0f", 0.6, "0"},
        {"%#.0f", 7.0, "7."},
        {"%#g", 2.0, "2.00000"},
        {"%e", 1e300, "1.000000e+300"},
        {"%e", -6.02e23, "-6.020000e+23"},
        {"%f", 1e20, "100000000000000000000.000000"},
        {"%f", inf, "Inf"},
        {"%f", -inf, "-Inf"},
        {"%010f", inf, "       Inf"},
        {"%e", std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {"%-8.1f|", 2.25, "2.3     |"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.format(c.fmt, Values().d(c.value)), c.want) << c.fmt << " " << c.value;
    }
    // Ordinary values agree with the host where no tie is involved.
    for (double v : {0.1, 123.456, 3.14159265358979, 1e-7, 6.5e-300, 42.0, 2.0 / 3.0}) {
        for (const char* fmt : {"%f", "%e", "%g", "%.3g", "%12.4E"}) {
            EXPECT_EQ(f.format(fmt, Values().d(v)), host_format(fmt, v)) << fmt << " " << v;
        }
    }
    // An int then a double: the double is taken from the next 8-byte boundary.
    EXPECT_EQ(f.format("%d %.1f", Values().i(3).d(0.5)), "3 0.5");
}

TEST(FormattedOutput, FormatterTouchesOnlyItsBufferAndFrames) {
    Formatter f;
    f.m.snapshot();
    // The double needs an even index, so the 0 after -17 is the skipped filler word. The last
    // value points at the format itself, which "%s" therefore prints, ending in two exclamation
    // marks.
    const std::string out = f.format("x=%5d y=%-8.3f z=%s!", Values().i(-17).i(0).d(2.5).i(kFormat));
    EXPECT_EQ(out, "x=  -17 y=2.500    z=x=%5d y=%-8.3f z=%s!!");
    const uint32_t sp = GuestMachine::kDefaultStack;
    // The allowed changes are the text with its terminator, the format laid by format(), the stack
    // frames with the 16-byte home area, and the value words from sp+16 up. A write to the tables
    // would fail the check.
    EXPECT_TRUE(f.m.only_changed({{kBuffer, kBuffer + static_cast<uint32_t>(out.size()) + 1},
                                  {kFormat, kFormat + 32},
                                  {sp - 2048, sp + 16},
                                  {sp + 16, sp + 32}}));
    EXPECT_TRUE(f.m.callee_saved_preserved());
}

TEST(FormattedOutput, CallbackReturningZeroStopsAtOnce) {
    Formatter f;
    f.m.write_cstring(kFormat, "hello %d world");
    // The faulted-thread getter ignores its arguments and returns the word at 0x800EAD04 (0).
    f.m.set_args({0x800D20B0, kBuffer, kFormat, GuestMachine::kDefaultStack + 8});
    f.m.call(func_800D9880);
    // The callback refuses the first piece of text, so the result is 0 rather than a count, and
    // the early exit must still restore the stack pointer.
    EXPECT_EQ(f.m.v0(), 0u);
    EXPECT_EQ(f.m.gpr(reg::sp), sx32(GuestMachine::kDefaultStack));
}

namespace {

// One conversion through the conversion step, on a record laid by hand.
struct Conversion {
    // Four separate areas: the conversion record, the work area that receives the prefix, the cell
    // that holds the value pointer, and the values themselves.
    static constexpr uint32_t kRecord = 0x80300000;
    static constexpr uint32_t kWork = 0x80300100;
    static constexpr uint32_t kPointer = 0x80300200;
    static constexpr uint32_t kValues = 0x80300300;
    GuestMachine m;
    Conversion(int32_t flags, int32_t precision, char qualifier, std::vector<uint32_t> values, int32_t width = 0) {
        lay_formatter_data(m);
        // A field the step fails to set then reads as 0xAAAAAAAA, a large negative count, and
        // cannot pass for a zero. The inputs are written over the fill afterwards.
        m.fill(kRecord, 56, 0xAA);
        m.write_u32(kRecord + 36, static_cast<uint32_t>(precision));
        m.write_u32(kRecord + 40, static_cast<uint32_t>(width));
        m.write_u32(kRecord + 44, 9);  // emitted so far
        m.write_u32(kRecord + 48, static_cast<uint32_t>(flags));
        m.write_u8(kRecord + 52, static_cast<uint8_t>(qualifier));
        // The step gets the address of this cell, not the value pointer itself, so it can advance
        // the pointer; the tests read the cell back to see how many bytes were taken.
        m.write_u32(kPointer, kValues);
        for (size_t i = 0; i < values.size(); ++i) {
            m.write_u32(kValues + 4 * static_cast<uint32_t>(i), values[i]);
        }
    }
    void run(char code) {
        m.set_args({kRecord, static_cast<uint8_t>(code), kPointer, kWork});
        m.call(func_800D9210);
    }
    int32_t field(uint32_t off) const { return static_cast<int32_t>(m.read_u32(kRecord + off)); }
    // prefix_count, prefix_zeros, body_count, body_zeros, tail_count, tail_zeros
    std::vector<int32_t> counts() const { return {field(12), field(16), field(20), field(24), field(28), field(32)}; }
    std::string prefix() const { return std::string(reinterpret_cast<const char*>(m.read_bytes(kWork, field(12)).data()), field(12)); }
    // The body's address is read from the record, as it may lie outside the work area: for 's' it
    // is the guest string itself.
    std::string body() const {
        const auto b = m.read_bytes(m.read_u32(kRecord + 8), field(20));
        return std::string(b.begin(), b.end());
    }
    // The tail's characters directly follow the body's in memory. Zeros between them exist as a
    // count in the record, not as stored characters.
    std::string tail() const {
        const auto b = m.read_bytes(m.read_u32(kRecord + 8) + field(20), field(28));
        return std::string(b.begin(), b.end());
    }
};

// High word first and without filler, which works because kValues is already 8-byte aligned.
std::vector<uint32_t> dwords(double v) {
    const uint64_t b = std::bit_cast<uint64_t>(v);
    return {static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b)};
}

}  // namespace

TEST(FormattedOutput, ConversionRecordCounts) {
    using C = std::vector<int32_t>;
    {
        // The zero flag with width 5 turns into a count: one character of sign and two digits
        // leave 2 zeros, for "-0042".
        Conversion c(16, -1, 0, {static_cast<uint32_t>(-42)}, 5);
        c.run('d');
        EXPECT_EQ(c.counts(), (C{1, 2, 2, 0, 0, 0}));
        EXPECT_EQ(c.prefix(), "-");
        EXPECT_EQ(c.body(), "42");
        EXPECT_EQ(c.m.read_u32(Conversion::kPointer), Conversion::kValues + 4);
    }
    {
        // Precision 3 with one digit asks for 2 zeros ahead of the body, for "007".
        Conversion c(0, 3, 0, {7});
        c.run('d');
        EXPECT_EQ(c.counts(), (C{0, 2, 1, 0, 0, 0}));
    }
    {
        Conversion c(0, 0, 0, {0});
        c.run('d');
        EXPECT_EQ(c.counts(), (C{0, 0, 0, 0, 0, 0}));
    }
    {
        Conversion c(8, -1, 0, {8});
        c.run('o');
        EXPECT_EQ(c.counts(), (C{1, 0, 2, 0, 0, 0}));
        EXPECT_EQ(c.prefix() + c.body(), "010");
    }
    {
        Conversion c(8, -1, 0, {255});
        c.run('X');
        EXPECT_EQ(c.prefix() + c.body(), "0XFF");
    }
    {
        // The 'L' qualifier takes two words as one 64-bit value, so the pointer moves on by 8.
        Conversion c(0, -1, 'L', {0xFFFFFFFF, 0xFFFFFFFE});
        c.run('x');
        EXPECT_EQ(c.body(), "fffffffffffffffe");
        EXPECT_EQ(c.m.read_u32(Conversion::kPointer), Conversion::kValues + 8);
    }
    {
        // Trailing zeros are counted, not stored: "1.5" and 5 zeros make "1.500000".
        Conversion c(0, 6, 0, dwords(1.5));
        c.run('f');
        EXPECT_EQ(c.counts(), (C{0, 0, 3, 5, 0, 0}));
        EXPECT_EQ(c.body(), "1.5");
    }
    {
        Conversion c(0, 2, 0, dwords(12345.0));
        c.run('e');
        EXPECT_EQ(c.body(), "1.23");
        EXPECT_EQ(c.tail(), "e+04");
    }
    {
        // The pieces join as "0.", 3 zeros and "1", which is 0.0001. Body and tail alone read
        // "0.1", since the zeros are not in memory.
        Conversion c(0, -1, 0, dwords(0.0001));
        c.run('g');
        EXPECT_EQ(c.counts(), (C{0, 0, 2, 3, 1, 0}));
        EXPECT_EQ(c.body() + c.tail(), "0.1");
    }
    {
        // An exponent of -5 is below the -4 limit of the 'g' form, so the exponent style is
        // chosen.
        Conversion c(0, -1, 0, dwords(0.00001));
        c.run('g');
        EXPECT_EQ(c.body(), "1");
        EXPECT_EQ(c.tail(), "e-05");
    }
    {
        // The zero flag and width 20 add no zeros to an infinity; a number would have been filled
        // up with them.
        Conversion c(16, -1, 0, dwords(-std::numeric_limits<double>::infinity()), 20);
        c.run('f');
        EXPECT_EQ(c.counts(), (C{1, 0, 3, 0, 0, 0}));
        EXPECT_EQ(c.prefix() + c.body(), "-Inf");
    }
    {
        Conversion c(0, 2, 0, {0x80110000});
        c.m.write_cstring(0x80110000, "xyz");
        c.run('s');
        EXPECT_EQ(c.field(20), 2);
        EXPECT_EQ(c.m.read_u32(Conversion::kRecord + 8), 0x80110000u);
    }
    {
        // A single character is placed in the prefix, not in the body.
        Conversion c(0, -1, 0, {0x141});
        c.run('c');
        EXPECT_EQ(c.prefix(), "A");
    }
    for (char code : {'%', 'A', '!', 'y', '~', 'F', 'h'}) {
        Conversion c(0, -1, 0, {});
        c.run(code);
        EXPECT_EQ(c.prefix(), std::string(1, code));
        EXPECT_EQ(c.m.read_u32(Conversion::kPointer), Conversion::kValues) << code;  // no value taken
    }
    {
        // The 9 is the emitted count set by the constructor, stored as a halfword because of 'h'.
        Conversion c(0, -1, 'h', {0x80120000});
        c.run('n');
        EXPECT_EQ(c.m.read_u16(0x80120000), 9u);
    }
}

TEST(FormattedOutput, DoublesFromOddValuePointers) {
    // Pointers with bit 0 or bit 1 set take the doubleword 30 or 48 bytes back from the
    // advanced pointer.
    Conversion c(0, 1, 0, {});
    c.m.write_u32(Conversion::kPointer, Conversion::kValues + 3);
    // A pointer with bit 0 set advances by 7, here from +3 to +10, and the double is read 30 bytes
    // back, at kValues - 20. Bit 1 is set as well, so bit 0 takes precedence.
    c.m.write_u32(Conversion::kValues + 10 - 30, dwords(2.5)[0]);
    c.m.write_u32(Conversion::kValues + 10 - 26, dwords(2.5)[1]);
    c.run('f');
    EXPECT_EQ(c.m.read_u32(Conversion::kPointer), Conversion::kValues + 10);
    EXPECT_EQ(c.body(), "2.5");

    Conversion d(0, 1, 0, {});
    d.m.write_u32(Conversion::kPointer, Conversion::kValues + 2);
    // With just bit 1 set the pointer advances by 10, from +2 to +12, and the double is read 48
    // bytes back, at kValues - 36.
    d.m.write_u32(Conversion::kValues + 12 - 48, dwords(-7.25)[0]);
    d.m.write_u32(Conversion::kValues + 12 - 44, dwords(-7.25)[1]);
    d.run('f');
    EXPECT_EQ(d.m.read_u32(Conversion::kPointer), Conversion::kValues + 12);
    EXPECT_EQ(d.prefix() + d.body(), "-7.3");
}

// A negative quotient with a positive remainder is moved one step up (so 7 / -2 gives -2
// remainder 3); the formatter only divides non-negative values, where this never applies.
TEST(FormattedOutput, QuotientAndRemainderRecords) {
    // In each row num = q * den + r holds, also after the step up: -2 * -2 + 3 = 7. A negative
    // remainder, as in -7 / 2, is left as it is.
    struct Case {
        int64_t num, den, q, r;
    } cases64[] = {{7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -2, 3}, {INT64_MIN, 1, INT64_MIN, 0}, {1234567890123LL, 10, 123456789012LL, 3}};
    for (const auto& c : cases64) {
        GuestMachine m;
        m.set_gpr(reg::a0, 0x80100000);
        // A 64-bit argument starts at an even register, so a1 is skipped, the numerator fills a2
        // and a3, and the denominator goes to the stack at sp+16.
        m.set_gpr(reg::a2, static_cast<uint32_t>(static_cast<uint64_t>(c.num) >> 32));
        m.set_gpr(reg::a3, static_cast<uint32_t>(c.num));
        m.set_stack_word(16, static_cast<uint32_t>(static_cast<uint64_t>(c.den) >> 32));
        m.set_stack_word(20, static_cast<uint32_t>(c.den));
        m.snapshot();
        m.call(func_800DD170);
        EXPECT_EQ(m.v0(), 0x80100000u);
        EXPECT_EQ(static_cast<int64_t>(m.read_u64(0x80100000)), c.q) << c.num << "/" << c.den;
        EXPECT_EQ(static_cast<int64_t>(m.read_u64(0x80100008)), c.r) << c.num << "/" << c.den;
        EXPECT_TRUE(m.callee_saved_preserved());
    }
    struct Case32 {
        int32_t num, den, q, r;
    } cases32[] = {{7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -2, 3}, {-8, 2, -4, 0}, {INT32_MIN, 10, -214748364, -8}};
    for (const auto& c : cases32) {
        GuestMachine m;
        m.set_args({0x80100000, static_cast<uint32_t>(c.num), static_cast<uint32_t>(c.den)});
        m.call(func_800DD270);
        EXPECT_EQ(m.v0(), 0x80100000u);
        EXPECT_EQ(static_cast<int32_t>(m.read_u32(0x80100000)), c.q);
        EXPECT_EQ(static_cast<int32_t>(m.read_u32(0x80100004)), c.r);
    }
}

TEST(FormattedOutput, RecordDivisionTraps) {
    using vantorelium::testkit::run_in_child;
    // The first row divides by zero; the second is INT32_MIN / -1, whose quotient 2^31 does not
    // fit in 32 bits. The address tells which of the two traps fired.
    struct Case {
        uint32_t num, den;
        const char* address;
    } cases[] = {{5, 0, "0x800DD284"}, {0x80000000u, 0xFFFFFFFFu, "0x800DD29C"}};
    for (const auto& c : cases) {
        // The trap ends the process, so each division runs in a child and is judged by its exit
        // code and error output.
        const auto r = run_in_child([&] {
            GuestMachine m;
            m.set_args({0x80100000, c.num, c.den});
            m.call(func_800DD270);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 71);
        EXPECT_NE(r.err.find(std::string("\"symbol\":\"mips_break\",\"address\":\"") + c.address), std::string::npos) << r.err;
    }
}

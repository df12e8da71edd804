// The formatter family: the buffer formatter, the formatter core with its conversion step, the
// integer and float conversions with the digit layout of the float forms, the copy-out callback
// and the quotient-and-remainder records.
#include <bit>

#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;

namespace {

// One conversion's state, kept in the formatter core's frame.
namespace formatted_output_field {
// Offsets into the record at func_800D9880's frame + 160. The counts from 12 to 32 describe the
// output in order: prefix, zeros, body, zeros, tail, zeros. These zeros are kept as counts and not
// written to the work buffer. 100 with %.2f becomes body "1", 2 zeros, tail "." and 2 zeros, which
// prints 100.00.
inline constexpr int16_t kValue = 0;         // 8 bytes: integer or double bits
inline constexpr int16_t kText = 8;          // word: where the conversion's characters go
inline constexpr int16_t kPrefixCount = 12;  // characters at the start of the work buffer
inline constexpr int16_t kPrefixZeros = 16;
inline constexpr int16_t kBodyCount = 20;    // characters at text
inline constexpr int16_t kBodyZeros = 24;
inline constexpr int16_t kTailCount = 28;    // characters at text + body count
inline constexpr int16_t kTailZeros = 32;
inline constexpr int16_t kPrecision = 36;    // -1 when none was given
inline constexpr int16_t kWidth = 40;
inline constexpr int16_t kEmitted = 44;
inline constexpr int16_t kFlags = 48;
inline constexpr int16_t kQualifier = 52;    // byte
}  // namespace field

inline constexpr int32_t kFlagSpace = 1;
inline constexpr int32_t kFlagPlus = 2;
inline constexpr int32_t kFlagMinus = 4;
inline constexpr int32_t kFlagHash = 8;
inline constexpr int32_t kFlagZero = 16;

// Guest data of the formatter.
inline constexpr uint32_t kSpaces = 0x800EADD0;          // at least 32 spaces
inline constexpr uint32_t kZeros = 0x800EADF4;           // at least 32 '0' digits
inline constexpr uint32_t kQualifierChars = 0x800F13D0;
inline constexpr uint32_t kFlagChars = 0x800F13D4;
inline constexpr uint32_t kFlagBits = 0x800F13DC;        // word per flag character
inline constexpr uint32_t kLowerDigits = 0x800EAF10;
inline constexpr uint32_t kUpperDigits = 0x800EAF24;
// Entry i is taken when bit i of a scaling exponent is set: 12 takes entries 2 and 3, 10^4 and
// 10^8.
inline constexpr uint32_t kPowersOfTen = 0x800F1510;     // doubles, 10^(2^i)
inline constexpr uint32_t kNanText = 0x800F1558;
inline constexpr uint32_t kInfText = 0x800F155C;
inline constexpr uint32_t kZeroDigitText = 0x800F1560;
inline constexpr uint32_t kGroupScale = 0x800F1568;      // double between groups of eight digits
inline constexpr uint32_t kCopyOutCallback = 0x800D3160;

int32_t lw32(const uint8_t* rdram, int64_t address) { return static_cast<int32_t>(lw(rdram, address)); }

// A 64-bit value read as two words, high word first (how o32 code loads a long long).
int64_t load_pair(const uint8_t* rdram, int64_t address) {
    // Both words are cut to 32 bits before they are joined; a sign-extended low word would
    // otherwise overwrite the high half.
    return static_cast<int64_t>((static_cast<uint64_t>(lo32(lw(rdram, address))) << 32) |
                                lo32(lw(rdram, addiu(address, 4))));
}
void store_pair(uint8_t* rdram, int64_t address, int64_t value) {
    sw(rdram, address, dsra(value, 32));
    sw(rdram, addiu(address, 4), value);
}

// Splits a value over two neighbouring registers, high word first: given a0 it fills a0 and a1,
// given a2 it fills a2 and a3.
void set_pair(recomp_context* ctx, int hi_reg, int64_t value) {
    ctx->gpr[hi_reg] = sx32(static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
    ctx->gpr[hi_reg + 1] = sx32(static_cast<uint32_t>(value));
}
int64_t result_pair(const recomp_context* ctx) {
    return static_cast<int64_t>((static_cast<uint64_t>(lo32(ctx->gpr[v0])) << 32) | lo32(ctx->gpr[v1]));
}

// Byte copy through the guest's own routine.
void copy_bytes(uint8_t* rdram, recomp_context* ctx, int64_t dst, int64_t src, int32_t count) {
    // Overwrites a0 to a2, so a caller must have taken its own arguments out of them before.
    ctx->gpr[a0] = dst;
    ctx->gpr[a1] = src;
    ctx->gpr[a2] = count;
    func_800D35A0(rdram, ctx);
}

bool is_digit(int64_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// Buffer formatter: a0 = destination, a1 = format, a2, a3 and the caller's stack words from
// sp+16 = the values. v0 = characters written; the buffer is NUL-terminated after them.
void func_800D3184(uint8_t* rdram, recomp_context* ctx) {
    // The caller's frame has slots for the four register arguments, here frame+32 to frame+44.
    // Storing a2 and a3 there puts them right before the caller's stack words at frame+48, so one
    // pointer that starts at frame+40 walks over all the values.
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -32);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, 20), ctx->gpr[ra]);
    sw(rdram, addiu(frame, 32), ctx->gpr[a0]);
    sw(rdram, addiu(frame, 36), ctx->gpr[a1]);
    sw(rdram, addiu(frame, 40), ctx->gpr[a2]);
    sw(rdram, addiu(frame, 44), ctx->gpr[a3]);
    // The order matters: the format leaves a1 before the destination takes its place, and the
    // destination leaves a0 before the callback does.
    ctx->gpr[a2] = ctx->gpr[a1];
    ctx->gpr[a1] = ctx->gpr[a0];
    ctx->gpr[a0] = guest_addr(kCopyOutCallback);
    ctx->gpr[a3] = addiu(frame, 40);
    func_800D9880(rdram, ctx);
    const int64_t n = ctx->gpr[v0];
    if (static_cast<int32_t>(n) >= 0) {
        // The destination comes from its slot, as a0 no longer holds it. The NUL is not counted in
        // v0, so the buffer needs room for one byte more.
        sb(rdram, addu(lw(rdram, addiu(frame, 32)), n), 0);
    }
    ctx->gpr[ra] = lw(rdram, addiu(frame, 20));
    ctx->gpr[sp] = addiu(frame, 32);
}

// Copy-out callback of the string formatter: a0 = destination, a1 = source, a2 = count.
// Copies with func_800D35A0 and returns destination + count.
void func_800D3160(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -24);
    sw(rdram, addiu(ctx->gpr[sp], 20), ctx->gpr[ra]);
    sw(rdram, addiu(ctx->gpr[sp], 32), ctx->gpr[a2]);
    func_800D35A0(rdram, ctx);
    ctx->gpr[ra] = lw(rdram, addiu(ctx->gpr[sp], 20));
    ctx->gpr[t6] = lw(rdram, addiu(ctx->gpr[sp], 32));
    ctx->gpr[sp] = addiu(ctx->gpr[sp], 24);
    // The sum is the core's next cursor, so successive pieces land one behind the other. This
    // relies on func_800D35A0 leaving the destination in v0.
    ctx->gpr[v0] = addu(ctx->gpr[v0], ctx->gpr[t6]);
}

// Formatter core: a0 = output callback, a1 = initial cursor, a2 = format, a3 = address of the
// first value word. v0 = characters handed to the callback.
// Frame (216 bytes): work buffer at sp+116 (44 bytes), the conversion record at sp+160, the
// value pointer in the a3 argument slot at sp+228.
void func_800D9880(uint8_t* rdram, recomp_context* ctx) {
    // Alternates between a literal run and one conversion. func_800D9210 turns a value into the
    // record's counts and text; this routine adds the space padding and hands everything to the
    // callback. %5d with 42 gives a body of 2 characters, so 3 spaces go out before it.
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -216);
    const int64_t frame = ctx->gpr[sp];
    const int64_t saved_ra = ctx->gpr[ra];
    sw(rdram, addiu(frame, 60), saved_ra);
    sw(rdram, addiu(frame, 216), ctx->gpr[a0]);
    sw(rdram, addiu(frame, 220), ctx->gpr[a1]);
    sw(rdram, addiu(frame, 224), ctx->gpr[a2]);
    sw(rdram, addiu(frame, 228), ctx->gpr[a3]);

    const int64_t rec = addiu(frame, 160);
    const int64_t work = addiu(frame, 116);
    // func_800D9210 gets the address of this slot and moves the pointer on itself, so both
    // routines share one position in the value list.
    const int64_t value_pointer = addiu(frame, 228);
    const int64_t callback = ctx->gpr[a0];
    int64_t cursor = ctx->gpr[a1];
    int64_t fmt = ctx->gpr[a2];

    // Hands `count` characters at `src` to the callback; false when it asked to stop.
    auto put = [&](int64_t src, int32_t count) -> bool {
        // The callback's result is the cursor for the next call, and 0 ends the whole formatting.
        // sp is set again so that the callee's frame starts below this one. A refused piece is not
        // added to kEmitted.
        ctx->gpr[a0] = cursor;
        ctx->gpr[a1] = src;
        ctx->gpr[a2] = count;
        ctx->gpr[sp] = frame;
        call_indirect(rdram, ctx, callback);
        cursor = ctx->gpr[v0];
        if (cursor == 0) {
            return false;
        }
        sw(rdram, addiu(rec, formatted_output_field::kEmitted), addu(lw(rdram, addiu(rec, formatted_output_field::kEmitted)), count));
        return true;
    };
    // Repeats a padding string in pieces of at most 32 characters.
    auto pad = [&](uint32_t source, int32_t count) -> bool {
        // 70 goes out as 32, 32 and 6. A count of 0 or less hands out nothing and succeeds, so a
        // text wider than its field needs no check elsewhere.
        while (count > 0) {
            const int32_t piece = static_cast<uint32_t>(count) > 32 ? 32 : count;
            if (!put(guest_addr(source), piece)) {
                return false;
            }
            count -= piece;
        }
        return true;
    };
    auto next_int = [&]() -> int32_t {
        int64_t p = lw(rdram, value_pointer);
        // Rounds the pointer up to 4, steps over one word and reads that word: from 0x1001 it
        // moves to 0x1008 and reads at 0x1004.
        p = addiu(addiu(p, 3) & ~int64_t{3}, 4);
        sw(rdram, value_pointer, p);
        return lw32(rdram, addiu(p, -4));
    };
    auto search = [&](uint32_t chars, int64_t c) -> int64_t {
        ctx->gpr[a0] = guest_addr(chars);
        ctx->gpr[a1] = c;
        ctx->gpr[sp] = frame;
        func_800D35F4(rdram, ctx);
        return ctx->gpr[v0];
    };

    // A lambda, so that a stop by the callback can return from anywhere in the loop and still
    // reach the shared end below, which loads v0 and restores ra and sp.
    auto run = [&]() {
        sw(rdram, addiu(rec, formatted_output_field::kEmitted), 0);
        for (;;) {
            int64_t s = fmt;
            for (int64_t c = lbu(rdram, s); c != 0 && c != '%'; c = lbu(rdram, s)) {
                s = addiu(s, 1);
            }
            if (lo32(s) != lo32(fmt)) {
                if (!put(fmt, static_cast<int32_t>(subu(s, fmt)))) {
                    return;
                }
            }
            if (lbu(rdram, s) == 0) {
                return;
            }

            // Flags.
            s = addiu(s, 1);
            int32_t flags = 0;
            sw(rdram, addiu(rec, formatted_output_field::kFlags), 0);
            // Flags may come in any order and repeat, as each only ORs in its bits. The index of
            // the match in kFlagChars, times 4, finds the word in kFlagBits.
            for (int64_t found; (found = search(kFlagChars, lbu(rdram, s))) != 0; s = addiu(s, 1)) {
                const int64_t index = subu(found, guest_addr(kFlagChars));
                flags |= lw32(rdram, addu(guest_addr(kFlagBits), sll(index, 2)));
                sw(rdram, addiu(rec, formatted_output_field::kFlags), flags);
            }

            // Width.
            int32_t width = 0;
            if (lbu(rdram, s) == '*') {
                width = next_int();
                // A negative width from the values means left-aligned: -8 becomes width 8 with the
                // minus flag. The negation is unsigned, where the smallest int wraps instead of
                // overflowing.
                if (width < 0) {
                    width = static_cast<int32_t>(0u - static_cast<uint32_t>(width));
                    flags |= kFlagMinus;
                    sw(rdram, addiu(rec, formatted_output_field::kFlags), flags);
                }
                s = addiu(s, 1);
            } else {
                for (int64_t c; is_digit(c = lbu(rdram, s)); s = addiu(s, 1)) {
                    // Stops growing from 999 on but still steps over the digits: 12345 becomes
                    // 1234. At most 9989 can result, so the int cannot overflow.
                    if (width < 999) {
                        width = width * 10 + static_cast<int32_t>(c - '0');
                    }
                }
            }
            sw(rdram, addiu(rec, formatted_output_field::kWidth), width);

            // Precision.
            int32_t precision = -1;
            if (lbu(rdram, s) == '.') {
                s = addiu(s, 1);
                if (lbu(rdram, s) == '*') {
                    precision = next_int();
                    s = addiu(s, 1);
                } else {
                    precision = 0;
                    for (int64_t c; is_digit(c = lbu(rdram, s)); s = addiu(s, 1)) {
                        if (precision < 999) {
                            precision = precision * 10 + static_cast<int32_t>(c - '0');
                        }
                    }
                }
            }
            sw(rdram, addiu(rec, formatted_output_field::kPrecision), precision);

            // Qualifier.
            int64_t qualifier = 0;
            const int64_t qc = lbu(rdram, s);
            if (search(kQualifierChars, qc) != 0) {
                qualifier = qc;
                s = addiu(s, 1);
            }
            // ll is folded into L, the qualifier that makes func_800D9210 read 64 bits; a single l
            // reads one word.
            if (qualifier == 'l' && lbu(rdram, s) == 'l') {
                qualifier = 'L';
                s = addiu(s, 1);
            }
            sb(rdram, addiu(rec, formatted_output_field::kQualifier), qualifier);

            // Conversion.
            ctx->gpr[a0] = rec;
            ctx->gpr[a1] = lbu(rdram, s);
            ctx->gpr[a2] = value_pointer;
            ctx->gpr[a3] = work;
            ctx->gpr[sp] = frame;
            func_800D9210(rdram, ctx);

            const int32_t n0 = lw32(rdram, addiu(rec, formatted_output_field::kPrefixCount));
            const int32_t nz0 = lw32(rdram, addiu(rec, formatted_output_field::kPrefixZeros));
            const int32_t n1 = lw32(rdram, addiu(rec, formatted_output_field::kBodyCount));
            const int32_t nz1 = lw32(rdram, addiu(rec, formatted_output_field::kBodyZeros));
            const int32_t n2 = lw32(rdram, addiu(rec, formatted_output_field::kTailCount));
            const int32_t nz2 = lw32(rdram, addiu(rec, formatted_output_field::kTailZeros));
            // What is left of the width is filled with spaces. %8.3d with -5 has prefix "-", 2
            // zeros and body "5", 4 characters together, which leaves 4. Fill for the 0 flag is
            // already in kPrefixZeros and so part of the sum.
            width = lw32(rdram, addiu(rec, formatted_output_field::kWidth));
            width = static_cast<int32_t>(static_cast<uint32_t>(width) -
                                         static_cast<uint32_t>(n0 + nz0 + n1 + nz1 + n2 + nz2));
            sw(rdram, addiu(rec, formatted_output_field::kWidth), width);
            flags = lw32(rdram, addiu(rec, formatted_output_field::kFlags));
            const int64_t text = lw(rdram, addiu(rec, formatted_output_field::kText));

            if ((flags & kFlagMinus) == 0 && !pad(kSpaces, width)) return;
            if (n0 > 0 && !put(work, n0)) return;
            if (!pad(kZeros, nz0)) return;
            if (n1 > 0 && !put(text, n1)) return;
            if (!pad(kZeros, nz1)) return;
            // The tail lies directly behind the body in memory, though the kBodyZeros zeros are
            // printed between them.
            if (n2 > 0 && !put(addu(text, n1), n2)) return;
            if (!pad(kZeros, nz2)) return;
            if ((flags & kFlagMinus) != 0 && !pad(kSpaces, width)) return;

            fmt = addiu(s, 1);
        }
    };
    run();

    ctx->gpr[v0] = lw(rdram, addiu(rec, formatted_output_field::kEmitted));
    ctx->gpr[ra] = lw(rdram, addiu(frame, 60));
    ctx->gpr[sp] = addiu(frame, 216);
}

// Conversion step: a0 = conversion record, a1 = conversion character, a2 = address of the value
// pointer word, a3 = work buffer. Fills the record's counts and the work buffer and advances the
// value pointer.
void func_800D9210(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -40);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, 28), ctx->gpr[ra]);
    sw(rdram, addiu(frame, 40), ctx->gpr[a0]);
    sw(rdram, addiu(frame, 44), ctx->gpr[a1]);
    sw(rdram, addiu(frame, 48), ctx->gpr[a2]);
    sw(rdram, addiu(frame, 52), ctx->gpr[a3]);

    const int64_t rec = ctx->gpr[a0];
    const int64_t code = ctx->gpr[a1] & 0xFF;
    const int64_t vp = ctx->gpr[a2];
    const int64_t work = ctx->gpr[a3];

    // The record is reused for each conversion, and the prefix and the float layout append at the
    // counts they find, so these must start at 0.
    for (int16_t off = formatted_output_field::kPrefixCount; off <= formatted_output_field::kTailZeros; off += 4) {
        sw(rdram, addiu(rec, off), 0);
    }

    auto next_word = [&]() -> int64_t {
        int64_t p = lw(rdram, vp);
        p = addiu(addiu(p, 3) & ~int64_t{3}, 4);
        sw(rdram, vp, p);
        return lw(rdram, addiu(p, -4));
    };
    auto next_long_long = [&]() -> int64_t {
        int64_t p = lw(rdram, vp);
        // A 64-bit value starts on a multiple of 8: from 0x1004 the pointer moves to 0x1010 and
        // the value is read at 0x1008.
        p = addiu(addiu(p, 7) & ~int64_t{7}, 8);
        sw(rdram, vp, p);
        return load_pair(rdram, addiu(p, -8));
    };
    auto next_double = [&]() -> int64_t {
        int64_t p = lw(rdram, vp);
        int64_t at;
        // The low two bits of the pointer select the form, so they are tested before anything
        // rounds them away. With both clear a double is read like a 64-bit integer.
        if ((p & 1) != 0) {
            p = addiu(p, 7);
            at = addiu(p, -30);
        } else if ((p & 2) != 0) {
            p = addiu(p, 10);
            at = addiu(p, -48);
        } else {
            p = addiu(addiu(p, 7) & ~int64_t{7}, 8);
            at = addiu(p, -8);
        }
        sw(rdram, vp, p);
        return load_pair(rdram, at);
    };
    auto put_prefix = [&](int64_t c) {
        const int64_t n0 = lw(rdram, addiu(rec, formatted_output_field::kPrefixCount));
        sb(rdram, addu(work, n0), c);
        sw(rdram, addiu(rec, formatted_output_field::kPrefixCount), addiu(n0, 1));
    };
    auto qualifier = [&]() { return lbu(rdram, addiu(rec, formatted_output_field::kQualifier)); };
    auto flags = [&]() { return lw32(rdram, addiu(rec, formatted_output_field::kFlags)); };
    auto read_integer = [&]() -> int64_t {
        // h cuts to a signed halfword, so 65535 with %hd becomes -1.
        const int64_t q = qualifier();
        int64_t v = q == 'L' ? next_long_long() : next_word();
        if (q == 'h') {
            v = static_cast<int16_t>(v);
        }
        return v;
    };
    auto set_text_and_convert = [&](int64_t as, recomp_func_t convert) {
        // Must run after the prefix is complete, because the digits go right behind it in the same
        // buffer: with "-" as prefix they start at work + 1.
        sw(rdram, addiu(rec, formatted_output_field::kText), addu(work, lw(rdram, addiu(rec, formatted_output_field::kPrefixCount))));
        ctx->gpr[a0] = rec;
        ctx->gpr[a1] = as;
        ctx->gpr[sp] = frame;
        convert(rdram, ctx);
    };

    // Characters outside 'E'..'x' never reach the table.
    const int64_t index = addiu(code, -0x45);
    // The test is unsigned, so a character below 'E' wraps to a large index and fails it too. This
    // is how %% prints a percent sign: the character itself becomes the prefix.
    if (sltiu(index, 52) == 0) {
        put_prefix(code);
    } else {
        const uint64_t entry = static_cast<uint64_t>(dsrl(sll(index, 2), 2));
        if (entry > 51) {
            jump_table_out_of_bounds("func_800D9210", 0x800D9264, 0x800F13F4);
        }
        switch (static_cast<char>(entry + 0x45)) {
            case 'c':
                put_prefix(next_word());
                break;
            case 'd':
            case 'i': {
                const int64_t v = read_integer();
                store_pair(rdram, addiu(rec, formatted_output_field::kValue), v);
                // The sign goes into the prefix, so that fill zeros come between it and the
                // digits; func_800DC390 makes the value itself positive. Plus wins over space.
                if (v < 0) {
                    put_prefix('-');
                } else if ((flags() & kFlagPlus) != 0) {
                    put_prefix('+');
                } else if ((flags() & kFlagSpace) != 0) {
                    put_prefix(' ');
                }
                set_text_and_convert(code, func_800DC390);
                break;
            }
            case 'o':
            case 'u':
            case 'x':
            case 'X': {
                int64_t v = read_integer();
                const int64_t q = qualifier();
                // Undoes the sign extension of the read: the word 0xFFFFFFFF becomes 4294967295
                // with %u and 65535 with %hu.
                if (q == 'h') {
                    v = static_cast<uint16_t>(v);
                } else if (q == 0) {
                    v = static_cast<uint32_t>(v);
                }
                store_pair(rdram, addiu(rec, formatted_output_field::kValue), v);
                // The marker is prefix and not digits, so precision zeros come after it: %#.4x
                // with 16 prints 0x0010.
                if ((flags() & kFlagHash) != 0) {
                    put_prefix('0');
                    if (code == 'x' || code == 'X') {
                        put_prefix(code);
                    }
                }
                set_text_and_convert(code, func_800DC390);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G': {
                store_pair(rdram, addiu(rec, formatted_output_field::kValue), next_double());
                // Tests the sign bit in the top halfword rather than value < 0, so -0.0 gets its
                // minus sign too.
                if ((lhu(rdram, addiu(rec, formatted_output_field::kValue)) & 0x8000) != 0) {
                    put_prefix('-');
                } else if ((flags() & kFlagPlus) != 0) {
                    put_prefix('+');
                } else if ((flags() & kFlagSpace) != 0) {
                    put_prefix(' ');
                }
                set_text_and_convert(code, func_800DCBA0);
                break;
            }
            case 'n': {
                // Stores how many characters have gone out so far at the address taken from the
                // values; the counts stay 0, so it adds no text. For L the high word comes first
                // and is 0.
                const int64_t q = qualifier();
                const int64_t target = next_word();
                const int64_t emitted = lw(rdram, addiu(rec, formatted_output_field::kEmitted));
                if (q == 'h') {
                    sh(rdram, target, emitted);
                } else if (q == 'L') {
                    sw(rdram, target, 0);
                    sw(rdram, addiu(target, 4), emitted);
                } else {
                    sw(rdram, target, emitted);
                }
                break;
            }
            case 'p':
                store_pair(rdram, addiu(rec, formatted_output_field::kValue), next_word());
                set_text_and_convert('x', func_800DC390);
                break;
            case 's': {
                const int64_t str = next_word();
                // Points at the guest string itself, so its length is not bound by the work
                // buffer. The string is measured before the precision cuts it: %.3s with 6
                // characters gives 3.
                sw(rdram, addiu(rec, formatted_output_field::kText), str);
                ctx->gpr[a0] = str;
                ctx->gpr[sp] = frame;
                func_800D35CC(rdram, ctx);
                int32_t n1 = static_cast<int32_t>(ctx->gpr[v0]);
                const int32_t precision = lw32(rdram, addiu(rec, formatted_output_field::kPrecision));
                if (precision >= 0 && n1 > precision) {
                    n1 = precision;
                }
                sw(rdram, addiu(rec, formatted_output_field::kBodyCount), n1);
                break;
            }
            default:
                put_prefix(code);
                break;
        }
    }

    ctx->gpr[ra] = lw(rdram, addiu(frame, 28));
    ctx->gpr[sp] = addiu(frame, 40);
}

// Integer to text: a0 = conversion record, a1 = conversion character. Writes the digits at the
// record's text address and sets the body count and the leading zeros.
void func_800DC390(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -72);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, 68), ctx->gpr[ra]);
    sw(rdram, addiu(frame, 72), ctx->gpr[a0]);
    sw(rdram, addiu(frame, 76), ctx->gpr[a1]);

    const int64_t rec = ctx->gpr[a0];
    const int64_t code = ctx->gpr[a1] & 0xFF;
    const int64_t qr = addiu(frame, 24);   // quotient-and-remainder record
    const int64_t buf = addiu(frame, 40);  // 24 digits, filled from the end
    constexpr int32_t kBufferLength = 24;

    const int64_t digits = guest_addr(code == 'X' ? kUpperDigits : kLowerDigits);
    const int64_t base = code == 'o' ? 8 : (code != 'x' && code != 'X') ? 10 : 16;
    // Digits are made from the last to the first, so i moves down from 24 and the text is what
    // lies from i to the end. A 64-bit value has at most 22 digits, in base 8, so the buffer is
    // long enough.
    int32_t i = kBufferLength;
    int64_t value = load_pair(rdram, addiu(rec, formatted_output_field::kValue));
    if ((code == 'd' || code == 'i') && value < 0) {
        // Negated as unsigned, since the most negative value has no positive counterpart and would
        // overflow.
        value = static_cast<int64_t>(0ull - static_cast<uint64_t>(value));
    }
    // Zero with precision 0 gives no digits at all; with no precision, stored as -1, it gives one
    // "0".
    if (value != 0 || lw32(rdram, addiu(rec, formatted_output_field::kPrecision)) != 0) {
        set_pair(ctx, a0, value);
        set_pair(ctx, a2, base);
        ctx->gpr[sp] = frame;
        func_800D376C(rdram, ctx);
        --i;
        sb(rdram, addiu(buf, static_cast<int16_t>(i)), lbu(rdram, addu(digits, result_pair(ctx))));
    }
    set_pair(ctx, a0, value);
    set_pair(ctx, a2, base);
    ctx->gpr[sp] = frame;
    func_800D37A8(rdram, ctx);
    store_pair(rdram, addiu(rec, formatted_output_field::kValue), result_pair(ctx));

    // 427 in base 10: the steps above wrote 7 and left 42, this loop writes 2 and then 4, and i
    // ends at 21, so n1 is 3.
    while (load_pair(rdram, addiu(rec, formatted_output_field::kValue)) > 0 && i > 0) {
        ctx->gpr[a0] = qr;
        set_pair(ctx, a2, load_pair(rdram, addiu(rec, formatted_output_field::kValue)));
        // The record address and the numerator pair take up the argument registers, so the
        // denominator goes on the stack, where func_800DD170 reads it at its caller's sp+16.
        store_pair(rdram, addiu(frame, 16), base);
        ctx->gpr[sp] = frame;
        func_800DD170(rdram, ctx);
        store_pair(rdram, addiu(rec, formatted_output_field::kValue), load_pair(rdram, qr));
        --i;
        sb(rdram, addiu(buf, static_cast<int16_t>(i)), lbu(rdram, addu(digits, load_pair(rdram, addiu(qr, 8)))));
    }

    const int32_t n1 = kBufferLength - i;
    sw(rdram, addiu(rec, formatted_output_field::kBodyCount), n1);
    ctx->gpr[sp] = frame;
    copy_bytes(rdram, ctx, lw(rdram, addiu(rec, formatted_output_field::kText)), addiu(buf, static_cast<int16_t>(i)), n1);

    const int32_t precision = lw32(rdram, addiu(rec, formatted_output_field::kPrecision));
    if (n1 < precision) {
        sw(rdram, addiu(rec, formatted_output_field::kPrefixZeros), precision - n1);
    }
    // The 0 flag counts only without a precision and without the minus flag. The fill goes behind
    // the sign: %06d with -42 needs 6 - 1 - 2 = 3 zeros and prints -00042.
    if (precision < 0 && (lw32(rdram, addiu(rec, formatted_output_field::kFlags)) & (kFlagZero | kFlagMinus)) == kFlagZero) {
        const int32_t k = lw32(rdram, addiu(rec, formatted_output_field::kWidth)) - lw32(rdram, addiu(rec, formatted_output_field::kPrefixCount)) -
                          lw32(rdram, addiu(rec, formatted_output_field::kPrefixZeros)) - n1;
        if (k > 0) {
            sw(rdram, addiu(rec, formatted_output_field::kPrefixZeros), lw32(rdram, addiu(rec, formatted_output_field::kPrefixZeros)) + k);
        }
    }

    ctx->gpr[ra] = lw(rdram, addiu(frame, 68));
    ctx->gpr[sp] = addiu(frame, 72);
}

// Double to text: a0 = conversion record, a1 = conversion character.
// Frame (208 bytes): digit buffer at sp+176, decimal exponent halfword at sp+154.
void func_800DCBA0(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -208);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, 60), ctx->gpr[ra]);
    sw(rdram, addiu(frame, 208), ctx->gpr[a0]);
    sw(rdram, addiu(frame, 212), ctx->gpr[a1]);

    const int64_t rec = ctx->gpr[a0];
    const int64_t code = ctx->gpr[a1] & 0xFF;
    const int64_t buf = addiu(frame, 176);
    const int64_t exponent_slot = addiu(frame, 154);
    const int64_t qr = addiu(frame, 64);

    auto finish = [&]() {
        ctx->gpr[ra] = lw(rdram, addiu(frame, 60));
        ctx->gpr[sp] = addiu(frame, 208);
    };

    // Classifies the double, scales it by a power of ten so that its integer part has at most
    // eight digits, writes digits in groups of eight, rounds to the wanted count and leaves the
    // point and exponent to func_800DC630. That routine gets p at the first digit, nsig as the
    // number of digits, and the decimal exponent of the first digit, 2 for 100. The value is read
    // here because the classification overwrites its exponent bits in the record.
    int64_t p = buf;
    double value = std::bit_cast<double>(static_cast<uint64_t>(load_pair(rdram, addiu(rec, formatted_output_field::kValue))));
    int32_t precision = lw32(rdram, addiu(rec, formatted_output_field::kPrecision));
    // A missing precision counts as 6, and %g takes at least 1 digit. The result is written back,
    // since func_800DC630 reads it from the record.
    if (precision < 0) {
        precision = 6;
        sw(rdram, addiu(rec, formatted_output_field::kPrecision), precision);
    } else if (precision == 0 && (code == 'g' || code == 'G')) {
        precision = 1;
        sw(rdram, addiu(rec, formatted_output_field::kPrecision), precision);
    }

    // Classify and scale the stored value into [1, 2).
    int32_t kind;  // 2 NaN, 1 infinity, 0 zero, -1 finite
    const int64_t top = lhu(rdram, addiu(rec, formatted_output_field::kValue));
    // This local shares its name with the namespace of the offsets. A variable is not considered
    // in the lookup before ::, so formatted_output_field::kValue still means the offset.
    const int32_t formatted_output_field = static_cast<int32_t>((top & 0x7FF0) >> 4);
    if (formatted_output_field == 0x7FF) {
        sh(rdram, exponent_slot, 0);
        kind = ((top & 0xF) != 0 || lhu(rdram, addiu(rec, 2)) != 0 || lhu(rdram, addiu(rec, 4)) != 0 ||
                lhu(rdram, addiu(rec, 6)) != 0)
                   ? 2
                   : 1;
    } else if (formatted_output_field > 0) {
        sh(rdram, addiu(rec, formatted_output_field::kValue), (top & ~int64_t{0x7FF0}) | 0x3FF0);
        // The power of two just above the value: 100 has the exponent field 0x405, which gives 7,
        // and 100 is below 2^7.
        sh(rdram, exponent_slot, formatted_output_field - 0x3FE);
        kind = -1;
    } else {
        // An exponent field of 0 is taken as zero, so subnormal numbers come here too.
        sh(rdram, exponent_slot, 0);
        kind = 0;
    }

    if (kind > 0) {
        // Returns before the layout, so neither the precision nor the 0 flag applies; a sign in
        // the prefix stays, and the core pads with spaces.
        sw(rdram, addiu(rec, formatted_output_field::kBodyCount), 3);
        ctx->gpr[sp] = frame;
        copy_bytes(rdram, ctx, lw(rdram, addiu(rec, formatted_output_field::kText)), guest_addr(kind == 2 ? kNanText : kInfText), 3);
        finish();
        return;
    }

    int16_t nsig;
    if (kind == 0) {
        nsig = 0;
        sh(rdram, exponent_slot, 0);
    } else {
        if (value < 0.0) {
            value = -value;
        }
        // 30103 / 100000 approximates log10(2), so this turns the power of two into a power of
        // ten, less 4. For 100, 7 * 30103 / 100000 is 2, and xexp becomes -2.
        int16_t xexp = static_cast<int16_t>(static_cast<int16_t>(lh(rdram, exponent_slot)) * 30103 / 100000 - 4);
        if (xexp < 0) {
            // Scales by a multiple of 4 powers: xexp -2 gives (3 + 2) & ~3 = 4, so 100 becomes
            // 1000000 and xexp -4. The result stays below 10^8, as a group of eight digits needs.
            int32_t n = (3 - xexp) & ~3;
            xexp = static_cast<int16_t>(-n);
            for (int32_t i = 0; n > 0; n >>= 1, ++i) {
                if ((n & 1) != 0) {
                    value = value * std::bit_cast<double>(mem_read_u64(rdram, guest_addr(kPowersOfTen + 8 * i)));
                }
            }
        } else if (xexp > 0) {
            double factor = 1.0;
            // Large values are divided instead: 1e20 has xexp 16 and is divided by 10^16, which
            // leaves 10000. The factor is built first, so the value goes through a single
            // division.
            xexp = static_cast<int16_t>(xexp & ~3);
            for (int32_t n = xexp, i = 0; n > 0; n >>= 1, ++i) {
                if ((n & 1) != 0) {
                    factor = factor * std::bit_cast<double>(mem_read_u64(rdram, guest_addr(kPowersOfTen + 8 * i)));
                }
            }
            value = value / factor;
        }
        sh(rdram, exponent_slot, xexp);

        // How many digits to make. The limit of 19 means at most 3 groups, 24 digits, which
        // together with the spare zero below fit the 32 bytes from buf to the end of the frame.
        int32_t gen = precision + (code == 'f' ? xexp + 10 : 6);
        if (gen > 19) {
            gen = 19;
        }
        // A spare zero in front, which rounding turns into 1 when a carry runs past the first
        // digit.
        sb(rdram, p, '0');
        p = addiu(p, 1);
        const double group_scale = std::bit_cast<double>(mem_read_u64(rdram, guest_addr(kGroupScale)));
        while (gen > 0 && 0.0 < value) {
            // The integer part gives eight digits; the rest is scaled up only when another group
            // is wanted. A value that reaches 0 ends the loop early.
            int32_t lo = trunc_w_d(value);
            gen -= 8;
            if (gen > 0) {
                value = (value - static_cast<double>(lo)) * group_scale;
            }
            // Jumps to the end of the group and fills it backwards: 1000000 gives 7 digits, and
            // the second loop adds the leading zero, 01000000.
            p = addiu(p, 8);
            int32_t j = 8;
            while (lo > 0 && --j >= 0) {
                ctx->gpr[a0] = qr;
                ctx->gpr[a1] = lo;
                ctx->gpr[a2] = 10;
                ctx->gpr[sp] = frame;
                func_800DD270(rdram, ctx);
                p = addiu(p, -1);
                sb(rdram, p, lw(rdram, addiu(qr, 4)) + '0');
                lo = lw32(rdram, qr);
            }
            while (--j >= 0) {
                p = addiu(p, -1);
                sb(rdram, p, '0');
            }
            p = addiu(p, 8);
        }

        // gen now counts the digits made. The first place of the first group stands for 10^7,
        // hence the 7 below, and each leading zero skipped lowers the exponent by one. For 100, -4
        // + 7 = 3, less one zero, gives 2.
        gen = static_cast<int32_t>(subu(p, addiu(buf, 1)));
        p = addiu(buf, 1);
        xexp = static_cast<int16_t>(xexp + 7);
        for (; lbu(rdram, p) == '0'; p = addiu(p, 1)) {
            --gen;
            xexp = static_cast<int16_t>(xexp - 1);
        }
        // How many digits to keep: for f those before the point count too, so %.2f with 100 wants
        // 2 + 2 + 1 = 5; e has one before the point; for g the precision is the whole count.
        nsig = static_cast<int16_t>(precision + (code == 'f' ? xexp + 1 : (code == 'e' || code == 'E') ? 1 : 0));
        if (gen < nsig) {
            nsig = static_cast<int16_t>(gen);
        }
        if (nsig > 0) {
            // If the first digit cut off is 5 or more, trailing nines are dropped and the digit
            // before them goes up by one. Otherwise trailing zeros are dropped, which the layout
            // can add back as counts.
            const int64_t drop = (nsig < gen && lbu(rdram, addiu(p, nsig)) > '4') ? '9' : '0';
            int32_t n = nsig;
            while (lbu(rdram, addu(p, --n)) == drop) {
                nsig = static_cast<int16_t>(nsig - 1);
            }
            if (drop == '9') {
                sb(rdram, addu(p, n), lbu(rdram, addu(p, n)) + 1);
            }
            // The carry ran into the spare zero, which is now the first digit. 9.75 with %.0f
            // keeps "9", sees the 7, drops the 9 and makes the spare zero a 1; nsig 1 and xexp 1
            // then print as 10.
            if (n < 0) {
                p = addiu(p, -1);
                nsig = static_cast<int16_t>(nsig + 1);
                xexp = static_cast<int16_t>(xexp + 1);
            }
        }
        sh(rdram, exponent_slot, xexp);
    }

    // Digit layout, with its inputs in s0-s4; this routine keeps its own s-registers around it.
    const int64_t saved[5] = {ctx->gpr[s0], ctx->gpr[s1], ctx->gpr[s2], ctx->gpr[s3], ctx->gpr[s4]};
    for (int k = 0; k < 5; ++k) {
        sw(rdram, addiu(frame, static_cast<int16_t>(36 + 4 * k)), saved[k]);
    }
    ctx->gpr[s0] = rec;
    ctx->gpr[s1] = p;
    ctx->gpr[s2] = lh(rdram, exponent_slot);
    ctx->gpr[s3] = nsig;
    ctx->gpr[s4] = code;
    ctx->gpr[sp] = frame;
    func_800DC630(rdram, ctx);
    for (int k = 0; k < 5; ++k) {
        ctx->gpr[s0 + k] = lw(rdram, addiu(frame, static_cast<int16_t>(36 + 4 * k)));
    }
    finish();
}

// Digit layout of the float forms. Inputs: s0 = conversion record, s1 = digits, s2 = decimal
// exponent, s3 = significant digits, s4 = conversion character. s1-s4 are work registers and
// are not restored.
void func_800DC630(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -32);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, 28), ctx->gpr[ra]);
    sw(rdram, addiu(frame, 32 + 16), ctx->gpr[s2]);
    sw(rdram, addiu(frame, 32 + 12), ctx->gpr[s3]);
    sw(rdram, addiu(frame, 32 + 4), ctx->gpr[s4]);

    const int64_t rec = ctx->gpr[s0];
    int64_t p = ctx->gpr[s1];
    int16_t xexp = static_cast<int16_t>(ctx->gpr[s2]);
    int16_t nsig = static_cast<int16_t>(ctx->gpr[s3]);
    int64_t code = ctx->gpr[s4] & 0xFF;

    auto formatted_output_field = [&](int16_t off) { return lw32(rdram, addiu(rec, off)); };
    auto set_field = [&](int16_t off, int32_t v) { sw(rdram, addiu(rec, off), v); };
    auto copy = [&](int64_t dst, int64_t src, int32_t count) {
        ctx->gpr[sp] = frame;
        copy_bytes(rdram, ctx, dst, src, count);
    };

    // Zero, or a value that rounds away at this precision, has no digits, but the layout needs at
    // least one.
    if (nsig <= 0) {
        nsig = 1;
        p = guest_addr(kZeroDigitText);
    }
    const int64_t text = lw(rdram, addiu(rec, formatted_output_field::kText));
    const int32_t flags = formatted_output_field(formatted_output_field::kFlags);
    int32_t precision = formatted_output_field(formatted_output_field::kPrecision);
    const bool general = code == 'g' || code == 'G';

    // g takes the fixed form for exponents from -4 to precision - 1: with the default 6, 100000
    // (exponent 5) prints in full and 1000000 (exponent 6) as 1e+06.
    if (code == 'f' || (general && -4 <= xexp && xexp < precision)) {
        // From here on in this branch xexp is the number of digits before the point: 1 for 1.5,
        // and 0 or less below 1.
        xexp = static_cast<int16_t>(xexp + 1);
        if (code != 'f') {
            // For g the precision counts significant digits and is turned into digits behind the
            // point. Without # it first shrinks to the digits there are, so no trailing zeros
            // show: 1.5 has 2, less 1 before the point, which leaves 1.
            if ((flags & kFlagHash) == 0 && nsig < precision) {
                precision = nsig;
            }
            precision -= xexp;
            if (precision < 0) {
                precision = 0;
            }
            set_field(formatted_output_field::kPrecision, precision);
        }
        // Below 1: 0.0625 with %.4f has xexp -1 here and becomes body "0.", 1 zero and tail "625".
        if (xexp <= 0) {
            int32_t n1 = formatted_output_field(formatted_output_field::kBodyCount);
            sb(rdram, addu(text, n1), '0');
            ++n1;
            if (0 < precision || (flags & kFlagHash) != 0) {
                sb(rdram, addu(text, n1), '.');
                ++n1;
            }
            set_field(formatted_output_field::kBodyCount, n1);
            // The zeros behind the point cannot exceed the precision: 0.0001 with %.2f has xexp -3
            // but gets 2 zeros and no further digits, 0.00.
            if (precision < -xexp) {
                xexp = static_cast<int16_t>(-precision);
            }
            set_field(formatted_output_field::kBodyZeros, -xexp);
            precision += xexp;
            set_field(formatted_output_field::kPrecision, precision);
            if (precision < nsig) {
                nsig = static_cast<int16_t>(precision);
            }
            set_field(formatted_output_field::kTailCount, nsig);
            copy(addu(text, n1), p, nsig);
            set_field(formatted_output_field::kTailZeros, precision - nsig);
        } else if (nsig < xexp) {
            // The digits end before the point, so kBodyZeros fills the missing places: 100 is "1"
            // and 2 zeros, with the point as tail and the precision as kTailZeros.
            int32_t n1 = formatted_output_field(formatted_output_field::kBodyCount);
            copy(addu(text, n1), p, nsig);
            n1 += nsig;
            set_field(formatted_output_field::kBodyCount, n1);
            set_field(formatted_output_field::kBodyZeros, xexp - nsig);
            if (0 < precision || (flags & kFlagHash) != 0) {
                sb(rdram, addu(text, n1), '.');
                set_field(formatted_output_field::kTailCount, formatted_output_field(formatted_output_field::kTailCount) + 1);
            }
            set_field(formatted_output_field::kTailZeros, precision);
        } else {
            // Digits on both sides of the point go into one body: 12.5 with %.3f gives "12.5" and
            // 2 zeros, 12.500.
            int32_t n1 = formatted_output_field(formatted_output_field::kBodyCount);
            copy(addu(text, n1), p, xexp);
            n1 += xexp;
            nsig = static_cast<int16_t>(nsig - xexp);
            if (0 < precision || (flags & kFlagHash) != 0) {
                sb(rdram, addu(text, n1), '.');
                ++n1;
            }
            if (precision < nsig) {
                nsig = static_cast<int16_t>(precision);
            }
            copy(addu(text, n1), addu(p, xexp), nsig);
            n1 += nsig;
            set_field(formatted_output_field::kBodyCount, n1);
            set_field(formatted_output_field::kBodyZeros, precision - nsig);
        }
    } else {
        if (general) {
            // g keeps just the digits there are, one of them before the point: 1500000 with %g
            // gets precision 2 - 1 = 1 and prints 1.5e+06.
            if (nsig < precision) {
                precision = nsig;
            }
            if (--precision < 0) {
                precision = 0;
            }
            set_field(formatted_output_field::kPrecision, precision);
            code = code == 'g' ? 'e' : 'E';
        }
        int32_t n1 = formatted_output_field(formatted_output_field::kBodyCount);
        sb(rdram, addu(text, n1), lbu(rdram, p));
        ++n1;
        p = addiu(p, 1);
        if (0 < precision || (flags & kFlagHash) != 0) {
            sb(rdram, addu(text, n1), '.');
            ++n1;
        }
        if (0 < precision) {
            nsig = static_cast<int16_t>(nsig - 1);
            if (precision < nsig) {
                nsig = static_cast<int16_t>(precision);
            }
            copy(addu(text, n1), p, nsig);
            n1 += nsig;
            set_field(formatted_output_field::kBodyZeros, precision - nsig);
        }
        set_field(formatted_output_field::kBodyCount, n1);
        // The exponent has to be the tail, since the fill zeros of the digits come before it: 1.5
        // with %.3e is "1.5", 2 zeros and "e+00".
        const int64_t tail = addu(text, n1);
        int64_t q = tail;
        auto put = [&](int64_t c) {
            sb(rdram, q, c);
            q = addiu(q, 1);
        };
        put(code);
        if (0 <= xexp) {
            put('+');
        } else {
            put('-');
            xexp = static_cast<int16_t>(-xexp);
        }
        if (100 <= xexp) {
            if (1000 <= xexp) {
                put(xexp / 1000 + '0');
                xexp = static_cast<int16_t>(xexp % 1000);
            }
            put(xexp / 100 + '0');
            xexp = static_cast<int16_t>(xexp % 100);
        }
        put(xexp / 10 + '0');
        xexp = static_cast<int16_t>(xexp % 10);
        put(xexp + '0');
        set_field(formatted_output_field::kTailCount, static_cast<int32_t>(subu(q, tail)));
    }

    // Unlike with integers, a precision does not switch the 0 flag off. %08.2f with -1.5 has "-",
    // "1.5" and 1 zero, 5 characters, so 3 zeros go behind the sign: -0001.50.
    if ((flags & (kFlagZero | kFlagMinus)) == kFlagZero) {
        const int32_t n = formatted_output_field(formatted_output_field::kPrefixCount) + formatted_output_field(formatted_output_field::kBodyCount) + formatted_output_field(formatted_output_field::kBodyZeros) +
                          formatted_output_field(formatted_output_field::kTailCount) + formatted_output_field(formatted_output_field::kTailZeros);
        if (n < formatted_output_field(formatted_output_field::kWidth)) {
            set_field(formatted_output_field::kPrefixZeros, formatted_output_field(formatted_output_field::kWidth) - n);
        }
    }

    ctx->gpr[s1] = p;
    ctx->gpr[s2] = xexp;
    ctx->gpr[s3] = nsig;
    ctx->gpr[s4] = code;
    ctx->gpr[ra] = lw(rdram, addiu(frame, 28));
    ctx->gpr[sp] = addiu(frame, 32);
}

// 64-bit quotient and remainder: a0 = record, a2:a3 = numerator, the caller's sp+16:sp+20 =
// denominator. Record {quotient, remainder} (8 bytes each); v0 = a0.
void func_800DD170(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -40);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, 28), ctx->gpr[ra]);
    sw(rdram, addiu(frame, 40), ctx->gpr[a0]);
    // The pair goes to the caller's slots so that it can be read back as one 64-bit value. With a
    // frame of 40 bytes, frame+56 is the caller's sp+16.
    sw(rdram, addiu(frame, 48), ctx->gpr[a2]);
    sw(rdram, addiu(frame, 52), ctx->gpr[a3]);
    const int64_t num = ld(rdram, addiu(frame, 48));
    const int64_t den = ld(rdram, addiu(frame, 56));

    set_pair(ctx, a0, num);
    set_pair(ctx, a2, den);
    func_800D384C(rdram, ctx);
    int64_t q = result_pair(ctx);
    set_pair(ctx, a0, den);
    set_pair(ctx, a2, q);
    func_800D38A8(rdram, ctx);
    int64_t r = static_cast<int64_t>(static_cast<uint64_t>(num) - static_cast<uint64_t>(result_pair(ctx)));
    // Makes the result round toward zero even if the division rounded down: -7 by 2 as -4
    // remainder 1 becomes -3 remainder -1.
    if (q < 0 && r > 0) {
        q = static_cast<int64_t>(static_cast<uint64_t>(q) + 1);
        r = static_cast<int64_t>(static_cast<uint64_t>(r) - static_cast<uint64_t>(den));
    }
    const int64_t out = lw(rdram, addiu(frame, 40));
    sd(rdram, out, q);
    sd(rdram, addiu(out, 8), r);
    ctx->gpr[v0] = out;
    ctx->gpr[ra] = lw(rdram, addiu(frame, 28));
    ctx->gpr[sp] = addiu(frame, 40);
}

// 32-bit quotient and remainder: a0 = record, a1 = numerator, a2 = denominator.
// Record {quotient, remainder} (4 bytes each); v0 = a0.
void func_800DD270(uint8_t* rdram, recomp_context* ctx) {
    const int64_t num = ctx->gpr[a1];
    const int64_t den = ctx->gpr[a2];
    const MulDiv d = div32(num, den);
    // A denominator of 0 traps, and so does the one quotient that does not fit 32 bits,
    // -2147483648 by -1. The float conversion divides by 10, so it meets neither.
    if (lo32(den) == 0) {
        mips_break_trap(0x800DD284);
    }
    if (static_cast<int32_t>(den) == -1 && lo32(num) == 0x80000000u) {
        mips_break_trap(0x800DD29C);
    }
    int64_t q = d.lo;
    // The remainder is worked out from the quotient, and both then get the same correction toward
    // zero as in func_800DD170.
    int64_t r = subu(num, mult(den, q).lo);
    if (static_cast<int32_t>(q) < 0 && static_cast<int32_t>(r) > 0) {
        q = addiu(q, 1);
        r = subu(r, den);
    }
    sw(rdram, ctx->gpr[a0], q);
    sw(rdram, addiu(ctx->gpr[a0], 4), r);
    ctx->gpr[v0] = ctx->gpr[a0];
}

// Byte copies, block clear, overlapping copy, string length and character search, and the
// empty debug-print entry.
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;

// a0 = destination, a1 = source, a2 = count: byte copy upward; v0 = a0.
void func_800D35A0(uint8_t* rdram, recomp_context* ctx) {
    int64_t dst = ctx->gpr[a0];
    int64_t src = ctx->gpr[a1];
    int64_t count = ctx->gpr[a2];
    ctx->gpr[v0] = dst;
    while (lo32(count) != 0) {
        const int64_t b = lbu(rdram, src);
        count = addiu(count, -1);
        sb(rdram, dst, b);
        src = addiu(src, 1);
        dst = addiu(dst, 1);
    }
    ctx->gpr[a0] = dst;
    ctx->gpr[a1] = src;
    ctx->gpr[a2] = count;
}

// a0 = source, a1 = destination, a2 = count: count & 3 single bytes, then groups of four bytes.
void func_800DD0F0(uint8_t* rdram, recomp_context* ctx) {
    int64_t src = ctx->gpr[a0];
    int64_t dst = ctx->gpr[a1];
    int64_t count = ctx->gpr[a2];
    if (static_cast<int32_t>(count) <= 0) {
        return;
    }
    int64_t singles = count & 3;
    count = subu(count, singles);
    while (singles != 0) {
        sb(rdram, dst, lbu(rdram, src));
        src = addiu(src, 1);
        dst = addiu(dst, 1);
        singles = addiu(singles, -1);
    }
    while (lo32(count) != 0) {
        const int64_t b0 = lbu(rdram, src);
        const int64_t b1 = lbu(rdram, addiu(src, 1));
        const int64_t b2 = lbu(rdram, addiu(src, 2));
        const int64_t b3 = lbu(rdram, addiu(src, 3));
        sb(rdram, dst, b0);
        sb(rdram, addiu(dst, 1), b1);
        sb(rdram, addiu(dst, 2), b2);
        sb(rdram, addiu(dst, 3), b3);
        src = addiu(src, 4);
        dst = addiu(dst, 4);
        count = addiu(count, -4);
    }
    ctx->gpr[a0] = src;
    ctx->gpr[a1] = dst;
    ctx->gpr[a2] = count;
}

namespace {

// Moves the 1 to 3 bytes that bring both (equally aligned) pointers to a word boundary when
// copying upward: a byte, an aligned halfword, or a byte and an aligned halfword.
void align_up(uint8_t* rdram, int64_t& src, int64_t& dst, int64_t& count) {
    if ((src & 1) != 0) {
        sb(rdram, dst, lbu(rdram, src));
        src = addiu(src, 1);
        dst = addiu(dst, 1);
        count = addiu(count, -1);
    }
    if ((src & 2) != 0) {
        sh(rdram, dst, lhu(rdram, src));
        src = addiu(src, 2);
        dst = addiu(dst, 2);
        count = addiu(count, -2);
    }
}

// Same for a downward copy; `src` and `dst` point one past the bytes still to move.
void align_down(uint8_t* rdram, int64_t& src, int64_t& dst, int64_t& count) {
    if ((src & 1) != 0) {
        src = addiu(src, -1);
        dst = addiu(dst, -1);
        sb(rdram, dst, lbu(rdram, src));
        count = addiu(count, -1);
    }
    if ((src & 2) != 0) {
        src = addiu(src, -2);
        dst = addiu(dst, -2);
        sh(rdram, dst, lhu(rdram, src));
        count = addiu(count, -2);
    }
}

}  // namespace

// a0 = source, a1 = destination, a2 = count: a copy that is correct for overlapping ranges;
// v0 = a1.
void copy_bytes_overlapping(uint8_t* rdram, recomp_context* ctx) {
    int64_t src = ctx->gpr[a0];
    int64_t dst = ctx->gpr[a1];
    int64_t count = ctx->gpr[a2];
    ctx->gpr[v0] = dst;
    if (lo32(count) == 0 || lo32(src) == lo32(dst)) {
        return;
    }
    // Unsigned 32-bit distance test: dst in [src, src + count) means the copy must run downward.
    const bool downward = lo32(dst) - lo32(src) < lo32(count);
    if (!downward) {
        if (static_cast<int32_t>(count) >= 16 && ((src ^ dst) & 3) == 0) {
            align_up(rdram, src, dst, count);
            while (static_cast<int32_t>(count) >= 32) {
                for (int i = 0; i < 32; i += 4) {
                    sw(rdram, addiu(dst, static_cast<int16_t>(i)), lw(rdram, addiu(src, static_cast<int16_t>(i))));
                }
                src = addiu(src, 32);
                dst = addiu(dst, 32);
                count = addiu(count, -32);
            }
            while (static_cast<int32_t>(count) >= 16) {
                for (int i = 0; i < 16; i += 4) {
                    sw(rdram, addiu(dst, static_cast<int16_t>(i)), lw(rdram, addiu(src, static_cast<int16_t>(i))));
                }
                src = addiu(src, 16);
                dst = addiu(dst, 16);
                count = addiu(count, -16);
            }
            while (static_cast<int32_t>(count) >= 4) {
                sw(rdram, dst, lw(rdram, src));
                src = addiu(src, 4);
                dst = addiu(dst, 4);
                count = addiu(count, -4);
            }
        }
        while (lo32(count) != 0) {
            sb(rdram, dst, lbu(rdram, src));
            src = addiu(src, 1);
            dst = addiu(dst, 1);
            count = addiu(count, -1);
        }
        return;
    }

    src = addu(src, count);
    dst = addu(dst, count);
    if (static_cast<int32_t>(count) >= 16 && ((src ^ dst) & 3) == 0) {
        align_down(rdram, src, dst, count);
        while (static_cast<int32_t>(count) >= 32) {
            for (int i = 28; i >= 0; i -= 4) {
                sw(rdram, addiu(dst, static_cast<int16_t>(i - 32)), lw(rdram, addiu(src, static_cast<int16_t>(i - 32))));
            }
            src = addiu(src, -32);
            dst = addiu(dst, -32);
            count = addiu(count, -32);
        }
        while (static_cast<int32_t>(count) >= 16) {
            for (int i = 12; i >= 0; i -= 4) {
                sw(rdram, addiu(dst, static_cast<int16_t>(i - 16)), lw(rdram, addiu(src, static_cast<int16_t>(i - 16))));
            }
            src = addiu(src, -16);
            dst = addiu(dst, -16);
            count = addiu(count, -16);
        }
        while (static_cast<int32_t>(count) >= 4) {
            src = addiu(src, -4);
            dst = addiu(dst, -4);
            sw(rdram, dst, lw(rdram, src));
            count = addiu(count, -4);
        }
    }
    while (lo32(count) != 0) {
        src = addiu(src, -1);
        dst = addiu(dst, -1);
        sb(rdram, dst, lbu(rdram, src));
        count = addiu(count, -1);
    }
}

// a0 = address, a1 = count: clears count bytes.
void func_800D3A30(uint8_t* rdram, recomp_context* ctx) {
    int64_t addr = ctx->gpr[a0];
    int64_t count = ctx->gpr[a1];
    if (static_cast<int32_t>(count) >= 12) {
        const int64_t lead = subu(0, addr) & 3;
        if (lead != 0) {
            swl(rdram, addr, 0);  // clears the bytes from addr up to the word boundary
            count = subu(count, lead);
            addr = addu(addr, lead);
        }
        const int64_t blocks = count & ~int64_t{31};
        const int64_t block_end = addu(addr, blocks);
        count = subu(count, blocks);
        while (lo32(addr) != lo32(block_end)) {
            for (int i = 0; i < 32; i += 4) {
                sw(rdram, addiu(addr, static_cast<int16_t>(i)), 0);
            }
            addr = addiu(addr, 32);
        }
        const int64_t words = count & ~int64_t{3};
        const int64_t word_end = addu(addr, words);
        count = subu(count, words);
        while (lo32(addr) != lo32(word_end)) {
            sw(rdram, addr, 0);
            addr = addiu(addr, 4);
        }
    }
    while (static_cast<int32_t>(count) > 0) {
        sb(rdram, addr, 0);
        addr = addiu(addr, 1);
        count = addiu(count, -1);
    }
    ctx->gpr[a0] = addr;
    ctx->gpr[a1] = count;
}

// a0 = string: v0 = number of bytes before its NUL.
void func_800D35CC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t start = ctx->gpr[a0];
    int64_t p = start;
    while (lbu(rdram, p) != 0) {
        p = addiu(p, 1);
    }
    ctx->gpr[v0] = subu(p, start);
}

// a0 = string, a1 = character: v0 = address of its first occurrence (the NUL counts), else 0.
void func_800D35F4(uint8_t* rdram, recomp_context* ctx) {
    int64_t p = ctx->gpr[a0];
    const int64_t ch = ctx->gpr[a1] & 0xFF;
    int64_t c = lbu(rdram, p);
    while (c != ch) {
        if (c == 0) {
            ctx->gpr[v0] = 0;
            return;
        }
        p = addiu(p, 1);
        c = lbu(rdram, p);
    }
    ctx->gpr[v0] = p;
}

// The debug-print entry: spills a0-a3 into the caller's argument slots and returns. Also serves
// the guest address 0x800D365C.
void func_800D3640(uint8_t* rdram, recomp_context* ctx) {
    const int64_t s = ctx->gpr[sp];
    sw(rdram, addiu(s, 0), ctx->gpr[a0]);
    sw(rdram, addiu(s, 4), ctx->gpr[a1]);
    sw(rdram, addiu(s, 8), ctx->gpr[a2]);
    sw(rdram, addiu(s, 12), ctx->gpr[a3]);
}

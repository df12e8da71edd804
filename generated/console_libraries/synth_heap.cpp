// Audio heap, the free list of timed parameter records, the physical-voice lists, and the small
// routines of the same library stretch: byte expansion, word copy and the argument-flag parser.
#include "generated/console_libraries/synth_common.h"

using namespace reg;
using synth::ga;

// a0 = heap, a1 = buffer, a2 = length: aligns the base up to 16 bytes; the length stays as given.
void func_800D59F0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t heap = ctx->gpr[a0];
    int64_t base = ctx->gpr[a1];
    const int64_t e = subu(16, base & 15);
    if (e != 16) {
        base = addu(base, e);
    }
    sw(rdram, heap, base);
    sw(rdram, addiu(heap, 8), ctx->gpr[a2]);
    sw(rdram, addiu(heap, 12), 0);
    sw(rdram, addiu(heap, 4), base);
}

// a2 = heap, a3 = count, sp+16 = element size: v0 = a block of count x size bytes rounded up to
// 16, or 0 when it would pass the heap's end.
void func_800D58D0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t heap = ctx->gpr[a2];
    const int64_t size = lw(rdram, addiu(ctx->gpr[sp], 16));
    const int64_t bytes = sx32(lo32(addiu(mult(ctx->gpr[a3], size).lo, 15)) & 0xFFFFFFF0u);
    const int64_t current = lw(rdram, addiu(heap, 4));
    const int64_t next = addu(current, bytes);
    const int64_t end = addu(lw(rdram, heap), lw(rdram, addiu(heap, 8)));
    if (lo32(end) < lo32(next)) {
        ctx->gpr[v0] = 0;
        return;
    }
    sw(rdram, addiu(heap, 4), next);
    ctx->gpr[v0] = current;
}

// v0 = v1 = a parameter record taken from the open synthesizer's free list, or 0.
void func_800D06B0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = synth::driver(rdram);
    const int64_t p = lw(rdram, addiu(record, 0x2C));
    if (p != 0) {
        sw(rdram, addiu(record, 0x2C), lw(rdram, p));
        sw(rdram, p, 0);
    }
    ctx->gpr[v0] = p;
    ctx->gpr[v1] = p;
}

// a0 = parameter record: pushes it on the free list.
void func_800D0698(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = synth::driver(rdram);
    sw(rdram, ctx->gpr[a0], lw(rdram, addiu(record, 0x2C)));
    sw(rdram, addiu(record, 0x2C), ctx->gpr[a0]);
}

// a0 = link: takes it out of its list; its own words keep their values.
void func_800D04E0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t link = ctx->gpr[a0];
    const int64_t next = lw(rdram, link);
    const int64_t prev = lw(rdram, addiu(link, 4));
    if (next != 0) {
        sw(rdram, addiu(next, 4), prev);
    }
    if (prev != 0) {
        sw(rdram, prev, next);
    }
}

// a0 = link, a1 = the link (or list head) after which it goes.
void func_800D0510(uint8_t* rdram, recomp_context* ctx) {
    const int64_t link = ctx->gpr[a0];
    const int64_t after = ctx->gpr[a1];
    const int64_t first = lw(rdram, after);
    sw(rdram, addiu(link, 4), after);
    sw(rdram, link, first);
    if (first != 0) {
        sw(rdram, addiu(first, 4), link);
    }
    sw(rdram, after, link);
}

// a0 = driver record, a1 = physical voice: moves the voice to the released list.
void func_800D0600(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[a0];
    const int64_t voice = ctx->gpr[a1];
    ctx->gpr[a0] = voice;
    func_800D04E0(rdram, ctx);
    ctx->gpr[a0] = voice;
    ctx->gpr[a1] = addiu(record, 0x14);
    func_800D0510(rdram, ctx);
}

// a0 = driver record: moves every released voice to the free list.
void func_800D0638(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[a0];
    for (int64_t voice = lw(rdram, addiu(record, 0x14)); voice != 0; voice = lw(rdram, addiu(record, 0x14))) {
        ctx->gpr[a0] = voice;
        func_800D04E0(rdram, ctx);
        ctx->gpr[a0] = voice;
        ctx->gpr[a1] = addiu(record, 4);
        func_800D0510(rdram, ctx);
    }
}

// a0 = signed bytes, a1 = destination, a2 = count: each byte becomes the halfword byte x 256;
// v0 = the address after the last halfword written (a1 for a count of 0).
void func_800D0480(uint8_t* rdram, recomp_context* ctx) {
    int64_t src = ctx->gpr[a0];
    int64_t dst = ctx->gpr[a1];
    const int64_t end = addu(src, ctx->gpr[a2]);
    if (lo32(ctx->gpr[a2]) != 0) {
        for (;;) {
            const int64_t b = lb(rdram, src);
            src = addiu(src, 1);
            sh(rdram, dst, sll(b, 8));
            if (lo32(src) == lo32(end)) {
                break;
            }
            dst = addiu(dst, 2);
        }
        dst = addiu(dst, 2);
    }
    ctx->gpr[v0] = dst;
}

// a0 = source, a1 = destination, a2 = byte count: copies words; v0 = the address after the last
// word written (a1 for a count of 0).
void func_800D04B0(uint8_t* rdram, recomp_context* ctx) {
    int64_t src = ctx->gpr[a0];
    int64_t dst = ctx->gpr[a1];
    const int64_t end = addu(src, ctx->gpr[a2]);
    if (lo32(ctx->gpr[a2]) != 0) {
        for (;;) {
            const int64_t w = lw(rdram, src);
            src = addiu(src, 4);
            sw(rdram, dst, w);
            if (lo32(src) == lo32(end)) {
                break;
            }
            dst = addiu(dst, 4);
        }
        dst = addiu(dst, 4);
    }
    ctx->gpr[v0] = dst;
}

// a0 = NUL-terminated argument string or 0: splits it into words in place and, for each leading
// word of the form "-x", sets the flag word of x (d, l, s, v) to 1.
void func_800D0190(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kCursor = 0x04, kTablePointer = 0x08, kTable = 0x0C, kCount = 0x8C;
    // Entries 1 to 31 of the table; entry 32 would be the count word itself.
    constexpr int64_t kLastEntry = 31;
    const int64_t text = ctx->gpr[a0];
    if (text == 0 || lbu(rdram, text) == 0) {
        return;
    }
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -0x90);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, kCount), 1);
    sw(rdram, addiu(frame, kTablePointer), addiu(frame, kTable));
    sw(rdram, addiu(frame, kCursor), text);
    for (int64_t cursor = text; lbu(rdram, cursor) != 0;) {
        while (lbu(rdram, cursor) == 0x20) {
            sb(rdram, cursor, 0);
            cursor = addiu(cursor, 1);
        }
        if (lbu(rdram, cursor) != 0) {
            const int64_t count = lw(rdram, addiu(frame, kCount));
            if (count <= kLastEntry) {
                sw(rdram, addu(addiu(frame, kTable), sll(count, 2)), cursor);
                sw(rdram, addiu(frame, kCount), addiu(count, 1));
            }
        }
        while (lbu(rdram, cursor) != 0 && lbu(rdram, cursor) != 0x20) {
            cursor = addiu(cursor, 1);
        }
        sw(rdram, addiu(frame, kCursor), cursor);
    }
    for (;;) {
        const int64_t count = lw(rdram, addiu(frame, kCount));
        const int64_t table = lw(rdram, addiu(frame, kTablePointer));
        if (count < 2) {
            break;
        }
        const int64_t word = lw(rdram, addiu(table, 4));
        if (lbu(rdram, word) != '-') {
            break;
        }
        switch (lbu(rdram, addiu(word, 1))) {
        case 'd': sw(rdram, ga(0x800E9594), 1); break;
        case 'l': sw(rdram, ga(0x800E959C), 1); break;
        case 's': sw(rdram, ga(0x800E9598), 1); break;
        case 'v': sw(rdram, ga(0x800E9590), 1); break;
        default: break;
        }
        sw(rdram, addiu(frame, kCount), addiu(count, -1));
        sw(rdram, addiu(frame, kTablePointer), addiu(table, 4));
    }
    ctx->gpr[sp] = addiu(ctx->gpr[sp], 0x90);
}

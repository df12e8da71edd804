// The controller request block: one request per controller for a command, and the replies read
// back into the controller status records.
#include "generated/guest_globals.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;

// a0 = command byte: builds the controller request block.
// Frame (16 bytes): loop counter at sp+0, request template at sp+4..sp+11.
void func_800D34A8(uint8_t* rdram, recomp_context* ctx) {
    using namespace guest_globals;
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -16);
    const int64_t frame = ctx->gpr[sp];
    const int64_t block = guest_addr(kControllerRequestBlock);
    const int64_t command = ctx->gpr[a0] & 0xFF;

    for (sw(rdram, frame, 0); lw(rdram, frame) < 16; sw(rdram, frame, addiu(lw(rdram, frame), 1))) {
        sw(rdram, addu(block, sll(lw(rdram, frame), 2)), 0);
    }
    sw(rdram, addiu(block, kRequestBlockControlOffset), 1);

    const int64_t tmpl = addiu(frame, 4);
    const uint8_t bytes[8] = {0xFF, 0x01, 0x03, static_cast<uint8_t>(command), 0xFF, 0xFF, 0xFF, 0xFF};
    for (int b = 0; b < 8; ++b) {
        sb(rdram, addiu(tmpl, static_cast<int16_t>(b)), bytes[b]);
    }

    int64_t position = block;
    const int64_t count = lbu(rdram, guest_addr(kControllerCount));
    for (sw(rdram, frame, 0); lw(rdram, frame) < count; sw(rdram, frame, addiu(lw(rdram, frame), 1))) {
        const int64_t first = lw(rdram, tmpl);
        const int64_t second = lw(rdram, addiu(tmpl, 4));
        swl(rdram, position, first);
        swr(rdram, addiu(position, 3), first);
        swl(rdram, addiu(position, 4), second);
        swr(rdram, addiu(position, 7), second);
        position = addiu(position, 8);
    }
    sb(rdram, position, 0xFE);
    ctx->gpr[sp] = addiu(frame, 16);
}

// a0 = address of the bit-pattern byte, a1 = array of OSContStatus (4 bytes per controller):
// reads the replies out of the controller request block.
// Frame (24 bytes): pattern byte at sp+7, loop index at sp+8, reply copy at sp+12..sp+19,
// block position at sp+20.
void func_800D33D8(uint8_t* rdram, recomp_context* ctx) {
    using namespace guest_globals;
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -24);
    const int64_t frame = ctx->gpr[sp];
    const int64_t pattern_slot = addiu(frame, 7);
    const int64_t index_slot = addiu(frame, 8);
    const int64_t copy = addiu(frame, 12);
    const int64_t position_slot = addiu(frame, 20);

    sb(rdram, pattern_slot, 0);
    sw(rdram, position_slot, guest_addr(kControllerRequestBlock));
    int64_t record = ctx->gpr[a1];
    const int64_t count = lbu(rdram, guest_addr(kControllerCount));
    for (sw(rdram, index_slot, 0); lw(rdram, index_slot) < count;
         sw(rdram, index_slot, addiu(lw(rdram, index_slot), 1))) {
        const int64_t position = lw(rdram, position_slot);
        int64_t w = lwl(rdram, position, 0);
        w = lwr(rdram, addiu(position, 3), w);
        sw(rdram, copy, w);
        w = lwl(rdram, addiu(position, 4), 0);
        w = lwr(rdram, addiu(position, 7), w);
        sw(rdram, addiu(copy, 4), w);

        const int64_t error = (lbu(rdram, addiu(copy, 2)) & 0xC0) >> 4;
        sb(rdram, addiu(record, 3), error);
        if (error == 0) {
            sh(rdram, record, (lbu(rdram, addiu(copy, 5)) << 8) | lbu(rdram, addiu(copy, 4)));
            sb(rdram, addiu(record, 2), lbu(rdram, addiu(copy, 6)));
            sb(rdram, pattern_slot, lbu(rdram, pattern_slot) | sll(1, static_cast<unsigned>(lw(rdram, index_slot))));
        }
        sw(rdram, position_slot, addiu(position, 8));
        record = addiu(record, 4);
    }
    sb(rdram, ctx->gpr[a0], lbu(rdram, pattern_slot));
    ctx->gpr[sp] = addiu(frame, 24);
}

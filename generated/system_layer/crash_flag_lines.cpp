// The fault report's flag lines: the names of the flags set in a status word, drawn on the crash
// screen or passed to the (empty) debug print. Lists are 12-byte entries {mask, value, name}
// ended by a zero mask.
#include "generated/guest_globals.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace guest_globals;

namespace {

constexpr uint32_t kCrashFlagLinesCursor = 0x80102650;
constexpr uint32_t kCrashFramebuffer = 0x801025D0;

bool matches(uint8_t* rdram, int64_t entry, int64_t status) {
    return (status & lw(rdram, entry)) == lw(rdram, addiu(entry, 4));
}

}  // namespace

// Draws one flag line: the fatal message when the fatal flag is set, else the last matching
// flag's name. Frame: outgoing arguments at sp+0, the 256-byte text buffer at sp+0x20.
void func_8002CBB0(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 0x130;
    const int64_t frame = enter_frame(rdram, ctx, kSize);
    const int64_t status = ctx->gpr[a0];
    const int64_t buffer = addiu(frame, 0x20);
    sw(rdram, addiu(frame, kSize), status);
    sw(rdram, addiu(frame, kSize + 4), ctx->gpr[a1]);
    // Starts empty, so that a line with no matching flag draws nothing instead of stale stack.
    sb(rdram, buffer, 0);
    if (lw(rdram, guest_addr(kFatalFlag)) == 1) {
        call(rdram, ctx, func_800D3184, lo32(buffer), 0x800EBA50u, kFatalMessage);
    } else {
        for (int64_t entry = lw(rdram, addiu(frame, kSize + 4)); lw(rdram, entry) != 0; entry = addiu(entry, 12)) {
            if (matches(rdram, entry, lw(rdram, addiu(frame, kSize)))) {
                sw(rdram, addiu(frame, 0x124), entry);
                call(rdram, ctx, func_800D3184, lo32(buffer), 0x800EBA54u, lo32(lw(rdram, addiu(entry, 8))));
                entry = lw(rdram, addiu(frame, 0x124));
            }
        }
    }
    const int64_t cursor = lw(rdram, guest_addr(kCrashFlagLinesCursor));
    sw(rdram, addiu(frame, 16), 200);
    sw(rdram, addiu(frame, 20), 0);
    sw(rdram, addiu(frame, 24), 0);
    call(rdram, ctx, func_8002B210, lo32(buffer), lo32(srl(cursor, 16)), lo32((cursor & 0xFF) + 2),
         lo32(lw(rdram, guest_addr(kCrashFramebuffer))));
    sw(rdram, guest_addr(kCrashFlagLinesCursor), result(ctx));
    leave_frame(rdram, ctx, frame, kSize);
}

// Prints a status word and the names of its flags through the debug print.
void func_8002CCC4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x28);
    const int64_t status = ctx->gpr[a0];
    sw(rdram, addiu(frame, 0x28), status);
    sw(rdram, addiu(frame, 0x30), ctx->gpr[a2]);
    call(rdram, ctx, func_800D3640, 0x800EBA58u, lo32(ctx->gpr[a1]), lo32(status));
    call(rdram, ctx, func_800D3640, 0x800EBA64u);
    bool first = true;
    for (int64_t entry = lw(rdram, addiu(frame, 0x30)); lw(rdram, entry) != 0; entry = addiu(entry, 12)) {
        if (!matches(rdram, entry, lw(rdram, addiu(frame, 0x28)))) continue;
        sw(rdram, addiu(frame, 0x1C), entry);
        if (!first) call(rdram, ctx, func_800D3640, 0x800EBA68u);
        call(rdram, ctx, func_800D3640, 0x800EBA6Cu, lo32(lw(rdram, addiu(entry, 8))));
        entry = lw(rdram, addiu(frame, 0x1C));
        first = false;
    }
    call(rdram, ctx, func_800D3640, 0x800EBA70u);
    leave_frame(rdram, ctx, frame, 0x28);
}

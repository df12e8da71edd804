// The screen colours (transition colour and the two backdrop colours, set without a fade) and the
// blanking of the transition snapshot when a screen is left.
#include "generated/guest_globals.h"
#include "generated/text_and_menus/display_list.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace guest_globals;
using text_menus::append;
using text_menus::stack_arg;

// Fills the snapshot buffer with black through the display list, then points the colour image
// back at the frame's colour buffer.
void func_8003F8D8(uint8_t* rdram, recomp_context*) {
    const int64_t head = guest_addr(kDisplayListHead);
    const int64_t snapshot = lw(rdram, guest_addr(kSnapshotBuffer));
    const int64_t record = lw(rdram, guest_addr(kCurrentFrameRecord));
    append(rdram, head, 0xFF10013F, lo32(snapshot));
    append(rdram, head, 0xBB000000, 0);
    append(rdram, head, 0xBA001402, 0x00300000);
    append(rdram, head, 0xF7000000, 0x00010001);
    append(rdram, head, 0xB900031D, 0);
    append(rdram, head, 0xF64FC3BC, 0);
    append(rdram, head, 0xE7000000, 0);
    append(rdram, head, 0xFF10013F, lo32(lw(rdram, addiu(record, static_cast<int16_t>(kShownBufferColourOffset)))));
    append(rdram, head, 0xFCFFFFFF, 0xFFFE793C);
    append(rdram, head, 0xBA001402, 0);
}

// Transition colour (a0, a1, a2, 255); backdrop colour 1 red, green, blue from a3 and stack
// 0x10, 0x14, colour 2 from stack 0x18-0x20, written to the targets, the colours in effect and
// the fade starts. Only the low byte of each argument counts; the alpha bytes stay.
void func_8003FB04(uint8_t* rdram, recomp_context* ctx) {
    sb(rdram, guest_addr(kTransitionColour), ctx->gpr[a0]);
    sb(rdram, guest_addr(kTransitionColour + 1), ctx->gpr[a1]);
    sb(rdram, guest_addr(kTransitionColour + 2), ctx->gpr[a2]);
    sb(rdram, guest_addr(kTransitionColour + 3), 255);
    const int64_t colours[6] = {ctx->gpr[a3],
                                stack_arg(rdram, ctx, 0x10),
                                stack_arg(rdram, ctx, 0x14),
                                stack_arg(rdram, ctx, 0x18),
                                stack_arg(rdram, ctx, 0x1C),
                                stack_arg(rdram, ctx, 0x20)};
    for (uint32_t base : {kMenuLightColours, kLightColoursOut, kBackdropStart}) {
        for (uint32_t i = 0; i < 6; ++i) {
            const uint32_t at = base + (i < 3 ? i : i + 1);  // skip colour 1's alpha byte
            sb(rdram, guest_addr(at), colours[i]);
        }
    }
}

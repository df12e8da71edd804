// Appending display-list commands the way the game's 2-D routines do: through a head word that
// holds the guest address of the next free 8-byte slot.
#pragma once

#include "runtime/recomp.h"

namespace text_menus {

// Reads the head word at `head`, stores it plus 8 and writes the command at the old value.
inline void append(uint8_t* rdram, int64_t head, uint32_t w0, uint32_t w1) {
    const int64_t slot = lw(rdram, head);
    sw(rdram, head, addiu(slot, 8));
    sw(rdram, slot, w0);
    sw(rdram, addiu(slot, 4), w1);
}

inline constexpr uint32_t kPipeSync = 0xE7000000;

// A word argument of the caller's outgoing area (sp + offset).
inline int64_t stack_arg(const uint8_t* rdram, const recomp_context* ctx, int16_t offset) {
    return lw(rdram, addiu(ctx->gpr[reg::sp], offset));
}

}  // namespace text_menus

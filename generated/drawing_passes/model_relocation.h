// Relocation of a scene file into a guest buffer for the figure and opponent models, with the
// size word the relocation fills kept in a frame of the caller's own.
#pragma once

#include "generated/gameplay_library/gameplay_kit.h"

namespace gameplay::passes {

struct Relocated {
    int64_t model;
    int64_t size;
};

// Relocates the scene file `source` to `destination` with the texture list word at
// `textures` (one texture); returns the model record and its size in bytes.
inline Relocated relocate_model(uint8_t* rdram, recomp_context* ctx, int64_t destination, int64_t source,
                                int64_t textures) {
    ctx->gpr[reg::sp] = addiu(ctx->gpr[reg::sp], -32);
    const int64_t frame = ctx->gpr[reg::sp];
    const int64_t size_word = addiu(frame, 24);
    sw(rdram, size_word, 0);
    sw(rdram, addiu(frame, 16), size_word);
    const int64_t model = call(rdram, ctx, func_8002CF70, destination, source, textures, 1);
    const int64_t size = lw(rdram, size_word);
    ctx->gpr[reg::sp] = addiu(frame, 32);
    return {model, size};
}

// The model fields a freshly relocated figure or opponent model starts with.
inline void reset_model(uint8_t* rdram, int64_t model, int64_t byte72, int64_t byte73) {
    sb(rdram, addiu(model, 72), byte72);
    sb(rdram, addiu(model, 73), byte73);
    sw(rdram, addiu(model, 36), 0);
    sw(rdram, addiu(model, 44), 0);
    sw(rdram, addiu(model, 40), 0);
    sw(rdram, addiu(model, 624), std::bit_cast<uint32_t>(33.0f));
}

// Rounds the loaders' heap top up to 16 bytes and returns it.
inline int64_t align_heap_top(uint8_t* rdram) {
    const int64_t top = addiu(lw(rdram, g(guest_globals::kHeapTop)), 15) & ~int64_t{15};
    sw(rdram, g(guest_globals::kHeapTop), top);
    return sx32(lo32(top));
}

}  // namespace gameplay::passes

// Steps shared by the gameplay object routines: the sound-effect call, the object entries of a
// play record and a local position record in a frame of the routine's own.
#pragma once

#include "generated/gameplay_library/gameplay_kit.h"

namespace gameplay::objects {

constexpr uint32_t kEffectPlayer = guest_globals::kEffectPlayer;
constexpr uint32_t kEffectTable = 0x800E2828;
constexpr int16_t kEntryCount = 9674;  // +0x25CA
constexpr int16_t kEntries = 9676;     // 64 x 20 bytes

// Starts sound effect `number` on the effect player.
inline void play_effect(uint8_t* rdram, recomp_context* ctx, int64_t number) {
    call(rdram, ctx, func_8007D45C, g(kEffectPlayer), g(kEffectTable), number);
}

inline int64_t entry_address(int64_t record, int64_t index) {
    return addu(addiu(record, kEntries), mult(index, 20).lo);
}

// A frame holding a 16-byte position record at sp + 16, opened and closed around a routine.
class LocalRecord {
public:
    LocalRecord(uint8_t* rdram, recomp_context* ctx) : rdram_(rdram), ctx_(ctx) {
        ctx->gpr[reg::sp] = addiu(ctx->gpr[reg::sp], -40);
        frame_ = ctx->gpr[reg::sp];
        sw(rdram, addiu(frame_, 36), ctx->gpr[reg::ra]);
    }
    ~LocalRecord() {
        ctx_->gpr[reg::ra] = lw(rdram_, addiu(frame_, 36));
        ctx_->gpr[reg::sp] = addiu(frame_, 40);
    }
    LocalRecord(const LocalRecord&) = delete;
    LocalRecord& operator=(const LocalRecord&) = delete;
    int64_t address() const { return addiu(frame_, 16); }

private:
    uint8_t* rdram_;
    recomp_context* ctx_;
    int64_t frame_;
};

}  // namespace gameplay::objects

// The field layer push: the whole field of the current player rises by one layer, four columns
// at a time, and the freed bottom layer fills from a page of patterns.
#include "generated/drawing_passes/pass_kit.h"

using namespace gameplay;

namespace {

constexpr int16_t kGauge = 9236;
constexpr int16_t kShakeStrengthX = 9350;
constexpr int16_t kShakeStrengthY = 9352;
constexpr int16_t kShakeSpeedX = 9362;
constexpr int16_t kShakeSpeedY = 9364;
constexpr int16_t kShakeSpeedZ = 9366;
constexpr int16_t kLayerPushSpeedFactorX = 9368;
constexpr int16_t kLayerPushSpeedFactorY = 9372;
constexpr int16_t kLayerPushViewX = 11040;
constexpr int16_t kLayerPushViewY = 11044;
constexpr int16_t kRunning = 12556;
constexpr int16_t kLayerPushProgress = 12558;
constexpr int16_t kPage = 12560;
constexpr int16_t kPatternX = 12562;
constexpr int16_t kPatternY = 12564;
constexpr int16_t kOriginX = 12566;
constexpr int16_t kOriginY = 12568;
constexpr int16_t kGroupDone = 12570;  // 256 bytes, group (i, j) at i + 16j

void raise_shake(uint8_t* rdram, int64_t record, int16_t offset) {
    const int64_t s = lh(rdram, addiu(record, offset));
    if (s < 15000) {
        sh(rdram, addiu(record, offset), addiu(s, 1024));
    }
}

// Moves layers 1-7 of one column up by one and fills layer 1 from the pattern page.
void push_column(uint8_t* rdram, recomp_context* ctx, int64_t record, int64_t x, int64_t y) {
    for (int64_t layer = 7; layer >= 1; --layer) {
        const bool marked = call(rdram, ctx, func_8008B090, x, y, layer) != 0;
        const int64_t v = call(rdram, ctx, func_8008A7A0, x, y, layer);
        call(rdram, ctx, marked ? func_8008B62C : func_8008B220, x, y, layer + 1, v);
    }
    const int64_t px = addu(x, lh(rdram, addiu(record, kPatternX))) & 31;
    const int64_t py = addu(y, lh(rdram, addiu(record, kPatternY))) & 31;
    const int64_t page = addu(g(guest_globals::kLayerPushPatterns), sll(lh(rdram, addiu(record, kPage)), 11));
    const int64_t v = lh(rdram, addu(page, addu(sll(py, 6), sll(px, 1))));
    call(rdram, ctx, func_8008B220, x, y, 1, v);
}

}  // namespace

// Starts a push unless one runs; reached through a guest function pointer.
void func_800B3088(uint8_t* rdram, recomp_context* ctx) {
    int64_t r = current_record(rdram);
    if (lh(rdram, addiu(r, kRunning)) != 0) {
        return;
    }
    sh(rdram, addiu(r, kRunning), 1);
    sh(rdram, addiu(r, kLayerPushProgress), 0);
    sh(rdram, addiu(r, kOriginX), lw(rdram, addiu(r, kLayerPushViewX)));
    sh(rdram, addiu(r, kOriginY), lw(rdram, addiu(r, kLayerPushViewY)));
    sh(rdram, addiu(r, kPatternX), call(rdram, ctx, func_80081E90, 32));
    r = current_record(rdram);
    sh(rdram, addiu(r, kPatternY), call(rdram, ctx, func_80081E90, 32));
    r = current_record(rdram);
    sh(rdram, addiu(r, kPage), addiu(div32(lh(rdram, addiu(r, kPage)), 8).hi, 1));
    // Exactly the 256 group flags: the fields after them belong to other routines.
    for (int16_t k = 0; k < 256; ++k) {
        sb(rdram, addiu(r, static_cast<int16_t>(kGroupDone + k)), 0);
    }
    call(rdram, ctx, func_800ADC44, r);
    r = current_record(rdram);
    sh(rdram, addiu(r, kShakeSpeedX), 384);
    sh(rdram, addiu(r, kShakeSpeedY), 544);
    sw(rdram, addiu(r, kLayerPushSpeedFactorX), 0x3F800000);
    sw(rdram, addiu(r, kLayerPushSpeedFactorY), 0x3F800000);
    sh(rdram, addiu(r, kGauge), 0x429B);
}

// One frame of a running push: every group whose threshold the progress has reached is pushed
// once; the first pushed in a frame kicks the shake. At progress 256 the push ends.
void func_800B31C8(uint8_t* rdram, recomp_context* ctx) {
    int64_t r = current_record(rdram);
    sh(rdram, addiu(r, kLayerPushProgress), addu(lh(rdram, addiu(r, kLayerPushProgress)), sll(lh(rdram, g(guest_globals::kFrameSteps)), 1)));
    int64_t progress = lh(rdram, addiu(r, kLayerPushProgress));
    bool kicked = false;
    for (int64_t i = 0; i < 16; ++i) {
        for (int64_t j = 0; j < 16; ++j) {
            r = current_record(rdram);
            const int64_t x = addu(lh(rdram, addiu(r, kOriginX)), i) & 31;
            const int64_t y = addu(lh(rdram, addiu(r, kOriginY)), j) & 31;
            const int64_t group = addu(i, sll(j, 4));
            const int64_t done = addu(addiu(r, kGroupDone), group);
            if (progress < lbu(rdram, addu(g(guest_globals::kLayerPushThresholds), group)) || lbu(rdram, done) != 0) {
                continue;
            }
            sb(rdram, done, 1);
            if (!kicked) {
                kicked = true;
                raise_shake(rdram, r, kShakeStrengthX);
                raise_shake(rdram, r, kShakeStrengthY);
            }
            push_column(rdram, ctx, r, x, y);
            push_column(rdram, ctx, r, addiu(x, 16), y);
            push_column(rdram, ctx, r, x, addiu(y, 16));
            push_column(rdram, ctx, r, addiu(x, 16), addiu(y, 16));
            progress = lh(rdram, addiu(current_record(rdram), kLayerPushProgress));
        }
    }
    if (progress >= 256) {
        r = current_record(rdram);
        sh(rdram, addiu(r, kRunning), 0);
        call(rdram, ctx, func_800ADCF0, r);
        r = current_record(rdram);
        sh(rdram, addiu(r, kShakeSpeedX), 0);
        sh(rdram, addiu(r, kShakeSpeedY), 0);
        sh(rdram, addiu(r, kShakeSpeedZ), 0);
    }
}

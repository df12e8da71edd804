// Per-player view state refreshed every frame: the 16 x 16 vertex grid sampled from the base mesh
// at a sub-cell offset, and the four light fades (ambient and three directional lights) written
// as the record's light block; with the starters of the fades.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

constexpr uint32_t kBaseMesh = 0x800E3CD8;  // rows of 18 vertices of three halfwords
constexpr int kMeshRow = 108;

constexpr int16_t kGridAndFadesWobbleSeen = 9336;
constexpr int16_t kWobbleFactors = 9338;  // x, y, z in 2.14
constexpr int16_t kGridAndFadesPlayerNumber = 9138;
constexpr int16_t kFades = 11488;
constexpr int16_t kLightBlock = 11416;
constexpr int kFadeSize = 30;
constexpr int64_t kFactorOne = 0x4000;

// Fade entry fields.
constexpr int kGridAndFadesRequest = 0;
constexpr int kFramesLeft = 2;
constexpr int kCurrent = 4;     // three halfwords, 8.8
constexpr int kGridAndFadesStart = 10;      // three bytes
constexpr int kTarget = 13;     // three bytes
constexpr int kGridAndFadesBase = 16;       // three bytes
constexpr int kGridAndFadesStep = 20;       // three halfwords
constexpr int kDirection = 26;  // three bytes

// Bits 16 to 31 of a 32-bit product, as a signed halfword.
int64_t hi16(int64_t a, int64_t b) { return h16(sra(mult(a, b).lo, 16)); }

int64_t mesh(const uint8_t* rdram, int64_t row, int64_t vertex, int axis) {
    return lh(rdram, g(kBaseMesh + kMeshRow * static_cast<uint32_t>(row) + 6 * static_cast<uint32_t>(vertex) + 2 * axis));
}

int64_t grid_and_fades_fade(const uint8_t* rdram, int i) { return addu(current_record(rdram), kFades + kFadeSize * i); }

// Starts fade i toward `target` (three bytes) over `frames`, from the colour it shows now.
void grid_and_fades_start_fade(uint8_t* rdram, int64_t e, int64_t frames, const int64_t target[3]) {
    sh(rdram, e + kFramesLeft, frames);
    sb(rdram, e + kGridAndFadesRequest, 1);
    for (int ch = 0; ch < 3; ++ch) {
        sb(rdram, e + kGridAndFadesStart + ch, lhu(rdram, e + kCurrent + 2 * ch) >> 8);
        sb(rdram, e + kTarget + ch, target[ch]);
    }
}

}  // namespace

// Builds the current player's vertex grid from the base mesh at the sub-cell offsets a0, a1.
void func_800ADD6C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t cpr = current_record(rdram);
    for (int axis = 0; axis < 3; ++axis) {
        const int64_t f = addiu(cpr, static_cast<int16_t>(kWobbleFactors + 2 * axis));
        if (lh(rdram, f) > kFactorOne) sh(rdram, f, kFactorOne);
    }
    const int64_t u = arg16(ctx, 0) * 256, v = arg16(ctx, 1) * 256;
    int64_t out = lw(rdram, g(guest_globals::kVertexGridPointer));
    for (int64_t r = 0; r < 16; ++r) {
        int64_t p[3];
        for (int axis = 0; axis < 3; ++axis) {
            p[axis] = mesh(rdram, r, 0, axis) + hi16(mesh(rdram, r + 1, 0, axis) - mesh(rdram, r, 0, axis), u);
        }
        for (int64_t c = 0; c < 16; ++c) {
            int64_t vertex[3];
            for (int axis = 0; axis < 3; ++axis) {
                const int64_t a = mesh(rdram, r, c + 1, axis), b = mesh(rdram, r + 1, c + 1, axis);
                const int64_t q = a + hi16(b - a, u);
                vertex[axis] = h16(sra(q + hi16(p[axis] - q, v), 5));
                p[axis] = q;
            }
            if (lh(rdram, addiu(current_record(rdram), kGridAndFadesWobbleSeen)) != 0) {
                for (int axis = 0; axis < 3; ++axis) {
                    const int64_t factor = lh(rdram, addiu(current_record(rdram), static_cast<int16_t>(kWobbleFactors + 2 * axis)));
                    vertex[axis] = h16(div32(mult(vertex[axis], factor).lo, 16384).lo);
                }
            }
            for (int axis = 0; axis < 3; ++axis) sh(rdram, out + 6 + 2 * axis, div32(vertex[axis], 10).lo);
            for (int axis = 0; axis < 3; ++axis) sh(rdram, out + 2 * axis, div32(vertex[axis], 3).lo);
            if (lh(rdram, g(guest_globals::kPlayerCount)) >= 2) {
                const bool first = lh(rdram, addiu(current_record(rdram), kGridAndFadesPlayerNumber)) == 1;
                sh(rdram, out, lh(rdram, out) + (first ? 64 : -32));
            }
            out = addiu(out, 12);
        }
    }
}

// The round's fade start values of PlayRecord a0.
void func_800AE220(uint8_t* rdram, recomp_context* ctx) {
    const int64_t rec = ctx->gpr[reg::a0];
    struct Entry {
        int64_t request, frames, colour[3], direction[3];
        bool has_direction;
    };
    const Entry entries[4] = {
        {1, 180, {21, 7, 21}, {0, 0, 0}, false},
        {0, 0, {0, 0, 0}, {0, 0, 0}, true},
        {1, 20, {96, 48, 96}, {116, -116, -80}, true},
        {1, 120, {240, 240, 240}, {-29, 29, -44}, true},
    };
    for (int i = 0; i < 4; ++i) {
        const int64_t e = addu(rec, kFades + kFadeSize * i);
        const Entry& t = entries[i];
        sb(rdram, e + kGridAndFadesRequest, t.request);
        sh(rdram, e + kFramesLeft, t.frames);
        for (int ch = 0; ch < 3; ++ch) {
            sb(rdram, e + kTarget + ch, t.colour[ch]);
            sb(rdram, e + kGridAndFadesBase + ch, t.colour[ch]);
            if (t.has_direction) sb(rdram, e + kDirection + ch, t.direction[ch]);
        }
    }
    // Every fade starts from black: the start colours and the current colours are cleared, the
    // start requests above stay.
    for (int i = 0; i < 4; ++i) {
        const int64_t e = addu(rec, kFades + kFadeSize * i);
        for (int ch = 0; ch < 3; ++ch) {
            sb(rdram, e + kGridAndFadesStart + ch, 0);
            sh(rdram, e + kCurrent + 2 * ch, 0);
        }
    }
}

// Steps the current player's four fades by step_ticks and writes its light block.
void func_800AE348(uint8_t* rdram, recomp_context*) {
    const int64_t s = lh(rdram, g(guest_globals::kFrameSteps));
    const int64_t lights = addiu(current_record(rdram), kLightBlock);
    for (int i = 0; i < 4; ++i) {
        const int64_t e = grid_and_fades_fade(rdram, i);
        if (lh(rdram, e + kFramesLeft) != 0) {
            if (lbu(rdram, e + kGridAndFadesRequest) != 0) {
                sb(rdram, e + kGridAndFadesRequest, 0);
                for (int ch = 0; ch < 3; ++ch) {
                    const int64_t start = lbu(rdram, e + kGridAndFadesStart + ch) * 256, target = lbu(rdram, e + kTarget + ch) * 256;
                    sh(rdram, e + kCurrent + 2 * ch, start);
                    sh(rdram, e + kGridAndFadesStep + 2 * ch, div32(target - start, lh(rdram, e + kFramesLeft)).lo);
                }
            }
            sh(rdram, e + kFramesLeft, lh(rdram, e + kFramesLeft) - s);
            for (int ch = 0; ch < 3; ++ch) {
                sh(rdram, e + kCurrent + 2 * ch, lhu(rdram, e + kCurrent + 2 * ch) + s * lh(rdram, e + kGridAndFadesStep + 2 * ch));
            }
            if (lh(rdram, e + kFramesLeft) <= 0) {
                sh(rdram, e + kFramesLeft, 0);
                for (int ch = 0; ch < 3; ++ch) sh(rdram, e + kCurrent + 2 * ch, lbu(rdram, e + kTarget + ch) * 256);
            }
        }
        const int64_t light = i == 0 ? lights : addiu(lights, static_cast<int16_t>(8 + 16 * (i - 1)));
        for (int ch = 0; ch < 3; ++ch) {
            const int64_t high = lhu(rdram, e + kCurrent + 2 * ch) >> 8;
            sb(rdram, light + ch, high);
            sb(rdram, light + 4 + ch, high);
            if (i != 0) sb(rdram, light + 8 + ch, lbu(rdram, e + kDirection + ch));
        }
    }
}

// Fades every light of the current player back to its base colour over 120 frames.
void func_800AE5EC(uint8_t* rdram, recomp_context*) {
    for (int i = 0; i < 4; ++i) {
        const int64_t e = grid_and_fades_fade(rdram, i);
        const int64_t base[3] = {lbu(rdram, e + kGridAndFadesBase), lbu(rdram, e + kGridAndFadesBase + 1), lbu(rdram, e + kGridAndFadesBase + 2)};
        grid_and_fades_start_fade(rdram, e, 120, base);
    }
}

// Fades every light of the current player to black over a0 frames.
void func_800AE678(uint8_t* rdram, recomp_context* ctx) {
    const int64_t black[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i) grid_and_fades_start_fade(rdram, grid_and_fades_fade(rdram, i), arg16(ctx, 0), black);
}

// Fades the first directional light of the current player to black over a0 frames.
void func_800AE700(uint8_t* rdram, recomp_context* ctx) {
    const int64_t black[3] = {0, 0, 0};
    grid_and_fades_start_fade(rdram, grid_and_fades_fade(rdram, 1), arg16(ctx, 0), black);
}

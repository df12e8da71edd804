// Draw-call attribute names and combiner-input classification.
#include "render/dlist/records/draw_call.h"

namespace dravix {

// Turns a draw call's two packed combiner words into ColorInput and AlphaInput codes and answers
// from them which texels the call samples. combinerUsesTexel takes the cycle type from the
// other-mode word, has cycleInputs decode one cycle's eight fields through the colour and alpha
// classifiers, and searches the result. The attribute names, the texel step test and the tile
// shift scale stand apart from that path.
std::string_view drawAttributeName(uint32_t kind) {
    switch (kind) {
        case 0: return "Zero";
        case 1: return "UID";
        case 2: return "Tris";
        case 5: return "Scissor";
        case 7: return "Combine";
        case 8: return "Texture";
        case 9: return "OtherMode";
        case 11: return "GeometryMode";
        case 12: return "PrimColor";
        case 13: return "EnvColor";
        case 14: return "FogColor";
        case 15: return "FillColor";
        case 16: return "BlendColor";
        case 18: return "Lights";
        case 26: return "Extended";
        default: return "Unknown";
    }
}

bool isUnitTexelStep(const DrawCall& call) {
    // 0xFC00 is -0x400 in 16 bits, so a mirrored rectangle with a step of minus one passes as
    // well.
    auto unit = [](uint16_t v) { return v == 0x400 || v == 0xFC00; };
    return unit(call.rectDsdx) && unit(call.rectDtdy);
}

namespace {
uint32_t field(uint32_t word, int lo, int bits) { return (word >> lo) & ((1u << bits) - 1); }
}  // namespace

// Field values 0 to 5 equal the first six ColorInput codes and pass through unchanged, so the
// order of that enum matters. From 6 up the meaning depends on the input.
uint32_t colorCombinerInput(uint32_t combineL, uint32_t combineH, int input, int cycle) {
    uint32_t v;
    switch (input) {
        case 0:
            v = cycle ? field(combineL, 5, 4) : field(combineL, 20, 4);
            if (v <= 5) return v;
            return v == 6 ? CCMB_ONE : (v == 7 ? CCMB_NOISE : CCMB_ZERO);
        case 1:
            v = cycle ? field(combineH, 24, 4) : field(combineH, 28, 4);
            if (v <= 5) return v;
            return v == 6 ? CCMB_CENTER : (v == 7 ? CCMB_K4 : CCMB_ZERO);
        case 2:
            v = cycle ? field(combineL, 0, 5) : field(combineL, 15, 5);
            if (v <= 5) return v;
            // The map starts at field value 6: 9 reads map[3], CCMB_TEXEL1_ALPHA, and 15 reads
            // map[9], CCMB_K5. Values 16 to 31 are zero.
            if (v <= 15) {
                static constexpr uint32_t map[10] = {CCMB_SCALE,        CCMB_COMBINED_ALPHA, CCMB_TEXEL0_ALPHA,
                                                     CCMB_TEXEL1_ALPHA, CCMB_PRIMITIVE_ALPHA, CCMB_SHADE_ALPHA,
                                                     CCMB_ENV_ALPHA,    CCMB_LOD_FRACTION,   CCMB_PRIM_LOD_FRAC,
                                                     CCMB_K5};
                return map[v - 6];
            }
            return CCMB_ZERO;
        default:
            v = cycle ? field(combineH, 6, 3) : field(combineH, 15, 3);
            if (v <= 5) return v;
            return v == 6 ? CCMB_ONE : CCMB_ZERO;
    }
}

uint32_t alphaCombinerInput(uint32_t f) {
    f &= 7;
    if (f <= 5) return f;
    return f == 6 ? ACMB_ONE : ACMB_ZERO;
}

uint32_t alphaCombinerInputC(uint32_t f) {
    f &= 7;
    // Unlike inputs a, b and d, value 0 selects the LOD fraction here and not the combined alpha.
    if (f == 0) return ACMB_LOD_FRACTION;
    if (f <= 5) return f;
    return f == 6 ? ACMB_PRIM_LOD_FRAC : ACMB_ZERO;
}

namespace {
struct CycleInputs {
    uint32_t color[4];
    uint32_t alpha[4];
};

CycleInputs cycleInputs(uint32_t L, uint32_t H, int cycle) {
    CycleInputs c{};
    for (int i = 0; i < 4; ++i) c.color[i] = colorCombinerInput(L, H, i, cycle);
    if (cycle == 0) {
        c.alpha[0] = alphaCombinerInput(field(L, 12, 3));
        c.alpha[1] = alphaCombinerInput(field(H, 12, 3));
        c.alpha[2] = alphaCombinerInputC(field(L, 9, 3));
        c.alpha[3] = alphaCombinerInput(field(H, 9, 3));
    } else {
        c.alpha[0] = alphaCombinerInput(field(H, 21, 3));
        c.alpha[1] = alphaCombinerInput(field(H, 3, 3));
        c.alpha[2] = alphaCombinerInputC(field(H, 18, 3));
        c.alpha[3] = alphaCombinerInput(field(H, 0, 3));
    }
    return c;
}
}  // namespace

bool combinerUsesTexel(uint32_t L, uint32_t H, uint64_t otherMode, int texel, bool oneCycle) {
    const uint32_t otherModeH = static_cast<uint32_t>(otherMode >> 32);
    const uint32_t cycleType = (otherModeH >> 20) & 3;
    // Cycle type 2 reads texel 0 whatever the combiner says, and type 3 reads no texel.
    if (cycleType == 2) return texel == 0;
    if (cycleType == 3) return false;
    if (cycleType == 1 || oneCycle) {
        const int cycles = cycleType == 1 ? 2 : 1;
        for (int h = 0; h < cycles; ++h) {
            // A single cycle takes its inputs from the second cycle's fields, yet h stays 0, so
            // the texel numbers are not swapped.
            const int fields = cycleType == 1 ? h : 1;
            // Texel 0 is TEXEL0 in the first cycle and TEXEL1 in the second; texel 1 the reverse.
            const uint32_t wanted = ((texel == 0) == (h == 0)) ? CCMB_TEXEL0 : CCMB_TEXEL1;
            const CycleInputs c = cycleInputs(L, H, fields);
            for (int i = 0; i < 4; ++i) {
                // Adding 8 turns a texel's colour code into its alpha code: CCMB_TEXEL0 is 1 and
                // CCMB_TEXEL0_ALPHA is 9. The alpha test below relies on ACMB_TEXEL0 and
                // ACMB_TEXEL1 having the same values as their colour counterparts.
                if (c.color[i] == wanted || c.color[i] == wanted + 8) return true;
                if (c.alpha[i] == wanted) return true;
            }
        }
        return false;
    }
    // One-cycle mode without the oneCycle flag: a reference to either texel counts as texel 0, and
    // texel 1 is never reported.
    if (texel == 1) return false;
    const CycleInputs c = cycleInputs(L, H, 1);
    for (int i = 0; i < 4; ++i) {
        const uint32_t v = c.color[i];
        if (v == CCMB_TEXEL0 || v == CCMB_TEXEL1 || v == CCMB_TEXEL0_ALPHA || v == CCMB_TEXEL1_ALPHA) return true;
        if (c.alpha[i] == ACMB_TEXEL0 || c.alpha[i] == ACMB_TEXEL1) return true;
    }
    return false;
}

// Shifts 1 to 10 divide and 11 to 15 multiply: 3 gives 1/8, 11 gives 32 and 15 gives 2.
float shiftScale(uint8_t shift) {
    shift &= 15;
    if (shift == 0) return 1.0f;
    if (shift <= 10) return 1.0f / static_cast<float>(1u << shift);
    return static_cast<float>(1u << (16 - shift));
}

}  // namespace dravix

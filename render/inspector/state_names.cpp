/*
 * Turns packed state words into text: each decoder cuts fields out of a word with a shift and a
 * mask, looks the values up in name tables, and returns a string or a list of lines. Building
 * lines and drawing them are separate steps, so the text can be produced without a window, while
 * the show functions need a current Dear ImGui one. The blender part goes further: the cycle count
 * decides which cycles are analysed, and the low-word lines print that analysis beside the
 * selectors it came from. Nothing is kept between calls.
 */
#include "render/inspector/state_names.h"

#include <imgui.h>

namespace dravix {
namespace {

// The result is below 2^count, and the tables indexed directly with it rely on that bound. count
// must stay below 32, because the mask comes from shifting a 32-bit one.
uint32_t bits(uint64_t word, int first, int count) { return uint32_t(word >> first) & ((1u << count) - 1); }

// A null entry marks a hole in the table and gets the same text as a value past its end. The bound
// is tested first, so the table is not read outside its size.
std::string named(const char* const* names, size_t count, uint32_t value) {
    if (value < count && names[value] != nullptr) return names[value];
    return "Unknown (" + std::to_string(value) + ")";
}

// Selectors of one blender cycle, which forms P * A + M * B: p and m pick the colors, a and b the
// factors.
struct BlenderSelectors {
    uint32_t p, a, m, b;
};

// The two cycles are interleaved: each two-bit field of cycle 0 sits directly above the same field
// of cycle 1, for example P in bits 30-31 and in bits 28-29. Any nonzero cycle reads the second
// set.
BlenderSelectors blenderSelectors(uint64_t otherMode, int cycle) {
    if (cycle == 0) {
        return {bits(otherMode, 30, 2), bits(otherMode, 26, 2), bits(otherMode, 22, 2), bits(otherMode, 18, 2)};
    }
    return {bits(otherMode, 28, 2), bits(otherMode, 24, 2), bits(otherMode, 20, 2), bits(otherMode, 16, 2)};
}

const char* const kBlenderColorNames[] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
const char* const kBlenderAlphaNames[] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
// ONE_MINUS_A refers to the A selected in the same cycle, so with it the two factors sum to one.
const char* const kBlenderFactorNames[] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};

// Spells (a - b) * c + d with the raw selector after each name, because several selectors share a
// name such as C_ZERO and would otherwise look alike.
std::string formula(const std::string& a, uint32_t av, const std::string& b, uint32_t bv, const std::string& c,
                    uint32_t cv, const std::string& d, uint32_t dv) {
    return "(" + a + "(" + std::to_string(av) + ") - " + b + "(" + std::to_string(bv) + ")) * " + c + "(" +
           std::to_string(cv) + ") + " + d + "(" + std::to_string(dv) + ")";
}

const char* const kColorCommon[] = {"C_COMBINED", "C_TEXEL0", "C_TEXEL1", "C_PRIMITIVE", "C_SHADE", "C_ENVIRONMENT"};

// input is 0 to 3 for a, b, c and d of the formula. Values 0 to 5 mean the same for all four; from
// 6 upwards the name depends on the input.
std::string colorInputName(int input, uint32_t value) {
    if (value < 6) return kColorCommon[value];
    switch (input) {
        case 0:
            if (value == 6) return "C_ONE";
            if (value == 7) return "C_NOISE";
            return value < 16 ? "C_ZERO" : "C_UNKNOWN";
        case 1:
            if (value == 6) return "C_KEY_CENTER";
            if (value == 7) return "C_K4";
            return value < 16 ? "C_ZERO" : "C_UNKNOWN";
        case 2: {
            static const char* const kC[] = {"C_KEY_SCALE",      "C_COMBINED_ALPHA",  "C_TEXEL0_ALPHA",
                                             "C_TEXEL1_ALPHA",   "C_PRIMITIVE_ALPHA", "C_SHADE_ALPHA",
                                             "C_ENV_ALPHA",      "C_LOD_FRACTION",    "C_PRIM_LOD_FRAC",
                                             "C_K5"};
            // Lower values were answered above, so the table starts at 6 and its ten entries cover
            // 6 to 15: value 8 reads kC[2], C_TEXEL0_ALPHA. The rest of the five-bit range, 16 to
            // 31, is zero.
            if (value < 16) return kC[value - 6];
            return value < 32 ? "C_ZERO" : "C_UNKNOWN";
        }
        default:
            if (value == 6) return "C_ONE";
            if (value == 7) return "C_ZERO";
            return "C_UNKNOWN";
    }
}

const char* const kAlphaNames[] = {"A_COMBINED",    "A_TEXEL0", "A_TEXEL1", "A_PRIMITIVE",
                                   "A_SHADE",       "A_ENVIRONMENT", "A_ONE", "A_ZERO"};
// The multiplier c needs its own table: entries 0 and 6 are level-of-detail fractions here, where
// the other three inputs have the combined alpha and one.
const char* const kAlphaCNames[] = {"A_LOD_FRACTION", "A_TEXEL0",      "A_TEXEL1",        "A_PRIMITIVE",
                                    "A_SHADE",        "A_ENVIRONMENT", "A_PRIM_LOD_FRAC", "A_ZERO"};

std::string flag(const char* label, uint32_t value) { return std::string(label) + std::to_string(value); }

StateLine line(std::string text, bool indented = false) { return StateLine{std::move(text), std::string(), indented}; }

}  // namespace

uint32_t blenderCyclesUsed(uint64_t otherMode) {
    // The cycle type is bits 20-21 of the high word, hence the added 32. Types 2 and 3, copy and
    // fill, run no blender cycle.
    const uint32_t cycleType = bits(otherMode, 32 + 20, 2);
    return cycleType == 1 ? 2 : (cycleType == 0 ? 1 : 0);
}

uint32_t blenderCyclesComputed(uint64_t otherMode) {
    const uint32_t used = blenderCyclesUsed(otherMode);
    // With bit 14, force blender, set, the last cycle computes too. Otherwise it is left out:
    // two-cycle mode gives 1 and one-cycle mode 0. The zero test below keeps the unsigned
    // subtraction from wrapping.
    if (bits(otherMode, 14, 1) != 0) return used;
    return used == 0 ? 0 : used - 1;
}

BlenderAnalysis analyzeBlender(uint64_t otherMode) {
    BlenderAnalysis analysis;
    const uint32_t count = blenderCyclesComputed(otherMode);
    // count is at most 2, the size of cycles. A cycle that does not compute keeps its all-false
    // defaults and so cannot trigger the conditions after the loop.
    for (uint32_t i = 0; i < count; i++) {
        const BlenderSelectors s = blenderSelectors(otherMode, int(i));
        BlenderCycleAnalysis& cycle = analysis.cycles[i];
        // One color comes through unblended when either factor is the constant zero, or when P and
        // M are the same color and B is one minus A: color * A + color * (1 - A) is the color
        // again.
        cycle.passthrough = s.a == 3 || s.b == 3 || (s.p == s.m && s.b == 0);
        // With B as one minus A the weights sum to one and the sum stays in range. Another B can
        // exceed it: A = 0.75 with B = ONE weighs the colors by 1.75 in total.
        if (!cycle.passthrough) cycle.numeratorCanOverflow = s.b != 0;
        cycle.usesFramebufferColor = s.p == 1 || s.m == 1;
    }
    analysis.simpleEmulation = true;
    const BlenderCycleAnalysis& first = analysis.cycles[0];
    const BlenderCycleAnalysis& second = analysis.cycles[1];
    bool approximate = false;
    // An overflowing first cycle that reads the framebuffer rules out simple emulation even when
    // it is the only cycle; an approximation is looked for only when two cycles compute.
    if (first.numeratorCanOverflow && first.usesFramebufferColor) {
        analysis.simpleEmulation = false;
        approximate = count == 2;
    } else if (count == 2 && ((first.usesFramebufferColor && !first.passthrough) ||
                              (second.numeratorCanOverflow && second.usesFramebufferColor))) {
        analysis.simpleEmulation = false;
        approximate = true;
    }
    if (approximate) {
        const BlenderSelectors c0 = blenderSelectors(otherMode, 0);
        const BlenderSelectors c1 = blenderSelectors(otherMode, 1);
        // Both cycles must be plain interpolations toward the framebuffer color, the second
        // starting from the first one's result. Other combinations leave approximation at 0.
        if (c0.m == 1 && c0.p != 1 && c0.b == 0 && c1.p == 0 && c1.m == 1 && c1.b == 0) {
            // Form 1 needs the first cycle to start from selector 0 and both cycles to use the
            // combiner alpha; a different color or alpha choice, such as FOG_ALPHA in the first
            // cycle, gives 2.
            analysis.approximation = (c0.p == 0 && c0.a == 0 && c1.a == 0) ? 1 : 2;
        }
    }
    return analysis;
}

std::string imageFormatName(uint32_t value) {
    static const char* const kNames[] = {"G_IM_FMT_RGBA", nullptr, "G_IM_FMT_CI", "G_IM_FMT_IA", "G_IM_FMT_I"};
    return named(kNames, 5, value);
}

std::string imageSizeName(uint32_t value) {
    static const char* const kNames[] = {"G_IM_SIZ_4b", "G_IM_SIZ_8b", "G_IM_SIZ_16b", "G_IM_SIZ_32b"};
    return named(kNames, 4, value);
}

std::string tileAddressingName(uint32_t value) {
    static const char* const kNames[] = {"G_TX_WRAP", "G_TX_MIRROR", "G_TX_CLAMP", "G_TX_MIRROR | G_TX_CLAMP"};
    return named(kNames, 4, value);
}

// Inputs a and c come from the first word, b and d from the second. For {0x121824, 0xFF33FFFF} and
// cycle 0 the fields are 1, 15, 4 and 7, giving "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) +
// C_ZERO(7)".
std::string colorCombinerText(const uint32_t combine[2], int cycle) {
    uint32_t a, b, c, d;
    if (cycle == 0) {
        a = bits(combine[0], 20, 4);
        b = bits(combine[1], 28, 4);
        c = bits(combine[0], 15, 5);
        d = bits(combine[1], 15, 3);
    } else {
        a = bits(combine[0], 5, 4);
        b = bits(combine[1], 24, 4);
        c = bits(combine[0], 0, 5);
        d = bits(combine[1], 6, 3);
    }
    return formula(colorInputName(0, a), a, colorInputName(1, b), b, colorInputName(2, c), c, colorInputName(3, d), d);
}

// Each field has three bits, so it always fits the eight-entry tables. Cycle 0 splits its inputs
// over both words, while the second cycle takes all four from combine[1].
std::string alphaCombinerText(const uint32_t combine[2], int cycle) {
    uint32_t a, b, c, d;
    if (cycle == 0) {
        a = bits(combine[0], 12, 3);
        b = bits(combine[1], 12, 3);
        c = bits(combine[0], 9, 3);
        d = bits(combine[1], 9, 3);
    } else {
        a = bits(combine[1], 21, 3);
        b = bits(combine[1], 3, 3);
        c = bits(combine[1], 18, 3);
        d = bits(combine[1], 0, 3);
    }
    return formula(kAlphaNames[a], a, kAlphaNames[b], b, kAlphaCNames[c], c, kAlphaNames[d], d);
}

std::vector<StateLine> otherModeLowLines(uint64_t otherMode) {
    std::vector<StateLine> lines;
    static const char* const kAlphaCompare[] = {"Alpha compare: G_AC_NONE", "Alpha compare: G_AC_THRESHOLD",
                                                "Alpha compare: UNKNOWN", "Alpha compare: G_AC_DITHER"};
    static const char* const kCoverage[] = {"Coverage destination: CVG_DST_CLAMP", "Coverage destination: CVG_DST_WRAP",
                                            "Coverage destination: CVG_DST_FULL", "Coverage destination: CVG_DST_SAVE"};
    static const char* const kZMode[] = {"Z mode: ZMODE_OPA", "Z mode: ZMODE_INTER", "Z mode: ZMODE_XLU",
                                         "Z mode: ZMODE_DEC"};
    lines.push_back(line(kAlphaCompare[bits(otherMode, 0, 2)]));
    lines.push_back(line(kCoverage[bits(otherMode, 8, 2)]));
    lines.push_back(line(flag("Coverage multiply alpha: ", bits(otherMode, 12, 1))));
    lines.push_back(line(flag("Alpha coverage select: ", bits(otherMode, 13, 1))));
    lines.push_back(line(flag("Color on coverage: ", bits(otherMode, 7, 1))));
    lines.push_back(line(flag("Anti-aliasing enabled: ", bits(otherMode, 3, 1))));
    lines.push_back(line(bits(otherMode, 2, 1) ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL"));
    lines.push_back(line(flag("Z compare: ", bits(otherMode, 4, 1))));
    lines.push_back(line(flag("Z update: ", bits(otherMode, 5, 1))));
    lines.push_back(line(kZMode[bits(otherMode, 10, 2)]));
    lines.push_back(line(flag("Force blender: ", bits(otherMode, 14, 1))));

    const uint32_t computed = blenderCyclesComputed(otherMode);
    const BlenderAnalysis analysis = analyzeBlender(otherMode);
    lines.push_back(line(flag("Blender cycles used: ", blenderCyclesUsed(otherMode))));
    lines.push_back(line(flag("Blender cycles computed: ", computed)));
    lines.push_back(line(flag("Blender simple emulation: ", analysis.simpleEmulation)));
    if (!analysis.simpleEmulation) lines.push_back(line(flag("Blender approximation: ", analysis.approximation)));
    // Both cycles are listed whatever the cycle count, so the selectors of a cycle that does not
    // compute are shown as well, with its analysis flags at their false defaults.
    for (int m = 0; m < 2; m++) {
        const BlenderSelectors s = blenderSelectors(otherMode, m);
        const std::string p = kBlenderColorNames[s.p], mm = kBlenderColorNames[s.m];
        const std::string a = kBlenderAlphaNames[s.a], b = kBlenderFactorNames[s.b];
        lines.push_back(line("Cycle #" + std::to_string(m) + ":"));
        lines.push_back(line("P: " + p, true));
        lines.push_back(line("M: " + mm, true));
        lines.push_back(line("A: " + a, true));
        lines.push_back(line("B: " + b, true));
        std::string color = "Color = (" + p + " * " + a + " + " + mm + " * " + b + ")";
        // Only the last computed cycle shows the division by A + B: cycle 1 when two compute,
        // cycle 0 when one does, and neither when none does.
        if (uint32_t(m) + 1 == computed) color += " / (" + a + " + " + b + ")";
        lines.push_back(line(color, true));
        if (!analysis.simpleEmulation) {
            const BlenderCycleAnalysis& cycle = analysis.cycles[m];
            lines.push_back(line(flag("Passthrough: ", cycle.passthrough), true));
            lines.push_back(line(flag("Numerator can overflow: ", cycle.numeratorCanOverflow), true));
            lines.push_back(line(flag("Uses framebuffer color: ", cycle.usesFramebufferColor), true));
        }
    }
    return lines;
}

std::vector<StateLine> otherModeHighLines(uint64_t otherMode) {
    // After this shift, bit positions count from the start of the high word, so the cycle type is
    // at 20 here but at 52 in the whole value.
    const uint64_t high = otherMode >> 32;
    static const char* const kCycle[] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
    static const char* const kFilter[] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
    static const char* const kDetail[] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"};
    static const char* const kLut[] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
    static const char* const kAlphaDither[] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
    static const char* const kRgbDither[] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
    return {
        {"Cycle type:", kCycle[bits(high, 20, 2)]},
        {"Texture filtering:", kFilter[bits(high, 12, 2)]},
        {"Texture detail:", kDetail[bits(high, 17, 2)]},
        {"Texture LUT:", kLut[bits(high, 14, 2)]},
        {"Alpha Dither:", kAlphaDither[bits(high, 4, 2)]},
        {"RGB Dither:", kRgbDither[bits(high, 6, 2)]},
        line(std::string("Combiner key: ") + (bits(high, 8, 1) ? "G_CK_KEY" : "G_CK_NONE")),
        line(std::string("Texture LOD: ") + (bits(high, 16, 1) ? "G_TL_LOD" : "G_TL_TILE")),
        line(std::string("Texture perspective: ") + (bits(high, 19, 1) ? "G_TP_PERSP" : "G_TP_NONE")),
    };
}

void showImageFormat(const char* label, uint32_t value) {
    ImGui::Text("%s", label);
    ImGui::SameLine();
    // Only the low byte is named, so 0x102 shows as format 2, G_IM_FMT_CI. The unformatted call
    // prints the text as it is, without reading percent signs.
    ImGui::TextUnformatted(imageFormatName(value & 0xFF).c_str());
}

void showImageSize(const char* label, uint32_t value) {
    ImGui::Text("%s", label);
    ImGui::SameLine();
    ImGui::TextUnformatted(imageSizeName(value & 0xFF).c_str());
}

void showStateLines(const std::vector<StateLine>& lines) {
    for (const StateLine& line : lines) {
        // Each indented line undoes its own indent below, so the indentation does not build up
        // over a run of such lines or leak into what is drawn next.
        if (line.indented) ImGui::Indent();
        ImGui::TextUnformatted(line.text.c_str());
        if (!line.value.empty()) {
            ImGui::SameLine();
            ImGui::TextUnformatted(line.value.c_str());
        }
        if (line.indented) ImGui::Unindent();
    }
}

}  // namespace dravix

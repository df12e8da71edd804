// Names of the display processor's state words, the combiner formulas and the blender analysis.
#include <gtest/gtest.h>

#include <algorithm>

#include "render/inspector/state_names.h"

namespace dravix {
namespace {

TEST(StateNames, TablesWithTheirUnknowns) {
    // Format 1 lies between named formats and still has no name, so the fallback is chosen per
    // value and not by an upper limit. It shows the raw number.
    EXPECT_EQ(imageFormatName(0), "G_IM_FMT_RGBA");
    EXPECT_EQ(imageFormatName(1), "Unknown (1)");
    EXPECT_EQ(imageFormatName(2), "G_IM_FMT_CI");
    EXPECT_EQ(imageFormatName(4), "G_IM_FMT_I");
    EXPECT_EQ(imageFormatName(5), "Unknown (5)");
    EXPECT_EQ(imageSizeName(3), "G_IM_SIZ_32b");
    EXPECT_EQ(imageSizeName(4), "Unknown (4)");
    EXPECT_EQ(tileAddressingName(3), "G_TX_MIRROR | G_TX_CLAMP");
    EXPECT_EQ(tileAddressingName(9), "Unknown (9)");

    // The function takes the whole 64-bit other mode, with this word in the upper half. Set here
    // are the cycle type (1 at bit 20), texture filter (2 at bit 12), lookup table type (3 at bit
    // 14), perspective (1 at bit 19) and colour dither (3 at bit 6). The combiner key bit stays 0
    // and reads as G_CK_NONE.
    const uint64_t high = (1ull << 20) | (2ull << 12) | (3ull << 14) | (1ull << 19) | (3ull << 6);
    const std::vector<StateLine> lines = otherModeHighLines(high << 32);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].value, "G_CYC_2CYCLE");
    EXPECT_EQ(lines[1].value, "G_TF_BILERP");
    EXPECT_EQ(lines[3].value, "G_TT_IA16");
    EXPECT_EQ(lines[5].value, "G_CD_DISABLE");
    EXPECT_EQ(lines[6].text, "Combiner key: G_CK_NONE");
    EXPECT_EQ(lines[8].text, "Texture perspective: G_TP_PERSP");
}

// A, B, C and D are cut from the two words at places that depend on cycle and channel, then
// printed as (A - B) * C + D. In the first case A is 9 at bit 20 and C is 31 at bit 15 of the
// first word, B is 12 at bit 28 and D is 6 at bit 15 of the second. Names depend on the slot: 7 is
// C_NOISE for A, C_K4 for B and C_ZERO for D. The raw number tells apart selectors that share a
// name, such as 9, 12 and 31.
TEST(StateNames, CombinerFormulasKeepEachRawSelector) {
    struct Case {
        uint32_t combine[2];
        int cycle;
        bool color;
        const char* text;
    } cases[] = {
        {{(9u << 20) | (31u << 15), (12u << 28) | (6u << 15)}, 0, true,
         "(C_ZERO(9) - C_ZERO(12)) * C_ZERO(31) + C_ONE(6)"},
        {{(7u << 5) | 15u, (7u << 24) | (7u << 6)}, 1, true, "(C_NOISE(7) - C_K4(7)) * C_K5(15) + C_ZERO(7)"},
        {{(1u << 20) | (6u << 15), (3u << 28) | (4u << 15)}, 0, true,
         "(C_TEXEL0(1) - C_PRIMITIVE(3)) * C_KEY_SCALE(6) + C_SHADE(4)"},
        {{(6u << 12) | (0u << 9), (7u << 12) | (1u << 9)}, 0, false,
         "(A_ONE(6) - A_ZERO(7)) * A_LOD_FRACTION(0) + A_TEXEL0(1)"},
        {{0, (5u << 21) | (2u << 3) | (6u << 18) | 3u}, 1, false,
         "(A_ENVIRONMENT(5) - A_TEXEL1(2)) * A_PRIM_LOD_FRAC(6) + A_PRIMITIVE(3)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.color ? colorCombinerText(c.combine, c.cycle) : alphaCombinerText(c.combine, c.cycle), c.text);
    }
}

// Other mode with the blender selectors of both cycles, the cycle type and force blender.
uint64_t blender(uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1, uint32_t a1, uint32_t m1, uint32_t b1,
                 bool twoCycle, bool force) {
    // Each selector is two bits wide, with the second cycle's just below the first's. Nothing is
    // masked, so callers must pass 0 to 3: an a1 of 4 would land on the lowest bit of a0.
    uint64_t low = (uint64_t(p0) << 30) | (uint64_t(a0) << 26) | (uint64_t(m0) << 22) | (uint64_t(b0) << 18) |
                   (uint64_t(p1) << 28) | (uint64_t(a1) << 24) | (uint64_t(m1) << 20) | (uint64_t(b1) << 16);
    if (force) low |= 1u << 14;
    // Bit 52 is the low bit of the two-bit cycle type. The fill case below ORs a 3 into the same
    // place.
    return low | (uint64_t(twoCycle ? 1 : 0) << 52);
}

// A cycle blends P * A + M * B. With B at 0, meaning one minus A, the weights add up to one and
// the numerator cannot overflow; combiner alpha plus framebuffer alpha can exceed one. A cycle
// that is not computed reports no flags, even if its P selects the framebuffer. The approximation
// is 1 when both cycles use the same alpha, 2 when the second differs, and 0 when the second P is
// not the combiner.
TEST(StateNames, BlenderAnalysis) {
    struct Case {
        const char* what;
        uint64_t otherMode;
        bool simple;
        uint32_t approximation;
        bool overflow0, framebuffer0, passthrough0;
    } cases[] = {
        {"one cycle, force off: nothing computed", blender(1, 0, 1, 1, 0, 0, 0, 0, false, false), true, 0, false,
         false, false},
        {"one cycle, forced, overflowing with framebuffer", blender(1, 0, 0, 1, 0, 0, 0, 0, false, true), false, 0,
         true, true, false},
        {"one cycle, forced, A zero passes through", blender(1, 3, 0, 1, 0, 0, 0, 0, false, true), true, 0, false,
         true, true},
        {"two cycles, the common fog-and-blend pair", blender(0, 0, 1, 0, 0, 0, 1, 0, true, true), false, 1, false,
         true, false},
        {"two cycles, second alpha differs", blender(0, 0, 1, 0, 0, 2, 1, 0, true, true), false, 2, false, true,
         false},
        {"two cycles, second P is not the combiner", blender(0, 0, 1, 0, 2, 0, 1, 0, true, true), false, 0, false,
         true, false},
        {"fill cycle type computes nothing", blender(1, 0, 0, 1, 0, 0, 0, 0, false, true) | (3ull << 52), true, 0,
         false, false, false},
    };
    for (const Case& c : cases) {
        const BlenderAnalysis analysis = analyzeBlender(c.otherMode);
        EXPECT_EQ(analysis.simpleEmulation, c.simple) << c.what;
        EXPECT_EQ(analysis.approximation, c.approximation) << c.what;
        EXPECT_EQ(analysis.cycles[0].numeratorCanOverflow, c.overflow0) << c.what;
        EXPECT_EQ(analysis.cycles[0].usesFramebufferColor, c.framebuffer0) << c.what;
        EXPECT_EQ(analysis.cycles[0].passthrough, c.passthrough0) << c.what;
    }
}

bool hasLine(const std::vector<StateLine>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const StateLine& line) { return line.text == text; });
}

TEST(StateNames, OtherModeLowLinesAndTheBlenderBlock) {
    // One cycle with force blender off: simple emulation, both cycle blocks, no division suffix.
    std::vector<StateLine> lines = otherModeLowLines(blender(1, 2, 3, 1, 0, 0, 0, 0, false, false) | 3u | (2u << 10));
    EXPECT_EQ(lines[0].text, "Alpha compare: G_AC_DITHER");
    EXPECT_TRUE(hasLine(lines, "Z mode: ZMODE_XLU"));
    EXPECT_TRUE(hasLine(lines, "Blender cycles used: 1"));
    EXPECT_TRUE(hasLine(lines, "Blender cycles computed: 0"));
    EXPECT_TRUE(hasLine(lines, "Blender simple emulation: 1"));
    // With simple emulation the approximation line and the passthrough line of the cycles are left
    // out.
    EXPECT_FALSE(hasLine(lines, "Blender approximation: 0"));
    EXPECT_TRUE(hasLine(lines, "Cycle #0:"));
    EXPECT_TRUE(hasLine(lines, "Cycle #1:"));
    EXPECT_TRUE(hasLine(lines, "Color = (FRAMEBUFFER_COLOR * SHADE_ALPHA + FOG_COLOR * FRAMEBUFFER_ALPHA)"));
    EXPECT_FALSE(hasLine(lines, "Passthrough: 0"));

    // Two cycles, force off: only the first computes and carries the division.
    auto suffixedLines = [](const std::vector<StateLine>& all) {
        std::vector<std::string> texts;
        for (const StateLine& l : all) {
            if (l.text.find(" / (") != std::string::npos) texts.push_back(l.text);
        }
        return texts;
    };
    lines = otherModeLowLines(blender(0, 0, 1, 0, 0, 0, 1, 0, true, false));
    EXPECT_TRUE(hasLine(lines, "Blender cycles computed: 1"));
    EXPECT_TRUE(hasLine(lines, "Blender simple emulation: 1"));
    // Both cycles have the same selectors, so comparing the whole list proves that the suffix
    // appears once and not on the second formula too.
    EXPECT_EQ(suffixedLines(lines), (std::vector<std::string>{
                                        "Color = (CC_OR_BLENDER * CC_ALPHA + FRAMEBUFFER_COLOR * ONE_MINUS_A) / "
                                        "(CC_ALPHA + ONE_MINUS_A)"}));

    // Forced: both compute, the second divides, and the analysis of each cycle is listed.
    lines = otherModeLowLines(blender(0, 0, 1, 0, 3, 1, 1, 0, true, true));
    EXPECT_TRUE(hasLine(lines, "Blender simple emulation: 0"));
    // The second P is 3, the fog colour and not the combiner's result, so neither approximation
    // fits.
    EXPECT_TRUE(hasLine(lines, "Blender approximation: 0"));
    EXPECT_EQ(suffixedLines(lines), (std::vector<std::string>{
                                        "Color = (FOG_COLOR * FOG_ALPHA + FRAMEBUFFER_COLOR * ONE_MINUS_A) / "
                                        "(FOG_ALPHA + ONE_MINUS_A)"}));
    // M is 1 in both cycles, hence one framebuffer line for each block, indented under its cycle.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const StateLine& l) { return l.text == "Uses framebuffer color: 1" && l.indented; }),
              2);
}

}  // namespace
}  // namespace dravix

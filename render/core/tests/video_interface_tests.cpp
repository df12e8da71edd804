/*
 * Checks the values derived from the VI registers: the output rectangle, the framebuffer address
 * and texel size, visibility, gamma and the comparison of two register sets. The register tests
 * start from one plain 320 x 240 picture and change a few fields at a time, so later expectations
 * in a test depend on the assignments above them. The last test feeds field counts and register
 * sets into the history and reads back a rate and the newest entry.
 */
#include <gtest/gtest.h>

#include "render/core/video_interface.h"

namespace dravix {
namespace {

// Packs the start into the upper half and the end into the lower; nothing is masked, so an end
// above 0xFFFF would spill into the start. range(37, 511) is 0x002501FF.
uint32_t range(uint32_t start, uint32_t end) { return (start << 16) | end; }

// A 16-bit NTSC-like picture: 320 wide, 240 lines high.
VI picture320() {
    VI vi;
    vi.status = 0x2;
    vi.origin = 0x100000;
    vi.width = 320;
    vi.hStart = range(108, 748);
    vi.vStart = range(37, 511);
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// Rounding goes up: 474 half-lines are 237 lines and become 240, 470 are 235 and become 236, and 2
// still give 4. An empty range gives 0 and takes the width to 0 with it.
TEST(VideoInterface, OutputHeightsRoundToMultiplesOfFour) {
    struct Case {
        uint32_t vRange;
        uint32_t height;
    };
    // Y_SCALE 1.0 steps two half-lines per line: the height is half the V_START range.
    const Case cases[] = {{474, 240}, {476, 240}, {470, 236}, {2, 4}, {0, 0}};
    for (const Case& c : cases) {
        VI vi = picture320();
        vi.vStart = range(37, 37 + c.vRange);
        const auto rect = vi.outputRect();
        EXPECT_EQ(rect[1], c.height) << c.vRange;
        EXPECT_EQ(rect[0], c.height == 0 ? 0u : 320u) << c.vRange;
    }
}

TEST(VideoInterface, SerratedWideFramebufferShowsHalfItsWidth) {
    VI vi = picture320();
    vi.status = 0x42;
    vi.width = 640;
    vi.hStart = range(108, 748);  // 640 pixels at X_SCALE 0.5 cover 320
    vi.yScale = 0x200;
    const auto rect = vi.outputRect();
    EXPECT_EQ(rect[0], 320u);
    EXPECT_EQ(rect[1], 240u);  // 474 half-lines at scale 0.5 over half the width: 237 lines

    vi.xScale = 0x400;  // at scale 1.0 the whole 640 is visible
    EXPECT_EQ(vi.outputRect()[0], 640u);

    VI empty;
    EXPECT_EQ(empty.outputRect(), (std::array<uint32_t, 4>{0, 0, 0, 0}));
}

TEST(VideoInterface, FramebufferAddressStepsBackOverShownLines) {
    VI vi = picture320();
    vi.status = 0x42;  // 16-bit, serrated
    vi.vCurrent = 1;
    // One line is 320 x 2 = 640 bytes; vCurrent 1 steps back two lines, vCurrent 0 one.
    EXPECT_EQ(vi.framebufferAddress(), 0x100000u - 2 * 640);
    vi.vCurrent = 0;
    EXPECT_EQ(vi.framebufferAddress(), 0x100000u - 640);
    vi.status = 0x43;  // 32-bit
    EXPECT_EQ(vi.framebufferAddress(), 0x100000u - 1280);
    // Subtracting 1280 from 600 would wrap the unsigned address, so the origin comes back
    // unchanged.
    vi.origin = 600;  // less than one line before it
    EXPECT_EQ(vi.framebufferAddress(), 600u);
    vi.status = 0x41;
    vi.origin = 0x100000;
    EXPECT_EQ(vi.framebufferAddress(), 0x100000u);
    EXPECT_EQ(vi.framebufferSiz(), 0);
    vi.status = 0x0;
    EXPECT_EQ(vi.framebufferSiz(), 0);
    EXPECT_FALSE(vi.visible());
    vi.status = 0x3;
    EXPECT_EQ(vi.framebufferSiz(), 3);
    EXPECT_TRUE(vi.visible());
    // A start of 0 hides the picture although the range still spans 640.
    vi.hStart = range(0, 640);
    EXPECT_FALSE(vi.visible());
}

TEST(VideoInterface, ComparisonsAndGamma) {
    const VI a = picture320();
    VI b = a;
    b.vCurrent = 1;
    EXPECT_TRUE(a.differs(b));
    EXPECT_TRUE(a.sameGeometry(b));
    b.xScale = a.xScale | (5u << 16);  // the scale offset counts as geometry
    EXPECT_FALSE(a.sameGeometry(b));
    b = a;
    // Bit 26 is bit 10 of the start half, just above its field.
    b.hStart = a.hStart ^ (1u << 26);  // bits outside the 10-bit fields do not
    EXPECT_TRUE(a.sameGeometry(b));
    EXPECT_FALSE(a.differs(a));

    VI g = a;
    EXPECT_FLOAT_EQ(g.gamma(), 1.0f);
    g.status |= 0x8;
    EXPECT_FLOAT_EQ(g.gamma(), 0.45454544f);
}

// Three equal counts n give 60 / n, so 3 gives 20; mixed or zero counts give 0, meaning no
// estimate.
TEST(VideoInterface, HistoryEstimatesTheGameRate) {
    struct Case {
        uint32_t counts[3];
        uint32_t rate;
    };
    const Case cases[] = {{{2, 2, 2}, 30}, {{2, 2, 3}, 0}, {{0, 0, 0}, 0}, {{1, 1, 1}, 60},
                          {{3, 3, 3}, 20}};
    for (const Case& c : cases) {
        VIHistory history;
        for (uint32_t n : c.counts) history.pushFieldCount(n);
        EXPECT_EQ(history.refreshRate(), c.rate) << c.counts[0] << c.counts[1] << c.counts[2];
    }

    VIHistory history;
    VI vi = picture320();
    for (uint32_t i = 0; i < 4; i++) {
        vi.origin = 0x1000 * i;
        history.push(vi, 300 + i);
    }
    EXPECT_EQ(history.current().vi.origin, 0x3000u);
    EXPECT_EQ(history.current().width, 303u);
}

}  // namespace
}  // namespace dravix

// The raster state, rectangles and draw-call attributes.
#include <gtest/gtest.h>

#include "render/dlist/tests/dlist_test_kit.h"

namespace dravix {
namespace {

using namespace testkit;

// The cycle type sits in bits 20 and 21 of the high other-mode word: 3 is fill, 2 is copy and 0,
// used elsewhere here, is one-cycle.
constexpr uint32_t kFillCycle = 0x300000;
constexpr uint32_t kCopyCycle = 0x200000;

TEST(Rectangles, FillCycleMakesTheLowerRightInclusive) {
    Harness h;
    h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(kFillCycle, 0), enc::fillRectangle(40, 40, 40, 40),
           enc::endDisplayList()});
    // Fill cycle adds three quarter pixels to the lower right, so a rectangle from 40 to 40 still
    // covers the whole of pixel 10.
    EXPECT_EQ(h.state->drawCall.rect, FixedRect(40, 40, 43, 43));
    EXPECT_EQ(h.state->drawCall.triangleCount, 2u);

    // In one-cycle mode the lower right is exclusive: the same command covers nothing and must
    // leave no vertices behind.
    Harness one;
    one.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0, 0), enc::fillRectangle(40, 40, 40, 40),
             enc::endDisplayList()});
    EXPECT_EQ(one.state->drawCall.triangleCount, 0u);
    EXPECT_TRUE(one.workload().drawData.rawPosFloats.empty());
}

TEST(Rectangles, TextureCoordinatesFollowFlip) {
    struct Case {
        bool flip;
        float s1, t1;
    } cases[] = {{false, 16.0f, 8.0f}, {true, 8.0f, 16.0f}};
    // The rectangle is 16 x 8 pixels, and 0x400 is a step of 1.0 in 5.10 fixed point. Flip makes s
    // advance down the rows and t along the columns, so the two extents swap.
    for (const Case& k : cases) {
        Harness h;
        std::vector<Command> list{enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0, 0)};
        for (const Command& c : enc::textureRectangle(0, 0, 64, 32, 0, 0, 0, 0x400, 0x400, k.flip)) list.push_back(c);
        list.push_back(enc::endDisplayList());
        h.run(list);
        const std::vector<float>& tc = h.workload().drawData.rawTcFloats;
        // Two triangles of three vertices, with two floats each.
        ASSERT_EQ(tc.size(), 12u);
        EXPECT_EQ(tc[0], 0.0f);
        EXPECT_EQ(tc[1], 0.0f);
        EXPECT_EQ(tc[6], k.s1) << k.flip;  // fourth vertex: (s1, t1)
        EXPECT_EQ(tc[7], k.t1) << k.flip;
        EXPECT_EQ(h.state->drawCall.textureOn, 1);
    }
}

TEST(Rectangles, RowFractionAdvancesTAndCopyModeQuartersTheStep) {
    Harness h;
    std::vector<Command> list{enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0, 0)};
    // The top edge 0x29 is 41 quarters, or 10.25 pixels. The expected t shows that this fraction
    // of a row moves the start by a whole step of 1.0, not by a quarter of one.
    for (const Command& c : enc::textureRectangle(0, 0x29, 64, 0x69, 0, 0, 0, 0x400, 0x400)) list.push_back(c);
    list.push_back(enc::endDisplayList());
    h.run(list);
    EXPECT_EQ(h.workload().drawData.rawTcFloats[1], 1.0f);

    Harness copy;
    std::vector<Command> copyList{enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(kCopyCycle, 0)};
    // Copy cycle handles four pixels at a time, so the list gives the step for four: 0x1000 is
    // 4.0, quartered to 0x400 a pixel. The lower right is inclusive as in fill cycle, hence 67 and
    // 35.
    for (const Command& c : enc::textureRectangle(0, 0, 64, 32, 0, 0, 0, 0x1000, 0x400)) copyList.push_back(c);
    copyList.push_back(enc::endDisplayList());
    copy.run(copyList);
    EXPECT_EQ(copy.state->drawCall.rectDsdx, 0x400);
    EXPECT_EQ(copy.state->drawCall.rect, FixedRect(0, 0, 67, 35));
}

TEST(Rectangles, EdgesSnapToTheScissorWithinOnePixel) {
    struct Case {
        int lrx;
        bool snap;
        int expected;
    } cases[] = {{1277, true, 1280}, {1275, true, 1275}, {1277, false, 1277}};
    for (const Case& k : cases) {
        Harness h;
        h.presentation.snapRectangleEdges = k.snap;
        h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setScissor(0, 0, 0, 1280, 960), enc::setOtherMode(0, 0),
               enc::fillRectangle(0, 0, static_cast<uint16_t>(k.lrx), 100), enc::endDisplayList()});
        EXPECT_EQ(h.state->drawCall.rect.lrx, k.expected) << k.lrx << k.snap;
    }
}

TEST(Rectangles, EachRectangleIsItsOwnDrawCallInOneRectangleProjection) {
    Harness h;
    h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(kFillCycle, 0), enc::fillRectangle(0, 0, 40, 40),
           enc::fillRectangle(40, 40, 80, 80), enc::endDisplayList()});
    // The last rectangle's draw call is still pending in the state; the flush hands it over before
    // the pair's counts are read.
    h.state->flush();
    ASSERT_EQ(h.pair().projectionCount, 1u);
    EXPECT_EQ(h.pair().projections[0].type, Rectangle);
    EXPECT_EQ(h.pair().projections[0].drawCallCount, 2u);
    EXPECT_EQ(h.pair().projections[0].drawCalls[1].triangleCount, 2u);
    // The union of (0, 0, 43, 43) and (40, 40, 83, 83), each already widened by fill cycle's three
    // quarters.
    EXPECT_EQ(h.pair().drawRect, FixedRect(0, 0, 83, 83));
    EXPECT_TRUE(h.pair().fillRectsOnly);
}

TEST(Rectangles, ScissorCutsTheSampledArea) {
    Harness h;
    // The scissor leaves 8 of the rectangle's 16 columns but all of its 8 rows. The combiner must
    // read TEXEL0 or the call would get no tile, and the 64 x 64 tile is large enough not to limit
    // the area itself.
    std::vector<Command> list{enc::setColorImage(0, 2, 320, 0x400000),
                              enc::setScissor(0, 0, 0, 32, 128),
                              enc::setOtherMode(0, 0),
                              enc::setCombine(0x000001, 0),
                              enc::setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0),
                              enc::setTileSize(0, 0, 0, 252, 252)};
    for (const Command& c : enc::textureRectangle(0, 0, 64, 32, 0, 0, 0, 0x400, 0x400)) list.push_back(c);
    list.push_back(enc::endDisplayList());
    h.run(list);
    ASSERT_EQ(h.state->drawCall.tileCount, 1u);
    const DrawCallTile& tile = h.workload().drawData.callTiles[h.state->drawCall.tileIndex];
    EXPECT_EQ(tile.sampledArea[0], 0);
    EXPECT_EQ(tile.sampledArea[2], 8);  // only the visible 8 of 16 columns
    EXPECT_EQ(tile.sampledArea[3], 8);
}

TEST(RasterState, ScissorAlignmentAndClamping) {
    Harness h;
    RDP& rdp = *h.state->rdp;
    // The colour image comes first because its width gives the origin its meaning: 1024 stands for
    // the right edge, 320 pixels x 4 = 1280. The right side keeps its default origin and stays at
    // 100.
    rdp.setColorImage(0, 2, 320, 0x400000);
    ExtendedAlignment align;
    align.leftOrigin = 1024;
    rdp.setScissorAlign(align);
    rdp.setScissor(0, 0, 0, 100, 100);
    EXPECT_EQ(rdp.scissorTop(), FixedRect(1280, 0, 100, 100));
    ExtendedAlignment bounds;
    bounds.xMin = 10;
    bounds.yMin = 20;
    bounds.xMax = 50;
    bounds.yMax = 60;
    rdp.setScissorExtended(0, 0, 0, 100, 100, bounds);
    // The bounds raise the upper left and lower the lower right. A left edge of 10 also shows that
    // the 1024 origin set above plays no part in this call.
    EXPECT_EQ(rdp.scissorTop(), FixedRect(10, 20, 50, 60));
}

TEST(RasterState, ColoursDepthAndStacks) {
    Harness h;
    RDP& rdp = *h.state->rdp;
    rdp.setPrimDepth(0xFFFF, 0);
    EXPECT_EQ(rdp.primDepthStack[0].x, 1.0f);
    // The stack starts with one entry and holds 16, so pushes beyond that are dropped instead of
    // writing past its end.
    for (int i = 0; i < 17; ++i) rdp.pushFillColor();
    EXPECT_EQ(rdp.fillColorStackSize, 16);
    // Setting a colour changes the top entry alone: after the pop, the entry below still holds 0.
    rdp.setFillColor(5);
    rdp.popFillColor();
    EXPECT_EQ(rdp.fillColorStack[rdp.fillColorStackSize - 1], 0u);
    // The size is forced down to the last entry, which a pop must keep so that there is still a
    // current colour.
    rdp.fillColorStackSize = 1;
    rdp.popFillColor();
    EXPECT_EQ(rdp.fillColorStackSize, 1);
    h.state->changeMask.clear();
    rdp.setColorImage(0, 2, 320, 0x400000);
    // Cleared by hand so that the next call's effect can be seen: repeating the same image raises
    // no change, while a new width does.
    rdp.colorImageChanged = 0;
    rdp.setColorImage(0, 2, 320, 0x400000);
    EXPECT_EQ(rdp.colorImageChanged, 0);
    rdp.setColorImage(0, 2, 640, 0x400000);
    EXPECT_EQ(rdp.colorImageChanged, 1);
}

TEST(DrawCalls, TilesFollowTheCombinerAndTheirSampledBytes) {
    Harness h;
    RDP& rdp = *h.state->rdp;
    // 32 x 32 4-bit texels, line 2, wrap with masks 5: 16 x 31 + 16 = 512 bytes, fits.
    rdp.setTile(0, 0, 0, 2, 0, 0, 0, 0, 5, 5, 0, 0);
    rdp.setTileSize(0, 0, 0, 124, 124);
    rdp.setCombine(uint64_t{1u << 15});  // cycle 0 c input TEXEL0; the 1-cycle fields read cycle 1
    rdp.setCombine(uint64_t{1u});        // cycle 1 c input TEXEL0
    // No texture command has run here, so texturing is switched on directly.
    h.state->drawCall.textureOn = 1;
    h.state->updateDrawCall();
    ASSERT_EQ(h.state->drawCall.tileCount, 1u);
    // This refers into a growing vector, so it must be read before the next updateDrawCall, which
    // may append and move the elements.
    const DrawCallTile& fits = h.workload().drawData.callTiles.back();
    EXPECT_EQ(fits.sampleWidth, 32);
    EXPECT_EQ(fits.sampleHeight, 32);
    EXPECT_EQ(fits.tmemOverflow, 0);
    // Vertical clamp over 1024 rows without a mask: 16 x 1023 + 16 = 16384 bytes.
    rdp.setTile(0, 0, 0, 2, 0, 0, 2, 0, 0, 5, 0, 0);
    // 4092 quarters are row 1023, hence 1024 rows. Their 16384 bytes are four times the 4096 bytes
    // of texture memory, which sets the overflow mark.
    rdp.setTileSize(0, 0, 0, 124, 4092);
    h.state->updateDrawCall();
    const DrawCallTile& over = h.workload().drawData.callTiles.back();
    EXPECT_EQ(over.sampleHeight, 1024);
    EXPECT_EQ(over.tmemOverflow, 1);
    // A combiner that samples nothing gets no tiles.
    rdp.setCombine(0xFFFFFFFFFFFFFFFFull);
    const size_t before = h.workload().drawData.callTiles.size();
    h.state->updateDrawCall();
    EXPECT_EQ(h.state->drawCall.tileCount, 0u);
    EXPECT_EQ(h.workload().drawData.callTiles.size(), before);
}

TEST(DrawCalls, CombinerAndAttributeHelpers) {
    // The high other-mode word goes in the upper 32 bits. Copy cycle reads the first texel
    // whatever the combiner says and not the second, and fill cycle reads no texel even with every
    // selector bit set.
    EXPECT_TRUE(combinerUsesTexel(0, 0, uint64_t{kCopyCycle} << 32, 0, false));
    EXPECT_FALSE(combinerUsesTexel(0, 0, uint64_t{kCopyCycle} << 32, 1, false));
    EXPECT_FALSE(combinerUsesTexel(0xFFFFFFFF, 0xFFFFFFFF, uint64_t{kFillCycle} << 32, 0, false));
    DrawCall unit;
    unit.rectDsdx = 0x400;
    // As a signed 16-bit step this is -1.0, so a mirrored rectangle still counts as one texel a
    // pixel; 0x800 below is 2.0 and does not.
    unit.rectDtdy = 0xFC00;
    EXPECT_TRUE(isUnitTexelStep(unit));
    unit.rectDtdy = 0x800;
    EXPECT_FALSE(isUnitTexelStep(unit));
    for (uint32_t kind = 21; kind <= 25; ++kind) EXPECT_EQ(drawAttributeName(kind), "Unknown");
    EXPECT_EQ(drawAttributeName(26), "Extended");
    // Tile shifts up to 10 divide by a power of two, while 11 to 15 multiply by 2^(16 - shift): 11
    // gives 2^5 = 32, and 2 gives 1/4.
    EXPECT_EQ(shiftScale(11), 32.0f);
    EXPECT_EQ(shiftScale(2), 0.25f);
}

TEST(DrawCalls, FirstCallSeesEveryAttributeChangedAndEmptyFlushesDoNothing) {
    Harness h;
    // Everything starts out marked as changed, so the first draw call carries a full set of
    // attributes, including those that no command has set.
    EXPECT_EQ(h.state->changeMask.bits, kAllAttributesChanged);
    h.state->flush();
    EXPECT_EQ(h.workload().drawCallCount, 0u);
    h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(kFillCycle, 0), enc::fillRectangle(0, 0, 40, 40),
           enc::endDisplayList()});
    h.state->flush();
    const DrawCall& first = h.pair().projections[0].drawCalls[0];
    EXPECT_EQ(first.otherModeH, kFillCycle);
    // The list sets no scissor, so this is the starting one: 0x2000 quarters, or 2048 pixels, each
    // way.
    EXPECT_EQ(first.scissorRect, FixedRect(0, 0, 0x2000, 0x2000));
}

}  // namespace
}  // namespace dravix

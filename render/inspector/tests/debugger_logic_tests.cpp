// The debugger's computations over a workload: colour packing, highlight colours by sampler kind
// and transform group, view limits, statistics, warning selection, labels and VI lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "render/core/video_interface.h"
#include "render/core/workload.h"
#include "render/dlist/records/matrix_math.h"
#include "render/inspector/debugger_logic.h"

namespace dravix {
namespace {

// Checks the debugger's computations as plain functions, with no window or ImGui context. The
// fixture builds a small workload of two framebuffer pairs, tests append draw calls to it, and the
// functions read it and return colours, counts and labels or change a selection. The workload's
// lists have separate counters that must grow with them, which addCall does for calls.
TEST(DebuggerLogic, PackingRoundsHalvesDown) {
    EXPECT_EQ(packColorFloat4(highlight::kHovered), 0xFF00FF7Fu);
    // The first component lands in the top byte and the fourth in the lowest: 2.0 clamps to FF,
    // -1.0 to 00, 0.25 gives 40 and 1.0 gives FF.
    EXPECT_EQ(packColorFloat4({2.0f, -1.0f, 0.25f, 1.0f}), 0xFF0040FFu);  // clamped; 63.75 rounds to 64
    // 1.5 lies between 1 and 2 and becomes 1, where the usual rounding of halves upwards would
    // give 2.
    EXPECT_EQ(packColorFloat4({0.0f, 0.0f, 0.0f, 1.5f / 255.0f}), 0x00000001u);
}

class DebuggerWorkloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        workload.fbPairs.resize(2);
        workload.fbPairCount = 2;
        for (uint32_t type : {uint32_t(Perspective), uint32_t(Rectangle)}) {
            workload.fbPairs[0].projections.emplace_back();
            workload.fbPairs[0].projections.back().type = type;
        }
        workload.fbPairs[0].projectionCount = 2;
        workload.drawData.rdpTiles.resize(6);
        workload.drawData.rdpTiles[1].nativeSampler = 1;
        workload.drawData.rdpTiles[2].nativeSampler = 1;
        // Model matrices 0-3 map to group records 0-3 with ids 0, 0xFFFFFFFF, 77, 77.
        workload.drawData.worldGroupIndices.clear();
        // Both lists are emptied first because each index pushed below is the record list's size
        // at that moment; leftover entries would shift matrix i away from record i.
        workload.drawData.groupRecords.clear();
        for (uint32_t id : {0u, 0xFFFFFFFFu, 77u, 77u}) {
            TransformGroup group;
            group.id = id;
            workload.drawData.worldGroupIndices.push_back(uint32_t(workload.drawData.groupRecords.size()));
            workload.drawData.groupRecords.push_back(group);
        }
    }
    // Appends to pair 0 and returns a reference into the projection's list. Adding another call to
    // the same projection may move the elements, so callers copy the result or finish with the
    // reference before the next call.
    DrawCall& addCall(uint32_t projection, uint32_t tileIndex, uint32_t tileCount, uint16_t matrix) {
        Projection& p = workload.fbPairs[0].projections[projection];
        DrawCall call;
        call.tileIndex = tileIndex;
        call.tileCount = tileCount;
        call.minModelMatrix = matrix;
        call.triangleCount = 3;
        p.drawCalls.push_back(call);
        p.drawCallCount++;
        workload.drawCallCount++;
        return p.drawCalls.back();
    }
    const Projection& projection(uint32_t j) const { return workload.fbPairs[0].projections[j]; }

    Workload workload;
};

TEST_F(DebuggerWorkloadTest, HighlightColours) {
    // Only tiles 1 and 2 are native, so the four ranges are empty, [1, 3) all native, [3, 5)
    // without any, and [0, 3) mixed.
    const DrawCall none = addCall(0, 0, 0, 0), allNative = addCall(0, 1, 2, 0), noNative = addCall(0, 3, 2, 0),
                   some = addCall(0, 0, 3, 0);
    EXPECT_EQ(drawCallHighlight(workload, projection(0), none, true, true), packColorFloat4(highlight::kGrey));
    // With both views on the sampler colour wins: this call's matrix 0 belongs to group id 0,
    // which would give grey.
    EXPECT_EQ(drawCallHighlight(workload, projection(0), allNative, true, true),
              packColorFloat4(highlight::kAllNative));
    EXPECT_EQ(drawCallHighlight(workload, projection(0), noNative, true, false),
              packColorFloat4(highlight::kNoneNative));
    EXPECT_EQ(drawCallHighlight(workload, projection(0), some, true, false), packColorFloat4(highlight::kSomeNative));

    const DrawCall group0 = addCall(0, 0, 0, 0), ungrouped = addCall(0, 0, 0, 1), grouped = addCall(0, 0, 0, 2),
                   sameGroup = addCall(0, 0, 0, 3);
    EXPECT_EQ(drawCallHighlight(workload, projection(0), group0, false, true), packColorFloat4(highlight::kGrey));
    // Id 0xFFFFFFFF counts as having no group, so the matrix's own index seeds the colour. Each
    // draw advances the seed, so the order of r1 and r2 matters.
    uint32_t seed = 1;  // the matrix index
    float r1 = nextRandomFloat(seed), r2 = nextRandomFloat(seed);
    EXPECT_EQ(drawCallHighlight(workload, projection(0), ungrouped, false, true),
              packColorFloat4({0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f}));
    seed = 77;  // the group id
    r1 = nextRandomFloat(seed);
    r2 = nextRandomFloat(seed);
    // Groups swap the use of the two draws and put the strong component in red instead of blue.
    // Seeding by id gives matrices 2 and 3 the same colour.
    const uint32_t colour77 = packColorFloat4({0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f});
    EXPECT_EQ(drawCallHighlight(workload, projection(0), grouped, false, true), colour77);
    EXPECT_EQ(drawCallHighlight(workload, projection(0), sameGroup, false, true), colour77);
    EXPECT_EQ(drawCallHighlight(workload, projection(0), grouped, false, false), 0u);
    // Rectangles take no group colour.
    const DrawCall rect = addCall(1, 0, 0, 2);
    EXPECT_EQ(drawCallHighlight(workload, projection(1), rect, false, true), 0u);
}

TEST_F(DebuggerWorkloadTest, ViewLimitsAndStatistics) {
    addCall(0, 0, 0, 0);
    addCall(1, 0, 0, 0);
    int32_t viewFramebuffer = 5, viewDrawCall = 2;  // one past the last call
    clampDebuggerView(workload, viewFramebuffer, viewDrawCall);
    EXPECT_EQ(viewFramebuffer, 1);
    EXPECT_EQ(viewDrawCall, 1);
    const FrameStats stats = frameStats(workload);
    EXPECT_EQ(stats.drawCalls, 2u);
    EXPECT_EQ(stats.triangles, 6u);
    EXPECT_EQ(stats.framebufferPairs, 2u);
    EXPECT_EQ(stats.rdramSynchronizations, 1u);  // the last pair only
    workload.fbPairs[0].syncNeeded = 1;
    EXPECT_EQ(frameStats(workload).rdramSynchronizations, 2u);

    Workload empty;
    viewFramebuffer = 0;
    viewDrawCall = 0;
    // With nothing to view both indices become -1, not 0, which would name a first entry that does
    // not exist.
    clampDebuggerView(empty, viewFramebuffer, viewDrawCall);
    EXPECT_EQ(viewFramebuffer, -1);
    EXPECT_EQ(viewDrawCall, -1);
    EXPECT_EQ(frameStats(empty).drawCalls, 0u);
}

TEST_F(DebuggerWorkloadTest, WarningsSelectWhatTheyPointAt) {
    addCall(0, 0, 2, 0).loadCount = 0;
    DrawCall& loads = addCall(0, 2, 2, 0);
    loads.loadIndex = 4;
    loads.loadCount = 3;
    struct Case {
        uint32_t kind;
        uint32_t index[3];
        bool found;
        uint32_t call;
        int32_t loadOperation, tile;
    } cases[] = {
        {0, {5, 0, 0}, true, 1, 5, 9},    // load 5 lies in call 1's range [4, 7); the tile stays
        {0, {7, 0, 0}, false, 0, 1, 9},   // past every range: nothing changes
        {1, {1, 0, 0}, true, 0, 1, 1},    // tile 1 in call 0's range [0, 2); the load stays
        {2, {0, 1, 0}, true, 0, -1, -1},  // names the call; both indices cleared
    };
    for (const Case& c : cases) {
        // A new selection with load 1 and tile 9 tells a field left alone from one cleared to -1.
        DebuggerSelection selection;
        selection.loadOperation = 1;
        selection.tile = 9;
        WorkloadWarning warning;
        warning.kind = c.kind;
        std::copy(std::begin(c.index), std::end(c.index), warning.index);
        EXPECT_EQ(selectWarning(workload, warning, selection), c.found) << c.kind << " " << c.index[0];
        EXPECT_EQ(selection.pending, c.found);
        EXPECT_EQ(selection.call, c.call);
        EXPECT_EQ(selection.loadOperation, c.loadOperation);
        EXPECT_EQ(selection.tile, c.tile);
    }
}

TEST_F(DebuggerWorkloadTest, LabelsAndVIRegisterLines) {
    EXPECT_EQ(framebufferPairLabel(3), "Framebuffers #3");
    EXPECT_EQ(projectionLabel(workload, 0, 1), "Rectangle #1");
    EXPECT_EQ(projectionLabel(workload, 1, 0), "Unknown #0");

    VI vi;
    // Read back below as type 3 in the low two bits, serrate in bit 6, anti-aliasing mode 2 from
    // bit 8 and pixel advance 10 from bit 12.
    vi.status = 0x3 | (1u << 6) | (2u << 8) | (0xAu << 12);
    vi.origin = 0x1000;
    // Splits from the low end into 0x39 = 57, 0x22 = 34, the single digit 5 and 0x3E = 62, the
    // four values expected below.
    vi.burst = 0x3E52239;
    // The low half is printed inverted, 1024 / 512 = 2.0, while the high half is a plain fraction,
    // 256 / 1024 = 0.25.
    vi.xScale = (256u << 16) | 512u;
    const std::vector<StateLine> lines = viRegisterLines(vi);
    auto find = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(), [&](const StateLine& l) { return l.text == text; });
    };
    ASSERT_NE(find("Type:"), lines.end());
    EXPECT_EQ(find("Type:")->value, "TYPE_32_BIT");
    EXPECT_EQ(find("Anti-Aliasing Mode:")->value, "RESAMP_ONLY");
    EXPECT_NE(find("Serrate: 1"), lines.end());
    EXPECT_NE(find("Pixel Advance: 10"), lines.end());
    EXPECT_NE(find("Origin: 4096 / 0x1000"), lines.end());
    EXPECT_NE(find("H Sync Width: 57"), lines.end());
    EXPECT_NE(find("Color Width: 34"), lines.end());
    EXPECT_NE(find("V Sync Width: 5"), lines.end());
    EXPECT_NE(find("Color Start: 62"), lines.end());
    EXPECT_NE(find("X Scale: 2.000000"), lines.end());
    EXPECT_NE(find("X Offset: 0.250000"), lines.end());
    EXPECT_TRUE(find("X Scale: 2.000000")->indented);
}

}  // namespace
}  // namespace dravix

// Capturing the 40 high-resolution tiles of a copied frame on the null backend.
#include <gtest/gtest.h>

#include "render/core/framebuffer_manager.h"
#include "render/core/render_target.h"
#include "render/core/rescue_snapshot.h"
#include "render/core/target_sizing.h"
#include "render/core/tests/null_device_fixture.h"
#include "render/core/workload.h"

namespace dravix {
namespace {

constexpr uint32_t kSource = 0x100000, kDestination = 0x200000;

// Holds a 320 x 240 source framebuffer and its enlarged target, so that a test can call
// copyTiles() directly without a request or a recorded draw.
class RescueCapture : public testkit::NullDeviceTest {
protected:
    // The source drawn as colour into a target of `scale` sized for it.
    void SetUp() override {
        NullDeviceTest::SetUp();
        Framebuffer& fb = manager.get(kSource, 2, 320, 240);
        fb.drawnUsage = 1;
        target = targets.get({kSource, 320, 2, 1});
        target->resolutionScale = {1.5f, 1.0f, 0.0f, 0.0f};
        // A scale of 1.5 by 1 asks for at least 320 * 1.5 = 480 columns and 240 lines, which is
        // what five tiles of 96 by eight tiles of 30 need.
        const ScaledTargetSize size = computeScaledTargetSize(320, 240, {1.5f, 1.0f});
        target->resize(context.get(), size.width, size.height);
    }
    RescueSnapshot::CaptureContext capture() {
        return {&w, &store, 1.5f, nullptr, &manager, &targets, context.get(), library.get()};
    }

    FramebufferManager manager;
    RenderTargetManager targets;
    RenderTarget* target = nullptr;
    RescueSnapshotStore store;
    Workload w;
};

TEST_F(RescueCapture, CopiesFortyTilesAndHoldsThem) {
    // Stands for an older snapshot that workload 3 used last. The capture must move it to the
    // retired list, with that workload's id, before its own ids take the place.
    store.valid = 1;
    store.tileIds.fill(7);
    store.lastUse = 3;
    ASSERT_TRUE(RescueSnapshot::copyTiles(capture(), kSource, kDestination, 9));
    EXPECT_EQ(store.valid, 1);
    EXPECT_EQ(store.destination, kDestination);
    EXPECT_EQ(store.generation, 9u);
    // Zero because no workload has drawn with the new snapshot yet.
    EXPECT_EQ(store.lastUse, 0u);
    ASSERT_EQ(store.retired.size(), 1u);  // the snapshot it replaces
    EXPECT_EQ(store.retired.front().workloadId, 3u);
    for (uint32_t i = 0; i < kRescueTileCount; ++i) {
        EXPECT_EQ(store.tileIds[i], rescueTileId(9, i));
        const TileCopy& copy = manager.tileCopies().at(rescueTileId(9, i));
        EXPECT_NE(copy.texture, nullptr);
        // Tiles run row by row, five to a row. Tile 7 is column 2 of row 1, so it starts at 2 * 96
        // = 192 and 1 * 30 = 30.
        EXPECT_EQ(copy.left, (i % 5) * 96u) << i;  // 64 pixels at 1.5
        EXPECT_EQ(copy.top, (i / 5) * 30u) << i;
    }
    // The same request again would overwrite live tiles: refused, the held snapshot stays.
    EXPECT_FALSE(RescueSnapshot::copyTiles(capture(), kSource, kDestination, 9));
    EXPECT_EQ(store.generation, 9u);
    EXPECT_EQ(store.retired.size(), 1u);
}

TEST_F(RescueCapture, RefusesTargetsThatAreNotWiderOrNotLargeEnough) {
    // The target keeps the size SetUp gave it for 1.5 by 1. The last case claims 3 by 2, which
    // would need 960 x 480, so the image is too small for its stated scale.
    const struct {
        const char* what;
        float sx, sy;
    } cases[] = {
        {"not wider than tall", 1.0f, 1.0f},
        {"scale below one", 1.5f, 0.9f},
        {"smaller than its scale asks", 3.0f, 2.0f},
    };
    for (const auto& c : cases) {
        target->resolutionScale = {c.sx, c.sy, 0.0f, 0.0f};
        EXPECT_FALSE(RescueSnapshot::copyTiles(capture(), kSource, kDestination, 4)) << c.what;
        EXPECT_EQ(store.valid, 0) << c.what;
        // The refusal comes before a copy is registered, so not even the first tile's id may exist
        // in the manager.
        EXPECT_EQ(manager.tileCopies().count(rescueTileId(4, 0)), 0u) << c.what;
    }
}

}  // namespace
}  // namespace dravix

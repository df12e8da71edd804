// Tile copies and reinterpretations of framebuffer regions on the null backend: their sizes at a
// resolution scale, and the palette a reinterpretation samples.
#include <gtest/gtest.h>

#include "render/core/framebuffer_manager.h"
#include "render/core/gpu_resources.h"
#include "render/core/render_target.h"
#include "render/core/tests/null_device_fixture.h"

namespace dravix {
namespace {

using namespace glimra;

// Runs hand-built framebuffer operations through a FramebufferManager on the null device and
// checks the copies and descriptors that result. Each test prepares a tile copy of the framebuffer
// that SetUp registers; a reinterpretation then names that copy by id as its source, so the copy
// is prepared in an earlier call. Recording comes last, once the operations are prepared and the
// command list is open, and leaves its dispatches in the log.
class FramebufferOperations : public testkit::NullDeviceTest {
protected:
    // The right edge is exclusive: left 10 and width 31 give right 41. The height is fixed at 16
    // rows.
    FramebufferOperation tileCopy(uint64_t id, uint32_t left, uint32_t width) {
        FramebufferTile tile;
        tile.address = 0x100000;
        tile.siz = 2;
        tile.left = left;
        tile.right = left + width;
        tile.top = 0;
        tile.bottom = 16;
        return FramebufferOperation::createTileCopy(id, tile);
    }
    // The source is described as size 2, matching what tileCopy makes, so only the destination
    // size decides how the width changes.
    FramebufferOperation reinterpret(uint64_t src, uint64_t dst, uint8_t dstSiz, uint64_t tlutHash = 0) {
        const int32_t offset[2] = {0, 0}, mask[2] = {-1, -1};
        return FramebufferOperation::reinterpretTile(src, 2, 0, dst, dstSiz, 2, 1, offset, mask, tlutHash, 0);
    }
    void SetUp() override {
        NullDeviceTest::SetUp();
        // The address matches the one in tileCopy; a tile at an address with no framebuffer fails
        // to copy.
        Framebuffer& fb = manager.get(0x100000, 2, 320, 240);
        fb.drawnUsage = 1;
    }

    FramebufferManager manager;
    RenderTargetManager targets;
    std::vector<RenderTarget*> resized;
};

TEST_F(FramebufferOperations, TileCopiesScaleTheirRegionAndRoundTheirTexture) {
    manager.prepareOperations(context.get(), {tileCopy(1, 10, 31)}, {2.0f, 2.0f}, targets, resized, false);
    const TileCopy& copy = manager.tileCopies().at(1);
    EXPECT_EQ(copy.left, 20u);
    // 31 columns at scale 2 give 62, and only the allocated width is rounded up, to 64. The 16
    // rows become 32.
    EXPECT_EQ(copy.width, 62u);
    EXPECT_EQ(copy.allocatedWidth, 64u);
    EXPECT_EQ(copy.height, 32u);
    EXPECT_EQ(resized.size(), 1u);  // the source's colour target grew to 640 x 480
    EXPECT_EQ(resized[0]->width, 640u);
    // A copy of an untracked framebuffer fails and is not recorded.
    FramebufferOperation stray = tileCopy(2, 0, 8);
    stray.address = 0x200000;
    manager.prepareOperations(context.get(), {stray}, {1.0f, 1.0f}, targets, resized, false);
    // The failed operation still has an entry under its id, told apart by its failed flag.
    EXPECT_EQ(manager.tileCopies().at(2).failed, 1);
}

TEST_F(FramebufferOperations, ReinterpretationsChangeWidthBySize) {
    manager.prepareOperations(context.get(), {tileCopy(1, 0, 64)}, {1.0f, 1.0f}, targets, resized, false);
    manager.prepareOperations(context.get(), {reinterpret(1, 2, 1), reinterpret(1, 3, 3)}, {1.0f, 1.0f}, targets,
                              resized, false);
    // Size 1 texels are half as wide as the source's size 2, so 64 columns become 128 and the
    // sample scale is 64 / 128 = 0.5. Size 3 goes the other way: 32 columns and 64 / 32 = 2.
    EXPECT_EQ(manager.tileCopies().at(2).width, 128u);
    EXPECT_FLOAT_EQ(manager.tileCopies().at(2).sampleScale, 0.5f);
    EXPECT_EQ(manager.tileCopies().at(3).width, 32u);
    EXPECT_FLOAT_EQ(manager.tileCopies().at(3).sampleScale, 2.0f);
}

TEST_F(FramebufferOperations, AnUncachedPaletteFallsBackToTheDummyEvenOnAReusedSet) {
    RenderTexture* cachedPalette = nullptr;
    auto palette = createTexture2D(device.get(), 4, 1, RenderFormat::R8_UINT, RenderTextureFlag::NONE);
    cachedPalette = palette.get();
    // Null for every hash but 0xABC stands for a palette that is not cached.
    const FramebufferManager::PaletteLookup lookup = [&](uint64_t hash) {
        return hash == 0xABC ? cachedPalette : nullptr;
    };
    manager.prepareOperations(context.get(), {tileCopy(1, 0, 64)}, {1.0f, 1.0f}, targets, resized, false);
    std::vector<FramebufferOperation> withPalette{reinterpret(1, 2, 1, 0xABC)};
    manager.prepareOperations(context.get(), withPalette, {1.0f, 1.0f}, targets, resized, false);
    list().begin();
    manager.recordOperations(context.get(), manager.targetPool, withPalette, targets, library.get(), lookup);
    // The destination is 128 x 16 texels, which 16 x 2 groups cover at 8 x 8 texels each.
    EXPECT_EQ(logWith("dispatch"), std::vector<std::string>{"dispatch 16 2 1"});

    // The same descriptor set is handed out again for a palette the cache does not hold.
    manager.resetReinterpretSets();
    // This keeps destination id 2, whose copy was prepared above, so it can be recorded without
    // another prepare.
    std::vector<FramebufferOperation> missing{reinterpret(1, 2, 1, 0xDEF)};
    manager.recordOperations(context.get(), manager.targetPool, missing, targets, library.get(), lookup);
    // A count of one shows the set was reused; a fresh set could not reveal a palette left over
    // from the first recording.
    EXPECT_EQ(manager.reinterpretSetCount(), 1u);
    const ReinterpretTileDescriptorSet* set = manager.reinterpretSet(0);
    ASSERT_NE(set, nullptr);
    const auto* written = static_cast<const NullDescriptorSet*>(set->get());
    const NullDescriptor& tlut = written->descriptors[set->gInputTLUT];
    EXPECT_EQ(tlut.kind, NullDescriptor::Texture);
    // The kind alone would also match the stale palette, so the object has to differ as well.
    EXPECT_NE(tlut.object, static_cast<const void*>(cachedPalette));
}

}  // namespace
}  // namespace dravix

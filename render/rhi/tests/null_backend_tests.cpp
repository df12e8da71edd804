// The host-memory backend: buffers and textures hold real bytes, copies happen on execution,
// command lists log their calls, descriptor writes are bounds-checked.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "render/rhi/null/null_backend.h"

namespace glimra {
namespace {

// Drives the host-memory backend through the same abstract calls a renderer makes, then casts the
// objects to their null types to read stored bytes, logs and counters. The fixture builds a new
// interface, device, direct queue and command list per test, so state cannot leak from one test to
// the next. Where copies are tested, the order is fixed: record between begin and end, submit,
// then inspect, because the effects and the error messages appear at submission and not while
// recording.
class NullBackend : public ::testing::Test {
protected:
    void SetUp() override {
        renderInterface = MakeNullInterface();
        device = renderInterface->createDevice("");
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
    }

    // Sets size and heap and leaves the rest of the description at its defaults. The caller owns
    // the result and must keep it alive until submit has run, since a recorded copy touches the
    // buffers at execution.
    std::unique_ptr<RenderBuffer> buffer(uint64_t size, RenderHeapType heap) {
        RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = heap;
        return device->createBuffer(desc);
    }

    // Submits the fixture's single list with no semaphores to wait on or signal. Without a fence
    // argument the caller has nothing to wait for, so tests that need completion pass their own.
    void submit(RenderCommandFence* fence = nullptr) {
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence);
    }

    // Declaration order matters: members are destroyed in reverse, so the list goes first, then
    // its queue, the device and the interface.
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
};

TEST_F(NullBackend, InterfaceAndDeviceDescribeThemselves) {
    EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    // Fatal on failure, because the next check indexes element 0.
    ASSERT_EQ(renderInterface->getDeviceNames().size(), 1u);
    EXPECT_EQ(device->getDescription().name, renderInterface->getDeviceNames()[0]);
    EXPECT_FALSE(device->reservedQueryA());
    EXPECT_FALSE(device->reservedQueryB());
    // The result is a bit mask, so this tests one bit and says nothing about other sample counts.
    EXPECT_TRUE(device->getSampleCountsSupported(RenderFormat::D32_FLOAT) & RenderSampleCount::COUNT_4);
}

TEST_F(NullBackend, BufferCopiesHappenWhenTheListIsExecuted) {
    auto upload = buffer(64, RenderHeapType::UPLOAD);
    auto target = buffer(64, RenderHeapType::DEFAULT);
    auto readback = buffer(64, RenderHeapType::READBACK);
    auto* bytes = static_cast<uint8_t*>(upload->map());
    // Byte i holds i + 1, so a zero in the readback means untouched memory and not copied data.
    std::iota(bytes, bytes + 64, uint8_t(1));
    upload->unmap();

    list->begin();
    // Bytes 0 to 31 of the upload land in bytes 16 to 47 of the target. The full copy that follows
    // must come second, or the readback would receive the target before it was filled.
    list->copyBufferRegion({target.get(), 16}, {upload.get(), 0}, 32);
    list->copyBuffer(readback.get(), target.get());
    list->end();
    auto* readBytes = static_cast<uint8_t*>(readback->map());
    EXPECT_EQ(readBytes[16], 0) << "nothing runs before submission";
    readback->unmap();

    auto fence = device->createCommandFence();
    submit(fence.get());
    queue->waitForCommandFence(fence.get());
    readBytes = static_cast<uint8_t*>(readback->map());
    // The four probes sit on both edges of the copied span: 15 is just before it, 16 holds the
    // first source byte (1), 47 holds the last (31 + 1 = 32), and 48 is just after. The zeros also
    // rely on new buffers starting zeroed.
    EXPECT_EQ(readBytes[15], 0);
    EXPECT_EQ(readBytes[16], 1);
    EXPECT_EQ(readBytes[47], 32);
    EXPECT_EQ(readBytes[48], 0);
    readback->unmap();
    EXPECT_EQ(static_cast<NullCommandFence*>(fence.get())->signalCount, 1u);
}

TEST_F(NullBackend, OutOfRangeCopyIsSkipped) {
    auto small = buffer(8, RenderHeapType::DEFAULT);
    auto large = buffer(64, RenderHeapType::UPLOAD);
    list->begin();
    // The destination is the side that overflows: 4 + 16 = 20 bytes in a buffer of 8, while the
    // source has 64.
    list->copyBufferRegion({small.get(), 4}, {large.get(), 0}, 16);
    list->end();
    // Capture starts after recording, so the test passes only if the range is checked when the
    // list executes.
    testing::internal::CaptureStderr();
    submit();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("skipped"), std::string::npos);
}

TEST_F(NullBackend, FootprintUploadLandsInTheTexture) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = 4;
    desc.height = 4;
    desc.depth = 1;
    desc.mipLevels = 2;
    desc.arraySize = 1;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    auto texture = device->createTexture(desc);
    // Level 1 of a 4x4 texture is 2x2, so the upload needs four texels of 4 bytes, 16 in all.
    auto upload = buffer(2 * 2 * 4, RenderHeapType::UPLOAD);
    const uint32_t pixels[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    memcpy(upload->map(), pixels, sizeof(pixels));
    upload->unmap();

    list->begin();
    // Destination is mip level 1 of layer 0; the last footprint argument is the row width in
    // texels, here 2, so the rows are tightly packed.
    list->copyTextureRegion(
        RenderTextureCopyLocation::Subresource(texture.get(), 1, 0),
        RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, 2, 2, 1, 2));
    list->end();
    submit();

    const auto* nullTexture = static_cast<const NullTexture*>(texture.get());
    const uint64_t level1 = nullTexture->subresourceOffset(1, 0);
    // Level 0 is stored first and takes 4 * 4 texels of 4 bytes, so level 1 starts at byte 64.
    EXPECT_EQ(level1, 4u * 4u * 4u);
    uint32_t stored[4];
    memcpy(stored, nullTexture->data.data() + level1, sizeof(stored));
    EXPECT_EQ(stored[0], pixels[0]);
    EXPECT_EQ(stored[3], pixels[3]);
}

TEST_F(NullBackend, CommandListLogsItsCalls) {
    auto pipeline = device->createGraphicsPipeline(RenderGraphicsPipelineDesc());
    list->begin();
    list->setPipeline(pipeline.get());
    const RenderViewport viewport{0, 0, 320, 240, 0, 1};
    list->setViewports(&viewport, 1);
    list->drawInstanced(3, 1, 0, 0);
    list->dispatch(4, 2, 1);
    list->end();
    const auto* nullList = static_cast<const NullCommandList*>(list.get());
    // The viewport entry logs the count, then x, y, width and height; the depth range is left out.
    // The whole vector is compared, so an extra, lost or reordered call fails the test.
    const std::vector<std::string> expected = {"begin", "setPipeline 2", "setViewports 1 0 0 320 240",
                                               "drawInstanced 3 1 0 0", "dispatch 4 2 1", "end"};
    EXPECT_EQ(nullList->log, expected);
    // The dispatch does not add to the draw count.
    EXPECT_EQ(nullList->drawCount, 1u);
}

TEST_F(NullBackend, DescriptorWritesOutsideTheSetAreRejected) {
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 8192, 1, nullptr},
    };
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 2;
    desc.lastRangeIsBoundless = true;
    // The boundless size replaces the last range's 8192, giving 1 + 3 = 4 descriptors with indices
    // 0 to 3.
    desc.boundlessRangeSize = 3;
    auto set = device->createDescriptorSet(desc);
    auto constants = buffer(16, RenderHeapType::UPLOAD);
    set->setBuffer(0, constants.get());
    // Index 3 is the last one in the set. It belongs to the texture range, yet the buffer write is
    // accepted: the count of two rejections below shows that this backend checks the index and not
    // the descriptor type.
    set->setBuffer(3, constants.get());
    testing::internal::CaptureStderr();
    set->setBuffer(4, constants.get());
    // The pointer is not a real sampler, so the index has to be rejected before the object is
    // used. The index is also above the signed 32-bit range, which a signed comparison would take
    // for a negative number.
    set->setSampler(4000000000u, reinterpret_cast<const RenderSampler*>(constants.get()));
    const std::string err = testing::internal::GetCapturedStderr();
    const auto* nullSet = static_cast<const NullDescriptorSet*>(set.get());
    EXPECT_EQ(nullSet->descriptors.size(), 4u);
    EXPECT_EQ(nullSet->rejectedWrites, 2u);
    EXPECT_EQ(nullSet->descriptors[0].size, 16u);
    EXPECT_NE(err.find("Descriptor index 4 is outside"), std::string::npos);
}

TEST_F(NullBackend, SwapChainFollowsItsWindow) {
    RenderSwapChainDesc desc;
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 3;
    auto swapChain = queue->createSwapChain(desc);
    auto* nullSwapChain = static_cast<NullSwapChain*>(swapChain.get());
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(swapChain->getTextureCount(), 3u);
    // A value outside the swap chain, so the range check below fails if acquireTexture leaves the
    // index unwritten.
    uint32_t index = 99;
    auto semaphore = device->createCommandSemaphore();
    ASSERT_TRUE(swapChain->acquireTexture(semaphore.get(), &index));
    EXPECT_LT(index, swapChain->getTextureCount());
    RenderCommandSemaphore* waits[] = {semaphore.get()};
    EXPECT_TRUE(swapChain->present(index, waits, 1));
    // With a window of zero size, a resize is needed but cannot succeed. Callers must therefore
    // check what resize returns instead of relying on needsResize alone.
    nullSwapChain->windowWidth = 0;
    nullSwapChain->windowHeight = 0;
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_FALSE(swapChain->resize());
}

TEST_F(NullBackend, RaytracingProgramsAreNumberedLikeShaderGroups) {
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"RayGen", RenderRaytracingPipelineLibrarySymbolType::RAYGEN, nullptr, nullptr, 0},
        {"Hit", RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT, nullptr, nullptr, 0},
        {"Callable", RenderRaytracingPipelineLibrarySymbolType::CALLABLE, nullptr, nullptr, 0},
        {"Miss", RenderRaytracingPipelineLibrarySymbolType::MISS, "MissExport", nullptr, 0},
    };
    const RenderRaytracingPipelineLibrary library{nullptr, symbols, 4};
    const RenderHitGroup hitGroup{"HitGroup", "Hit", nullptr, nullptr};
    RenderRaytracingPipelineDesc desc;
    desc.libraries = &library;
    desc.librariesCount = 1;
    desc.hitGroups = &hitGroup;
    desc.hitGroupsCount = 1;
    auto pipeline = device->createRaytracingPipeline(desc, nullptr);
    // Ray generation comes first, then miss, then hit groups. "Hit" and "Callable" are listed
    // before "Miss" but take no number ahead of it, and the miss shader is found under its export
    // name.
    EXPECT_EQ(pipeline->getProgram("RayGen").index, 0u);
    EXPECT_EQ(pipeline->getProgram("MissExport").index, 1u);
    EXPECT_EQ(pipeline->getProgram("HitGroup").index, 2u);

    const RenderBottomLevelASMesh meshes[2] = {};
    RenderBottomLevelASMesh unindexed = meshes[0];
    // Without indices, three vertices form a triangle, so 9 vertices give 3 primitives.
    unindexed.vertexCount = 9;
    RenderBottomLevelASBuildInfo info;
    device->fillBottomLevelASBuildInfo(info, &unindexed, 1, true, false);
    EXPECT_EQ(info.primitiveCount, 3u);
    RenderTopLevelASBuildInfo topInfo;
    RenderTopLevelASInstance instances[3];
    device->fillTopLevelASBuildInfo(topInfo, instances, 3, false, true);
    // One instance record takes 64 bytes, so three need 192.
    EXPECT_EQ(topInfo.instancesBufferData.size(), 192u);
}

}  // namespace
}  // namespace glimra

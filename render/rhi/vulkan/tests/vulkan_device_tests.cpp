// The Vulkan backend on the software device: interface, device choice and capabilities, queues,
// buffers, textures, copies, fences, semaphores, timestamps and descriptor sets; the overlay host's
// result check.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "render/rhi/vulkan/tests/vulkan_test_support.h"

namespace glimra {
namespace {

using testkit::VulkanContext;

// Exercises the Vulkan backend on a real driver. The context supplies an interface, device, direct
// queue, command list and fence; device tests record into the list, submit and wait, then map a
// buffer or cast to the Vulkan types to check native handles and bookkeeping. Many expected values
// describe the software device, such as its single queue family and its lack of ray tracing and
// descriptor indexing, so another driver would fail them. Choices that need particular hardware,
// like ranking devices or queue families, are tested through static functions fed with made-up
// properties.
class VulkanDeviceTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so tests may use the context's
    // objects without checking them for null.
    void SetUp() override { ASSERT_TRUE(ctx.open()) << "the software Vulkan device is required"; }
    VulkanContext ctx;
};

TEST_F(VulkanDeviceTest, InterfaceListsTheSoftwareDevice) {
    EXPECT_EQ(ctx.renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    const auto& names = ctx.renderInterface->getDeviceNames();
    ASSERT_FALSE(names.empty());
    // rfind with position 0 is a starts-with test: the rest of the name varies with the driver
    // build.
    EXPECT_EQ(names[0].rfind("llvmpipe", 0), 0u) << names[0];
    const auto* vulkanInterface = static_cast<const VulkanInterface*>(ctx.renderInterface.get());
    // Vulkan packs the major version from bit 22 and the minor from bit 12: 0x400000 + 0x2000 is
    // 1.2. The application version on the next line, 0x400000, is 1.0.
    EXPECT_EQ(vulkanInterface->applicationInfo.apiVersion, 0x402000u);
    EXPECT_EQ(vulkanInterface->applicationInfo.applicationVersion, 0x400000u);
    EXPECT_STREQ(vulkanInterface->applicationInfo.pEngineName, "glimra");
}

TEST_F(VulkanDeviceTest, CapabilitiesReportWhatTheSoftwareDeviceLacks) {
    const RenderDeviceDescription& description = ctx.device->getDescription();
    EXPECT_EQ(description.type, RenderDeviceType::CPU);
    EXPECT_EQ(description.name.rfind("llvmpipe", 0), 0u);
    const RenderDeviceCapabilities& caps = ctx.device->getCapabilities();
    EXPECT_FALSE(caps.raytracing);
    EXPECT_FALSE(caps.raytracingStateUpdate);
    EXPECT_FALSE(caps.descriptorIndexing);
    EXPECT_FALSE(caps.sampleLocations);
    EXPECT_FALSE(caps.programmableSamplePositions);
    EXPECT_TRUE(caps.resolveModes);
    EXPECT_TRUE(caps.auxFeatureA && caps.auxFeatureB && caps.auxFeatureC);
    EXPECT_GE(caps.maxTextureSize, 4096u);
    EXPECT_FALSE(caps.uma) << "only integrated devices count as shared memory";
    // The two flags must agree on this device, where both are false.
    EXPECT_EQ(caps.uma, caps.gpuUploadHeap);

    const RenderSampleCounts color = ctx.device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM);
    const RenderSampleCounts depth = ctx.device->getSampleCountsSupported(RenderFormat::D16_UNORM);
    // Exact equality, so the test also fails if a count such as 2 or 8 is reported.
    EXPECT_EQ(color, RenderSampleCount::COUNT_1 | RenderSampleCount::COUNT_4);
    EXPECT_EQ(depth, RenderSampleCount::COUNT_1 | RenderSampleCount::COUNT_4);
    EXPECT_FALSE(ctx.device->reservedQueryA());
    EXPECT_FALSE(ctx.device->reservedQueryB());
    EXPECT_TRUE(ctx.vulkanDevice()->nullDescriptorSupported);
    EXPECT_EQ(ctx.vulkanDevice()->nullBuffer, nullptr) << "null descriptors make the null buffer unneeded";
}

TEST_F(VulkanDeviceTest, OneQueueFamilyServesEveryKindOfList) {
    VulkanDevice* device = ctx.vulkanDevice();
    EXPECT_EQ(device->directQueueFamily, device->computeQueueFamily);
    EXPECT_EQ(device->directQueueFamily, device->copyQueueFamily);
    // Fatal, because the code below takes a reference to element 0.
    ASSERT_EQ(device->queueFamilies[device->directQueueFamily].size(), 1u);
    auto copy = ctx.device->createCommandQueue(RenderCommandListType::COPY);
    auto compute = ctx.device->createCommandQueue(RenderCommandListType::COMPUTE);
    const VulkanQueue& native = device->queueFamilies[device->directQueueFamily][0];
    // The context's own direct queue is the first of the three; the copy and compute queues just
    // created are the others. All share one native queue.
    EXPECT_EQ(native.virtualQueues.size(), 3u);
    EXPECT_EQ(static_cast<VulkanCommandQueue*>(copy.get())->queue, &native);
    copy.reset();
    // Destroying a command queue removes it from the native queue's list, so the count falls from
    // 3 to 2.
    EXPECT_EQ(native.virtualQueues.size(), 2u);
    EXPECT_TRUE(native.mutex != nullptr);
}

TEST_F(VulkanDeviceTest, CommandQueuesSpreadOverTheNativeQueues) {
    // Pretend the family has two native queues (both records lead to the one real queue).
    ctx.list.reset();
    // Both the list and its queue must go before the vector grows. Command queues hold a pointer
    // to their native record, which a reallocation would leave dangling. It also leaves the family
    // without users, so counting starts from zero.
    ctx.queue.reset();
    VulkanDevice* device = ctx.vulkanDevice();
    std::vector<VulkanQueue>& family = device->queueFamilies[device->directQueueFamily];
    family.resize(2);
    // The second record needs a usable handle, as Vulkan gave the device just one queue here.
    family[1].vk = family[0].vk;
    auto queueIndex = [](const std::unique_ptr<RenderCommandQueue>& queue) {
        return static_cast<VulkanCommandQueue*>(queue.get())->queueIndex;
    };
    auto first = ctx.device->createCommandQueue(RenderCommandListType::DIRECT);
    auto second = ctx.device->createCommandQueue(RenderCommandListType::DIRECT);
    auto third = ctx.device->createCommandQueue(RenderCommandListType::DIRECT);
    // Each new queue goes to the native queue with the fewest users, and the lower index wins a
    // tie. Loads run from 0/0 to 1/0, 1/1 and 2/1, which gives indices 0, 1 and 0. Releasing the
    // second queue makes it 2/0, so the fourth goes to index 1.
    EXPECT_EQ(queueIndex(first), 0u);
    EXPECT_EQ(queueIndex(second), 1u);
    EXPECT_EQ(queueIndex(third), 0u);
    second.reset();
    auto fourth = ctx.device->createCommandQueue(RenderCommandListType::DIRECT);
    EXPECT_EQ(queueIndex(fourth), 1u);
    EXPECT_TRUE(family[1].mutex != nullptr) << "the mutex stays with the native queue";
    // The remaining queues must be destroyed before the vector shrinks, since they deregister from
    // the records they point at.
    first.reset();
    third.reset();
    fourth.reset();
    family.resize(1);
}

TEST(VulkanBarrierStages, MasksFollowTheDeviceFeatures) {
    RenderDeviceCapabilities caps;
    // The mask joins indirect draw, vertex input and vertex shader (0xE), fragment shader (0x80),
    // and the depth test and colour output stages (0x700).
    EXPECT_EQ(VulkanCommandList::stageMask(RenderBarrierStage::GRAPHICS, caps), 0x78Eu);
    EXPECT_EQ(VulkanCommandList::stageMask(RenderBarrierStage::COMPUTE, caps), 0x800u);
    // Transfer (0x1000) plus host (0x4000), so a copy barrier also covers access by the CPU.
    EXPECT_EQ(VulkanCommandList::stageMask(RenderBarrierStage::COPY, caps), 0x5000u);
    EXPECT_EQ(VulkanCommandList::stageMask(0, caps), 0u);
    caps.geometryShader = true;
    caps.raytracing = true;
    // Geometry adds 0x40 to the graphics mask; ray tracing adds its shader stage (0x200000) and
    // the acceleration structure build (0x2000000) to compute. Vulkan forbids naming stages whose
    // feature is not enabled, so these bits must depend on the capabilities.
    EXPECT_EQ(VulkanCommandList::stageMask(RenderBarrierStage::GRAPHICS, caps), 0x7CEu);
    EXPECT_EQ(VulkanCommandList::stageMask(RenderBarrierStage::COMPUTE, caps), 0x2200800u);
    EXPECT_EQ(VulkanCommandList::stageMask(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COPY, caps),
              0x7CEu | 0x5000u);
}

TEST_F(VulkanDeviceTest, BufferUsageFollowsFlagsAndHeap) {
    // The low bits come from the heap: upload is a copy source (1), readback a copy destination
    // (2), default both (3). Flags add to that. FORMATTED alone gives a uniform texel buffer (4),
    // and together with STORAGE also a storage texel buffer (8), hence 0x3 + 0x4 + 0x8 + 0x20 =
    // 0x2F. UNORDERED_ACCESS alone adds nothing.
    const struct {
        RenderHeapType heap;
        RenderBufferFlags flags;
        VkBufferUsageFlags usage;
    } cases[] = {
        {RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX, 0xC1},
        {RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, 0x2F},
        {RenderHeapType::DEFAULT, RenderBufferFlag::FORMATTED, 0x7},
        {RenderHeapType::DEFAULT, RenderBufferFlag::UNORDERED_ACCESS, 0x3},
        {RenderHeapType::DEFAULT, RenderBufferFlag::CONSTANT, 0x13 | 0x20000},
        {RenderHeapType::READBACK, RenderBufferFlag::NONE, 0x2},
    };
    // The constant buffer case expects the device address bit (0x20000), which depends on this
    // capability.
    ASSERT_TRUE(ctx.device->getCapabilities().bufferDeviceAddress);
    for (const auto& c : cases) {
        auto buffer = ctx.makeBuffer(256, c.heap, c.flags);
        const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer.get());
        EXPECT_NE(vulkanBuffer->vk, VK_NULL_HANDLE);
        EXPECT_EQ(vulkanBuffer->usage, c.usage) << "flags " << c.flags;
    }
    auto constants = ctx.makeBuffer(256, RenderHeapType::DEFAULT, RenderBufferFlag::CONSTANT);
    EXPECT_NE(constants->getDeviceAddress(), 0u);
}

TEST_F(VulkanDeviceTest, TextureUsageAndViewsFollowTheDescription) {
    // All three results contain 0x7: copy source, copy destination and sampled. A render target
    // adds 0x10, a depth target 0x20 and storage 0x8. UNORDERED_ACCESS by itself adds no bit, as
    // with buffers.
    EXPECT_EQ(VulkanTexture::imageUsageFor(RenderTextureFlag::RENDER_TARGET), 0x17u);
    EXPECT_EQ(VulkanTexture::imageUsageFor(RenderTextureFlag::DEPTH_TARGET | RenderTextureFlag::STORAGE), 0x2Fu);
    EXPECT_EQ(VulkanTexture::imageUsageFor(RenderTextureFlag::UNORDERED_ACCESS), 0x7u);
    auto target = ctx.makeTexture2D(16, 16, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    EXPECT_EQ(static_cast<VulkanTexture*>(target.get())->usage, 0x17u);

    RenderTextureDesc cubeDesc;
    cubeDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    cubeDesc.width = cubeDesc.height = 8;
    cubeDesc.depth = 1;
    cubeDesc.mipLevels = 4;
    // Twelve layers make two cubes of six faces each.
    cubeDesc.arraySize = 12;
    cubeDesc.format = RenderFormat::R8G8B8A8_UNORM;
    cubeDesc.flags = RenderTextureFlag::CUBE;
    auto cube = ctx.device->createTexture(cubeDesc);
    auto* vulkanCube = static_cast<VulkanTexture*>(cube.get());
    // Vulkan allows cube views only on images created with this bit, so the flag must be set at
    // creation and cannot be added later.
    EXPECT_TRUE(vulkanCube->createFlags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT);
    EXPECT_TRUE(vulkanCube->imageView != VK_NULL_HANDLE);
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    viewDesc.mipSlice = 1;  // all remaining levels, all layers
    // All twelve layers are in view, so this has to become a cube array view instead of a plain
    // cube.
    auto cubeArrayView = cube->createTextureView(viewDesc);
    EXPECT_TRUE(static_cast<VulkanTextureView*>(cubeArrayView.get())->vk != VK_NULL_HANDLE);
    // Layers 6 to 11 are the second cube. The mapping below swaps red and blue and forces alpha to
    // one.
    viewDesc.arrayIndex = 6;
    viewDesc.arraySize = 6;
    viewDesc.componentMapping = {RenderSwizzle::B, RenderSwizzle::G, RenderSwizzle::R, RenderSwizzle::ONE};
    auto cubeView = cube->createTextureView(viewDesc);
    EXPECT_TRUE(static_cast<VulkanTextureView*>(cubeView.get())->vk != VK_NULL_HANDLE);

    // The copy brings the cube's mips, layers and flags along, so these must all be overwritten to
    // get a plain single-level depth texture.
    RenderTextureDesc depthDesc = cubeDesc;
    depthDesc.mipLevels = depthDesc.arraySize = 1;
    depthDesc.format = RenderFormat::D32_FLOAT_S8_UINT;
    depthDesc.flags = RenderTextureFlag::DEPTH_TARGET;
    auto depth = ctx.device->createTexture(depthDesc);
    // The aspect follows the format: this one carries both depth and stencil, and a barrier or
    // clear has to cover both.
    EXPECT_EQ(static_cast<VulkanTexture*>(depth.get())->aspect(),
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
}

TEST_F(VulkanDeviceTest, DepthOnlyFramebufferTakesItsSizeFromTheDepthTexture) {
    auto depth = ctx.makeTexture2D(2048, 2048, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET);
    RenderFramebufferDesc desc;
    desc.depthAttachment = depth.get();
    auto framebuffer = ctx.device->createFramebuffer(desc);
    const auto* vulkanFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer.get());
    EXPECT_EQ(framebuffer->getWidth(), 2048u);
    EXPECT_EQ(framebuffer->getHeight(), 2048u);
    EXPECT_TRUE(vulkanFramebuffer->vk != VK_NULL_HANDLE);
    EXPECT_NE(vulkanFramebuffer->depthAttachmentView, nullptr) << "depth-stencil gets a view of its own";

    auto plainDepth = ctx.makeTexture2D(64, 32, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
    desc.depthAttachment = plainDepth.get();
    // Reuses the description with another depth texture. A depth-only format needs no separate
    // attachment view even when read-only, so the pointer stays null.
    desc.depthAttachmentReadOnly = true;
    auto readOnly = ctx.device->createFramebuffer(desc);
    EXPECT_EQ(static_cast<const VulkanFramebuffer*>(readOnly.get())->depthAttachmentView, nullptr);
    EXPECT_EQ(readOnly->getWidth(), 64u);

    ctx.list->begin();
    // The texture has to be in the depth-write layout before the clear touches it, and the barrier
    // is recorded before the framebuffer is bound, outside a render pass.
    RenderTextureBarrier barrier{depth.get(), RenderTextureLayout::DEPTH_WRITE};
    ctx.list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    ctx.list->setFramebuffer(framebuffer.get());
    ctx.list->clearDepthStencil(true, true, 1.0f, 0);
    ctx.list->end();
    // No pixels are read back here; the test shows that the recorded work can be submitted and
    // finishes.
    ctx.submitAndWait();
}

TEST_F(VulkanDeviceTest, RenderPassSpansDrawsAndClearsOnOneTarget) {
    auto target = ctx.makeTexture2D(8, 8, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDesc desc;
    desc.colorAttachments = attachments;
    desc.colorAttachmentsCount = 1;
    auto framebuffer = ctx.device->createFramebuffer(desc);
    auto* list = static_cast<VulkanCommandList*>(ctx.list.get());
    list->begin();
    // Transitions the target before the first clear opens a render pass that writes to it.
    RenderTextureBarrier barrier{target.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(framebuffer.get());
    EXPECT_TRUE(list->activeRenderPass == VK_NULL_HANDLE) << "begun lazily";
    // This first clear opens the render pass; binding the framebuffer alone did not.
    ctx.list->clearColor(0, RenderColor{1, 0, 0, 1});
    EXPECT_TRUE(list->activeRenderPass != VK_NULL_HANDLE);
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, nullptr, 0);
    EXPECT_TRUE(list->activeRenderPass != VK_NULL_HANDLE) << "an empty barrier batch keeps it open";
    list->setFramebuffer(framebuffer.get());
    EXPECT_TRUE(list->activeRenderPass == VK_NULL_HANDLE) << "binding the same framebuffer ends it";
    // Opens a second pass on the same target. Its green must replace the red of the first pass,
    // which the pixel check at the end confirms.
    ctx.list->clearColor(0, RenderColor{0, 1, 0, 1});
    list->end();
    EXPECT_TRUE(list->activeRenderPass == VK_NULL_HANDLE);
    // Ending the list drops the bound framebuffer as well, so each recording has to bind its own.
    EXPECT_EQ(list->targetFramebuffer, nullptr);
    ctx.submitAndWait();
    // The texture remembers the layout given by its last barrier, which the next transition needs
    // as its starting point.
    EXPECT_EQ(static_cast<VulkanTexture*>(target.get())->textureLayout, RenderTextureLayout::COLOR_WRITE);
    EXPECT_EQ(ctx.readPixels(target.get(), 8, 8)[0], testkit::rgba(0, 255, 0, 255));
}

// On Windows the loader's driver list is not an environment variable of the program (under wine
// the host's loader reads the environment wine started with).
#if !defined(_WIN32)
TEST(VulkanInterfaceFailure, NoDriverMeansMissingSurfaceExtensionAndNoInterface) {
    // The statement runs in a child process, so the changed environment and the call to exit do
    // not affect the other tests. To pass, the child must exit with 0, which means a null
    // interface, and its error output must match both message lines.
    EXPECT_EXIT(
        {
            setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
            setenv("VK_DRIVER_FILES", "/nonexistent/icd.json", 1);
            auto renderInterface = MakeVulkanInterface();
            exit(renderInterface == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "Missing required extension: VK_KHR_surface\\.\n"
        "Unable to create instance\\. Required extensions are missing\\.");
}
#endif

TEST_F(VulkanDeviceTest, BufferContentsSurviveTheRoundTrip) {
    std::vector<uint32_t> words(1024);
    // Word i holds 7 + i, so a shift by even one word shows up.
    std::iota(words.begin(), words.end(), 7u);
    auto upload = ctx.makeUpload(words.data(), words.size() * 4);
    auto gpu = ctx.makeBuffer(words.size() * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
    auto readback = ctx.makeBuffer(words.size() * 4, RenderHeapType::READBACK);
    ctx.list->begin();
    ctx.list->copyBuffer(gpu.get(), upload.get());
    // Both copies are in one list, and the second reads what the first wrote. Without this barrier
    // the GPU could read the buffer before the write is visible.
    RenderBufferBarrier barrier{gpu.get(), RenderBufferAccessBit::READ};
    ctx.list->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
    // Writing starts 16 bytes in, so the size is cut by the same amount: 16 + 4080 = 4096, exactly
    // the end of the readback buffer.
    ctx.list->copyBufferRegion({readback.get(), 16}, {gpu.get(), 0}, words.size() * 4 - 16);
    ctx.list->end();
    ctx.submitAndWait();
    const auto* back = static_cast<const uint32_t*>(readback->map());
    // The 16-byte offset is four words, so word 0 of the source appears at index 4 and word 1019
    // at index 1023. The first four words are not written and not checked.
    EXPECT_EQ(back[4], 7u);
    EXPECT_EQ(back[1023], 7u + 1019u);
    readback->unmap();
}

TEST_F(VulkanDeviceTest, TextureUploadCopyAndReadBack) {
    const uint32_t w = 8, h = 4;
    std::vector<uint32_t> pixels(w * h);
    // Gives each pixel its own colour with full alpha. The largest index is 31, and 31 * 3 = 93
    // still fits in one channel, so no channel carries into the next.
    for (uint32_t i = 0; i < pixels.size(); i++) pixels[i] = 0xFF000000u | (i * 0x010203u);
    auto upload = ctx.makeUpload(pixels.data(), pixels.size() * 4);
    auto first = ctx.makeTexture2D(w, h, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE);
    auto second = ctx.makeTexture2D(w, h, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE);
    auto third = ctx.makeTexture2D(w, h, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE);

    ctx.list->begin();
    RenderTextureBarrier toDest[] = {{first.get(), RenderTextureLayout::COPY_DEST},
                                     {second.get(), RenderTextureLayout::COPY_DEST},
                                     {third.get(), RenderTextureLayout::COPY_DEST}};
    // A texture must be in the copy-destination layout before a copy writes to it, so all three
    // are moved in one batch.
    ctx.list->barriers(RenderBarrierStage::COPY, nullptr, 0, toDest, 3);
    ctx.list->copyTextureRegion(
        RenderTextureCopyLocation::Subresource(first.get()),
        RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, w, h, 1, w));
    // The first texture now becomes a source. The barrier changes its layout and also makes the
    // upload finish before the two copies below read it.
    RenderTextureBarrier firstToSource{first.get(), RenderTextureLayout::COPY_SOURCE};
    ctx.list->barriers(RenderBarrierStage::COPY, nullptr, 0, &firstToSource, 1);
    ctx.list->copyTexture(second.get(), first.get());
    // A 2x2 box from (1,1) of the first texture to (5,2) of the third.
    const RenderBox box{1, 1, 0, 3, 3, 1};
    ctx.list->copyTextureRegion(RenderTextureCopyLocation::Subresource(third.get()),
                                RenderTextureCopyLocation::Subresource(first.get()), 5, 2, 0, &box);
    ctx.list->end();
    ctx.submitAndWait();

    EXPECT_EQ(ctx.readPixels(first.get(), w, h), pixels);
    EXPECT_EQ(ctx.readPixels(second.get(), w, h), pixels);
    const auto boxed = ctx.readPixels(third.get(), w, h);
    // The box covers x and y from 1 up to but not including 3. Its corner (1,1), source pixel 9,
    // lands at (5,2), pixel 21; the opposite corner (2,2), pixel 18, lands at (6,3), pixel 30.
    // Pixels outside the box were never written, so they are not compared.
    EXPECT_EQ(boxed[2 * w + 5], pixels[1 * w + 1]);
    EXPECT_EQ(boxed[3 * w + 6], pixels[2 * w + 2]);
}

TEST_F(VulkanDeviceTest, SemaphoreOrdersTwoSubmissionsAndFenceIsReusable) {
    const uint32_t value = 0xA5A5F00Du;
    auto upload = ctx.makeUpload(&value, 4);
    auto middle = ctx.makeBuffer(4, RenderHeapType::DEFAULT);
    auto readback = ctx.makeBuffer(4, RenderHeapType::READBACK);
    auto copyQueue = ctx.device->createCommandQueue(RenderCommandListType::COPY);
    auto first = copyQueue->createCommandList();
    auto second = ctx.queue->createCommandList();
    auto semaphore = ctx.device->createCommandSemaphore();

    // The second round shows that lists, semaphore and fence can all be used again. Recording anew
    // is allowed because the fence wait covers the second list, which itself waited for the first.
    for (int round = 0; round < 2; round++) {
        first->begin();
        first->copyBuffer(middle.get(), upload.get());
        first->end();
        second->begin();
        second->copyBuffer(readback.get(), middle.get());
        second->end();
        const RenderCommandList* firstLists[] = {first.get()};
        const RenderCommandList* secondLists[] = {second.get()};
        RenderCommandSemaphore* semaphores[] = {semaphore.get()};
        // The signalling submission comes first, and the next call waits on the same semaphore.
        // Without that link the second list could read the middle buffer before it is filled. The
        // wait also returns the semaphore to unsignalled, so the next round can signal it again.
        copyQueue->executeCommandLists(firstLists, 1, nullptr, 0, semaphores, 1, nullptr);
        ctx.queue->executeCommandLists(secondLists, 1, semaphores, 1, nullptr, 0, ctx.fence.get());
        ctx.queue->waitForCommandFence(ctx.fence.get());
        const VkFence fence = static_cast<VulkanCommandFence*>(ctx.fence.get())->vk;
        EXPECT_EQ(vkGetFenceStatus(ctx.vulkanDevice()->vk, fence), VK_NOT_READY) << "waiting resets the fence";
        // Starts at a value different from the expected one, so a copy that never happened is
        // noticed.
        uint32_t seen = 0;
        memcpy(&seen, readback->map(), 4);
        readback->unmap();
        EXPECT_EQ(seen, value);
    }

    // A submission without lists still signals the fence once earlier work is done.
    ctx.queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, ctx.fence.get());
    ctx.queue->waitForCommandFence(ctx.fence.get());
}

TEST_F(VulkanDeviceTest, TimestampsAreOrderedNanoseconds) {
    auto pool = ctx.device->createQueryPool(2);
    ASSERT_EQ(pool->getCount(), 2u);
    auto target = ctx.makeBuffer(1 << 20, RenderHeapType::DEFAULT);
    auto source = ctx.makeBuffer(1 << 20, RenderHeapType::DEFAULT);
    ctx.list->begin();
    // Vulkan requires queries to be reset before they are written, so the reset is recorded ahead
    // of the first timestamp.
    ctx.list->resetQueryPool(pool.get(), 0, 2);
    ctx.list->writeTimestamp(pool.get(), 0);
    // A 1 MiB copy gives the GPU some work between the two timestamps. Its contents do not matter.
    ctx.list->copyBuffer(target.get(), source.get());
    ctx.list->writeTimestamp(pool.get(), 1);
    ctx.list->end();
    ctx.submitAndWait();
    // Fetches the results from the GPU. It comes after the wait, because the timestamps do not
    // exist until the list has run.
    pool->queryResults();
    EXPECT_GT(pool->getResults()[0], 0u);
    // Equality is allowed, since a coarse clock can return the same value twice.
    EXPECT_GE(pool->getResults()[1], pool->getResults()[0]);

    uint64_t ticks[2] = {1001, 1ull << 60};
    convertTimestampsToNanoseconds(ticks, 2, 0.5f);
    // 1001 * 0.5 is 500.5, and the fraction is dropped.
    EXPECT_EQ(ticks[0], 500u);
    EXPECT_EQ(ticks[1], 1ull << 59) << "the product is formed without overflow";
    uint64_t same = 123456789;
    convertTimestampsToNanoseconds(&same, 1, 1.0f);
    // With a period of 1 the ticks must come back unchanged. This number needs more bits than a
    // float holds, so a detour through float would alter it.
    EXPECT_EQ(same, 123456789u);
}

TEST_F(VulkanDeviceTest, DescriptorIndicesMapOntoBindingsAndAreBoundsChecked) {
    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = samplerDesc.magFilter = RenderFilter::LINEAR;
    samplerDesc.mipmapMode = RenderMipmapMode::LINEAR;
    samplerDesc.addressU = samplerDesc.addressV = samplerDesc.addressW = RenderTextureAddressMode::CLAMP;
    samplerDesc.maxAnisotropy = 16;
    samplerDesc.borderColor = RenderBorderColor::OPAQUE_BLACK;
    samplerDesc.maxLOD = 16.0f;
    auto sampler = ctx.device->createSampler(samplerDesc);
    // Immutable samplers become part of the set layout, so no setSampler call follows for index 5.
    // The sampler is declared before the set and therefore outlives it.
    const RenderSampler* immutable[] = {sampler.get()};
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 4, 1, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 5, immutable},
    };
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 3;
    auto set = ctx.device->createDescriptorSet(desc);
    const auto* vulkanSet = static_cast<const VulkanDescriptorSet*>(set.get());
    ASSERT_NE(vulkanSet->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanSet->setLayout->setBindings.size(), 3u);
    // Two tables of six entries turn a flat index into a binding and an array element. Index 3 has
    // base 1 and binding 1, so it addresses element 3 - 1 = 2 of the texture array.
    EXPECT_EQ(vulkanSet->setLayout->descriptorIndexBases, (std::vector<uint32_t>{0, 1, 1, 1, 1, 5}));
    EXPECT_EQ(vulkanSet->setLayout->descriptorBindingIndices, (std::vector<uint32_t>{0, 1, 1, 1, 1, 2}));

    auto constants = ctx.makeBuffer(64, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);
    auto texture = ctx.makeTexture2D(4, 4, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE);
    set->setBuffer(0, constants.get());
    set->setTexture(3, texture.get(), RenderTextureLayout::SHADER_READ);
    set->setTexture(1, nullptr, RenderTextureLayout::SHADER_READ);  // a null object writes nothing

    testing::internal::CaptureStderr();
    set->setTexture(6, texture.get(), RenderTextureLayout::SHADER_READ);
    // The largest 32-bit index: a check that computed index + 1 would wrap to 0 and let it
    // through.
    set->setBuffer(0xFFFFFFFFu, constants.get());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Descriptor index 6 is outside the set's 6 descriptors."), std::string::npos) << err;
    EXPECT_NE(err.find("Descriptor index 4294967295"), std::string::npos) << err;
}

TEST_F(VulkanDeviceTest, BoundlessRangeWithoutDescriptorIndexingBecomesAFixedArray) {
    // The expectations below hold only without this feature, so the test stops early if the device
    // has it.
    ASSERT_FALSE(ctx.device->getCapabilities().descriptorIndexing);
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 64, 1, nullptr},
    };
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 2;
    desc.lastRangeIsBoundless = true;
    desc.boundlessRangeSize = 5;
    auto set = ctx.device->createDescriptorSet(desc);
    const auto* vulkanSet = static_cast<const VulkanDescriptorSet*>(set.get());
    ASSERT_NE(vulkanSet->vk, VK_NULL_HANDLE);
    // Without descriptor indexing, the range keeps its declared 64 entries and the boundless size
    // of 5 is ignored: 1 + 64 = 65.
    EXPECT_EQ(vulkanSet->setLayout->descriptorIndexBases.size(), 65u);
    EXPECT_EQ(vulkanSet->setLayout->usableDescriptorCount, 65u);
    auto texture = ctx.makeTexture2D(4, 4, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE);
    // Index 64 is the last usable one and is written before capture starts; 65 is the first to be
    // refused.
    set->setTexture(64, texture.get(), RenderTextureLayout::SHADER_READ);
    testing::internal::CaptureStderr();
    set->setTexture(65, texture.get(), RenderTextureLayout::SHADER_READ);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Descriptor index 65 is outside the set's 65 descriptors."), std::string::npos) << err;
}

TEST_F(VulkanDeviceTest, UploadPoolGivesMappableBuffers) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true;
    auto pool = ctx.device->createPool(poolDesc);
    ASSERT_NE(static_cast<VulkanPool*>(pool.get())->vk, nullptr);
    RenderBufferDesc desc;
    desc.size = 4096;
    // The buffer asks for the same heap type as its pool, which decides whether its memory can be
    // mapped.
    desc.heapType = RenderHeapType::UPLOAD;
    auto buffer = pool->createBuffer(desc);
    void* mapped = buffer->map();
    ASSERT_NE(mapped, nullptr);
    // Writes the full size, so the mapping has to cover the whole buffer and not just its start.
    memset(mapped, 0x5A, 4096);
    buffer->unmap();
}

// Builds properties for the choice tests. The other fields are zero, and snprintf cuts a long name
// to the array size while keeping its terminator.
VkPhysicalDeviceProperties deviceProperties(VkPhysicalDeviceType type, const char* name) {
    VkPhysicalDeviceProperties properties{};
    properties.deviceType = type;
    snprintf(properties.deviceName, sizeof(properties.deviceName), "%s", name);
    return properties;
}

TEST(VulkanDeviceChoice, RanksByTypeAndHonoursThePreferredName) {
    const auto integrated = deviceProperties(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, "Integrated");
    const auto discrete = deviceProperties(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "Discrete");
    const auto discrete2 = deviceProperties(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "Discrete 2");
    const auto cpu = deviceProperties(VK_PHYSICAL_DEVICE_TYPE_CPU, "Software");
    const auto other = deviceProperties(VK_PHYSICAL_DEVICE_TYPE_OTHER, "Other");
    const auto invalid = deviceProperties(static_cast<VkPhysicalDeviceType>(7), "Invalid");
    // The result is an index into the list, not a score. Discrete beats integrated in either
    // order, so the answer follows the device and not its position.
    EXPECT_EQ(VulkanDevice::choosePhysicalDevice({integrated, discrete}, ""), 1);
    EXPECT_EQ(VulkanDevice::choosePhysicalDevice({discrete, integrated}, ""), 0);
    // A matching name overrides the ranking by type.
    EXPECT_EQ(VulkanDevice::choosePhysicalDevice({discrete, integrated}, "Integrated"), 1);
    // On equal rank the earlier device is kept.
    EXPECT_EQ(VulkanDevice::choosePhysicalDevice({discrete, discrete2}, ""), 0);
    EXPECT_EQ(VulkanDevice::choosePhysicalDevice({cpu, integrated}, ""), 1);
    // A device of type OTHER is not picked by rank, so the result is -1, but it can be picked by
    // name, as the next line shows. A type outside the known range is refused even when its name
    // matches.
    EXPECT_EQ(VulkanDevice::choosePhysicalDevice({other}, ""), -1);
    EXPECT_EQ(VulkanDevice::choosePhysicalDevice({cpu, other}, "Other"), 1);
    EXPECT_EQ(VulkanDevice::choosePhysicalDevice({invalid}, "Invalid"), -1);
    EXPECT_EQ(VulkanDevice::choosePhysicalDevice({}, ""), -1);
}

TEST(VulkanDeviceChoice, QueueFamiliesPreferTheMostSpecialised) {
    const VkQueueFlags all = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    const VkQueueFlags computeOnly = VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    std::vector<VkQueueFamilyProperties> families(3);
    // This family can do everything and more, so it qualifies for each kind of queue asked for
    // below.
    families[0].queueFlags = all | VK_QUEUE_SPARSE_BINDING_BIT;
    families[0].queueCount = 16;
    families[1].queueFlags = computeOnly;
    families[1].queueCount = 2;
    families[2].queueFlags = VK_QUEUE_TRANSFER_BIT;
    families[2].queueCount = 1;
    std::vector<bool> used(3, false);
    EXPECT_EQ(VulkanDevice::chooseQueueFamily(families, all, used), 0u);
    // Families 0 and 1 both offer compute, and family 1 wins because it has fewer capabilities
    // beyond those asked for. Transfer goes to family 2 for the same reason.
    EXPECT_EQ(VulkanDevice::chooseQueueFamily(families, computeOnly, used), 1u);
    EXPECT_EQ(VulkanDevice::chooseQueueFamily(families, VK_QUEUE_TRANSFER_BIT, used), 2u);

    // Two equal compute families: the one not yet used by another kind wins.
    families[2].queueFlags = computeOnly;
    std::vector<bool> usedTwice = {false, true, false};
    EXPECT_EQ(VulkanDevice::chooseQueueFamily(families, computeOnly, usedTwice), 2u);
    // Nothing qualifies: family 0.
    std::vector<bool> none(3, false);
    // The fallback looks just like a real match on family 0, so the result alone cannot tell a
    // caller that nothing qualified.
    EXPECT_EQ(VulkanDevice::chooseQueueFamily(families, VK_QUEUE_VIDEO_DECODE_BIT_KHR, none), 0u);
}

TEST(VulkanSwapChainImageCount, ZeroMaximumMeansNoLimit) {
    // The arguments are the wanted count, the surface's minimum and its maximum. Vulkan reports a
    // maximum of 0 when there is no upper limit, so 3 passes unchanged here instead of being cut
    // down.
    EXPECT_EQ(VulkanSwapChain::clampImageCount(3, 2, 0), 3u);
    EXPECT_EQ(VulkanSwapChain::clampImageCount(1, 2, 0), 2u);
    EXPECT_EQ(VulkanSwapChain::clampImageCount(5, 2, 3), 3u);
    // When the limits contradict each other the minimum wins: 2 wanted, at least 3, at most 1
    // gives 3.
    EXPECT_EQ(VulkanSwapChain::clampImageCount(2, 3, 1), 3u);
}

TEST(VulkanRaytracing, UnsupportedDeviceReportsAndCreatesNothing) {
    VulkanContext ctx;
    ASSERT_TRUE(ctx.open());
    ASSERT_FALSE(ctx.device->getCapabilities().raytracing);
    // Starts after the context is open, so messages from device creation stay out of the captured
    // text.
    testing::internal::CaptureStderr();
    RenderAccelerationStructureDesc desc;
    desc.type = RenderAccelerationStructureType::BOTTOM_LEVEL;
    desc.size = 256;
    auto structure = ctx.device->createAccelerationStructure(desc);
    RenderBottomLevelASBuildInfo info;
    ctx.device->fillBottomLevelASBuildInfo(info, nullptr, 0, false, false);
    auto pipeline = ctx.device->createRaytracingPipeline(RenderRaytracingPipelineDesc(), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // Creation still returns objects; the failure shows in their null native handles. Callers
    // cannot detect it by testing the pointer for null.
    EXPECT_EQ(static_cast<VulkanAccelerationStructure*>(structure.get())->vk, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanRaytracingPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);
    EXPECT_NE(err.find("Ray tracing is not supported by this device."), std::string::npos);
}

TEST(VulkanOverlayResult, OnlyFailuresPrintTheirCode) {
    testing::internal::CaptureStderr();
    reportOverlayVulkanResult(0);
    // Negative codes are printed as unsigned 32-bit hexadecimal, so -4 becomes 0xFFFFFFFC.
    reportOverlayVulkanResult(-4);
    // The whole output is compared, which also proves that the call with 0 printed nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ImGui Vulkan Backend failed with error code 0xFFFFFFFC.\n");
}

}  // namespace
}  // namespace glimra

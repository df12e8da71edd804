// Drawing, clearing, resolving and computing on the software Vulkan device, read back pixel by
// pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "render/rhi/vulkan/tests/vulkan_test_support.h"

#include "spirv/fill.comp.h"
#include "spirv/solid.frag.h"
#include "spirv/triangle.vert.h"

namespace glimra {
namespace {

using testkit::rgba;
using testkit::VulkanContext;

// Checks drawing, clearing, multisample resolve, 8-bit indices and compute by running small
// command lists and comparing the results with exact expected values. The fixture opens a context
// and supplies the recording and checking of one red triangle, which several tests share with
// different targets, pipelines and index buffers. FillCompute does the same for a dispatch whose
// output follows a simple formula. Tests record between begin and end, submit and wait, and only
// then read pixels or mapped buffers. WideningDevice temporarily swaps the context's device, so
// objects made after it belong to the second device.
constexpr uint32_t kSize = 8;
// This and kRed must agree with the clear colour and the push constants in recordTriangle, because
// pixels are compared for exact equality.
constexpr uint32_t kClear = rgba(0, 0, 0, 255);
constexpr uint32_t kRed = rgba(255, 0, 0, 255);

// A pipeline that draws 2-D positions from slot 0 in one solid colour given as push constants.
struct SolidPipeline {
    // The sample count has to equal that of the texture drawn to, as Vulkan requires pipeline and
    // attachment to match.
    SolidPipeline(RenderDevice* device, uint32_t samples,
                  RenderPrimitiveTopology topology = RenderPrimitiveTopology::TRIANGLE_LIST) {
        vertexShader = device->createShader(kTriangleVert, sizeof(kTriangleVert), "main", RenderShaderFormat::SPIRV);
        pixelShader = device->createShader(kSolidFrag, sizeof(kSolidFrag), "main", RenderShaderFormat::SPIRV);
        RenderPushConstantRange range;
        range.size = 16;
        range.stageFlags = RenderShaderStageFlag::PIXEL;
        RenderPipelineLayoutDesc layoutDesc;
        layoutDesc.pushConstantRanges = &range;
        layoutDesc.pushConstantRangesCount = 1;
        layout = device->createPipelineLayout(layoutDesc);
        // The stride of 8 bytes is one pair of floats. The slot is kept as a member because
        // recordTriangle passes it again when it binds the vertex buffer.
        slot = {0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
        element = {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = pixelShader.get();
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        desc.multisampling.sampleCount = samples;
        desc.primitiveTopology = topology;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = &element;
        desc.inputElementsCount = 1;
        pipeline = device->createGraphicsPipeline(desc);
    }
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderPipeline> pipeline;
    RenderInputSlot slot;
    RenderInputElement element;
};

// The upper-left half of the target: pixels with x + y < 7 are inside, x + y > 7 outside.
const float kTriangle[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 0.5f, 0.5f};

class VulkanRenderingTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes the framework skip the test body, so tests can use ctx
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(ctx.open()); }

    // Records: target to COLOR_WRITE, clear to black, draw the triangle in red.
    void recordTriangle(RenderCommandList* list, RenderTexture* target, SolidPipeline& solid, RenderBuffer* vertices,
                        const RenderIndexBufferView* indices) {
        RenderTextureBarrier barrier{target, RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        const RenderTexture* attachments[] = {target};
        RenderFramebufferDesc fbDesc;
        fbDesc.colorAttachments = attachments;
        fbDesc.colorAttachmentsCount = 1;
        // The recorded commands refer to this framebuffer until the submission has finished, so it
        // is held by the fixture and not by a local. A second call replaces it, which means
        // calling this at most once per submission.
        framebuffer = ctx.device->createFramebuffer(fbDesc);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
        list->setPipeline(solid.pipeline.get());
        list->setGraphicsPipelineLayout(solid.layout.get());
        const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        list->setGraphicsPushConstants(0, red);
        const RenderViewport viewport{0, 0, float(kSize), float(kSize), 0, 1};
        const RenderRect scissor{0, 0, int32_t(kSize), int32_t(kSize)};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        // The view spans four vertices, 32 bytes. The plain draw uses the first three; the fourth
        // is there for the degenerate end of the indexed strip.
        const RenderVertexBufferView view{{vertices, 0}, sizeof(kTriangle)};
        list->setVertexBuffers(0, &view, 1, &solid.slot);
        if (indices != nullptr) {
            list->setIndexBuffer(indices);
            // The size of the view in bytes is used as the index count, which holds only because
            // these indices are one byte each. A 16-bit view would ask for twice as many indices
            // as it has.
            list->drawIndexedInstanced(indices->size, 1, 0, 0, 0);
        } else {
            list->drawInstanced(3, 1, 0, 0);
        }
    }

    void expectTriangle(const std::vector<uint32_t>& pixels) {
        for (uint32_t y = 0; y < kSize; y++) {
            for (uint32_t x = 0; x < kSize; x++) {
                // A pixel's centre lies at (x + 0.5) / 4 - 1 on each axis, and the long edge runs
                // where the two coordinates add up to 0. Pixel 3,3 gives -0.25 and is inside, 4,4
                // gives 0.25 and is outside, and 3,4 gives exactly 0, where coverage depends on
                // tie-breaking.
                if (x + y == 7) continue;  // on the edge
                EXPECT_EQ(pixels[y * kSize + x], x + y < 7 ? kRed : kClear) << "pixel " << x << "," << y;
            }
        }
    }

    // The context is declared before the framebuffer, so the framebuffer is destroyed first, while
    // its device still exists.
    VulkanContext ctx;
    std::unique_ptr<RenderFramebuffer> framebuffer;
};

// The plainest path through the fixture, with one sample, no indices and no compute. When it
// fails, failures in the other triangle tests probably share its cause.
TEST_F(VulkanRenderingTest, TriangleIsReadBackPixelByPixel) {
    SolidPipeline solid(ctx.device.get(), 1);
    auto vertices = ctx.makeUpload(kTriangle, sizeof(kTriangle), RenderBufferFlag::VERTEX);
    auto target = ctx.makeTexture2D(kSize, kSize, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    ctx.list->begin();
    recordTriangle(ctx.list.get(), target.get(), solid, vertices.get(), nullptr);
    ctx.list->end();
    ctx.submitAndWait();
    EXPECT_EQ(framebuffer->getWidth(), kSize);
    expectTriangle(ctx.readPixels(target.get(), kSize, kSize));
}

TEST_F(VulkanRenderingTest, SubRectangleClearTouchesOnlyItsRectangle) {
    auto target = ctx.makeTexture2D(kSize, kSize, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    auto fb = ctx.device->createFramebuffer(fbDesc);
    ctx.list->begin();
    RenderTextureBarrier barrier{target.get(), RenderTextureLayout::COLOR_WRITE};
    ctx.list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    ctx.list->setFramebuffer(fb.get());
    // The whole target is made blue first, so a pixel the second clear wrongly misses or wrongly
    // touches shows up as the other colour.
    ctx.list->clearColor(0, RenderColor{0.0f, 0.0f, 1.0f, 1.0f});
    // Rectangles are left, top, right, bottom, with right and bottom excluded. The first covers x
    // 2 to 4 and y 2 to 5, 12 pixels; the second is the single corner pixel 7,0, which catches
    // errors of one at the border.
    const RenderRect rects[] = {{2, 2, 5, 6}, {7, 0, 8, 1}};
    ctx.list->clearColor(0, RenderColor{0.0f, 1.0f, 0.0f, 1.0f}, rects, 2);
    ctx.list->end();
    ctx.submitAndWait();
    const auto pixels = ctx.readPixels(target.get(), kSize, kSize);
    for (uint32_t y = 0; y < kSize; y++) {
        for (uint32_t x = 0; x < kSize; x++) {
            const bool inside = (x >= 2 && x < 5 && y >= 2 && y < 6) || (x == 7 && y == 0);
            EXPECT_EQ(pixels[y * kSize + x], inside ? rgba(0, 255, 0, 255) : rgba(0, 0, 255, 255))
                << x << "," << y;
        }
    }
}

TEST_F(VulkanRenderingTest, FourSampleTargetResolvesByAveraging) {
    ASSERT_TRUE(ctx.device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCount::COUNT_4);
    SolidPipeline solid(ctx.device.get(), 4);
    auto vertices = ctx.makeUpload(kTriangle, sizeof(kTriangle), RenderBufferFlag::VERTEX);
    auto msaa = ctx.makeTexture2D(kSize, kSize, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 4);
    auto resolved = ctx.makeTexture2D(kSize, kSize, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE);
    ctx.list->begin();
    recordTriangle(ctx.list.get(), msaa.get(), solid, vertices.get(), nullptr);
    // Both textures change layout in one call before the resolve: the multisampled one leaves
    // COLOR_WRITE and the single-sample one gets its first layout. The stage is COPY because a
    // resolve is a transfer operation in Vulkan.
    const RenderTextureBarrier barriers[] = {{msaa.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                             {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
    ctx.list->barriers(RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
    ctx.list->resolveTexture(resolved.get(), msaa.get());
    ctx.list->end();
    ctx.submitAndWait();
    const auto pixels = ctx.readPixels(resolved.get(), kSize, kSize);
    // The same check works after averaging because the long edge only touches the corners of
    // pixels with x + y equal to 6 or 8. Their samples are all on one side, so the average is
    // still pure red or pure black.
    expectTriangle(pixels);
    // Edge pixels are partly covered: their red lies strictly between the two colours.
    uint32_t blended = 0;
    for (uint32_t x = 0; x < kSize; x++) {
        // Walks the diagonal from 0,7 to 7,0 and takes the low byte, which is red. A pixel with
        // two of its four samples covered averages to about 128. One such pixel is enough, so the
        // test does not depend on exact sample positions.
        const uint32_t red = pixels[(7 - x) * kSize + x] & 0xFF;
        if (red > 0 && red < 255) blended++;
    }
    EXPECT_GT(blended, 0u);
}

// The fill shader with its layout, a descriptor set over three output buffers and a constant
// buffer holding the multiplier 3; the shader adds its specialisation constant 5.
struct FillCompute {
    // Deliberately not a multiple of the group size of 64, so the dispatch has to round up. Its
    // address is also passed as the push constant.
    static constexpr uint32_t kCount = 100;

    FillCompute(VulkanContext& ctx) {
        shader = ctx.device->createShader(kFillComp, sizeof(kFillComp), "main", RenderShaderFormat::SPIRV);
        // Descriptor 0 is the constant buffer and descriptors 1 to 3 are the outputs, the same
        // numbering the setBuffer calls below use.
        ranges[0] = {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr};
        ranges[1] = {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 3, 1, nullptr};
        // The description points into this object's own ranges array, so a FillCompute must stay
        // where it was built; a moved one would still point at the old array.
        setDesc.descriptorRanges = ranges;
        setDesc.descriptorRangesCount = 2;
        pushRange.size = 4;
        pushRange.stageFlags = RenderShaderStageFlag::COMPUTE;
        RenderPipelineLayoutDesc layoutDesc;
        layoutDesc.pushConstantRanges = &pushRange;
        layoutDesc.pushConstantRangesCount = 1;
        layoutDesc.descriptorSetDescs = &setDesc;
        layoutDesc.descriptorSetDescsCount = 1;
        layout = ctx.device->createPipelineLayout(layoutDesc);
        const RenderSpecConstant add{0, 5};
        RenderComputePipelineDesc pipelineDesc;
        pipelineDesc.pipelineLayout = layout.get();
        pipelineDesc.computeShader = shader.get();
        pipelineDesc.specConstants = &add;
        pipelineDesc.specConstantsCount = 1;
        // Must stay equal to the 64 used to round up the group count when dispatching.
        pipelineDesc.threadGroupSizeX = 64;
        pipeline = ctx.device->createComputePipeline(pipelineDesc);

        const uint32_t multiplier[4] = {3, 0, 0, 0};
        constants = ctx.makeUpload(multiplier, sizeof(multiplier), RenderBufferFlag::CONSTANT);
        set = ctx.device->createDescriptorSet(setDesc);
        set->setBuffer(0, constants.get());
        for (uint32_t i = 0; i < 3; i++) {
            outputs[i] = ctx.makeBuffer(kCount * 4, RenderHeapType::READBACK, RenderBufferFlag::STORAGE);
            // Zeroing gives untouched buffers a known content. The smallest value the shader
            // should write is 5, so zero cannot pass for a result.
            memset(outputs[i]->map(), 0, kCount * 4);
            outputs[i]->unmap();
            set->setBuffer(1 + i, outputs[i].get());
        }
    }

    // Binding is separate from dispatching so that a test can record other work between the two
    // and see whether the bindings survive it.
    void bind(RenderCommandList* list) {
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set.get(), 0);
        list->setComputePushConstants(0, &kCount);
    }

    void dispatch(RenderCommandList* list) {
        // Rounds up to whole groups: (100 + 63) / 64 is 2, while plain division would give 1 and
        // leave elements 64 to 99 unwritten.
        list->dispatch((kCount + 63) / 64, 1, 1);
        // Makes the shader's writes visible to later reads. Only the third output is named because
        // it is the only one the shader is expected to write.
        const RenderBufferBarrier barrier{outputs[2].get(), RenderBufferAccessBit::READ};
        list->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
    }

    // Call this only after the submission has been waited for, since it reads the mapped memory
    // directly. Element 10, for example, must hold 10 * 3 + 5 = 35, which needs the constant
    // buffer, the specialisation constant and the binding to be right together.
    void expectWritten() {
        const auto* written = static_cast<const uint32_t*>(outputs[2]->map());
        for (uint32_t i = 0; i < kCount; i++) {
            ASSERT_EQ(written[i], i * 3 + 5) << i;
        }
        outputs[2]->unmap();
        for (uint32_t b = 0; b < 2; b++) {
            const auto* untouched = static_cast<const uint32_t*>(outputs[b]->map());
            // Had the write gone to the wrong buffer of the range, element 1 would hold 1 * 3 + 5
            // = 8 instead of zero.
            EXPECT_EQ(untouched[1], 0u);
            outputs[b]->unmap();
        }
    }

    std::unique_ptr<RenderShader> shader;
    RenderDescriptorRange ranges[2];
    RenderDescriptorSetDesc setDesc;
    RenderPushConstantRange pushRange;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderPipeline> pipeline;
    std::unique_ptr<RenderBuffer> constants;
    std::unique_ptr<RenderDescriptorSet> set;
    std::unique_ptr<RenderBuffer> outputs[3];
};

// A second device on the same interface without VK_EXT_index_type_uint8, so that 8-bit index
// buffers are widened to 16 bits before drawing.
struct WideningDevice {
    explicit WideningDevice(VulkanContext& ctx) : context(ctx) {
        auto device = std::make_unique<VulkanDevice>(static_cast<VulkanInterface*>(ctx.renderInterface.get()), "", false);
        // Read before the device is moved into the context, after which the local pointer is
        // empty.
        supported = static_cast<VulkanDevice*>(device.get())->uint8IndicesSupported;
        // The interface stays in the context because both devices are created from it. Anything
        // made through the context before this point still belongs to the first device and must
        // not be mixed with the new objects.
        saved.device = std::move(ctx.device);
        saved.queue = std::move(ctx.queue);
        saved.list = std::move(ctx.list);
        saved.fence = std::move(ctx.fence);
        ctx.device = std::move(device);
        ctx.queue = ctx.device->createCommandQueue(RenderCommandListType::DIRECT);
        ctx.list = ctx.queue->createCommandList();
        ctx.fence = ctx.device->createCommandFence();
    }
    // Fence, list and queue go first, because assigning the saved device destroys the second one
    // and they must not outlive it. For the same reason, resources made from the second device
    // have to be released before this runs, which declaring them after the WideningDevice ensures.
    ~WideningDevice() {
        context.fence.reset();
        context.list.reset();
        context.queue.reset();
        context.device = std::move(saved.device);
        context.queue = std::move(saved.queue);
        context.list = std::move(saved.list);
        context.fence = std::move(saved.fence);
    }
    VulkanContext& context;
    VulkanContext saved;
    bool supported = true;
};

// (native 8-bit indices, triangle strip with a restart index)
class VulkanIndexTest : public VulkanRenderingTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(VulkanIndexTest, EightBitIndicesDrawTheSameTriangle) {
    const auto [native, strip] = GetParam();
    std::unique_ptr<WideningDevice> widening;
    if (native) {
        // The native case needs the extension, so a device without it fails here instead of
        // passing through the widening path unnoticed.
        ASSERT_TRUE(ctx.vulkanDevice()->uint8IndicesSupported);
    } else {
        widening = std::make_unique<WideningDevice>(ctx);
        ASSERT_FALSE(widening->supported);
    }
    // Created after the possible swap of devices, so the pipeline belongs to whichever device will
    // run the list.
    SolidPipeline solid(ctx.device.get(), 1,
                        strip ? RenderPrimitiveTopology::TRIANGLE_STRIP : RenderPrimitiveTopology::TRIANGLE_LIST);
    auto vertices = ctx.makeUpload(kTriangle, sizeof(kTriangle), RenderBufferFlag::VERTEX);
    // Indices start at byte 3 of an odd-sized buffer. The strip restarts after the triangle and
    // ends with a degenerate one; read as index 255, the restart would draw garbage.
    const uint8_t listBytes[] = {9, 9, 9, 2, 0, 1, 9};
    // In 16-bit indices the restart value is 0xFFFF, so widening 0xFF to 0x00FF would turn the
    // restart into vertex 255. The leading nines name a vertex that does not exist, so ignoring
    // the byte offset would spoil the triangle too.
    const uint8_t stripBytes[] = {9, 9, 9, 2, 0, 1, 0xFF, 3, 3, 3};
    const uint8_t* bytes = strip ? stripBytes : listBytes;
    const uint32_t size = strip ? sizeof(stripBytes) : sizeof(listBytes);
    auto indices = ctx.makeUpload(bytes, size, RenderBufferFlag::INDEX);
    auto target = ctx.makeTexture2D(kSize, kSize, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    // Taking off the 3 leading bytes leaves 4 indices for the list and 7 for the strip. A list
    // draws whole triangles only, so its fourth index forms nothing.
    const RenderIndexBufferView view{{indices.get(), 3}, size - 3, RenderFormat::R8_UINT};
    ctx.list->begin();
    recordTriangle(ctx.list.get(), target.get(), solid, vertices.get(), &view);
    ctx.list->end();
    ctx.submitAndWait();
    expectTriangle(ctx.readPixels(target.get(), kSize, kSize));
    // The framebuffer belongs to the fixture and would outlive the second device, which is
    // destroyed with widening when this body ends.
    framebuffer.reset();
}

// Two booleans combine to four runs, so list and strip are both drawn with native and with widened
// indices.
INSTANTIATE_TEST_SUITE_P(NativeAndWidened, VulkanIndexTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

TEST_F(VulkanRenderingTest, WideningLeavesTheComputeBindingsInPlace) {
    WideningDevice widening(ctx);
    // Built after the swap so that it belongs to the second device, and therefore also destroyed
    // before the first one is put back.
    FillCompute fill(ctx);
    const uint8_t bytes[] = {0, 1, 2};
    auto indices = ctx.makeUpload(bytes, sizeof(bytes), RenderBufferFlag::INDEX);
    const RenderIndexBufferView view{{indices.get(), 0}, 3, RenderFormat::R8_UINT};
    ctx.list->begin();
    // Nothing is bound again before the dispatch. If the widening pass left its own pipeline,
    // descriptor set or push constants in place, the expected values would not appear in the third
    // output.
    fill.bind(ctx.list.get());
    ctx.list->setIndexBuffer(&view);  // runs the widening pass on the compute bind point
    fill.dispatch(ctx.list.get());
    ctx.list->end();
    ctx.submitAndWait();
    fill.expectWritten();
}

// Runs the dispatch with nothing recorded around it, as a baseline for the tests that put widening
// or drawing next to the same compute work.
TEST_F(VulkanRenderingTest, ComputeDispatchWritesTheBufferItsDescriptorNames) {
    FillCompute fill(ctx);
    ASSERT_TRUE(static_cast<VulkanComputePipeline*>(fill.pipeline.get())->vk != VK_NULL_HANDLE);
    ctx.list->begin();
    fill.bind(ctx.list.get());
    fill.dispatch(ctx.list.get());
    ctx.list->end();
    ctx.submitAndWait();
    fill.expectWritten();
}

TEST_F(VulkanRenderingTest, DispatchAfterDrawingClosesTheRenderPassAndTheNextDrawReopensIt) {
    SolidPipeline solid(ctx.device.get(), 1);
    FillCompute fill(ctx);
    auto vertices = ctx.makeUpload(kTriangle, sizeof(kTriangle), RenderBufferFlag::VERTEX);
    auto target = ctx.makeTexture2D(kSize, kSize, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    // The concrete type is needed to look at activeRenderPass between commands.
    auto* list = static_cast<VulkanCommandList*>(ctx.list.get());
    list->begin();
    recordTriangle(list, target.get(), solid, vertices.get(), nullptr);
    ASSERT_TRUE(list->activeRenderPass != VK_NULL_HANDLE);
    fill.bind(list);
    // The list's own dispatch is called because the one in FillCompute also records a barrier,
    // which would come before the check below.
    list->dispatch((FillCompute::kCount + 63) / 64, 1, 1);  // no barrier in between: a dispatch may not run in a render pass
    EXPECT_TRUE(list->activeRenderPass == VK_NULL_HANDLE);
    // Nothing is bound again, since Vulkan keeps graphics and compute bindings apart. The draw
    // repeats the same red triangle, so the final image is unchanged as long as reopening the pass
    // keeps what was drawn before.
    list->drawInstanced(3, 1, 0, 0);
    EXPECT_TRUE(list->activeRenderPass != VK_NULL_HANDLE);
    const RenderBufferBarrier barrier{fill.outputs[2].get(), RenderBufferAccessBit::READ};
    list->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
    list->end();
    ctx.submitAndWait();
    fill.expectWritten();
    expectTriangle(ctx.readPixels(target.get(), kSize, kSize));
    framebuffer.reset();
}

TEST_F(VulkanRenderingTest, PushConstantsAndSetIndicesOutsideTheLayoutAreReported) {
    SolidPipeline solid(ctx.device.get(), 1);
    ctx.list->begin();
    ctx.list->setGraphicsPipelineLayout(solid.layout.get());
    const float data[8] = {};
    testing::internal::CaptureStderr();
    // The layout has one range of 16 bytes and no descriptor sets, so each of the three calls
    // breaks one limit: range 1 does not exist, 8 + 16 = 24 bytes exceed 16, and set 0 does not
    // exist.
    ctx.list->setGraphicsPushConstants(1, data);
    ctx.list->setGraphicsPushConstants(0, data, 8, 16);
    auto set = ctx.device->createDescriptorSet(RenderDescriptorSetDesc());
    ctx.list->setGraphicsDescriptorSet(set.get(), 0);
    // Capture ends before the expectations, so their own failure output is not swallowed. The list
    // is closed but not submitted, because only the messages matter here.
    const std::string err = testing::internal::GetCapturedStderr();
    ctx.list->end();
    EXPECT_NE(err.find("Push-constant range 1 is not in the active pipeline layout."), std::string::npos) << err;
    EXPECT_NE(err.find("do not fit range 0"), std::string::npos) << err;
    EXPECT_NE(err.find("Descriptor set index 0 is not in the active pipeline layout."), std::string::npos) << err;
}

}  // namespace
}  // namespace glimra

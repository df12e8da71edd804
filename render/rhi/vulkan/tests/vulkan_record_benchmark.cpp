// Recording and submitting 10,000 draws with a change of pipeline and descriptor set at every
// draw, on the software Vulkan device. The "per_draw" counter is the processor time per draw.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "render/rhi/render_interface.h"

#include "spirv/solid.frag.h"
#include "spirv/triangle.vert.h"

namespace glimra {
namespace {

// Measures the processor cost of recording and submitting a long command list. A Scene builds the
// device, four pipelines, sixteen descriptor sets, one shared buffer and a small render target
// before timing starts. The timed loop then records one command list over these objects, submits
// it and waits on the fence with the clock stopped, because the same list is recorded again in the
// next iteration. The draw count feeds both the recording loop and the counter, so changing it
// keeps the cost per draw comparable.
constexpr uint32_t kDraws = 10000;

struct Scene {
    Scene() {
        // The last argument of zero leaves a value already set in the environment alone, so a
        // caller can pick another driver. This has to come before the interface is made, since the
        // Vulkan loader reads the variable while it looks for drivers.
        setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
        renderInterface = MakeVulkanInterface();
        // Either early return leaves device null, which is the one sign of failure the benchmark
        // looks at before it uses the other members.
        if (!renderInterface) return;
        device = renderInterface->createDevice("");
        if (!device) return;
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();

        vertexShader = device->createShader(kTriangleVert, sizeof(kTriangleVert), "main", RenderShaderFormat::SPIRV);
        pixelShader = device->createShader(kSolidFrag, sizeof(kSolidFrag), "main", RenderShaderFormat::SPIRV);
        const RenderDescriptorRange range{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr};
        RenderDescriptorSetDesc setDesc;
        setDesc.descriptorRanges = &range;
        setDesc.descriptorRangesCount = 1;
        RenderPushConstantRange push;
        push.size = 16;
        push.stageFlags = RenderShaderStageFlag::PIXEL;
        RenderPipelineLayoutDesc layoutDesc;
        layoutDesc.pushConstantRanges = &push;
        layoutDesc.pushConstantRangesCount = 1;
        layoutDesc.descriptorSetDescs = &setDesc;
        layoutDesc.descriptorSetDescsCount = 1;
        layout = device->createPipelineLayout(layoutDesc);

        const RenderInputSlot slot{0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
        const RenderInputElement element{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
        for (uint32_t i = 0; i < 4; i++) {
            RenderGraphicsPipelineDesc desc;
            desc.pipelineLayout = layout.get();
            desc.vertexShader = vertexShader.get();
            desc.pixelShader = pixelShader.get();
            desc.renderTargetCount = 1;
            desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
            // Bit 0 of i turns blending on and bit 1 turns back-face culling on, so the four
            // pipelines differ in state: 0 has neither, 1 blends, 2 culls and 3 does both.
            // Identical pipelines would make the change at each draw less meaningful.
            desc.renderTargetBlend[0].blendEnabled = (i & 1) != 0;
            desc.renderTargetBlend[0].srcBlend = RenderBlend::SRC_ALPHA;
            desc.renderTargetBlend[0].dstBlend = RenderBlend::INV_SRC_ALPHA;
            desc.renderTargetBlend[0].blendOp = RenderBlendOperation::ADD;
            desc.renderTargetBlend[0].srcBlendAlpha = RenderBlend::ONE;
            desc.renderTargetBlend[0].dstBlendAlpha = RenderBlend::ZERO;
            desc.renderTargetBlend[0].blendOpAlpha = RenderBlendOperation::ADD;
            desc.cullMode = (i & 2) != 0 ? RenderCullMode::BACK : RenderCullMode::NONE;
            desc.inputSlots = &slot;
            desc.inputSlotsCount = 1;
            desc.inputElements = &element;
            desc.inputElementsCount = 1;
            pipelines.push_back(device->createGraphicsPipeline(desc));
        }

        RenderBufferDesc bufferDesc;
        bufferDesc.size = 256 * 16;
        bufferDesc.heapType = RenderHeapType::UPLOAD;
        bufferDesc.flags = RenderBufferFlag::CONSTANT | RenderBufferFlag::VERTEX;
        buffer = device->createBuffer(bufferDesc);
        // Three x,y pairs make 24 bytes at the start of the buffer, the size given to the vertex
        // view later. The same buffer also backs the constant descriptor, hence its two usage
        // flags.
        const float triangle[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
        auto* mapped = static_cast<float*>(buffer->map());
        std::copy(std::begin(triangle), std::end(triangle), mapped);
        buffer->unmap();
        // The sets are separate objects over the same buffer, so switching between them changes
        // the binding but not the data behind it.
        for (uint32_t i = 0; i < 16; i++) {
            sets.push_back(device->createDescriptorSet(setDesc));
            sets.back()->setBuffer(0, buffer.get(), 256);
        }

        RenderTextureDesc targetDesc;
        targetDesc.dimension = RenderTextureDimension::TEXTURE_2D;
        targetDesc.width = targetDesc.height = 64;
        targetDesc.depth = targetDesc.mipLevels = targetDesc.arraySize = 1;
        targetDesc.format = RenderFormat::R8G8B8A8_UNORM;
        targetDesc.flags = RenderTextureFlag::RENDER_TARGET;
        target = device->createTexture(targetDesc);
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc fbDesc;
        fbDesc.colorAttachments = attachments;
        fbDesc.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(fbDesc);
    }

    // Members are destroyed in reverse order of declaration. The interface and device must stay
    // first so that they outlive what was created from them, and the framebuffer must stay after
    // the texture it attaches.
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::vector<std::unique_ptr<RenderPipeline>> pipelines;
    std::unique_ptr<RenderBuffer> buffer;
    std::vector<std::unique_ptr<RenderDescriptorSet>> sets;
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> framebuffer;
};

void RecordAndSubmitDraws(benchmark::State& state) {
    Scene scene;
    if (!scene.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const RenderViewport viewport{0, 0, 64, 64, 0, 1};
    const RenderRect scissor{0, 0, 64, 64};
    const RenderVertexBufferView vertexView{{scene.buffer.get(), 0}, 24};
    const float color[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    // The target stays in COLOR_WRITE once it has been moved there, so only the first iteration
    // records the barrier.
    bool layoutReady = false;
    for (auto _ : state) {
        scene.list->begin();
        if (!layoutReady) {
            RenderTextureBarrier barrier{scene.target.get(), RenderTextureLayout::COLOR_WRITE};
            scene.list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
            layoutReady = true;
        }
        scene.list->setFramebuffer(scene.framebuffer.get());
        scene.list->setViewports(&viewport, 1);
        scene.list->setScissors(&scissor, 1);
        scene.list->setGraphicsPipelineLayout(scene.layout.get());
        scene.list->setVertexBuffers(0, &vertexView, 1, nullptr);
        // The masks match the four pipelines and sixteen sets, so neighbouring draws differ in
        // both: draw 17 uses pipeline 1 and set 1, draw 18 uses pipeline 2 and set 2.
        for (uint32_t i = 0; i < kDraws; i++) {
            scene.list->setPipeline(scene.pipelines[i & 3].get());
            scene.list->setGraphicsDescriptorSet(scene.sets[i & 15].get(), 0);
            // Constants are pushed at every fourth draw, 2,500 times in a list of 10,000 draws,
            // and the draws in between reuse them.
            if ((i & 3) == 0) {
                scene.list->setGraphicsPushConstants(0, color);
            }
            scene.list->drawInstanced(3, 1, 0, 0);
        }
        scene.list->end();
        const RenderCommandList* lists[] = {scene.list.get()};
        scene.queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, scene.fence.get());
        // Submission is timed but the wait is not. The wait cannot be dropped, because begin()
        // must not reset a list the device is still executing.
        state.PauseTiming();
        scene.queue->waitForCommandFence(scene.fence.get());
        state.ResumeTiming();
    }
    // A rate divides the draws by the elapsed time, and inverting it gives seconds per draw. For
    // example, 100 iterations are 1,000,000 draws, and if they take 0.5 seconds the counter shows
    // 0.5 microseconds.
    state.counters["per_draw"] = benchmark::Counter(double(state.iterations()) * kDraws,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(RecordAndSubmitDraws)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glimra

BENCHMARK_MAIN();

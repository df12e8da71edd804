// The Vulkan command list: render passes begun lazily by draws and clears, barriers from the
// resources' remembered stages and layouts, copies and resolves derived from the textures.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "render/rhi/vulkan/vulkan_backend.h"

// Generated at build time from index_widening.comp; it needs <cstdint> first.
#include "index_widening_spirv.h"

namespace glimra {
namespace {

// setPushConstants intersects these masks with the flags of the range being pushed. It also
// compares the mask with kComputeStages and kGraphicsStages by equality to pick a shadow copy, so
// callers must pass these exact constants and not a subset of their bits.
constexpr VkShaderStageFlags kComputeStages = VK_SHADER_STAGE_COMPUTE_BIT;
// Widened indices follow a 16-byte head that holds the widening pass's parameters.
constexpr uint64_t kWidenedIndexOffset = 16;
constexpr VkShaderStageFlags kGraphicsStages = 0x1F;
constexpr VkShaderStageFlags kRaytracingStages = 0x3F00;

}  // namespace

// Several bits in stages add up, and with none of the three set the result is 0. Vulkan rejects an
// empty stage mask, so barriers() adds a top or bottom of pipe bit to what it gets from here.
VkPipelineStageFlags VulkanCommandList::stageMask(RenderBarrierStages stages, const RenderDeviceCapabilities& caps) {
    VkPipelineStageFlags mask = 0;
    if (stages & RenderBarrierStage::GRAPHICS) {
        mask |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        // Naming a stage whose device feature is absent is invalid in Vulkan, so the geometry bit
        // depends on the capability, as do the ray tracing bits below.
        if (caps.geometryShader) mask |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
    }
    if (stages & RenderBarrierStage::COMPUTE) {
        mask |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        // Ray tracing shaders and acceleration structure builds have no abstract stage of their
        // own here; they count as COMPUTE, so a COMPUTE barrier also orders them.
        if (caps.raytracing) {
            mask |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR |
                    VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
        }
    }
    if (stages & RenderBarrierStage::COPY) {
        // The host stage travels with transfers, so a resource marked COPY is also ordered against
        // reads and writes by the CPU.
        mask |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    }
    return mask;
}

namespace {

// copyTextureRegion rounds both the row length and the image height of a footprint with this one
// value.
uint32_t blockWidthOf(const VulkanTexture* texture) { return RenderFormatBlockWidth(texture->desc.format); }

}  // namespace

// The widening pipeline is made the first time an 8-bit index buffer meets a device without
// 8-bit index support.
const VulkanIndexWidening* VulkanDevice::indexWidening() {
    // Command lists recorded on different threads share one device, so the lock covers both the
    // made flag and the widening objects.
    std::lock_guard<std::mutex> lock(indexWideningMutex);
    // Creation is tried once. The flag is set before the first Vulkan call, so a failure is not
    // tried again on each index buffer; later calls are answered from the pipeline handle alone.
    if (wideningMade) {
        return widening.pipeline != VK_NULL_HANDLE ? &widening : nullptr;
    }
    wideningMade = true;
    // Binding 0 is the 8-bit source and binding 1 the widened output. widenIndices writes its
    // descriptors in the same order, and the shader has to agree with both.
    VkDescriptorSetLayoutBinding bindings[2] = {};
    for (uint32_t i = 0; i < 2; i++) {
        bindings[i].binding = i;
        bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    auto setInfo = vkStruct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    setInfo.bindingCount = 2;
    setInfo.pBindings = bindings;
    VkResult res = vkCreateDescriptorSetLayout(vk, &setInfo, nullptr, &widening.setLayout);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateDescriptorSetLayout", res);
        return nullptr;
    }
    auto layoutInfo = vkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &widening.setLayout;
    res = vkCreatePipelineLayout(vk, &layoutInfo, nullptr, &widening.pipelineLayout);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreatePipelineLayout", res);
        return nullptr;
    }
    auto moduleInfo = vkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // codeSize is counted in bytes although pCode points to 32-bit words. The sizeof is right only
    // while kIndexWideningSpirv is an array and not a pointer.
    moduleInfo.codeSize = sizeof(kIndexWideningSpirv);
    moduleInfo.pCode = kIndexWideningSpirv;
    VkShaderModule module = VK_NULL_HANDLE;
    res = vkCreateShaderModule(vk, &moduleInfo, nullptr, &module);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateShaderModule", res);
        return nullptr;
    }
    auto info = vkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage = vkStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    info.layout = widening.pipelineLayout;
    res = vkCreateComputePipelines(vk, VK_NULL_HANDLE, 1, &info, nullptr, &widening.pipeline);
    // A shader module is needed only while the pipeline is being created. Destroying it before the
    // result is checked covers success and failure with one call.
    vkDestroyShaderModule(vk, module, nullptr);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateComputePipelines", res);
        // The null handle is what makes later calls return nullptr through the wideningMade
        // branch.
        widening.pipeline = VK_NULL_HANDLE;
        return nullptr;
    }
    return &widening;
}

// Each list owns a pool with a single primary command buffer in it. The pool's queue family must
// be that of the queue the list is submitted to, hence the switch on the queue type. A constructor
// cannot return an error, so failures are printed and the failed handle is set to null.
VulkanCommandList::VulkanCommandList(VulkanCommandQueue* creatingQueue) : queue(creatingQueue) {
    VulkanDevice* device = queue->device;
    auto poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Without this flag the vkResetCommandBuffer call in begin() would be invalid, since buffers
    // could then be reset only together with their pool.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    switch (queue->type) {
        case RenderCommandListType::COMPUTE: poolInfo.queueFamilyIndex = device->computeQueueFamily; break;
        case RenderCommandListType::COPY: poolInfo.queueFamilyIndex = device->copyQueueFamily; break;
        default: poolInfo.queueFamilyIndex = device->directQueueFamily; break;
    }
    VkResult res = vkCreateCommandPool(device->vk, &poolInfo, nullptr, &commandPool);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateCommandPool", res);
        commandPool = VK_NULL_HANDLE;
        return;
    }
    auto allocInfo = vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocInfo.commandPool = commandPool;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = 1;
    res = vkAllocateCommandBuffers(device->vk, &allocInfo, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkAllocateCommandBuffers", res);
        vk = VK_NULL_HANDLE;
    }
}

// The device must be done with the list's last submission before this runs, because the command
// buffer and the widened index buffers go at once. The handles are tested because the constructor
// may have stopped part-way.
VulkanCommandList::~VulkanCommandList() {
    VulkanDevice* device = queue->device;
    releaseWideningResources();
    if (vk != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device->vk, commandPool, 1, &vk);
    }
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(device->vk, commandPool, nullptr);
    }
}

// Destroying a descriptor pool also frees the sets allocated from it, so the sets need no calls of
// their own. The recorded commands refer to these buffers and sets, so this must not run while the
// device may still execute them.
void VulkanCommandList::releaseWideningResources() {
    widenedBuffers.clear();
    for (VkDescriptorPool pool : wideningPools) {
        vkDestroyDescriptorPool(queue->device->vk, pool, nullptr);
    }
    wideningPools.clear();
}

void VulkanCommandList::begin() {
    // The list is begun again only after the device finished with its last submission, so the
    // widened index buffers of that recording can go.
    releaseWideningResources();
    // Resetting a command buffer forgets its bindings, so the records of them are dropped too.
    // Otherwise widenIndices would rebind pipelines and sets left from the previous recording.
    boundComputePipeline = nullptr;
    boundGraphicsPipeline = nullptr;
    boundComputeSets.clear();
    // A null layout marks a push-constant shadow as empty, and the next push rebuilds its ranges.
    // Only the order of the two sequence numbers matters, so pushSequence itself can go on
    // counting across recordings.
    computePushShadow.layout = nullptr;
    computePushShadow.sequence = 0;
    graphicsPushShadow.layout = nullptr;
    graphicsPushShadow.sequence = 0;
    vkResetCommandBuffer(vk, 0);
    auto info = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    // Each recording may be submitted once; the list has to be begun again before the next
    // submission.
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkResult res = vkBeginCommandBuffer(vk, &info);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkBeginCommandBuffer", res);
    }
}

void VulkanCommandList::end() {
    // A command buffer cannot be ended inside a render pass, and the last draw or clear may have
    // left one open.
    endActiveRenderPass();
    VkResult res = vkEndCommandBuffer(vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkEndCommandBuffer", res);
        return;
    }
    // The next recording starts without a target or layouts, so the caller sets them again after
    // begin(). If ending failed, the early return above leaves them as they were.
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeRaytracingPipelineLayout = nullptr;
}

// Opens the render pass on the current framebuffer if none is open. Draws and clears call it
// first, so setting a framebuffer and then only copying records no empty pass. Without a
// framebuffer it does nothing.
void VulkanCommandList::checkActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE || targetFramebuffer == nullptr) {
        return;
    }
    // No clear values are passed, so the framebuffer's render pass must not use clearing load
    // operations; clears are recorded as commands inside the pass. The render area is the full
    // framebuffer, and scissors narrow it where needed.
    auto info = vkStruct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    info.renderPass = targetFramebuffer->renderPass;
    info.framebuffer = targetFramebuffer->vk;
    info.renderArea.offset = {0, 0};
    info.renderArea.extent = {targetFramebuffer->width, targetFramebuffer->height};
    vkCmdBeginRenderPass(vk, &info, VK_SUBPASS_CONTENTS_INLINE);
    activeRenderPass = targetFramebuffer->renderPass;
}

// May be called with no pass open. The target framebuffer stays set, so the next draw or clear
// reopens a pass on it, and bound pipelines, buffers and dynamic state live on because they belong
// to the command buffer and not to the pass.
void VulkanCommandList::endActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE) {
        vkCmdEndRenderPass(vk);
        activeRenderPass = VK_NULL_HANDLE;
    }
}

// The caller names only the new stages and layouts; the old ones come from what each resource
// remembers. That memory is updated while recording, not when the device executes, so lists
// touching the same resource must be submitted in the order they were recorded.
void VulkanCommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                 uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                 uint32_t textureBarriersCount) {
    // Returning before the pass is ended keeps an empty call from splitting the current render
    // pass.
    if (bufferBarriersCount == 0 && textureBarriersCount == 0) {
        return;
    }
    endActiveRenderPass();
    const RenderDeviceCapabilities& caps = queue->device->capabilities;
    // Scratch lists that keep their capacity between calls, one pair per thread so that lists
    // recorded in parallel do not share them.
    thread_local std::vector<VkBufferMemoryBarrier> vkBufferBarriers;
    thread_local std::vector<VkImageMemoryBarrier> vkImageBarriers;
    vkBufferBarriers.clear();
    vkImageBarriers.clear();
    // The source mask grows into the union of the previous stages of all resources in the call.
    // With one buffer last used by COPY and one texture by COMPUTE, both barriers wait for
    // transfers and compute. Top of pipe keeps the mask non-empty for resources with no earlier
    // stage.
    VkPipelineStageFlags srcMask = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    const VkPipelineStageFlags dstMask = stageMask(stages, caps) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        const auto* buffer = static_cast<const VulkanBuffer*>(bufferBarriers[i].buffer);
        // Null entries are skipped, so the counts given to Vulkan come from the scratch lists and
        // not from the parameters.
        if (buffer == nullptr) {
            continue;
        }
        srcMask |= stageMask(buffer->barrierStages, caps);
        auto barrier = vkStruct<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
        // Resources remember stages but not the kind of access, so reads and writes are both
        // covered on either side.
        barrier.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->vk;
        barrier.offset = 0;
        barrier.size = buffer->desc.size;
        vkBufferBarriers.push_back(barrier);
        // Stored after srcMask has taken in the old value; the new stages become the source side
        // of this buffer's next barrier.
        buffer->barrierStages = stages;
    }
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        const auto* texture = static_cast<const VulkanTexture*>(textureBarriers[i].texture);
        if (texture == nullptr) {
            continue;
        }
        srcMask |= stageMask(texture->barrierStages, caps);
        auto barrier = vkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        barrier.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        // Vulkan needs the old layout to be the image's real one for its contents to survive. A
        // layout change made without updating textureLayout would break the next barrier on this
        // texture.
        barrier.oldLayout = toVkImageLayout(texture->textureLayout);
        barrier.newLayout = toVkImageLayout(textureBarriers[i].layout);
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->vk;
        // A texture remembers one layout for the whole image, so the barrier must move all its mip
        // levels and array layers together.
        barrier.subresourceRange.aspectMask = texture->aspect();
        barrier.subresourceRange.baseMipLevel = 0;
        barrier.subresourceRange.levelCount = texture->desc.mipLevels;
        barrier.subresourceRange.baseArrayLayer = 0;
        barrier.subresourceRange.layerCount = texture->desc.arraySize;
        vkImageBarriers.push_back(barrier);
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierStages = stages;
    }
    // One call carries all the barriers, which is why they share the two stage masks.
    vkCmdPipelineBarrier(vk, srcMask, dstMask, 0, 0, nullptr, static_cast<uint32_t>(vkBufferBarriers.size()),
                         vkBufferBarriers.empty() ? nullptr : vkBufferBarriers.data(),
                         static_cast<uint32_t>(vkImageBarriers.size()),
                         vkImageBarriers.empty() ? nullptr : vkImageBarriers.data());
}

// A dispatch may not run inside a render pass; the next draw or clear begins it again.
void VulkanCommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) {
    endActiveRenderPass();
    vkCmdDispatch(vk, x, y, z);
}

void VulkanCommandList::drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex,
                                      uint32_t startInstance) {
    // Draws are valid only inside a render pass, and the previous pass may have been ended by a
    // barrier, copy, dispatch or index widening.
    checkActiveRenderPass();
    vkCmdDraw(vk, vertexCount, instanceCount, startVertex, startInstance);
}

// startIndex counts from the bound index offset, so callers use the same number for widened
// indices. Index 5 of an 8-bit view sits at byte 5 of the view, and at byte 16 + 5 * 2 = 26 of the
// widened buffer.
void VulkanCommandList::drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex,
                                             int32_t baseVertex, uint32_t startInstance) {
    checkActiveRenderPass();
    vkCmdDrawIndexed(vk, indexCount, instanceCount, startIndex, baseVertex, startInstance);
}

// Binds at the pipeline's own bind point and remembers compute and graphics pipelines, since index
// widening uses both records. A null pipeline leaves the current binding alone.
void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
    const auto* vkPipeline = static_cast<const VulkanPipeline*>(pipeline);
    if (vkPipeline == nullptr) {
        return;
    }
    switch (vkPipeline->type) {
        case VulkanPipeline::Compute: {
            const auto* compute = static_cast<const VulkanComputePipeline*>(vkPipeline);
            vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_COMPUTE, compute->vk);
            // widenIndices binds its own compute pipeline and puts this one back afterwards.
            boundComputePipeline = compute;
            break;
        }
        case VulkanPipeline::Graphics:
            // setIndexBuffer reads the primitive restart setting from here, so the graphics
            // pipeline should be set before an 8-bit index buffer that may have to be widened.
            boundGraphicsPipeline = static_cast<const VulkanGraphicsPipeline*>(vkPipeline);
            vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS, boundGraphicsPipeline->vk);
            break;
        case VulkanPipeline::Raytracing:
            vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR,
                              static_cast<const VulkanRaytracingPipeline*>(vkPipeline)->vk);
            break;
        default: break;
    }
}

void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* layout) {
    activeComputePipelineLayout = static_cast<const VulkanPipelineLayout*>(layout);
    // Bytes pushed for one layout have no meaning in another's ranges, so a change of layout
    // empties the shadow. Setting the same layout again keeps it.
    if (computePushShadow.layout != activeComputePipelineLayout) {
        computePushShadow.layout = nullptr;
    }
    // The recorded sets are dropped even when the layout is unchanged, so sets are to be bound
    // after the layout.
    boundComputeSets.clear();
}

// Graphics descriptor sets are not recorded, because widening disturbs only the compute bind
// point. Push constants belong to the command buffer as a whole, so the graphics ones do need a
// shadow.
void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* layout) {
    activeGraphicsPipelineLayout = static_cast<const VulkanPipelineLayout*>(layout);
    if (graphicsPushShadow.layout != activeGraphicsPipelineLayout) {
        graphicsPushShadow.layout = nullptr;
    }
}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* layout) {
    activeRaytracingPipelineLayout = static_cast<const VulkanPipelineLayout*>(layout);
}

// The offset is relative to the range, not to the layout's whole push-constant block. Calls made
// before a layout is set, or naming a range it lacks, are reported and dropped.
void VulkanCommandList::setPushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stages,
                                         uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    if (layout == nullptr || rangeIndex >= layout->pushConstantRanges.size()) {
        fprintf(stderr, "Push-constant range %u is not in the active pipeline layout.\n", rangeIndex);
        return;
    }
    const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    // A size of 0 stands for the whole range, so it goes with offset 0. For a 64-byte range,
    // offset 16 with size 0 asks for 16 + 64 = 80 bytes and is refused below.
    const uint32_t bytes = size != 0 ? size : range.size;
    // The sum is made in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 plus 32 would
    // become 16 and pass the test.
    if (static_cast<uint64_t>(offset) + bytes > range.size) {
        fprintf(stderr, "Push constants of %u bytes at offset %u do not fit range %u of %u bytes.\n", bytes, offset,
                rangeIndex, range.size);
        return;
    }
    vkCmdPushConstants(vk, layout->vk, range.stageFlags & stages, range.offset + offset, bytes, data);
    // The shadow copy serves only to restore push constants after index widening, which devices
    // with 8-bit index support never run.
    if (!queue->device->uint8IndicesSupported) {
        if (stages == kComputeStages) {
            shadowPushConstants(computePushShadow, layout, stages, rangeIndex, data, offset, bytes);
        } else if (stages == kGraphicsStages) {
            shadowPushConstants(graphicsPushShadow, layout, stages, rangeIndex, data, offset, bytes);
        }
    }
}

// Keeps a CPU copy of the pushed bytes, since Vulkan offers no way to read push constants back.
// setPushConstants has already checked the range index and the bounds that the memcpy relies on.
void VulkanCommandList::shadowPushConstants(PushShadow& shadow, const VulkanPipelineLayout* layout,
                                            VkShaderStageFlags stageMask, uint32_t rangeIndex, const void* data,
                                            uint32_t offset, uint32_t size) {
    if (shadow.layout != layout) {
        shadow.layout = layout;
        shadow.ranges.resize(layout->pushConstantRanges.size());
        for (PushRangeShadow& range : shadow.ranges) {
            // The largest begin with an end of 0 marks an empty span, and the min and max below
            // then need no special first case. Old bytes may stay in the vector because the span
            // tells which part counts.
            range.begin = 0xFFFFFFFFu;
            range.end = 0;
        }
    }
    shadow.stageMask = stageMask;
    PushRangeShadow& range = shadow.ranges[rangeIndex];
    if (range.bytes.size() < layout->pushConstantRanges[rangeIndex].size) {
        range.bytes.resize(layout->pushConstantRanges[rangeIndex].size);
    }
    memcpy(range.bytes.data() + offset, data, size);
    // The span grows to take in each push. 16 bytes at offset 32 give 32 to 48; 16 more at offset
    // 16 widen it to 16 to 48.
    range.begin = std::min(range.begin, offset);
    range.end = std::max(range.end, offset + size);
    // Both shadows draw from the same counter, so comparing their sequence numbers tells which was
    // pushed to last.
    shadow.sequence = ++pushSequence;
}

// Sends the remembered bytes again with the layout and stages of the original pushes. That layout
// object must therefore still exist.
void VulkanCommandList::replayPushConstants(const PushShadow& shadow) {
    if (shadow.layout == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < shadow.ranges.size(); i++) {
        const PushRangeShadow& range = shadow.ranges[i];
        // True for ranges that were never pushed; Vulkan does not allow a push of zero bytes.
        if (range.begin >= range.end) {
            continue;
        }
        const VkPushConstantRange& native = shadow.layout->pushConstantRanges[i];
        vkCmdPushConstants(vk, shadow.layout->vk, native.stageFlags & shadow.stageMask, native.offset + range.begin,
                           range.end - range.begin, range.bytes.data() + range.begin);
    }
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                uint32_t size) {
    setPushConstants(activeComputePipelineLayout, kComputeStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                 uint32_t size) {
    setPushConstants(activeGraphicsPipelineLayout, kGraphicsStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                   uint32_t size) {
    setPushConstants(activeRaytracingPipelineLayout, kRaytracingStages, rangeIndex, data, offset, size);
}

// Shared by the three bind points, each with its own active layout, which has to be set first. The
// descriptor set itself must not be null.
void VulkanCommandList::setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                                         RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    if (layout == nullptr || setIndex >= layout->descriptorSetLayouts.size()) {
        fprintf(stderr, "Descriptor set index %u is not in the active pipeline layout.\n", setIndex);
        return;
    }
    const VkDescriptorSet set = static_cast<VulkanDescriptorSet*>(descriptorSet)->vk;
    vkCmdBindDescriptorSets(vk, bindPoint, layout->vk, setIndex, 1, &set, 0, nullptr);
    // Only the compute sets are recorded, because they are what widenIndices has to bind again.
    if (bindPoint == VK_PIPELINE_BIND_POINT_COMPUTE) {
        // Sets may be bound in any order. Binding index 2 first makes the list three long with
        // null entries at 0 and 1, which the restoring loop skips.
        if (boundComputeSets.size() <= setIndex) {
            boundComputeSets.resize(setIndex + 1, VK_NULL_HANDLE);
        }
        boundComputeSets[setIndex] = set;
    }
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, activeComputePipelineLayout, set, setIndex);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, activeGraphicsPipelineLayout, set, setIndex);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, activeRaytracingPipelineLayout, set, setIndex);
}

void VulkanCommandList::setGraphicsRootDescriptor(RenderBufferReference, uint32_t) {}

// Records a compute pass that copies 8-bit indices into a new 16-bit buffer, then restores the
// caller's compute state. The failure returns all come before the first recorded command, so on
// false the open render pass, the bindings and *widened are untouched.
bool VulkanCommandList::widenIndices(const VulkanBuffer* source, uint64_t offset, uint32_t byteCount, bool restart,
                                     VkBuffer* widened) {
    VulkanDevice* device = queue->device;
    const VulkanIndexWidening* widening = device->indexWidening();
    // The shader reads the source as a storage buffer, so it needs that usage flag, and the offset
    // reaches the shader as a 32-bit parameter, so a larger one cannot be expressed.
    if (widening == nullptr || source == nullptr || source->vk == VK_NULL_HANDLE ||
        (source->usage & VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) == 0 || offset > 0xFFFFFFFFull) {
        return false;
    }
    RenderBufferDesc desc;
    // Two bytes per index, rounded up to whole 32-bit words, after the head. Five indices give (10
    // + 3) & ~3 = 12, so 28 bytes in all; none still gives 4, so 20. The cast keeps the doubling
    // from wrapping in 32 bits.
    desc.size = kWidenedIndexOffset + std::max<uint64_t>(4, (static_cast<uint64_t>(byteCount) * 2 + 3) & ~3ull);
    desc.heapType = RenderHeapType::DEFAULT;
    desc.flags = RenderBufferFlag::INDEX | RenderBufferFlag::STORAGE;
    auto buffer = std::make_unique<VulkanBuffer>(device, nullptr, desc);
    if (buffer->vk == VK_NULL_HANDLE) {
        return false;
    }

    VkDescriptorSet set = VK_NULL_HANDLE;
    auto allocInfo = vkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocInfo.descriptorSetCount = 1;
    allocInfo.pSetLayouts = &widening->setLayout;
    // The newest pool is tried first. Failure here normally means it is full, so it is not
    // reported and a further pool is made instead.
    if (!wideningPools.empty()) {
        allocInfo.descriptorPool = wideningPools.back();
        if (vkAllocateDescriptorSets(device->vk, &allocInfo, &set) != VK_SUCCESS) {
            set = VK_NULL_HANDLE;
        }
    }
    if (set == VK_NULL_HANDLE) {
        // Each set uses two storage buffer descriptors, so 64 descriptors serve exactly the 32
        // sets allowed below.
        VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 64};
        auto poolInfo = vkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
        poolInfo.maxSets = 32;
        poolInfo.poolSizeCount = 1;
        poolInfo.pPoolSizes = &size;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        VkResult res = vkCreateDescriptorPool(device->vk, &poolInfo, nullptr, &pool);
        if (res != VK_SUCCESS) {
            printVulkanFailure("vkCreateDescriptorPool", res);
            return false;
        }
        // Stored before the allocation is tried, so the pool is released with the others even if
        // that fails.
        wideningPools.push_back(pool);
        allocInfo.descriptorPool = pool;
        res = vkAllocateDescriptorSets(device->vk, &allocInfo, &set);
        if (res != VK_SUCCESS) {
            printVulkanFailure("vkAllocateDescriptorSets", res);
            return false;
        }
    }
    // Both buffers are bound from byte 0. Descriptor offsets must meet the device's storage buffer
    // alignment, while an index view may start at any byte, so the view's offset goes into the
    // parameters instead.
    VkDescriptorBufferInfo infos[2] = {{source->vk, 0, VK_WHOLE_SIZE}, {buffer->vk, 0, VK_WHOLE_SIZE}};
    VkWriteDescriptorSet writes[2] = {};
    for (uint32_t i = 0; i < 2; i++) {
        writes[i] = vkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    // The set must be written before it is bound, as changing it afterwards would invalidate the
    // command buffer.
    vkUpdateDescriptorSets(device->vk, 2, writes, 0, nullptr);

    // Neither the buffer update nor the dispatch is allowed inside a render pass; the next draw
    // opens it again.
    endActiveRenderPass();
    // Four words fill the 16-byte head exactly, which is what kWidenedIndexOffset skips. The
    // update copies them into the command buffer, so a local array is enough.
    const uint32_t parameters[4] = {static_cast<uint32_t>(offset), byteCount, restart ? 1u : 0u, 0};
    vkCmdUpdateBuffer(vk, buffer->vk, 0, sizeof(parameters), parameters);
    auto before = vkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    // Waits for the parameter update just recorded and also for whatever earlier command filled
    // the source buffer, which may have been a copy or a shader; hence the wide source stage.
    before.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    before.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    vkCmdPipelineBarrier(vk, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &before,
                         0, nullptr, 0, nullptr);
    vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_COMPUTE, widening->pipeline);
    vkCmdBindDescriptorSets(vk, VK_PIPELINE_BIND_POINT_COMPUTE, widening->pipelineLayout, 0, 1, &set, 0, nullptr);
    // Two 16-bit results make one 32-bit word, so the work is counted in pairs, and in groups of
    // 64 of them. 300 indices make 150 pairs and (150 + 63) / 64 = 3 groups. Zero indices dispatch
    // no groups, which is valid.
    const uint32_t pairs = (byteCount + 1) / 2;
    vkCmdDispatch(vk, (pairs + 63) / 64, 1, 1);
    auto after = vkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    after.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    // Index fetch belongs to the vertex input stage, so draws wait there until the widened indices
    // are written.
    after.dstAccessMask = VK_ACCESS_INDEX_READ_BIT;
    vkCmdPipelineBarrier(vk, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, 0, 1, &after, 0,
                         nullptr, 0, nullptr);

    // Give the caller its compute bindings and push constants back.
    if (boundComputePipeline != nullptr) {
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_COMPUTE, boundComputePipeline->vk);
    }
    // The sets can be bound again only through the layout they were bound with, and setting a
    // layout clears the list, so the recorded sets always belong to the active one.
    if (activeComputePipelineLayout != nullptr) {
        for (uint32_t i = 0; i < boundComputeSets.size(); i++) {
            if (boundComputeSets[i] != VK_NULL_HANDLE) {
                vkCmdBindDescriptorSets(vk, VK_PIPELINE_BIND_POINT_COMPUTE, activeComputePipelineLayout->vk, i, 1,
                                        &boundComputeSets[i], 0, nullptr);
            }
        }
    }
    // Compute and graphics pushes share one block and may overlap, so the later one must be
    // replayed last to win. With compute at sequence 7 and graphics at 9, compute goes first.
    if (computePushShadow.sequence < graphicsPushShadow.sequence) {
        replayPushConstants(computePushShadow);
        replayPushConstants(graphicsPushShadow);
    } else {
        replayPushConstants(graphicsPushShadow);
        replayPushConstants(computePushShadow);
    }

    *widened = buffer->vk;
    // The device reads the buffer when the list executes, so the list owns it until the next
    // begin() or its destruction. The handle is taken out above, before the move empties the
    // pointer.
    widenedBuffers.push_back(std::move(buffer));
    return true;
}

// A null view or a format that is not an index format leaves the earlier binding in place.
void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (view == nullptr) {
        return;
    }
    const auto* buffer = static_cast<const VulkanBuffer*>(view->buffer.ref);
    VkBuffer handle = buffer != nullptr ? buffer->vk : VK_NULL_HANDLE;
    VkIndexType type;
    switch (view->format) {
        case RenderFormat::R32_UINT: type = VK_INDEX_TYPE_UINT32; break;
        case RenderFormat::R16_UINT: type = VK_INDEX_TYPE_UINT16; break;
        case RenderFormat::R8_UINT: type = VK_INDEX_TYPE_UINT8_EXT; break;
        default:
            fprintf(stderr, "Index buffer format %u is not an index format.\n", static_cast<uint32_t>(view->format));
            return;
    }
    uint64_t offset = view->buffer.offset;
    // Widening happens at this point of the recording and anew on each call, so the draws see the
    // indices as they are now. If the source changes later, the index buffer has to be set again.
    if (type == VK_INDEX_TYPE_UINT8_EXT && !queue->device->uint8IndicesSupported) {
        VkBuffer widened = VK_NULL_HANDLE;
        // The restart index is 0xFF for 8-bit indices but 0xFFFF for 16-bit ones, so the shader
        // must know whether restart is in use or 255 is an ordinary vertex index.
        const bool restart = boundGraphicsPipeline != nullptr && boundGraphicsPipeline->primitiveRestart;
        if (!widenIndices(buffer, offset, view->size, restart, &widened)) {
            fprintf(stderr, "Unable to widen an 8-bit index buffer; it was not bound.\n");
            return;
        }
        handle = widened;
        // The view's own offset was already applied by the widening pass, so the new buffer is
        // bound just past its head whatever that offset was.
        offset = kWidenedIndexOffset;
        type = VK_INDEX_TYPE_UINT16;
    }
    vkCmdBindIndexBuffer(vk, handle, offset, type);
}

void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                         const RenderInputSlot*) {
    if (views == nullptr || viewCount == 0) {
        return;
    }
    VulkanDevice* device = queue->device;
    thread_local std::vector<VkBuffer> buffers;
    thread_local std::vector<VkDeviceSize> offsets;
    buffers.clear();
    offsets.clear();
    for (uint32_t i = 0; i < viewCount; i++) {
        const auto* buffer = static_cast<const VulkanBuffer*>(views[i].buffer.ref);
        VkBuffer handle = VK_NULL_HANDLE;
        // Without the null descriptor feature Vulkan does not accept a null vertex buffer, so the
        // device's placeholder buffer takes the empty slot where there is one.
        if (buffer != nullptr) {
            handle = buffer->vk;
        } else if (!device->nullDescriptorSupported && device->nullBuffer) {
            handle = device->nullBuffer->vk;
        }
        buffers.push_back(handle);
        offsets.push_back(views[i].buffer.offset);
    }
    // The views fill consecutive slots: startSlot 2 with three views binds 2, 3 and 4. Empty views
    // still take their place in the lists so the later ones keep their slots.
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, buffers.data(), offsets.data());
}

void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    // The common single viewport skips the scratch list. Values go through unchanged, with no flip
    // of the y axis.
    if (count == 1) {
        const VkViewport viewport{viewports[0].x,     viewports[0].y,        viewports[0].width,
                                  viewports[0].height, viewports[0].minDepth, viewports[0].maxDepth};
        vkCmdSetViewport(vk, 0, 1, &viewport);
        return;
    }
    thread_local std::vector<VkViewport> list;
    list.clear();
    for (uint32_t i = 0; i < count; i++) {
        list.push_back({viewports[i].x, viewports[i].y, viewports[i].width, viewports[i].height,
                        viewports[i].minDepth, viewports[i].maxDepth});
    }
    vkCmdSetViewport(vk, 0, count, list.data());
}

void VulkanCommandList::setScissors(const RenderRect* rects, uint32_t count) {
    // Turns edges into an offset and a size: left 10 and right 110 give a width of 100. Right and
    // bottom must not be less than left and top, as a negative difference would become a huge
    // unsigned size.
    auto toRect = [](const RenderRect& r) {
        return VkRect2D{{r.left, r.top},
                        {static_cast<uint32_t>(r.right - r.left), static_cast<uint32_t>(r.bottom - r.top)}};
    };
    if (count == 1) {
        const VkRect2D rect = toRect(rects[0]);
        vkCmdSetScissor(vk, 0, 1, &rect);
        return;
    }
    thread_local std::vector<VkRect2D> list;
    list.clear();
    for (uint32_t i = 0; i < count; i++) {
        list.push_back(toRect(rects[i]));
    }
    vkCmdSetScissor(vk, 0, count, list.data());
}

// Ends the open pass even if the same framebuffer is set again; the new pass waits for the next
// draw or clear. Null is accepted and leaves the list without a target, and clears then return
// early.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    endActiveRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

// Takes effect only with pipelines that declare depth bias as dynamic state, and a clamp other
// than 0 needs the device's depth bias clamp feature.
void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

namespace {

// No rectangles means the whole framebuffer, so the result is never empty. Each entry clears layer
// 0 alone, and given rectangles must lie inside the framebuffer, since they are not clipped here.
void fillClearRects(std::vector<VkClearRect>& out, const RenderRect* rects, uint32_t count,
                    const RenderFramebuffer* framebuffer) {
    out.clear();
    if (count == 0 || rects == nullptr) {
        out.push_back({{{0, 0}, {framebuffer->getWidth(), framebuffer->getHeight()}}, 0, 1});
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        out.push_back({{{rects[i].left, rects[i].top},
                        {static_cast<uint32_t>(rects[i].right - rects[i].left),
                         static_cast<uint32_t>(rects[i].bottom - rects[i].top)}},
                       0,
                       1});
    }
}

}  // namespace

void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* rects,
                                   uint32_t rectCount) {
    if (targetFramebuffer == nullptr) {
        return;
    }
    // vkCmdClearAttachments works only inside a render pass, so a clear opens one just as a draw
    // does, and following draws continue in it.
    checkActiveRenderPass();
    thread_local std::vector<VkClearRect> clearRects;
    fillClearRects(clearRects, rects, rectCount, targetFramebuffer);
    VkClearAttachment attachment{};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    // The index counts the colour attachments of the render pass, not its attachments overall.
    attachment.colorAttachment = attachmentIndex;
    attachment.clearValue.color.float32[0] = color.r;
    attachment.clearValue.color.float32[1] = color.g;
    attachment.clearValue.color.float32[2] = color.b;
    attachment.clearValue.color.float32[3] = color.a;
    vkCmdClearAttachments(vk, 1, &attachment, static_cast<uint32_t>(clearRects.size()), clearRects.data());
}

void VulkanCommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depth, uint32_t stencil,
                                          const RenderRect* rects, uint32_t rectCount) {
    if (targetFramebuffer == nullptr) {
        return;
    }
    checkActiveRenderPass();
    thread_local std::vector<VkClearRect> clearRects;
    fillClearRects(clearRects, rects, rectCount, targetFramebuffer);
    VkClearAttachment attachment{};
    // At least one of the two flags must be set, because Vulkan does not accept an empty aspect
    // mask. Clearing one aspect leaves the other's contents as they were.
    attachment.aspectMask = (clearDepth ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) | (clearStencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    attachment.colorAttachment = 0;
    attachment.clearValue.depthStencil = {depth, stencil};
    vkCmdClearAttachments(vk, 1, &attachment, static_cast<uint32_t>(clearRects.size()), clearRects.data());
}

// Both offsets are in bytes and come from the references. Vulkan takes the source before the
// destination, the reverse of this method's parameters.
void VulkanCommandList::copyBufferRegion(RenderBufferReference dst, RenderBufferReference src, uint64_t size) {
    endActiveRenderPass();
    const VkBufferCopy region{src.offset, dst.offset, size};
    vkCmdCopyBuffer(vk, static_cast<const VulkanBuffer*>(src.ref)->vk, static_cast<const VulkanBuffer*>(dst.ref)->vk, 1,
                    &region);
}

void VulkanCommandList::copyBuffer(const RenderBuffer* dst, const RenderBuffer* src) {
    endActiveRenderPass();
    const auto* dstBuffer = static_cast<const VulkanBuffer*>(dst);
    // The size is that of the destination, so the source must be at least as large.
    const VkBufferCopy region{0, 0, dstBuffer->desc.size};
    vkCmdCopyBuffer(vk, static_cast<const VulkanBuffer*>(src)->vk, dstBuffer->vk, 1, &region);
}

// Copies array layer 0 of each mip level the destination has, so the source needs at least as many
// levels of matching size. The layouts are the remembered ones, so barriers() must already have
// moved both textures to layouts that allow copying.
void VulkanCommandList::copyTexture(const RenderTexture* dst, const RenderTexture* src) {
    endActiveRenderPass();
    const auto* dstTexture = static_cast<const VulkanTexture*>(dst);
    const auto* srcTexture = static_cast<const VulkanTexture*>(src);
    thread_local std::vector<VkImageCopy> regions;
    regions.clear();
    for (uint32_t level = 0; level < dstTexture->desc.mipLevels; level++) {
        VkImageCopy region{};
        region.srcSubresource = {srcTexture->aspect(), level, 0, 1};
        region.dstSubresource = {dstTexture->aspect(), level, 0, 1};
        // Each level halves the size but never drops below 1. For a 256 by 64 texture, level 7 is
        // 2 by 1, since 64 >> 7 is 0.
        region.extent = {std::max(1u, dstTexture->desc.width >> level), std::max(1u, dstTexture->desc.height >> level),
                         std::max(1u, dstTexture->desc.depth >> level)};
        regions.push_back(region);
    }
    vkCmdCopyImage(vk, srcTexture->vk, toVkImageLayout(srcTexture->textureLayout), dstTexture->vk,
                   toVkImageLayout(dstTexture->textureLayout), static_cast<uint32_t>(regions.size()), regions.data());
}

// The two location types choose the form: footprint to subresource uploads from a buffer,
// subresource to footprint reads back, and the rest is taken as texture to texture. As in
// copyTexture, the image layouts come from what the textures remember.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                          const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                          uint32_t dstZ, const RenderBox* srcBox) {
    endActiveRenderPass();
    const auto* dstTexture = static_cast<const VulkanTexture*>(dstLocation.texture);
    if (dstLocation.type == RenderTextureCopyType::SUBRESOURCE &&
        srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const auto* srcBuffer = static_cast<const VulkanBuffer*>(srcLocation.buffer);
        const uint32_t b = blockWidthOf(dstTexture);
        const auto& fp = srcLocation.placedFootprint;
        VkBufferImageCopy region{};
        region.bufferOffset = fp.offset;
        // Vulkan measures the row length in texels and wants whole blocks for compressed formats.
        // With a block width of 4, a row width of 10 becomes (10 + 3) / 4 * 4 = 12; with 1 it
        // stays as it is.
        region.bufferRowLength = (fp.rowWidth + b - 1) / b * b;
        region.bufferImageHeight = (fp.height + b - 1) / b * b;
        region.imageSubresource = {dstTexture->aspect(), dstLocation.subresource.mipLevel,
                                   dstLocation.subresource.arrayIndex, 1};
        region.imageOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), static_cast<int32_t>(dstZ)};
        // The extent is the footprint's unpadded size; padding counts only in the row length and
        // height above. srcBox is not used for uploads.
        region.imageExtent = {fp.width, fp.height, fp.depth};
        vkCmdCopyBufferToImage(vk, srcBuffer->vk, dstTexture->vk, toVkImageLayout(dstTexture->textureLayout), 1,
                               &region);
        return;
    }
    const auto* srcTexture = static_cast<const VulkanTexture*>(srcLocation.texture);
    if (dstLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT &&
        srcLocation.type == RenderTextureCopyType::SUBRESOURCE && srcTexture != nullptr) {
        // Texture to buffer (read-back): the footprint describes the buffer side.
        const auto* dstBuffer = static_cast<const VulkanBuffer*>(dstLocation.buffer);
        const uint32_t b = blockWidthOf(srcTexture);
        const auto& fp = dstLocation.placedFootprint;
        VkBufferImageCopy region{};
        region.bufferOffset = fp.offset;
        region.bufferRowLength = (fp.rowWidth + b - 1) / b * b;
        region.bufferImageHeight = (fp.height + b - 1) / b * b;
        region.imageSubresource = {srcTexture->aspect(), srcLocation.subresource.mipLevel,
                                   srcLocation.subresource.arrayIndex, 1};
        // The box selects the part of the texture to read. Without it the read starts at the
        // texture's origin and takes the footprint's size. The place in the buffer comes from the
        // footprint's offset, so dstX, dstY and dstZ play no part here.
        if (srcBox != nullptr) {
            region.imageOffset = {static_cast<int32_t>(srcBox->left), static_cast<int32_t>(srcBox->top),
                                  static_cast<int32_t>(srcBox->front)};
            region.imageExtent = {srcBox->right - srcBox->left, srcBox->bottom - srcBox->top,
                                  srcBox->back - srcBox->front};
        } else {
            region.imageExtent = {fp.width, fp.height, fp.depth};
        }
        vkCmdCopyImageToBuffer(vk, srcTexture->vk, toVkImageLayout(srcTexture->textureLayout), dstBuffer->vk, 1,
                               &region);
        return;
    }
    // Also catches location pairs with no texture on one side, such as footprint to footprint,
    // before the pointers are used.
    if (srcTexture == nullptr || dstTexture == nullptr) {
        fprintf(stderr, "Texture region copies need textures on both sides or a footprint source.\n");
        return;
    }
    VkImageCopy region{};
    region.srcSubresource = {srcTexture->aspect(), srcLocation.subresource.mipLevel, srcLocation.subresource.arrayIndex,
                             1};
    region.dstSubresource = {dstTexture->aspect(), dstLocation.subresource.mipLevel, dstLocation.subresource.arrayIndex,
                             1};
    region.dstOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), static_cast<int32_t>(dstZ)};
    // Box edges are exclusive at right, bottom and back, so left 8 and right 24 copy 16 texels.
    // Without a box the copy starts at the origin and has the source's level 0 size.
    if (srcBox != nullptr) {
        region.srcOffset = {static_cast<int32_t>(srcBox->left), static_cast<int32_t>(srcBox->top),
                            static_cast<int32_t>(srcBox->front)};
        region.extent = {srcBox->right - srcBox->left, srcBox->bottom - srcBox->top, srcBox->back - srcBox->front};
    } else {
        region.extent = {srcTexture->desc.width, srcTexture->desc.height, srcTexture->desc.depth};
    }
    vkCmdCopyImage(vk, srcTexture->vk, toVkImageLayout(srcTexture->textureLayout), dstTexture->vk,
                   toVkImageLayout(dstTexture->textureLayout), 1, &region);
}

void VulkanCommandList::resolveTexture(const RenderTexture* dst, const RenderTexture* src) {
    resolveTextureRegion(dst, 0, 0, src, nullptr, RenderResolveMode::AVERAGE);
}

// Resolves level 0, layer 0 of a multisampled colour texture into a single-sampled one. The mode
// parameter is unnamed and unread, so the choice of mode has no effect. Both textures must already
// be in layouts that allow a resolve.
void VulkanCommandList::resolveTextureRegion(const RenderTexture* dst, uint32_t dstX, uint32_t dstY,
                                             const RenderTexture* src, const RenderRect* srcRect, RenderResolveMode) {
    endActiveRenderPass();
    const auto* dstTexture = static_cast<const VulkanTexture*>(dst);
    const auto* srcTexture = static_cast<const VulkanTexture*>(src);
    VkImageResolve region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), 0};
    if (srcRect != nullptr) {
        region.srcOffset = {srcRect->left, srcRect->top, 0};
        region.extent = {static_cast<uint32_t>(srcRect->right - srcRect->left),
                         static_cast<uint32_t>(srcRect->bottom - srcRect->top), dstTexture->desc.depth};
    } else {
        // Without a source rectangle the area is the destination's full size, read from the
        // source's origin.
        region.extent = {dstTexture->desc.width, dstTexture->desc.height, dstTexture->desc.depth};
    }
    vkCmdResolveImage(vk, srcTexture->vk, toVkImageLayout(srcTexture->textureLayout), dstTexture->vk,
                      toVkImageLayout(dstTexture->textureLayout), 1, &region);
}

void VulkanCommandList::discardTexture(const RenderTexture*) {}

void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t first, uint32_t count) {
    // Query resets are not allowed inside a render pass. Queries must be reset before they are
    // written again, so this comes before writeTimestamp for the same indices.
    endActiveRenderPass();
    vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool*>(queryPool)->vk, first, count);
}

void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t index) {
    // Timestamps are allowed inside a render pass, so an open one is left running. At bottom of
    // pipe the time is taken once the commands recorded before it have finished.
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, static_cast<const VulkanQueryPool*>(queryPool)->vk,
                        index);
}

}  // namespace glimra

// Vulkan framebuffers, render passes and compute and graphics pipelines.
#include <cmath>
#include <cstdio>

#include "render/rhi/vulkan/vulkan_backend.h"

namespace glimra {

// Turns framebuffer and pipeline descriptions into Vulkan objects that their wrappers own and
// destroy. createRenderPass builds a pass from formats alone for pipelines, while a framebuffer
// builds its own from its textures. Vulkan accepts a pipeline in the other pass when formats,
// sample counts and references match, because load and store ops and layouts do not affect
// compatibility. Scratch vectors are thread_local and cleared on entry, and the create infos point
// into them until the Vulkan call returns. A failed creation is printed, and the wrapper is still
// returned.
VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorFormatCount,
                              VkFormat depthFormat, VkSampleCountFlagBits sampleCount) {
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    attachments.clear();
    colorReferences.clear();
    for (uint32_t i = 0; i < colorFormatCount; i++) {
        VkAttachmentDescription attachment{};
        attachment.format = colorFormats[i];
        attachment.samples = sampleCount;
        // Loading and storing keep the image's contents, so a pass can be ended and begun again
        // without losing what was drawn.
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Equal initial and final layouts mean the pass transitions nothing: the image must
        // already be in this layout when the pass begins.
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
        // Color attachments are added first, so a color's position in the subpass equals its
        // attachment index.
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    // Declared outside the branch below because the subpass keeps a pointer to it until the pass
    // is created.
    VkAttachmentReference depthReference{};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = colorFormatCount;
    subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
    // VK_FORMAT_UNDEFINED means no depth attachment, which leaves the subpass's depth pointer
    // null.
    if (depthFormat != VK_FORMAT_UNDEFINED) {
        VkAttachmentDescription attachment{};
        attachment.format = depthFormat;
        attachment.samples = sampleCount;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        // The index is read before the push, so it is the slot the depth attachment is about to
        // take: with two colors it is 2.
        depthReference = {static_cast<uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        attachments.push_back(attachment);
        subpass.pDepthStencilAttachment = &depthReference;
    }
    auto info = vkStruct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = static_cast<uint32_t>(attachments.size());
    info.pAttachments = attachments.empty() ? nullptr : attachments.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkResult res = vkCreateRenderPass(device->vk, &info, nullptr, &pass);
    // Callers get a null handle and must test for it; the graphics pipeline stops there.
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateRenderPass", res);
        return VK_NULL_HANDLE;
    }
    return pass;
}

// Framebuffers.

VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* owner, const RenderFramebufferDesc& desc) : device(owner) {
    // Gathers three parallel lists, the attachment descriptions, the references and the views,
    // with the colors first and the depth last. The render pass is made from the first two and the
    // framebuffer from the views, so their order has to agree.
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    thread_local std::vector<VkImageView> imageViews;
    attachments.clear();
    colorReferences.clear();
    imageViews.clear();
    depthAttachmentReadOnly = desc.depthAttachmentReadOnly;

    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const VulkanTexture* texture = nullptr;
        RenderFormat format;
        VkImageView view;
        // The choice is made per slot: a null entry in the view array falls back to the texture at
        // the same index, so one framebuffer can mix both kinds.
        if (desc.colorAttachmentViews != nullptr && desc.colorAttachmentViews[i] != nullptr) {
            const auto* textureView = static_cast<const VulkanTextureView*>(desc.colorAttachmentViews[i]);
            texture = textureView->texture;
            // A view may reinterpret its texture, so the format comes from the view while size and
            // sample count come from the texture.
            format = textureView->desc.format;
            view = textureView->vk;
        } else {
            texture = static_cast<const VulkanTexture*>(desc.colorAttachments[i]);
            format = texture->desc.format;
            view = texture->imageView;
        }
        // Stored as a plain pointer in slot order; the framebuffer does not own its textures.
        colorAttachments.push_back(texture);
        imageViews.push_back(view);
        // The first color sets the render area for the whole framebuffer, and Vulkan requires the
        // other attachments to be at least that large.
        if (i == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        VkAttachmentDescription attachment{};
        attachment.format = toVkFormat(format);
        // Vulkan's sample count bits equal the counts themselves, so 4 samples becomes
        // VK_SAMPLE_COUNT_4_BIT by a cast.
        attachment.samples = static_cast<VkSampleCountFlagBits>(texture->desc.multisampling.sampleCount);
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }

    // Outlives the branch below because the subpass refers to it when the pass is created.
    VkAttachmentReference depthReference{};
    const bool hasDepth = desc.depthAttachment != nullptr || desc.depthAttachmentView != nullptr;
    if (hasDepth) {
        RenderTextureViewDesc viewDesc;
        VkImageView view;
        // An explicit view wins over the texture. In the other case a view description is put
        // together from the texture, since the combined-format step below needs one either way.
        if (desc.depthAttachmentView != nullptr) {
            const auto* textureView = static_cast<const VulkanTextureView*>(desc.depthAttachmentView);
            depthAttachment = textureView->texture;
            view = textureView->vk;
            viewDesc = textureView->desc;
        } else {
            depthAttachment = static_cast<const VulkanTexture*>(desc.depthAttachment);
            view = depthAttachment->imageView;
            viewDesc.format = depthAttachment->desc.format;
            switch (depthAttachment->desc.dimension) {
                case RenderTextureDimension::TEXTURE_1D: viewDesc.dimension = RenderTextureViewDimension::TEXTURE_1D; break;
                case RenderTextureDimension::TEXTURE_2D: viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D; break;
                case RenderTextureDimension::TEXTURE_3D: viewDesc.dimension = RenderTextureViewDimension::TEXTURE_3D; break;
                default: viewDesc.dimension = RenderTextureViewDimension::UNKNOWN; break;
            }
        }
        // For this format the view chosen above is replaced by one made here and owned by the
        // framebuffer.
        if (viewDesc.format == RenderFormat::D32_FLOAT_S8_UINT) {
            // An attachment view of a depth-stencil format covers both aspects.
            depthAttachmentView = std::make_unique<VulkanTextureView>(
                const_cast<VulkanTexture*>(depthAttachment), viewDesc,
                VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
            view = depthAttachmentView->vk;
        }
        // Pushed after the colors, at the same index that the depth reference gets below.
        imageViews.push_back(view);
        // With no color attachment, as in a depth-only pass, the depth texture supplies the size.
        if (colorAttachments.empty()) {
            width = depthAttachment->desc.width;
            height = depthAttachment->desc.height;
        }
        // The read-only layout lets shaders sample the depth image while it is also used for depth
        // testing. The image must be in this layout on entry, as the pass does not transition it.
        const VkImageLayout layout = depthAttachmentReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                             : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        // A plain store counts as a write even if no draw wrote depth, which would need
        // synchronizing with other readers. The NONE ops avoid that access but exist only with an
        // extension, so without it the pass loads and stores as usual.
        const bool none = depthAttachmentReadOnly && device->loadStoreOpNoneSupported;
        VkAttachmentDescription attachment{};
        attachment.format = toVkFormat(viewDesc.format);
        attachment.samples = static_cast<VkSampleCountFlagBits>(depthAttachment->desc.multisampling.sampleCount);
        attachment.loadOp = none ? VK_ATTACHMENT_LOAD_OP_NONE_EXT : VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = none ? VK_ATTACHMENT_STORE_OP_NONE_EXT : VK_ATTACHMENT_STORE_OP_STORE;
        // Stencil follows depth, so a combined format keeps both aspects or leaves both untouched.
        attachment.stencilLoadOp = attachment.loadOp;
        attachment.stencilStoreOp = attachment.storeOp;
        attachment.initialLayout = layout;
        attachment.finalLayout = layout;
        // Must name the same layout as the description, and takes its index before the push: after
        // three colors it is 3.
        depthReference = {static_cast<uint32_t>(attachments.size()), layout};
        attachments.push_back(attachment);
    }

    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<uint32_t>(colorReferences.size());
    subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
    subpass.pDepthStencilAttachment = hasDepth ? &depthReference : nullptr;
    auto passInfo = vkStruct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    passInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
    passInfo.pAttachments = attachments.empty() ? nullptr : attachments.data();
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    VkResult res = vkCreateRenderPass(device->vk, &passInfo, nullptr, &renderPass);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateRenderPass", res);
        renderPass = VK_NULL_HANDLE;
        // A framebuffer cannot be made without its pass, so construction ends here with renderPass
        // null.
        return;
    }

    auto info = vkStruct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    // Vulkan ties the framebuffer to passes compatible with this one, and the views must be in the
    // order of its attachments.
    info.renderPass = renderPass;
    info.attachmentCount = static_cast<uint32_t>(imageViews.size());
    info.pAttachments = imageViews.empty() ? nullptr : imageViews.data();
    info.width = width;
    info.height = height;
    info.layers = 1;
    res = vkCreateFramebuffer(device->vk, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateFramebuffer", res);
        vk = VK_NULL_HANDLE;
    }
}

// The framebuffer refers to the views, so it is destroyed before the depth view created by the
// constructor. The device must have finished using it.
VulkanFramebuffer::~VulkanFramebuffer() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFramebuffer(device->vk, vk, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
    depthAttachmentView.reset();
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<VulkanFramebuffer>(this, desc);
}

// Specialization constants: one map entry per constant over a block of their values.
namespace {

// Keeps the entries and values that info points to. A filled instance therefore has to stay alive
// and unchanged until the pipeline has been created.
struct Specialization {
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    VkSpecializationInfo info{};

    // Returns null for no constants, which Vulkan accepts as no specialization. Otherwise the
    // pointer leads into this object, and the next fill on it overwrites the contents.
    const VkSpecializationInfo* fill(const RenderSpecConstant* constants, uint32_t count) {
        entries.clear();
        data.clear();
        if (count == 0 || constants == nullptr) {
            return nullptr;
        }
        for (uint32_t i = 0; i < count; i++) {
            // Each value takes 4 bytes, one after another. Constants with indices 0 and 3 give
            // entries {0, 0, 4} and {3, 4, 4} over 8 bytes of data: the index picks the shader
            // constant, and the offset follows the array order.
            entries.push_back({constants[i].index, 4 * i, 4});
            data.push_back(constants[i].value);
        }
        info.mapEntryCount = count;
        // The pointers are taken after the loop because push_back may move the vectors' storage.
        info.pMapEntries = entries.data();
        info.dataSize = data.size() * sizeof(uint32_t);
        info.pData = data.data();
        return &info;
    }
};

}  // namespace

VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* owner, const RenderComputePipelineDesc& desc)
    : VulkanPipeline(owner, Compute) {
    // Reused between pipelines on the same thread, and still filled when vkCreateComputePipelines
    // reads it.
    thread_local Specialization specialization;
    const auto* shader = static_cast<const VulkanShader*>(desc.computeShader);
    const auto* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    auto info = vkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage = vkStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = shader != nullptr ? shader->vk : VK_NULL_HANDLE;
    // Points into the shader's own string, so the shader must live until the pipeline is created.
    // Afterwards the pipeline no longer needs the module.
    info.stage.pName = shader != nullptr ? shader->entryPointName.c_str() : "";
    info.stage.pSpecializationInfo = specialization.fill(desc.specConstants, desc.specConstantsCount);
    info.layout = layout != nullptr ? layout->vk : VK_NULL_HANDLE;
    VkResult res = vkCreateComputePipelines(device->vk, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
    // vk is reset to null so that the destructor skips it.
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateComputePipelines", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanComputePipeline::~VulkanComputePipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<VulkanComputePipeline>(this, desc);
}

namespace {

// A value without a case gives the MAX_ENUM placeholder, which is no valid topology. The other
// converters here do the same with their own placeholder.
VkPrimitiveTopology toVkTopology(RenderPrimitiveTopology topology) {
    switch (topology) {
        case RenderPrimitiveTopology::POINT_LIST: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        case RenderPrimitiveTopology::LINE_LIST: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        case RenderPrimitiveTopology::LINE_STRIP: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
        case RenderPrimitiveTopology::TRIANGLE_LIST: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        case RenderPrimitiveTopology::TRIANGLE_STRIP: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        case RenderPrimitiveTopology::TRIANGLE_FAN: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN;
        default: return VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
    }
}

VkCullModeFlags toVkCullMode(RenderCullMode mode) {
    switch (mode) {
        case RenderCullMode::NONE: return VK_CULL_MODE_NONE;
        case RenderCullMode::FRONT: return VK_CULL_MODE_FRONT_BIT;
        case RenderCullMode::BACK: return VK_CULL_MODE_BACK_BIT;
        default: return VK_CULL_MODE_FLAG_BITS_MAX_ENUM;
    }
}

// The renderer's values run from 1 to 8 in Vulkan's order, which starts at 0: 1 becomes
// VK_STENCIL_OP_KEEP and 8 becomes VK_STENCIL_OP_DECREMENT_AND_WRAP. Anything outside, such as 0,
// gives the placeholder. Reordering the renderer's enum would silently change the results.
VkStencilOp toVkStencilOp(RenderStencilOp op) {
    const uint32_t v = static_cast<uint32_t>(op);
    return (v >= 1 && v <= 8) ? static_cast<VkStencilOp>(v - 1) : VK_STENCIL_OP_MAX_ENUM;
}

// Mapped case by case, so unlike the stencil and blend conversions it does not depend on how the
// renderer numbers its operations.
VkLogicOp toVkLogicOp(RenderLogicOperation op) {
    switch (op) {
        case RenderLogicOperation::CLEAR: return VK_LOGIC_OP_CLEAR;
        case RenderLogicOperation::SET: return VK_LOGIC_OP_SET;
        case RenderLogicOperation::COPY: return VK_LOGIC_OP_COPY;
        case RenderLogicOperation::COPY_INVERTED: return VK_LOGIC_OP_COPY_INVERTED;
        case RenderLogicOperation::NOOP: return VK_LOGIC_OP_NO_OP;
        case RenderLogicOperation::INVERT: return VK_LOGIC_OP_INVERT;
        case RenderLogicOperation::AND: return VK_LOGIC_OP_AND;
        case RenderLogicOperation::NAND: return VK_LOGIC_OP_NAND;
        case RenderLogicOperation::OR: return VK_LOGIC_OP_OR;
        case RenderLogicOperation::NOR: return VK_LOGIC_OP_NOR;
        case RenderLogicOperation::XOR: return VK_LOGIC_OP_XOR;
        case RenderLogicOperation::EQUIV: return VK_LOGIC_OP_EQUIVALENT;
        case RenderLogicOperation::AND_REVERSE: return VK_LOGIC_OP_AND_REVERSE;
        case RenderLogicOperation::AND_INVERTED: return VK_LOGIC_OP_AND_INVERTED;
        case RenderLogicOperation::OR_REVERSE: return VK_LOGIC_OP_OR_REVERSE;
        case RenderLogicOperation::OR_INVERTED: return VK_LOGIC_OP_OR_INVERTED;
        default: return VK_LOGIC_OP_MAX_ENUM;
    }
}

// Relies on matching order like toVkStencilOp: 1 becomes VK_BLEND_OP_ADD and 5 becomes
// VK_BLEND_OP_MAX, while 0 and 6 fall outside.
VkBlendOp toVkBlendOp(RenderBlendOperation op) {
    const uint32_t v = static_cast<uint32_t>(op);
    return (v >= 1 && v <= 5) ? static_cast<VkBlendOp>(v - 1) : VK_BLEND_OP_MAX_ENUM;
}

}  // namespace

VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* owner, const RenderGraphicsPipelineDesc& desc)
    : VulkanPipeline(owner, Graphics) {
    // The state structures below are locals that point into these vectors. Each vector is filled
    // completely before its data pointer is taken, and none may change again until
    // vkCreateGraphicsPipelines has returned.
    thread_local Specialization specialization;
    thread_local std::vector<VkPipelineShaderStageCreateInfo> stages;
    thread_local std::vector<VkVertexInputBindingDescription> bindings;
    thread_local std::vector<VkVertexInputAttributeDescription> attributes;
    thread_local std::vector<VkSampleLocationEXT> sampleLocations;
    thread_local std::vector<VkPipelineColorBlendAttachmentState> blendAttachments;
    thread_local std::vector<VkDynamicState> dynamicStates;
    thread_local std::vector<VkFormat> targetFormats;
    stages.clear();
    bindings.clear();
    attributes.clear();
    sampleLocations.clear();
    blendAttachments.clear();
    dynamicStates.clear();
    targetFormats.clear();

    // The same constants go to each stage; Vulkan ignores an entry whose index a stage does not
    // declare.
    const VkSpecializationInfo* specInfo = specialization.fill(desc.specConstants, desc.specConstantsCount);
    auto addStage = [&](const RenderShader* shader, VkShaderStageFlagBits stage) {
        // Absent stages are left out, which allows, for example, a depth-only pipeline without a
        // pixel shader.
        if (shader == nullptr) {
            return;
        }
        const auto* vkShader = static_cast<const VulkanShader*>(shader);
        auto info = vkStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        info.stage = stage;
        info.module = vkShader->vk;
        info.pName = vkShader->entryPointName.c_str();
        info.pSpecializationInfo = specInfo;
        stages.push_back(info);
    };
    addStage(desc.vertexShader, VK_SHADER_STAGE_VERTEX_BIT);
    addStage(desc.geometryShader, VK_SHADER_STAGE_GEOMETRY_BIT);
    addStage(desc.pixelShader, VK_SHADER_STAGE_FRAGMENT_BIT);

    for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const RenderInputSlot& slot = desc.inputSlots[i];
        // A classification that is neither per vertex nor per instance keeps this invalid
        // placeholder.
        VkVertexInputRate rate = VK_VERTEX_INPUT_RATE_MAX_ENUM;
        if (slot.classification == RenderInputSlotClassification::PER_VERTEX_DATA) rate = VK_VERTEX_INPUT_RATE_VERTEX;
        if (slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA)
            rate = VK_VERTEX_INPUT_RATE_INSTANCE;
        // Bindings are identified by slot.index and not by array position, and the elements below
        // refer to them through slotIndex, so slots may come in any order.
        bindings.push_back({slot.index, slot.stride, rate});
    }
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        attributes.push_back({element.location, element.slotIndex, toVkFormat(element.format),
                              element.alignedByteOffset});
    }
    auto vertexInput = vkStruct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
    vertexInput.pVertexBindingDescriptions = bindings.empty() ? nullptr : bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.empty() ? nullptr : attributes.data();

    auto inputAssembly = vkStruct<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    inputAssembly.topology = toVkTopology(desc.primitiveTopology);
    // Strips can be cut by the restart index, 0xFFFF or 0xFFFFFFFF depending on index size, so
    // index data for them must not use that value as a vertex. Lists and fans get no restart. The
    // member keeps the choice after construction.
    primitiveRestart = desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                       desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;
    inputAssembly.primitiveRestartEnable = primitiveRestart;

    auto viewportState = vkStruct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    // One viewport and scissor per render target, so three targets give three. A pipeline with
    // only a depth target still needs one, hence the second step.
    uint32_t viewportCount = desc.renderTargetCount;
    if (viewportCount == 0) {
        viewportCount = desc.depthTargetFormat != RenderFormat::UNKNOWN ? 1 : 0;
    }
    // Only the counts are fixed here: the rectangles are dynamic state and must be set on the
    // command list before drawing. Vulkan requires the two counts to be equal.
    viewportState.viewportCount = viewportCount;
    viewportState.scissorCount = viewportCount;

    auto raster = vkStruct<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    // Vulkan expresses this the other way round: enabling depth clamp turns off clipping against
    // the near and far planes.
    raster.depthClampEnable = !desc.depthClipEnabled;
    raster.rasterizerDiscardEnable = VK_FALSE;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = toVkCullMode(desc.cullMode);
    raster.frontFace = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                                            : VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    // With dynamic bias the test is switched on here and the amounts come from the command list,
    // through the dynamic state added further down. The two conditions must stay in step.
    if (desc.dynamicDepthBiasEnabled) {
        raster.depthBiasEnable = VK_TRUE;
    } else {
        // Static bias is enabled as soon as one of the three values is non-zero; a bias with only
        // a slope factor counts too.
        const bool nonZero = desc.depthBias != 0 || !(desc.depthBiasClamp == 0.0f) ||
                             !(desc.slopeScaledDepthBias == 0.0f);
        raster.depthBiasEnable = nonZero;
        if (nonZero) {
            raster.depthBiasConstantFactor = static_cast<float>(desc.depthBias);
            raster.depthBiasClamp = desc.depthBiasClamp;
            raster.depthBiasSlopeFactor = desc.slopeScaledDepthBias;
        }
    }

    auto multisample = vkStruct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    // Declared outside the branch because multisample.pNext may point to it until the pipeline is
    // created.
    auto sampleLocationsState = vkStruct<VkPipelineSampleLocationsStateCreateInfoEXT>(VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT);
    if (desc.multisampling.sampleLocationsEnabled) {
        // The device reports which range of positions within a pixel it accepts, and the
        // renderer's grid is stretched over exactly that range.
        const float lo = device->sampleLocationProperties.sampleLocationCoordinateRange[0];
        const float hi = device->sampleLocationProperties.sampleLocationCoordinateRange[1];
        const uint32_t count = std::min(desc.multisampling.sampleCount, 16u);
        for (uint32_t i = 0; i < count; i++) {
            const RenderSampleLocation& location = desc.multisampling.sampleLocations[i];
            // Maps -8 to lo and 7 to hi in 15 equal steps. With a range of 0 to 0.9375, a
            // coordinate of 0 gives 8 * 0.9375 / 15 = 0.5, the pixel's center, and 7 gives 0.9375.
            sampleLocations.push_back({lo + (location.x + 8) * (hi - lo) / 15.0f,
                                       lo + (location.y + 8) * (hi - lo) / 15.0f});
        }
        sampleLocationsState.sampleLocationsEnable = VK_TRUE;
        sampleLocationsState.sampleLocationsInfo = vkStruct<VkSampleLocationsInfoEXT>(VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT);
        sampleLocationsState.sampleLocationsInfo.sampleLocationsPerPixel =
            static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
        // A grid of one pixel repeats the same pattern everywhere, so one location per sample is
        // enough.
        sampleLocationsState.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
        sampleLocationsState.sampleLocationsInfo.sampleLocationsCount = count;
        sampleLocationsState.sampleLocationsInfo.pSampleLocations = sampleLocations.data();
        // Chained only when custom locations are wanted; otherwise the standard positions apply.
        multisample.pNext = &sampleLocationsState;
    }

    auto depthStencil = vkStruct<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    depthStencil.depthTestEnable = desc.depthEnabled;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled;
    depthStencil.depthCompareOp = toVkCompareOp(desc.depthFunction);
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    depthStencil.stencilTestEnable = desc.stencilEnabled;
    // Vulkan keeps masks and reference per face, while the description has one set, so both faces
    // get the same values and differ only in operations and comparison.
    auto face = [&desc](const RenderStencilFaceDesc& f) {
        VkStencilOpState state{};
        state.failOp = toVkStencilOp(f.failOp);
        state.passOp = toVkStencilOp(f.passOp);
        state.depthFailOp = toVkStencilOp(f.depthFailOp);
        state.compareOp = toVkCompareOp(f.compareFunction);
        state.compareMask = desc.stencilReadMask;
        state.writeMask = desc.stencilWriteMask;
        state.reference = desc.stencilReference;
        return state;
    };
    depthStencil.front = face(desc.stencilFrontFace);
    depthStencil.back = face(desc.stencilBackFace);

    // Targets past the eighth are ignored. The blend states, the formats and the color count of
    // the render pass all use this number, because Vulkan requires the blend attachments to match
    // the subpass's colors.
    const uint32_t targetCount = std::min(desc.renderTargetCount, 8u);
    for (uint32_t i = 0; i < targetCount; i++) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[i];
        VkPipelineColorBlendAttachmentState state{};
        state.blendEnable = blend.blendEnabled;
        state.srcColorBlendFactor = toVkBlendFactor(blend.srcBlend);
        state.dstColorBlendFactor = toVkBlendFactor(blend.dstBlend);
        state.colorBlendOp = toVkBlendOp(blend.blendOp);
        state.srcAlphaBlendFactor = toVkBlendFactor(blend.srcBlendAlpha);
        state.dstAlphaBlendFactor = toVkBlendFactor(blend.dstBlendAlpha);
        state.alphaBlendOp = toVkBlendOp(blend.blendOpAlpha);
        // Passed through unconverted, so the renderer's mask has to use Vulkan's bits, with red as
        // 1, green 2, blue 4 and alpha 8.
        state.colorWriteMask = blend.renderTargetWriteMask;
        blendAttachments.push_back(state);
        targetFormats.push_back(toVkFormat(desc.renderTargetFormat[i]));
    }
    auto colorBlend = vkStruct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    // When enabled, the logic operation replaces blending for all targets, whatever their blend
    // states say.
    colorBlend.logicOpEnable = desc.logicOpEnabled;
    colorBlend.logicOp = toVkLogicOp(desc.logicOp);
    colorBlend.attachmentCount = static_cast<uint32_t>(blendAttachments.size());
    colorBlend.pAttachments = blendAttachments.empty() ? nullptr : blendAttachments.data();

    // Viewport and scissor are dynamic in every pipeline, so one pipeline serves any target size.
    dynamicStates.push_back(VK_DYNAMIC_STATE_VIEWPORT);
    dynamicStates.push_back(VK_DYNAMIC_STATE_SCISSOR);
    if (desc.dynamicDepthBiasEnabled) {
        // Once listed, the static bias values are ignored and the command list must set the bias
        // before drawing.
        dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    }
    auto dynamicState = vkStruct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamicState.dynamicStateCount = static_cast<uint32_t>(dynamicStates.size());
    dynamicState.pDynamicStates = dynamicStates.data();

    // This pass only tells Vulkan which formats and sample count to compile for. Drawing can take
    // place in a framebuffer's own pass if that one is compatible.
    renderPass = createRenderPass(device, targetFormats.empty() ? nullptr : targetFormats.data(), targetCount,
                                  toVkFormat(desc.depthTargetFormat),
                                  static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount));
    // createRenderPass has already printed the failure, and a pipeline cannot be built without a
    // pass.
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }

    const auto* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    auto info = vkStruct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = static_cast<uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &inputAssembly;
    info.pViewportState = &viewportState;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depthStencil;
    info.pColorBlendState = &colorBlend;
    info.pDynamicState = &dynamicState;
    info.layout = layout != nullptr ? layout->vk : VK_NULL_HANDLE;
    info.renderPass = renderPass;
    info.subpass = 0;
    VkResult res = vkCreateGraphicsPipelines(device->vk, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        // The render pass is kept even when this fails; the destructor releases each handle on its
        // own.
        printVulkanFailure("vkCreateGraphicsPipelines", res);
        vk = VK_NULL_HANDLE;
    }
}

// Checks the handles separately, since construction can stop with the pass made but no pipeline.
// The device must have finished with the pipeline by now.
VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<VulkanGraphicsPipeline>(this, desc);
}

}  // namespace glimra

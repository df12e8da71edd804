// The null backend's framebuffers and pipelines.
#include "render/rhi/null/null_backend.h"

namespace glimra {

// Resolves framebuffer attachments to null textures and creates pipelines that keep a copy of
// their description. A framebuffer takes its size from color attachment 0, or from the depth
// attachment when there are no color attachments. The downcasts are unchecked, so textures and
// views must come from this backend.
NullFramebuffer::NullFramebuffer(const RenderFramebufferDesc& desc) {
    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const NullTexture* texture = nullptr;
        // A view wins over the texture at the same index, and a null view falls back to it. With
        // neither, null is still pushed, which keeps list positions equal to attachment indices.
        if (desc.colorAttachmentViews != nullptr && desc.colorAttachmentViews[i] != nullptr) {
            texture = static_cast<const NullTextureView*>(desc.colorAttachmentViews[i])->texture;
        } else if (desc.colorAttachments != nullptr) {
            texture = static_cast<const NullTexture*>(desc.colorAttachments[i]);
        }
        colorAttachments.push_back(texture);
        if (i == 0 && texture != nullptr) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
    }
    if (desc.depthAttachmentView != nullptr) {
        depthAttachment = static_cast<const NullTextureView*>(desc.depthAttachmentView)->texture;
    } else if (desc.depthAttachment != nullptr) {
        depthAttachment = static_cast<const NullTexture*>(desc.depthAttachment);
    }
    if (colorAttachments.empty() && depthAttachment != nullptr) {
        width = depthAttachment->desc.width;
        height = depthAttachment->desc.height;
    }
}

// The first match wins among duplicate names, and an unknown name gives index 0, the same as the
// first program.
RenderPipelineProgram NullPipeline::getProgram(const std::string& programName) const {
    for (uint32_t i = 0; i < programNames.size(); i++) {
        if (programNames[i] == programName) {
            return RenderPipelineProgram{i};
        }
    }
    return RenderPipelineProgram{0};
}

std::unique_ptr<RenderPipeline> NullDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    auto pipeline = std::make_unique<NullPipeline>(NullPipeline::Compute);
    // The copy is shallow: shaders, layout and constants stay borrowed.
    pipeline->computeDesc = desc;
    return pipeline;
}

std::unique_ptr<RenderPipeline> NullDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    auto pipeline = std::make_unique<NullPipeline>(NullPipeline::Graphics);
    pipeline->graphicsDesc = desc;
    return pipeline;
}

}  // namespace glimra

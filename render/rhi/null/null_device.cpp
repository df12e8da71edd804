// The null backend's device: creates host-memory objects.
#include "render/rhi/null/null_backend.h"

namespace glimra {

// Reports a CPU device under the caller's name. Capabilities not assigned here keep the values
// they were initialized with.
NullDevice::NullDevice(const std::string& name) {
    description.name = name;
    description.type = RenderDeviceType::CPU;
    capabilities.resolveModes = true;
    capabilities.maxTextureSize = 16384;
    capabilities.auxFeatureC = true;
}

// Like the other create methods built on make_unique, this returns a new object that the caller
// owns; the device keeps no reference to it.
std::unique_ptr<RenderDescriptorSet> NullDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<NullDescriptorSet>(desc);
}

std::unique_ptr<RenderShader> NullDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                       RenderShaderFormat format) {
    return std::make_unique<NullShader>(data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> NullDevice::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<NullSampler>(desc);
}

// The queue is the one object here that receives a pointer to the device, so the device should
// outlive its queues.
std::unique_ptr<RenderCommandQueue> NullDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<NullCommandQueue>(this, type);
}

// The command list casts buffers to NullBuffer unchecked, so buffers used with it must come from
// this backend.
std::unique_ptr<RenderBuffer> NullDevice::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<NullBuffer>(desc);
}

// The same rule applies to textures: barriers and copies cast them to NullTexture.
std::unique_ptr<RenderTexture> NullDevice::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<NullTexture>(desc);
}

std::unique_ptr<RenderPool> NullDevice::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<NullPool>(desc);
}

std::unique_ptr<RenderPipelineLayout> NullDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<NullPipelineLayout>(desc);
}

std::unique_ptr<RenderCommandFence> NullDevice::createCommandFence() { return std::make_unique<NullCommandFence>(); }

std::unique_ptr<RenderCommandSemaphore> NullDevice::createCommandSemaphore() {
    return std::make_unique<NullCommandSemaphore>();
}

std::unique_ptr<RenderFramebuffer> NullDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<NullFramebuffer>(desc);
}

// queryCount sets the pool's size; timestamps with an index outside its tick storage are dropped
// on execution.
std::unique_ptr<RenderQueryPool> NullDevice::createQueryPool(uint32_t queryCount) {
    return std::make_unique<NullQueryPool>(queryCount);
}

// The answer depends only on whether the format is a depth format; all depth formats share one set
// of counts and all others share the second.
RenderSampleCounts NullDevice::getSampleCountsSupported(RenderFormat format) const {
    return RenderFormatIsDepth(format) ? depthSampleCounts : colorSampleCounts;
}

// The host-memory backend has no overlay renderer: the overlay is simply not drawn.
std::unique_ptr<RenderOverlayHost> NullDevice::createOverlayHost(RenderSwapChain*) { return nullptr; }

}  // namespace glimra

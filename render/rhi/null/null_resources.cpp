// The null backend's buffers, textures, views, samplers, shaders, pools and query pools.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "render/rhi/null/null_backend.h"

namespace glimra {

// Backs buffers and textures with zero-filled host memory. A texture stores its array layers one
// after another, each with its mip levels from largest to smallest. The constructor and
// subresourceOffset must add up level sizes in the same way, or offsets no longer fit the
// allocation. Mapping returns the storage itself, so there is no copy to flush on unmap.
NullBuffer::NullBuffer(const RenderBufferDesc& bufferDesc) : desc(bufferDesc), data(bufferDesc.size, 0) {}

void* NullBuffer::map(uint32_t, const RenderRange*) {
    mapCount++;
    // An empty buffer gives null, yet the map was counted, so it still pairs with an unmap.
    return data.empty() ? nullptr : data.data();
}

void NullBuffer::unmap(uint32_t, const RenderRange*) {
    // An unpaired unmap is ignored; without the test the count would go below zero.
    if (mapCount > 0) {
        mapCount--;
    }
}

std::unique_ptr<RenderBufferFormattedView> NullBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<NullBufferFormattedView>(this, format);
}

uint64_t NullBuffer::getDeviceAddress() const { return reinterpret_cast<uintptr_t>(data.data()); }

NullTexture::NullTexture(const RenderTextureDesc& textureDesc) : desc(textureDesc) {
    desc.optimizedClearValue = nullptr;  // borrowed pointer, not kept
    const uint32_t layers = std::max(1u, desc.arraySize);
    const uint32_t levels = std::max(1u, desc.mipLevels);
    uint64_t layerSize = 0;
    for (uint32_t level = 0; level < levels; level++) {
        const uint32_t b = RenderFormatBlockWidth(desc.format);
        // Rows are rows of blocks, rounded up. A 10x10 BC1 level has 3 rows of 3 blocks at 8
        // bytes, so 72 bytes.
        const uint64_t rows = (levelHeight(level) + b - 1) / b;
        layerSize += rows * rowPitch(level) * levelDepth(level);
    }
    data.assign(layerSize * layers * std::max(1u, desc.multisampling.sampleCount), 0);
}

// Halving rounds down and stops at 1, so a width of 5 gives 5, 2, 1, 1. The shift needs a level
// below 32.
uint32_t NullTexture::levelWidth(uint32_t mipLevel) const { return std::max(1u, desc.width >> mipLevel); }
uint32_t NullTexture::levelHeight(uint32_t mipLevel) const { return std::max(1u, desc.height >> mipLevel); }
uint32_t NullTexture::levelDepth(uint32_t mipLevel) const { return std::max(1u, desc.depth >> mipLevel); }

uint32_t NullTexture::rowPitch(uint32_t mipLevel) const {
    const uint32_t b = RenderFormatBlockWidth(desc.format);
    return (levelWidth(mipLevel) + b - 1) / b * RenderFormatBlockBytes(desc.format);
}

uint64_t NullTexture::subresourceOffset(uint32_t mipLevel, uint32_t arrayIndex) const {
    const uint32_t levels = std::max(1u, desc.mipLevels);
    const uint32_t b = RenderFormatBlockWidth(desc.format);
    uint64_t layerSize = 0;
    uint64_t levelOffset = 0;
    // The loop runs past the wanted level because the full layer size is needed too. For a 4x4
    // texture of 4-byte pixels with 2 levels a layer is 64 + 16 = 80 bytes, so level 1 of layer 2
    // starts at 160 + 64 = 224.
    for (uint32_t level = 0; level < levels; level++) {
        if (level == mipLevel) {
            levelOffset = layerSize;
        }
        const uint64_t rows = (levelHeight(level) + b - 1) / b;
        layerSize += rows * rowPitch(level) * levelDepth(level);
    }
    return layerSize * arrayIndex + levelOffset;
}

std::unique_ptr<RenderTextureView> NullTexture::createTextureView(const RenderTextureViewDesc& viewDesc) {
    return std::make_unique<NullTextureView>(this, viewDesc);
}

NullShader::NullShader(const void* data, uint64_t size, const char* name, RenderShaderFormat shaderFormat)
    : entryPointName(name != nullptr ? name : ""), format(shaderFormat) {
    // The bytes are copied, so the caller's memory is needed only during construction. Null or
    // empty input leaves the code empty.
    if (data != nullptr && size > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        code.assign(bytes, bytes + size);
    }
}

std::unique_ptr<RenderBuffer> NullPool::createBuffer(const RenderBufferDesc& bufferDesc) {
    return std::make_unique<NullBuffer>(bufferDesc);
}

std::unique_ptr<RenderTexture> NullPool::createTexture(const RenderTextureDesc& textureDesc) {
    return std::make_unique<NullTexture>(textureDesc);
}

}  // namespace glimra

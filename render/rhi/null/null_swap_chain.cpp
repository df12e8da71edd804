// The null backend's swap chain over a pretend window whose size tests set.
#include "render/rhi/null/null_backend.h"

namespace glimra {

// Hands out textures in rotation for a window that exists only as a width and height. Construction
// makes no textures, so resize has to succeed before the first acquire. It copies the window size,
// against which needsResize later compares. Acquire and present only count semaphore use and never
// block.
NullSwapChain::NullSwapChain(NullCommandQueue* creatingQueue, const RenderSwapChainDesc& swapChainDesc)
    : queue(creatingQueue), desc(swapChainDesc) {}

bool NullSwapChain::resize() {
    // A window with a zero side keeps the old textures and size.
    if (windowWidth == 0 || windowHeight == 0) {
        return false;
    }
    width = windowWidth;
    height = windowHeight;
    // This destroys the old textures, so pointers taken from getTexture earlier must not be used
    // after a successful resize.
    textures.clear();
    const uint32_t count = desc.textureCount < 2 ? 2 : desc.textureCount;
    for (uint32_t i = 0; i < count; i++) {
        RenderTextureDesc td;
        td.dimension = RenderTextureDimension::TEXTURE_2D;
        td.width = width;
        td.height = height;
        td.depth = 1;
        td.mipLevels = 1;
        td.arraySize = 1;
        td.format = desc.format;
        td.flags = RenderTextureFlag::RENDER_TARGET;
        textures.push_back(std::make_unique<NullTexture>(td));
    }
    nextIndex = 0;
    return true;
}

bool NullSwapChain::needsResize() const {
    // The empty test makes this true before the first resize even when the sizes agree.
    return textures.empty() || width != windowWidth || height != windowHeight;
}

RenderTexture* NullSwapChain::getTexture(uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

bool NullSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
    if (isEmpty() || textureIndex == nullptr) {
        return false;
    }
    *textureIndex = nextIndex;
    // Three textures give 0, 1, 2, 0. The modulo needs a nonempty list.
    nextIndex = (nextIndex + 1) % static_cast<uint32_t>(textures.size());
    if (signalSemaphore != nullptr) {
        static_cast<NullCommandSemaphore*>(signalSemaphore)->signalCount++;
    }
    return true;
}

bool NullSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                            uint32_t waitSemaphoreCount) {
    // A refused present returns before its waits are counted.
    if (isEmpty() || textureIndex >= textures.size()) {
        return false;
    }
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        if (waitSemaphores[i] != nullptr) {
            static_cast<NullCommandSemaphore*>(waitSemaphores[i])->waitCount++;
        }
    }
    presentCount++;
    return true;
}

}  // namespace glimra

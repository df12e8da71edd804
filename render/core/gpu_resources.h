// Creation shorthands for the renderer core's plain GPU resources: 1-D and 2-D single-mip textures
// and buffers, as the render targets, transfers and the framebuffer renderer make them.
#pragma once

#include <cstdint>
#include <memory>

#include "render/rhi/render_interface.h"
#include "render/shaders/multisampling.h"

namespace dravix {

std::unique_ptr<glimra::RenderTexture> createTexture2D(glimra::RenderDevice* device, uint32_t width, uint32_t height,
                                                       glimra::RenderFormat format, glimra::RenderTextureFlags flags,
                                                       const glimra::MultisampleSetup& multisampling = {},
                                                       const glimra::RenderClearValue* clearValue = nullptr);
// A 1-D texture of `width` texels (the TMEM and palette images the shaders read by index).
std::unique_ptr<glimra::RenderTexture> createTexture1D(glimra::RenderDevice* device, uint32_t width,
                                                       glimra::RenderFormat format);
std::unique_ptr<glimra::RenderTextureView> createView2D(glimra::RenderTexture* texture, glimra::RenderFormat format);
std::unique_ptr<glimra::RenderBuffer> createBuffer(glimra::RenderDevice* device, uint64_t size,
                                                   glimra::RenderHeapType heap, glimra::RenderBufferFlags flags);

// A device without descriptor indexing binds the raster shaders' textures as one fixed array of
// slots, and the software device (lavapipe) compiles a fragment-shader variant for every mix of
// power-of-two and other sizes among the images bound there. The images meant for those slots
// (decoded textures, their TMEM, tile copies, the placeholders) are therefore made with
// power-of-two sides on such a device: a slot keeps one class whatever it holds. The shaders
// address such an image by the size it stands for, never by its padded one.
bool padsSlotTextures(const glimra::RenderDeviceCapabilities& caps);
// The format of the colour images meant for those slots (decoded textures, the table's
// placeholder): on such a device the tile copies' format, so that a slot does not change format
// when it goes from a copy to a table texture (every such change costs the software device a new
// fragment-shader variant); elsewhere eight bits a channel.
glimra::RenderFormat slotColorFormat(const glimra::RenderDeviceCapabilities& caps, bool highPrecision);
// The padded extent of a side: the power of two at or above `extent` (1 for 0), or `extent`
// itself where that would pass `limit`.
uint32_t slotTextureExtent(uint32_t extent, uint64_t limit);

}  // namespace dravix

// Replacement textures from DDS or PNG file bytes: the texture, an upload buffer holding its texel
// rows at the pitch the copy needs, and the copy commands recorded into the caller's command list.
// Files are checked against their own sizes and the device's largest texture before anything is
// read or allocated; a refused or undecodable file gives no texture and prints nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "render/rhi/render_interface.h"
#include "render/textures/texture_map.h"

namespace glimra {

struct DdsDescriptor {
    uint32_t format = 0;  // DXGI code, 0 when not recognised
    uint32_t type = 1;    // 0 1-D, 1 2-D, 2 3-D, 3 cube map
    uint32_t width = 1, height = 1, depth = 1, numMips = 1;
    uint32_t arraySize = 1;
    uint32_t bitsPerPixelOrBlock = 0;
    uint32_t blockWidth = 1, blockHeight = 1;
    uint32_t headerSize = 128;
};

std::optional<DdsDescriptor> parseDdsHeader(const uint8_t* bytes, size_t size);
RenderFormat dxgiFormatToRenderFormat(uint32_t dxgiFormat);

// One mip level of a DDS upload: where its rows go in the upload buffer and how they are laid out.
struct DdsMipLayout {
    uint32_t blocksAcross, blocksDown, rowBytes, pitch, rows;
    uint64_t offset;        // in the upload buffer
    uint64_t sourceOffset;  // in the file
};
// The upload layout of a parsed file, or nothing when the file cannot be uploaded safely (unknown
// format, cube map, sizes past maxTextureSize, too many mips, data past the end of the file).
std::optional<std::vector<DdsMipLayout>> ddsUploadLayout(const DdsDescriptor& dds, size_t fileSize,
                                                         uint64_t maxTextureSize, uint64_t* totalSize);

std::unique_ptr<CachedTexture> loadTextureFromBytes(RenderDevice* device, RenderCommandList* commandList,
                                                    const uint8_t* bytes, size_t size,
                                                    std::unique_ptr<RenderBuffer>& uploadBuffer);

}  // namespace glimra

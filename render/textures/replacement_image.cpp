/*
 * Turns DDS or PNG bytes into a texture and the copy commands that fill it. The leading bytes of
 * the file choose one of two paths. The DDS path parses the header into a descriptor, turns its
 * pixel format into a DXGI code and then a RenderFormat, plans every mip in ddsUploadLayout and
 * copies the stored blocks unchanged. The PNG path decodes to four bytes per pixel and uploads a
 * single mip. Both create the texture and upload buffer, write rows at an aligned pitch, then
 * record a barrier followed by the copies.
 */
#include "render/textures/replacement_image.h"

#include <algorithm>
#include <cstring>

#include <stb/stb_image.h>

namespace glimra {
namespace {

// Assembles the value byte by byte, so neither the alignment of the pointer nor the byte order of
// the host matters. There is no bounds check: the caller must know that offset + 4 lies within the
// data.
uint32_t readU32(const uint8_t* bytes, size_t offset) {
    return uint32_t(bytes[offset]) | (uint32_t(bytes[offset + 1]) << 8) | (uint32_t(bytes[offset + 2]) << 16) |
           (uint32_t(bytes[offset + 3]) << 24);
}

// Packs the first character into the low byte, the same order readU32 uses, so a code read from a
// file compares directly. It must stay constexpr because the results serve as case labels. The
// array reference admits only four-character literals plus their terminator.
constexpr uint32_t fourCC(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | (uint32_t(uint8_t(text[1])) << 8) | (uint32_t(uint8_t(text[2])) << 16) |
           (uint32_t(uint8_t(text[3])) << 24);
}

// Every row in the upload buffer takes a multiple of this many bytes. A row of 200 bytes therefore
// occupies 256, and one of 400 occupies 512.
constexpr uint64_t kPitchAlignment = 256;
// Each DDS mip starts at a multiple of this in the upload buffer, which can leave a gap after the
// previous mip.
constexpr uint64_t kMipAlignment = 512;
// Uploads above this are refused: nothing a replacement pack holds comes near it.
constexpr uint64_t kMaxUploadBytes = 1ull << 32;

// Rounds up by integer division, so the alignment may be any nonzero value, not only a power of
// two. For example alignUp(9, 4) is 12 / 4 * 4 = 12, and a value already aligned is returned
// unchanged.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Maps the pixel format fields of a header without the DX10 extension to a DXGI code, or 0 when
// nothing matches. The flag tests run in order and the first one set decides the outcome, apart
// from the last, which falls through to the same 0. A returned code is not yet a promise of
// support: dxgiFormatToRenderFormat may still have no entry for it.
uint32_t formatFromPixelFormat(uint32_t flags, uint32_t code, uint32_t bits, uint32_t r, uint32_t g, uint32_t b,
                               uint32_t a) {
    // The code field holds either four characters or a small plain number, and both kinds share
    // this switch. DXT1 gives 71, which later selects BC1_UNORM; 23 gives 85, which has no
    // RenderFormat, so ddsUploadLayout refuses that file.
    if (flags & 0x4) {
        switch (code) {
            case fourCC("DXT1"): return 71;
            case fourCC("DXT2"): case fourCC("DXT3"): return 74;
            case fourCC("DXT4"): case fourCC("DXT5"): return 77;
            case fourCC("ATI1"): case fourCC("BC4U"): return 80;
            case fourCC("BC4S"): return 81;
            case fourCC("ATI2"): case fourCC("BC5U"): return 83;
            case fourCC("BC5S"): return 84;
            case fourCC("RGBG"): return 68;
            case fourCC("GRGB"): return 69;
            case fourCC("YUY2"): return 107;
            case 23: return 85;
            case 25: return 86;
            case 26: return 115;
            case 28: return 61;
            case 31: return 24;
            case 36: return 11;
            case 110: return 13;
            case 111: return 54;
            case 112: return 34;
            case 113: return 10;
            case 114: return 41;
            case 115: return 16;
            case 116: return 2;
            default: return 0;
        }
    }
    // All four masks must match exactly, so a format whose channels have the same widths in
    // another order is told apart here.
    auto masks = [&](uint32_t mr, uint32_t mg, uint32_t mb, uint32_t ma) { return r == mr && g == mg && b == mb && a == ma; };
    if (flags & 0x40) {
        if (bits == 16) {
            if (masks(0x7C00, 0x03E0, 0x001F, 0x8000)) return 86;
            if (masks(0xF800, 0x07E0, 0x001F, 0)) return 85;
            if (masks(0x0F00, 0x00F0, 0x000F, 0xF000)) return 115;
        } else if (bits == 24) {
            // Passing the file's own alpha mask back makes that comparison always true, so only
            // the three colour masks count for 24-bit data.
            if (masks(0xFF0000, 0xFF00, 0xFF, a)) return 88;
        } else if (bits == 32) {
            if (masks(0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return 28;
            // Only the position of red and blue separates this case from the one above: red in the
            // low byte gives 28, R8G8B8A8_UNORM, while red in the third byte gives 87,
            // B8G8R8A8_UNORM.
            if (masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000)) return 87;
            if (masks(0xFF0000, 0xFF00, 0xFF, 0)) return 88;
            if (masks(0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)) return 24;
            if (masks(0xFFFF, 0xFFFF0000, 0, 0)) return 35;
            if (masks(0xFFFFFFFF, 0, 0, 0)) return 41;
        }
        return 0;
    }
    if (flags & 0x20000) {
        if (bits == 8 && masks(0xFF, 0, 0, 0)) return 61;
        // The two-channel layout is accepted with a bit count of either 8 or 16; the masks are
        // what identify it.
        if ((bits == 8 || bits == 16) && masks(0xFF, 0, 0, 0xFF00)) return 49;
        if (bits == 16 && masks(0xFFFF, 0, 0, 0)) return 56;
        return 0;
    }
    if (flags & 0x2) return bits == 8 ? 65 : 0;
    if (flags & 0x80000) {
        if (bits == 32 && masks(0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return 31;
        if (bits == 32 && masks(0xFFFF, 0xFFFF0000, 0, 0)) return 37;
        if (bits == 16 && masks(0xFF, 0xFF00, 0, 0)) return 51;
    }
    return 0;
}

}  // namespace

// Translates by table, one table for each contiguous run of codes, indexed by the code minus the
// first code of its run. Entries must stay in DXGI order, since a missing or extra one would shift
// all that follow. Code 0 and codes outside the runs give UNKNOWN, which makes the upload refuse
// the file.
RenderFormat dxgiFormatToRenderFormat(uint32_t dxgi) {
    using F = RenderFormat;
    static const F kFirst[18] = {
        F::R32G32B32A32_TYPELESS, F::R32G32B32A32_FLOAT, F::R32G32B32A32_UINT, F::R32G32B32A32_SINT,
        F::R32G32B32_TYPELESS,    F::R32G32B32_FLOAT,    F::R32G32B32_UINT,    F::R32G32B32_SINT,
        F::R16G16B16A16_TYPELESS, F::R16G16B16A16_FLOAT, F::R16G16B16A16_UNORM, F::R16G16B16A16_UINT,
        F::R16G16B16A16_SNORM,    F::R16G16B16A16_SINT,  F::R32G32_TYPELESS,    F::R32G32_FLOAT,
        F::R32G32_UINT,           F::R32G32_SINT};
    // The UNKNOWN in the third slot stands at code 29 and keeps the later entries in step: code 30
    // must still find R8G8B8A8_UINT at index 3.
    static const F k27to43[17] = {F::R8G8B8A8_TYPELESS, F::R8G8B8A8_UNORM, F::UNKNOWN,        F::R8G8B8A8_UINT,
                                  F::R8G8B8A8_SNORM,    F::R8G8B8A8_SINT,  F::R16G16_TYPELESS, F::R16G16_FLOAT,
                                  F::R16G16_UNORM,      F::R16G16_UINT,    F::R16G16_SNORM,    F::R16G16_SINT,
                                  F::R32_TYPELESS,      F::D32_FLOAT,      F::R32_FLOAT,       F::R32_UINT,
                                  F::R32_SINT};
    static const F k48to64[17] = {F::R8G8_TYPELESS, F::R8G8_UNORM, F::R8G8_UINT,  F::R8G8_SNORM,  F::R8G8_SINT,
                                  F::R16_TYPELESS,  F::R16_FLOAT,  F::D16_UNORM,  F::R16_UNORM,   F::R16_UINT,
                                  F::R16_SNORM,     F::R16_SINT,   F::R8_TYPELESS, F::R8_UNORM,   F::R8_UINT,
                                  F::R8_SNORM,      F::R8_SINT};
    static const F k70to84[15] = {F::BC1_TYPELESS, F::BC1_UNORM, F::BC1_UNORM_SRGB, F::BC2_TYPELESS, F::BC2_UNORM,
                                  F::BC2_UNORM_SRGB, F::BC3_TYPELESS, F::BC3_UNORM, F::BC3_UNORM_SRGB,
                                  F::BC4_TYPELESS, F::BC4_UNORM, F::BC4_SNORM, F::BC5_TYPELESS, F::BC5_UNORM,
                                  F::BC5_SNORM};
    static const F k94to99[6] = {F::BC6H_TYPELESS, F::BC6H_UF16, F::BC6H_SF16,
                                 F::BC7_TYPELESS,  F::BC7_UNORM, F::BC7_UNORM_SRGB};
    if (dxgi >= 1 && dxgi <= 18) return kFirst[dxgi - 1];
    if (dxgi >= 27 && dxgi <= 43) return k27to43[dxgi - 27];
    if (dxgi >= 48 && dxgi <= 64) return k48to64[dxgi - 48];
    if (dxgi >= 70 && dxgi <= 84) return k70to84[dxgi - 70];
    if (dxgi == 87) return F::B8G8R8A8_UNORM;
    if (dxgi >= 94 && dxgi <= 99) return k94to99[dxgi - 94];
    return F::UNKNOWN;
}

// Reads the header only and does not compare it with the amount of pixel data; ddsUploadLayout
// does that. An unrecognised format still yields a descriptor, with bitsPerPixelOrBlock left at 0
// as the sign of it.
std::optional<DdsDescriptor> parseDdsHeader(const uint8_t* bytes, size_t size) {
    // The size test comes first so that the comparison and every fixed-offset read below 128 stay
    // inside the data.
    if (size < 128 || std::memcmp(bytes, "DDS ", 4) != 0) return std::nullopt;
    DdsDescriptor dds;
    const uint32_t headerFlags = readU32(bytes, 8);
    dds.height = std::max(readU32(bytes, 12), 1u);
    dds.width = std::max(readU32(bytes, 16), 1u);
    dds.depth = std::max(readU32(bytes, 24), 1u);
    // Zero counts and dimensions become 1, so the layout loop runs at least once and no size
    // computation starts from zero.
    dds.numMips = std::max(readU32(bytes, 28), 1u);
    const uint32_t pfFlags = readU32(bytes, 80);
    const uint32_t code = readU32(bytes, 84);
    const uint32_t caps2 = readU32(bytes, 112);
    if ((pfFlags & 0x4) && code == fourCC("DX10")) {
        // The extension adds 20 bytes after the first 128, so the size is tested again before they
        // are read, and pixel data then starts at 148.
        if (size < 148) return std::nullopt;
        dds.headerSize = 148;
        dds.format = readU32(bytes, 128);
        const uint32_t dimension = readU32(bytes, 132);
        const uint32_t miscFlags = readU32(bytes, 136);
        dds.arraySize = std::max(readU32(bytes, 140), 1u);
        if (dimension == 2) {
            dds.type = 0;
            dds.depth = 1;
        } else if (dimension == 3) {
            dds.depth = 1;
            dds.type = (miscFlags & 0x4) ? 3 : 1;
        } else if (dimension == 4) {
            dds.type = 2;
            dds.arraySize = 1;
        }
    } else {
        dds.format = formatFromPixelFormat(pfFlags, code, readU32(bytes, 88), readU32(bytes, 92), readU32(bytes, 96),
                                           readU32(bytes, 100), readU32(bytes, 104));
        // The volume test comes before the cube test, so a file that sets both counts as a volume.
        // With neither set, the type keeps its default of 2-D.
        if ((headerFlags & 0x800000) || (caps2 & 0x200000)) {
            dds.type = 2;
        } else if (caps2 & 0x200) {
            if ((caps2 & 0xFC00) != 0xFC00) return std::nullopt;  // all six faces
            dds.type = 3;
            dds.depth = 1;
        }
    }
    const RenderFormat format = dxgiFormatToRenderFormat(dds.format);
    // Blocks are taken as square, so the width serves for both sides. For an unknown format the
    // defaults remain, and the zero bit count leads to refusal later.
    if (format != RenderFormat::UNKNOWN) {
        dds.blockWidth = RenderFormatBlockWidth(format);
        dds.blockHeight = dds.blockWidth;
        dds.bitsPerPixelOrBlock = RenderFormatBlockBytes(format) * 8;
    }
    return dds;
}

// Walks the mips from largest to smallest with two running positions: source in the file, where
// mips are packed tightly, and total in the upload buffer, where rows and mips are aligned.
// totalSize is written only on success.
std::optional<std::vector<DdsMipLayout>> ddsUploadLayout(const DdsDescriptor& dds, size_t fileSize,
                                                         uint64_t maxTextureSize, uint64_t* totalSize) {
    if (dds.bitsPerPixelOrBlock == 0 || dds.type == 3) return std::nullopt;
    if (dds.width > maxTextureSize || dds.height > maxTextureSize) return std::nullopt;
    uint32_t possibleMips = 1;
    // Counts the halvings until the longer side reaches 1. For 300 by 200 that is 300, 150, 75,
    // 37, 18, 9, 4, 2, 1, so at most 9 mips are accepted.
    for (uint32_t longest = std::max(dds.width, dds.height); longest > 1; longest >>= 1) possibleMips++;
    if (dds.numMips > possibleMips) return std::nullopt;
    // createDdsTexture rounds the texture height up to whole blocks, so the mips of the texture
    // can be taller than those of the file. The row count below follows the rounded height to
    // match.
    const uint64_t roundedHeight = alignUp(dds.height, dds.blockHeight);
    std::vector<DdsMipLayout> layout;
    uint64_t total = 0;
    uint64_t source = dds.headerSize;
    for (uint32_t m = 0; m < dds.numMips; m++) {
        DdsMipLayout mip;
        const uint64_t across = std::max<uint64_t>(1, ((dds.width >> m) + dds.blockWidth - 1) / dds.blockWidth);
        const uint64_t down = std::max<uint64_t>(1, ((dds.height >> m) + dds.blockHeight - 1) / dds.blockHeight);
        const uint64_t rowBytes = (across * dds.bitsPerPixelOrBlock + 7) / 8;
        const uint64_t pitch = alignUp(rowBytes, kPitchAlignment);
        // Can exceed blocksDown. With height 9 and 4-row blocks the rounded height is 12; at mip 1
        // the file has 9 >> 1 = 4 rows, one block row, while the texture has 12 >> 1 = 6, two
        // block rows.
        const uint64_t rows = (std::max<uint64_t>(1, roundedHeight >> m) + dds.blockHeight - 1) / dds.blockHeight;
        mip.blocksAcross = uint32_t(across);
        mip.blocksDown = uint32_t(down);
        mip.rowBytes = uint32_t(rowBytes);
        mip.pitch = uint32_t(pitch);
        mip.rows = uint32_t(rows);
        mip.offset = alignUp(total, kMipAlignment);
        mip.sourceOffset = source;
        total = mip.offset + rows * pitch;
        // The file must hold this mip's rows (every rows() row is read only up to blocksDown).
        const uint64_t mipBytes = down * across * dds.bitsPerPixelOrBlock / 8;
        source += mipBytes;
        // Tested for each mip before it is stored, so a returned layout never points past the file
        // and the copy loop needs no bounds check of its own.
        if (source > fileSize || total > kMaxUploadBytes) return std::nullopt;
        layout.push_back(mip);
    }
    *totalSize = total;
    return layout;
}

namespace {

std::unique_ptr<RenderBuffer> makeUploadBuffer(RenderDevice* device, uint64_t size) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = RenderHeapType::UPLOAD;
    return device->createBuffer(desc);
}

// Returns null on refusal or failure, though uploadBuffer may already have been replaced by then.
// The copies are only recorded here, so the caller must keep both the buffer and the texture alive
// until the list has finished executing.
std::unique_ptr<CachedTexture> createDdsTexture(RenderDevice* device, RenderCommandList* list, const uint8_t* bytes,
                                                size_t size, std::unique_ptr<RenderBuffer>& uploadBuffer) {
    const std::optional<DdsDescriptor> dds = parseDdsHeader(bytes, size);
    if (!dds) return nullptr;
    uint64_t total = 0;
    const auto layout = ddsUploadLayout(*dds, size, device->getCapabilities().maxTextureSize, &total);
    if (!layout) return nullptr;
    const RenderFormat format = dxgiFormatToRenderFormat(dds->format);
    auto texture = std::make_unique<CachedTexture>();
    // Block formats are stored in whole blocks, so the texture takes the rounded size, and these
    // fields report that rather than the header's size.
    texture->width = uint32_t(alignUp(dds->width, dds->blockWidth));
    texture->height = uint32_t(alignUp(dds->height, dds->blockHeight));
    texture->mipmaps = dds->numMips;
    texture->format = format;
    texture->memorySize = total;
    RenderTextureDesc desc;
    desc.dimension = dds->type == 0 ? RenderTextureDimension::TEXTURE_1D
                     : dds->type == 2 ? RenderTextureDimension::TEXTURE_3D
                                      : RenderTextureDimension::TEXTURE_2D;
    desc.width = texture->width;
    desc.height = texture->height;
    // The layout covers one slice of one array element, so depth and arraySize are fixed at 1
    // whatever the header holds.
    desc.depth = 1;
    desc.mipLevels = dds->numMips;
    desc.arraySize = 1;
    desc.format = format;
    texture->texture = device->createTexture(desc);
    uploadBuffer = makeUploadBuffer(device, total);
    if (texture->texture == nullptr || uploadBuffer == nullptr) return nullptr;
    auto* mapped = static_cast<uint8_t*>(uploadBuffer->map());
    if (mapped == nullptr) return nullptr;
    // Clears the pitch padding and the block rows that the file does not supply, which would
    // otherwise upload undefined memory.
    std::memset(mapped, 0, total);
    for (const DdsMipLayout& mip : *layout) {
        for (uint32_t row = 0; row < mip.blocksDown && row < mip.rows; row++) {
            std::memcpy(mapped + mip.offset + uint64_t(row) * mip.pitch,
                        bytes + mip.sourceOffset + uint64_t(row) * mip.rowBytes, mip.rowBytes);
        }
    }
    uploadBuffer->unmap();
    // The texture must be in the copy destination layout before the copies below. No later
    // transition is recorded here, so it is still in that layout when the caller receives it.
    RenderTextureBarrier barrier{texture->texture.get(), RenderTextureLayout::COPY_DEST};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    const uint32_t unitBytes = RenderFormatBlockBytes(format);
    for (uint32_t m = 0; m < layout->size(); m++) {
        const DdsMipLayout& mip = (*layout)[m];
        // The footprint wants its row width in texels, not bytes. With 8-byte blocks 4 texels
        // wide, a pitch of 256 gives 256 / 8 = 32 blocks, hence 128 texels.
        list->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(texture->texture.get(), m, 0),
            RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), format, std::max(1u, texture->width >> m),
                                                       std::max(1u, texture->height >> m), 1,
                                                       dds->blockWidth * (mip.pitch / unitBytes), mip.offset));
    }
    return texture;
}

// Follows the same create, map, copy and record order as createDdsTexture, with the same lifetime
// rule for uploadBuffer, but decodes first and always produces one mip.
std::unique_ptr<CachedTexture> createRgba8Texture(RenderDevice* device, RenderCommandList* list, const uint8_t* bytes,
                                                  size_t size, std::unique_ptr<RenderBuffer>& uploadBuffer) {
    // stb_image takes the length as an int, so a larger size would not survive the casts below.
    if (size > size_t(INT32_MAX)) return nullptr;
    int width = 0, height = 0, channels = 0;
    // Refuse images past the device's largest texture before decoding them.
    if (!stbi_info_from_memory(bytes, int(size), &width, &height, &channels)) return nullptr;
    const uint64_t maxSize = device->getCapabilities().maxTextureSize;
    if (width <= 0 || height <= 0 || uint64_t(width) > maxSize || uint64_t(height) > maxSize) return nullptr;
    // The final 4 forces four channels whatever the file holds, which is why rowBytes multiplies
    // by 4 and channels is not used afterwards.
    stbi_uc* pixels = stbi_load_from_memory(bytes, int(size), &width, &height, &channels, 4);
    if (pixels == nullptr) return nullptr;
    const uint64_t rowBytes = uint64_t(width) * 4;
    const uint64_t pitch = alignUp(rowBytes, kPitchAlignment);
    const uint64_t total = pitch * uint64_t(height);
    auto texture = std::make_unique<CachedTexture>();
    texture->width = uint32_t(width);
    texture->height = uint32_t(height);
    texture->mipmaps = 1;
    texture->format = RenderFormat::R8G8B8A8_UNORM;
    texture->memorySize = total;
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = texture->width;
    desc.height = texture->height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    texture->texture = device->createTexture(desc);
    uploadBuffer = makeUploadBuffer(device, total);
    uint8_t* mapped = uploadBuffer != nullptr ? static_cast<uint8_t*>(uploadBuffer->map()) : nullptr;
    // The decoded pixels belong to stb_image and have no owning wrapper, so every exit from here
    // on must free them.
    if (texture->texture == nullptr || mapped == nullptr) {
        stbi_image_free(pixels);
        return nullptr;
    }
    // Rows are contiguous in both buffers when the width is a multiple of 64, so one copy is
    // enough. Otherwise each row moves separately: a width of 100 has 400 bytes per row at a pitch
    // of 512, a footprint row of 128 texels.
    if (rowBytes == pitch) {
        std::memcpy(mapped, pixels, total);
    } else {
        for (int y = 0; y < height; y++) std::memcpy(mapped + uint64_t(y) * pitch, pixels + uint64_t(y) * rowBytes, rowBytes);
    }
    uploadBuffer->unmap();
    stbi_image_free(pixels);
    RenderTextureBarrier barrier{texture->texture.get(), RenderTextureLayout::COPY_DEST};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture->texture.get()),
                            RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), RenderFormat::R8G8B8A8_UNORM,
                                                                       texture->width, texture->height, 1,
                                                                       uint32_t(pitch / 4), 0));
    return texture;
}

}  // namespace

// Chooses by content, since no file name is available. Each size test guards the reads after it,
// so empty or very short input falls through to null, and unrecognised data leaves uploadBuffer
// untouched.
std::unique_ptr<CachedTexture> loadTextureFromBytes(RenderDevice* device, RenderCommandList* commandList,
                                                    const uint8_t* bytes, size_t size,
                                                    std::unique_ptr<RenderBuffer>& uploadBuffer) {
    if (size >= 4 && std::memcmp(bytes, "DDS ", 4) == 0) {
        return createDdsTexture(device, commandList, bytes, size, uploadBuffer);
    }
    if (size >= 4 && bytes[0] == 0x89 && std::memcmp(bytes + 1, "PNG", 3) == 0) {
        return createRgba8Texture(device, commandList, bytes, size, uploadBuffer);
    }
    return nullptr;
}

}  // namespace glimra

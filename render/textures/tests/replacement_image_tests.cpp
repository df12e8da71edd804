// DDS and PNG replacement files, written by a small encoder here: header parsing, upload layouts,
// the textures and copies they make on the null device, and files that must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "render/rhi/null/null_backend.h"
#include "render/textures/replacement_image.h"

namespace glimra {
namespace {

// The defaults describe a 4 x 4 file with one level and a fourCC pixel format, so a test sets only
// the fields it is about. Nothing is checked for consistency here, which is what lets tests write
// contradictory files.
struct DdsFile {
    uint32_t width = 4, height = 4, mips = 1, depth = 0;
    uint32_t pfFlags = 0x4, fourcc = 0, bits = 0, r = 0, g = 0, b = 0, a = 0;
    uint32_t caps2 = 0, headerFlags = 0;
    bool dx10 = false;
    uint32_t dxgi = 0, dimension = 3, misc = 0;
    size_t dataBytes = 0;

    std::vector<uint8_t> bytes() const {
        // The magic takes 4 bytes and the header 124, giving 128; the DX10 extension adds 20 more.
        // Zero filling covers the header fields that are not written below.
        std::vector<uint8_t> out(dx10 ? 148 : 128, 0);
        auto put = [&](size_t offset, uint32_t value) { std::memcpy(out.data() + offset, &value, 4); };
        std::memcpy(out.data(), "DDS ", 4);
        put(4, 124);
        put(8, headerFlags);
        put(12, height);
        put(16, width);
        put(24, depth);
        put(28, mips);
        put(76, 32);
        put(80, pfFlags);
        // With dx10 set, the fourcc field is ignored, so a copy of a DXT1 description still
        // announces the extended header.
        put(84, dx10 ? 0x30315844u : fourcc);
        put(88, bits);
        put(92, r);
        put(96, g);
        put(100, b);
        put(104, a);
        put(112, caps2);
        if (dx10) {
            put(128, dxgi);
            put(132, dimension);
            put(136, misc);
            put(140, 1);
        }
        // Counting bytes (modulo 256) make neighbouring rows differ: in a file with 144-byte rows,
        // row 0 starts with 0 and row 1 with 144.
        for (size_t i = 0; i < dataBytes; i++) out.push_back(uint8_t(i));
        return out;
    }
};

// The first character goes into the lowest byte, so copying the value out on a little-endian
// machine writes the tag in reading order.
constexpr uint32_t fourcc(const char* t) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

std::vector<uint8_t> png(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    // The step of 13 is odd, so the pattern repeats only after 256 bytes and a wrongly placed row
    // shows up as a different value.
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = uint8_t(i * 13);
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(context);
            // Appending keeps the output whole however many pieces the encoder hands over.
            bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, width, height, 4, pixels.data(), width * 4);
    return out;
}

TEST(DdsHeader, FormatsFromFourCCAndMasks) {
    DdsFile dxt5;
    dxt5.fourcc = fourcc("DXT5");
    // The byte vector is gone after this statement, so the checks below rely on the parsed header
    // holding its own values.
    auto parsed = parseDdsHeader(dxt5.bytes().data(), 128);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(dxgiFormatToRenderFormat(parsed->format), RenderFormat::BC3_UNORM);
    EXPECT_EQ(parsed->bitsPerPixelOrBlock, 128u);
    EXPECT_EQ(parsed->blockWidth, 4u);

    DdsFile argb;
    // Here the channel masks pick the format instead of a fourCC. Blue sits in the lowest byte and
    // alpha in the highest, which in little-endian memory reads B, G, R, A.
    argb.pfFlags = 0x40 | 0x1;
    argb.bits = 32;
    argb.r = 0xFF0000;
    argb.g = 0xFF00;
    argb.b = 0xFF;
    argb.a = 0xFF000000;
    parsed = parseDdsHeader(argb.bytes().data(), 128);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(dxgiFormatToRenderFormat(parsed->format), RenderFormat::B8G8R8A8_UNORM);
    EXPECT_EQ(parsed->bitsPerPixelOrBlock, 32u);
    EXPECT_EQ(parsed->depth, 1u);  // 0 in the file counts as 1

    DdsFile cube;
    cube.fourcc = fourcc("DXT1");
    // 0x200 marks a cube map and 0xFC00 holds six bits, one per face. Clearing 0x2000 below leaves
    // five faces, which the parser has to refuse.
    cube.caps2 = 0x200 | 0xFC00;
    EXPECT_EQ(parseDdsHeader(cube.bytes().data(), 128)->type, 3u);
    cube.caps2 &= ~0x2000u;  // one face missing
    EXPECT_FALSE(parseDdsHeader(cube.bytes().data(), 128));

    EXPECT_EQ(dxgiFormatToRenderFormat(29), RenderFormat::UNKNOWN);  // sRGB RGBA8 has no render format
    EXPECT_EQ(dxgiFormatToRenderFormat(61), RenderFormat::R8_UNORM);
    EXPECT_EQ(dxgiFormatToRenderFormat(99), RenderFormat::BC7_UNORM_SRGB);
}

TEST(DdsHeader, Bc1UploadLayout) {
    DdsFile bc1;
    bc1.fourcc = fourcc("DXT1");
    bc1.width = 70;
    bc1.height = 30;
    bc1.mips = 3;
    // Sizes round up to 4 x 4 blocks of 8 bytes: 70 x 30 is 18 x 8 blocks, 35 x 15 is 9 x 4 and 17
    // x 7 is 5 x 2, so the data is 1152 + 288 + 80 = 1520 bytes.
    bc1.dataBytes = 18 * 8 * 8 + 9 * 4 * 8 + 5 * 2 * 8;
    const std::vector<uint8_t> file = bc1.bytes();
    const auto dds = parseDdsHeader(file.data(), file.size());
    ASSERT_TRUE(dds);
    uint64_t total = 0;
    const auto layout = ddsUploadLayout(*dds, file.size(), 16384, &total);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->size(), 3u);
    EXPECT_EQ((*layout)[0].blocksAcross, 18u);
    EXPECT_EQ((*layout)[0].rowBytes, 144u);
    // A row of 18 blocks holds 144 bytes but is padded to 256 for the upload. Eight such rows put
    // mip 1 at 2048, while in the tightly packed file it starts at 128 + 1152 = 1280.
    EXPECT_EQ((*layout)[0].pitch, 256u);
    EXPECT_EQ((*layout)[0].rows, 8u);
    EXPECT_EQ((*layout)[1].offset, 2048u);
    EXPECT_EQ((*layout)[1].sourceOffset, 128u + 18 * 8 * 8);

    auto renderInterface = MakeNullInterface();
    auto device = renderInterface->createDevice("");
    auto queue = device->createCommandQueue(RenderCommandListType::COPY);
    auto list = queue->createCommandList();
    list->begin();
    std::unique_ptr<RenderBuffer> upload;
    auto texture = loadTextureFromBytes(device.get(), list.get(), file.data(), file.size(), upload);
    ASSERT_NE(texture, nullptr);
    // The texture covers whole blocks: 18 x 4 = 72 and 8 x 4 = 32, not the 70 x 30 of the header.
    EXPECT_EQ(texture->width, 72u);
    EXPECT_EQ(texture->height, 32u);
    EXPECT_EQ(texture->mipmaps, 3u);
    EXPECT_EQ(texture->format, RenderFormat::BC1_UNORM);
    EXPECT_EQ(texture->memorySize, total);
    ASSERT_NE(upload, nullptr);
    // The cast holds because the device comes from the null interface; its buffers keep their
    // contents readable on the CPU.
    const auto& uploaded = static_cast<NullBuffer*>(upload.get())->data;
    EXPECT_EQ(std::memcmp(uploaded.data(), file.data() + 128, 144), 0);         // row 0 of mip 0
    EXPECT_EQ(std::memcmp(uploaded.data() + 256, file.data() + 128 + 144, 144), 0);  // row 1 at the pitch
}

TEST(PngReplacement, PitchAndMemorySize) {
    auto renderInterface = MakeNullInterface();
    auto device = renderInterface->createDevice("");
    auto queue = device->createCommandQueue(RenderCommandListType::COPY);
    auto list = queue->createCommandList();
    list->begin();
    const std::vector<uint8_t> file = png(100, 10);
    std::unique_ptr<RenderBuffer> upload;
    auto texture = loadTextureFromBytes(device.get(), list.get(), file.data(), file.size(), upload);
    ASSERT_NE(texture, nullptr);
    // A row of 100 pixels is 400 bytes, padded to 512; ten rows make 5120, so the memory size
    // counts the padding.
    EXPECT_EQ(texture->memorySize, 5120u);
    EXPECT_EQ(texture->format, RenderFormat::R8G8B8A8_UNORM);
    const auto& uploaded = static_cast<NullBuffer*>(upload.get())->data;
    // Source byte 400 is the first of row 1, and 400 x 13 = 5200 leaves 80 modulo 256.
    EXPECT_EQ(uploaded[512], uint8_t(400 * 13));  // row 1 starts at the 512-byte pitch
}

TEST(ReplacementFiles, RefusedFilesMakeNothing) {
    auto renderInterface = MakeNullInterface();
    auto device = renderInterface->createDevice("");  // largest texture 16384
    auto queue = device->createCommandQueue(RenderCommandListType::COPY);
    auto list = queue->createCommandList();
    list->begin();

    DdsFile valid;
    valid.fourcc = fourcc("DXT1");
    valid.width = 8;
    valid.height = 8;
    // 8 x 8 pixels are 2 x 2 blocks of 8 bytes, 32 in all, so the truncated variant with 31 is
    // short by a single byte.
    valid.dataBytes = 4 * 8;
    DdsFile truncatedData = valid;
    truncatedData.dataBytes = 31;
    DdsFile huge = valid;
    huge.width = 1u << 20;
    huge.dataBytes = 0;
    DdsFile tooManyMips = valid;
    tooManyMips.mips = 5;  // 8 x 8 allows 4
    DdsFile unknownFormat = valid;
    unknownFormat.fourcc = fourcc("YUY2");
    DdsFile cube = valid;
    cube.caps2 = 0x200 | 0xFC00;
    DdsFile dx10Short = valid;
    dx10Short.dx10 = true;
    dx10Short.dxgi = 71;
    std::vector<uint8_t> dx10ShortBytes = dx10Short.bytes();
    // 140 bytes keep the full basic header and 12 of the 20 extension bytes, so only a check
    // against the longer header can catch it.
    dx10ShortBytes.resize(140);
    std::vector<uint8_t> shortHeader = valid.bytes();
    shortHeader.resize(100);
    // One pixel over the device limit of 16384, to test the exact boundary.
    std::vector<uint8_t> hugePng = png(16385, 1);
    std::vector<uint8_t> brokenPng = png(8, 8);
    // The signature and the image header chunk take 33 bytes, so the size is still readable and
    // the failure comes from the pixel data.
    brokenPng.resize(40);

    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"wrong magic", {'G', 'I', 'F', '8', '9', 'a'}},
        {"header shorter than 128 bytes", shortHeader},
        {"DX10 header shorter than 148 bytes", dx10ShortBytes},
        {"mip data past the end", truncatedData.bytes()},
        {"wider than the device allows", huge.bytes()},
        {"more mips than the size allows", tooManyMips.bytes()},
        {"format without a render format", unknownFormat.bytes()},
        {"cube map", cube.bytes()},
        {"PNG wider than the device allows", hugePng},
        {"truncated PNG", brokenPng},
    };
    std::unique_ptr<RenderBuffer> upload;
    {
        // The unmodified file has to load first; otherwise the refusals below could come from
        // something the cases share rather than from the field each one changes.
        const std::vector<uint8_t> bytes = valid.bytes();
        EXPECT_NE(loadTextureFromBytes(device.get(), list.get(), bytes.data(), bytes.size(), upload), nullptr);
    }
    for (const Case& c : cases) {
        EXPECT_EQ(loadTextureFromBytes(device.get(), list.get(), c.bytes.data(), c.bytes.size(), upload), nullptr)
            << c.label;
    }
}

}  // namespace
}  // namespace glimra

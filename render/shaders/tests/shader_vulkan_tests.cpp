// The shader library on the software Vulkan device with the validation layer loaded: every
// pipeline is created without a validation message, and the texture-memory decode equals the CPU
// reference decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "render/core/tests/software_device.h"
#include "render/rhi/vulkan/tests/vulkan_test_support.h"
#include "render/shaders/descriptor_sets.h"
#include "render/shaders/shader_cache.h"
#include "render/shaders/shader_library.h"
#include "render/shaders/tests/tmem_reference_decoder.h"

namespace glimra {
namespace {

using testkit::TmemTile;
using testkit::VulkanContext;

// The software device with the validation layer, whatever the runner passed on: these tests are
// only meaningful with the layer loaded.
const bool kEnvironmentSet = [] {
    dravix::testkit::useSoftwareDeviceWithValidation();
    return true;
}();

// The validation layer writes its messages to standard output.
class ValidationCapture {
public:
    ValidationCapture() { testing::internal::CaptureStdout(); }
    std::string finish() { return testing::internal::GetCapturedStdout(); }
};

class ShaderVulkanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ctx.open());
        ASSERT_EQ(renderInterface()->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    }
    RenderInterface* renderInterface() { return ctx.renderInterface.get(); }
    VulkanContext ctx;
};

TEST_F(ShaderVulkanTest, EveryPipelineAndTheReducedRasterLayoutsAreValid) {
    ValidationCapture capture;
    {
        ShaderLibrary library(false, false);
        library.setupCommonPipelines(renderInterface(), ctx.device.get());
        const MultisampleSetup setup =
            makeMultisampleSetup(4, ctx.device->getCapabilities().sampleLocations);
        library.setupMultisamplingPipelines(renderInterface(), ctx.device.get(), setup);

        // Every pipeline the set-up can build, the multisample-only ones with 2, 4 or 8 samples.
        const uint32_t built = setup.sampleCount == 2 || setup.sampleCount == 4 || setup.sampleCount == 8
                                   ? kLibraryPipelineCount
                                   : static_cast<uint32_t>(kFirstMultisampleOnlyPipeline);
        for (uint32_t i = 0; i < built; i++) {
            SCOPED_TRACE(i);
            EXPECT_NE(library.pipeline(static_cast<LibraryPipeline>(i)), nullptr);
        }

        // The raster layout with both texture arrays in the device's form.
        const uint32_t arraySize = textureArraySizeFor(ctx.device->getCapabilities());
        RasterDescriptorSet raster(&library, ctx.device->getCapabilities().raytracing, ctx.device.get());
        TextureArrayDescriptorSet textures(ctx.device.get(), 8, arraySize);
        TextureArrayDescriptorSet tmem(ctx.device.get(), 8, arraySize);
        ConstantsDescriptorSet constants(ctx.device.get());
        PipelineLayoutBuilder builder;
        builder.begin();
        builder.addPushConstant(0, 0, 0, 32, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
        builder.addDescriptorSet(raster);
        builder.addDescriptorSet(textures);
        builder.addDescriptorSet(tmem);
        builder.addDescriptorSet(constants);
        builder.end();
        EXPECT_NE(builder.create(ctx.device.get()), nullptr);
        EXPECT_NE(raster.get(), nullptr);
    }
    const std::string messages = capture.finish();
    EXPECT_EQ(messages.find("Validation"), std::string::npos) << messages;
}

// The check above would be blind if the layer's messages were lost: the full-size arrays, which the
// software device cannot hold, must be reported.
TEST_F(ShaderVulkanTest, FullSizeTextureArraysExceedTheSoftwareDeviceAndAreReported) {
#if defined(_WIN32)
    GTEST_SKIP() << "no validation layer in the Windows build's run (under wine the host's loader has none)";
#endif
    ASSERT_FALSE(ctx.device->getCapabilities().descriptorIndexing);
    ValidationCapture capture;
    {
        TextureArrayDescriptorSet textures(nullptr, 0);
        TextureArrayDescriptorSet tmem(nullptr, 0);
        PipelineLayoutBuilder builder;
        builder.begin();
        builder.addDescriptorSet(textures);
        builder.addDescriptorSet(tmem);
        builder.end();
        builder.create(ctx.device.get());
    }
    EXPECT_NE(capture.finish().find("Validation Error"), std::string::npos);
}

// Runs the decode pipeline over a TMEM image and reads the decoded tile back.
std::vector<uint32_t> decodeOnGpu(VulkanContext& ctx, ShaderLibrary& library, const std::vector<uint8_t>& tmem,
                                  const TmemTile& tile) {
    RenderTextureDesc tmemDesc;
    tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
    tmemDesc.width = 4096;
    tmemDesc.height = 1;
    tmemDesc.depth = 1;
    tmemDesc.mipLevels = 1;
    tmemDesc.arraySize = 1;
    tmemDesc.format = RenderFormat::R8_UINT;
    std::unique_ptr<RenderTexture> tmemTexture = ctx.device->createTexture(tmemDesc);
    std::unique_ptr<RenderBuffer> upload = ctx.makeUpload(tmem.data(), tmem.size());
    std::unique_ptr<RenderTexture> decoded =
        ctx.makeTexture2D(tile.width, tile.height, RenderFormat::R8G8B8A8_UNORM,
                          RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
    TextureDecodeDescriptorSet set(ctx.device.get());
    set.get()->setTexture(set.TMEM, tmemTexture.get(), RenderTextureLayout::SHADER_READ);
    set.get()->setTexture(set.RGBA32, decoded.get(), RenderTextureLayout::GENERAL);

    const uint32_t constants[8] = {tile.width, tile.height, tile.fmt,  tile.siz,
                                   tile.address, tile.stride, tile.tlut, tile.palette};
    RenderCommandList* list = ctx.list.get();
    list->begin();
    RenderTextureBarrier toCopy{tmemTexture.get(), RenderTextureLayout::COPY_DEST};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(tmemTexture.get()),
                            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8_UINT, 4096, 1, 1,
                                                                       4096));
    RenderTextureBarrier toDecode[2] = {{tmemTexture.get(), RenderTextureLayout::SHADER_READ},
                                        {decoded.get(), RenderTextureLayout::GENERAL}};
    list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, toDecode, 2);
    list->setPipeline(library.pipeline(LibraryPipeline::TextureDecode));
    list->setComputePipelineLayout(library.textureDecodeLayout.get());
    list->setComputePushConstants(0, constants);
    list->setComputeDescriptorSet(set.get(), 0);
    list->dispatch((tile.width + 7) / 8, (tile.height + 7) / 8, 1);
    list->end();
    ctx.submitAndWait();
    return ctx.readPixels(decoded.get(), tile.width, tile.height);
}

// Writes a 16-bit palette entry as a palette load does: four copies from 2048 + 8 e.
void writePaletteEntry(std::vector<uint8_t>& tmem, uint32_t entry, uint16_t value) {
    for (uint32_t copy = 0; copy < 4; copy++) {
        tmem[2048 + entry * 8 + copy * 2] = uint8_t(value >> 8);
        tmem[2048 + entry * 8 + copy * 2 + 1] = uint8_t(value & 0xFF);
    }
}

TEST_F(ShaderVulkanTest, TextureDecodeEqualsTheReferenceDecoder) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface(), ctx.device.get());
    ASSERT_NE(library.pipeline(LibraryPipeline::TextureDecode), nullptr);

    std::mt19937 random(1234);
    std::vector<uint8_t> tmem(4096);
    for (uint8_t& b : tmem) b = uint8_t(random());
    for (uint32_t e = 0; e < 256; e++) writePaletteEntry(tmem, e, uint16_t(random()));

    struct Case {
        const char* name;
        TmemTile tile;
    } cases[] = {
        // width, height, fmt, siz, address, stride, tlut, palette
        {"RGBA16 16x8", {16, 8, 0, 2, 0, 32, 0, 0}},
        {"RGBA16 9x3 at an offset, wrapping", {9, 3, 0, 2, 4000, 24, 0, 0}},
        {"RGBA32 8x8 split", {8, 8, 0, 3, 64, 16, 0, 0}},
        {"IA8 16x4", {16, 4, 3, 1, 128, 16, 0, 0}},
        {"IA4 16x4", {16, 4, 3, 0, 256, 8, 0, 0}},
        {"IA16 8x4", {8, 4, 3, 2, 512, 16, 0, 0}},
        {"I4 32x4", {32, 4, 4, 0, 320, 16, 0, 0}},
        {"I8 8x8", {8, 8, 4, 1, 640, 8, 0, 0}},
        {"CI4 palette 5 RGBA16", {16, 8, 2, 0, 0, 8, 0x8000, 5}},
        {"CI4 palette 15 IA16", {16, 4, 2, 0, 1024, 8, 0xC000, 15}},
        {"CI8 RGBA16", {24, 8, 2, 1, 0, 24, 0x8000, 0}},
        {"CI8 IA16", {8, 8, 2, 1, 800, 8, 0xC000, 0}},
        {"CI8 without a palette mode", {8, 2, 2, 1, 48, 8, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> expected = testkit::decodeTmemReference(tmem.data(), c.tile);
        const std::vector<uint32_t> actual = decodeOnGpu(ctx, library, tmem, c.tile);
        ASSERT_EQ(actual.size(), expected.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < expected.size(); i++) {
            if (actual[i] != expected[i] && mismatches++ < 4) {
                ADD_FAILURE() << "texel (" << i % c.tile.width << ", " << i / c.tile.width << "): expected 0x"
                              << std::hex << expected[i] << ", decoded 0x" << actual[i];
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// The indexed-sampling fixture shader is compiled by the Linux test build only.
#ifdef INDEXED_SAMPLING_SPV
// Set 0 of the indexed-sampling shader: a nearest and a linear sampler and the output image.
class IndexedSamplingSet : public RangedDescriptorSet {
public:
    IndexedSamplingSet(const RenderSampler* nearest, const RenderSampler* linear, RenderDevice* device) {
        builderBegin();
        addImmutableSampler(0, &nearest, 1);
        addImmutableSampler(1, &linear, 1);
        output = builderAdd(RenderDescriptorRangeType::READ_WRITE_TEXTURE, 2);
        builderEnd();
        builderCreate(device);
    }
    uint32_t output = 0;
};

std::unique_ptr<RenderSampler> makeClampSampler(RenderDevice* device, RenderFilter filter) {
    RenderSamplerDesc desc;
    desc.minFilter = desc.magFilter = filter;
    desc.mipmapMode = RenderMipmapMode::NEAREST;
    desc.addressU = desc.addressV = desc.addressW = RenderTextureAddressMode::CLAMP;
    desc.comparisonFunc = RenderComparisonFunction::NEVER;
    desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
    desc.maxLOD = 1000.0f;
    desc.shaderVisibility = RenderShaderVisibility::ALL;
    return device->createSampler(desc);
}

// The software device and a texture picked from an array by a run-time index, as the raster pixel
// stage picks the draw call's texture: with a constant index the samplers filter as asked, a load
// with the run-time index reads the right texel, but sampling with the run-time index ignores the
// sampler bound beside the array and returns the same wrong value through both samplers. This is
// why the raster shaders' reduced texture array filters from loads; should this test fail because
// the device samples correctly, those shaders may go back to the samplers.
TEST_F(ShaderVulkanTest, SoftwareDeviceIgnoresTheSamplerOfATexturePickedByARunTimeIndex) {
    std::ifstream file(INDEXED_SAMPLING_SPV, std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::vector<char> code((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    RenderDevice* device = ctx.device.get();
    ValidationCapture capture;
    std::vector<uint32_t> out;
    {
        std::unique_ptr<RenderSampler> nearest = makeClampSampler(device, RenderFilter::NEAREST);
        std::unique_ptr<RenderSampler> linear = makeClampSampler(device, RenderFilter::LINEAR);
        IndexedSamplingSet set(nearest.get(), linear.get(), device);
        TextureArrayDescriptorSet textures(device, 4, 4);
        PipelineLayoutBuilder builder;
        builder.begin();
        builder.addPushConstant(0, 0, 0, 4, RenderShaderStageFlag::COMPUTE);
        builder.addDescriptorSet(set);
        builder.addDescriptorSet(textures);
        builder.end();
        std::unique_ptr<RenderPipelineLayout> layout = builder.create(device);
        std::unique_ptr<RenderShader> shader =
            device->createShader(code.data(), code.size(), "CSMain", RenderShaderFormat::SPIRV);
        RenderComputePipelineDesc pipelineDesc;
        pipelineDesc.pipelineLayout = layout.get();
        pipelineDesc.computeShader = shader.get();
        std::unique_ptr<RenderPipeline> pipeline = device->createComputePipeline(pipelineDesc);
        ASSERT_NE(pipeline, nullptr);

        // Four 2 x 1 textures: black then white at element 2, black then red elsewhere.
        std::vector<std::unique_ptr<RenderTexture>> images;
        std::vector<std::unique_ptr<RenderBuffer>> uploads;
        RenderCommandList* list = ctx.list.get();
        list->begin();
        for (uint32_t k = 0; k < 4; k++) {
            const uint32_t texels[2] = {0xFF000000u, k == 2 ? 0xFFFFFFFFu : 0xFF0000FFu};
            images.push_back(ctx.makeTexture2D(2, 1, RenderFormat::R8G8B8A8_UNORM, 0));
            uploads.push_back(ctx.makeUpload(texels, sizeof(texels)));
            RenderTextureBarrier toCopy{images.back().get(), RenderTextureLayout::COPY_DEST};
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list->copyTextureRegion(RenderTextureCopyLocation::Subresource(images.back().get()),
                                    RenderTextureCopyLocation::PlacedFootprint(
                                        uploads.back().get(), RenderFormat::R8G8B8A8_UNORM, 2, 1, 1, 2));
            RenderTextureBarrier toRead{images.back().get(), RenderTextureLayout::SHADER_READ};
            list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
            textures.get()->setTexture(textures.textures + k, images.back().get(), RenderTextureLayout::SHADER_READ);
        }
        std::unique_ptr<RenderTexture> output =
            ctx.makeTexture2D(5, 1, RenderFormat::R8G8B8A8_UNORM,
                              RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
        set.get()->setTexture(set.output, output.get(), RenderTextureLayout::GENERAL);
        RenderTextureBarrier toWrite{output.get(), RenderTextureLayout::GENERAL};
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
        const uint32_t index = 2;
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputePushConstants(0, &index, 0, sizeof(index));
        list->setComputeDescriptorSet(set.get(), 0);
        list->setComputeDescriptorSet(textures.get(), 1);
        list->dispatch(1, 1, 1);
        list->end();
        ctx.submitAndWait();
        out = ctx.readPixels(output.get(), 5, 1);
    }
    const std::string messages = capture.finish();
    EXPECT_EQ(messages.find("Validation"), std::string::npos) << messages;
    ASSERT_EQ(out.size(), 5u);
    auto red = [&](size_t i) { return int(out[i] & 0xFF); };
    // Constant index: nearest takes the white texel, linear three quarters of it.
    EXPECT_EQ(red(2), 255);
    EXPECT_NEAR(red(3), 191, 2);
    // Run-time index: the load is right; sampling is neither, and the same through both samplers
    // (on Mesa 22.3 lavapipe the black texel, as if the coordinates were not normalised).
    EXPECT_EQ(out[4], 0xFFFFFFFFu);
    EXPECT_EQ(out[0], out[1]) << std::hex << out[0] << " " << out[1];
    EXPECT_FALSE(red(0) == 255 && std::abs(red(1) - 191) <= 2);
}
#endif  // INDEXED_SAMPLING_SPV

// The ubershader's eleven pipelines and optimised shaders of sample draw states, specialised from
// the embedded modules, on the software device with the validation layer.
TEST_F(ShaderVulkanTest, UbershaderAndSpecialisedPipelinesAreValid) {
    ValidationCapture capture;
    size_t built = 0;
    {
        ShaderLibrary library(false, false);
        library.setupCommonPipelines(renderInterface(), ctx.device.get());
        ShaderCache cache(2, 3);
        cache.setup(ctx.device.get(), RenderShaderFormat::SPIRV, &library,
                    makeMultisampleSetup(1, ctx.device->getCapabilities().sampleLocations));
        RasterUbershader* ubershader = cache.getUbershader();
        ubershader->waitForPipelineCreation();
        for (const auto& pipeline : ubershader->pipelines) EXPECT_NE(pipeline, nullptr);
        EXPECT_NE(ubershader->postBlendNoiseAddPipeline, nullptr);
        EXPECT_NE(ubershader->postBlendNoiseSubtractPipeline, nullptr);
        EXPECT_NE(ubershader->postBlendNoiseSubtractOnlyPipeline, nullptr);

        const ShaderKey keys[] = {
            {0, 0, 0, 0, 0},
            // shade only, one cycle, blending with memory, depth compare and update
            {0xFFFFFFFFu, 0xFFFE793Cu, 0x00552078u, 0x00000000u, ShaderKeyFlag::NoFlatColor},
            // texture times shade, two cycles, bilinear, alpha compare
            {0x0F0A7008u, 0xFC121824u, 0x0C192D01u, 0x00102000u, 0},
            // copy mode, front faces culled, high precision
            {0x1FCBFE7Fu, 0xFFFFF3F8u, 0x00000001u, 0x00202000u,
             ShaderKeyFlag::CullFront | ShaderKeyFlag::HighPrecisionColor},
            // two cycles with fog and force-blend, no depth clip
            {0x00000000u, 0xFC7FFFFFu, 0xC8104B50u, 0x00100000u, ShaderKeyFlag::NoDepthClip | 1u},
        };
        for (const ShaderKey& key : keys) cache.submit(key);
        for (const ShaderKey& key : keys) {
            const RasterShader* shader = nullptr;
            for (int i = 0; i < 30000 && shader == nullptr; i++) {
                shader = cache.getOptimizedShader(key);
                if (shader == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_NE(shader, nullptr) << std::hex << key.ccL;
            EXPECT_NE(shader->pipeline, nullptr);
            built++;
        }
    }
    const std::string messages = capture.finish();
    EXPECT_EQ(built, 5u);
    EXPECT_EQ(messages.find("Validation"), std::string::npos) << messages;
}

}  // namespace
}  // namespace glimra

// The shader library on the null backend: samplers, target formats, shader selection by format,
// layouts, refused objects, pipelines built once on first use, and the multisampling set-up and
// rebuilds.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "render/rhi/null/null_backend.h"
#include "render/shaders/multisampling.h"
#include "render/shaders/shader_library.h"
#include "render/shaders/tests/recording_device.h"

namespace glimra {
namespace {

using testkit::RecordingDevice;
using enum LibraryPipeline;

// Runs the shader library on a recording device and reads the results back from the descriptions
// the null objects keep. Each fixture test calls the common set-up first, and those about
// antialiasing follow it with the multisampling set-up. Set-up makes samplers, layouts and
// shaders, while a pipeline is built by the first pipeline() call that asks for it. The device
// numbers its pipelines in the order they are requested, so the order of those calls decides what
// a count or a refused index means.
class ShaderLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { renderInterface = MakeNullInterface(); }

    // Changes a capability of the interface, so a test calls it before the library's set-up.
    // Without it the null interface reports SPIR-V, which the SPIR-V test relies on.
    void setFormat(RenderShaderFormat format) {
        static_cast<NullInterface*>(renderInterface.get())->capabilities.shaderFormat = format;
    }

    // The cast is unchecked and holds because the null backend made the object. An empty layout
    // comes out as null, which callers can test for.
    const NullPipelineLayout* layoutOf(const std::unique_ptr<RenderPipelineLayout>& layout) {
        return static_cast<const NullPipelineLayout*>(layout.get());
    }
    // A null pipeline stays null through the cast, so the tests that read a description need a
    // pipeline that was really built.
    const NullPipeline* pipelineOf(const RenderPipeline* pipeline) {
        return static_cast<const NullPipeline*>(pipeline);
    }

    std::unique_ptr<RenderInterface> renderInterface;
    // GoogleTest makes a new fixture object for each test, so the counts start from zero and a
    // refusal set in one test does not reach another. Being declared after the interface, the
    // device is also destroyed before it.
    RecordingDevice device;
};

TEST_F(ShaderLibraryTest, SamplerGroupsNearestFirstWithTheirFields) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), &device);
    // Two groups of ten: indices 0 to 9 are the nearest samplers and 10 to 19 the linear ones. The
    // assert stops the test before the indexing below could run past the end.
    ASSERT_EQ(device.samplers.size(), 20u);
    EXPECT_EQ(device.samplers[0].minFilter, RenderFilter::NEAREST);
    EXPECT_EQ(device.samplers[10].minFilter, RenderFilter::LINEAR);

    const RenderSamplerDesc& mirrorClamp = static_cast<NullSampler*>(library.linearSamplers.mirrorClamp.get())->desc;
    EXPECT_EQ(mirrorClamp.addressU, RenderTextureAddressMode::MIRROR);
    EXPECT_EQ(mirrorClamp.addressV, RenderTextureAddressMode::CLAMP);
    // The two words in a sampler's name stand for U and V. W is clamped in both samplers checked
    // here, even in the border one.
    EXPECT_EQ(mirrorClamp.addressW, RenderTextureAddressMode::CLAMP);
    EXPECT_EQ(mirrorClamp.magFilter, RenderFilter::LINEAR);
    EXPECT_EQ(mirrorClamp.mipmapMode, RenderMipmapMode::LINEAR);
    EXPECT_TRUE(mirrorClamp.anisotropyEnabled);
    EXPECT_EQ(mirrorClamp.maxAnisotropy, 16u);
    // A quarter is exact in binary, so plain equality is enough for the bias.
    EXPECT_EQ(mirrorClamp.mipLODBias, -0.25f);
    // Compares the bits, which are those of the largest finite float. Infinity or a rounded
    // decimal constant would fail.
    EXPECT_EQ(std::bit_cast<uint32_t>(mirrorClamp.maxLOD), 0x7F7FFFFFu);
    EXPECT_EQ(mirrorClamp.minLOD, 0.0f);
    EXPECT_FALSE(mirrorClamp.comparisonEnabled);
    EXPECT_EQ(mirrorClamp.comparisonFunc, RenderComparisonFunction::NEVER);
    EXPECT_EQ(mirrorClamp.shaderVisibility, RenderShaderVisibility::ALL);

    const RenderSamplerDesc& border = static_cast<NullSampler*>(library.nearestSamplers.borderBorder.get())->desc;
    EXPECT_EQ(border.addressU, RenderTextureAddressMode::BORDER);
    EXPECT_EQ(border.addressV, RenderTextureAddressMode::BORDER);
    EXPECT_EQ(border.addressW, RenderTextureAddressMode::CLAMP);
    EXPECT_EQ(border.borderColor, RenderBorderColor::OPAQUE_BLACK);
    // The nearest group differs from the linear one in more than its filter: anisotropy is off as
    // well.
    EXPECT_FALSE(border.anisotropyEnabled);
    EXPECT_EQ(border.minFilter, RenderFilter::NEAREST);
}

TEST_F(ShaderLibraryTest, TargetFormatsFollowTheHighPrecisionRuleOnlyWhereAsked) {
    for (bool highPrecision : {false, true}) {
        // The precision flag is given to the constructor, so each pass needs its own library. The
        // device is shared between the passes, which is fine here as no count is read.
        ShaderLibrary library(highPrecision, false);
        library.setupCommonPipelines(renderInterface.get(), &device);
        library.setupMultisamplingPipelines(renderInterface.get(), &device, makeMultisampleSetup(1, false));
        const RenderFormat copyFormat =
            highPrecision ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
        EXPECT_EQ(pipelineOf(library.pipeline(TextureCopy))->graphicsDesc.renderTargetFormat[0], copyFormat);
        EXPECT_EQ(pipelineOf(library.pipeline(RenderTargetCopy))->graphicsDesc.renderTargetFormat[0], copyFormat);
        // Compose keeps its float format whatever the flag says, and so do the video interface
        // pipelines with their 8-bit one. Only the two copy pipelines above follow the flag.
        EXPECT_EQ(pipelineOf(library.pipeline(Compose))->graphicsDesc.renderTargetFormat[0],
                  RenderFormat::R32G32B32A32_FLOAT);
        for (LibraryPipeline vi : {VideoInterfaceNearest, VideoInterfaceLinear, VideoInterfacePixel}) {
            EXPECT_EQ(pipelineOf(library.pipeline(vi))->graphicsDesc.renderTargetFormat[0],
                      RenderFormat::B8G8R8A8_UNORM);
            EXPECT_FALSE(pipelineOf(library.pipeline(vi))->graphicsDesc.renderTargetBlend[0].blendEnabled);
        }
        const RenderBlendDesc& composeBlend = pipelineOf(library.pipeline(Compose))->graphicsDesc.renderTargetBlend[0];
        EXPECT_TRUE(composeBlend.blendEnabled);
        EXPECT_EQ(composeBlend.srcBlend, RenderBlend::SRC_ALPHA);
        EXPECT_EQ(composeBlend.dstBlendAlpha, RenderBlend::INV_SRC_ALPHA);
        EXPECT_EQ(pipelineOf(library.pipeline(RenderTargetCopyDepth))->graphicsDesc.depthTargetFormat,
                  RenderFormat::D32_FLOAT);
        // The default description starts with NEVER, so this pipeline has to replace it. With
        // ALWAYS the copied depth is written whatever the target held before.
        EXPECT_EQ(pipelineOf(library.pipeline(RenderTargetCopyDepth))->graphicsDesc.depthFunction,
                  RenderComparisonFunction::ALWAYS);
    }
}

TEST_F(ShaderLibraryTest, SpirvFormatCreatesOnlySpirvShadersWithTheEmbeddedCode) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), &device);
    // No pipeline has been asked for yet, so this also shows that set-up itself creates the
    // shaders. An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(device.shaderFormats.empty());
    for (RenderShaderFormat format : device.shaderFormats) EXPECT_EQ(format, RenderShaderFormat::SPIRV);
    EXPECT_TRUE(device.builtWith(library.pipeline(TextureDecode), ShaderRole::TextureDecode));
    EXPECT_TRUE(device.builtWith(library.pipeline(VideoInterfacePixel), ShaderRole::VideoInterfacePixel));
    // The linear variant is built with the general video interface shader, while the pixel variant
    // has a shader of its own.
    EXPECT_TRUE(device.builtWith(library.pipeline(VideoInterfaceLinear), ShaderRole::VideoInterface));
    const RenderComputePipelineDesc& decode = pipelineOf(library.pipeline(TextureDecode))->computeDesc;
    // With groups of 8 by 8, a dispatch over 20 texels in one direction needs (20 + 7) / 8 = 3
    // groups.
    EXPECT_EQ(decode.threadGroupSizeX, 8u);
    EXPECT_EQ(decode.threadGroupSizeY, 8u);
    EXPECT_EQ(pipelineOf(library.pipeline(RspProcess))->computeDesc.threadGroupSizeX, 64u);
    EXPECT_EQ(pipelineOf(library.pipeline(Idle))->computeDesc.threadGroupSizeX, 1u);
}

TEST_F(ShaderLibraryTest, FormatsWithoutCodeCreateNoShaderAndNameEachEmptyMember) {
    for (RenderShaderFormat format : {RenderShaderFormat::DXIL, RenderShaderFormat::UNKNOWN}) {
        setFormat(format);
        // A new device for each format, so that the empty shader list checked below belongs to
        // this pass alone.
        RecordingDevice formatDevice;
        ShaderLibrary library(false, false);
        // The capture spans set-up and the first pipeline requests, so the messages are found
        // whichever of the two steps prints them.
        testing::internal::CaptureStderr();
        library.setupCommonPipelines(renderInterface.get(), &formatDevice);
        EXPECT_EQ(library.pipeline(TextureDecode), nullptr);
        EXPECT_EQ(library.pipeline(Compose), nullptr);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(formatDevice.shaderSizes.empty());
        // Layouts and samplers need no shader code, so they exist even where no pipeline can be
        // built.
        EXPECT_NE(library.textureDecodeLayout, nullptr);
        EXPECT_NE(library.linearSamplers.clampClamp, nullptr);
        EXPECT_NE(errors.find("no shader code for textureDecode in shader format " +
                              std::to_string(static_cast<uint32_t>(format))),
                  std::string::npos);
        // A second message, apart from the one about missing code: it tells that the pipeline
        // itself was left empty.
        EXPECT_NE(errors.find("textureDecode not created"), std::string::npos);
    }
}

TEST_F(ShaderLibraryTest, ARefusedPipelineStaysEmptyWithOneLineAndIsNotAskedForAgain) {
    // The index counts pipeline requests to the device, so textureDecode is refused only because
    // it is the first one asked for below.
    device.refusedPipelines = {0};  // the first pipeline built
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), &device);
    testing::internal::CaptureStderr();
    EXPECT_EQ(library.pipeline(TextureDecode), nullptr);
    EXPECT_EQ(library.pipeline(TextureDecode), nullptr);
    // Attempted means tried, not built. This mark is what tells a refused pipeline from one nobody
    // has asked for.
    EXPECT_TRUE(library.pipelineAttempted(TextureDecode));
    EXPECT_NE(library.pipeline(RspWorld), nullptr);
    EXPECT_NE(library.pipeline(Compose), nullptr);
    const std::string errors = testing::internal::GetCapturedStderr();
    // Compares the whole output, so a second line from the repeated call, or one from the two
    // pipelines that succeed, would fail the test.
    EXPECT_EQ(errors, "Shader library: the device refused textureDecode.\n");
    // The refused request counts too: textureDecode, RspWorld and Compose make 3. A retry of
    // textureDecode would make it 4.
    EXPECT_EQ(device.pipelineCount, 3u);
}

// A device whose pipeline builds take long enough for a second thread to ask meanwhile.
class SlowDevice : public RecordingDevice {
public:
    // The sleep comes before the base call, so the build stays open for 30 ms. If the library let
    // a second thread through in that time, it would build the pipeline again and raise the count.
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return RecordingDevice::createComputePipeline(desc);
    }
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return RecordingDevice::createGraphicsPipeline(desc);
    }
};

TEST_F(ShaderLibraryTest, SetUpBuildsNoPipelineAndEachIsBuiltOnceOnFirstUseFromAnyThread) {
    SlowDevice slow;
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), &slow);
    library.setupMultisamplingPipelines(renderInterface.get(), &slow, makeMultisampleSetup(4, true));
    // Both set-ups have run by now, so neither may build a pipeline ahead of its first use.
    EXPECT_EQ(slow.pipelineCount, 0u);
    for (uint32_t i = 0; i < kLibraryPipelineCount; i++) {
        EXPECT_FALSE(library.pipelineAttempted(static_cast<LibraryPipeline>(i)));
    }

    // Two threads ask for the same pipelines at the same moment, in opposite orders.
    const std::vector<LibraryPipeline> asked = {TextureDecode, Compose, PostProcess, TextureCopyMultisampled};
    // The second size must match the number of pipelines asked for. The slots start as null, so
    // one that is never filled fails the check after the joins.
    const RenderPipeline* got[2][4] = {};
    // A spinning start line: the Windows build's std::latch can miss its wake-up under wine.
    std::atomic<int> arrived{0};
    // The lambda captures by reference, so both threads must be joined before the locals go away.
    // Each thread writes only its own row of got, which is why the array needs no lock.
    auto ask = [&](int thread) {
        arrived.fetch_add(1);
        while (arrived.load() < 2) std::this_thread::yield();
        for (size_t k = 0; k < asked.size(); k++) {
            // For thread 1, k = 0 gives i = 3, so it starts with TextureCopyMultisampled while
            // thread 0 starts with TextureDecode. Results are stored by i, so equal slots hold the
            // same pipeline in both rows.
            const size_t i = thread == 0 ? k : asked.size() - 1 - k;
            got[thread][i] = library.pipeline(asked[i]);
        }
    };
    std::thread first(ask, 0), second(ask, 1);
    first.join();
    second.join();
    // Eight requests but four builds: the thread that comes second must get the first one's
    // pipeline.
    EXPECT_EQ(slow.pipelineCount, asked.size());
    for (size_t i = 0; i < asked.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_NE(got[0][i], nullptr);
        EXPECT_EQ(got[0][i], got[1][i]);
        EXPECT_TRUE(library.pipelineAttempted(asked[i]));
    }
    EXPECT_TRUE(slow.builtWith(got[0][0], ShaderRole::TextureDecode));
    EXPECT_TRUE(slow.builtWith(got[0][3], ShaderRole::TextureCopyMS4));

    // Asked again: the same pipeline, nothing built.
    EXPECT_EQ(library.pipeline(TextureDecode), got[0][0]);
    EXPECT_EQ(slow.pipelineCount, asked.size());
}

TEST_F(ShaderLibraryTest, AnAntialiasingChangeRebuildsOnlyTheMultisamplingPipelinesOnTheirNextUse) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), &device);
    // Before its set-up a multisampling pipeline is empty, and it is not marked as tried.
    EXPECT_EQ(library.pipeline(PostProcess), nullptr);
    // If the early request were marked as tried, the pipeline would stay empty after its set-up,
    // just as a refused one does.
    EXPECT_FALSE(library.pipelineAttempted(PostProcess));
    library.setupMultisamplingPipelines(renderInterface.get(), &device, makeMultisampleSetup(4, true));
    for (uint32_t i = 0; i < kLibraryPipelineCount; i++) {
        ASSERT_NE(library.pipeline(static_cast<LibraryPipeline>(i)), nullptr) << i;
    }
    EXPECT_EQ(device.pipelineCount, kLibraryPipelineCount);
    const RenderPipeline* decode = library.pipeline(TextureDecode);

    library.setupMultisamplingPipelines(renderInterface.get(), &device, makeMultisampleSetup(2, true));
    // The new set-up only drops the old multisampling pipelines. Their replacements wait for the
    // next request, so the count has not moved.
    EXPECT_EQ(device.pipelineCount, kLibraryPipelineCount);
    for (uint32_t i = 0; i < kLibraryPipelineCount; i++) {
        const auto which = static_cast<LibraryPipeline>(i);
        // The split goes by enum order: values below kFirstMultisamplingPipeline keep their mark
        // and the rest lose it. A new pipeline therefore has to be placed on the side whose set-up
        // creates it.
        EXPECT_EQ(library.pipelineAttempted(which), which < kFirstMultisamplingPipeline) << i;
    }
    EXPECT_EQ(library.pipeline(TextureDecode), decode);
    EXPECT_EQ(pipelineOf(library.pipeline(PostProcess))->graphicsDesc.multisampling.sampleCount, 2u);
    EXPECT_TRUE(device.builtWith(library.pipeline(RenderTargetCopyMultisampled), ShaderRole::RenderTargetCopyMS2));
    // The two extra builds are PostProcess and RenderTargetCopyMultisampled. TextureDecode was
    // asked for as well but came from the first build.
    EXPECT_EQ(device.pipelineCount, kLibraryPipelineCount + 2);
}

TEST_F(ShaderLibraryTest, PushConstantSizesAndStagesMatchEachPipeline) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), &device);
    library.setupMultisamplingPipelines(renderInterface.get(), &device, makeMultisampleSetup(1, false));
    struct Case {
        const char* name;
        // A reference, because the unique_ptr stays owned by the library, which has to outlive the
        // table.
        const std::unique_ptr<RenderPipelineLayout>& layout;
        uint32_t size;
        RenderShaderStageFlags stages;
        uint32_t sets;
    } cases[] = {
        {"bicubicScaling", library.bicubicScalingLayout, 16, RenderShaderStageFlag::COMPUTE, 1},
        {"boxFilter", library.boxFilterLayout, 24, RenderShaderStageFlag::COMPUTE, 1},
        {"idle", library.idleLayout, 0, 0, 0},
        {"fbWriteCompare", library.fbWriteCompareLayout, 36, RenderShaderStageFlag::COMPUTE, 2},
        {"fbReinterpret", library.fbReinterpretLayout, 52, RenderShaderStageFlag::COMPUTE, 1},
        {"histogramClear", library.histogramClearLayout, 0, 0, 1},
        {"histogramSet", library.histogramSetLayout, 4, RenderShaderStageFlag::COMPUTE, 1},
        {"textureDecode", library.textureDecodeLayout, 32, RenderShaderStageFlag::COMPUTE, 1},
        {"compose", library.composeLayout, 0, 0, 1},
        {"textureCopy", library.textureCopyLayout, 16, RenderShaderStageFlag::PIXEL, 1},
        {"videoInterfacePixel", library.videoInterfacePixelLayout, 20, RenderShaderStageFlag::PIXEL, 1},
        {"fbChangesDrawDepth", library.fbChangesDrawDepthLayout, 8, RenderShaderStageFlag::PIXEL, 1},
        {"renderTargetCopyDepth", library.renderTargetCopyDepthLayout, 4, RenderShaderStageFlag::PIXEL, 1},
        {"raytracingComposite", library.raytracingCompositeLayout, 0, 0, 4},
        {"rspVertexTestZ", library.rspVertexTestZLayout, 40, RenderShaderStageFlag::COMPUTE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NullPipelineLayout* layout = layoutOf(c.layout);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->setDescriptorCounts.size(), c.sets);
        // A pipeline without push constants has no range at all, not a range of size 0, so its
        // stages are not compared.
        if (c.size == 0) {
            EXPECT_TRUE(layout->pushConstantRanges.empty());
            continue;
        }
        // One range starting at offset 0 carries all the constants of a layout, and its stage
        // flags must match exactly.
        ASSERT_EQ(layout->pushConstantRanges.size(), 1u);
        EXPECT_EQ(layout->pushConstantRanges[0].size, c.size);
        EXPECT_EQ(layout->pushConstantRanges[0].offset, 0u);
        EXPECT_EQ(layout->pushConstantRanges[0].stageFlags, c.stages);
    }
    // The composite's texture arrays take the reduced size on a device without descriptor indexing.
    EXPECT_EQ(layoutOf(library.raytracingCompositeLayout)->setDescriptorCounts[1], 32u);
}

TEST(MultisampleSetup, CountsAndPositions) {
    // Without support for sample locations a request for 8 falls back to 1 sample, with locations
    // off and each position zero.
    MultisampleSetup unsupported = makeMultisampleSetup(8, false);
    EXPECT_EQ(unsupported.sampleCount, 1u);
    EXPECT_EQ(unsupported.sampleLocationsEnabled, 0);
    for (const RenderSampleLocation& p : unsupported.sampleLocations) EXPECT_EQ(p.x | p.y, 0);

    MultisampleSetup four = makeMultisampleSetup(4, true);
    EXPECT_EQ(four.sampleCount, 4u);
    EXPECT_EQ(four.sampleLocationsEnabled, 1);
    // Listed by sample index. Each x and each y occurs once, so no two samples share a row or a
    // column.
    const int expected[4][2] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(four.sampleLocations[i].x, expected[i][0]);
        EXPECT_EQ(four.sampleLocations[i].y, expected[i][1]);
    }
    // Slot 4 is the first one past the four samples in use, and it must stay zero.
    EXPECT_EQ(four.sampleLocations[4].x, 0);

    MultisampleSetup two = makeMultisampleSetup(2, true);
    EXPECT_EQ(two.sampleLocations[0].x, 2);
    EXPECT_EQ(two.sampleLocations[1].y, 6);
    EXPECT_EQ(makeMultisampleSetup(8, true).sampleLocations[7].x, 7);

    // Support alone does not switch locations on: a single sample leaves them off.
    EXPECT_EQ(makeMultisampleSetup(1, true).sampleLocationsEnabled, 0);

    MultisampleSetup sixteen = makeMultisampleSetup(16, true);
    // Unlike the unsupported case above, the requested count is kept here.
    EXPECT_EQ(sixteen.sampleCount, 16u);
    EXPECT_EQ(sixteen.sampleLocationsEnabled, 1);
    for (const RenderSampleLocation& p : sixteen.sampleLocations) EXPECT_EQ(p.x | p.y, 0);

    RenderMultisampling render = four.toRender();
    EXPECT_TRUE(render.sampleLocationsEnabled);
    // Sample 2 of the four is {1, 5}, so the y of 5 shows that the conversion keeps the positions
    // in order.
    EXPECT_EQ(render.sampleLocations[2].y, 5);
}

TEST_F(ShaderLibraryTest, FourToOneKeepsTheMultisampleOnlyPipelines) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), &device);
    library.setupMultisamplingPipelines(renderInterface.get(), &device, makeMultisampleSetup(4, true));
    // These three are fetched while 4 samples are set, so that they are built before the change to
    // 1 and can be compared by pointer after it.
    const RenderPipeline* copyMs = library.pipeline(RenderTargetCopyMultisampled);
    const RenderPipeline* depthMs = library.pipeline(RenderTargetCopyDepthMultisampled);
    const RenderPipeline* textureMs = library.pipeline(TextureCopyMultisampled);
    // Were this null, the comparison after the change could hold between two nulls and prove
    // nothing.
    ASSERT_NE(copyMs, nullptr);
    EXPECT_EQ(pipelineOf(library.pipeline(PostProcess))->graphicsDesc.multisampling.sampleCount, 4u);
    EXPECT_TRUE(pipelineOf(library.pipeline(FbChangesDrawColor))->graphicsDesc.multisampling.sampleLocationsEnabled);
    EXPECT_EQ(pipelineOf(library.pipeline(RenderTargetCopy))->graphicsDesc.multisampling.sampleCount, 1u);
    // The sample count of the set-up does not reach this pipeline's own description, which stays
    // at 1 although it is a multisampled copy.
    EXPECT_EQ(pipelineOf(library.pipeline(TextureCopyMultisampled))->graphicsDesc.multisampling.sampleCount, 1u);
    EXPECT_TRUE(device.builtWith(copyMs, ShaderRole::RenderTargetCopyMS4));

    library.setupMultisamplingPipelines(renderInterface.get(), &device, makeMultisampleSetup(1, true));
    // Going to 1 sample leaves the multisample-only pipelines alone, so the same pointers come
    // back. The shared ones, such as PostProcess, are rebuilt with 1 sample.
    EXPECT_EQ(library.pipeline(RenderTargetCopyMultisampled), copyMs);
    EXPECT_EQ(library.pipeline(RenderTargetCopyDepthMultisampled), depthMs);
    EXPECT_EQ(library.pipeline(TextureCopyMultisampled), textureMs);
    EXPECT_EQ(pipelineOf(library.pipeline(PostProcess))->graphicsDesc.multisampling.sampleCount, 1u);
    EXPECT_EQ(pipelineOf(library.pipeline(RaytracingComposite))->graphicsDesc.multisampling.sampleCount, 1u);
    // First asked for after the change to 1, it can still be built from what the set-up with 4
    // samples left behind.
    EXPECT_NE(library.pipeline(RspVertexTestZMultisampled), nullptr);
}

TEST_F(ShaderLibraryTest, TwoToEightPicksTheEightSampleShaders) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), &device);
    library.setupMultisamplingPipelines(renderInterface.get(), &device, makeMultisampleSetup(2, true));
    EXPECT_TRUE(device.builtWith(library.pipeline(TextureCopyMultisampled), ShaderRole::TextureCopyMS2));
    // Goes from 2 to 8 directly. The copy pipeline already built for 2 samples must be replaced,
    // not returned again.
    library.setupMultisamplingPipelines(renderInterface.get(), &device, makeMultisampleSetup(8, true));
    EXPECT_TRUE(device.builtWith(library.pipeline(RenderTargetCopyMultisampled), ShaderRole::RenderTargetCopyMS8));
    EXPECT_TRUE(
        device.builtWith(library.pipeline(RenderTargetCopyDepthMultisampled), ShaderRole::RenderTargetCopyDepthMS8));
    EXPECT_TRUE(device.builtWith(library.pipeline(TextureCopyMultisampled), ShaderRole::TextureCopyMS8));
    EXPECT_EQ(pipelineOf(library.pipeline(RenderTargetCopyMultisampled))->graphicsDesc.multisampling.sampleCount, 8u);
}

TEST_F(ShaderLibraryTest, SixteenSamplesBuildTheSharedPipelinesButNoMultisampleOnlyOnes) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), &device);
    library.setupMultisamplingPipelines(renderInterface.get(), &device, makeMultisampleSetup(16, true));
    // Empty although set-up has run: the multisample-only pipelines are not made for 16 samples.
    // Code that uses them has to expect null.
    EXPECT_EQ(library.pipeline(RenderTargetCopyMultisampled), nullptr);
    EXPECT_EQ(library.pipeline(TextureCopyMultisampled), nullptr);
    // The layout does not depend on the sample count having shaders, so it is created all the
    // same.
    EXPECT_NE(library.renderTargetCopyMultisampledLayout, nullptr);
    EXPECT_EQ(pipelineOf(library.pipeline(PostProcess))->graphicsDesc.multisampling.sampleCount, 16u);
}

TEST(DefaultGraphicsPipelineDesc, StartsFromTheDocumentedState) {
    RenderGraphicsPipelineDesc desc = defaultGraphicsPipelineDesc();
    EXPECT_EQ(desc.stencilReadMask, 0xFFu);
    EXPECT_EQ(desc.stencilWriteMask, 0xFFu);
    // A pipeline that turns on the depth test must also set a function, since NEVER rejects every
    // fragment.
    EXPECT_EQ(desc.depthFunction, RenderComparisonFunction::NEVER);
    EXPECT_EQ(desc.stencilBackFace.compareFunction, RenderComparisonFunction::ALWAYS);
    // No target is enabled by default, so a pipeline that writes color has to raise the count as
    // well as set a format.
    EXPECT_EQ(desc.renderTargetCount, 0u);
    EXPECT_EQ(desc.renderTargetBlend[7].srcBlend, RenderBlend(0));
    // 15 is binary 1111, one bit for each of the four color channels. Index 7 shows that the mask
    // is set beyond the first target.
    EXPECT_EQ(desc.renderTargetBlend[7].renderTargetWriteMask, 15u);
    EXPECT_EQ(desc.multisampling.sampleCount, 1u);
    EXPECT_EQ(desc.logicOp, RenderLogicOperation::NOOP);
}

}  // namespace
}  // namespace glimra

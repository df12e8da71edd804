// The raster ubershader on the null backend: creation lists per thread count, pipeline choice,
// depth and blend state, shader choice by sample count, the single join, a refused pipeline 0.
#include <gtest/gtest.h>

#include <memory>
#include <system_error>
#include <vector>

#include "render/rhi/null/null_backend.h"
#include "render/shaders/raster_ubershader.h"
#include "render/shaders/shader_library.h"
#include "render/shaders/tests/recording_device.h"

namespace glimra {
namespace {

using testkit::RecordingDevice;

class RasterUbershaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderInterface = MakeNullInterface();
        library.setupCommonPipelines(renderInterface.get(), &device);
    }
    std::unique_ptr<RasterUbershader> make(uint32_t threads, uint32_t samples = 1,
                                           RenderShaderFormat format = RenderShaderFormat::SPIRV) {
        MultisampleSetup setup;
        setup.sampleCount = samples;
        return std::make_unique<RasterUbershader>(&device, format, setup, &library, threads);
    }
    static const RenderGraphicsPipelineDesc& descOf(const RenderPipeline* pipeline) {
        return static_cast<const NullPipeline*>(pipeline)->graphicsDesc;
    }

    std::unique_ptr<RenderInterface> renderInterface;
    RecordingDevice device;
    ShaderLibrary library{false, false};
};

std::vector<std::vector<uint32_t>> listIndices(const RasterUbershader& ubershader) {
    std::vector<std::vector<uint32_t>> lists;
    for (const auto& list : ubershader.threadCreations) {
        lists.emplace_back();
        for (const auto& c : list) {
            lists.back().push_back(ubershaderPipelineIndex(c.depthTest, c.depthWrite, c.addDestinationAlpha));
        }
    }
    return lists;
}

TEST_F(RasterUbershaderTest, RecordsAreDealtToAtMostEightThreads) {
    using Lists = std::vector<std::vector<uint32_t>>;
    struct Case {
        uint32_t threads;
        Lists lists;
    } cases[] = {
        {1, {{0, 1, 2, 3, 4, 5, 6, 7}}},
        {3, {{0, 3, 6}, {1, 4, 7}, {2, 5}}},
        {20, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads);
        auto ubershader = make(c.threads);
        EXPECT_EQ(listIndices(*ubershader), c.lists);
        EXPECT_EQ(ubershader->pipelineThreads.size(), c.lists.size());
        ubershader->waitForPipelineCreation();
        for (const auto& pipeline : ubershader->pipelines) EXPECT_NE(pipeline, nullptr);
    }
}

TEST_F(RasterUbershaderTest, PipelineChoiceAndDepthBlendState) {
    auto ubershader = make(3);
    ubershader->waitForPipelineCreation();
    EXPECT_EQ(ubershader->getPipeline(true, false, false), ubershader->pipelines[1].get());
    EXPECT_EQ(ubershader->getPipeline(false, true, true), ubershader->pipelines[6].get());

    const RenderGraphicsPipelineDesc& writeOnly = descOf(ubershader->pipelines[2].get());
    EXPECT_TRUE(writeOnly.depthEnabled);
    EXPECT_TRUE(writeOnly.depthWriteEnabled);
    EXPECT_EQ(writeOnly.depthFunction, RenderComparisonFunction::ALWAYS);
    EXPECT_FALSE(writeOnly.depthClipEnabled);
    EXPECT_EQ(writeOnly.depthTargetFormat, RenderFormat::D32_FLOAT);
    EXPECT_EQ(writeOnly.renderTargetBlend[0].srcBlend, RenderBlend::SRC1_ALPHA);
    EXPECT_EQ(writeOnly.renderTargetBlend[0].dstBlend, RenderBlend::INV_SRC1_ALPHA);
    EXPECT_EQ(writeOnly.renderTargetBlend[0].dstBlendAlpha, RenderBlend::ZERO);
    EXPECT_EQ(writeOnly.inputElementsCount, 3u);
    EXPECT_EQ(writeOnly.inputSlots[1].stride, 8u);

    const RenderGraphicsPipelineDesc& testAndAdd = descOf(ubershader->pipelines[5].get());
    EXPECT_EQ(testAndAdd.depthFunction, RenderComparisonFunction::LESS);
    EXPECT_FALSE(testAndAdd.depthWriteEnabled);
    EXPECT_EQ(testAndAdd.renderTargetBlend[0].dstBlendAlpha, RenderBlend::ONE);

    const RenderGraphicsPipelineDesc& subtract = descOf(ubershader->postBlendNoiseSubtractPipeline.get());
    EXPECT_EQ(subtract.renderTargetBlend[0].blendOp, RenderBlendOperation::REV_SUBTRACT);
    EXPECT_EQ(subtract.renderTargetBlend[0].srcBlendAlpha, RenderBlend::ZERO);
    EXPECT_EQ(descOf(ubershader->postBlendNoiseAddPipeline.get()).renderTargetBlend[0].blendOp,
              RenderBlendOperation::ADD);
    EXPECT_NE(ubershader->postBlendNoiseSubtractOnlyPipeline, nullptr);
}

TEST_F(RasterUbershaderTest, SampleCountChoosesThePixelShader) {
    // The null device has no descriptor indexing: the reduced-array shaders are used.
    struct Case {
        uint32_t samples;
        ShaderRole role;
    } cases[] = {{0, ShaderRole::RasterPixelReduced}, {1, ShaderRole::RasterPixelReduced},
                 {4, ShaderRole::RasterPixelMSReduced}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        auto ubershader = make(2, c.samples);
        ubershader->waitForPipelineCreation();
        EXPECT_TRUE(device.builtWith(ubershader->pipelines[7].get(), c.role));
        EXPECT_EQ(descOf(ubershader->pipelines[7].get()).multisampling.sampleCount, c.samples);
    }
}

TEST_F(RasterUbershaderTest, JoinsOnceAndReleasesTheShaders) {
    auto ubershader = make(4);
    ubershader->waitForPipelineCreation();
    EXPECT_TRUE(ubershader->creationJoined);
    EXPECT_TRUE(ubershader->pipelineThreads.empty());
    EXPECT_EQ(ubershader->vertexShader, nullptr);
    RenderPipeline* first = ubershader->pipelines[0].get();
    ubershader->waitForPipelineCreation();
    EXPECT_EQ(ubershader->pipelines[0].get(), first);
}

TEST_F(RasterUbershaderTest, ARefusedPipelineZeroDoesNotHoldUpTheOthers) {
    device.refuseGraphics = [](const RenderGraphicsPipelineDesc& desc) {
        return desc.inputElementsCount == 3 && !desc.depthEnabled &&
               desc.renderTargetBlend[0].srcBlend == RenderBlend::SRC1_ALPHA &&
               desc.renderTargetBlend[0].dstBlendAlpha == RenderBlend::ZERO;
    };
    testing::internal::CaptureStderr();
    auto ubershader = make(3);
    ubershader->waitForPipelineCreation();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ubershader->pipelines[0], nullptr);
    for (uint32_t i = 1; i < 8; i++) EXPECT_NE(ubershader->pipelines[i], nullptr) << i;
    EXPECT_EQ(errors, "Raster ubershader: pipeline 0 was not created.\n");
}

uint32_t gFailingThreadStart = 0;

TEST_F(RasterUbershaderTest, AFailedThreadStartJoinsTheStartedThreadsBeforeTheErrorLeaves) {
    ubershaderThreadStartProbe = [](uint32_t index) {
        if (index == gFailingThreadStart) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    };
    // Failing the first, a middle and the last start: threads left joinable would end the process.
    for (uint32_t failing : {0u, 1u, 2u}) {
        gFailingThreadStart = failing;
        EXPECT_THROW(make(3), std::system_error) << failing;
    }
    ubershaderThreadStartProbe = nullptr;
    auto ubershader = make(3);
    ubershader->waitForPipelineCreation();
    for (uint32_t i = 0; i < 8; i++) EXPECT_NE(ubershader->pipelines[i], nullptr) << i;
}

TEST_F(RasterUbershaderTest, AnUnknownFormatGivesAnEmptyUbershader) {
    auto ubershader = make(3, 1, RenderShaderFormat::UNKNOWN);
    EXPECT_EQ(ubershader->getPipeline(false, false, false), nullptr);
    EXPECT_EQ(ubershader->pipelineLayout, nullptr);
    EXPECT_TRUE(ubershader->pipelineThreads.empty());
    ubershader->waitForPipelineCreation();
    EXPECT_EQ(ubershader->postBlendNoiseAddPipeline, nullptr);
}

}  // namespace
}  // namespace glimra

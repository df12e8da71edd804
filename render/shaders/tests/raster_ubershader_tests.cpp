// The raster ubershader on the null backend: creation lists per thread count, creation put off
// until started or asked for, pipeline choice, depth and blend state, shader choice by sample
// count, the single join, a refused pipeline 0, failed thread starts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "render/rhi/null/null_backend.h"
#include "render/shaders/raster_ubershader.h"
#include "render/shaders/shader_library.h"
#include "render/shaders/tests/recording_device.h"

namespace glimra {
namespace {

using testkit::RecordingDevice;

// Builds raster ubershaders on a recording null device and inspects their pipelines, creation
// lists and threads directly. Setup prepares the shader library on that device, and each test then
// makes its own ubershader, starts creation or waits for it, and reads the descriptors the null
// pipelines kept. The eight raster pipelines are numbered by three bits: 1 for depth test, 2 for
// depth write and 4 for adding destination alpha. Ubershaders are locals of the test bodies, so
// they are destroyed before the device and library they point to.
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
    // The pipeline must be non-null and made by the null device: the cast is unchecked and the
    // descriptor is read straight through it.
    static const RenderGraphicsPipelineDesc& descOf(const RenderPipeline* pipeline) {
        return static_cast<const NullPipeline*>(pipeline)->graphicsDesc;
    }

    std::unique_ptr<RenderInterface> renderInterface;
    RecordingDevice device;
    ShaderLibrary library{false, false};
};

// Turns each thread's creation records into pipeline indices, keeping the order of threads and of
// records, so the dealing can be compared with plain number lists.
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

// Records are dealt in turn, record i to list i modulo the thread count: with 3 threads, list 0
// gets 0, 3 and 6. Asking for 20 threads gives eight lists of one, since there are only eight
// records.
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
        EXPECT_TRUE(ubershader->pipelineThreads.empty());
        ubershader->startPipelineCreation();
        EXPECT_EQ(ubershader->pipelineThreads.size(), c.lists.size());
        // A second start must be harmless: the thread count stays the same instead of doubling.
        ubershader->startPipelineCreation();
        EXPECT_EQ(ubershader->pipelineThreads.size(), c.lists.size());
        ubershader->waitForPipelineCreation();
        for (const auto& pipeline : ubershader->pipelines) EXPECT_NE(pipeline, nullptr);
    }
}

// Nothing is built before creation is started or a workload asks; what is asked for is built on
// the asking thread, pipeline 0 first, and the rest is left to the creation threads.
TEST_F(RasterUbershaderTest, PipelinesWaitUntilStartedOrAskedFor) {
    auto ubershader = make(3);
    // Later counts are compared with this value because the device also counts pipelines requested
    // while the library was set up.
    const uint32_t afterConstruction = device.pipelineCount;  // the three noise pipelines
    ubershader->waitForPipelines(0);
    EXPECT_EQ(device.pipelineCount, afterConstruction);
    for (const auto& pipeline : ubershader->pipelines) EXPECT_EQ(pipeline, nullptr);

    // The mask has one bit per pipeline index, so this asks for pipeline 5 alone.
    ubershader->waitForPipelines(1u << 5);
    // Two creations for one requested bit, because pipeline 0 is built ahead of pipeline 5.
    EXPECT_EQ(device.pipelineCount, afterConstruction + 2);
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(ubershader->pipelines[i] != nullptr, i == 0 || i == 5) << i;
    EXPECT_FALSE(ubershader->creationJoined);
    // The shaders must outlive a partial request, as six pipelines still have to be built from
    // them.
    EXPECT_NE(ubershader->vertexShader, nullptr);

    // Asked again, nothing is built twice; the threads build only the six left.
    ubershader->waitForPipelines((1u << 5) | 1u);
    ubershader->startPipelineCreation();
    ubershader->waitForPipelines(0xFF);
    // Two built on request plus six by the threads make eight; a higher number would mean a
    // pipeline was built twice.
    EXPECT_EQ(device.pipelineCount, afterConstruction + 8);
    EXPECT_TRUE(ubershader->creationJoined);
    // Once all eight exist and the threads are joined, the shaders are no longer held.
    EXPECT_EQ(ubershader->vertexShader, nullptr);
    for (const auto& pipeline : ubershader->pipelines) EXPECT_NE(pipeline, nullptr);
}

TEST_F(RasterUbershaderTest, DestroyedBeforeCreationStartsBuildsNothing) {
    const uint32_t before = device.pipelineCount;
    make(4).reset();
    // The three are the noise pipelines, which the constructor builds itself; no raster pipeline
    // was requested.
    EXPECT_EQ(device.pipelineCount, before + 3);
}

// The framebuffer renderer's choice of pipeline for a draw call's other-mode words.
TEST(UbershaderPipelineChoice, FollowsDepthAndCoverageModes) {
    // The cycle type sits in bits 20 and 21 of the high word; the depth and coverage constants
    // below belong to the low word.
    constexpr uint32_t kOneCycle = 0, kCopy = 2u << 20, kFill = 3u << 20;
    constexpr uint32_t kZCompare = 0x10, kZUpdate = 0x20, kDecal = 3u << 10, kWrap = 1u << 8, kFull = 2u << 8,
                       kSave = 3u << 8;
    // The expected value is a one-bit mask of the pipeline index. Compare, update and wrap give 1
    // + 2 + 4 = 7, hence 1u << 7. Decal depth mode drops the test but keeps the write. Copy drops
    // both depth bits yet keeps the destination alpha bit, leaving index 4, and fill gives 0
    // because it needs none of these pipelines.
    struct Case {
        uint32_t L, H;
        uint8_t bit;
    } cases[] = {
        {0, kOneCycle, 1u << 0},
        {kZCompare, kOneCycle, 1u << 1},
        {kZUpdate, kOneCycle, 1u << 2},
        {kZCompare | kZUpdate | kWrap, kOneCycle, 1u << 7},
        {kZCompare | kDecal, kOneCycle, 1u << 0},
        {kZCompare | kDecal | kZUpdate, kOneCycle, 1u << 2},
        {kSave, kOneCycle, 1u << 4},
        {kFull, kOneCycle, 1u << 0},
        {kZCompare | kZUpdate | kSave, kCopy, 1u << 4},
        {kZCompare | kZUpdate, kFill, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ubershaderPipelineBitFor(c.L, c.H), c.bit) << std::hex << c.L << " " << c.H;
    }
}

TEST_F(RasterUbershaderTest, PipelineChoiceAndDepthBlendState) {
    auto ubershader = make(3);
    ubershader->waitForPipelineCreation();
    EXPECT_EQ(ubershader->getPipeline(true, false, false), ubershader->pipelines[1].get());
    EXPECT_EQ(ubershader->getPipeline(false, true, true), ubershader->pipelines[6].get());

    // Index 2 writes depth without testing it. The depth stage still has to be enabled for writes
    // to happen, so the comparison is ALWAYS rather than off.
    const RenderGraphicsPipelineDesc& writeOnly = descOf(ubershader->pipelines[2].get());
    EXPECT_TRUE(writeOnly.depthEnabled);
    EXPECT_TRUE(writeOnly.depthWriteEnabled);
    EXPECT_EQ(writeOnly.depthFunction, RenderComparisonFunction::ALWAYS);
    EXPECT_FALSE(writeOnly.depthClipEnabled);
    EXPECT_EQ(writeOnly.depthTargetFormat, RenderFormat::D32_FLOAT);
    // Dual-source blending: the pixel shader's second output supplies the alpha that weighs new
    // colour against the target.
    EXPECT_EQ(writeOnly.renderTargetBlend[0].srcBlend, RenderBlend::SRC1_ALPHA);
    EXPECT_EQ(writeOnly.renderTargetBlend[0].dstBlend, RenderBlend::INV_SRC1_ALPHA);
    EXPECT_EQ(writeOnly.renderTargetBlend[0].dstBlendAlpha, RenderBlend::ZERO);
    EXPECT_EQ(writeOnly.inputElementsCount, 3u);
    EXPECT_EQ(writeOnly.inputSlots[1].stride, 8u);

    // Index 5 is 1 + 4: depth is tested but not written, and a destination alpha factor of ONE
    // accumulates alpha where index 2 replaces it.
    const RenderGraphicsPipelineDesc& testAndAdd = descOf(ubershader->pipelines[5].get());
    EXPECT_EQ(testAndAdd.depthFunction, RenderComparisonFunction::LESS);
    EXPECT_FALSE(testAndAdd.depthWriteEnabled);
    EXPECT_EQ(testAndAdd.renderTargetBlend[0].dstBlendAlpha, RenderBlend::ONE);

    const RenderGraphicsPipelineDesc& subtract = descOf(ubershader->postBlendNoiseSubtractPipeline.get());
    // Reverse subtraction computes destination minus source, so the noise darkens the target; the
    // zero source alpha factor keeps the noise out of the alpha channel.
    EXPECT_EQ(subtract.renderTargetBlend[0].blendOp, RenderBlendOperation::REV_SUBTRACT);
    EXPECT_EQ(subtract.renderTargetBlend[0].srcBlendAlpha, RenderBlend::ZERO);
    EXPECT_EQ(descOf(ubershader->postBlendNoiseAddPipeline.get()).renderTargetBlend[0].blendOp,
              RenderBlendOperation::ADD);
    EXPECT_NE(ubershader->postBlendNoiseSubtractOnlyPipeline, nullptr);
}

// A sample count of 0 is treated like 1 when the shader is chosen, yet is stored unchanged in the
// descriptor.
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
        // builtWith compares against the role's SPIR-V bytes, so this check relies on the default
        // SPIRV format of make.
        EXPECT_TRUE(device.builtWith(ubershader->pipelines[7].get(), c.role));
        EXPECT_EQ(descOf(ubershader->pipelines[7].get()).multisampling.sampleCount, c.samples);
    }
}

TEST_F(RasterUbershaderTest, JoinsOnceAndReleasesTheShaders) {
    auto ubershader = make(4);
    // No start call comes first: waiting alone is enough to get the pipelines built and the
    // shaders released.
    ubershader->waitForPipelineCreation();
    EXPECT_TRUE(ubershader->creationJoined);
    EXPECT_TRUE(ubershader->pipelineThreads.empty());
    EXPECT_EQ(ubershader->vertexShader, nullptr);
    RenderPipeline* first = ubershader->pipelines[0].get();
    ubershader->waitForPipelineCreation();
    // The same pointer shows that a second wait does not rebuild anything.
    EXPECT_EQ(ubershader->pipelines[0].get(), first);
}

TEST_F(RasterUbershaderTest, ARefusedPipelineZeroDoesNotHoldUpTheOthers) {
    // Picks out pipeline 0 alone: depth off leaves indices 0 and 4, and the zero destination alpha
    // factor excludes 4. The device calls this while holding its mutex, so it must not call back
    // into the device.
    device.refuseGraphics = [](const RenderGraphicsPipelineDesc& desc) {
        return desc.inputElementsCount == 3 && !desc.depthEnabled &&
               desc.renderTargetBlend[0].srcBlend == RenderBlend::SRC1_ALPHA &&
               desc.renderTargetBlend[0].dstBlendAlpha == RenderBlend::ZERO;
    };
    testing::internal::CaptureStderr();
    auto ubershader = make(3);
    ubershader->waitForPipelineCreation();
    // Read only after the wait, when the creation threads have been joined and can no longer write
    // to stderr.
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ubershader->pipelines[0], nullptr);
    for (uint32_t i = 1; i < 8; i++) EXPECT_NE(ubershader->pipelines[i], nullptr) << i;
    // An exact match, so the message must appear once and for no other pipeline.
    EXPECT_EQ(errors, "Raster ubershader: pipeline 0 was not created.\n");
}

// Kept at namespace scope so the probe can read it without a capture.
uint32_t gFailingThreadStart = 0;

// A creation thread that cannot be started leaves its pipelines to the thread that waits for them.
TEST_F(RasterUbershaderTest, AFailedThreadStartLeavesItsPipelinesToTheWaitingThread) {
    // Throws what std::thread throws when the system has no resources left, but only for the
    // chosen thread index.
    ubershaderThreadStartProbe = [](uint32_t index) {
        if (index == gFailingThreadStart) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    };
    for (uint32_t failing : {0u, 1u, 2u}) {
        SCOPED_TRACE(failing);
        gFailingThreadStart = failing;
        testing::internal::CaptureStderr();
        auto ubershader = make(3);
        ubershader->startPipelineCreation();
        // Three lists but one refused start. With thread 1 refused, for example, pipelines 1, 4
        // and 7 fall to the waiting thread.
        EXPECT_EQ(ubershader->pipelineThreads.size(), 2u);
        ubershader->waitForPipelineCreation();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("creation thread " + std::to_string(failing) + " not started"), std::string::npos)
            << errors;
        for (uint32_t i = 0; i < 8; i++) EXPECT_NE(ubershader->pipelines[i], nullptr) << i;
        EXPECT_TRUE(ubershader->pipelineThreads.empty());
    }
    // Without the thread of pipeline 0 the others wait for it; destroyed unjoined, they stop.
    gFailingThreadStart = 0;
    testing::internal::CaptureStderr();
    auto waiting = make(3);
    waiting->startPipelineCreation();
    // There is no assertion here; the check is that the destructor returns at all, which it could
    // not if the waiting threads were never told to stop.
    waiting.reset();
    // The text is dropped, but the capture must still be ended, because gtest allows only one
    // stderr capture at a time.
    testing::internal::GetCapturedStderr();
    // The probe is global, so leaving it set would make thread starts fail in later tests.
    ubershaderThreadStartProbe = nullptr;
}

TEST_F(RasterUbershaderTest, AnUnknownFormatGivesAnEmptyUbershader) {
    auto ubershader = make(3, 1, RenderShaderFormat::UNKNOWN);
    EXPECT_EQ(ubershader->getPipeline(false, false, false), nullptr);
    EXPECT_EQ(ubershader->pipelineLayout, nullptr);
    EXPECT_TRUE(ubershader->pipelineThreads.empty());
    // Must return even though there is nothing to build and no thread to join.
    ubershader->waitForPipelineCreation();
    // With an unknown format not even the noise pipelines exist, which the constructor otherwise
    // builds.
    EXPECT_EQ(ubershader->postBlendNoiseAddPipeline, nullptr);
}

}  // namespace
}  // namespace glimra

// The framebuffer renderer on the null backend: clear values, the screen mapping of draws, the
// instruction replay with its filtered state changes, pair bundles and the vertex passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "render/core/framebuffer_renderer.h"
#include "render/core/rsp_passes.h"
#include "render/core/screen_mapping.h"
#include "render/core/tests/null_device_fixture.h"
#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_cache.h"
#include "render/shaders/shader_library.h"

namespace dravix {
namespace {

using namespace glimra;

constexpr uint32_t kFillH = 3u << 20;
constexpr FixedRect kFullScreen(0, 0, 1280, 960);

TEST(ClearValues, PackedFillValuesUnpack) {
    EXPECT_EQ(decodeDepth16(0), 0.0f);
    EXPECT_EQ(decodeDepth16(0xFFFC), 1.0f);
    EXPECT_EQ(decodeDepth16(0xFFFF), 1.0f);  // the two low bits do not count
    EXPECT_FLOAT_EQ(decodeDepth16(0xC000), 258048.0f / 262143.0f);
    EXPECT_EQ(decodeDepth16(0xC003), decodeDepth16(0xC000));
    struct Case {
        RenderColor got, want;
    } cases[] = {
        {unpackColorRGBA16(0xFFFF), {1, 1, 1, 1}},
        {unpackColorRGBA16(0xFFFE), {1, 1, 1, 0}},
        {unpackColorRGBA16(0x0801), {8.0f / 255.0f, 0, 0, 1}},
        {unpackColorRGBA32(0xFF000080), {1, 0, 0, 128.0f / 255.0f}},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(c.got.r, c.want.r);
        EXPECT_FLOAT_EQ(c.got.g, c.want.g);
        EXPECT_FLOAT_EQ(c.got.b, c.want.b);
        EXPECT_FLOAT_EQ(c.got.a, c.want.a);
    }
}

TEST(ScreenMapping, InterfaceTagsMoveByTheWidenedMargin) {
    // 320 pixels at scale (4, 3): 1280 wide, 960 of it 4:3.
    const float stretch = (16.0f / 9.0f) / (4.0f / 3.0f);
    EXPECT_FLOAT_EQ(uiShift(1, stretch, 1280, 960), -128.0f);
    EXPECT_FLOAT_EQ(uiShift(2, stretch, 1280, 960), 128.0f);
    EXPECT_FLOAT_EQ(uiShift(7, stretch, 1280, 960), -32.0f);
    EXPECT_FLOAT_EQ(uiShift(3, stretch, 1280, 960), 0.0f);
    EXPECT_FLOAT_EQ(uiShift(1, 1.0f, 1280, 960), 0.0f);  // 4:3 output: nothing moves
}

TEST(ScreenMapping, RectanglesAndViewportsScaleAndKeepTheirOrigins) {
    const FixedRect rect(40, 80, 400, 480);  // pixels 10..100 x 20..120
    const RenderRect r = convertFixedRectToRect(rect, {2.0f, 2.0f}, 320, 1.0f, 0.0f, 0, kNoOrigin, kNoOrigin);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 240);
    EXPECT_EQ(convertFixedRectToRect(FixedRect(), {2.0f, 2.0f}, 320, 1.0f, 0.0f, 0, kNoOrigin, kNoOrigin).right, 0);
    const RenderViewport v =
        convertFixedRectToViewport(rect, {2.0f, 2.0f}, 320, 1.0f, 0.0f, 0.0f, kNoOrigin, kNoOrigin);
    EXPECT_EQ(v.x, 20.0f);
    EXPECT_EQ(v.width, 180.0f);
    EXPECT_EQ(v.height, 200.0f);
    RSPViewport viewport;
    viewport.scale[0] = 160.0f;
    viewport.scale[1] = 120.0f;
    viewport.translate[0] = 160.0f;
    viewport.translate[1] = 120.0f;
    const int16_t corners[4] = {1, 1, -1, -1};
    EXPECT_EQ(viewportToFixedRect(viewport, corners), kFullScreen);
}

class RendererTest : public testkit::NullDeviceTest {
protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        cache = std::make_unique<ShaderCache>(1, 1);
        cache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, library.get(), MultisampleSetup());
        cache->getUbershader()->waitForPipelineCreation();
        renderer = std::make_unique<FramebufferRenderer>(context.get(), library.get());
        storage = std::make_unique<RenderFramebufferStorage>(device.get());
        color.resize(context.get(), 320, 240);
        depth.resize(context.get(), 320, 240);
        workload.reset(1);
        workload.ensureGPUBuffers(device.get());
    }
    std::vector<std::string> log(const std::string& prefix) { return logWith(prefix); }
    FramebufferPair& addPair() {
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        FramebufferPair& pair = workload.currentFramebufferPair();
        pair.scissorRect = kFullScreen;
        return pair;
    }
    DrawCall call(uint32_t otherModeH, uint32_t otherModeL = 0) {
        DrawCall c;
        c.otherModeH = otherModeH;
        c.otherModeL = otherModeL;
        c.shaderKey.otherModeH = otherModeH;
        c.shaderKey.otherModeL = otherModeL;
        c.scissorRect = kFullScreen;
        c.rect = kFullScreen;
        c.triangleCount = 1;
        return c;
    }
    void addProjection(FramebufferPair& pair, uint32_t type, std::initializer_list<DrawCall> calls) {
        pair.addProjection(0, type);
        for (const DrawCall& c : calls) pair.addDrawCall(c);
        pair.lastProjection().scissorRect = kFullScreen;
    }
    FramebufferPairParams params(uint32_t pairIndex, float targetAspect = 4.0f / 3.0f, hlsl::float2 scale = {1, 1}) {
        FramebufferPairKey key{{0x100000, 320, 2, 1}, {0x200000, 320, 2, 2}, 0};
        FramebufferPairParams p;
        p.context = context.get();
        p.storageEntry = &storage->get(key, &color, &depth);
        p.workload = &workload;
        p.pairIndex = pairIndex;
        p.nativeWidth = 320;
        p.targetWidth = uint32_t(320 * scale.x);
        p.targetHeight = uint32_t(240 * scale.y);
        p.shaderCache = cache.get();
        p.resolutionScale = {scale.x, scale.y, 0.0f, 0.0f};
        p.targetAspect = targetAspect;
        return p;
    }

    std::unique_ptr<ShaderCache> cache;
    std::unique_ptr<FramebufferRenderer> renderer;
    std::unique_ptr<RenderFramebufferStorage> storage;
    RenderTarget color{0x100000, 1, MultisampleSetup(), false};
    RenderTarget depth{0x200000, 2, MultisampleSetup(), false};
    Workload workload;
};

TEST_F(RendererTest, FillsClearTheWholeTargetWithoutRectanglesAndPartsWithOne) {
    FramebufferPair& pair = addPair();
    DrawCall whole = call(kFillH);
    whole.fillColor = 0xF801F801;
    DrawCall part = call(kFillH);
    part.rect = FixedRect(0, 0, 640, 960);
    part.fillColor = 0x003F003F;
    addProjection(pair, Rectangle, {whole, part});
    renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
    renderer->recordFramebufferPair(params(0));
    renderer->uploadBuffers(context.get(), workload);
    list().begin();
    renderer->recordSetup(context.get(), {});
    renderer->drawFramebufferPair(context.get(), 0);
    const std::vector<std::string> clears = log("clearColor");
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(clears[0], "clearColor 0 1 0 0 1 0");
    EXPECT_EQ(clears[1], "clearColor 0 0 0 1 1 1");
    EXPECT_EQ(renderer->getRenderIndices().size(), 2u);
}

TEST_F(RendererTest, ReplaySkipsEmptyScissorsAndSwitchesDepthForDecals) {
    FramebufferPair& pair = addPair();
    DrawCall empty = call(0);
    empty.scissorRect = FixedRect(100, 100, 100, 100);
    DrawCall decal = call(0, 3u << 10);
    DrawCall writing = call(0, 0x30);
    DrawCall decal2 = call(0, 3u << 10);
    addProjection(pair, Rectangle, {empty, decal, writing, decal2});
    renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
    renderer->recordFramebufferPair(params(0));
    renderer->uploadBuffers(context.get(), workload);
    list().begin();
    renderer->drawFramebufferPair(context.get(), 0);
    // Three draws; the empty scissor keeps its render index so later indices stay aligned.
    EXPECT_EQ(log("drawInstanced").size(), 3u);
    EXPECT_EQ(renderer->getRenderIndices().size(), 4u);
    EXPECT_EQ(log("setScissors").size(), 1u);  // the three share one scissor
    // Read-only for the decal, writable for the writing draw, read-only again: three switches,
    // each with its framebuffer and set 3, after the pair's own framebuffer.
    EXPECT_EQ(log("setFramebuffer").size(), 4u);
    EXPECT_EQ(log("setGraphicsDescriptorSet 3").size(), 1u + 3u);
}

TEST_F(RendererTest, RspDrawsAtFourThreeAndInterfaceShiftsAtSixteenNine) {
    FramebufferPair& pair = addPair();
    addProjection(pair, Orthographic, {call(0)});
    DrawCall tagged = call(0);
    tagged.uiTag = 1;
    addProjection(pair, Orthographic, {tagged});
    renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
    renderer->recordFramebufferPair(params(0));
    const DrawInstruction& plain = renderer->getInstructions()[0];
    EXPECT_EQ(plain.type, InstructionType::RSPTriangles);
    EXPECT_FLOAT_EQ(plain.screenScale[0], 1.0f);
    EXPECT_FLOAT_EQ(plain.screenScale[1], 1.0f);
    EXPECT_FLOAT_EQ(plain.screenOffset[0], 1.0f / 320.0f);
    EXPECT_FLOAT_EQ(plain.screenOffset[1], -1.0f / 240.0f);
    EXPECT_FLOAT_EQ(renderer->getInstructions()[1].screenOffset[0], 1.0f / 320.0f);

    renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
    renderer->recordFramebufferPair(params(0, 16.0f / 9.0f, {4.0f, 3.0f}));
    const DrawInstruction& wide = renderer->getInstructions()[0];
    const DrawInstruction& shifted = renderer->getInstructions()[1];
    // A full-screen scene stretches; the tagged element moves 128 pixels left of it (half width 640).
    EXPECT_FLOAT_EQ(shifted.screenOffset[0] - wide.screenOffset[0], -128.0f / 640.0f);
    EXPECT_EQ(shifted.scissor.left, 0);
    EXPECT_EQ(shifted.scissor.right, 1280);
}

TEST_F(RendererTest, VertexTestCountsTheIndicesOfItsGroup) {
    FramebufferPair& pair = addPair();
    DrawCall open = call(0);
    open.vertexTestZMode = 1;
    open.vertexTestZIndex = 5;
    open.faceIndicesStart = 30;
    DrawCall a = call(0), b = call(0), c = call(0), close = call(0), after = call(0);
    a.triangleCount = 2;
    b.triangleCount = 1;
    c.triangleCount = 4;
    close.vertexTestZMode = 2;
    after.faceIndicesStart = 99;
    addProjection(pair, Orthographic, {open, a, b, c, close, after});
    renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
    renderer->recordFramebufferPair(params(0));
    const auto& in = renderer->getInstructions();
    ASSERT_EQ(in.size(), 6u);
    EXPECT_EQ(in[0].type, InstructionType::VertexTestZ);
    EXPECT_EQ(in[0].testParams.indexCount, 21u);
    EXPECT_EQ(in[0].testParams.srcIndexStart, 33u);
    EXPECT_EQ(in[1].firstElement, 0u);
    EXPECT_EQ(in[2].firstElement, 6u);
    EXPECT_EQ(in[3].firstElement, 9u);
    EXPECT_EQ(in[1].flags & 1, 1);
    EXPECT_EQ(in[4].type, InstructionType::None);
    EXPECT_EQ(in[5].firstElement, 99u);
    EXPECT_EQ(in[5].flags & 1, 0);
}

TEST_F(RendererTest, TiledBackgroundReachesBothEdgesOfAWideTarget) {
    FramebufferPair& pair = addPair();
    pair.addProjection(0, Rectangle);
    pair.lastProjection().scissorRect = kFullScreen;
    for (int i = 0; i < 40; ++i) {
        const int c = i % 5, r = i / 5;
        DrawCall tile = call(0);
        tile.rect = FixedRect(256 * c, 120 * r, c == 4 ? 1280 : 256 * c + 255, r == 7 ? 960 : 120 * r + 119);
        pair.addDrawCall(tile);
    }
    renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
    renderer->recordFramebufferPair(params(0, 16.0f / 9.0f, {4.0f, 3.0f}));
    const auto& in = renderer->getInstructions();
    ASSERT_EQ(in.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        const float halfW = 640.0f;
        const float width = in[size_t(i)].screenScale[0] * 1280.0f;
        const float x = (in[size_t(i)].screenOffset[0] - 1.0f / 1280.0f) * halfW + halfW - width / 2.0f;
        if (i % 5 == 0) {
            EXPECT_NEAR(x, 0.0f, 0.01f) << i;
        }
        if (i % 5 == 4) {
            EXPECT_NEAR(x + width, 1280.0f, 0.01f) << i;
        }
        EXPECT_EQ(in[size_t(i)].scissor.left, 0);
        EXPECT_EQ(in[size_t(i)].scissor.right, 1280);
    }
}

TEST_F(RendererTest, BundlesAreReusedAndALimitOfZeroStillPreparesOne) {
    addProjection(addPair(), Rectangle, {call(kFillH)});
    addProjection(addPair(), Rectangle, {call(kFillH)});
    renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
    renderer->recordFramebufferPair(params(0));
    renderer->recordFramebufferPair(params(1));
    ASSERT_EQ(renderer->getPairs().size(), 2u);
    const RenderBuffer* first = renderer->getPairs()[0].paramsBuffer.get();
    renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
    FramebufferPairParams limited = params(0);
    limited.drawCallLimit = 0;
    renderer->recordFramebufferPair(limited);
    EXPECT_EQ(renderer->getPairs().size(), 2u);
    EXPECT_EQ(renderer->getPairs()[0].paramsBuffer.get(), first);
    EXPECT_TRUE(renderer->getInstructions().empty());
    EXPECT_TRUE(renderer->getPairs()[0].listRefs.empty());
    const float* written = reinterpret_cast<const float*>(static_cast<NullBuffer*>(
        renderer->getPairs()[0].paramsBuffer.get())->data.data());
    EXPECT_EQ(written[0], 320.0f);
    EXPECT_EQ(written[1], 240.0f);
}

TEST_F(RendererTest, VertexPassesCoverOnlyNewVerticesInGroupsOf64) {
    RSPProcessPass pass(device.get());
    DrawData& d = workload.drawData;
    d.worldIndices.assign(65, 0);
    d.modifyPosUints = {0, 1};
    workload.ensureGPUBuffers(device.get());
    RSPPassInput input{device.get(), &d, &workload.drawBuffers, &workload.outputBuffers, 0.0f, 1.0f};
    list().begin();
    pass.prepare(input);
    pass.record(context.get(), library.get(), workload.outputBuffers);
    EXPECT_EQ(pass.constants.vertexCount, 65u);
    pass.prepare(input);
    EXPECT_EQ(pass.constants.vertexCount, 0u);
    pass.record(context.get(), library.get(), workload.outputBuffers);
    // The second recording runs only the modifications.
    EXPECT_EQ(log("dispatch"), (std::vector<std::string>{"dispatch 2 1 1", "dispatch 1 1 1", "dispatch 1 1 1"}));
}

}  // namespace
}  // namespace dravix

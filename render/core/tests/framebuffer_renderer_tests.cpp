// The framebuffer renderer on the null backend: clear values, the screen mapping of draws, the
// instruction replay with its filtered state changes, pair bundles, the vertex passes and the
// texture bindings (tile records, the texture array kept in step with the texture table, and the
// format of the images its slots hold).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/core/framebuffer_renderer.h"
#include "render/core/gpu_resources.h"
#include "render/core/rsp_passes.h"
#include "render/core/screen_mapping.h"
#include "render/core/tests/null_device_fixture.h"
#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_cache.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"

namespace dravix {
namespace {

using namespace glimra;

constexpr uint32_t kFillH = 3u << 20;

// The raster shaders' per-tile record, read back from the 52 bytes the renderer fills.
struct GPUTileRecordView {
    float ulScale[2];
    float tcScale[2];
    uint32_t texelShift[2];
    uint32_t texelMask[2];
    uint32_t textureIndex;
    float textureDimensions[3];
    uint32_t flags;
};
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
        c.shaderKey.omH = otherModeH;
        c.shaderKey.omL = otherModeL;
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
    // The viewport of transform 0, in native pixels, without an alignment origin.
    void setViewport(float scaleX, float scaleY, float translateX, float translateY) {
        RSPViewport& v = workload.drawData.rspViewports[0];
        v.scale[0] = scaleX;
        v.scale[1] = scaleY;
        v.translate[0] = translateX;
        v.translate[1] = translateY;
        workload.drawData.transformWords[0] = kNoOrigin;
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
    setViewport(160, 120, 160, 120);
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

// Where a draw's mapping puts a point given in the units its vertices arrive in, in target pixels
// (y down), for a target `width` x `height`.
hlsl::float2 targetPixel(const DrawInstruction& in, float x, float y, float width, float height) {
    const float nx = x * in.screenScale[0] + in.screenOffset[0];
    const float ny = y * in.screenScale[1] + in.screenOffset[1];
    return {(nx + 1.0f) * width / 2.0f, (1.0f - ny) * height / 2.0f};
}

TEST_F(RendererTest, ScreenMappingFollowsTheViewportAndTheTargetHeight) {
    struct Case {
        const char* what;
        float targetAspect;
        hlsl::float2 scale;
        uint32_t targetHeight;   // in native rows
        float viewport[4];       // scale x, y, translate x, y
        float point[2];          // as the vertices give it
        uint32_t type;
        float want[2];           // native pixels, half a pixel right of and below the point
    };
    const Case cases[] = {
        {"full screen", 4.0f / 3.0f, {1, 1}, 240, {160, 120, 160, 120}, {-0.5f, 0.5f}, Orthographic, {80.5f, 60.5f}},
        {"short target", 4.0f / 3.0f, {1, 1}, 180, {160, 120, 160, 120}, {-0.5f, 0.5f}, Orthographic, {80.5f, 60.5f}},
        {"narrow viewport", 4.0f / 3.0f, {2, 2}, 240, {80, 60, 200, 150}, {-1.0f, -1.0f}, Orthographic,
         {120.25f, 210.25f}},
        {"raw triangle", 4.0f / 3.0f, {1, 1}, 200, {1, 1, 0, 0}, {40.0f, 100.0f}, Triangle, {40.5f, 100.5f}},
        // 16:9 at scale (4, 3): the raw screen keeps its aspect in the middle 960 of 1280 pixels.
        {"raw triangle, wide", 16.0f / 9.0f, {4, 3}, 240, {1, 1, 0, 0}, {0.0f, 0.0f}, Triangle, {40.125f, 0.167f}},
        // A viewport narrower than the screen keeps the console aspect too: native (120, 210).
        {"narrow viewport, wide", 16.0f / 9.0f, {4, 3}, 240, {80, 60, 200, 150}, {-1.0f, -1.0f}, Orthographic,
         {130.125f, 210.167f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramebufferPair& pair = addPair();
        setViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
        // Processed vertices open a vertex depth test first: it must look where the draw puts the point.
        const bool rsp = c.type != Triangle;
        DrawCall open = call(0);
        open.vertexTestZMode = 1;
        if (rsp) {
            addProjection(pair, c.type, {open, call(0)});
        } else {
            addProjection(pair, c.type, {call(0)});
        }
        renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
        FramebufferPairParams p = params(workload.fbPairCount - 1, c.targetAspect, c.scale);
        p.targetHeight = uint32_t(float(c.targetHeight) * c.scale.y);
        renderer->recordFramebufferPair(p);
        const auto& in = renderer->getInstructions();
        const hlsl::float2 at = targetPixel(in[rsp ? 1 : 0], c.point[0], c.point[1], float(p.targetWidth),
                                            float(p.targetHeight));
        EXPECT_NEAR(at.x / c.scale.x, c.want[0], 0.01f);
        EXPECT_NEAR(at.y / c.scale.y, c.want[1], 0.01f);
        if (rsp) {
            const RSPVertexTestZCB& t = in[0].testParams;
            EXPECT_NEAR((c.point[0] * t.screenScale[0] + t.screenOffset[0]) * t.resolutionScale[0], at.x, 0.01f);
            EXPECT_NEAR((c.point[1] * t.screenScale[1] + t.screenOffset[1]) * t.resolutionScale[1], at.y, 0.01f);
        }
    }
}

TEST_F(RendererTest, FillsAreClippedToTheirScissor) {
    FramebufferPair& pair = addPair();
    DrawCall fill = call(kFillH);
    fill.scissorRect = FixedRect(160, 120, 800, 480);
    DrawCall outside = call(kFillH);
    outside.rect = FixedRect(0, 0, 100, 100);
    outside.scissorRect = FixedRect(160, 120, 800, 480);
    addProjection(pair, Rectangle, {fill, outside});
    renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
    renderer->recordFramebufferPair(params(0));
    const RenderRect& r = renderer->getInstructions()[0].clearRect;
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 120);
    renderer->uploadBuffers(context.get(), workload);
    list().begin();
    renderer->drawFramebufferPair(context.get(), 0);
    // The fill wholly outside its scissor clears nothing.
    EXPECT_EQ(log("clearColor"), std::vector<std::string>{"clearColor 0 0 0 0 0 1"});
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

// A texture table the test edits directly; lookups answer from a fixed record per hash.
class FakeTextures : public TextureProvider {
public:
    void snapshotTextures(TextureMapSnapshot& out) override { out = table; }
    bool useTextureInFrame(uint64_t hash, uint64_t frame, TextureUse& out) override {
        used.emplace_back(hash, frame);
        auto found = uses.find(hash);
        if (found == uses.end()) return false;
        out = found->second;
        return true;
    }
    RenderTexture* tmemTextureFor(uint64_t) override { return nullptr; }

    TextureMapSnapshot table;
    std::map<uint64_t, TextureUse> uses;
    std::vector<std::pair<uint64_t, uint64_t>> used;
};

// A texture cache on the test's device: its textures come through its own upload and decode
// batches, in the format it chooses for the device and the library, as the game's do.
struct DecodingTextureCache {
    DecodingTextureCache(RenderDevice* device, const ShaderLibrary* library)
        : direct(device, "Texture Direct", RenderCommandListType::DIRECT),
          copy(device, "Texture Copy", RenderCommandListType::COPY),
          cache(&direct, &copy, 0, library) {}
    // Decodes a 16x4 tile of sixteen-bit texels under `hash`; the decoded image, or null.
    const RenderTexture* decode(uint64_t hash) {
        std::vector<uint8_t> tmem(kTmemBytes);
        for (size_t i = 0; i < tmem.size(); ++i) tmem[i] = uint8_t(i * 7);
        TileDescriptor tile;
        tile.siz = 2;
        tile.line = 4;
        cache.queueTmemUpload(hash, 0, tmem.data(), uint32_t(tmem.size()), 16, 4, 0, tile, true);
        cache.waitForUploadQueue();
        uint32_t index = 0;
        if (!cache.useTexture(hash, 0, index)) return nullptr;
        const CachedTexture* texture = cache.getTexture(index);
        return texture != nullptr && texture->decodeTMEM ? texture->texture.get() : nullptr;
    }

    TextureCommandContext direct, copy;
    TextureCache cache;
};

GPUTileRecordView tileRecord(const GPUTile& tile) {
    GPUTileRecordView view;
    memcpy(&view, tile.words, sizeof(view));
    return view;
}

class TextureBindingTest : public RendererTest {
protected:
    // A table of `count` live textures, each at version 1.
    void fillTable(uint32_t count) {
        while (textures.size() < count) {
            textures.push_back(createTexture2D(device.get(), 1, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE));
        }
        fake.table.slots.clear();
        for (uint32_t i = 0; i < count; ++i) fake.table.slots.push_back({textures[i].get(), nullptr, nullptr});
        fake.table.versions.assign(count, 1);
        fake.table.textureCount = count;
        ++fake.table.generation;
    }
    void upload() {
        renderer->startWorkload(&fake);
        renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
        renderer->uploadBuffers(context.get(), workload);
    }
    const NullDescriptor& slot(uint32_t index, uint32_t group = 0) {
        const TextureArrayDescriptorSet* set = renderer->textureArraySet(group);
        return static_cast<NullDescriptorSet*>(set->get())->descriptors.at(set->textures + index);
    }
    // Counts writes into the array by marking every slot first.
    void markSlots() {
        const TextureArrayDescriptorSet* set = renderer->textureArraySet();
        for (uint32_t i = 0; i < renderer->textureSetSize(); ++i) {
            static_cast<NullDescriptorSet*>(set->get())->descriptors.at(set->textures + i).object = &marker;
        }
    }

    // A whole workload of one pair: a rectangle draw per entry of `draws`, sampling the tiles of
    // that entry (a table hash, or with kCopy set, the tile copy of that id); then its replay. The
    // table is the fake one unless `provider` names another.
    static constexpr uint64_t kCopy = 1ull << 40;
    void drawWorkload(const std::vector<std::vector<uint64_t>>& draws, FramebufferManager& manager,
                      TextureProvider* provider = nullptr) {
        TextureProvider* table = provider != nullptr ? provider : &fake;
        workload.reset(1);
        FramebufferPair& pair = addPair();
        pair.addProjection(0, Rectangle);
        tiles.clear();
        for (const std::vector<uint64_t>& draw : draws) {
            DrawCall c = call(0);
            c.tileIndex = uint32_t(tiles.size());
            c.tileCount = uint32_t(draw.size());
            for (uint64_t hash : draw) {
                DrawCallTile tile;
                tile.valid = 1;
                tile.fromFramebuffer = (hash & kCopy) != 0 ? 1 : 0;
                tile.textureHash = hash & ~kCopy;
                tiles.push_back(tile);
            }
            pair.addDrawCall(c);
        }
        pair.lastProjection().scissorRect = kFullScreen;
        gpu.assign(tiles.size(), GPUTile{});
        renderer->startWorkload(table);
        renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
        renderer->recordFramebufferPair(params(0));
        renderer->prepareTextures(tiles.data(), uint32_t(tiles.size()), gpu.data(), manager, table, 1);
        renderer->uploadBuffers(context.get(), workload);
        list().begin();
        renderer->recordSetup(context.get(), {});
        renderer->drawFramebufferPair(context.get(), 0);
    }
    // The draw of each tile and the image its record's slot holds in that draw's group.
    std::vector<const void*> sampledImages() {
        std::vector<const void*> out;
        uint32_t tile = 0;
        for (size_t k = 0; k < renderer->getInstructions().size(); ++k) {
            const uint32_t group = renderer->getInstructions()[k].textureGroup;
            for (uint32_t t = 0; t < renderer->getRenderIndices()[k].rdpTileCount; ++t, ++tile) {
                const uint32_t index = tileRecord(gpu[tile]).textureIndex;
                EXPECT_LT(index, renderer->fixedTextureArraySize);
                out.push_back(index < renderer->fixedTextureArraySize ? slot(index, group).object : nullptr);
            }
        }
        return out;
    }
    TileCopy& addCopy(FramebufferManager& manager, uint64_t id) {
        TileCopy& copy = manager.tileCopies()[id];
        copy.id = id;
        copy.texture = std::shared_ptr<RenderTexture>(
            createTexture2D(device.get(), 64, 32, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE).release());
        copy.width = copy.allocatedWidth = 64;
        copy.height = copy.allocatedHeight = 32;
        return copy;
    }

    FakeTextures fake;
    std::vector<std::unique_ptr<RenderTexture>> textures;
    std::vector<DrawCallTile> tiles;
    std::vector<GPUTile> gpu;
    int marker = 0;
};

TEST_F(TextureBindingTest, ArrayGrowsByHalfAgainAndEverySlotIsWrittenAgain) {
    renderer->fixedTextureArraySize = 0;  // a device with descriptor indexing
    fillTable(66);
    upload();
    ASSERT_EQ(renderer->textureSetSize(), 100u);
    fillTable(100);
    upload();
    EXPECT_EQ(renderer->textureSetSize(), 151u);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < 100; ++i) wrong += slot(i).object != textures[i].get();
    EXPECT_EQ(wrong, 0u);
}

TEST_F(TextureBindingTest, OnlySlotsWhoseVersionMovedAreRewrittenAndOnlyWhenTheGenerationMoved) {
    renderer->fixedTextureArraySize = 0;  // a device with descriptor indexing
    fillTable(8);
    upload();
    ASSERT_EQ(slot(3).object, textures[3].get());
    markSlots();
    // A new version without a new generation: nothing is looked at.
    fake.table.versions[3] = 2;
    upload();
    EXPECT_EQ(slot(3).object, &marker);
    // The generation moves: slot 3 is rewritten, slot 5 (same version) is not.
    auto replacement = createTexture2D(device.get(), 1, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE);
    fake.table.slots[3].decoded = replacement.get();
    fake.table.slots[5].decoded = replacement.get();
    ++fake.table.generation;
    upload();
    EXPECT_EQ(slot(3).object, replacement.get());
    EXPECT_EQ(slot(5).object, &marker);
    // An evicted slot (no texture any more) goes back to the placeholder, never a deleted texture.
    fake.table.slots[3] = {};
    fake.table.versions[3] = 3;
    ++fake.table.generation;
    upload();
    EXPECT_NE(slot(3).object, &marker);
    EXPECT_NE(slot(3).object, replacement.get());
    EXPECT_NE(slot(3).object, nullptr);
}

TEST_F(TextureBindingTest, TileRecordsComeFromTheTableOrFromFramebufferCopies) {
    renderer->fixedTextureArraySize = 0;  // a device with descriptor indexing
    fillTable(4);
    fake.table.freeIndices = {2};
    TextureUse use;
    use.index = 1;
    use.scale[0] = 2.0f;
    use.scale[1] = 4.0f;
    use.dimensions[0] = 32.0f;
    use.dimensions[1] = 16.0f;
    use.dimensions[2] = 1.0f;
    fake.uses[0xABC] = use;
    FramebufferManager manager;
    TileCopy& copy = manager.tileCopies()[77];
    copy.id = 77;
    copy.texture = std::shared_ptr<RenderTexture>(
        createTexture2D(device.get(), 64, 32, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE).release());
    copy.width = 40;
    copy.height = 30;
    copy.allocatedWidth = 64;
    copy.allocatedHeight = 32;
    copy.sampleFlagY = 0;

    std::vector<DrawCallTile> tiles(4);
    tiles[0].valid = 1;
    tiles[0].textureHash = 0xABC;
    tiles[0].tmemOverflow = 1;
    tiles[1].valid = 1;
    tiles[1].fromFramebuffer = 1;
    tiles[1].textureHash = 77;
    tiles[1].copyWidth = 20;
    tiles[1].copyHeight = 30;
    tiles[2] = tiles[1];
    tiles[2].reinterpret = 1;
    tiles[3].textureHash = 0xABC;  // not valid: left alone
    std::vector<GPUTile> gpu(4);
    gpu[3].words[8] = 99;
    renderer->startWorkload(&fake);
    renderer->prepareTextures(tiles.data(), 4, gpu.data(), manager, &fake, 12);

    const GPUTileRecordView cached = tileRecord(gpu[0]);
    EXPECT_EQ(cached.textureIndex, 1u);
    EXPECT_EQ(cached.tcScale[0], 2.0f);
    EXPECT_EQ(cached.ulScale[1], 4.0f);
    EXPECT_EQ(cached.textureDimensions[0], 32.0f);
    EXPECT_EQ(cached.texelMask[0], 0xFFFFFFFFu);
    EXPECT_EQ(cached.flags, 8u);  // raw texture memory: not replaced and overflowing
    EXPECT_EQ(fake.used, (std::vector<std::pair<uint64_t, uint64_t>>{{0xABC, 12}}));

    // The first copy takes the free index, the second a new one past the table.
    const GPUTileRecordView direct = tileRecord(gpu[1]);
    EXPECT_EQ(direct.textureIndex, 2u);
    EXPECT_EQ(direct.tcScale[0], 2.0f);
    EXPECT_EQ(direct.ulScale[0], 2.0f);
    EXPECT_EQ(direct.ulScale[1], 1.0f);  // no vertical sample flag
    EXPECT_EQ(direct.textureDimensions[0], 64.0f);
    EXPECT_EQ(direct.flags, 7u);
    const GPUTileRecordView reinterpreted = tileRecord(gpu[2]);
    EXPECT_EQ(reinterpreted.textureIndex, 4u);
    EXPECT_EQ(reinterpreted.flags, 6u);
    EXPECT_EQ(gpu[3].words[8], 99u);
    EXPECT_EQ(renderer->textureSnapshot().textureCount, 5u);

    // The copies are written into the array and made readable before drawing.
    renderer->beginFrame(context.get(), 0, 1.0f, MultisampleSetup());
    renderer->uploadBuffers(context.get(), workload);
    EXPECT_EQ(slot(2).object, copy.texture.get());
    EXPECT_EQ(slot(4).object, copy.texture.get());
}

// A workload that draws with more textures than a fixed array holds: its draws keep their order
// and each samples its own textures. The textures whose table index fits keep that slot; a draw
// whose textures do not all fit in the first pair of sets goes, with every later one, to a second
// pair bound before it. Between workloads a slot keeps a texture that is still live and loses one
// the table dropped.
TEST_F(TextureBindingTest, OnAFixedArrayADrawsTexturesShareAGroupAndOverflowBindsAnother) {
    const uint32_t size = renderer->fixedTextureArraySize;
    ASSERT_GE(size, 8u);
    fillTable(size + 8);
    for (uint32_t i = 0; i < size + 8; ++i) {
        TextureUse use;
        use.index = i;
        fake.uses[100 + i] = use;
    }
    std::vector<std::vector<uint64_t>> draws;
    for (uint32_t i = 0; i < size - 2; ++i) draws.push_back({100 + i});
    draws.push_back({100 + size - 2, 100 + size - 1, 100 + size});  // two slots left: does not fit
    for (uint32_t i = size + 1; i < size + 8; ++i) draws.push_back({100 + i});
    draws.push_back({100});  // an early texture again, in the second group
    FramebufferManager manager;
    drawWorkload(draws, manager);

    EXPECT_EQ(renderer->textureGroupCount(), 2u);
    std::vector<const void*> expected;
    for (const std::vector<uint64_t>& draw : draws) {
        for (uint64_t hash : draw) expected.push_back(textures[hash - 100].get());
    }
    EXPECT_EQ(sampledImages(), expected);
    for (uint32_t k = 0; k < size - 2; ++k) {
        EXPECT_EQ(renderer->getInstructions()[k].textureGroup, 0u) << k;
        EXPECT_EQ(tileRecord(gpu[k]).textureIndex, k);
    }
    EXPECT_EQ(renderer->getInstructions()[size - 2].textureGroup, 1u);
    EXPECT_EQ(renderer->getInstructions().back().textureGroup, 1u);
    // Bound once for the pair, once more at the first draw of the second group.
    EXPECT_EQ(log("setGraphicsDescriptorSet 1").size(), 2u);
    EXPECT_EQ(log("setGraphicsDescriptorSet 2").size(), 2u);

    // The table drops texture 5: a workload without draws leaves slot 6 as it was and never slot 5.
    fake.table.slots[5] = {};
    fake.table.versions[5] = 2;
    ++fake.table.generation;
    drawWorkload({}, manager);
    EXPECT_EQ(slot(6).object, textures[6].get());
    EXPECT_NE(slot(5).object, textures[5].get());
    EXPECT_NE(slot(5).object, nullptr);
}

// Tile copies take the highest slots whose index the table does not use, then the highest free
// ones; one copy sampled twice takes one slot. A slot a copy held gets an image of the copies'
// kind afterwards, not the table's placeholder: the slots keep their classes from frame to frame.
TEST_F(TextureBindingTest, OnAFixedArrayTileCopiesTakeTheHighestFreeSlots) {
    const uint32_t size = renderer->fixedTextureArraySize;
    ASSERT_GE(size, 8u);
    FramebufferManager manager;
    std::vector<TileCopy*> copies;
    for (uint64_t id = 77; id < 81; ++id) copies.push_back(&addCopy(manager, id));
    auto indices = [&] {
        std::vector<uint32_t> out;
        for (const GPUTile& tile : gpu) out.push_back(tileRecord(tile).textureIndex);
        return out;
    };

    fillTable(4);
    fake.table.slots[2] = {};
    drawWorkload({{kCopy | 77, kCopy | 78, kCopy | 77}}, manager);
    EXPECT_EQ(indices(), (std::vector<uint32_t>{size - 1, size - 2, size - 1}));
    EXPECT_EQ(renderer->textureSnapshot().textureCount, 4u);
    EXPECT_EQ(slot(size - 1).object, copies[0]->texture.get());
    EXPECT_EQ(slot(size - 2).object, copies[1]->texture.get());
    const void* tablePlaceholder = slot(size - 3).object;

    drawWorkload({}, manager);  // a workload without copies
    EXPECT_NE(slot(size - 1).object, copies[0]->texture.get());
    EXPECT_NE(slot(size - 1).object, tablePlaceholder);
    EXPECT_EQ(slot(size - 1).object, slot(size - 2).object);

    // A table one short of the array with two emptied indices: the slot past it, then the emptied
    // ones highest first, then the highest slot this workload does not use.
    fillTable(size - 1);
    fake.table.slots[1] = fake.table.slots[3] = {};
    drawWorkload({{kCopy | 77, kCopy | 78, kCopy | 79, kCopy | 80}}, manager);
    EXPECT_EQ(indices(), (std::vector<uint32_t>{size - 1, 3, 1, size - 2}));
    EXPECT_EQ(slot(size - 2).object, copies[3]->texture.get());
}

// With high-precision colour the tile copies have sixteen bits a channel. On a fixed array (a
// device without descriptor indexing) the textures the cache decodes and the placeholder of an
// empty slot take that format too, so that no slot changes format with what it holds; with
// descriptor indexing, or without high-precision colour, they keep eight bits a channel.
TEST_F(TextureBindingTest, EverySlotHasTheCopiesFormatOnlyOnAFixedArrayWithHighPrecisionColour) {
    constexpr RenderFormat kRGBA8 = RenderFormat::R8G8B8A8_UNORM;
    constexpr RenderFormat kRGBA16 = RenderFormat::R16G16B16A16_UNORM;
    struct Case {
        const char* label;
        bool descriptorIndexing;
        bool highPrecision;
        RenderFormat decoded;
        RenderFormat placeholder;
    } cases[] = {
        {"fixed array, high precision", false, true, kRGBA16, kRGBA16},
        {"fixed array", false, false, kRGBA8, kRGBA8},
        {"descriptor indexing, high precision", true, true, kRGBA8, kRGBA8},
        {"descriptor indexing", true, false, kRGBA8, kRGBA8},
    };
    constexpr uint64_t kHash = 0x5EED;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The renderer reads the device's capabilities when it is made, the cache at each batch.
        static_cast<NullDevice*>(device.get())->capabilities.descriptorIndexing = c.descriptorIndexing;
        library->highPrecisionColor = c.highPrecision ? 1 : 0;
        DecodingTextureCache textures(device.get(), library.get());
        renderer = std::make_unique<FramebufferRenderer>(context.get(), library.get());
        ASSERT_EQ(renderer->fixedTextureArraySize == 0, c.descriptorIndexing);
        const RenderTexture* decoded = textures.decode(kHash);
        ASSERT_NE(decoded, nullptr);
        FramebufferManager manager;
        drawWorkload({{kHash}}, manager, &textures.cache);

        const uint32_t group = renderer->getInstructions().at(0).textureGroup;
        const uint32_t decodedSlot = tileRecord(gpu.at(0)).textureIndex;
        ASSERT_LT(decodedSlot, renderer->textureSetSize());
        ASSERT_GE(renderer->textureSetSize(), 2u);  // an empty slot beside the decoded texture
        for (uint32_t s = 0; s < renderer->textureSetSize(); ++s) {
            const NullDescriptor& bound = slot(s, group);
            const auto* image = static_cast<const NullTexture*>(bound.object);
            ASSERT_NE(image, nullptr) << s;
            EXPECT_EQ(image == decoded, s == decodedSlot) << s;
            EXPECT_EQ(image->desc.format, s == decodedSlot ? c.decoded : c.placeholder) << s;
            // A view bound with the image reads it in the image's own format.
            if (bound.view != nullptr) {
                EXPECT_EQ(static_cast<const NullTextureView*>(bound.view)->desc.format, image->desc.format) << s;
            }
        }
        renderer.reset();  // its sets name the cache's textures
    }
}

}  // namespace
}  // namespace dravix

// Display lists rendered into guest memory at the full sync on the software Vulkan device, with
// the validation layer loaded and silent; the pictures are read back from guest memory pixel by
// pixel. Fill channels are 0 or full, so the read-back's dither cannot change them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <tuple>
#include <memory>
#include <string>

#include "render/core/command_list_context.h"
#include "render/core/tests/software_device.h"
#include "render/dlist/tests/dlist_test_kit.h"
#include "render/dlist/tests/picture_files.h"
#include "render/shaders/shader_cache.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"

namespace dravix {
namespace {

using namespace testkit;
using namespace glimra;

const bool kEnvironmentSet = [] {
    testkit::useSoftwareDeviceWithValidation();
    return true;
}();

constexpr uint32_t kColorImage = 0x300000;

// What every case draws with, set up once for the program: the instance and the device, the shader
// library's pipelines, and the shader cache with its ubershader's pipelines. Creating them under the
// validation layer takes seconds on the software device. None of them keeps anything of a case: the
// library is fixed once set up; the shader cache has no compiler thread (every draw takes the
// ubershader, so pictures do not depend on when an optimised shader finishes) and only records
// which optimised shaders were asked for, a record each case clears when it ends. Whatever a case's
// drawing changes lives in the case's own objects (the fixture below), made and destroyed per case.
struct SharedDevice {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<ShaderCache> shaderCache;
};
SharedDevice shared;

class SharedDeviceEnvironment : public ::testing::Environment {
public:
    // The validation layer must stay silent while the shared objects are made and destroyed as
    // well: objects a case left undestroyed are reported when the device goes.
    void SetUp() override {
        validation.begin();
        create();
        validation.end(::testing::Test::HasFailure());
    }
    void TearDown() override {
        validation.begin();
        shared.shaderCache.reset();
        shared.library.reset();
        shared.device.reset();
        shared.renderInterface.reset();
        validation.end(::testing::Test::HasFailure());
    }

private:
    static void create() {
        shared.renderInterface = MakeVulkanInterface();
        ASSERT_NE(shared.renderInterface, nullptr);
        shared.device = shared.renderInterface->createDevice("");
        ASSERT_NE(shared.device, nullptr);
        shared.library = std::make_unique<ShaderLibrary>(false, true);
        shared.library->setupCommonPipelines(shared.renderInterface.get(), shared.device.get());
        shared.library->setupMultisamplingPipelines(shared.renderInterface.get(), shared.device.get(),
                                                    MultisampleSetup());
        shared.shaderCache = std::make_unique<ShaderCache>(0, 2);
        shared.shaderCache->setup(shared.device.get(), RenderShaderFormat::SPIRV, shared.library.get(),
                                  MultisampleSetup());
        // The ubershader's pipelines are built on threads of their own: finished here, whatever the
        // layer says about them is heard now rather than between two cases.
        shared.shaderCache->getUbershader()->waitForPipelineCreation();
    }
    testkit::ValidationCapture validation;
};

::testing::Environment* const kSharedDevice = ::testing::AddGlobalTestEnvironment(new SharedDeviceEnvironment);

class RenderToRamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(shared.shaderCache, nullptr) << "the shared device was not set up";
        validation.begin();
        device = shared.device.get();
        library = shared.library.get();
        shaderCache = ownShaderCache != nullptr ? ownShaderCache.get() : shared.shaderCache.get();
        context = std::make_unique<CommandListContext>(device, "Framebuffer Graphics", RenderCommandListType::DIRECT);
        for (auto& uploader : uploaders) uploader = std::make_unique<BufferUploader>(device);
        textureDirect = std::make_unique<CommandListContext>(device, "Texture Direct", RenderCommandListType::DIRECT);
        textureCopy = std::make_unique<CommandListContext>(device, "Texture Copy", RenderCommandListType::COPY);
        textureCache = std::make_unique<TextureCache>(textureDirect.get(), textureCopy.get(), 1, library);
        harness = std::make_unique<Harness>(harnessDescriptor);
        StateExt ext;
        ext.textures = textureCache.get();
        ext.interpreter = harness->interpreter.get();
        ext.textureCache = &harness->textures;
        ext.workloadQueue = &harness->queue;
        ext.rendererFlags = &harness->flags;
        ext.presentationSettings = &harness->presentation;
        ext.userConfig = &harness->config;
        ext.device = device;
        ext.framebufferContext = context.get();
        ext.shaderLibrary = library;
        for (int i = 0; i < 3; ++i) ext.uploaders[i] = uploaders[i].get();
        ext.shaderCache = shaderCache;
        harness->state->setup(ext);
    }
    void TearDown() override {
        if (shaderCache == nullptr) return;  // SetUp stopped before its capture began
        harness.reset();
        textureCache.reset();
        textureCopy.reset();
        textureDirect.reset();
        for (auto& uploader : uploaders) uploader.reset();
        context.reset();
        shaderCache->clearOptimizedShaders();
        ownShaderCache.reset();
        validation.end(HasFailure());
    }
    // Set by a fixture that draws with a shader cache of its own, before this SetUp runs.
    std::unique_ptr<ShaderCache> ownShaderCache;
    uint16_t pixel(uint32_t x, uint32_t y, uint32_t width = 320) const {
        const uint32_t a = kColorImage + (y * width + x) * 2;
        return uint16_t(harness->image.byte(a) << 8 | harness->image.byte(a + 1));
    }
    // A background whose channels all lie between 4 and 27: values that a dither pattern would move.
    static uint16_t backgroundAt(uint32_t x, uint32_t y) {
        const uint32_t r = 4 + x % 24, g = 4 + y % 24, b = 4 + (x + 2 * y) % 24;
        return uint16_t(r << 11 | g << 6 | b << 1 | 1);
    }
    void paintBackground() {
        for (uint32_t y = 0; y < 240; ++y) {
            for (uint32_t x = 0; x < 320; ++x) harness->image.putHalf(kColorImage + (y * 320 + x) * 2, backgroundAt(x, y));
        }
    }
    // Walks `commands` as raw display-processor commands, the way the CPU hands them over.
    void runRaw(const std::vector<Command>& commands) {
        constexpr uint32_t kRawList = 0x160000;
        harness->drain();
        harness->image.putCommands(kRawList, commands);
        auto* start = reinterpret_cast<DisplayList*>(harness->image.data() + kRawList);
        harness->interpreter->processRDPLists(kRawList, start, start + commands.size());
    }
    // Compares the picture with a triangle of colour `inside` (corners in screen pixels) over the
    // background, cut off at row `bottom`. Pixels whose centre lies within 1.5 pixels of an edge
    // are not judged.
    struct Mismatches {
        uint32_t inside = 0, outside = 0, judgedInside = 0;
    };
    Mismatches compareTriangle(const float (&corners)[6], uint16_t inside, uint32_t bottom = 240) const {
        return compareTexturedTriangle(
            corners, [inside](uint32_t, uint32_t, uint16_t p) { return p == inside; }, bottom);
    }
    // The same with each inside pixel judged by `insideMatches(x, y, pixel)`.
    template <typename InsideMatches>
    Mismatches compareTexturedTriangle(const float (&corners)[6], InsideMatches insideMatches,
                                       uint32_t bottom = 240) const {
        constexpr float kMargin = 1.5f;
        auto cornerX = [&](int i) { return corners[2 * (i % 3)]; };
        auto cornerY = [&](int i) { return corners[2 * (i % 3) + 1]; };
        const float area = (cornerX(1) - cornerX(0)) * (cornerY(2) - cornerY(0)) -
                           (cornerY(1) - cornerY(0)) * (cornerX(2) - cornerX(0));
        Mismatches m;
        for (uint32_t y = 0; y < 240; ++y) {
            for (uint32_t x = 0; x < 320; ++x) {
                const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                float inner = 1e9f, nearest = 1e9f;  // signed distance to the edge lines; distance to the edges
                for (int i = 0; i < 3; ++i) {
                    const float ax = cornerX(i), ay = cornerY(i), ex = cornerX(i + 1) - ax, ey = cornerY(i + 1) - ay;
                    const float length = std::sqrt(ex * ex + ey * ey);
                    inner = std::min(inner, (ex * (py - ay) - ey * (px - ax)) / length * (area > 0.0f ? 1.0f : -1.0f));
                    const float t = std::clamp(((px - ax) * ex + (py - ay) * ey) / (length * length), 0.0f, 1.0f);
                    nearest = std::min(nearest, std::hypot(px - ax - t * ex, py - ay - t * ey));
                }
                if (inner >= kMargin && py + kMargin < float(bottom)) {
                    ++m.judgedInside;
                    m.inside += !insideMatches(x, y, pixel(x, y));
                } else if (y >= bottom || (inner < 0.0f && nearest >= kMargin)) {
                    m.outside += pixel(x, y) != backgroundAt(x, y);
                }
            }
        }
        return m;
    }

    int harnessDescriptor = 0;  // the microcode the synthetic lists are interpreted as
    testkit::ValidationCapture validation;
    RenderDevice* device = nullptr;
    ShaderLibrary* library = nullptr;
    ShaderCache* shaderCache = nullptr;
    std::unique_ptr<CommandListContext> context;
    std::unique_ptr<BufferUploader> uploaders[3];
    std::unique_ptr<CommandListContext> textureDirect, textureCopy;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<Harness> harness;
};

TEST_F(RenderToRamTest, FullScreenFillReachesEveryPixel) {
    harness->run({enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                  enc::setOtherMode(0x382C30, 0), enc::setFillColor(0xF801F801), enc::fillRectangle(0, 0, 1280, 960),
                  enc::fullSync(), enc::endDisplayList()});
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) wrong += pixel(x, y) != 0xF801;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(harness->image.byte(kColorImage + 320 * 240 * 2), 0);  // nothing past the image
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "full_screen_fill.png"));
}

TEST_F(RenderToRamTest, PartialFillKeepsWhatGuestMemoryHeld) {
    // The image already holds blue; a red fill covers its left half only.
    for (uint32_t i = 0; i < 320 * 240; ++i) harness->image.putHalf(kColorImage + i * 2, 0x003F);
    harness->run({enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                  enc::setOtherMode(0x382C30, 0), enc::setFillColor(0xF801F801), enc::fillRectangle(0, 0, 636, 956),
                  enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(pixel(0, 0), 0xF801);
    EXPECT_EQ(pixel(159, 239), 0xF801);
    EXPECT_EQ(pixel(160, 0), 0x003F);
    EXPECT_EQ(pixel(319, 239), 0x003F);
}

TEST_F(RenderToRamTest, PixelsTheCpuWroteBetweenFramesSurviveTheNextFrame) {
    const std::vector<Command> blue{enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                                    enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0x003F003F),
                                    enc::fillRectangle(0, 0, 1276, 956), enc::fullSync(), enc::endDisplayList()};
    harness->run(blue);
    ASSERT_EQ(pixel(300, 200), 0x003F);
    // The CPU draws three green pixels on the right; the next frame fills the left half red.
    for (uint32_t x : {300u, 301u, 302u}) harness->image.putHalf(kColorImage + (200 * 320 + x) * 2, 0x07C1);
    harness->run({enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                  enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0xF801F801), enc::fillRectangle(0, 0, 636, 956),
                  enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(pixel(10, 10), 0xF801);
    EXPECT_EQ(pixel(300, 200), 0x07C1);
    EXPECT_EQ(pixel(302, 200), 0x07C1);
    EXPECT_EQ(pixel(303, 200), 0x003F);
    EXPECT_EQ(pixel(319, 239), 0x003F);
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "cpu_pixels_kept.png"));
}

// A one-cycle rectangle over a blue fill, in the primitive colour.
std::vector<Command> primitiveRectangleList() {
    return {enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
            enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0x003F003F), enc::fillRectangle(0, 0, 1276, 956),
            enc::setOtherMode(0x0000C0, 0), enc::setCombine(0xFFFFFF, 0xFFFDF6FB), enc::setPrimColor(0, 0, 0xFF0000FF),
            enc::fillRectangle(160, 160, 480, 400), enc::fullSync(), enc::endDisplayList()};
}

TEST_F(RenderToRamTest, RectangleDrawnThroughTheUbershaderCoversExactlyItsPixels) {
    harness->run(primitiveRectangleList());
    uint32_t inside = 0, outsideChanged = 0;
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) {
            const bool in = x >= 40 && x < 120 && y >= 40 && y < 100;
            if (in) {
                inside += pixel(x, y) != 0x003F;
            } else {
                outsideChanged += pixel(x, y) != 0x003F;
            }
        }
    }
    EXPECT_EQ(inside, 80u * 60u);
    EXPECT_EQ(outsideChanged, 0u);
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "primitive_rectangle.png"));
}

// A shader cache of the case's own, whose ubershader has built no pipeline yet (the renderer's
// state after set-up, before its first frame is on screen).
class UnbuiltUbershaderTest : public RenderToRamTest {
protected:
    void SetUp() override {
        ownShaderCache = std::make_unique<ShaderCache>(0, 2);
        ownShaderCache->setup(shared.device.get(), RenderShaderFormat::SPIRV, shared.library.get(),
                              MultisampleSetup());
        RenderToRamTest::SetUp();
    }
};

// The full sync builds the pipeline the frame's draws need, and only that one; the picture is the
// one drawn with every pipeline built beforehand.
TEST_F(UnbuiltUbershaderTest, TheFirstFrameBuildsThePipelineItDrawsWith) {
    RasterUbershader* ubershader = shaderCache->getUbershader();
    ASSERT_EQ(ubershader->pipelines[0], nullptr);
    harness->run(primitiveRectangleList());
    EXPECT_NE(ubershader->pipelines[0], nullptr);
    for (uint32_t i = 1; i < 8; i++) EXPECT_EQ(ubershader->pipelines[i], nullptr) << i;
    EXPECT_EQ(pixel(40, 40), 0xF801);
    EXPECT_EQ(pixel(119, 99), 0xF801);
    EXPECT_EQ(pixel(39, 40), 0x003F);
    EXPECT_EQ(pixel(120, 99), 0x003F);
    ubershader->startPipelineCreation();
    ubershader->waitForPipelineCreation();
    for (const auto& pipeline : ubershader->pipelines) EXPECT_NE(pipeline, nullptr);
}

TEST_F(RenderToRamTest, RectangleTakesThePrimitiveColour) {
    harness->run(primitiveRectangleList());
    EXPECT_EQ(pixel(40, 40), 0xF801);
    EXPECT_EQ(pixel(119, 99), 0xF801);
}

constexpr float kScaleHundredth[16] = {0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 1};
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// 5-bit channels of a 16-bit pixel.
struct Rgb5 {
    int r, g, b;
};
Rgb5 channels(uint16_t p) { return {(p >> 11) & 31, (p >> 6) & 31, (p >> 1) & 31}; }

// The vertex pass must agree with the CPU side of the RSP: screen y grows downwards, colours are
// four bytes a vertex and matrices transform row vectors.
TEST_F(RenderToRamTest, SmoothShadedTriangleOverABlueFill) {
    constexpr uint32_t kMatrix = 0x180000, kProjection = 0x180040, kViewport = 0x180100, kVertices = 0x181000;
    harness->image.putMatrix(kMatrix, kScaleHundredth);
    harness->image.putMatrix(kProjection, kIdentity);
    harness->image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    // Screen (80, 60) red, (240, 60) green, (160, 180) blue.
    harness->image.putVertex(kVertices + 0, -50, 50, 0, 0, 0, 255, 0, 0, 255);
    harness->image.putVertex(kVertices + 16, 50, 50, 0, 0, 0, 0, 255, 0, 255);
    harness->image.putVertex(kVertices + 32, 0, -50, 0, 0, 0, 0, 0, 255, 255);
    harness->run({enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                  enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0x003F003F), enc::fillRectangle(0, 0, 1276, 956),
                  enc::setOtherMode(0x0000C0, 0), enc::setCombine(0xFFFFFF, 0xFFFE793C),
                  enc::setGeometryMode(0x204), enc::matrix(kProjection, 0x03), enc::matrix(kMatrix, 0x02),
                  enc::moveMem(0x80, kViewport), enc::vertex(kVertices, 3, 0), enc::triangle1(0, 1, 2),
                  enc::fullSync(), enc::endDisplayList()});

    const float ax = 80, ay = 60, bx = 240, by = 60, cx = 160, cy = 180;
    const float area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
    uint32_t changed = 0, badInside = 0, badOutside = 0;
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) {
            const uint16_t p = pixel(x, y);
            if (p != 0x003F) ++changed;
            const float px = x + 0.5f, py = y + 0.5f;
            const float wa = ((bx - px) * (cy - py) - (cx - px) * (by - py)) / area;
            const float wb = ((cx - px) * (ay - py) - (ax - px) * (cy - py)) / area;
            const float wc = 1.0f - wa - wb;
            const float margin = std::min({wa, wb, wc});
            if (margin > 0.03f) {
                const Rgb5 got = channels(p);
                const Rgb5 want{int(std::lround(wa * 31)), int(std::lround(wb * 31)), int(std::lround(wc * 31))};
                if (std::abs(got.r - want.r) > 1 || std::abs(got.g - want.g) > 1 || std::abs(got.b - want.b) > 1) {
                    ++badInside;
                }
            } else if (margin < -0.03f) {
                badOutside += p != 0x003F;
            }
        }
    }
    EXPECT_EQ(badInside, 0u);
    EXPECT_EQ(badOutside, 0u);
    // 9,600 pixels of area; the edges (about 450 pixels long) decide the rest.
    EXPECT_NEAR(double(changed), 9600.0, 450.0);
}

// Fog replaces the alpha of fogged vertices only: with a zero offset a vertex at depth 0 gets alpha
// 0 (coverage bit clear), while a triangle loaded without fog keeps its full alpha.
TEST_F(RenderToRamTest, FogSetsTheAlphaOfFoggedVerticesOnly) {
    constexpr uint32_t kMatrix = 0x180000, kProjection = 0x180040, kViewport = 0x180100, kVertices = 0x181000;
    harness->image.putMatrix(kMatrix, kScaleHundredth);
    harness->image.putMatrix(kProjection, kIdentity);
    harness->image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    // Left triangle on screen x 0 to 128, right one on 192 to 320; all red, alpha full.
    const int16_t left[3][2] = {{-100, 50}, {-20, 50}, {-60, -50}};
    const int16_t right[3][2] = {{20, 50}, {100, 50}, {60, -50}};
    for (int i = 0; i < 3; ++i) {
        harness->image.putVertex(kVertices + 16 * i, left[i][0], left[i][1], 0, 0, 0, 255, 0, 0, 255);
        harness->image.putVertex(kVertices + 48 + 16 * i, right[i][0], right[i][1], 0, 0, 0, 255, 0, 0, 255);
    }
    harness->run({enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                  enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0x003F003F), enc::fillRectangle(0, 0, 1276, 956),
                  enc::setOtherMode(0x0000C0, 0), enc::setCombine(0xFFFFFF, 0xFFFE793C),
                  enc::setGeometryMode(0x10204), enc::moveWord(8, 0, 256u << 16), enc::matrix(kProjection, 0x03),
                  enc::matrix(kMatrix, 0x02), enc::moveMem(0x80, kViewport), enc::vertex(kVertices, 3, 0),
                  enc::clearGeometryMode(0x10000), enc::vertex(kVertices + 48, 3, 3), enc::triangle1(0, 1, 2),
                  enc::triangle1(3, 4, 5), enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(pixel(80, 100), 0xF800);  // fogged: alpha 0
    EXPECT_EQ(pixel(240, 100), 0xF801);
    EXPECT_EQ(pixel(160, 100), 0x003F);
}

// A 16 x 16 RGBA16 texture drawn as a rectangle with one texel a pixel lands texel for pixel.
// Every channel is 0 or full, so the read-back's dither cannot change it.
TEST_F(RenderToRamTest, TextureRectangleWithUnitStepsPlacesEachTexelOnOnePixel) {
    constexpr uint32_t kTexture = 0x200000;
    auto texel = [](uint32_t x, uint32_t y) {
        const uint32_t combo = (x + 3 * y) % 7 + 1;  // never blue alone, the background
        return uint16_t(((combo & 4) ? 0xF800 : 0) | ((combo & 2) ? 0x07C0 : 0) | ((combo & 1) ? 0x003E : 0) | 1);
    };
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) harness->image.putHalf(kTexture + (y * 16 + x) * 2, texel(x, y));
    }
    std::vector<Command> list{enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                              enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0x003F003F),
                              enc::fillRectangle(0, 0, 1276, 956), enc::setOtherMode(0x0000C0, 0),
                              enc::setCombine(0xFFFFFF, 0xFFFCF3C9), enc::setTextureImage(0, 2, 16, kTexture),
                              enc::setTile(7, 0, 2, 0, 0), enc::loadBlock(7, 0, 0, 255, 0x200),
                              enc::setTile(0, 0, 2, 4, 0), enc::setTileSize(0, 0, 0, 15 << 2, 15 << 2)};
    for (const Command& c : enc::textureRectangle(40 << 2, 30 << 2, 56 << 2, 46 << 2, 0, 0, 0, 0x400, 0x400)) {
        list.push_back(c);
    }
    list.push_back(enc::fullSync());
    list.push_back(enc::endDisplayList());
    harness->run(list);

    uint32_t wrongInside = 0, changedOutside = 0;
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) {
            if (x >= 40 && x < 56 && y >= 30 && y < 46) {
                wrongInside += pixel(x, y) != texel(x - 40, y - 30);
            } else {
                changedOutside += pixel(x, y) != 0x003F;
            }
        }
    }
    EXPECT_EQ(wrongInside, 0u);
    EXPECT_EQ(changedOutside, 0u);
    EXPECT_EQ(pixel(40, 30), texel(0, 0));
    EXPECT_EQ(pixel(55, 45), texel(15, 15));
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "texture_rectangle.png"));
}

// Three textures of different formats and load kinds, all loaded at texture-memory address 0 one
// after the other in one frame: each draw samples texture memory as it stood at that draw. Every
// channel is 0 or full, so the read-back's dither cannot change the pixels.
TEST_F(RenderToRamTest, TexturesLoadedOneAfterAnotherEachDrawTheirOwnTexels) {
    constexpr uint32_t kBlockTexture = 0x200000, kTileTexture = 0x201000, kIndexTexture = 0x202000,
                       kPalette = 0x203000;
    auto colour = [](uint32_t combo) {  // never blue alone, the background
        combo = combo % 7 + 1;
        return uint16_t(((combo & 4) ? 0xF800 : 0) | ((combo & 2) ? 0x07C0 : 0) | ((combo & 1) ? 0x003E : 0) | 1);
    };
    // 16 x 16 RGBA16 through a block load; 8 x 12 RGBA16 cut out of a 32-texel-wide image through a
    // tile load; 16 x 16 colour-indexed 4-bit texels with a 16-entry palette through a palette load.
    auto blockTexel = [&](uint32_t x, uint32_t y) { return colour(x + 3 * y); };
    auto tileTexel = [&](uint32_t x, uint32_t y) { return colour(2 * x + y + 1); };
    auto paletteEntry = [&](uint32_t i) { return colour(i * 5 + 2); };
    auto indexOf = [](uint32_t x, uint32_t y) { return (x * 7 + y * 3 + (x >> 2)) & 15; };
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) harness->image.putHalf(kBlockTexture + (y * 16 + x) * 2, blockTexel(x, y));
        for (uint32_t x = 0; x < 16; x += 2) {
            harness->image.putByte(kIndexTexture + y * 8 + x / 2, uint8_t(indexOf(x, y) << 4 | indexOf(x + 1, y)));
        }
    }
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            // The tile load takes columns 4 to 11 of rows 2 to 13; the rest must not be drawn.
            const bool loaded = x >= 4 && x < 12 && y >= 2 && y < 14;
            harness->image.putHalf(kTileTexture + (y * 32 + x) * 2, loaded ? tileTexel(x - 4, y - 2) : 0x003F);
        }
    }
    for (uint32_t i = 0; i < 16; ++i) harness->image.putHalf(kPalette + i * 2, paletteEntry(i));

    std::vector<Command> list{enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                              enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0x003F003F),
                              enc::fillRectangle(0, 0, 1276, 956), enc::setOtherMode(0x0000C0, 0),
                              enc::setCombine(0xFFFFFF, 0xFFFCF3C9)};
    auto draw = [&](int32_t x, int32_t y, uint32_t width, uint32_t height) {
        for (const Command& c : enc::textureRectangle(x << 2, y << 2, int32_t(x + width) << 2,
                                                      int32_t(y + height) << 2, 0, 0, 0, 0x400, 0x400)) {
            list.push_back(c);
        }
    };
    // Block load: 256 texels, one 4-word row a line.
    for (const Command& c : {enc::setTextureImage(0, 2, 16, kBlockTexture), enc::setTile(7, 0, 2, 0, 0),
                             enc::loadBlock(7, 0, 0, 255, 0x200), enc::setTile(0, 0, 2, 4, 0),
                             enc::setTileSize(0, 0, 0, 15 << 2, 15 << 2)}) {
        list.push_back(c);
    }
    draw(40, 30, 16, 16);
    // Tile load over the same texture memory: two words a row.
    for (const Command& c : {enc::setTextureImage(0, 2, 32, kTileTexture), enc::setTile(7, 0, 2, 2, 0),
                             enc::loadTile(7, 4 << 2, 2 << 2, 11 << 2, 13 << 2), enc::setTile(0, 0, 2, 2, 0),
                             enc::setTileSize(0, 4 << 2, 2 << 2, 11 << 2, 13 << 2)}) {
        list.push_back(c);
    }
    for (const Command& c : enc::textureRectangle(100 << 2, 30 << 2, 108 << 2, 42 << 2, 0, 4 << 5, 2 << 5, 0x400,
                                                  0x400)) {
        list.push_back(c);
    }
    // Palette load into the upper half, then the indices as a block of 16-bit units (one word a
    // row), drawn through the palette.
    for (const Command& c :
         {enc::setTextureImage(0, 2, 1, kPalette), enc::setTile(7, 0, 0, 0, 256), enc::loadTLUT(7, 0, 0, 15 << 2, 0),
          enc::setTextureImage(2, 2, 1, kIndexTexture), enc::setTile(7, 2, 2, 0, 0), enc::loadBlock(7, 0, 0, 63, 0x800),
          enc::setTile(0, 2, 0, 1, 0), enc::setTileSize(0, 0, 0, 15 << 2, 15 << 2),
          enc::setOtherModeH(14, 2, 0x8000)}) {
        list.push_back(c);
    }
    draw(160, 30, 16, 16);
    list.push_back(enc::fullSync());
    list.push_back(enc::endDisplayList());
    harness->run(list);

    uint32_t wrong[3] = {}, changedOutside = 0;
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) {
            const uint16_t p = pixel(x, y);
            if (x >= 40 && x < 56 && y >= 30 && y < 46) {
                wrong[0] += p != blockTexel(x - 40, y - 30);
            } else if (x >= 100 && x < 108 && y >= 30 && y < 42) {
                wrong[1] += p != tileTexel(x - 100, y - 30);
            } else if (x >= 160 && x < 176 && y >= 30 && y < 46) {
                wrong[2] += p != paletteEntry(indexOf(x - 160, y - 30));
            } else {
                changedOutside += p != 0x003F;
            }
        }
    }
    EXPECT_EQ(wrong[0], 0u) << "block-loaded RGBA16";
    EXPECT_EQ(wrong[1], 0u) << "tile-loaded RGBA16";
    EXPECT_EQ(wrong[2], 0u) << "colour-indexed through a palette";
    EXPECT_EQ(changedOutside, 0u);
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "three_textures.png"));
}

// Two 32 x 32 pictures drawn the way the front end draws its pictures at full opacity, twice, as two
// frames: a fill first, then each picture tile-loaded into texture memory at 0 (through tile 7, its
// pixels 8 bytes past the picture's header) and drawn with a one-texel-a-pixel rectangle through a
// combiner that passes the texel on, blended over memory with the average filter. Each rectangle
// shows its own picture in both frames. The pictures are flat (red, green), so the filter cannot
// change them; every channel is 0 or full, so the read-back's dither cannot either.
TEST_F(RenderToRamTest, PicturesLoadedOneAfterAnotherAtFullOpacityEachDrawTheirOwnTexelsInEveryFrame) {
    constexpr uint32_t kPictures[2] = {0x200000, 0x201000};
    constexpr uint16_t kColours[2] = {0xF801, 0x07C1};
    constexpr int32_t kAt[2][2] = {{40, 30}, {120, 100}};
    for (uint32_t p = 0; p < 2; ++p) {
        for (uint32_t i = 0; i < 32 * 32; ++i) harness->image.putHalf(kPictures[p] + 8 + i * 2, kColours[p]);
    }
    std::vector<Command> list{enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                              enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0x003F003F),
                              enc::fillRectangle(0, 0, 1276, 956),
                              // The front end's opening block, then its untinted picture state.
                              enc::raw(0xE7000000, 0), enc::setOtherModeH(20, 2, 0), enc::texture(0x8000, 0x8000, 0, 0, 1),
                              enc::setOtherModeL(0, 2, 1), enc::setOtherModeH(19, 1, 0), enc::setOtherModeH(12, 2, 0x3000),
                              enc::setOtherModeH(9, 3, 0xC00), enc::setOtherModeH(17, 2, 0), enc::setOtherModeH(16, 1, 0),
                              enc::clearGeometryMode(0x001F3205), enc::setOtherModeL(3, 29, 0x00504240),
                              enc::setBlendColor(0), enc::setOtherModeH(14, 2, 0),
                              enc::setCombine(0xFFFFFF, 0xFFFCF279)};
    for (uint32_t p = 0; p < 2; ++p) {
        for (const Command& c :
             {enc::setTextureImage(0, 2, 32, kPictures[p] + 8), enc::setTile(7, 0, 2, 8, 0, 0, 2, 0, 0, 2),
              enc::raw(0xE6000000, 0), enc::loadTile(7, 0, 0, 31 << 2, 31 << 2), enc::raw(0xE7000000, 0),
              enc::setTile(0, 0, 2, 8, 0, 0, 2, 0, 0, 2), enc::setTileSize(0, 0, 0, 31 << 2, 31 << 2)}) {
            list.push_back(c);
        }
        for (const Command& c : enc::textureRectangle(kAt[p][0] << 2, kAt[p][1] << 2, (kAt[p][0] + 32) << 2,
                                                      (kAt[p][1] + 32) << 2, 0, 0, 0, 0x400, 0x400)) {
            list.push_back(c);
        }
    }
    list.push_back(enc::fullSync());
    list.push_back(enc::endDisplayList());

    for (int frame = 0; frame < 2; ++frame) {
        harness->run(list);
        uint32_t wrong[2] = {}, changedOutside = 0;
        for (uint32_t y = 0; y < 240; ++y) {
            for (uint32_t x = 0; x < 320; ++x) {
                const uint16_t px = pixel(x, y);
                bool inside = false;
                for (uint32_t p = 0; p < 2; ++p) {
                    if (x - uint32_t(kAt[p][0]) < 32 && y - uint32_t(kAt[p][1]) < 32) {
                        inside = true;
                        wrong[p] += px != kColours[p];
                    }
                }
                if (!inside) changedOutside += px != 0x003F;
            }
        }
        EXPECT_EQ(wrong[0], 0u) << "first picture, frame " << frame;
        EXPECT_EQ(wrong[1], 0u) << "second picture, frame " << frame;
        EXPECT_EQ(changedOutside, 0u) << "frame " << frame;
    }
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "full_opacity_pictures.png"));
}

// Forty 4 x 4 textures in one frame, more than the software device's fixed texture arrays hold,
// each block-loaded into texture memory at 0 and drawn one texel a pixel: every rectangle shows its
// own texels, in the first frame (all textures new) and in the second (all known). Each texture's
// texels spell its number in red and green, so no two agree; every channel is 0 or full, so the
// read-back's dither cannot change them.
TEST_F(RenderToRamTest, MoreTexturesInAFrameThanTheTextureArraysHoldEachDrawTheirOwnTexels) {
    constexpr uint32_t kCount = 40, kTextures = 0x200000;
    auto texel = [](uint32_t texture, uint32_t x, uint32_t y) {
        return ((texture + 1) * 0x9E37u >> (y * 4 + x)) & 1 ? uint16_t(0xF801) : uint16_t(0x07C1);
    };
    auto at = [](uint32_t texture) { return std::pair<uint32_t, uint32_t>{8 + texture % 10 * 24, 8 + texture / 10 * 24}; };
    for (uint32_t i = 0; i < kCount; ++i) {
        for (uint32_t t = 0; t < 16; ++t) harness->image.putHalf(kTextures + i * 32 + t * 2, texel(i, t % 4, t / 4));
    }
    std::vector<Command> list{enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                              enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0x003F003F),
                              enc::fillRectangle(0, 0, 1276, 956), enc::setOtherMode(0x0000C0, 0),
                              enc::setCombine(0xFFFFFF, 0xFFFCF3C9)};
    for (uint32_t i = 0; i < kCount; ++i) {
        // 16 texels of 16 bits, one 64-bit word a row.
        for (const Command& c : {enc::setTextureImage(0, 2, 4, kTextures + i * 32), enc::setTile(7, 0, 2, 0, 0),
                                 enc::loadBlock(7, 0, 0, 15, 0x800), enc::setTile(0, 0, 2, 1, 0),
                                 enc::setTileSize(0, 0, 0, 3 << 2, 3 << 2)}) {
            list.push_back(c);
        }
        const auto [x, y] = at(i);
        for (const Command& c : enc::textureRectangle(int32_t(x) << 2, int32_t(y) << 2, int32_t(x + 4) << 2,
                                                      int32_t(y + 4) << 2, 0, 0, 0, 0x400, 0x400)) {
            list.push_back(c);
        }
    }
    list.push_back(enc::fullSync());
    list.push_back(enc::endDisplayList());

    for (int frame = 0; frame < 2; ++frame) {
        harness->run(list);
        uint32_t wrongTextures = 0, changedOutside = 0;
        for (uint32_t i = 0; i < kCount; ++i) {
            const auto [x0, y0] = at(i);
            uint32_t wrong = 0;
            for (uint32_t y = 0; y < 4; ++y) {
                for (uint32_t x = 0; x < 4; ++x) wrong += pixel(x0 + x, y0 + y) != texel(i, x, y);
            }
            wrongTextures += wrong != 0;
        }
        for (uint32_t y = 0; y < 240; ++y) {
            for (uint32_t x = 0; x < 320; ++x) {
                const bool inside = x >= 8 && (x - 8) % 24 < 4 && (x - 8) / 24 < 10 && y >= 8 && (y - 8) % 24 < 4 &&
                                    (y - 8) / 24 < 4;
                if (!inside) changedOutside += pixel(x, y) != 0x003F;
            }
        }
        EXPECT_EQ(wrongTextures, 0u) << "frame " << frame;
        EXPECT_EQ(changedOutside, 0u) << "frame " << frame;
    }
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "forty_textures.png"));
}

// A triangle textured with linear filtering, two pixels a texel along s, over a patterned
// background: texture coordinates are taken at the pixel's corner, so even pixels from the left
// corner fall on texel centres and take the texel, odd ones fall halfway between two texels and
// take their mean, wrapping from the last texel to the first. Channels are 0 or 16 (5-bit), so a
// centre reads 0 or 16, halfway 0, 8 or 16, and a quarter off (4 or 12) is told apart within the
// one step that the vertices' fixed-point positions allow. Dither is off.
TEST_F(RenderToRamTest, LinearFilteredTriangleTakesTexelsAtCentresAndTheirMeanHalfwayBetween) {
    constexpr uint32_t kMatrix = 0x180000, kProjection = 0x180040, kViewport = 0x180100, kVertices = 0x181000,
                       kTexture = 0x200000;
    auto texel = [](uint32_t i) {  // 8 x 1 RGBA16
        i &= 7;
        return Rgb5{(i & 1) ? 16 : 0, (i & 2) ? 16 : 0, (i & 4) ? 16 : 0};
    };
    for (uint32_t i = 0; i < 8; ++i) {
        const Rgb5 c = texel(i);
        harness->image.putHalf(kTexture + i * 2, uint16_t(c.r << 11 | c.g << 6 | c.b << 1 | 1));
    }
    paintBackground();
    harness->image.putMatrix(kMatrix, kScaleHundredth);
    harness->image.putMatrix(kProjection, kIdentity);
    harness->image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    // Screen (80, 60), (240, 60), (160, 180); s = (x - 80) / 2 + 0.5 texels at screen x and t = 0.5
    // on the only row, in 10.5 fixed point halved by the texture scale 0x8000.
    auto sAt = [](float screenX) { return int16_t(std::lround(((screenX - 80.0f) / 2.0f + 0.5f) * 64.0f)); };
    harness->image.putVertex(kVertices + 0, -50, 50, 0, sAt(80), 32, 255, 255, 255, 255);
    harness->image.putVertex(kVertices + 16, 50, 50, 0, sAt(240), 32, 255, 255, 255, 255);
    harness->image.putVertex(kVertices + 32, 0, -50, 0, sAt(160), 32, 255, 255, 255, 255);
    // s wraps over the eight texels (mask 3); t clamps.
    harness->run({enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                  enc::setOtherMode(0x0020C0, 0), enc::setCombine(0xFFFFFF, 0xFFFCF3C9),
                  enc::setTextureImage(0, 2, 8, kTexture), enc::setTile(7, 0, 2, 0, 0), enc::loadBlock(7, 0, 0, 7, 0x400),
                  enc::setTile(0, 0, 2, 2, 0, 0, 2, 0, 0, 0, 3), enc::setTileSize(0, 0, 0, 7 << 2, 0),
                  enc::texture(0x8000, 0x8000, 0, 0, 1), enc::setGeometryMode(0x204), enc::matrix(kProjection, 0x03),
                  enc::matrix(kMatrix, 0x02), enc::moveMem(0x80, kViewport), enc::vertex(kVertices, 3, 0),
                  enc::triangle1(0, 1, 2), enc::fullSync(), enc::endDisplayList()});

    auto expected = [&](uint32_t x) {
        const uint32_t d = x - 80;
        const Rgb5 a = texel(d / 2), b = texel(d / 2 + (d & 1));
        return Rgb5{(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2};
    };
    auto near = [](Rgb5 got, Rgb5 want) {
        return std::abs(got.r - want.r) <= 1 && std::abs(got.g - want.g) <= 1 && std::abs(got.b - want.b) <= 1;
    };
    const float corners[6] = {80, 60, 240, 60, 160, 180};
    const Mismatches m = compareTexturedTriangle(
        corners, [&](uint32_t x, uint32_t, uint16_t p) { return (p & 1) == 1 && near(channels(p), expected(x)); });
    EXPECT_GT(m.judgedInside, 8000u);
    EXPECT_EQ(m.inside, 0u);
    EXPECT_EQ(m.outside, 0u);
    // Spelt out: pixel 100 is texel 2 (green), pixel 101 the mean of texels 2 and 3 (green and
    // yellow), pixel 111 the mean of texels 7 and 0 (white and black).
    EXPECT_TRUE(near(channels(pixel(100, 70)), Rgb5{0, 16, 0}));
    EXPECT_TRUE(near(channels(pixel(101, 70)), Rgb5{8, 16, 0}));
    EXPECT_TRUE(near(channels(pixel(111, 70)), Rgb5{8, 8, 8}));
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "linear_filtered_triangle.png"));
}

// A frame whose first pair fills the depth image as a colour image and whose second pair draws two
// overlapping triangles updating that depth image: the second pair needs the first one's result,
// so the frame renders in two batches, and the second batch numbers its pairs from 0 again.
TEST_F(RenderToRamTest, PairDrawingOverAFilledDepthImageRendersInItsOwnBatch) {
    constexpr uint32_t kDepthImage = 0x340000;
    constexpr uint32_t kMatrix = 0x180000, kProjection = 0x180040, kViewport = 0x180100, kVertices = 0x181000;
    harness->image.putMatrix(kMatrix, kScaleHundredth);
    harness->image.putMatrix(kProjection, kIdentity);
    harness->image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    // Red on the left (screen x 0 to 160), then green on the right (128 to 288), overlapping near the top.
    harness->image.putVertex(kVertices + 0, -100, 50, -50, 0, 0, 255, 0, 0, 255);
    harness->image.putVertex(kVertices + 16, 0, 50, -50, 0, 0, 255, 0, 0, 255);
    harness->image.putVertex(kVertices + 32, -100, -50, -50, 0, 0, 255, 0, 0, 255);
    harness->image.putVertex(kVertices + 48, -20, 50, 50, 0, 0, 0, 255, 0, 255);
    harness->image.putVertex(kVertices + 64, 80, 50, 50, 0, 0, 0, 255, 0, 255);
    harness->image.putVertex(kVertices + 80, 80, -50, 50, 0, 0, 0, 255, 0, 255);
    harness->run({enc::setDepthImage(kDepthImage), enc::setScissor(0, 0, 0, 1280, 960),
                  enc::setColorImage(0, 2, 320, kDepthImage), enc::setOtherMode(0x3000C0, 0),
                  enc::setFillColor(0xFFFCFFFC), enc::fillRectangle(0, 0, 1276, 956),
                  enc::setColorImage(0, 2, 320, kColorImage), enc::setFillColor(0x003F003F),
                  enc::fillRectangle(0, 0, 1276, 956), enc::setOtherMode(0x0000C0, 0x20),
                  enc::setCombine(0xFFFFFF, 0xFFFE793C), enc::setGeometryMode(0x205), enc::matrix(kProjection, 0x03),
                  enc::matrix(kMatrix, 0x02), enc::moveMem(0x80, kViewport), enc::vertex(kVertices, 6, 0),
                  enc::triangle1(0, 1, 2), enc::triangle1(3, 4, 5), enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(pixel(60, 100), 0xF801);
    EXPECT_EQ(pixel(144, 64), 0x07C1);  // both triangles: the later one drew last
    EXPECT_EQ(pixel(260, 100), 0x07C1);
    EXPECT_EQ(pixel(300, 200), 0x003F);
    const uint32_t corner = kDepthImage + (239 * 320 + 319) * 2;
    EXPECT_EQ(uint16_t(harness->image.byte(corner) << 8 | harness->image.byte(corner + 1)), 0xFFFC);
}

constexpr uint32_t kDepthImage = 0x340000;

// Over a blue fill, red on the left (screen x 0 to 160) at z -50 then green on the right (128 to
// 288) at z 50: they overlap on x 128 to 160 near the top, where red is the nearer. `depthMode`
// sets the depth bits of the other mode before the triangles.
std::vector<Command> overlappingTrianglesList(Harness& harness, const Command& depthMode) {
    constexpr uint32_t kMatrix = 0x180000, kProjection = 0x180040, kViewport = 0x180100, kVertices = 0x181000;
    harness.image.putMatrix(kMatrix, kScaleHundredth);
    harness.image.putMatrix(kProjection, kIdentity);
    harness.image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    harness.image.putVertex(kVertices + 0, -100, 50, -50, 0, 0, 255, 0, 0, 255);
    harness.image.putVertex(kVertices + 16, 0, 50, -50, 0, 0, 255, 0, 0, 255);
    harness.image.putVertex(kVertices + 32, -100, -50, -50, 0, 0, 255, 0, 0, 255);
    harness.image.putVertex(kVertices + 48, -20, 50, 50, 0, 0, 0, 255, 0, 255);
    harness.image.putVertex(kVertices + 64, 80, 50, 50, 0, 0, 0, 255, 0, 255);
    harness.image.putVertex(kVertices + 80, 80, -50, 50, 0, 0, 0, 255, 0, 255);
    return {enc::setDepthImage(kDepthImage), enc::setColorImage(0, 2, 320, kColorImage),
            enc::setScissor(0, 0, 0, 1280, 960), enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0x003F003F),
            enc::fillRectangle(0, 0, 1276, 956), enc::setOtherMode(0x0000C0, 0), depthMode,
            enc::setCombine(0xFFFFFF, 0xFFFE793C), enc::setGeometryMode(0x205), enc::matrix(kProjection, 0x03),
            enc::matrix(kMatrix, 0x02), enc::moveMem(0x80, kViewport), enc::vertex(kVertices, 6, 0),
            enc::triangle1(0, 1, 2), enc::triangle1(3, 4, 5), enc::fullSync(), enc::endDisplayList()};
}

// Triangles that compare depth without updating it give their pair no depth image: they test
// against the renderer's own depth target, which starts at the far value, so they all draw.
TEST_F(RenderToRamTest, TrianglesComparingDepthOnlyDrawOverAFarDepth) {
    harness->run(overlappingTrianglesList(*harness, enc::setOtherModeL(4, 2, 0x10)));
    EXPECT_EQ(pixel(60, 100), 0xF801);
    EXPECT_EQ(pixel(144, 64), 0x07C1);  // nothing updates depth: the later one drew last
    EXPECT_EQ(pixel(260, 100), 0x07C1);
    EXPECT_EQ(pixel(300, 200), 0x003F);
    EXPECT_EQ(harness->image.byte(kDepthImage + (100 * 320 + 60) * 2), 0);  // no depth written back
}

// The depth picture: the list turns on depth compare and update through the vertex processor's
// other-mode command. The nearer triangle, drawn first, keeps the overlap; the depth image in
// guest memory gets both triangles' depths and keeps the far value elsewhere.
TEST_F(RenderToRamTest, NearerTriangleWinsAndItsDepthReachesGuestMemory) {
    for (uint32_t i = 0; i < 320 * 240; ++i) harness->image.putHalf(kDepthImage + i * 2, 0xFFFC);
    harness->run(overlappingTrianglesList(*harness, enc::setOtherModeL(4, 2, 0x30)));
    EXPECT_EQ(pixel(60, 100), 0xF801);
    EXPECT_EQ(pixel(144, 64), 0xF801);  // the overlap: red is nearer
    EXPECT_EQ(pixel(260, 100), 0x07C1);
    EXPECT_EQ(pixel(300, 200), 0x003F);
    auto depthAt = [&](uint32_t x, uint32_t y) {
        const uint32_t a = kDepthImage + (y * 320 + x) * 2;
        return uint16_t(harness->image.byte(a) << 8 | harness->image.byte(a + 1));
    };
    const uint16_t red = depthAt(60, 100), overlap = depthAt(144, 64), green = depthAt(260, 100);
    EXPECT_LT(red >> 2, green >> 2);
    EXPECT_LT(green >> 2, 0xFFFC >> 2);
    EXPECT_EQ(overlap >> 2, red >> 2);
    EXPECT_EQ(depthAt(300, 200), 0xFFFC);
    EXPECT_EQ(depthAt(319, 239), 0xFFFC);
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "depth_compare_update.png"));
}

// A group opened by a vertex depth test is drawn only when the tested vertex lies in front of
// the depth under it. The depth image holds one value everywhere but at pixel (0, 0), which holds
// the other: the test must look under the vertex (screen (160, 90)), not at the image's corner.
// The group's triangle updates depth without comparing it, so only the test can hide it.
TEST_F(RenderToRamTest, VertexDepthTestLooksUnderTheTestedVertex) {
    constexpr uint32_t kMatrix = 0x180000, kProjection = 0x180040, kViewport = 0x180100, kVertices = 0x181000;
    constexpr uint8_t kHook = 0xE4;
    constexpr uint16_t kNear = 0x0000, kFar = 0xFFFC;
    struct Case {
        uint16_t under, corner;
        bool drawn;
        const char* what;
    };
    for (const Case& c : {Case{kFar, kNear, true, "in front"}, Case{kNear, kFar, false, "behind"}}) {
        SCOPED_TRACE(c.what);
        for (uint32_t i = 0; i < 320 * 240; ++i) harness->image.putHalf(kDepthImage + i * 2, c.under);
        harness->image.putHalf(kDepthImage, c.corner);
        harness->image.putMatrix(kMatrix, kScaleHundredth);
        harness->image.putMatrix(kProjection, kIdentity);
        harness->image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
        // The triangle at screen (80, 60), (240, 60), (160, 180); the tested vertex at (160, 90),
        // depth about a half.
        harness->image.putVertex(kVertices + 0, -50, 50, 0, 0, 0, 255, 0, 0, 255);
        harness->image.putVertex(kVertices + 16, 50, 50, 0, 0, 0, 255, 0, 0, 255);
        harness->image.putVertex(kVertices + 32, 0, -50, 0, 0, 0, 255, 0, 0, 255);
        harness->image.putVertex(kVertices + 48, 0, 25, 0, 0, 0, 255, 0, 0, 255);
        harness->run({enc::setDepthImage(kDepthImage), enc::setColorImage(0, 2, 320, kColorImage),
                      enc::setScissor(0, 0, 0, 1280, 960), enc::setOtherMode(0x3000C0, 0),
                      enc::setFillColor(0x003F003F), enc::fillRectangle(0, 0, 1276, 956),
                      enc::setOtherMode(0x0000C0, 0), enc::setOtherModeL(4, 2, 0x20),
                      enc::setCombine(0xFFFFFF, 0xFFFE793C), enc::setGeometryMode(0x205),
                      enc::matrix(kProjection, 0x03), enc::matrix(kMatrix, 0x02), enc::moveMem(0x80, kViewport),
                      enc::vertex(kVertices, 4, 0), enc::ext::control(0x00, 1, kHook), enc::ext::command(kHook, 10, 3),
                      enc::ext::control(0x00, 2, 0), enc::triangle1(0, 1, 2), enc::ext::control(0x00, 1, kHook),
                      enc::ext::command(kHook, 11), enc::ext::control(0x00, 2, 0), enc::fullSync(),
                      enc::endDisplayList()});
        const float corners[6] = {80, 60, 240, 60, 160, 180};
        const uint16_t inside = c.drawn ? 0xF801 : 0x003F;
        uint32_t judged = 0, wrong = 0;
        for (uint32_t y = 0; y < 240; ++y) {
            for (uint32_t x = 0; x < 320; ++x) {
                const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                // Inside the triangle by a margin of two pixels.
                const bool in = py > corners[1] + 2.0f && std::fabs(px - 160.0f) < (180.0f - py) * 80.0f / 120.0f - 2.5f;
                if (!in) continue;
                ++judged;
                wrong += pixel(x, y) != inside;
            }
        }
        EXPECT_GT(judged, 8000u);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(pixel(300, 200), 0x003F);
        EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240,
                                        c.drawn ? "vertex_test_in_front.png" : "vertex_test_behind.png"));
    }
}

// Lighting through the display list: one directional light of colour (200, 100, 0) shining along
// +z and an ambient light of (40, 40, 40). The model matrix turns the model a quarter turn about
// y, so the faces' normals reach the light only through it. Three faces: one turned to the light
// gets ambient + light, one at 60 degrees ambient + half the light, one turned away the ambient
// alone. The read-back may dither a channel by one step.
TEST_F(RenderToRamTest, LitFacesTakeTheAmbientAndTheDirectionalLightByTheirAngle) {
    constexpr uint32_t kModel = 0x180000, kProjection = 0x180040, kViewport = 0x180100, kVertices = 0x181000;
    constexpr uint32_t kLight = 0x180200, kAmbient = 0x180210;
    // Rows: x goes to -z, z to x, all scaled by a hundredth; screen x = 160 + 1.6 z, y = 120 - 1.2 y.
    constexpr float kQuarterTurn[16] = {0, 0, -0.01f, 0, 0, 0.01f, 0, 0, 0.01f, 0, 0, 0, 0, 0, 0, 1};
    harness->image.putMatrix(kModel, kQuarterTurn);
    harness->image.putMatrix(kProjection, kIdentity);
    harness->image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    harness->image.putBytes(kLight, {200, 100, 0, 0, 200, 100, 0, 0, 0, 0, 127, 0, 0, 0, 0, 0});
    harness->image.putBytes(kAmbient, {40, 40, 40, 0, 40, 40, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    struct Face {
        int16_t z[3];
        int8_t normal[3];  // in the model, before the quarter turn
        int r, g, b;       // expected 5-bit channels
        const char* what;
    };
    const Face faces[] = {
        {{-95, -40, -68}, {-127, 0, 0}, 29, 17, 5, "turned to the light"},
        {{-25, 30, 2}, {-64, 110, 0}, 17, 11, 5, "at 60 degrees"},
        {{45, 95, 70}, {127, 0, 0}, 5, 5, 5, "turned away"},
    };
    const int16_t ys[3] = {50, 50, -50};
    for (uint32_t f = 0; f < 3; ++f) {
        for (uint32_t i = 0; i < 3; ++i) {
            const Face& face = faces[f];
            harness->image.putVertex(kVertices + 16 * (3 * f + i), 0, ys[i], face.z[i], 0, 0, uint8_t(face.normal[0]),
                                     uint8_t(face.normal[1]), uint8_t(face.normal[2]), 255);
        }
    }
    harness->run({enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                  enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0x003F003F), enc::fillRectangle(0, 0, 1276, 956),
                  enc::setOtherMode(0x0000C0, 0), enc::setCombine(0xFFFFFF, 0xFFFE793C),
                  enc::setGeometryMode(0x20204), enc::matrix(kProjection, 0x03), enc::matrix(kModel, 0x02),
                  enc::moveMem(0x80, kViewport), enc::moveWord(2, 0, 0x80000040), enc::moveMem(0x86, kLight),
                  enc::moveMem(0x88, kAmbient), enc::vertex(kVertices, 9, 0), enc::triangle1(0, 1, 2),
                  enc::triangle1(3, 4, 5), enc::triangle1(6, 7, 8), enc::fullSync(), enc::endDisplayList()});
    for (const Face& face : faces) {
        SCOPED_TRACE(face.what);
        float corners[6];
        for (int i = 0; i < 3; ++i) {
            corners[2 * i] = 160.0f + 1.6f * float(face.z[i]);
            corners[2 * i + 1] = 120.0f - 1.2f * float(ys[i]);
        }
        const Mismatches m = compareTexturedTriangle(corners, [&](uint32_t, uint32_t, uint16_t p) {
            const Rgb5 c = channels(p);
            return std::abs(c.r - face.r) <= 1 && std::abs(c.g - face.g) <= 1 && std::abs(c.b - face.b) <= 1;
        });
        EXPECT_GT(m.judgedInside, 3000u);
        EXPECT_EQ(m.inside, 0u);
        const uint32_t x = uint32_t(corners[4]), y = 150;
        const Rgb5 c = channels(pixel(x, y));
        EXPECT_TRUE(std::abs(c.r - face.r) <= 1 && std::abs(c.g - face.g) <= 1 && std::abs(c.b - face.b) <= 1)
            << c.r << " " << c.g << " " << c.b;
    }
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "lit_faces.png"));
}

// Lit, textured and depth-tested together, under the lights above: the texture (white and red
// stripes of 64 pixels) is modulated by the lit shade, and a face turned away from the light drawn
// first and nearer hides the face turned to it where they overlap. Pixels within 1.5 pixels of a
// stripe or triangle edge are not judged.
TEST_F(RenderToRamTest, LitTexturedFacesModulateTheirTexelsAndTheNearerFaceWins) {
    constexpr uint32_t kModel = 0x180000, kProjection = 0x180040, kViewport = 0x180100, kVertices = 0x181000;
    constexpr uint32_t kLight = 0x180200, kAmbient = 0x180210, kTexture = 0x200000;
    constexpr float kQuarterTurn[16] = {0, 0, -0.01f, 0, 0, 0.01f, 0, 0, 0.01f, 0, 0, 0, 0, 0, 0, 1};
    harness->image.putMatrix(kModel, kQuarterTurn);
    harness->image.putMatrix(kProjection, kIdentity);
    harness->image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    harness->image.putBytes(kLight, {200, 100, 0, 0, 200, 100, 0, 0, 0, 0, 127, 0, 0, 0, 0, 0});
    harness->image.putBytes(kAmbient, {40, 40, 40, 0, 40, 40, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (uint32_t i = 0; i < 8; ++i) harness->image.putHalf(kTexture + i * 2, i < 4 ? 0xFFFF : 0xF801);
    for (uint32_t i = 0; i < 320 * 240; ++i) harness->image.putHalf(kDepthImage + i * 2, 0xFFFC);
    // Screen x = 160 + 1.6 z and y = 120 - 1.2 y; s is a texel every 16 pixels, half a texel in.
    // The face turned away lies nearer (model x 50), the one turned to the light farther (-50).
    struct Corner {
        float x, y;
    };
    const Corner lit[3] = {{40, 60}, {280, 60}, {160, 180}}, away[3] = {{100, 100}, {220, 100}, {160, 220}};
    auto put = [&](uint32_t slot, const Corner& c, int16_t depthX, int8_t normalX) {
        harness->image.putVertex(kVertices + 16 * slot, depthX, int16_t(std::lround((120.0f - c.y) / 1.2f)),
                                 int16_t(std::lround((c.x - 160.0f) / 1.6f)), int16_t(std::lround(c.x * 4.0f + 32.0f)),
                                 32, uint8_t(normalX), 0, 0, 255);
    };
    for (uint32_t i = 0; i < 3; ++i) {
        put(i, away[i], 50, 127);
        put(3 + i, lit[i], -50, -127);
    }
    harness->run({enc::setDepthImage(kDepthImage), enc::setColorImage(0, 2, 320, kColorImage),
                  enc::setScissor(0, 0, 0, 1280, 960), enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0x003F003F),
                  enc::fillRectangle(0, 0, 1276, 956), enc::setOtherMode(0x0000C0, 0), enc::setOtherModeL(4, 2, 0x30),
                  enc::setCombine(0x121824, 0xFF33FFFF), enc::setTextureImage(0, 2, 8, kTexture),
                  enc::setTile(7, 0, 2, 0, 0), enc::loadBlock(7, 0, 0, 7, 0x400),
                  enc::setTile(0, 0, 2, 2, 0, 0, 2, 0, 0, 0, 3), enc::setTileSize(0, 0, 0, 7 << 2, 0),
                  enc::texture(0x8000, 0x8000, 0, 0, 1), enc::setGeometryMode(0x20205),
                  enc::matrix(kProjection, 0x03), enc::matrix(kModel, 0x02), enc::moveMem(0x80, kViewport),
                  enc::moveWord(2, 0, 0x80000040), enc::moveMem(0x86, kLight), enc::moveMem(0x88, kAmbient),
                  enc::vertex(kVertices, 6, 0), enc::triangle1(0, 1, 2), enc::triangle1(3, 4, 5), enc::fullSync(),
                  enc::endDisplayList()});

    // Signed distance of a pixel centre inside a triangle (negative outside).
    auto inside = [](const Corner (&t)[3], float px, float py) {
        float d = 1e9f;
        for (int i = 0; i < 3; ++i) {
            const Corner a = t[i], b = t[(i + 1) % 3];
            const float ex = b.x - a.x, ey = b.y - a.y;
            d = std::min(d, (ex * (py - a.y) - ey * (px - a.x)) / std::sqrt(ex * ex + ey * ey));
        }
        return d;
    };
    uint32_t judged[2] = {}, wrong[2] = {};
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            const float coordinate = px / 16.0f + 0.5f;
            const float edge = std::fabs(coordinate - std::round(coordinate)) * 16.0f;
            const float inAway = inside(away, px, py), inLit = inside(lit, px, py);
            if (edge < 1.5f || (std::fabs(inAway) < 1.5f) || (inAway < 0.0f && std::fabs(inLit) < 1.5f)) continue;
            if (inAway < 0.0f && inLit < 0.0f) continue;
            const bool white = (int(std::floor(coordinate)) & 7) < 4;
            const bool near = inAway > 0.0f;
            // Lit: ambient + light (29, 17, 5); away: the ambient (5, 5, 5); red texels keep red only.
            const Rgb5 want = near ? Rgb5{5, white ? 5 : 0, white ? 5 : 0} : Rgb5{29, white ? 17 : 0, white ? 5 : 0};
            const Rgb5 got = channels(pixel(x, y));
            ++judged[near];
            wrong[near] += std::abs(got.r - want.r) > 1 || std::abs(got.g - want.g) > 1 || std::abs(got.b - want.b) > 1;
        }
    }
    EXPECT_GT(judged[0], 5000u);
    EXPECT_GT(judged[1], 3000u);
    EXPECT_EQ(wrong[0], 0u) << "the face turned to the light";
    EXPECT_EQ(wrong[1], 0u) << "the nearer face turned away";
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "lit_textured_depth.png"));
}

class RenderToRamF3DEXTest : public RenderToRamTest {
protected:
    RenderToRamF3DEXTest() { harnessDescriptor = 22; }  // "F3DEX 1.00"
};

// A vertex whose screen position the list sets in pixels lands on that pixel: the modification
// goes through the vertex's viewport like the positions the vertex pass computes. The pixels
// keep the vertices' full alpha: unfogged vertices never read the (here empty) fog records.
TEST_F(RenderToRamF3DEXTest, ModifiedScreenPositionLandsOnItsPixel) {
    constexpr uint32_t kMatrix = 0x180000, kProjection = 0x180040, kViewport = 0x180100, kVertices = 0x181000;
    harness->image.putMatrix(kMatrix, kScaleHundredth);
    harness->image.putMatrix(kProjection, kIdentity);
    harness->image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    // Screen (80, 60), (240, 60) and (160, 180); the third then moves to (160, 220).
    harness->image.putVertex(kVertices + 0, -50, 50, 0, 0, 0, 255, 0, 0, 255);
    harness->image.putVertex(kVertices + 16, 50, 50, 0, 0, 0, 255, 0, 0, 255);
    harness->image.putVertex(kVertices + 32, 0, -50, 0, 0, 0, 255, 0, 0, 255);
    harness->run({enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                  enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0x003F003F), enc::fillRectangle(0, 0, 1276, 956),
                  enc::setOtherMode(0x0000C0, 0), enc::setCombine(0xFFFFFF, 0xFFFE793C),
                  enc::setGeometryMode(0x204), enc::matrix(kProjection, 0x03), enc::matrix(kMatrix, 0x02),
                  enc::moveMem(0x80, kViewport), enc::ex::vertex(kVertices, 3, 0),
                  enc::ex::modifyVertex(2, 0x18, (uint32_t(160 << 2) << 16) | uint32_t(220 << 2)),
                  enc::ex::triangle1(0, 1, 2), enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(pixel(160, 70), 0xF801);
    EXPECT_EQ(pixel(160, 200), 0xF801);   // only the moved triangle reaches this low
    EXPECT_EQ(pixel(160, 225), 0x003F);   // below the moved vertex
    EXPECT_EQ(pixel(100, 150), 0x003F);   // left of its edge
    EXPECT_EQ(pixel(100, 64), 0xF801);
    EXPECT_EQ(pixel(250, 64), 0x003F);    // right of the right vertex
}

// A display-processor triangle with neither shade, texture nor depth: its major edge is vertical
// at x `major` from row `top` to row `bottom`; the third corner is (`middleX`, `middleY`).
std::vector<Command> rawTriangle(int top, int middleY, int bottom, int major, int middleX) {
    auto fixed16 = [](double v) { return uint32_t(int32_t(std::lround(v * 65536.0))); };
    std::vector<Command> words(4);
    words[0].w0 = (0x08u << 24) | uint32_t(bottom * 4);
    words[0].w1 = uint32_t(middleY * 4) << 16 | uint32_t(top * 4);
    words[1].w0 = fixed16(middleX);                                                 // low edge start
    words[1].w1 = fixed16(double(major - middleX) / double(bottom - middleY));      // its slope
    words[2].w0 = fixed16(major);                                                   // major edge start
    words[2].w1 = 0;                                                                // vertical
    words[3].w0 = fixed16(major);                                                   // middle edge start
    words[3].w1 = fixed16(double(middleX - major) / double(middleY - top));
    return words;
}

// Raw triangles give their corners in screen pixels: they land there whichever side their major
// edge is on, and leave the background around them alone.
TEST_F(RenderToRamTest, RawTrianglesLandOnTheirScreenPixelsInBothOrientations) {
    paintBackground();
    std::vector<Command> list{enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                              enc::setOtherMode(0x0000C0, 0), enc::setCombine(0xFFFFFF, 0xFFFDF6FB),
                              enc::setPrimColor(0, 0, 0xFF0000FF)};
    for (const Command& c : rawTriangle(20, 60, 100, 40, 100)) list.push_back(c);    // major edge on the left
    for (const Command& c : rawTriangle(120, 160, 200, 280, 200)) list.push_back(c);  // and on the right
    list.push_back(enc::fullSync());
    runRaw(list);
    const float left[6] = {40, 20, 40, 100, 100, 60};
    const float right[6] = {280, 120, 280, 200, 200, 160};
    for (const float (*corners)[6] : {&left, &right}) {
        const Mismatches m = compareTriangle(*corners, 0xF801);
        EXPECT_GT(m.judgedInside, 1500u);
        EXPECT_EQ(m.inside, 0u);
    }
    // Either triangle is outside the other: outside both, the background is untouched.
    uint32_t changed = 0, drawn = 0;
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) {
            changed += pixel(x, y) != backgroundAt(x, y) && pixel(x, y) != 0xF801;
            drawn += pixel(x, y) == 0xF801;
        }
    }
    EXPECT_EQ(changed, 0u);
    EXPECT_NEAR(double(drawn), 2400.0 + 3200.0, 200.0);  // triangles of 60 x 80 / 2 and 80 x 80 / 2
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "raw_triangles.png"));
}

// An RSP triangle at screen (80, 60), (240, 60), (160, 180), in the primitive colour, through the
// viewport written at kViewport; nothing fills the screen first, so the frame's drawing ends where
// the triangle or the scissor (rows up to `scissorBottom`) does.
std::vector<Command> rspTriangleList(Harness& harness, uint32_t scissorBottom) {
    constexpr uint32_t kMatrix = 0x180000, kProjection = 0x180040, kViewport = 0x180100, kVertices = 0x181000;
    harness.image.putMatrix(kMatrix, kScaleHundredth);
    harness.image.putMatrix(kProjection, kIdentity);
    harness.image.putVertex(kVertices + 0, -50, 50, 0, 0, 0, 255, 0, 0, 255);
    harness.image.putVertex(kVertices + 16, 50, 50, 0, 0, 0, 255, 0, 0, 255);
    harness.image.putVertex(kVertices + 32, 0, -50, 0, 0, 0, 255, 0, 0, 255);
    return {enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, uint16_t(scissorBottom * 4)),
            enc::setOtherMode(0x0000C0, 0), enc::setCombine(0xFFFFFF, 0xFFFDF6FB),
            enc::setPrimColor(0, 0, 0xFF0000FF), enc::setGeometryMode(0x204), enc::matrix(kProjection, 0x03),
            enc::matrix(kMatrix, 0x02), enc::moveMem(0x80, kViewport), enc::vertex(kVertices, 3, 0),
            enc::triangle1(0, 1, 2), enc::fullSync(), enc::endDisplayList()};
}
constexpr uint32_t kTriangleViewport = 0x180100;

// The pair's targets are only as tall as its drawing: geometry keeps its rows all the same.
TEST_F(RenderToRamTest, TriangleKeepsItsRowsWhenTheDrawingEndsAboveTheBottom) {
    struct Case {
        uint32_t scissorBottom;
        const char* what;
    };
    for (const Case& c : {Case{240, "drawing ends at the triangle's lowest row"}, Case{150, "scissor ends early"}}) {
        SCOPED_TRACE(c.what);
        paintBackground();
        harness->image.putViewport(kTriangleViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
        harness->run(rspTriangleList(*harness, c.scissorBottom));
        const float corners[6] = {80, 60, 240, 60, 160, 180};
        const Mismatches m = compareTriangle(corners, 0xF801, c.scissorBottom);
        EXPECT_GT(m.judgedInside, 5000u);
        EXPECT_EQ(m.inside, 0u);
        EXPECT_EQ(m.outside, 0u);
    }
}

// A viewport of half the screen's size centred on (200, 150) puts the triangle at (160, 120),
// (240, 120), (200, 180): the viewport places geometry, it does not merely clip it.
TEST_F(RenderToRamTest, TriangleFollowsANarrowOffsetViewport) {
    paintBackground();
    harness->image.putViewport(kTriangleViewport, 320, 240, 0x1FF, 800, 600, 0x1FF);
    harness->run(rspTriangleList(*harness, 240));
    const float corners[6] = {160, 120, 240, 120, 200, 180};
    const Mismatches m = compareTriangle(corners, 0xF801);
    EXPECT_GT(m.judgedInside, 1000u);
    EXPECT_EQ(m.inside, 0u);
    EXPECT_EQ(m.outside, 0u);
    EXPECT_TRUE(writeFramebufferPng(harness->image, kColorImage, 320, 240, "narrow_viewport.png"));
}

// Fills are clipped to the scissor on every side.
TEST_F(RenderToRamTest, FillStaysInsideTheScissor) {
    struct Case {
        uint16_t ulx, uly, lrx, lry;              // the fill, in whole pixels, lower-right inclusive
        uint32_t left, top, right, bottom;        // what it must cover
    };
    const Case cases[] = {
        {0, 0, 319, 239, 40, 30, 200, 120},  // the scissor cuts the right and the bottom
        {20, 10, 99, 59, 40, 30, 100, 60},   // the left and the top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ulx);
        paintBackground();
        harness->run({enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 160, 120, 800, 480),
                      enc::setOtherMode(0x3000C0, 0), enc::setFillColor(0xF801F801),
                      enc::fillRectangle(uint16_t(c.ulx * 4), uint16_t(c.uly * 4), uint16_t(c.lrx * 4),
                                         uint16_t(c.lry * 4)),
                      enc::fullSync(), enc::endDisplayList()});
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < 240; ++y) {
            for (uint32_t x = 0; x < 320; ++x) {
                const bool in = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                wrong += pixel(x, y) != (in ? 0xF801 : backgroundAt(x, y));
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// Read-backs leave out the rows a frame did not change. After every frame of a sequence into the
// same colour and depth images, guest memory must be what reading back every row gives: the rows
// up to the frame's rendered height as the renderer's own targets encode them now, and the rows
// below it as they were. The frames: a first clear, a small triangle, a texture rectangle, fills
// at the top and the bottom edge, fills under narrow scissors, a frame that switches to another
// image and back, one that draws nothing, fills that repeat (with and without a draw in between),
// pixels the CPU writes between frames (depth words too, whose low bits a read-back drops), and a
// depth-updating pair over part of the screen after a clear of its depth image.
TEST_F(RenderToRamTest, ReadBacksOfChangedRowsLeaveGuestMemoryAsReadingBackEveryRow) {
    constexpr uint32_t kOtherImage = 0x380000, kTexture = 0x200000;
    constexpr uint32_t kMatrix = 0x180000, kProjection = 0x180040, kVertices = 0x181000;
    harness->image.putMatrix(kMatrix, kScaleHundredth);
    harness->image.putMatrix(kProjection, kIdentity);
    harness->image.putViewport(kTriangleViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    // Screen (80, 60), (240, 60), (160, 180), at two depths.
    harness->image.putVertex(kVertices + 0, -50, 50, -30, 0, 0, 255, 0, 0, 255);
    harness->image.putVertex(kVertices + 16, 50, 50, -30, 0, 0, 0, 255, 0, 255);
    harness->image.putVertex(kVertices + 32, 0, -50, 40, 0, 0, 0, 0, 255, 255);
    for (uint32_t i = 0; i < 16 * 16; ++i) harness->image.putHalf(kTexture + i * 2, (i % 3) ? 0xF801 : 0x07FF);
    paintBackground();

    const Command colorImage = enc::setColorImage(0, 2, 320, kColorImage);
    const Command fillMode = enc::setOtherMode(0x3000C0, 0);
    auto fill = [](uint32_t color, uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry) {
        return std::vector<Command>{enc::setFillColor(color << 16 | color),
                                    enc::fillRectangle(ulx * 4, uly * 4, lrx * 4, lry * 4)};
    };
    auto triangle = [&](uint32_t depthBits) {
        return std::vector<Command>{enc::setOtherMode(0x0000C0, 0), enc::setOtherModeL(4, 2, depthBits),
                                    enc::setCombine(0xFFFFFF, 0xFFFE793C), enc::setGeometryMode(0x205),
                                    enc::matrix(kProjection, 0x03), enc::matrix(kMatrix, 0x02),
                                    enc::moveMem(0x80, kTriangleViewport), enc::vertex(kVertices, 3, 0),
                                    enc::triangle1(0, 1, 2)};
    };
    std::vector<Command> textureRectangle{enc::setOtherMode(0x0000C0, 0), enc::setCombine(0xFFFFFF, 0xFFFCF3C9),
                                          enc::setTextureImage(0, 2, 16, kTexture), enc::setTile(7, 0, 2, 0, 0),
                                          enc::loadBlock(7, 0, 0, 255, 0x200), enc::setTile(0, 0, 2, 4, 0),
                                          enc::setTileSize(0, 0, 0, 15 << 2, 15 << 2)};
    for (const Command& c : enc::textureRectangle(200 << 2, 20 << 2, 216 << 2, 36 << 2, 0, 0, 0, 0x400, 0x400)) {
        textureRectangle.push_back(c);
    }
    auto join = [](std::initializer_list<std::vector<Command>> parts) {
        std::vector<Command> list;
        for (const auto& part : parts) list.insert(list.end(), part.begin(), part.end());
        list.push_back(enc::fullSync());
        list.push_back(enc::endDisplayList());
        return list;
    };
    const std::vector<Command> fullScissor{enc::setScissor(0, 0, 0, 1280, 960)};
    const std::vector<Command> scissoredFill =
        join({{colorImage, enc::setScissor(0, 40, 400, 1000, 480), fillMode}, fill(0x7BDF, 0, 0, 319, 239)});
    const std::vector<Command> depthClearAndTriangle =
        join({fullScissor, {enc::setDepthImage(kDepthImage), enc::setColorImage(0, 2, 320, kDepthImage), fillMode},
              fill(0xFFFC, 0, 0, 319, 239), {colorImage}, triangle(0x30)});

    struct Frame {
        const char* what;
        std::vector<Command> list;
        uint32_t colorRows;  // the frame's rendered height in the colour image
        uint32_t depthRows;  // and in the depth image (0: none)
        std::function<void()> cpuBefore = {};  // what the CPU writes before the frame
        int colorReadbacks = -1;                // read-backs of the colour image when >= 0
    };
    const Frame frames[] = {
        {"a first clear of the whole image", join({{colorImage}, fullScissor, {fillMode}, fill(0x003F, 0, 0, 319, 239)}),
         240, 0},
        {"a small triangle", join({{colorImage}, fullScissor, triangle(0)}), 180, 0},
        {"a texture rectangle near the top", join({{colorImage}, fullScissor, textureRectangle}), 36, 0},
        {"fills at the top row and in the bottom right corner",
         join({{colorImage}, fullScissor, {fillMode}, fill(0xF801, 0, 0, 319, 0), fill(0x07C1, 300, 230, 319, 239)}),
         240, 0},
        {"a fill under a scissor of rows 100 to 120", scissoredFill, 120, 0},
        {"the same fill again", scissoredFill, 120, 0, {}, 0},  // nothing to read back
        {"a triangle over it", join({{colorImage}, fullScissor, triangle(0)}), 180, 0},
        {"the same fill once more, over the triangle", scissoredFill, 120, 0},
        {"two fills under two scissors",
         join({{colorImage, enc::setScissor(0, 0, 40, 1280, 80), fillMode}, fill(0x0843, 0, 0, 319, 239),
               {enc::setScissor(0, 0, 800, 1280, 840)}, fill(0x4211, 0, 0, 319, 239)}),
         210, 0},
        {"another image, then this one again",
         join({{enc::setColorImage(0, 2, 320, kOtherImage)}, fullScissor, {fillMode}, fill(0xFFFF, 0, 0, 319, 239),
               {colorImage, fillMode}, fill(0x001F, 10, 140, 20, 150)}),
         151, 0},
        {"this image's top rows, another image, then this image's bottom rows",
         join({{colorImage}, fullScissor, {fillMode}, fill(0x7801, 0, 0, 40, 9),
               {enc::setColorImage(0, 2, 320, kOtherImage), fillMode}, fill(0x0F01, 0, 0, 319, 239),
               {colorImage, fillMode}, fill(0x00C1, 280, 200, 319, 239)}),
         240, 0},
        {"nothing drawn", join({{colorImage}, fullScissor}), 0, 0},
        {"CPU pixels above and below a small fill",
         join({{colorImage}, fullScissor, {fillMode}, fill(0xF83F, 100, 100, 110, 110)}), 111, 0,
         [&] {
             for (uint32_t x = 0; x < 320; x += 7) {
                 harness->image.putHalf(kColorImage + (5 * 320 + x) * 2, 0x7C01);
                 harness->image.putHalf(kColorImage + (200 * 320 + x) * 2, 0x03E1);
             }
         }},
        {"the depth image cleared as a colour image, then a depth-updating triangle", depthClearAndTriangle, 180, 180,
         [&] {  // the far value already, so that the clear leaves the rows below the triangle as they were
             for (uint32_t i = 0; i < 320 * 240; ++i) harness->image.putHalf(kDepthImage + i * 2, 0xFFFC);
         }},
        {"a depth-updating triangle over depth words whose low bits the CPU set",
         join({{enc::setDepthImage(kDepthImage), colorImage}, fullScissor, triangle(0x30)}), 180, 180,
         [&] {
             for (uint32_t y : {2u, 100u, 170u}) {
                 for (uint32_t x = 0; x < 320; x += 5) harness->image.putHalf(kDepthImage + (y * 320 + x) * 2, 0x8003);
             }
         }},
        {"the same triangle again", join({{enc::setDepthImage(kDepthImage), colorImage}, fullScissor, triangle(0x30)}),
         180, 180},
        {"the depth clear and the triangle again", depthClearAndTriangle, 180, 180},
    };

    // Every row of the image at `address` as the renderer's target for it encodes now.
    auto wholeReadback = [&](uint32_t address, uint32_t usage, uint32_t rows) {
        Framebuffer* fb = harness->state->framebufferManager.find(address);
        std::vector<uint8_t> guest;
        if (fb == nullptr) return guest;
        RenderTarget* target = harness->state->renderTargetManager.get({address, fb->width, fb->siz, usage});
        FramebufferTransfer transfer;
        context->commandList->begin();
        // The frames' draws take no dither (other mode bits 6-7 set): pattern 3.
        transfer.read(context.get(), target, fb->width, 0, rows, fb->siz, usage == 2 ? 5 : 0, 3, 0, library);
        context->commandList->end();
        context->execute();
        context->wait();
        const uint32_t bytes = rows * fb->imageRowBytes(fb->width);
        std::vector<uint8_t> elements(bytes);
        transfer.copyReadback(0, rows, fb->width, fb->siz, elements.data());
        guest.resize(bytes);
        pixelElementsToGuest(elements.data(), guest.data(), bytes, fb->siz);
        return guest;
    };
    constexpr uint32_t kImageBytes = 320 * 240 * 2;
    auto imageBytes = [&](uint32_t address) {
        return std::vector<uint8_t>(harness->image.data() + address, harness->image.data() + address + kImageBytes);
    };
    auto differingWords = [](const uint8_t* a, const uint8_t* b, uint32_t bytes) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < bytes; i += 4) n += std::memcmp(a + i, b + i, 4) != 0;
        return n;
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.what);
        if (f.cpuBefore) f.cpuBefore();
        const std::vector<uint8_t> colorBefore = imageBytes(kColorImage), depthBefore = imageBytes(kDepthImage);
        harness->run(f.list);
        for (const auto& [address, usage, rows, before] :
             {std::tuple{kColorImage, 1u, f.colorRows, &colorBefore}, std::tuple{kDepthImage, 2u, f.depthRows, &depthBefore}}) {
            SCOPED_TRACE(usage == 1 ? "colour" : "depth");
            const uint8_t* now = harness->image.data() + address;
            const uint32_t copied = rows * 640;
            if (rows > 0) {
                const std::vector<uint8_t> whole = wholeReadback(address, usage, rows);
                ASSERT_EQ(whole.size(), copied);
                EXPECT_EQ(differingWords(now, whole.data(), copied), 0u);
            }
            EXPECT_EQ(differingWords(now + copied, before->data() + copied, kImageBytes - copied), 0u);
        }
        if (f.colorReadbacks >= 0) {
            EXPECT_EQ(harness->state->framebufferManager.find(kColorImage)->transfer->readbackCount(),
                      uint32_t(f.colorReadbacks));
        }
    }
    // The CPU's colour pixels stayed where the frames after them did not draw; its depth words in
    // the copied rows came back through the depth target (their low bits dropped).
    EXPECT_EQ(pixel(203, 200), 0x03E1);
    EXPECT_EQ(pixel(7, 5), 0x7C01);
    const uint32_t inside = kDepthImage + (100 * 320 + 160) * 2;
    EXPECT_NE(uint16_t(harness->image.byte(inside) << 8 | harness->image.byte(inside + 1)), 0x8003);
}

// With the frame's dither mode on, only what was drawn through the blender is dithered: a fill
// (fill mode) and the pixels nothing drew come back exactly, while a rectangle in a colour between
// two 5-bit steps comes back spread over neighbouring steps.
TEST_F(RenderToRamTest, ReadBackDithersNeitherFillsNorUntouchedPixels) {
    paintBackground();
    // 0x4A52: every channel 9. The primitive colour's red 134 lies between steps 16 and 17.
    harness->run({enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                  enc::setOtherMode(0x300000, 0), enc::setFillColor(0x4A534A53), enc::fillRectangle(0, 0, 636, 956),
                  enc::setOtherMode(0x000000, 0), enc::setCombine(0xFFFFFF, 0xFFFDF6FB),
                  enc::setPrimColor(0, 0, 0x860000FF), enc::fillRectangle(1040, 800, 1200, 880), enc::fullSync(),
                  enc::endDisplayList()});
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) {
            if (x >= 260 && x < 300 && y >= 200 && y < 220) continue;
            wrong += pixel(x, y) != (x < 160 ? 0x4A53 : backgroundAt(x, y));
        }
    }
    EXPECT_EQ(wrong, 0u);
    uint32_t reds[32] = {};
    for (uint32_t y = 200; y < 220; ++y) {
        for (uint32_t x = 260; x < 300; ++x) ++reds[pixel(x, y) >> 11];
    }
    uint32_t near = 0, values = 0;
    for (uint32_t r = 15; r <= 18; ++r) {
        near += reds[r];
        values += reds[r] != 0;
    }
    EXPECT_EQ(near, 40u * 20u);
    EXPECT_GE(values, 2u);
}

}  // namespace
}  // namespace dravix

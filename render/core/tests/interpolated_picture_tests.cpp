// An in-between frame on the software Vulkan device: a 30 Hz game shown at a 60 Hz target draws a
// flat quad that moves 40 pixels between two frames; the frame drawn at weight 0.5 between them
// is read back from its render target and shows the quad halfway, unless the quad's transform
// group says it is never interpolated. The pictures are saved as PNG files beside the test.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/core/app/application.h"
#include "render/core/present_queue.h"
#include "render/core/render_target.h"
#include "render/core/shared_queue_resources.h"
#include "render/core/tests/software_device.h"
#include "render/core/tests/visible_picture.h"
#include "render/core/workload_queue.h"
#include "render/dlist/interpreter.h"
#include "render/dlist/rdp.h"
#include "render/dlist/rsp.h"
#include "render/dlist/state.h"
#include "render/dlist/tests/dlist_test_kit.h"
#include "render/dlist/tests/picture_files.h"

namespace dravix {
namespace {

using namespace testkit;

constexpr uint32_t kColorImage = 0x400000;
constexpr uint32_t kProjection = 0x180000, kModel = 0x180040, kViewport = 0x180100, kVertices = 0x181000;
constexpr uint8_t kHook = 0xE4;
constexpr uint32_t kBlue = 0x003F003Fu;
// Decomposed, translation on, rotation, scale and skew off, matched by id in recording order; pushed.
constexpr uint32_t kGroupSettings = (1u << 2) | (1u << 3) | 1u;

class InterpolatedPicture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        useSoftwareDeviceWithValidation();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override {
        validation.begin();
        for (uint32_t i = 0; i < 0x1408; ++i) image.putByte(Harness::kText + i, uint8_t(i * 7 + 1));
        for (uint32_t i = 0; i < 0x800; ++i) image.putByte(Harness::kData + i, uint8_t(i * 13 + 5));
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        image.putMatrix(kProjection, identity);
        image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
        // A 40 x 40 unit quad: 64 x 48 pixels under the model's scale of a hundredth.
        const int16_t corners[4][2] = {{-20, 20}, {20, 20}, {20, -20}, {-20, -20}};
        for (uint32_t i = 0; i < 4; ++i) {
            image.putVertex(kVertices + i * 16, corners[i][0], corners[i][1], 0, 0, 0, 255, 255, 255, 255);
        }
        HostBindings bindings = picture.bind(image.data(), image.size());
        app = std::make_unique<Application>(bindings, ApplicationSettings{});
        app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        app->userConfig.resolution = UserConfiguration::Resolution::Original;
        configure(app->userConfig);
        app->userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
        app->userConfig.refreshRateTarget = 60;
        ASSERT_EQ(app->setup(0), SetupStatus::Ok);
        app->interpreter->gbiManager = GBIManager({segmentFor(image, Harness::kText, 0x1408, {0})},
                                                  {segmentFor(image, Harness::kData, 0x800, {0})});
        app->state->rdp->setGBI(app->interpreter->gbiManager.getRDPGBI());
        // A clock that never moves: no in-between frame is ever late on a slow software device.
        app->workloadQueue->clock = [] { return int64_t(1000000000); };
    }
    virtual void configure(UserConfiguration&) {}
    void TearDown() override {
        if (app) app->end();
        app.reset();
        validation.end(HasFailure());
    }

    // One game frame: a blue screen and the quad, its model moved by `x` (clip units), in group `id`.
    void drawFrame(float x, uint32_t id) {
        const float model[16] = {0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 0.01f, 0, x, 0, 0, 1};
        image.putMatrix(kModel, model);
        std::vector<Command> list{enc::setColorImage(0, 2, 320, kColorImage),
                                  enc::setScissor(0, 0, 0, 1280, 960),
                                  enc::setOtherMode(0x3000C0, 0),
                                  enc::setFillColor(kBlue),
                                  enc::fillRectangle(0, 0, 1276, 956),
                                  enc::setOtherMode(0x0000C0, 0),
                                  enc::setCombine(0xFFFFFF, 0xFFFE793C),
                                  enc::setGeometryMode(0x204),
                                  enc::matrix(kProjection, 0x03),
                                  enc::ext::control(0x00, 1, kHook)};
        for (const Command& c : enc::ext::transformGroup(kHook, id, kGroupSettings)) list.push_back(c);
        for (const Command& c : {enc::ext::control(0x00, 2, 0), enc::matrix(kModel, 0x02),
                                 enc::moveMem(0x80, kViewport), enc::vertex(kVertices, 4, 0), enc::triangle1(0, 1, 2),
                                 enc::triangle1(0, 2, 3), enc::fullSync(), enc::endDisplayList()}) {
            list.push_back(c);
        }
        image.putCommands(Harness::kList, list);
        app->state->setRefreshRateOverride(30);
        app->state->rsp->reset();
        app->interpreter->loadUCodeGBI(Harness::kText, Harness::kData, true);
        app->processDisplayLists(image.data(), Harness::kList, 0, true);
    }
    // Waits until the workload thread is done with every frame of the last closed workload.
    void waitForFrames(uint64_t finishedBefore) {
        app->workloadQueue->waitForWorkloadId(finishedBefore + 1);
        app->workloadQueue->waitForIdle();
    }
    // A screen update that always has something new to show: the image's last pixel changes.
    void present() {
        image.putByte(kColorImage + 320 * 240 * 2 - 1, ++stamp);
        app->updateScreen();
        app->presentQueue->waitForPresentId(app->state->lastPresentId);
        app->presentQueue->waitForIdle();
    }
    // Reads a render target of the colour image back into `out` (a guest image) and saves it.
    void readBack(RenderTarget* target, GuestImage& out, const std::string& png) {
        SharedQueueResources& r = *app->sharedResources;
        WorkloadQueue& q = *app->workloadQueue;
        std::lock_guard<std::mutex> render(r.renderMutex);
        std::lock_guard<std::mutex> framebuffers(r.framebufferMutex);
        std::lock_guard<std::mutex> submission(q.submissionMutex);
        Framebuffer* fb = r.framebufferManager.find(kColorImage);
        ASSERT_NE(fb, nullptr);
        CommandListContext* context = q.ext.context;
        context->commandList->begin();
        fb->copyTargetToRAM(context, target, 320, 0, 240, 0, 0, q.ext.shaderLibrary);
        context->commandList->end();
        context->execute();
        context->wait();
        fb->copyReadbackToRAM(out.data(), out.size(), 320, 0, 240);
        EXPECT_TRUE(writeFramebufferPng(out, kColorImage, 320, 240, png));
    }
    RenderTarget* ordinaryTarget() {
        return app->sharedResources->renderTargetManager.get({kColorImage, 320, 2, 1}, true);
    }
    RenderTarget* firstInterpolatedTarget() {
        SharedQueueResources& r = *app->sharedResources;
        std::lock_guard<std::mutex> lock(r.batchMutex);
        return r.interpolatedTargets.empty() ? nullptr : r.interpolatedTargets[0].get();
    }
    // The first column of row 120 that is white (the quad), or -1.
    static int quadLeft(const GuestImage& picture) {
        for (int x = 0; x < 320; ++x) {
            const uint32_t a = kColorImage + (120 * 320 + uint32_t(x)) * 2;
            const uint16_t p = uint16_t(picture.byte(a) << 8 | picture.byte(a + 1));
            if (((p >> 11) & 31) > 24 && ((p >> 6) & 31) > 24) return x;
        }
        return -1;
    }
    // Renders frame one with its quad at x = 88 pixels and frame two 40 pixels right, in group `id`.
    void renderTwoFrames(uint32_t id) {
        // The first present sizes the swap chain, which rebuilds the framebuffers; the second one
        // marks the first frame's image as displayed.
        for (int i = 0; i < 2; ++i) {
            const uint64_t before = app->workloadQueue->finishedId();
            drawFrame(-0.25f, id);
            waitForFrames(before);
            present();
        }
        const uint64_t finished = app->workloadQueue->finishedId();
        drawFrame(0.0f, id);
        waitForFrames(finished);
    }
    // Frame one at x = 88 pixels, frame two 40 pixels right, in group `id`; the second is drawn
    // at weight 0.5 (ordinary target) and 1 (its own target).
    void drawTwoFrames(uint32_t id, int& halfway, int& later, const std::string& name) {
        renderTwoFrames(id);
        GuestImage atHalf, atOne;
        readBack(ordinaryTarget(), atHalf, name + "_weight_half.png");
        RenderTarget* own = firstInterpolatedTarget();
        ASSERT_NE(own, nullptr) << "the second frame was not interpolated";
        readBack(own, atOne, name + "_weight_one.png");
        halfway = quadLeft(atHalf);
        later = quadLeft(atOne);
    }

    GuestImage image;
    uint8_t stamp = 0;
    VisiblePicture picture{kColorImage};
    std::unique_ptr<Application> app;
    ValidationCapture validation;
};

TEST_F(InterpolatedPicture, TheFrameAtHalfWeightShowsTheQuadHalfway) {
    int halfway = -1, later = -1;
    drawTwoFrames(5, halfway, later, "interpolated_group_5");
    EXPECT_NEAR(later, 128, 1);
    EXPECT_NEAR(halfway, 108, 1);
}

TEST_F(InterpolatedPicture, GroupZeroIsNeverInterpolated) {
    int halfway = -1, later = -1;
    drawTwoFrames(0, halfway, later, "interpolated_group_0");
    EXPECT_NEAR(later, 128, 1);
    EXPECT_NEAR(halfway, 128, 1);
}

// 16:9 at three times the console's height: the target is 1280 x 720 and the widened image lies off
// the grid of native pixels by two target pixels.
class WidePicture : public InterpolatedPicture {
protected:
    void configure(UserConfiguration& config) override {
        config.resolution = UserConfiguration::Resolution::Manual;
        config.resolutionMultiplier = 3.0;
        config.aspectRatio = UserConfiguration::AspectRatio::Manual;
        config.aspectTarget = 16.0 / 9.0;
    }

    // The first column of the target's middle row that is white (the quad), or -1: the target is
    // read at its own size, the read-back into guest memory being made for unscaled targets.
    int quadLeftInTarget(RenderTarget* target) {
        SharedQueueResources& r = *app->sharedResources;
        WorkloadQueue& q = *app->workloadQueue;
        std::lock_guard<std::mutex> render(r.renderMutex);
        std::lock_guard<std::mutex> framebuffers(r.framebufferMutex);
        std::lock_guard<std::mutex> submission(q.submissionMutex);
        const uint32_t width = target->width, height = target->height;
        const uint32_t pixelBytes = target->format == glimra::RenderFormat::R16G16B16A16_UNORM ? 8 : 4;
        CommandListContext* context = q.ext.context;
        glimra::RenderBufferDesc desc;
        desc.size = uint64_t(width) * height * pixelBytes;
        desc.heapType = glimra::RenderHeapType::READBACK;
        std::unique_ptr<glimra::RenderBuffer> readback = context->device->createBuffer(desc);
        glimra::RenderCommandList* list = context->commandList.get();
        list->begin();
        const glimra::RenderTextureBarrier barrier{target->getResolvedTexture(), glimra::RenderTextureLayout::COPY_SOURCE};
        list->barriers(glimra::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
        list->copyTextureRegion(
            glimra::RenderTextureCopyLocation::PlacedFootprint(readback.get(), target->format, width, height, 1, width),
            glimra::RenderTextureCopyLocation::Subresource(target->getResolvedTexture()));
        const glimra::RenderBufferBarrier read{readback.get(), glimra::RenderBufferAccessBit::READ};
        list->barriers(glimra::RenderBarrierStage::COPY, &read, 1, nullptr, 0);
        list->end();
        context->execute();
        context->wait();
        const auto* bytes = static_cast<const uint8_t*>(readback->map());
        int left = -1;
        const uint32_t y = height / 2;
        for (uint32_t x = 0; x < width && left < 0; ++x) {
            const uint8_t* p = bytes + (uint64_t(y) * width + x) * pixelBytes;
            // The high byte of each channel: red and green high means white, the background is blue.
            const uint8_t red = pixelBytes == 8 ? p[1] : p[0], green = pixelBytes == 8 ? p[3] : p[1];
            if (red > 200 && green > 200) left = int(x);
        }
        readback->unmap();
        return left;
    }
};

// The scene spans the screen and fills the whole 1280 pixels, its camera narrowed to keep the
// console's proportions: a point at normalised x lands at 640 + 640 x 0.75 x. The quad's left edge,
// at -0.2 at weight one and -0.325 at weight a half, lands at 544 and 484. The draws' mappings place
// it; the misalignment of the widened image (two pixels) moves nothing.
TEST_F(WidePicture, TheWidenedSceneKeepsItsPlaceOffTheNativeGrid) {
    renderTwoFrames(5);
    EXPECT_EQ(ordinaryTarget()->horizontalMisalignment, 2);
    EXPECT_NEAR(quadLeftInTarget(firstInterpolatedTarget()), 544, 2);
    EXPECT_NEAR(quadLeftInTarget(ordinaryTarget()), 484, 2);
}

}  // namespace
}  // namespace dravix

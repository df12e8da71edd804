// The workload thread runs the interpolation groups a frame needs before recording it, and the
// frame's command list carries their copies: checked on the null backend in SDL's offscreen
// driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "render/core/application.h"
#include "render/core/workload_queue.h"
#include "render/dlist/rdp.h"
#include "render/dlist/state.h"
#include "render/rhi/null/null_backend.h"

namespace dravix {
namespace {

class InterpolationGroupsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        window = SDL_CreateWindow("lent", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        if (app) app->end();
        app.reset();
        SDL_DestroyWindow(window);
    }
    void start(UserConfiguration::AspectRatio aspect) {
        HostBindings bindings;
        bindings.window = window;
        bindings.rdram = rdram.data();
        bindings.rdramSize = rdram.size();
        bindings.miInterrupt = &mi;
        for (size_t i = 0; i < vi.size(); ++i) bindings.viRegisters[i] = &vi[i];
        app = std::make_unique<Application>(bindings, ApplicationSettings{});
        app->factories.vulkan = [] { return glimra::MakeNullInterface(); };
        app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        app->userConfig.aspectRatio = aspect;
        app->userConfig.aspectTarget = 16.0 / 9.0;
        // The idle thread's dispatches would take the workload context's list in between.
        app->userConfig.idleWorkActive = false;
        ASSERT_EQ(app->setup(0), SetupStatus::Ok);
    }
    // Closes one filled frame and waits until the workload thread has rendered it; returns its slot.
    Workload& renderFrame() {
        State& s = *app->state;
        const int32_t slot = app->workloadQueue->writeCursor;
        s.rdp->setColorImage(0, 2, 320, 0x100000);
        s.rdp->setScissor(0, 0, 0, 320 * 4, 240 * 4);
        s.rdp->setOtherMode(0x382C30, 0);
        s.rdp->setFillColor(0xF801F801u);
        s.rdp->fillRect(0, 0, 320 * 4, 240 * 4);
        s.fullSync();
        app->workloadQueue->waitForWorkloadId(s.lastWorkloadId);
        app->workloadQueue->waitForIdle();
        return app->workloadQueue->workloads[size_t(slot)];
    }
    // Buffer copies in the workload context's last list.
    size_t bufferCopies() {
        auto& list = static_cast<glimra::NullCommandList&>(*app->workloadQueue->ext.context->commandList);
        size_t n = 0;
        for (const std::string& entry : list.log) n += entry.rfind("copyBufferRegion", 0) == 0;
        return n;
    }
    void restart(UserConfiguration::AspectRatio aspect) {
        app->end();
        app.reset();
        start(aspect);
    }

    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x400000);
    uint32_t mi = 0;
    std::array<uint32_t, 14> vi{};
    SDL_Window* window = nullptr;
    std::unique_ptr<Application> app;
};

TEST_F(InterpolationGroupsTest, AWiderTargetSendsTheCamerasThroughTheirGroupIntoTheFramesList) {
    // At the game's own aspect no group runs.
    start(UserConfiguration::AspectRatio::Original);
    renderFrame();
    const size_t plainCopies = bufferCopies();
    for (const InterpolationUploads* g : {&app->workloadQueue->projectionData, &app->workloadQueue->worldData,
                                          &app->workloadQueue->tileData, &app->workloadQueue->lookAtData}) {
        EXPECT_NE(g->uploader, nullptr);
        EXPECT_TRUE(g->uploads.empty());
    }

    // A wider target narrows the cameras: their group uploads and the same frame's list copies once more.
    restart(UserConfiguration::AspectRatio::Manual);
    Workload& w = renderFrame();
    WorkloadQueue& q = *app->workloadQueue;
    ASSERT_EQ(q.projectionData.uploads.size(), 1u);
    EXPECT_EQ(q.projectionData.uploads[0].target, &w.drawBuffers[24]);
    EXPECT_EQ(q.projectionData.uploads[0].data, w.drawData.interpViewProjTransforms.data());
    EXPECT_EQ(bufferCopies(), plainCopies + 1);
    // Nothing was matched: the other groups stay idle.
    EXPECT_TRUE(q.worldData.uploads.empty());
    EXPECT_TRUE(q.tileData.uploads.empty());
    EXPECT_TRUE(q.lookAtData.uploads.empty());
}

}  // namespace
}  // namespace dravix

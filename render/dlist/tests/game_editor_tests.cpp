// The "Game editor" window on a headless Dear ImGui context (a built font atlas, scripted mouse,
// no renderer backend) behind a stand-in overlay of the present queue: nothing without an
// inspector, the camera switched off for a new inspector, the presentation options with their
// event line and shared configuration, camera drags, right-click picking, "Create draw call mod"
// handing the shown call to the library panel, and the two places that build the window.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "render/core/present_queue.h"
#include "render/core/shared_queue_resources.h"
#include "render/core/workload_queue.h"
#include "render/dlist/state.h"
#include "render/dlist/tests/visible_vi.h"
#include "render/inspector/debugger_window.h"
#include "render/inspector/tests/headless_interface.h"

namespace dravix {
namespace {

constexpr const char* kFilterChangedToNearest =
    "{\"event\":\"dravix_inspector_graphics_changed\",\"presentation_filter\":0,"
    "\"three_point_texture_filter\":true}\n";

// The inspector as the game editor sees it: each frame runs on the test's headless context.
class HeadlessOverlay final : public PresentOverlay {
public:
    void draw(glimra::RenderCommandList*) override {}
    bool handleEvent(const void*) override { return false; }
    bool buildFrame(const std::function<void()>& body) override {
        ImGui::NewFrame();
        body();
        ImGui::Render();
        frames++;
        return true;
    }
    int frames = 0;
};

using testkit::visibleVI;

class GameEditor : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::createHeadlessInterface(ImVec2(640, 480));
        SDL_SetModState(KMOD_NONE);

        config.developerMode = true;
        config.filtering = UserConfiguration::Filtering::AntiAliasedPixelScaling;
        config.threePointFiltering = true;
        resources.swapChainWidth = 640;
        resources.swapChainHeight = 480;
        resources.userConfigChanged = 0;
        resources.resolutionChanged = 0;
        presents.ext.resources = &resources;
        overlay = new HeadlessOverlay;
        presents.inspector.reset(overlay);
        state = std::make_unique<State>(rdram.data(), rdram.size(), &mi, nullptr);
        StateExt ext;
        ext.workloadQueue = &workloads;
        ext.presentQueue = &presents;
        ext.userConfig = &config;
        ext.inspectorCreated = &inspectorCreated;
        ext.updateMultisampling = [this] { multisamplingUpdates++; };
        state->setup(ext);
        state->lastVI = visibleVI(0x100000);
    }
    void TearDown() override {
        SDL_SetModState(KMOD_NONE);
        ImGui::DestroyContext();
    }

    // One editor frame with the mouse at (x, y) and the buttons as given (left, right, middle).
    void frame(float x, float y, bool left = false, bool right = false, bool middle = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = left;
        io.MouseDown[1] = right;
        io.MouseDown[2] = middle;
        state->gameEditor();
    }
    void click(ImVec2 at) {
        frame(at.x, at.y);
        frame(at.x, at.y, true);
        frame(at.x, at.y);
    }
    // Where an item of the editor window lies, found through the interface's navigation: the
    // item's id from its window and ID-stack path, made the navigation target for one frame.
    ImRect itemRect(const char* windowName, std::initializer_list<const char*> path) {
        ImGuiWindow* window = ImGui::FindWindowByName(windowName);
        EXPECT_NE(window, nullptr) << windowName;
        if (window == nullptr) return {};
        ImGuiID id = window->ID;
        for (const char* part : path) id = ImHashStr(part, 0, id);
        return itemRect(window, id);
    }
    ImRect itemRect(ImGuiWindow* window, ImGuiID id) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        g.NavWindow = window;
        g.NavId = id;
        g.NavLayer = ImGuiNavLayer_Main;
        frame(-1, -1);
        EXPECT_EQ(g.NavId, id) << "the item was not drawn";
        return ImGui::WindowRectRelToAbs(window, window->NavRectRel[ImGuiNavLayer_Main]);
    }

    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x400000);
    uint32_t mi = 0;
    UserConfiguration config;
    bool inspectorCreated = false;
    int multisamplingUpdates = 0;
    SharedQueueResources resources;
    WorkloadQueue workloads;
    PresentQueue presents;
    HeadlessOverlay* overlay = nullptr;
    std::unique_ptr<State> state;
};

TEST_F(GameEditor, WithoutAnInspectorNothingIsDrawnAndTheCameraStays) {
    presents.inspector.reset();
    state->debugger.camera.enabled = 1;
    state->lastMousePosition = {10, 10, 0, 0};
    ::testing::internal::CaptureStdout();
    frame(600, 400, false, false, true);
    frame(100, 400, false, false, true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ImGui::GetFrameCount(), 0) << "no interface frame";
    EXPECT_TRUE(state->debugger.camera.viewMatrix == hlsl::float4x4::identity());
    EXPECT_EQ(state->lastMousePosition, (MouseVector{10, 10, 0, 0}));
}

TEST_F(GameEditor, ANewInspectorSwitchesALeftOverCameraOff) {
    state->debugger.camera.enabled = 1;
    inspectorCreated = true;
    frame(600, 400, false, false, true);
    frame(100, 400, false, false, true);
    EXPECT_EQ(state->debugger.camera.enabled, 0);
    EXPECT_FALSE(inspectorCreated);
    EXPECT_TRUE(state->debugger.camera.viewMatrix == hlsl::float4x4::identity());
    EXPECT_EQ(overlay->frames, 2);
    ASSERT_NE(ImGui::FindWindowByName("Game editor"), nullptr);
    EXPECT_EQ(ImGui::FindWindowByName("Game editor")->Size.x, 430.0f);
    EXPECT_EQ(ImGui::FindWindowByName("Game editor")->Size.y, 330.0f);
}

TEST_F(GameEditor, ChoosingNearestPrintsOneLineAndSharesTheConfiguration) {
    ::testing::internal::CaptureStdout();
    frame(-1, -1);
    frame(-1, -1);
    const ImRect combo = itemRect("Game editor", {"##tabs", "Configuration", "##presentation_filter"});
    click(combo.GetCenter());
    // The first entry of the list that opens below the combo.
    click(ImVec2(combo.GetCenter().x, combo.Max.y + ImGui::GetStyle().WindowPadding.y + ImGui::GetFontSize() / 2));
    frame(-1, -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kFilterChangedToNearest)
        << "one line for the change, none for the frames without one";
    EXPECT_EQ(config.filtering, UserConfiguration::Filtering::Nearest);
    EXPECT_TRUE(config.threePointFiltering);
    EXPECT_EQ(resources.userConfigChanged, 1);
    EXPECT_EQ(resources.resolutionChanged, 0);
    EXPECT_EQ(resources.userConfig.filtering, UserConfiguration::Filtering::Nearest);
    EXPECT_EQ(multisamplingUpdates, 0) << "the sample count did not change";
}

TEST_F(GameEditor, MiddleDragsMoveTheCameraOutsideTheWindow) {
    struct Case {
        const char* label;
        SDL_Keymod modifiers;
        float fromX, toX, y;
        hlsl::float4 translation;  // of the view matrix
        float turn;                // about y
    } cases[] = {
        {"whole width", KMOD_NONE, 0, 640, 420, {199.8f, 0, 0, 1}, 0},
        {"left Alt", KMOD_LALT, 0, 640, 420, {0, 0, 0, 1}, 5},
        {"right Alt turns nothing", KMOD_RALT, 0, 640, 420, {199.8f, 0, 0, 1}, 0},
        {"still", KMOD_NONE, 600, 600, 420, {0, 0, 0, 1}, 0},
        {"over the window", KMOD_NONE, 100, 400, 200, {0, 0, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        state->debugger.camera = DebuggerCamera{};
        state->debugger.camera.enabled = 1;
        state->debugger.camera.invViewMatrix = hlsl::float4x4::identity();
        SDL_SetModState(c.modifiers);
        frame(c.fromX, c.y);
        frame(c.fromX, c.y, false, false, true);
        frame(c.toX, c.y, false, false, true);
        frame(c.toX, c.y);
        const hlsl::float4x4& view = state->debugger.camera.viewMatrix;
        for (int i = 0; i < 4; i++) EXPECT_NEAR(view[3][i], c.translation[i], 1e-3f) << c.label;
        EXPECT_NEAR(view[0][0], std::cos(c.turn), 1e-4f) << c.label;
        EXPECT_NEAR(view[2][0], std::sin(c.turn), 1e-4f) << c.label;
    }
}

TEST_F(GameEditor, ARightClickPicksTheDrawCallsUnderIt) {
    // The lower right quarter of the 320 x 240 picture as one rectangle; the swap chain shows the
    // picture at twice its size.
    Workload& w = workloads.workloads[state->lastWorkloadCursor];
    w.fbPairs.resize(1);
    w.fbPairCount = 1;
    FramebufferPair& pair = w.fbPairs[0];
    pair.projections.resize(1);
    pair.projectionCount = 1;
    pair.projections[0].type = Rectangle;
    DrawCall call;
    call.rect = FixedRect(160 * 4, 120 * 4, 320 * 4, 240 * 4);
    pair.projections[0].drawCalls.push_back(call);
    pair.projections[0].drawCallCount = 1;
    w.drawCallCount = 1;

    frame(20, 440);
    frame(20, 440, false, true);  // the picture's (10, 220)
    frame(20, 440);
    EXPECT_TRUE(state->debugger.popupCalls.empty());
    frame(560, 420);
    frame(560, 420, false, true);  // (280, 210)
    frame(560, 420);
    EXPECT_EQ(state->debugger.popupCalls, (std::vector<CallIndices>{{0, 0, 0}}));

    // Choosing the entry (the popup opens at the mouse) brings the "Debugger" tab to the front,
    // whose view takes the selection.
    const ImGuiStyle& style = ImGui::GetStyle();
    click(ImVec2(560 + style.WindowPadding.x + 4, 420 + style.WindowPadding.y + ImGui::GetFontSize() / 2));
    frame(-1, -1);
    frame(-1, -1);
    EXPECT_TRUE(state->debugger.popupCalls.empty()) << "the popup closed";
    EXPECT_FALSE(state->debugger.selectionPending);
    const ImGuiID tabs = ImHashStr("##tabs", 0, ImHashStr("Game editor"));
    ImGuiTabBar* tabBar = ImGui::GetCurrentContext()->TabBars.GetByKey(tabs);
    ASSERT_NE(tabBar, nullptr);
    EXPECT_EQ(tabBar->SelectedTabId, ImHashStr("Debugger", 0, tabs));
}

TEST_F(GameEditor, CreateDrawCallModHandsTheShownCallToTheLibraryPanel) {
    // One rectangle projection with two calls; the second one reads a tile copy in its second tile.
    Workload& w = workloads.workloads[state->lastWorkloadCursor];
    w.fbPairs.resize(1);
    w.fbPairCount = 1;
    Projection& projection = w.fbPairs[0].projections.emplace_back();
    w.fbPairs[0].projectionCount = 1;
    projection.type = Rectangle;
    w.drawData.callTiles.resize(4);
    for (uint32_t i = 0; i < 4; i++) w.drawData.callTiles[i].textureHash = 0xA000 + i;
    w.drawData.callTiles[3].fromFramebuffer = 1;
    for (uint32_t c = 0; c < 2; c++) {
        DrawCall call;
        call.tileIndex = 2 * c;
        call.tileCount = 2;
        call.triangleCount = 2;
        call.combineL = 0x10 + c;
        call.combineH = 0x20 + c;
        call.otherModeL = 0x30 + c;
        call.otherModeH = 0x40 + c;
        call.geometryMode = 0x50 + c;
        projection.drawCalls.push_back(call);
    }
    projection.drawCallCount = 2;
    w.drawCallCount = 2;

    // A pending selection of the second call brings the "Debugger" tab forward and opens that call.
    state->debugger.selectedPair = 0;
    state->debugger.selectedProjection = 0;
    state->debugger.selectedCall = 1;
    state->debugger.selectionPending = true;
    frame(-1, -1);
    frame(-1, -1);
    EXPECT_FALSE(state->debugger.selectionPending);
    EXPECT_FALSE(state->drawCallLibrary.opened);

    ImGuiWindow* editor = ImGui::FindWindowByName("Game editor");
    ASSERT_NE(editor, nullptr);
    ImGuiWindow* debugger = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (window->ParentWindow == editor && std::string(window->Name).find("/##debugger_") != std::string::npos) {
            debugger = window;
        }
    }
    ASSERT_NE(debugger, nullptr) << "the debugger view is shown";
    // The button of pair 0, projection 0, call 1.
    ImGuiID id = debugger->ID;
    for (int index : {0, 0, 1}) id = ImHashData(&index, sizeof(index), id);
    id = ImHashStr("Create draw call mod", 0, id);
    const ImRect button = itemRect(debugger, id);
    ASSERT_TRUE(debugger->InnerClipRect.Contains(button.GetCenter())) << "the opened call is scrolled into view";

    ::testing::internal::CaptureStdout();
    click(button.GetCenter());
    frame(-1, -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a click over the window picks nothing";
    EXPECT_TRUE(state->debugger.popupCalls.empty());

    const DrawCallLibraryPanel& panel = state->drawCallLibrary;
    EXPECT_TRUE(panel.opened);
    const DrawCallKey expected = {{0xA002, 0xA003}, 0x11, 0x21, 0x31, 0x41, 0x51};
    EXPECT_EQ(panel.editedPreset.key, expected) << "the second call's key, its tile copy's hash kept";
    EXPECT_EQ(panel.editedPreset.mask, (DrawCallMask{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ~0ull}));
    EXPECT_TRUE(panel.editedPreset.matches(expected));
    EXPECT_FALSE(panel.editedPreset.matches(drawCallModKey(w, projection.drawCalls[0])));
    EXPECT_EQ(ImGui::FindWindowByName(panel.windowName), nullptr) << "the editor draws no library window";
}

// The debugger's colours are kept apart from the workload the workload thread reads and written
// into a workload only as it is handed over.
TEST_F(GameEditor, HighlightColoursReachAWorkloadAsItIsHandedOver) {
    Workload w;
    w.fbPairs.resize(1);
    w.fbPairCount = 1;
    w.fbPairs[0].projections.resize(1);
    w.fbPairs[0].projectionCount = 1;
    w.fbPairs[0].projections[0].drawCalls.resize(2);
    w.fbPairs[0].projections[0].drawCallCount = 2;
    w.drawCallCount = 2;
    state->debugger.highlightColors = {0, 0xFF00FF7Fu};
    state->stampWorkload(w, 0);
    EXPECT_EQ(w.fbPairs[0].projections[0].drawCalls[0].highlightColor, 0u);
    EXPECT_EQ(w.fbPairs[0].projections[0].drawCalls[1].highlightColor, 0xFF00FF7Fu);
}

// The present thread takes the render lock before the inspector's; the editor does the same, so
// while it waits for the render lock the inspector's lock stays free.
TEST_F(GameEditor, TheRenderLockIsTakenBeforeTheInspectorLock) {
    std::unique_lock<std::mutex> render(resources.renderMutex);
    std::thread editor([this] { state->gameEditor(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool inspectorFree = presents.inspectorMutex.try_lock();
    if (inspectorFree) presents.inspectorMutex.unlock();
    EXPECT_EQ(overlay->frames, 0) << "no frame while the workload thread renders";
    render.unlock();
    editor.join();
    EXPECT_TRUE(inspectorFree);
    EXPECT_EQ(overlay->frames, 1);
}

TEST_F(GameEditor, FullSyncsAndPausedScreenUpdatesBuildTheWindowInDeveloperModeOnly) {
    presents.running.store(true);
    workloads.running.store(true);
    state->fullSync();
    EXPECT_EQ(overlay->frames, 1) << "full sync";
    // No threads answer the paused update's waits.
    presents.running.store(false);
    workloads.running.store(false);
    state->debugger.paused = 1;
    state->updateScreen(visibleVI(0x100000), false);
    EXPECT_EQ(overlay->frames, 2) << "paused screen update";

    config.developerMode = false;
    state->updateScreen(visibleVI(0x100000), false);
    state->debugger.paused = 0;
    workloads.running.store(true);
    state->fullSync();
    EXPECT_EQ(overlay->frames, 2);
}

}  // namespace
}  // namespace dravix

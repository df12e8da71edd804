// The debugger window on a headless Dear ImGui context: the view settings, pause by F4, highlight
// colours kept apart from a workload that another thread reads, the selection a pick or a
// warning opens, the call-indices popup, "Create draw call mod", the rectangle lines and the
// TMEM and shader dumps through scripted dialogs.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <imgui.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <unistd.h>

#include "common/file_dialogs.h"
#include "render/core/video_interface.h"
#include "render/core/workload.h"
#include "render/inspector/debugger_logic.h"
#include "render/inspector/debugger_window.h"
#include "render/inspector/presets.h"
#include "render/inspector/tests/headless_interface.h"
#include "render/shaders/shader_key.h"

namespace dravix {
namespace {

using glimra::ReplacementOperation;
using glimra::ReplacementShift;

// Runs the debugger window through complete ImGui frames without a display and reads the results
// from the window's own public fields. Each draw passes the workload, services and draw call key
// to the window, whose selection, popup list and computed colours persist into the next frame, so
// many checks need a certain sequence of frames. Texture panels report through the hashes they ask
// the services for, which shows which tile headers were open. The dump tests install a scripted
// dialog backend, then compare the file at the chosen path with the expected bytes.
class HeadlessInterface {
public:
    HeadlessInterface() {
        testkit::createHeadlessInterface(ImVec2(1280, 1024));
    }
    ~HeadlessInterface() { ImGui::DestroyContext(); }

    // One complete frame: body runs inside a window pinned to the top left corner and filling the
    // display, so that mouse positions given by tests stay meaningful. Position and size must be
    // set before Begin, as they apply to the next window.
    void frame(const std::function<void()>& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 1024));
        ImGui::Begin("Game editor");
        body();
        ImGui::End();
        ImGui::Render();
    }
};

class RecordingSource : public TexturePanelSource {
public:
    bool singleDirectory() override { return true; }
    uint32_t databaseVersion() override { return 5; }
    std::filesystem::path packDirectory() override { return "/packs"; }
    // Records the hash before reporting no replacement. The list grows across frames in drawing
    // order, so a test clears it before the frame it wants to inspect.
    std::optional<ReplacementEntryView> findReplacement(uint64_t hash) override {
        shown.push_back(hash);
        return std::nullopt;
    }
    bool loadReplacementFile(uint64_t, const std::string&, ReplacementShift) override { return true; }
    void setReplacementShift(uint64_t, ReplacementShift) override {}
    void setReplacementOperation(uint64_t, ReplacementOperation) override {}
    std::vector<uint64_t> shown;
};

class FakeServices : public DebuggerServices {
public:
    TexturePanelSource* texturePanel() override { return &source; }
    std::optional<TileCopyView> findTileCopy(uint64_t) override { return std::nullopt; }
    // Holds one texture, 0xABCD, and ignores the second argument. The bytes include a zero, a line
    // feed and a carriage return, which string handling or text mode could cut or alter.
    std::optional<std::vector<uint8_t>> textureTmem(uint64_t hash, uint64_t) override {
        tmemAsks++;
        if (hash != 0xABCDu) return std::nullopt;
        return std::vector<uint8_t>{0x00, 0xFF, 0x10, 0x0A, 0x0D};
    }
    RecordingSource source;
    int tmemAsks = 0;
};

class ScriptedSave : public vantorelium::FileDialogBackend {
public:
    std::optional<std::filesystem::path> open(std::span<const vantorelium::FileDialogFilterItem>) override {
        return std::nullopt;
    }
    // Returns the scripted path, or nothing to act as a cancelled dialog. The count shows whether
    // a dialog was asked for at all.
    std::optional<std::filesystem::path> save(std::span<const vantorelium::FileDialogFilterItem> filters) override {
        saves++;
        filterCount = filters.size();
        return answer;
    }
    std::optional<std::filesystem::path> answer;
    int saves = 0;
    size_t filterCount = 0;
};

// Two pairs: pair 0 has a Perspective projection with calls 0-2 (tiles 0-1, 2, none) and a
// Rectangle projection with call 3; pair 1 has one Triangle projection with call 4.
class DebuggerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        workload.fbPairs.resize(2);
        workload.fbPairCount = 2;
        workload.fbPairs[0].colorAddress = 0x100000;
        workload.fbPairs[0].depthAddress = 0x200000;
        workload.fbPairs[1].colorAddress = 0x300000;
        addProjection(0, Perspective);
        addProjection(0, Rectangle);
        addProjection(1, Triangle);
        workload.drawData.rdpTiles.resize(3);
        workload.drawData.rdpTiles[0].nativeSampler = 1;
        workload.drawData.callTiles.resize(3);
        for (uint32_t i = 0; i < 3; i++) workload.drawData.callTiles[i].textureHash = 0x1000 + i;
        addCall(0, 0, 0, 2);
        addCall(0, 0, 2, 1);
        addCall(0, 0, 3, 0);
        addCall(0, 1, 3, 0);
        addCall(1, 0, 3, 0);
    }
    void addProjection(uint32_t pair, uint32_t type) {
        workload.fbPairs[pair].projections.emplace_back();
        workload.fbPairs[pair].projections.back().type = type;
        workload.fbPairs[pair].projectionCount++;
    }
    void addCall(uint32_t pair, uint32_t projection, uint32_t tileIndex, uint32_t tileCount) {
        Projection& p = workload.fbPairs[pair].projections[projection];
        DrawCall call;
        call.tileIndex = tileIndex;
        call.tileCount = tileCount;
        call.triangleCount = 1;
        p.drawCalls.push_back(call);
        p.drawCallCount++;
        workload.drawCallCount++;
    }
    void draw() {
        interface.frame([this] { window.draw(vi, workload, services, key, createMod); });
    }
    std::vector<uint32_t> workloadColors() const {
        std::vector<uint32_t> colors;
        for (const FramebufferPair& pair : workload.fbPairs) {
            for (const Projection& projection : pair.projections) {
                for (const DrawCall& call : projection.drawCalls) colors.push_back(call.highlightColor);
            }
        }
        return colors;
    }

    // Declared first so that the ImGui context exists before the window is built and is destroyed
    // after it.
    HeadlessInterface interface;
    Workload workload;
    VI vi;
    DebuggerWindow window;
    FakeServices services;
    DrawCallKey key;
    bool createMod = true;
};

TEST_F(DebuggerWindowTest, ViewSettingsStayWithinAShrinkingWorkload) {
    window.selectedFramebufferIndex = 1;
    window.limits.lastDrawCall = 5;  // one past the last call
    draw();
    EXPECT_FALSE(createMod);
    EXPECT_EQ(window.selectedFramebufferIndex, 1);
    EXPECT_EQ(window.selectedFramebufferAddress, 0x300000u);
    EXPECT_EQ(window.limits.lastDrawCall, 4) << "clamped to the last call";

    window.selectedFramebufferIndex = 0;
    window.viewDepthBuffer = true;
    draw();
    EXPECT_EQ(window.selectedFramebufferAddress, 0x200000u) << "the depth image while it is viewed";

    window.selectedFramebufferIndex = 1;
    // Only the counts shrink; the lists keep their old entries, so the window has to go by the
    // counts. Four calls leave 3 as the last index.
    workload.fbPairCount = 1;
    workload.drawCallCount = 4;
    draw();
    EXPECT_EQ(window.selectedFramebufferIndex, 0);
    EXPECT_EQ(window.limits.lastDrawCall, 3);

    Workload empty;
    interface.frame([&] { window.draw(vi, empty, services, key, createMod); });
    EXPECT_EQ(window.selectedFramebufferIndex, -1);
    EXPECT_EQ(window.limits.lastDrawCall, -1);
    EXPECT_EQ(window.limits.enabled, 0);
}

TEST_F(DebuggerWindowTest, F4TogglesThePause) {
    ImGui::GetIO().KeysDown[SDL_SCANCODE_F4] = true;
    draw();
    EXPECT_EQ(window.paused, 1);
    // The pause changes on the press, so the key has to be seen released for a frame before a
    // second press can register.
    ImGui::GetIO().KeysDown[SDL_SCANCODE_F4] = false;
    draw();
    EXPECT_EQ(window.paused, 1);
    ImGui::GetIO().KeysDown[SDL_SCANCODE_F4] = true;
    draw();
    EXPECT_EQ(window.paused, 0);
}

// While paused the workload thread may still read the workload shown: drawing never writes into
// it, and the colours arrive when the frame state hands it over.
TEST_F(DebuggerWindowTest, HighlightsReachTheWorkloadOnlyWhenHandedOver) {
    window.viewNativeSamplers = true;
    std::atomic<bool> stop{false};
    // The reader loops over the colours while frames are drawn. They start at 0, so a sum above 0
    // would mean that drawing wrote into the workload.
    std::thread reader([&] {
        uint64_t sum = 0;
        while (!stop) {
            for (uint32_t color : workloadColors()) sum += color;
        }
        EXPECT_EQ(sum, 0u);
    });
    for (int frame = 0; frame < 20; frame++) draw();
    // The reader must be finished before applyHighlights writes the same fields, or the two would
    // race.
    stop = true;
    reader.join();

    window.applyHighlights(workload);
    const uint32_t some = packColorFloat4(highlight::kSomeNative);
    const uint32_t none = packColorFloat4(highlight::kNoneNative);
    const uint32_t grey = packColorFloat4(highlight::kGrey);
    // Call 0 has native tile 0 and non-native tile 1, call 1 only the non-native tile 2, and the
    // last three no tiles, hence grey.
    EXPECT_EQ(workloadColors(), (std::vector<uint32_t>{some, none, grey, grey, grey}));

    // Both views off: every colour goes back to none.
    window.viewNativeSamplers = false;
    // Turning the view off changes nothing by itself: a draw computes the empty colours and
    // applyHighlights then hands them over.
    draw();
    window.applyHighlights(workload);
    EXPECT_EQ(workloadColors(), std::vector<uint32_t>(5, 0));
}

TEST_F(DebuggerWindowTest, APendingSelectionOpensTheSelectedCallAndTileOnly) {
    // Call 1 of pair 0's first projection, its tile (workload index 2).
    window.selectedPair = 0;
    window.selectedProjection = 0;
    window.selectedCall = 1;
    // An index into the workload's tiles, not into the call's: call 1 starts at tile 2, so this is
    // its first tile.
    window.selectedTile = 2;
    window.selectionPending = true;
    draw();
    EXPECT_FALSE(window.selectionPending);
    EXPECT_EQ(services.source.shown, (std::vector<uint64_t>{0x1002})) << "only the selected tile's panel";

    // The headers stay open once the selection is applied.
    services.source.shown.clear();
    draw();
    EXPECT_EQ(services.source.shown, (std::vector<uint64_t>{0x1002}));

    // A new selection closes them again and opens the other one.
    window.selectedCall = 0;
    window.selectedTile = 0;
    // The draw that applied the last selection cleared the flag, so it is raised again to have the
    // new indices applied.
    window.selectionPending = true;
    services.source.shown.clear();
    draw();
    EXPECT_EQ(services.source.shown, (std::vector<uint64_t>{0x1000}));
}

TEST_F(DebuggerWindowTest, PopupListsThePickHighlightsTheHoveredEntryAndSelectsTheClickedOne) {
    // Rectangle call 3 covers (10, 10); the other calls have no geometry there.
    workload.fbPairs[0].projections[1].drawCalls[0].rect = FixedRect(0, 0, 80, 80);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(200, 200);

    // No hit: nothing opens and the list stays.
    window.popupCalls = {CallIndices{1, 0, 0}};
    // Rectangle corners are in quarter pixels, so 80 means 20 and (100, 100) misses. The entry
    // placed in the list beforehand shows that a miss leaves it alone.
    interface.frame([&] { window.pickDrawCalls(workload, 100.0f, 100.0f); });
    EXPECT_EQ(window.popupCalls.size(), 1u);
    bool selected = true;
    interface.frame([&] { selected = window.drawCallIndicesPopup(workload); });
    EXPECT_FALSE(selected);
    EXPECT_TRUE(window.popupCalls.empty()) << "the first frame without the popup clears its list";

    interface.frame([&] {
        // Picking opens the popup and the popup is drawn in the same frame, so the new list is not
        // cleared as it was above.
        window.pickDrawCalls(workload, 10.0f, 10.0f);
        window.drawCallIndicesPopup(workload);
    });
    ASSERT_EQ(window.popupCalls, (std::vector<CallIndices>{CallIndices{0, 1, 0}}));
    // An entry whose call no longer exists is left out.
    window.popupCalls.push_back(CallIndices{0, 1, 7});

    // The game editor's frame: the popup, then the window. The popup opens at the mouse; its
    // first line lies just below and right of it.
    window.viewNativeSamplers = true;
    auto editorFrame = [&] {
        interface.frame([&] {
            // The popup comes first because it sets the selection that window.draw applies; the
            // other way round the selection would wait until the next frame.
            selected = window.drawCallIndicesPopup(workload);
            window.draw(vi, workload, services, key, createMod);
        });
    };
    io.MousePos = ImVec2(215, 212);
    // Two frames let the popup's layout settle, since ImGui finds the hovered window from the
    // positions of the previous frame.
    editorFrame();
    editorFrame();
    ASSERT_TRUE(window.hoveredCall.has_value());
    EXPECT_EQ(*window.hoveredCall, (CallIndices{0, 1, 0}));
    // The index is the workload-wide call number. Call 3 has no tiles and would be grey like call
    // 4; the hover colour replaces that.
    EXPECT_EQ(window.highlightColors.at(3), packColorFloat4(highlight::kHovered)) << "kept by the window's colouring";
    EXPECT_EQ(window.highlightColors.at(4), packColorFloat4(highlight::kGrey));

    io.MouseDown[0] = true;
    // Press and release take a frame each, and the choice is made on release, so selected is read
    // after the second.
    editorFrame();
    io.MouseDown[0] = false;
    editorFrame();
    EXPECT_TRUE(selected);
    EXPECT_FALSE(window.selectionPending) << "applied by the window in the same frame";
    EXPECT_EQ(window.selectedPair, 0u);
    EXPECT_EQ(window.selectedProjection, 1u);
    EXPECT_EQ(window.selectedCall, 0u);
    EXPECT_EQ(window.selectedLoadOperation, -1);
    EXPECT_EQ(window.selectedTile, -1);
    editorFrame();
    EXPECT_FALSE(selected);
    EXPECT_TRUE(window.popupCalls.empty()) << "the choice closed the popup";
}

TEST_F(DebuggerWindowTest, FreeCameraTakesItsPlanesAndFieldOfViewFromTheProjection) {
    // A row-vector perspective with a 1-radian field of view, near plane 2 and far plane 500.
    const float n = 2.0f, f = 500.0f, cot = 1.0f / std::tan(0.5f);
    hlsl::float4x4 projection;
    projection.r[0] = {cot / 1.333f, 0, 0, 0};
    projection.r[1] = {0, cot, 0, 0};
    // With n = 2 and f = 500 the third entry is about -1.00803, and the one below it about
    // -4.01606. Dividing the second by the first minus 1 gives back 2, and by the first plus 1
    // gives 500.
    projection.r[2] = {0, 0, (n + f) / (n - f), -1};
    projection.r[3] = {0, 0, 2 * n * f / (n - f), 0};
    hlsl::float4x4 view = hlsl::float4x4::identity();
    view.r[3] = {10, -4, 3, 1};
    workload.drawData.viewTransforms = {view};
    workload.drawData.projTransforms = {projection};

    window.enableFreeCamera(workload, 0, 0);
    EXPECT_EQ(window.camera.enabled, 1);
    EXPECT_NEAR(window.camera.nearPlane, 2.0f, 1e-3f);
    // The divisor for the far plane is only about -0.008, so float rounding weighs far more than
    // for the near plane and the tolerance is wider.
    EXPECT_NEAR(window.camera.farPlane, 500.0f, 0.5f);
    EXPECT_NEAR(window.camera.fieldOfView, 1.0f, 1e-5f);
    EXPECT_EQ(window.camera.viewMatrix, view);
    EXPECT_EQ(window.camera.projMatrix, projection);
    EXPECT_NEAR(window.camera.invViewMatrix.r[3].x, -10.0f, 1e-5f);
    EXPECT_NEAR(window.camera.invViewMatrix.r[3].y, 4.0f, 1e-5f);

    // A projection without matrices enables the camera with the matrices it had.
    window.camera.enabled = 0;
    window.enableFreeCamera(workload, 0, 1);
    // The lists hold one matrix each, so index 9 finds none, and the camera keeps those it took
    // before while still being enabled.
    workload.fbPairs[0].projections[1].transformIndex = 9;
    window.enableFreeCamera(workload, 0, 1);
    EXPECT_EQ(window.camera.enabled, 1);
    EXPECT_EQ(window.camera.projMatrix, projection);
}

TEST_F(DebuggerWindowTest, DrawCallModKeyKeepsTheFirstEightNonZeroHashes) {
    workload.drawData.callTiles.resize(10);
    for (uint32_t i = 0; i < 10; i++) workload.drawData.callTiles[i].textureHash = 0x2000 + i;
    workload.drawData.callTiles[3].textureHash = 0;
    workload.drawData.callTiles[5].fromFramebuffer = 1;  // a tile copy keeps its hash
    DrawCall call;
    call.tileIndex = 0;
    call.tileCount = 10;
    call.combineL = 0x11;
    call.combineH = 0x22;
    call.otherModeL = 0x33;
    call.otherModeH = 0x44;
    call.geometryMode = 0x55;
    const DrawCallKey made = drawCallModKey(workload, call);
    // Slots follow tile positions: tile 3's zero hash leaves slot 3 at zero, tile 4 still goes to
    // slot 4, and tiles 8 and 9 no longer fit.
    const uint64_t expected[8] = {0x2000, 0x2001, 0x2002, 0, 0x2004, 0x2005, 0x2006, 0x2007};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(made.tmemHashes)));
    EXPECT_EQ(made.combineL, 0x11u);
    EXPECT_EQ(made.combineH, 0x22u);
    EXPECT_EQ(made.otherModeL, 0x33u);
    EXPECT_EQ(made.otherModeH, 0x44u);
    EXPECT_EQ(made.geometryMode, 0x55u);
}

TEST(DebuggerRectangleLines, TexelStepsArePrintedSigned) {
    DrawCall call;
    call.rect = FixedRect(4, 8, 1282, 962);
    // Steps are signed 16-bit values in units of 1/1024: 0xFC00 is -1024, where an unsigned
    // reading would print 64512.
    call.rectDsdx = 0xFC00;  // -1.0
    call.rectDtdy = 0x0200;  // 0.5
    EXPECT_EQ(rectangleLines(call), (std::vector<std::string>{"Rect: 4 8 1282 962 (1.00 2.00 320.50 240.50)",
                                                              "Dsdx: -1024 (-1.000000)", "Dtdy: 512 (0.500000)"}));
}

class DumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The backend is shared beyond this fixture, so the one replaced is kept and put back in
        // TearDown.
        previous = vantorelium::set_file_dialog_backend(dialogs);
        directory = std::filesystem::temp_directory_path() / ("dravix-dumps-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override {
        vantorelium::set_file_dialog_backend(previous);
        std::filesystem::remove_all(directory);
    }
    static std::string contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::shared_ptr<ScriptedSave> dialogs = std::make_shared<ScriptedSave>();
    std::shared_ptr<vantorelium::FileDialogBackend> previous;
    std::filesystem::path directory;
    FakeServices services;
};

TEST_F(DumpTest, TmemBytesGoToTheChosenFileAndNothingElseIsWritten) {
    dialogs->answer = directory / "tmem.bin";
    EXPECT_TRUE(dumpTextureTmem(services, 0xABCD, 7));
    EXPECT_EQ(dialogs->filterCount, 1u);
    // The explicit length is needed: the data begins with a zero byte, at which a string built
    // from the literal alone would end empty.
    EXPECT_EQ(contents(directory / "tmem.bin"), std::string("\x00\xFF\x10\x0A\x0D", 5)) << "bytes as stored";

    // A hash the cache no longer holds asks nothing; a cancelled dialog writes nothing.
    EXPECT_FALSE(dumpTextureTmem(services, 0x1234, 7));
    // Still 1: the lookup fails before a dialog is asked for, whereas the cancelled dialog below
    // is counted.
    EXPECT_EQ(dialogs->saves, 1);
    dialogs->answer.reset();
    EXPECT_FALSE(dumpTextureTmem(services, 0xABCD, 7));
    EXPECT_EQ(dialogs->saves, 2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 1);
}

TEST_F(DumpTest, ShaderSourcesGoToTheChosenFile) {
    const ShaderKey key{0x00FC1A04, 0xFF17FFFF, 0x00552078, 0x00000000, 0};
    const auto [vertexText, pixelText] = glimra::generateRasterShaderSource(key);
    dialogs->answer = directory / "pixel.hlsl";
    EXPECT_TRUE(dumpShaderSource(key, true));
    EXPECT_EQ(contents(directory / "pixel.hlsl"), pixelText);
    dialogs->answer = directory / "vertex.hlsl";
    EXPECT_TRUE(dumpShaderSource(key, false));
    EXPECT_EQ(contents(directory / "vertex.hlsl"), vertexText);
}

TEST_F(DumpTest, AFileThatCannotBeOpenedIsNamedOnStandardError) {
    // The parent directory does not exist and is not created, so opening fails. The report must be
    // a single line that holds the full path.
    const std::filesystem::path path = directory / "missing" / "tmem.bin";
    dialogs->answer = path;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dumpTextureTmem(services, 0xABCD, 7));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(path.string()), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(DumpTest, AFileThatCannotBeWrittenIsNamedOnStandardError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const char data[] = "text";
    testing::internal::CaptureStderr();
    // /dev/full can be opened but refuses data with a no-space error, so success must be judged
    // after the write and not at opening.
    EXPECT_FALSE(writeDumpFile("/dev/full", data, sizeof(data), false));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/dev/full"), std::string::npos) << err;
}

}  // namespace
}  // namespace dravix

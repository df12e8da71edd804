// The game's renderer context over the real renderer application, on an SDL window of a virtual
// X server and the software Vulkan device: it becomes ready, reports its device, runs a graphics
// task and a screen update and shuts down. Without a Vulkan driver it fails set-up at once with
// its diagnostics; a per-user folder that cannot be made ends the run with 74. Every run keeps its
// files in a temporary $XDG_DATA_HOME.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/data_folder.h"
#include "common/tests/rom_fixtures.h"
#include "frontend/diagnostics_log.h"
#include "frontend/options.h"
#include "port/dravix_application.h"
#include "port/game_render_context.h"
#include "render/core/app/application.h"
#include "render/core/shared_queue_resources.h"
#include "runtime/events.h"
#include "runtime/guest_memory.h"
#include "runtime/testing/child_process.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::TempFolder;

constexpr char kSoftwareDriver[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr char kChildSwitch[] = "VANTORELIUM_REAL_RENDERER_CHILD";

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of `text` that hold `needle`.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
    std::vector<std::string> out;
    for (const std::string& line : testkit::split_lines(text)) {
        if (line.find(needle) != std::string::npos) out.push_back(line);
    }
    return out;
}

// Everything a context needs around it: the data folder, the diagnostics log, the console image
// and a window made for Vulkan, as start-up makes them.
class RendererHost {
public:
    // Without Vulkan SDL cannot make a window for it: `vulkan_window` false makes a plain one.
    explicit RendererHost(const char* run, bool vulkan_window = true) : rdram_(kGuestImageSize) {
        setenv("XDG_DATA_HOME", (folder_ / "share").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        std::string error;
        log_path_ = folder_ / "diagnostics" / "run.jsonl";
        opened_ = diagnostics_log().open(log_path_, run, "test-build", std::string(64, '0'), Settings{}, error);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        window_ = SDL_CreateWindow("Vantorelium", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                                   vulkan_window ? SDL_WINDOW_VULKAN : 0);
    }
    ~RendererHost() {
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    bool ready() const { return opened_ && window_ != nullptr; }
    WindowHandle window() const { return WindowHandle{window_, 0}; }
    uint8_t* rdram() { return rdram_.data(); }
    std::string diagnostics() const { return read_text(log_path_); }
    fs::path user_folder() const { return folder_ / "share" / "vantorelium-m1"; }

private:
    TempFolder folder_;
    fs::path log_path_;
    bool opened_ = false;
    std::vector<uint8_t> rdram_;
    SDL_Window* window_ = nullptr;
};

// Runs one case of this program in a fresh process (the Vulkan loader and SDL start clean there).
testkit::ChildResult run_case(const std::string& name, std::vector<std::string> env) {
    env.push_back(std::string(kChildSwitch) + "=1");
    return testkit::run_program("/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=RealRendererCase.DISABLED_" + name},
                                env);
}

TEST(RealRenderer, ReadyOnTheWindowRunsATaskPresentsAndShutsDown) {
    setenv("VK_ICD_FILENAMES", kSoftwareDriver, 1);
    setenv("VK_DRIVER_FILES", kSoftwareDriver, 1);
    RendererHost host("real-1");
    ASSERT_TRUE(host.ready()) << SDL_GetError();

    testing::internal::CaptureStdout();
    std::unique_ptr<RendererContext> context = make_game_render_context(host.rdram(), host.window(), true);
    ASSERT_TRUE(context->is_ready());
    EXPECT_EQ(context->setup_status(), 0);
    EXPECT_EQ(context->active_graphics_api(), 2);
    // Developer runs get the inspector on F1.
    dravix::Application* core = core_application(*static_cast<Context*>(context.get())->application());
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(core->inspectorFactory != nullptr);
    EXPECT_EQ(core->hostBindings.rdramSize, kGuestImageSize);
    EXPECT_EQ(core->userConfig.graphicsAPI, dravix::UserConfiguration::GraphicsAPI::Vulkan);
    EXPECT_EQ(core->userConfig.displayBuffering, 1);
    EXPECT_FALSE(core->userConfig.developerMode);

    // A configuration push reaches the renderer's record and the queues' copy of it.
    GraphicsConfig before = current_graphics_config();
    GraphicsConfig after = before;
    after.resolution_mode = 2;
    after.aspect_mode = 2;
    after.refresh_mode = 2;
    after.manual_refresh_rate = 120;
    after.option10 = 2;
    ASSERT_TRUE(context->apply_graphics_config(before, after));
    EXPECT_EQ(core->userConfig.aspectRatio, dravix::UserConfiguration::AspectRatio::Manual);
    EXPECT_EQ(core->userConfig.extAspectTarget, 16.0 / 9.0);
    EXPECT_EQ(core->userConfig.refreshRate, dravix::UserConfiguration::RefreshRate::Manual);
    EXPECT_EQ(core->userConfig.downsampleMultiplier, 2);
    {
        std::lock_guard<std::mutex> lock(core->sharedResources->mutex);
        EXPECT_EQ(core->sharedResources->userConfig.refreshRateTarget, 120);
        EXPECT_EQ(core->sharedResources->userConfig.resolution, dravix::UserConfiguration::Resolution::WindowIntegerScale);
    }
    // A filter change from the graphics page applies at the next task.
    queue_filter_change(0, false);

    // A task of an unknown microcode: the renderer refuses its lists, the context still runs its
    // steps around the hand-over. Then one screen update of a 320-wide 16-bit frame.
    OSTask task{};
    task.type = kTaskTypeGraphics;
    task.ucode = 0x80100000;
    task.ucode_data = 0x80101000;
    task.data_ptr = 0x80200000;
    task.data_size = 8;
    context->submit_display_list(task);
    EXPECT_EQ(core->userConfig.filtering, dravix::UserConfiguration::Filtering::Nearest);
    EXPECT_FALSE(core->userConfig.threePointFiltering);
    uint32_t* vi = vi_register_mirror();
    vi[0] = 0x3302;      // STATUS: 16-bit colour
    vi[1] = 0x300000;    // ORIGIN
    vi[2] = 320;         // WIDTH
    vi[12] = 0x200;      // X_SCALE
    vi[13] = 0x400;      // Y_SCALE
    context->present_frame();
    EXPECT_GE(context->display_refresh_rate(), 0);
    context->shut_down();
    context.reset();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(lines_with(out, "dravix_device_ready"),
              std::vector<std::string>{"{\"event\":\"dravix_device_ready\",\"run_id\":\"" + run_id() + "\",\"api\":\"vulkan\"}"})
        << out;
    EXPECT_EQ(lines_with(out, "dravix_effective_filters").size(), 1u) << out;
    EXPECT_EQ(lines_with(out, "pc_filters_applied"),
              std::vector<std::string>{"{\"event\":\"pc_filters_applied\",\"filter\":0,\"three_point\":false}"})
        << out;
    EXPECT_EQ(lines_with(out, "\"event\":\"dravix_memory_mode\"").size(), 1u) << out;
    EXPECT_EQ(lines_with(out, "{\"event\":\"dravix_display_list\"").size(), 1u) << out;
    EXPECT_EQ(lines_with(out, "{\"event\":\"dravix_present\"").size(), 1u) << out;

    const std::vector<std::string> gpu = lines_with(host.diagnostics(), "\"gpu_ready\"");
    ASSERT_EQ(gpu.size(), 1u) << host.diagnostics();
    EXPECT_NE(gpu[0].find("llvmpipe"), std::string::npos) << gpu[0];
    EXPECT_TRUE(fs::is_directory(host.user_folder()));
}

TEST(RealRenderer, WithoutAVulkanDriverSetupFailsAtOnceWithItsDiagnostics) {
    TempFolder nowhere;
    const std::string missing = (nowhere / "no_driver.json").string();
    const auto started = std::chrono::steady_clock::now();
    const testkit::ChildResult r =
        run_case("NoDriver", {"VK_ICD_FILENAMES=" + missing, "VK_DRIVER_FILES=" + missing, "VK_INSTANCE_LAYERS="});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(r.err.find("Unable to initialize graphics API.\n") != std::string::npos ||
                r.err.find("Unable to find compatible graphics device.\n") != std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("dravix_device_ready"), std::string::npos) << r.out;
}

TEST(RealRenderer, AUserFolderThatCannotBeMadeEndsTheRunWith74) {
    TempFolder folder;
    std::ofstream(folder / "file") << "not a folder";
    const std::string data_home = (folder / "file").string();
    const testkit::ChildResult r = testkit::run_in_child([&] {
        setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        std::vector<uint8_t> rdram(kGuestImageSize);
        (void)make_game_render_context(rdram.data(), WindowHandle{}, false);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 74) << r.err;
    EXPECT_EQ(r.err, "{\"event\":\"fatal_dravix_user_folder\",\"folder\":\"" + data_home +
                         "/vantorelium-m1\",\"error\":\"Not a directory\"}\n");
}

// Run only as a child of the case above it.
TEST(RealRendererCase, DISABLED_NoDriver) {
    if (std::getenv(kChildSwitch) == nullptr) GTEST_SKIP();
    RendererHost host("real-2", false);
    ASSERT_TRUE(host.ready()) << SDL_GetError();
    std::unique_ptr<RendererContext> context = make_game_render_context(host.rdram(), host.window(), false);
    EXPECT_FALSE(context->is_ready());
    EXPECT_GE(context->setup_status(), 2);
    EXPECT_LE(context->setup_status(), 4);
    context.reset();
    const std::string diagnostics = host.diagnostics();
    EXPECT_EQ(lines_with(diagnostics, "dravix_setup_failed").size(), 1u) << diagnostics;
    EXPECT_TRUE(lines_with(diagnostics, "gpu_ready").empty()) << diagnostics;
}

}  // namespace
}  // namespace vantorelium

// The application on the software Vulkan device in a real window (run under a virtual X server):
// the latency of a present, from the screen update to the return of that slot's present, and a
// whole frame of a busy list (walk, full sync, workload render, present) with the workload
// thread's CPU time reported apart. Without a display the benchmarks report an error and end.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>

#include "render/core/app/application.h"
#include "render/core/present_queue.h"
#include "render/dlist/interpreter.h"
#include "render/dlist/rdp.h"
#include "render/dlist/rsp.h"
#include "render/dlist/state.h"
#include "render/core/tests/visible_picture.h"
#include "render/dlist/tests/dlist_test_kit.h"

namespace dravix {
namespace {

using namespace testkit;

// The game draws into one of two framebuffers while the VI shows the other, and flips at the
// next interrupt.
constexpr uint32_t kColorImages[2] = {0x400000, 0x440000};
constexpr uint32_t kColorImage = kColorImages[0];

// CPU time of the threads of this process with the given name, in nanoseconds; -1 when none.
int64_t threadCpuTime(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int64_t result = -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        const pid_t tid = pid_t(std::atoi(entry->d_name));
        // The per-thread scheduler clock of a thread id (the kernel's CPUCLOCK_SCHED encoding).
        const clockid_t clock = clockid_t((~unsigned(tid) << 3) | 6u);
        timespec ts{};
        if (clock_gettime(clock, &ts) == 0) result = std::max<int64_t>(result, 0) + int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    closedir(tasks);
    return result;
}

// One application over a guest image that holds the synthetic microcode, showing a 320 x 240
// 16-bit picture.
class Presenting {
public:
    // `filtering`: the presentation filter the picture is drawn into the window with.
    bool start(std::string& error,
               UserConfiguration::Filtering filtering = UserConfiguration::Filtering::AntiAliasedPixelScaling) {
        setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
        setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
        // A real X window: SDL otherwise falls back to its offscreen driver when its X probe fails,
        // and that driver has no Vulkan.
        setenv("SDL_VIDEODRIVER", "x11", 0);
        if (std::getenv("DISPLAY") == nullptr) {
            error = "no display: run under xvfb-run";
            return false;
        }
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            error = std::string("no video: ") + SDL_GetError();
            return false;
        }
        sdl = true;
        for (uint32_t i = 0; i < 0x1408; ++i) image.putByte(Harness::kText + i, uint8_t(i * 7 + 1));
        for (uint32_t i = 0; i < 0x800; ++i) image.putByte(Harness::kData + i, uint8_t(i * 13 + 5));
        HostBindings bindings = picture.bind(image.data(), image.size());
        app = std::make_unique<Application>(bindings, ApplicationSettings{});
        app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        app->userConfig.resolution = UserConfiguration::Resolution::Original;
        app->userConfig.filtering = filtering;
        if (app->setup(0) != SetupStatus::Ok) {
            error = "setup failed";
            return false;
        }
        app->interpreter->gbiManager = GBIManager({segmentFor(image, Harness::kText, 0x1408, {0})},
                                                  {segmentFor(image, Harness::kData, 0x800, {0})});
        app->state->rdp->setGBI(app->interpreter->gbiManager.getRDPGBI());
        return true;
    }
    ~Presenting() {
        if (app) app->end();
        app.reset();
        if (sdl) SDL_Quit();
    }
    // The walk of a list at Harness::kList, as the game's graphics task runs it.
    void walk() {
        app->state->rsp->reset();
        app->interpreter->loadUCodeGBI(Harness::kText, Harness::kData, true);
        app->processDisplayLists(image.data(), Harness::kList, 0, true);
    }
    // The VI shows the 320 x 240 picture at `address`.
    void show(uint32_t address) { picture.vi[1] = address + 320 * 2; }
    // Waits until the workload of the last walk has been rendered, as the present of it will.
    void waitForWorkload() { app->workloadQueue->waitForWorkloadId(app->state->lastWorkloadId); }
    // The screen update, until its slot was presented or skipped.
    void present() {
        app->updateScreen();
        app->presentQueue->waitForPresentId(app->state->lastPresentId);
    }
    // The screen update, until the present call of its slot returned: the present thread holds its
    // present lock from taking the slot until then, and publishes the slot's id while holding it.
    void presentToReturn() {
        present();
        app->presentQueue->waitForIdle();
    }
    uint64_t framesDrawn() const { return app->presentQueue->framesDrawn.load(); }

    GuestImage image;
    VisiblePicture picture{kColorImage};
    std::unique_ptr<Application> app;
    bool sdl = false;
};

// A one-fill frame into `address`.
std::vector<Command> fillFrame(uint32_t address) {
    return {enc::setColorImage(0, 2, 320, address), enc::setScissor(0, 0, 0, 320 * 4, 240 * 4),
            enc::setOtherMode(0x382C30, 0), enc::setFillColor(0xF801F801u), enc::fillRectangle(0, 0, 319 * 4, 239 * 4),
            enc::fullSync(), enc::endDisplayList()};
}

// Each iteration times one screen update, from `updateScreen` to the return of the present of its
// slot; the walk and the render of the frame happen before, untimed. `cpuWrite` changes a pixel
// of the shown framebuffer in memory as well, so the update also carries the changes to upload.
void presentLatency(benchmark::State& bench, bool cpuWrite, UserConfiguration::Filtering filtering) {
    Presenting p;
    std::string error;
    if (!p.start(error, filtering)) {
        bench.SkipWithError(error.c_str());
        return;
    }
    uint32_t back = 0;
    uint8_t stamp = 0;
    uint64_t drawn = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        back = cpuWrite ? 0 : back ^ 1;
        p.image.putCommands(Harness::kList, fillFrame(kColorImages[back]));
        p.walk();
        p.waitForWorkload();
        p.app->presentQueue->waitForIdle();
        p.show(kColorImages[back]);
        if (cpuWrite) p.image.putByte(kColorImages[back], ++stamp);
        const uint64_t before = p.app->state->lastPresentId;
        const uint64_t drawnBefore = p.framesDrawn();
        bench.ResumeTiming();
        p.presentToReturn();
        if (p.app->state->lastPresentId == before) {
            bench.SkipWithError("the update presented nothing");
            break;
        }
        drawn += p.framesDrawn() - drawnBefore;
    }
    if (bench.iterations() > 0) bench.counters["frames_drawn"] = double(drawn) / double(bench.iterations());
}

// The usual update: the VI flips to the framebuffer the frame was drawn into. The argument is the
// presentation filter (0 nearest, 1 linear, 2 anti-aliased pixel scaling, the default): the
// picture's draw into the window costs the most on a software device.
void BM_PresentLatency(benchmark::State& bench) {
    presentLatency(bench, false, UserConfiguration::Filtering(bench.range(0)));
}
BENCHMARK(BM_PresentLatency)->ArgName("filter")->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The update after the CPU wrote into the shown framebuffer.
void BM_PresentLatencyAfterCpuWrite(benchmark::State& bench) {
    presentLatency(bench, true, UserConfiguration::Filtering::AntiAliasedPixelScaling);
}
BENCHMARK(BM_PresentLatencyAfterCpuWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frame after frame: the busy list is walked into the back framebuffer, rendered, and the VI flips
// to it; a frame ends when its slot was presented (the present call itself overlaps the next walk).
void BM_WholeFrame(benchmark::State& bench) {
    Presenting p;
    std::string error;
    if (!p.start(error)) {
        bench.SkipWithError(error.c_str());
        return;
    }
    std::vector<Command> list = syntheticFrame(p.image);
    list.insert(list.end() - 1, enc::fullSync());
    uint32_t back = 0;
    auto frame = [&] {
        back ^= 1;
        list.front() = enc::setColorImage(0, 2, 320, kColorImages[back]);
        p.image.putCommands(Harness::kList, list);
        p.walk();
        p.show(kColorImages[back]);
        p.present();
    };
    // Two frames first: the threads are named, the pipelines built and both framebuffers known.
    frame();
    frame();
    p.app->presentQueue->waitForIdle();
    const int64_t workloadStart = threadCpuTime("Dravix Workload");
    const uint64_t drawnStart = p.framesDrawn();
    for (auto _ : bench) frame();
    p.app->presentQueue->waitForIdle();
    const int64_t workloadEnd = threadCpuTime("Dravix Workload");
    if (bench.iterations() > 0) {
        if (workloadStart >= 0 && workloadEnd >= workloadStart) {
            bench.counters["workload_cpu_ms"] = double(workloadEnd - workloadStart) / 1e6 / double(bench.iterations());
        }
        bench.counters["frames_drawn"] = double(p.framesDrawn() - drawnStart) / double(bench.iterations());
    }
}
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dravix
BENCHMARK_MAIN();

// Start-up of the game to its first presented frame, beside a bare program that opens an SDL
// window, makes a Vulkan device and swap chain on it and presents one image: both are started as
// child processes in turn within each iteration, under the same virtual display and the software
// Vulkan device, and stopped (killed) at the line that says their first image was presented.
//
// Per program: the wall time from the start of the process to that line, the processor time of all
// its threads (ended ones too, from the kernel's process clock as the line arrives) and its peak
// resident memory at that moment. For the game also the time and resident memory at each start-up
// event line on the way, which is where its start-up goes by step. The game runs the synthetic
// cartridge image from its ROM cache, which a first, untimed run fills.
//
//   startup_benchmark [Google Benchmark flags]     (under xvfb-run)
//   startup_benchmark --present-one-image          (the anchor program itself)
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_vulkan.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/tests/rom_fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kSoftwareDriver[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr char kAnchorLine[] = "{\"event\":\"anchor_present\"}";
constexpr char kGamePresentLine[] = "{\"event\":\"dravix_present\"";

// ---- the anchor: one image presented in a bare window ----------------------------------------

int present_one_image() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 2;
    SDL_Window* window = SDL_CreateWindow("anchor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1280, 720,
                                          SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    if (window == nullptr) return 3;
    unsigned extension_count = 0;
    SDL_Vulkan_GetInstanceExtensions(window, &extension_count, nullptr);
    std::vector<const char*> extensions(extension_count);
    SDL_Vulkan_GetInstanceExtensions(window, &extension_count, extensions.data());
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instance_info{};
    instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instance_info.pApplicationInfo = &app;
    instance_info.enabledExtensionCount = extension_count;
    instance_info.ppEnabledExtensionNames = extensions.data();
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&instance_info, nullptr, &instance) != VK_SUCCESS) return 4;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (!SDL_Vulkan_CreateSurface(window, instance, &surface)) return 5;
    uint32_t device_count = 0;
    vkEnumeratePhysicalDevices(instance, &device_count, nullptr);
    std::vector<VkPhysicalDevice> devices(device_count);
    vkEnumeratePhysicalDevices(instance, &device_count, devices.data());
    if (devices.empty()) return 6;
    VkPhysicalDevice gpu = devices[0];
    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(gpu, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(gpu, &family_count, families.data());
    uint32_t family = UINT32_MAX;
    for (uint32_t i = 0; i < family_count && family == UINT32_MAX; ++i) {
        VkBool32 present = VK_FALSE;
        vkGetPhysicalDeviceSurfaceSupportKHR(gpu, i, surface, &present);
        if (present && (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) family = i;
    }
    if (family == UINT32_MAX) return 7;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    const char* device_extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo device_info{};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    device_info.enabledExtensionCount = 1;
    device_info.ppEnabledExtensionNames = device_extensions;
    VkDevice device = VK_NULL_HANDLE;
    if (vkCreateDevice(gpu, &device_info, nullptr, &device) != VK_SUCCESS) return 8;
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, family, 0, &queue);

    VkSurfaceCapabilitiesKHR caps{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface, &caps);
    uint32_t format_count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &format_count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(format_count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &format_count, formats.data());
    if (formats.empty()) return 9;
    VkSwapchainCreateInfoKHR swap_info{};
    swap_info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    swap_info.surface = surface;
    swap_info.minImageCount = std::max(2u, caps.minImageCount);
    if (caps.maxImageCount != 0) swap_info.minImageCount = std::min(swap_info.minImageCount, caps.maxImageCount);
    swap_info.imageFormat = formats[0].format;
    swap_info.imageColorSpace = formats[0].colorSpace;
    swap_info.imageExtent = caps.currentExtent.width != UINT32_MAX ? caps.currentExtent : VkExtent2D{1280, 720};
    swap_info.imageArrayLayers = 1;
    swap_info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    swap_info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    swap_info.preTransform = caps.currentTransform;
    swap_info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    swap_info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    swap_info.clipped = VK_TRUE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    if (vkCreateSwapchainKHR(device, &swap_info, nullptr, &swapchain) != VK_SUCCESS) return 10;
    uint32_t image_count = 0;
    vkGetSwapchainImagesKHR(device, swapchain, &image_count, nullptr);
    std::vector<VkImage> images(image_count);
    vkGetSwapchainImagesKHR(device, swapchain, &image_count, images.data());

    VkSemaphoreCreateInfo semaphore_info{};

    semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore acquired = VK_NULL_HANDLE;
    VkSemaphore rendered = VK_NULL_HANDLE;
    vkCreateSemaphore(device, &semaphore_info, nullptr, &acquired);
    vkCreateSemaphore(device, &semaphore_info, nullptr, &rendered);
    uint32_t index = 0;
    if (vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &index) != VK_SUCCESS) return 11;

    // One clear of the image, then the image to the presentation layout.
    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.queueFamilyIndex = family;
    VkCommandPool pool = VK_NULL_HANDLE;
    vkCreateCommandPool(device, &pool_info, nullptr, &pool);
    VkCommandBufferAllocateInfo alloc_info{};
    alloc_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc_info.commandPool = pool;
    alloc_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc_info.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(device, &alloc_info, &commands);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    vkBeginCommandBuffer(commands, &begin);
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = images[index];
    barrier.subresourceRange = range;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    const VkClearColorValue color{{0.1f, 0.2f, 0.3f, 1.0f}};
    vkCmdClearColorImage(commands, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1, &range);
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = 0;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &barrier);
    vkEndCommandBuffer(commands);
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &rendered;
    if (vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE) != VK_SUCCESS) return 12;
    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &rendered;
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain;
    present.pImageIndices = &index;
    if (vkQueuePresentKHR(queue, &present) != VK_SUCCESS) return 13;
    std::printf("%s\n", kAnchorLine);
    std::fflush(stdout);
    // Stopped by the benchmark, as the game is.
    for (;;) pause();
}

// ---- the benchmark ---------------------------------------------------------------------------

// Resident memory of a process in MiB from /proc/<pid>/status ("VmRSS" or "VmHWM"); -1 when gone.
double resident_mib(pid_t pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
    }
    return -1;
}

// Processor time of each thread of a process by thread name, in ms (from /proc, in clock ticks).
std::map<std::string, double> thread_cpu_ms(pid_t pid) {
    std::map<std::string, double> result;
    const double tick_ms = 1000.0 / double(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = text.substr(open + 1, close - open - 1);
        // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < text.size()) {
            const size_t space = text.find(' ', at);
            fields.push_back(text.substr(at, space == std::string::npos ? std::string::npos : space - at));
            if (space == std::string::npos) break;
            at = space + 1;
        }
        if (fields.size() < 13) continue;
        result[name] += (std::stod(fields[11]) + std::stod(fields[12])) * tick_ms;
    }
    return result;
}

// Processor time of the whole process so far in ms (all its threads, ended ones too), from the
// kernel's process clock: to the nanosecond, where /proc's figures come in 10 ms clock ticks.
double process_cpu_ms(pid_t pid) {
    clockid_t clock = 0;
    timespec now{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) return -1;
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

struct Step {
    double ms = 0;
    double resident_mib = 0;
    double cpu_ms = 0;
};

struct Run {
    std::map<std::string, double> threads;
    bool ok = false;
    double wall_ms = 0;
    double cpu_ms = 0;
    double peak_mib = 0;
    // The game's event lines on the way, each at its first appearance.
    std::map<std::string, Step> steps;
};

std::string event_of(const std::string& line) {
    const std::string prefix = "{\"event\":\"";
    if (line.rfind(prefix, 0) != 0) return {};
    return line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
}

// Starts `argv` with `env` added, reads its standard output until a line starting with `until`,
// then kills it and takes its processor time and peak memory.
Run run_until(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& until) {
    Run run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    pid_t child = -1;
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawn(&child, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    std::string pending;
    char buffer[4096];
    bool found = false;
    // A program that never gets there is given up after a minute.
    const Clock::time_point give_up = start + std::chrono::seconds(60);
    while (!found) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
        pollfd ready{out[0], POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        size_t newline;
        while (!found && (newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            const std::string name = event_of(line);
            if (!name.empty() && run.steps.count(name) == 0) {
                run.steps[name] = Step{ms, resident_mib(child, "VmRSS"), process_cpu_ms(child)};
            }
            if (line.rfind(until, 0) == 0) {
                found = true;
                run.wall_ms = ms;
                run.peak_mib = resident_mib(child, "VmHWM");
                run.threads = thread_cpu_ms(child);
                // At the line, not after the kill: the game goes on working past its first frame.
                run.cpu_ms = process_cpu_ms(child);
            }
        }
    }
    kill(child, SIGKILL);
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return run;
    if (run.cpu_ms < 0) {
        run.cpu_ms = (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1000.0 +
                     (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1000.0;
    }
    run.ok = found;
    return run;
}

struct Setup {
    vantorelium::testkit::TempFolder folder;
    std::vector<std::string> env;
    bool ready = false;
    Setup() {
        env = {"VANTORELIUM_DATA_DIR=" + (folder / "data").string(), "XDG_DATA_HOME=" + (folder / "share").string(),
               "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", std::string("VK_ICD_FILENAMES=") + kSoftwareDriver,
               std::string("VK_DRIVER_FILES=") + kSoftwareDriver};
        // The first run takes the image from the command line and fills the ROM cache.
        ready = run_until({VANTORELIUM_CARTRIDGE_FIXTURE_GAME, "--windowed", VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE}, env,
                          kGamePresentLine)
                    .ok;
    }
};

void BM_StartToFirstPresent(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    static Setup setup;
    if (!setup.ready) {
        state.SkipWithError("the game's first run did not present a frame");
        return;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<Run> games;
    std::vector<Run> anchors;
    for (auto _ : state) {
        const Run anchor = run_until({self, "--present-one-image"}, setup.env, kAnchorLine);
        const Run game = run_until({VANTORELIUM_CARTRIDGE_FIXTURE_GAME, "--windowed"}, setup.env, kGamePresentLine);
        if (!anchor.ok || !game.ok) {
            state.SkipWithError(!anchor.ok ? "the bare window presented nothing" : "the game presented no frame");
            return;
        }
        anchors.push_back(anchor);
        games.push_back(game);
        state.SetIterationTime((anchor.wall_ms + game.wall_ms) / 1000.0);
    }
    // Medians over the iterations.
    const auto median = [](std::vector<Run> runs, double Run::*field) {
        std::sort(runs.begin(), runs.end(), [field](const Run& a, const Run& b) { return a.*field < b.*field; });
        return runs[runs.size() / 2].*field;
    };
    const double game_wall = median(games, &Run::wall_ms);
    const double game_cpu = median(games, &Run::cpu_ms);
    const double game_peak = median(games, &Run::peak_mib);
    const double anchor_wall = median(anchors, &Run::wall_ms);
    const double anchor_cpu = median(anchors, &Run::cpu_ms);
    const double anchor_peak = median(anchors, &Run::peak_mib);
    state.counters["game_wall_ms"] = game_wall;
    state.counters["game_cpu_ms"] = game_cpu;
    state.counters["game_peak_mib"] = game_peak;
    state.counters["bare_wall_ms"] = anchor_wall;
    state.counters["bare_cpu_ms"] = anchor_cpu;
    state.counters["bare_peak_mib"] = anchor_peak;
    state.counters["wall_ratio"] = anchor_wall > 0 ? game_wall / anchor_wall : 0;
    state.counters["cpu_ratio"] = anchor_cpu > 0 ? game_cpu / anchor_cpu : 0;
    state.counters["peak_ratio"] = anchor_peak > 0 ? game_peak / anchor_peak : 0;
    // The game's steps of the median run by wall time.
    std::sort(games.begin(), games.end(), [](const Run& a, const Run& b) { return a.wall_ms < b.wall_ms; });
    const Run& typical = games[games.size() / 2];
    std::vector<std::pair<double, std::string>> order;
    for (const auto& [name, at] : typical.steps) order.emplace_back(at.ms, name);
    std::sort(order.begin(), order.end());
    std::printf("game start-up, the run of median wall time (since start: wall ms, processor ms, resident MiB):\n");
    for (const auto& [ms, name] : order) {
        const Step& step = typical.steps.at(name);
        std::printf("  %8.1f ms %7.1f ms %7.1f MiB  %s\n", ms, step.cpu_ms, step.resident_mib, name.c_str());
    }
    std::printf("its processor time by thread at that moment (ms, in clock ticks):\n");
    for (const auto& [name, ms] : typical.threads) std::printf("  %8.0f ms  %s\n", ms, name.c_str());
}
BENCHMARK(BM_StartToFirstPresent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--present-one-image") == 0) {
        return present_one_image();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

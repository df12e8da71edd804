// What a screen with the synthetic cartridge's models costs a frame: the fixture game runs on the
// image with its models and on the same image with empty scenes and mesh groups (a game built to
// accept that image, from the same libraries), alternately, and on each the main menu and the
// one-player set-up screen are held for a number of frames while the processor time of every
// thread is read from /proc (schedstat). Prints, per run and screen, the guest's threads' time a
// frame, the rest of the process's (the renderer and the software device's rasteriser threads),
// the biggest threads by name, and the process's peak resident memory at the end of the run.
// A measurement, not a test: built on request (target model_frame_cost), never run by CTest.
//
//   model_frame_cost [frames per screen] [runs of each image]
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/tests/rom_fixtures.h"
#include "frontend/tests/game_run.h"
#include "frontend/tests/scenario_guest_cells.h"

namespace fs = std::filesystem;
using vantorelium::scenario::GameRunOptions;
using vantorelium::scenario::GameSession;
using vantorelium::scenario::is_guest_thread;
using vantorelium::scenario::thread_clocks;
using vantorelium::testkit::TempFolder;
using namespace vantorelium::scenario::cells;

namespace {

struct Variant {
    const char* name;
    const char* game;
    const char* image;
};
const Variant kVariants[] = {
    {"models", VANTORELIUM_CARTRIDGE_FIXTURE_GAME, VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE},
    {"no models", VANTORELIUM_FIXTURE_GAME_WITHOUT_MODELS, VANTORELIUM_FIXTURE_IMAGE_WITHOUT_MODELS},
};

// Processor time (ns) of each thread, by id, and the name it had.
struct Sample {
    std::map<int, std::pair<std::string, uint64_t>> threads;
    size_t frames = 0;
};
Sample sample(GameSession& game) {
    Sample s;
    s.frames = game.frames();
    for (const auto& t : thread_clocks(game.pid())) s.threads[t.tid] = {t.name, t.ns};
    return s;
}

long peak_rss_kb(int pid) {
    const std::string status = vantorelium::scenario::read_text("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// The figures of one screen: milliseconds a frame for the guest's threads, the others, and the
// others by name (numbered rasteriser threads counted under one name).
struct Figures {
    double guest = 0, rest = 0, seconds = 0;
    size_t frames = 0;
    std::map<std::string, double> by_name;
};
Figures difference(const Sample& from, const Sample& to) {
    Figures f;
    f.frames = std::max<size_t>(to.frames - from.frames, 1);
    for (const auto& [tid, t] : to.threads) {
        const auto before = from.threads.find(tid);
        const double ms =
            double(t.second - (before == from.threads.end() ? 0 : before->second.second)) / 1e6 / double(f.frames);
        std::string name = t.first;
        while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
        if (is_guest_thread(t.first)) {
            f.guest += ms;
        } else {
            f.rest += ms;
            f.by_name[name] += ms;
        }
    }
    return f;
}
Figures measure(GameSession& game, size_t frames) {
    const auto start_time = std::chrono::steady_clock::now();
    const Sample from = sample(game);
    game.wait_for_frames(from.frames + frames);
    Figures f = difference(from, sample(game));
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
    return f;
}

void print(const char* variant, const char* screen, const Figures& f) {
    std::printf("%-9s %-14s %4zu frames in %5.1f s: guest %6.2f ms/frame, renderer and rest %6.2f ms/frame;", variant,
                screen, f.frames, f.seconds, f.guest, f.rest);
    std::vector<std::pair<double, std::string>> biggest;
    for (const auto& [name, ms] : f.by_name) biggest.push_back({ms, name});
    std::sort(biggest.rbegin(), biggest.rend());
    for (size_t i = 0; i < biggest.size() && i < 5; ++i) {
        if (biggest[i].first >= 0.05) std::printf(" [%s] %.2f", biggest[i].second.c_str(), biggest[i].first);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The processor time of the process so far (start-up, screen changes and the driver's shader
// compiles included), in seconds.
void print_whole_run(const char* variant, const char* what, const Sample& now) {
    const Figures whole = difference(Sample{}, now);
    const double s = double(whole.frames) / 1000.0;
    std::printf("%-9s %-14s %4zu frames: guest %6.1f s, renderer and rest %6.1f s;", variant, what, whole.frames,
                whole.guest * s, whole.rest * s);
    for (const auto& [name, ms] : whole.by_name) {
        if (ms * s >= 0.5) std::printf(" [%s] %.1f", name.c_str(), ms * s);
    }
    std::printf("\n");
}

// The first boot on an erased save, stopped once the save is written (the next boot goes to the
// title and the menu), at the console's own 240 lines, as the scenario programs play.
bool first_boot(const Variant& v, const fs::path& folder) {
    std::string error;
    if (!vantorelium::scenario::write_settings_with_resolution(folder / "data", 1, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    GameRunOptions options;
    options.limit = std::chrono::seconds(300);
    GameSession game(v.game, v.image, folder, options);
    while (!vantorelium::scenario::holds_valid_save(game.data_folder() / "vantorelium-us-rev0.eep")) {
        if (!game.wait_frames(1)) {
            std::fprintf(stderr, "%s: no save written\n%s", v.name, game.result().report().c_str());
            return false;
        }
    }
    game.kill_now();
    return true;
}

bool run(const Variant& v, size_t frames) {
    TempFolder folder;
    if (!first_boot(v, folder.path())) return false;
    GameRunOptions options;
    options.limit = std::chrono::seconds(600);
    // The presenter's frames a second and the window's size, once a second on standard output.
    options.extra_env = {"VANTORELIUM_FRAME_METRICS=1"};
    GameSession game(v.game, v.image, folder.path(), options);
    if (!vantorelium::scenario::reach_main_menu(game) || !game.wait_frames(60)) {
        std::fprintf(stderr, "%s: no main menu\n%s", v.name, game.result().report().c_str());
        return false;
    }
    print_whole_run(v.name, "to the menu", sample(game));
    print(v.name, "main menu", measure(game, frames));
    // SINGLE: the one-player set-up screen, once it takes input and its model has faded in.
    if (!game.press("south", nullptr, [](const auto& g) {
            return g.half(kSetupItem) == 0 && g.half(kTextFade) >= 192 &&
                   static_cast<int32_t>(g.word(kScreenClock)) >= 60;
        }) ||
        !game.wait_frames(60)) {
        std::fprintf(stderr, "%s: no set-up screen\n%s", v.name, game.result().report().c_str());
        return false;
    }
    print(v.name, "set-up screen", measure(game, frames));
    // The whole run so far, start-up and screen changes (the driver's shader compiles) included.
    print_whole_run(v.name, "whole run", sample(game));
    std::printf("%-9s peak resident memory %ld KiB\n", v.name, peak_rss_kb(game.pid()));
    game.kill_now();
    const std::string out = game.result().out;
    const size_t metrics = out.rfind("{\"event\":\"dravix_frame_metrics\"");
    if (metrics != std::string::npos) {
        std::printf("%-9s last %s", v.name, out.substr(metrics, out.find('\n', metrics) - metrics + 1).c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t frames = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2;
    for (int r = 0; r < runs; ++r) {
        for (const Variant& v : kVariants) {
            if (!run(v, frames)) return 1;
        }
    }
    return 0;
}

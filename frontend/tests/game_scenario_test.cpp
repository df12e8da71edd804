// The whole game on the synthetic cartridge image, under a virtual display with SDL's dummy audio
// driver: the built test executable boots, shows its start-up screens and runs its game frames
// through the real renderer on the software Vulkan device. Each run has its own data folder and
// ends when its frames are done (the test stops it) or at a time-out; a run that stops on its own
// prints its last event lines and its fatal line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/tests/rom_fixtures.h"
#include "frontend/tests/game_run.h"
#include "frontend/tests/scenario_guest_cells.h"
#include "runtime/testing/child_process.h"

namespace {

namespace fs = std::filesystem;
using vantorelium::testkit::split_lines;
using vantorelium::testkit::TempFolder;
using vantorelium::scenario::first_frames;
using vantorelium::scenario::GameRun;
using vantorelium::scenario::GameRunOptions;

const char kGame[] = VANTORELIUM_CARTRIDGE_FIXTURE_GAME;
const char kImage[] = VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE;

GameRun run_game(const fs::path& folder, size_t frames, std::chrono::seconds limit) {
    GameRunOptions options;
    options.frames = frames;
    options.limit = limit;
    return vantorelium::scenario::run_game(kGame, kImage, folder, options);
}

// Guest cells the picture cues look at (with the shared ones).
using namespace vantorelium::scenario::cells;
constexpr uint32_t kTitleFade = 0x800E164A;

// Gameplay frames of the idle demonstration. The sanitizer build's renderer takes about 0.4 s of
// processor time per frame on the software device (ten times the plain build's), so there the
// round is watched for fewer frames to keep within the CI time.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kDemoFrames = 120;
#else
constexpr size_t kDemoFrames = 600;
#endif

void save_picture(const vantorelium::scenario::FramePicture& picture, const std::string& file) {
    const std::string path = std::string(VANTORELIUM_SCENARIO_PICTURE_DIR) + "/" + file;
    EXPECT_TRUE(picture.write_png(path)) << path;
    std::printf("%s picture at frame %zu: %zu colours, digest %016llx -> %s\n", picture.name.c_str(), picture.frame,
                picture.colours(), static_cast<unsigned long long>(picture.digest), path.c_str());
    for (const auto& [colour, count] : picture.common_colours(6)) std::printf("  %06x x %zu\n", colour, count);
    const std::string window = std::string(VANTORELIUM_SCENARIO_PICTURE_DIR) + "/window-" + file;
    if (!picture.window_rgb.empty()) {
        EXPECT_TRUE(picture.write_window_png(window)) << window;
    }
}

// One run from boot through the logos, the save check, the title and the main menu into the
// demonstration the menu starts when nobody touches the (virtual, connected) controllers.
TEST(GameScenario, BootsThroughTheMenuIntoItsIdleDemonstration) {
    TempFolder folder;
    GameRunOptions options;
    options.qa_controllers = true;
    options.gameplay_frames = kDemoFrames;
    options.limit = std::chrono::seconds(200);
    options.picture_cues = {
        {"title", [](const auto& g) { return g.half(kStartupDone) == 0 && g.half(kLogosDone) != 0 && g.half(kTitleFade) == 255; }},
        {"menu", [](const auto& g) { return g.half(kStartupDone) != 0 && g.half(kMenuChoice) >= 0 && g.half(kTextFade) >= 192; }},
        // Three moments of the round. Its steps follow retraces, at least one a frame (two to
        // four on the software device), so all three come before the round's last frame.
        {"demo-1", [](const auto& g) { return g.half(kGameMode) == 3 && g.word(kPlaySteps) >= kDemoFrames / 4; }},
        {"demo-2", [](const auto& g) { return g.half(kGameMode) == 3 && g.word(kPlaySteps) >= kDemoFrames / 2; }},
        {"demo-3", [](const auto& g) { return g.half(kGameMode) == 3 && g.word(kPlaySteps) >= 3 * kDemoFrames / 4; }},
    };
    const GameRun run = vantorelium::scenario::run_game(kGame, kImage, folder.path(), options);
    ASSERT_FALSE(run.ended_by_itself) << run.report();
    EXPECT_EQ(run.err.find("{\"event\":\"fatal_"), std::string::npos) << run.report();
    EXPECT_GE(run.gameplay_frames, kDemoFrames) << run.report();
    // Every graphics task is recognised and interpreted, and frames reach the window.
    EXPECT_EQ(run.err.find("Unable to find a matching GBI"), std::string::npos) << run.report();
    EXPECT_NE(run.out.find("{\"event\":\"dravix_frame_metrics\""), std::string::npos) << run.report();

    ASSERT_EQ(run.pictures.size(), 5u) << run.report();
    for (const auto& picture : run.pictures) {
        save_picture(picture, "scenario-" + picture.name + ".png");
        ASSERT_FALSE(picture.rgba.empty()) << picture.name << ": the game's memory could not be read";
        EXPECT_FALSE(picture.window_rgb.empty()) << picture.name << ": the virtual display could not be read";
    }
    // The title and the menu reach the framebuffer in guest memory; the menu shows in the window
    // (the title may come before the first frame is presented).
    EXPECT_FALSE(run.pictures[0].blank()) << "title";
    EXPECT_FALSE(run.pictures[1].blank()) << "menu";
    EXPECT_FALSE(run.pictures[1].window_blank()) << "menu: the window shows nothing";
    // The round shows, in the window or in the framebuffer, at one of the three moments at least:
    // at a given moment either may hold an all-black frame (the fixture's meshes are empty).
    size_t shown = 0;
    for (size_t k : {2u, 3u, 4u}) shown += !(run.pictures[k].blank() && run.pictures[k].window_blank()) ? 1 : 0;
    EXPECT_GE(shown, 1u) << "the round showed nothing";

    std::printf("run: %zu game frames (%zu played) in %.1f s, peak resident %ld KiB\n", run.frames, run.gameplay_frames,
                run.seconds, run.peak_rss_kb);
    std::printf("processor time by thread (s):");
    for (const auto& [name, seconds] : run.thread_cpu) {
        if (seconds >= 0.1) std::printf(" [%s] %.1f", name.c_str(), seconds);
    }
    std::printf("\n");
    for (const auto& line : split_lines(run.out)) {
        if (line.find("dravix_frame_metrics") != std::string::npos) std::printf("  %s\n", line.c_str());
    }
}

// The start-up frames of two runs of the same image agree line by line (the frames before the
// first timing-dependent animation step; the game's clocks follow real retraces, so later frames
// and the pictures depend on the host's speed).
TEST(GameScenario, TheSameImageRunsTheSameWayTwice) {
    constexpr size_t kFrames = 40;
    TempFolder folder;
    const GameRun first = run_game(folder.path() / "first", kFrames, std::chrono::seconds(90));
    const GameRun second = run_game(folder.path() / "second", kFrames, std::chrono::seconds(90));
    ASSERT_GE(first.frames, kFrames) << first.report();
    ASSERT_GE(second.frames, kFrames) << second.report();
    EXPECT_EQ(first_frames(first.trace, kFrames), first_frames(second.trace, kFrames));
    std::printf("two runs of %zu frames: %.1f s and %.1f s\n", kFrames, first.seconds, second.seconds);
}

}  // namespace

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
#include "generated/system_layer/tests/cartridge_image.h"
#include "runtime/testing/child_process.h"

namespace {

namespace fs = std::filesystem;
using vantorelium::testkit::split_lines;
using vantorelium::testkit::TempFolder;
using vantorelium::scenario::first_frames;
using vantorelium::scenario::FramePicture;
using vantorelium::scenario::GameRun;
using vantorelium::scenario::GameRunOptions;

const char kGame[] = VANTORELIUM_CARTRIDGE_FIXTURE_GAME;
const char kImage[] = VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE;

// Guest cells the picture cues look at (with the shared ones).
using namespace vantorelium::scenario::cells;
constexpr uint32_t kTitleFade = 0x800E164A;        // the title pictures' opacity
constexpr uint32_t kTitleModel = 0x800E1670;       // word: the title's first model, 0 once it has run out
constexpr uint32_t kModelTime = 0x24;              // word in a model: its animation time
constexpr uint32_t kMenuListAlpha = 0x800E1240;    // 255 unless the VS list waits for a second controller
constexpr uint32_t kMenuListOpening = 0x800E1218;  // word: a sub-list's opening step, -1 while none runs
constexpr uint32_t kGameTypeChoice = 0x800E1220;   // the open sub-list's entry, -1 at the top level
constexpr uint32_t kTransitionState = 0x800DFF08;  // the screen transition: 1 while it lies behind the screen

// Frames a picture cue must have held before the picture is read: the shown picture is that of a
// frame built a few frames earlier.
constexpr size_t kSettleFrames = 4;

// Gameplay frames of the idle demonstration.
constexpr size_t kDemoFrames = 600;

// Start-up frames compared between two runs: those before the first timing-dependent animation
// step (the game's clocks follow real retraces, so later frames depend on the host's speed).
constexpr size_t kSameFrames = 40;

// A picture texel of the image as the picture read from the framebuffer shows it (0xRRGGBB).
uint32_t rgb_of(uint16_t texel) {
    uint32_t rgb = 0;
    for (int shift : {11, 6, 1}) {
        const uint32_t c = (texel >> shift) & 31;
        rgb = rgb << 8 | (c << 3 | c >> 2);
    }
    return rgb;
}

void save_picture(const FramePicture& picture, const std::string& file) {
    const std::string path = (fs::path(VANTORELIUM_SCENARIO_PICTURE_DIR) / file).string();
    EXPECT_TRUE(picture.write_png(path)) << path;
    std::printf("%s picture at frame %zu: %zu colours, digest %016llx -> %s\n", picture.name.c_str(), picture.frame,
                picture.colours(), static_cast<unsigned long long>(picture.digest), path.c_str());
    for (const auto& [colour, count] : picture.common_colours(6)) std::printf("  %06x x %zu\n", colour, count);
    const std::string window = (fs::path(VANTORELIUM_SCENARIO_PICTURE_DIR) / ("window-" + file)).string();
    if (!picture.window_rgb.empty()) {
        EXPECT_TRUE(picture.write_window_png(window)) << window;
    }
}

// A front-end picture (32 x 32: a 2-pixel frame and a diagonal, white, around a field in the
// fixture's colour of its entry) drawn opaque at (x, y) with the tint `tint`: a good part of its
// frame (268 pixels, diagonal included) in the tinted white, where the screen's own colours are
// dark. Filtering blends some frame pixels into the field.
constexpr size_t kFramePixels = 64;
size_t frame_pixels(const FramePicture& picture, int x, int y, uint16_t tint) {
    return picture.pixels_near(rgb_of(tint), x, y, 32, 32);
}

void expect_picture_frame(const FramePicture& picture, const char* what, int x, int y, uint16_t tint) {
    EXPECT_GE(frame_pixels(picture, x, y, tint), kFramePixels)
        << picture.name << ": " << what << " at (" << x << ", " << y << "), its frame " << std::hex << rgb_of(tint);
}

// And drawn in white: most of its field in the entry's colour.
constexpr size_t kField = 28 * 28 - 28;  // inside the frame, less the diagonal
size_t field_pixels(const FramePicture& picture, uint32_t entry, int x, int y) {
    return picture.pixels_near(rgb_of(cartridge_image::front_end_picture_fill(entry)), x + 2, y + 2, 28, 28);
}

void expect_picture_field(const FramePicture& picture, uint32_t entry, int x, int y) {
    const size_t filled = field_pixels(picture, entry, x, y);
    EXPECT_GE(filled, kField * 3 / 4) << picture.name << ": entry " << entry << " at (" << x << ", " << y << "), field "
                                      << std::hex << rgb_of(cartridge_image::front_end_picture_fill(entry)) << std::dec
                                      << " (" << filled << " of " << kField << ")";
}

// The title's and the menu's pictures as the checks below expect them: the renderer can show an
// earlier screen for many frames after the game has drawn these (in the sanitizer build above
// all), so the picture is read again until it shows them, for a while.
bool title_shown(const FramePicture& picture) {
    return frame_pixels(picture, 24, 21, cartridge_image::kFrontEndPictureEdge) >= kFramePixels &&
           field_pixels(picture, 21, 24, 21) >= kField * 3 / 4;
}

bool menu_shown(const FramePicture& picture) {
    return field_pixels(picture, 24, 0, 34) >= kField * 3 / 4 && field_pixels(picture, 23, 0, 170) >= kField * 3 / 4;
}

// One run from boot through the logos, the save check, the title and the main menu into the
// demonstration the menu starts when nobody touches the (virtual, connected) controllers, shared
// by the tests below (a boot costs tens of seconds of processor time in the sanitizer build).
const GameRun& demo_run() {
    static const GameRun run = [] {
        TempFolder folder;
        GameRunOptions options;
        options.qa_controllers = true;
        options.gameplay_frames = kDemoFrames;
        options.limit = std::chrono::seconds(300);
        options.picture_cues = {
            // The title with its pictures opaque: the fade done and the first model's opacity at
            // its top (the model has run out, or its animation time has passed 192).
            {"title",
             [](const auto& g) {
                 const uint32_t model = g.word(kTitleModel);
                 return g.half(kStartupDone) == 0 && g.half(kLogosDone) != 0 && g.half(kTitleFade) == 255 &&
                        (model == 0 || g.word(model + kModelTime) >= 192);
             },
             kSettleFrames, title_shown},
            // The main menu at its top level with its texts and pictures faded in, its screen
            // transition come in and not going out yet.
            {"menu",
             [](const auto& g) {
                 return g.half(kStartupDone) != 0 && g.half(kMenuChoice) >= 0 && g.half(kTextFade) == 255 &&
                        g.half(kTransitionState) == 1 &&
                        g.half(kMenuListAlpha) == 255 && g.half(kGameTypeChoice) < 0 &&
                        static_cast<int32_t>(g.word(kMenuListOpening)) < 0;
             },
             kSettleFrames, menu_shown},
            // Three moments of the round. Its steps follow retraces, at least one a frame (two to
            // four on the software device), so all three come before the round's last frame.
            {"demo-1", [](const auto& g) { return g.half(kGameMode) == 3 && g.word(kPlaySteps) >= kDemoFrames / 4; }},
            {"demo-2", [](const auto& g) { return g.half(kGameMode) == 3 && g.word(kPlaySteps) >= kDemoFrames / 2; }},
            {"demo-3", [](const auto& g) { return g.half(kGameMode) == 3 && g.word(kPlaySteps) >= 3 * kDemoFrames / 4; }},
        };
        return vantorelium::scenario::run_game(kGame, kImage, folder.path(), options);
    }();
    return run;
}

TEST(GameScenario, BootsThroughTheMenuIntoItsIdleDemonstration) {
    const GameRun& run = demo_run();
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
    // Their 2-D pictures where the game places them, drawn at full opacity. The title: its second
    // picture (front-end entry 21) over its first at (24, 21), in white. The menu: the pictures
    // of entries 24 and 23 at (0, 34) and (0, 170) in white, and the second layer of the picture
    // at (206, 210) in yellow (255, 220, 62) over its first.
    const uint16_t white = cartridge_image::kFrontEndPictureEdge;
    expect_picture_frame(run.pictures[0], "entry 21", 24, 21, white);
    expect_picture_field(run.pictures[0], 21, 24, 21);
    expect_picture_frame(run.pictures[1], "entry 24", 0, 34, white);
    expect_picture_frame(run.pictures[1], "entry 23", 0, 170, white);
    expect_picture_frame(run.pictures[1], "entries 25 and 71", 206, 210, cartridge_image::rgba5551(255, 220, 62));
    // And their fields in the colours of their own entries (each picture drawn with its own
    // texels, not those of the frame's last load).
    expect_picture_field(run.pictures[1], 24, 0, 34);
    expect_picture_field(run.pictures[1], 23, 0, 170);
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

// The start-up frames of two runs of the same image agree line by line: the long run's first
// frames and those of one more short run.
TEST(GameScenario, TheSameImageRunsTheSameWayTwice) {
    const GameRun& first = demo_run();
    TempFolder folder;
    GameRunOptions options;
    options.qa_controllers = true;  // as in the long run: the logos, not the no-controller screen
    options.frames = kSameFrames;
    options.limit = std::chrono::seconds(90);
    const GameRun second = vantorelium::scenario::run_game(kGame, kImage, folder.path(), options);
    ASSERT_GE(first.frames, kSameFrames) << first.report();
    ASSERT_GE(second.frames, kSameFrames) << second.report();
    EXPECT_EQ(first_frames(first.trace, kSameFrames), first_frames(second.trace, kSameFrames));
    std::printf("a second run of %zu frames: %.1f s\n", kSameFrames, second.seconds);
}

}  // namespace

// The whole game on the synthetic cartridge image, under a virtual display with SDL's dummy audio
// driver: the built test executable boots, shows its start-up screens and runs its game frames
// through the real renderer on the software Vulkan device. Each run has its own data folder and
// ends when its frames are done (the test stops it) or at a time-out; a run that stops on its own
// prints its last event lines and its fatal line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/tests/rom_fixtures.h"
#include "frontend/tests/game_run.h"
#include "frontend/tests/model_light.h"
#include "frontend/tests/scenario_guest_cells.h"
#include "generated/system_layer/tests/cartridge_image.h"
#include "runtime/testing/child_process.h"

namespace {

namespace fs = std::filesystem;
using vantorelium::testkit::split_lines;
using vantorelium::testkit::TempFolder;
using vantorelium::scenario::event_lines;
using vantorelium::scenario::first_frames;
using vantorelium::scenario::FramePicture;
using vantorelium::scenario::GameRun;
using vantorelium::scenario::GameRunOptions;
using vantorelium::scenario::changed_around;
using vantorelium::scenario::is_guest_thread;
using vantorelium::scenario::ShownFrame;

// This build's fixture game, or the one the environment names.
const vantorelium::scenario::ScenarioGame kGame =
    vantorelium::scenario::scenario_game(VANTORELIUM_CARTRIDGE_FIXTURE_GAME);
const char kImage[] = VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE;

// Guest cells the picture cues look at (with the shared ones).
using namespace vantorelium::scenario::cells;
constexpr uint32_t kTitleFade = 0x800E164A;        // the title pictures' opacity
constexpr uint32_t kTitleModel = 0x800E1670;       // word: the title's first model, 0 once it has run out
constexpr uint32_t kModelTime = 0x24;              // word in a model: its animation time
constexpr uint32_t kMenuListAlpha = 0x800E1240;    // 255 unless the VS list waits for a second controller
constexpr uint32_t kMenuListOpening = 0x800E1218;  // word: a sub-list's opening step, -1 while none runs
constexpr uint32_t kGameTypeChoice = 0x800E1220;   // the open sub-list's entry, -1 at the top level
// The menu's carousel: the item model shown (its index a halfword) turns in front of the stage
// model; the item models' words, and their scene entries in the game's data (halfwords).
constexpr uint32_t kMenuModelShown = 0x800E1242;
constexpr uint32_t kMenuModels = 0x800E1280;
constexpr uint32_t kMenuModelScenes = 0x800E110C;
constexpr uint32_t kTitleScene = 258;  // the title's first model's
// The turning model a training game (game mode 3, as the menu's first demonstration is) draws
// over the play after its interface, and its scene entry.
constexpr uint32_t kTrainingModel = 0x801033C0;  // word
constexpr uint32_t kTrainingModelScene = cartridge_image::kTrainingModelSceneEntry;
// Play steps after which the round has come out of its fade from black (30 steps).
constexpr uint32_t kFadedInSteps = 30;
// Pixels the round's play covers besides its background, at the least (of 76,800; about 12,000
// in the demonstration's frames).
constexpr size_t kRoundShows = 3000;


// Gameplay frames of the idle demonstration. Its pictures are all taken within its first few
// dozen frames; the rest shows that it plays on.
constexpr size_t kDemoFrames = 150;

// Start-up frames compared between two runs: the short run's, and the long run's first ones.
constexpr size_t kSameFrames = 40;
// Frames the long run follows as they are drawn: the short run's pictures are looked for among
// them, and a run can take more or fewer frames than the other to reach a picture.
constexpr size_t kFollowedFrames = 2 * kSameFrames;

// A picture texel of the image as the picture read from the framebuffer shows it (0xRRGGBB).
uint32_t rgb_of(uint16_t texel) {
    uint32_t rgb = 0;
    for (int shift : {11, 6, 1}) {
        const uint32_t c = (texel >> shift) & 31;
        rgb = rgb << 8 | (c << 3 | c >> 2);
    }
    return rgb;
}

// The file a cue's picture is saved to (save_picture), and the picture as a failure names it: its
// cue, the frame it was drawn from, the state the cue read there and its file.
std::string picture_file(const FramePicture& picture) {
    return (fs::path(VANTORELIUM_SCENARIO_PICTURE_DIR) / ("scenario-" + picture.name + ".png")).string();
}
std::string judged(const FramePicture& picture) {
    return picture.name + ", frame " + std::to_string(picture.frame) + " (" +
           (picture.state.empty() ? "" : picture.state + "; ") + picture_file(picture) + ")";
}

// Guest cells by name, as a cue's state names them (halfwords; words where `word`).
struct NamedCell {
    const char* name;
    uint32_t address;
    bool word = false;
};
std::string cells_text(const vantorelium::scenario::GuestPeek& g, std::initializer_list<NamedCell> cells) {
    std::string text;
    for (const NamedCell& c : cells) {
        const int32_t value = c.word ? static_cast<int32_t>(g.word(c.address)) : g.half(c.address);
        text += (text.empty() ? "" : ", ") + std::string(c.name) + " " + std::to_string(value);
    }
    return text;
}

// The state the round's cues read: its game mode and its play steps.
std::string round_state(const vantorelium::scenario::GuestPeek& g) {
    return cells_text(g, {{"game mode", kGameMode}, {"play steps", kPlaySteps, true}});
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
        << judged(picture) << ": " << what << " at (" << x << ", " << y << "), its frame " << std::hex << rgb_of(tint);
}

// And drawn in white: most of its field in the entry's colour.
constexpr size_t kField = 28 * 28 - 28;  // inside the frame, less the diagonal
size_t field_pixels(const FramePicture& picture, uint32_t entry, int x, int y) {
    return picture.pixels_near(rgb_of(cartridge_image::front_end_picture_fill(entry)), x + 2, y + 2, 28, 28);
}

void expect_picture_field(const FramePicture& picture, uint32_t entry, int x, int y) {
    const size_t filled = field_pixels(picture, entry, x, y);
    EXPECT_GE(filled, kField * 3 / 4) << judged(picture) << ": entry " << entry << " at (" << x << ", " << y << "), field "
                                      << std::hex << rgb_of(cartridge_image::front_end_picture_fill(entry)) << std::dec
                                      << " (" << filled << " of " << kField << ")";
}

// Window pixels of the rectangle (x, y, width, height, in window pixels, clipped) whose colour lies
// within 16 of `rgb` in each channel.
size_t window_pixels_near(const FramePicture& picture, uint32_t rgb, int x, int y, int w, int h) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, picture.window_width), y1 = std::min(y + h, picture.window_height);
    size_t n = 0;
    for (int py = y0; py < y1; ++py) {
        for (int px = x0; px < x1; ++px) {
            const uint8_t* p = &picture.window_rgb[(size_t(py) * size_t(picture.window_width) + size_t(px)) * 3];
            bool near = true;
            for (int c = 0; c < 3; ++c) near = near && std::abs(int(p[c]) - int((rgb >> (16 - 8 * c)) & 0xFF)) <= 16;
            n += near ? 1 : 0;
        }
    }
    return n;
}

// The window shows the game's own picture where the screen mapping puts it: the 4:3 picture
// centred at the window's height, here the field of front-end entry `entry` at native (x, y); and
// the areas beside the 4:3 picture hold nothing of the picture's white frames (they show the
// widened background or are cleared).
struct WindowField {
    int left = 0, x = 0, y = 0, w = 0, h = 0;  // the 4:3 picture's left edge; the field's rectangle
    uint32_t fill = 0;
    size_t shown = 0;
    bool enough() const { return shown >= size_t(w) * size_t(h) * 3 / 4; }
};
WindowField window_field(const FramePicture& picture, uint32_t entry, int x, int y) {
    WindowField f;
    if (picture.window_rgb.empty()) return f;
    const double unit = picture.window_height / 240.0;
    f.left = int(std::lround((picture.window_width - 320 * unit) / 2));
    const auto at = [&](int native) { return int(std::lround(native * unit)); };
    // The field less one native pixel on each side (the presentation filter blends the edges).
    f.x = f.left + at(x + 3), f.y = at(y + 3), f.w = at(26), f.h = at(26);
    f.fill = rgb_of(cartridge_image::front_end_picture_fill(entry));
    f.shown = window_pixels_near(picture, f.fill, f.x, f.y, f.w, f.h);
    return f;
}

void expect_window_field(const FramePicture& picture, uint32_t entry, int x, int y) {
    ASSERT_FALSE(picture.window_rgb.empty());
    const WindowField f = window_field(picture, entry, x, y);
    const int left = f.left;
    EXPECT_TRUE(f.enough()) << judged(picture) << ", its window (window-" << fs::path(picture_file(picture)).filename().string()
                            << "): entry " << entry << " at native (" << x << ", " << y << "), window ("
                            << f.x << ", " << f.y << ") " << f.w << " x " << f.h << ", field " << std::hex << f.fill
                            << std::dec << ": " << f.shown << " pixels";
    const uint32_t white = rgb_of(cartridge_image::kFrontEndPictureEdge);
    EXPECT_EQ(window_pixels_near(picture, white, 0, 0, left - 1, picture.window_height), 0u)
        << judged(picture) << ": white on the left of the 4:3 picture in the window";
    EXPECT_EQ(window_pixels_near(picture, white, picture.window_width - left + 1, 0, left, picture.window_height), 0u)
        << judged(picture) << ": white on the right of the 4:3 picture in the window";
}

// The scene entry of the menu's carousel model the "menu" cue chose.
uint16_t& menu_model_scene() {
    static uint16_t scene = 0;
    return scene;
}

// The scene models the cues found drawn, by cue name (read with the frame the cue chose).
std::map<std::string, vantorelium::scenario::ModelDraw>& cue_models() {
    static std::map<std::string, vantorelium::scenario::ModelDraw> models;
    return models;
}

// Whether the model the word at `model_word` holds is drawn in the frame just built with its
// texture and its plain material in view (and, with `lit`, faces towards its light and turned away
// from it), worked out from its draw alone; the draw is kept under `cue`.
bool model_in_view(const vantorelium::scenario::GuestPeek& g, uint32_t model_word, const std::string& cue, bool lit) {
    const auto draw = vantorelium::scenario::read_model_draw(g, g.word(model_word));
    if (draw.triangles == 0 || !vantorelium::scenario::out_of_view(vantorelium::scenario::model_view(draw), lit).empty()) {
        return false;
    }
    cue_models()[cue] = draw;
    return true;
}

// A model drawn on a screen: its draw found with triangles, at least 100 pixels in its colours
// within 22 of its root, and shown and lit as model_not_shown_lit asks: its texture's two colours
// and its plain material there, the faces its draw turns towards the light brighter than those
// turned away, in the light's colour. Failures name the screen, the scene and the model's last
// commands.
void expect_model_shown_lit(const FramePicture& picture, const std::string& screen, uint32_t scene) {
    const auto it = cue_models().find(picture.name);
    ASSERT_NE(it, cue_models().end()) << screen << ": scene " << scene << ": the model was not read";
    const auto& draw = it->second;
    const vantorelium::scenario::ModelPixels m = vantorelium::scenario::model_pixels(picture, draw, 22);
    EXPECT_GE(m.yellow + m.blue + m.red, 100u)
        << judged(picture) << ": no model in its region (" << m.x << ", " << m.y << "); " << draw.text(screen, scene);
    const std::string wrong = vantorelium::scenario::model_not_shown_lit(picture, draw, screen, scene);
    EXPECT_TRUE(wrong.empty()) << judged(picture) << ": " << wrong;
}

// Processor time (seconds) of the guest's threads and of the rest of the process (the renderer,
// the software device's rasteriser threads, audio and the main loop).
std::pair<double, double> guest_and_rest(const std::vector<std::pair<std::string, double>>& threads) {
    double guest = 0, rest = 0;
    for (const auto& [name, seconds] : threads) (is_guest_thread(name) ? guest : rest) += seconds;
    return {guest, rest};
}

// Frames the presentation reported as presented in the metrics lines of `out`.
double presented_frames(const std::string& out) {
    double frames = 0;
    for (const std::string& line : event_lines(out)) {
        if (line.find("\"dravix_frame_metrics\"") == std::string::npos) continue;
        const auto metrics = nlohmann::json::parse(line, nullptr, false);
        if (metrics.is_object() && metrics.contains("frames") && metrics["frames"].is_number()) frames += metrics["frames"].get<double>();
    }
    return frames;
}

// The run's figures before and after `split` (a cue's picture, with the figures taken with it):
// game frames, guest and renderer processor time per game frame, frames presented per second and
// peak resident memory.
void print_part_figures(const GameRun& run, const FramePicture& split) {
    struct Part {
        const char* name;
        double frames, seconds, guest, rest, presented;
        long peak_kb;
    };
    const auto [guest_at, rest_at] = guest_and_rest(split.thread_cpu);
    const auto [guest_end, rest_end] = guest_and_rest(run.thread_cpu);
    const double presented_at = presented_frames(run.out.substr(0, split.out_bytes));
    const Part parts[2] = {
        {"start-up and menu", double(split.frame), split.seconds, guest_at, rest_at, presented_at, split.peak_rss_kb},
        {"demonstration", double(run.frames - split.frame), run.seconds - split.seconds, guest_end - guest_at,
         rest_end - rest_at, presented_frames(run.out) - presented_at, run.peak_rss_kb},
    };
    for (const Part& part : parts) {
        const double frames = std::max(part.frames, 1.0);
        std::printf("%s: %.0f game frames in %.1f s; guest %.2f ms a frame, renderer and the rest %.2f ms a frame; "
                    "%.1f frames presented a second; peak resident %ld KiB\n",
                    part.name, part.frames, part.seconds, 1000 * part.guest / frames, 1000 * part.rest / frames,
                    part.presented / std::max(part.seconds, 0.001), part.peak_kb);
    }
}

// The main menu at its top level with its texts and pictures faded in, its screen transition come
// in and not going out yet.
bool menu_at_top(const vantorelium::scenario::GuestPeek& g) {
    return g.half(kStartupDone) != 0 && g.half(kMenuChoice) >= 0 && g.half(kTextFade) == 255 && g.half(kTransitionState) == 1 &&
           g.half(kMenuListAlpha) == 255 && g.half(kGameTypeChoice) < 0 && static_cast<int32_t>(g.word(kMenuListOpening)) < 0;
}

// The data folder of a run in `folder` as a player leaves it who chose the console's own 240 lines
// on the graphics page (the window keeps its default 16:9 size): on the software Vulkan device a
// picture of 1280 x 720 costs the rasteriser nine times as much, and the game waits for the
// renderer's frames; at that cost, on two loaded cores, the main menu handed over to its
// demonstration before a picture of it could be read.
void choose_240_lines(const fs::path& folder) {
    std::string error;
    if (!vantorelium::scenario::write_settings_with_resolution(folder / "data", 1, error)) ADD_FAILURE() << error;
}

// One run from boot through the logos, the save check, the title and the main menu into the
// demonstration the menu starts when nobody touches the (virtual, connected) controllers, shared
// by the tests below (a boot costs tens of seconds of processor time in the sanitizer build).
const GameRun& demo_run() {
    static const GameRun run = [] {
        TempFolder folder;
        choose_240_lines(folder.path());
        GameRunOptions options;
        options.qa_controllers = true;
        options.gameplay_frames = kDemoFrames;
        // A bound for a run that hangs: 240 s at the longest on two cores beside two busy loops.
        options.limit = std::chrono::seconds(900);
        options.shown_frames = kFollowedFrames;
        options.picture_cues = {
            // The title with its pictures opaque: the fade done and the first model's opacity at
            // its top (its animation time past 192), the model's draw in view.
            {"title",
             [](const auto& g) {
                 const uint32_t model = g.word(kTitleModel);
                 return g.half(kStartupDone) == 0 && g.half(kLogosDone) != 0 && g.half(kTitleFade) == 255 && model != 0 &&
                        g.word(model + kModelTime) >= 192 && model_in_view(g, kTitleModel, "title", true);
             },
             [](const auto& g) {
                 const uint32_t model = g.word(kTitleModel);
                 const std::string time = model != 0 ? std::to_string(static_cast<int32_t>(g.word(model + kModelTime))) : "(none)";
                 return cells_text(g, {{"start-up done", kStartupDone}, {"logos done", kLogosDone}, {"title fade", kTitleFade}}) +
                        ", the first model's time " + time;
             }},
            // The main menu at its top level with its texts and pictures faded in, its screen
            // transition come in and not going out yet, and the carousel's item model in view in
            // front of the stage model (its swing turns the plain side away for part of its loop;
            // on this image the stage model, the same cube, stands right behind it). The window is judged too, and
            // shows the picture of a frame a retrace or more after the game drew it: the menu
            // stood so for the two frames before as well.
            {"menu",
             [](const auto& g) {
                 const int16_t shown = g.half(kMenuModelShown);
                 if (!menu_at_top(g) || shown < 0 || shown > 11) return false;
                 menu_model_scene() = static_cast<uint16_t>(g.half(kMenuModelScenes + 2 * static_cast<uint32_t>(shown)));
                 return model_in_view(g, kMenuModels + 4 * static_cast<uint32_t>(shown), "menu", true);
             },
             [](const auto& g) {
                 return cells_text(g, {{"start-up done", kStartupDone},
                                       {"menu choice", kMenuChoice},
                                       {"text fade", kTextFade},
                                       {"transition", kTransitionState},
                                       {"list alpha", kMenuListAlpha},
                                       {"game type choice", kGameTypeChoice},
                                       {"list opening", kMenuListOpening, true},
                                       {"carousel model", kMenuModelShown}}) +
                        " (scene " + std::to_string(menu_model_scene()) + ")";
             },
             3},
            // The round's first step: the menu's part of the run ends here, the demonstration's
            // begins (the figures below are split at this moment).
            {"demo-start", [](const auto& g) { return g.half(kGameMode) == 3 && g.word(kPlaySteps) >= 1; }, round_state},
            // Three moments of the round, after it has come out of its fade from black (30 steps).
            // Its steps follow retraces, at least one a frame (two to four on the software device),
            // so all three come before the round's last frame.
            {"demo-1", [](const auto& g) { return g.half(kGameMode) == 3 && g.word(kPlaySteps) >= kDemoFrames / 4; },
             round_state},
            {"demo-2", [](const auto& g) { return g.half(kGameMode) == 3 && g.word(kPlaySteps) >= kDemoFrames / 2; },
             round_state},
            {"demo-3", [](const auto& g) { return g.half(kGameMode) == 3 && g.word(kPlaySteps) >= 3 * kDemoFrames / 4; },
             round_state},
            // The training model over the play, once the round has faded in, in the first frame
            // whose draw puts its three materials and its lit and unlit faces in view.
            {"demo-model",
             [](const auto& g) {
                 return g.half(kGameMode) == 3 && g.word(kPlaySteps) >= kFadedInSteps &&
                        model_in_view(g, kTrainingModel, "demo-model", true);
             },
             round_state},
            // Once more in a frame whose draw has turned the root 5 degrees or more from the first
            // look's, its materials in view.
            {"demo-model-turned",
             [](const auto& g) {
                 if (g.half(kGameMode) != 3) return false;
                 const auto draw = vantorelium::scenario::read_model_draw(g, g.word(kTrainingModel));
                 return std::fabs(draw.root_yaw - cue_models()["demo-model"].root_yaw) >= 5.0f &&
                        model_in_view(g, kTrainingModel, "demo-model-turned", false);
             },
             [](const auto& g) {
                 char turn[96];
                 std::snprintf(turn, sizeof turn, ", the root at %.1f degrees (%.1f in the first look)",
                               cue_models()["demo-model-turned"].root_yaw, cue_models()["demo-model"].root_yaw);
                 return round_state(g) + turn;
             }},
        };
        return vantorelium::scenario::run_game(kGame.path, kImage, folder.path(), options);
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

    for (const auto& picture : run.pictures) {
        save_picture(picture, "scenario-" + picture.name + ".png");
        ASSERT_FALSE(picture.rgba.empty()) << picture.name << ": the game's memory could not be read";
        EXPECT_FALSE(picture.window_rgb.empty()) << picture.name << ": the virtual display could not be read";
    }
    ASSERT_EQ(run.pictures.size(), 8u) << "the run ended before its pictures were read (the training model "
                                          << (cue_models().count("demo-model") != 0
                                                  ? cue_models()["demo-model"].text("training demonstration", kTrainingModelScene)
                                                  : std::string("was never drawn with triangles"))
                                          << ")\n" << run.report();
    // Their 2-D pictures where the game places them, drawn at full opacity. The title: its second
    // picture (front-end entry 21) over its first at (24, 21), in white. The menu: the pictures
    // of entries 24 and 23 at (0, 34) and (0, 170) in white, and the first layer of the picture
    // at (206, 210) in orange (230, 97, 30) around the button-prompt image above it.
    const uint16_t white = cartridge_image::kFrontEndPictureEdge;
    expect_picture_frame(run.pictures[0], "entry 21", 24, 21, white);
    expect_picture_field(run.pictures[0], 21, 24, 21);
    expect_picture_frame(run.pictures[1], "entry 24", 0, 34, white);
    expect_picture_frame(run.pictures[1], "entry 23", 0, 170, white);
    expect_picture_frame(run.pictures[1], "entry 25", 206, 210, cartridge_image::rgba5551(230, 97, 30));
    // And their fields in the colours of their own entries (each picture drawn with its own
    // texels, not those of the frame's last load).
    expect_picture_field(run.pictures[1], 24, 0, 34);
    expect_picture_field(run.pictures[1], 23, 0, 170);
    // The window at the default 16:9 size shows the two fields where the game drew them.
    expect_window_field(run.pictures[1], 24, 0, 34);
    expect_window_field(run.pictures[1], 23, 0, 170);
    // The carousel's item model (the fixture's textured, lit cube), where the scene's camera and its
    // root node place it, in front of the stage model. (Its movement is checked on the one-player
    // set-up screen, which waits for the player: on a slow machine the menu hands over to the
    // demonstration about a second after its transition has come in, too soon for a second picture.)
    expect_model_shown_lit(run.pictures[1], "menu", menu_model_scene());
    // The title's first model, drawn with the faded-in logo for as long as the title runs.
    expect_model_shown_lit(run.pictures[0], "title", kTitleScene);
    // The round, come out of its fade from black, shows its play in each of the three frames: its
    // interface, pieces and model cover about a sixth of the picture in colours other than the
    // background's two (black, and a dark grey on every fourth pixel), which are all that a frame
    // drawn without them shows.
    for (size_t k : {3u, 4u, 5u}) {
        const FramePicture& round = run.pictures[k];
        size_t background = 0;
        for (const auto& [colour, count] : round.common_colours(2)) background += count;
        const size_t shown = size_t(round.width) * round.height - background;
        EXPECT_GE(shown, kRoundShows) << judged(round) << ": " << shown << " pixels besides the background's two colours";
    }
    // The training game's turning model over the play, where its scene's camera, the game's scale,
    // turn and shift to the right and below, and its root node place it: lit and textured like the
    // menu's. Its animation moves it: in a frame whose root had turned (the draw chose it), the
    // model is shown there and the pixels around the root changed.
    expect_model_shown_lit(run.pictures[6], "training demonstration", kTrainingModelScene);
    {
        const auto& first = cue_models()["demo-model"];
        const auto& turned = cue_models()["demo-model-turned"];
        const std::string what = judged(run.pictures[6]) + " and " + judged(run.pictures[7]) + ": " +
                                 turned.text("training demonstration", kTrainingModelScene);
        const std::string missing = vantorelium::scenario::model_not_shown(run.pictures[7], turned, "training demonstration",
                                                                            kTrainingModelScene);
        EXPECT_TRUE(missing.empty()) << judged(run.pictures[7]) << ": " << missing;
        const size_t changed = changed_around(run.pictures[6], run.pictures[7], first);
        std::printf("training demonstration: %zu pixels around the model changed while it turned\n", changed);
        EXPECT_GE(changed, 40u) << "the model's region did not change while its animation ran: " << what;
    }

    std::printf("run: %zu game frames (%zu played) in %.1f s, peak resident %ld KiB; stopped by the test %zu times, %.1f s; "
                "%s\n",
                run.frames, run.gameplay_frames, run.seconds, run.peak_rss_kb, run.stops, run.stopped_seconds,
                run.skipped_text().c_str());
    std::printf("processor time by thread (s):");
    for (const auto& [name, seconds] : run.thread_cpu) {
        if (seconds >= 0.1) std::printf(" [%s] %.1f", name.c_str(), seconds);
    }
    std::printf("\n");
    print_part_figures(run, run.pictures[2]);
}

// Event lines by stream and kind ("out:rsp_task_submit"), each in the order the game printed it,
// with the members taken out that legitimately differ from run to run on one machine.
std::map<std::string, std::vector<std::string>> comparable_events(const GameRun& run) {
    // Members that follow the wall clock or the machine's speed:
    // - a frame metrics line counts the frames presented over about a second of wall-clock time,
    //   and its rate ("fps", "frames");
    // - an audio task's record ("descriptor") is the one of three the audio thread takes in turn
    //   on every retrace, counted from its start: where the first task lands among the three
    //   depends on how many retraces passed before the synthesiser gave the first one. The
    //   command list ("data") alternates task by task and stays comparable.
    // Nothing else differs: run id, device, paths and sizes are the same for two runs here.
    static const std::map<std::string, std::vector<std::string>> varying = {
        {"dravix_frame_metrics", {"fps", "frames"}},
        {"rsp_task_submit", {"descriptor"}},
    };
    // Lines printed only when the host falls behind the console's pace: the audio interface's
    // queue did not drain within its time (a loaded machine, a slow build).
    static const std::set<std::string> behind = {"audio_fifo_drain_timeout"};
    return vantorelium::scenario::events_by_kind(run, varying, behind);
}

// What a frame drew from: what the game handed the renderer for it, and the pictures of the two
// frames before it (it draws over the picture of the frame two before, in the same framebuffer,
// and the game can copy the other one's); zero for frames before the first (both framebuffers
// start cleared). The start-up screens step by retraces, not by frames: how many retraces a frame
// takes differs from run to run, and with it what a frame of a given number shows. Frames that
// drew from the same inputs draw the same picture.
using FrameInputs = std::array<uint64_t, 3>;
std::optional<FrameInputs> inputs_of(const std::map<size_t, const ShownFrame*>& frames, size_t n) {
    const auto it = frames.find(n);
    if (it == frames.end() || !it->second->input) return std::nullopt;
    FrameInputs inputs{*it->second->input, 0, 0};
    for (size_t k = 1; k < inputs.size() && k < n; ++k) {
        const auto before = frames.find(n - k);
        if (before == frames.end() || !before->second->picture) return std::nullopt;
        inputs[k] = *before->second->picture;
    }
    return inputs;
}

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Two runs of the same image do the same: the short run's event lines, diagnostics lines and trace
// match those of the long run over the frames it covers, and its frames draw the pictures that the
// long run's frames drew from the same inputs.
TEST(GameScenario, TheSameImageRunsTheSameWayTwice) {
    const GameRun& first = demo_run();
    TempFolder folder;
    choose_240_lines(folder.path());  // as in the long run
    GameRunOptions options;
    options.qa_controllers = true;  // as in the long run: the logos, not the no-controller screen
    options.frames = kSameFrames;
    options.shown_frames = kSameFrames;
    options.limit = std::chrono::seconds(300);  // 13 s at the longest on two loaded cores
    const GameRun second = vantorelium::scenario::run_game(kGame.path, kImage, folder.path(), options);
    ASSERT_GE(first.frames, kSameFrames) << first.report();
    ASSERT_GE(second.frames, kSameFrames) << second.report();
    std::printf("a second run of %zu frames: %.1f s\n", second.frames, second.seconds);

    // The game's state frame by frame, over the frames both traced.
    const size_t both = std::min(first.frames, second.frames);
    EXPECT_EQ(first_frames(first.trace, both), first_frames(second.trace, both));

    // Event lines, kind by kind (the threads that print them run side by side, so the order of
    // lines of different kinds is theirs): the short run's lines of a kind begin the long run's.
    // Lines counted by retraces (presentation, audio tasks, yield requests) differ in number;
    // those the short run printed are compared.
    const auto first_events = comparable_events(first), second_events = comparable_events(second);
    size_t event_count = 0;
    for (const auto& [kind, lines] : second_events) {
        const auto it = first_events.find(kind);
        const std::vector<std::string> none;
        const std::vector<std::string>& theirs = it == first_events.end() ? none : it->second;
        EXPECT_LE(lines.size(), theirs.size()) << kind << ": more lines in the short run";
        for (size_t i = 0; i < std::min(lines.size(), theirs.size()); ++i) {
            EXPECT_EQ(lines[i], theirs[i]) << kind << ", line " << i + 1;
            ++event_count;
        }
    }
    EXPECT_GT(second_events.size(), 10u) << second.report();
    std::printf("event lines compared: %zu of %zu kinds\n", event_count, second_events.size());
    // The diagnostics file: the run's identity and settings and the device found, line by line.
    const auto first_diagnostics = split_lines(first.diagnostics), second_diagnostics = split_lines(second.diagnostics);
    ASSERT_FALSE(second_diagnostics.empty());
    ASSERT_LE(second_diagnostics.size(), first_diagnostics.size());
    for (size_t i = 0; i < second_diagnostics.size(); ++i) EXPECT_EQ(second_diagnostics[i], first_diagnostics[i]);

    // The pictures shown: each frame of the short run whose picture and inputs were read, beside
    // the long run's first frame with the same inputs; and in each run, each frame beside the
    // run's first one with the same inputs.
    std::map<size_t, const ShownFrame*> first_frames_read, second_frames_read;
    for (const ShownFrame& frame : first.shown) first_frames_read[frame.frame] = &frame;
    for (const ShownFrame& frame : second.shown) second_frames_read[frame.frame] = &frame;
    size_t within = 0;
    std::map<FrameInputs, const ShownFrame*> first_by_inputs;
    for (const auto* frames : {&first_frames_read, &second_frames_read}) {
        std::map<FrameInputs, const ShownFrame*> seen;
        for (const auto& [n, frame] : *frames) {
            const auto inputs = inputs_of(*frames, n);
            if (!frame->picture || !inputs) continue;
            const auto [earlier, first_one] = seen.emplace(*inputs, frame);
            if (first_one) continue;
            ++within;
            EXPECT_EQ(*earlier->second->picture, *frame->picture)
                << (frames == &first_frames_read ? "long" : "short") << " run: frame " << n << " and frame "
                << earlier->second->frame << " drew from the same inputs";
        }
        if (frames == &first_frames_read) first_by_inputs = seen;
    }
    size_t across = 0, pictures = 0;
    const auto row_of = [](const ShownFrame& frame) {
        char address[16];
        std::snprintf(address, sizeof address, " at %08x", frame.address);
        return "  frame " + std::to_string(frame.frame) + ": picture " +
               (frame.picture ? hex(*frame.picture) + address : "not read") + ", inputs " +
               (frame.input ? hex(*frame.input) : "not read");
    };
    std::string table;
    for (const auto& [n, frame] : second_frames_read) {
        table += row_of(*frame);
        pictures += frame->picture ? 1 : 0;
        const auto inputs = inputs_of(second_frames_read, n);
        const auto match = inputs ? first_by_inputs.find(*inputs) : first_by_inputs.end();
        if (frame->picture && match != first_by_inputs.end()) {
            table += "; long run frame " + std::to_string(match->second->frame) + ": picture " + hex(*match->second->picture);
            ++across;
            EXPECT_EQ(*match->second->picture, *frame->picture)
                << "frame " << n << " and the long run's frame " << match->second->frame << " drew from the same inputs";
            // Both pictures, where they differ, beside the others.
            if (*match->second->picture != *frame->picture) {
                const std::string stem = "scenario-same-inputs-frame-" + std::to_string(n);
                save_picture(FramePicture::of_pixels("short run", frame->pixels), stem + "-short.png");
                save_picture(FramePicture::of_pixels("long run", match->second->pixels), stem + "-long.png");
            }
        }
        table += "\n";
    }
    std::printf("pictures compared: %zu of the short run's %zu with the long run's, %zu within a run; the short run:\n%s",
                across, pictures, within, table.c_str());
    // Every frame reported done can be read, but a fast short run may end before its guest memory
    // is found. The start-up screens step by retraces of the wall clock, so the two runs build the
    // same frame (the same inputs) only where a screen stands still for a few frames, and at the
    // start (the first two frames, a cleared screen, are built back to back); within a run, frames
    // with the same inputs come where a screen stands still. On a fast machine there may be none
    // of either: the pictures that can be compared are, and the counts are printed.
    if (across + within == 0) {
        size_t long_pictures = 0;
        for (const ShownFrame& frame : first.shown) long_pictures += frame.picture ? 1 : 0;
        std::printf("no two frames drew from the same inputs (pictures read: %zu in the long run, %zu in the short)\n",
                    long_pictures, pictures);
    }
}

}  // namespace



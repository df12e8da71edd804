// The launcher's window under Xvfb: the pages walked with the mouse and keyboard, a screenshot of
// the layout, closing during an installation, and the command line.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "common/file_dialogs.h"
#include "common/utf8.h"
#include "common/tests/rom_fixtures.h"
#include "runtime/testing/child_process.h"
#include "launcher/artwork.h"
#include "launcher/artwork_download.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_ui.h"
#include "launcher/tests/https_test_server.h"
#include "launcher/tests/launcher_fixtures.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// inherits this process's environment.
extern char** environ;


namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;

using testing::ScriptedDialogs;

// One scripted step per frame at most: each returns true when done.
using Step = std::function<bool(Launcher&, SDL_Renderer*)>;

// Runs launcher_main inside the test process on a temporary package and drives it through its
// hooks. Tests set the members below before calling run(), whose hooks read and change them while
// the frames go by.
class LauncherWindow : public ::testing::Test {
protected:
    // Redirects the launcher's settings and dialogs into temporary folders, so it must come before
    // run(). Derived fixtures call it first and then add their own files.
    void SetUp() override {
        ::setenv("LOCALAPPDATA", (user / "local").c_str(), 1);
        testing::make_package_root(package.path(), profile, testing::GameForm::package);
        testkit::write_file(user / "game.z64", testkit::make_synthetic_rom());
        set_file_dialog_backend(std::make_shared<ScriptedDialogs>(user / "game.z64", user / "Games" / "Carrowdunes"));
    }
    void TearDown() override {
        // The backend belongs to the process, not to the fixture; left in place, it would answer
        // later tests with paths of this test's folder.
        set_file_dialog_backend(nullptr);
        ::unsetenv("LOCALAPPDATA");
    }

    // Runs the launcher with the steps; fails the test when they do not finish in time.
    int run(std::vector<Step> steps, bool all_steps_finish = true) {
        // Index of the step being tried. The hooks hold it by reference, which works because
        // launcher_main returns before this function does.
        std::size_t next = 0;
        LauncherHooks hooks;
        hooks.base_dir = package.path();
        hooks.profile = profile;
        hooks.steam = steam_override;
        hooks.download = download_override;
        // Doubles as the watchdog: after 3000 frames it records a failure, asks the launcher to
        // quit and moves next to the end, so that no further step runs and the completion check
        // below adds no second failure.
        hooks.before_events = [&](Launcher& launcher, int frame) {
            // Pages are recorded here and again after rendering, so a page that changes within a
            // frame is still noticed and the last element is the page last drawn.
            pages_seen.push_back(launcher.page());
            if (before_events) {
                before_events(launcher);
            }
            if (frame > 3000) {
                ADD_FAILURE() << "script stuck at step " << next;
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
                next = steps.size();
            }
        };
        // The stored mouse state is applied before the step runs, so what a step sets takes effect
        // one frame later. The button is cleared as soon as it is copied, which limits a press to
        // one frame.
        hooks.before_new_frame = [&](Launcher& launcher) {
            ImGuiIO& io = ImGui::GetIO();
            io.MousePos = mouse;
            io.MouseDown[0] = mouse_down;
            mouse_down = false;
            // At most one step finishes in a frame. Steps get no renderer here, so anything that
            // needs one belongs in after_render.
            if (next < steps.size() && steps[next](launcher, nullptr)) {
                ++next;
            }
        };
        hooks.after_render = [&](Launcher& launcher, SDL_Renderer* renderer) {
            pages_seen.push_back(launcher.page());
            if (after_render) {
                after_render(launcher, renderer);
            }
        };
        // A writable array, because argv holds pointers to non-const characters.
        char name[] = "carrowdunes-launcher";
        char* argv[] = {name, nullptr};
        const int code = launcher_main(1, argv, hooks);
        // Switched off for a script whose step throws, since next then stays on that step.
        if (all_steps_finish) {
            EXPECT_EQ(next, steps.size());
        }
        return code;
    }

    // Presses a button drawn in the last frame: the mouse moves there and goes down for one frame.
    Step click(const std::string& item) {
        // Spans several frames: on frame N the position is stored, on N+1 it is applied and the
        // press stored, and on N+2 the button is down. The following step already runs on N+2,
        // before the launcher has handled the press. The phase lives in the lambda, so a step
        // serves one click.
        return [this, item, phase = 0](Launcher& launcher, SDL_Renderer*) mutable {
            // An item that is not on screen has no rectangle, so the step keeps waiting until it
            // appears or the watchdog ends the script.
            const auto rect = launcher.item_rect(item);
            if (!rect) {
                return false;
            }
            mouse = ImVec2(rect->x + rect->width / 2, rect->y + rect->height / 2);
            if (phase++ == 0) {
                return false;  // hover first
            }
            mouse_down = true;
            return true;
        };
    }
    // Only waits and never fails by itself: a condition that stays false surfaces as the stuck
    // script reported by run().
    static Step wait_until(std::function<bool(Launcher&)> condition) {
        return [condition](Launcher& launcher, SDL_Renderer*) { return condition(launcher); };
    }
    // Goes through SDL's event queue like a real key. A nonzero repeat marks the event as the
    // auto-repeat of a held key.
    static Step push_key(SDL_Keycode key, int repeat) {
        return [key, repeat](Launcher&, SDL_Renderer*) {
            SDL_Event event{};
            event.type = SDL_KEYDOWN;
            event.key.keysym.sym = key;
            event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
            event.key.repeat = static_cast<Uint8>(repeat);
            event.key.state = SDL_PRESSED;
            SDL_PushEvent(&event);
            return true;
        };
    }
    // This is a request, not an exit: a launcher busy with a task stays open until the result is
    // in.
    static Step quit() {
        return [](Launcher&, SDL_Renderer*) {
            SDL_Event event{};
            event.type = SDL_QUIT;
            SDL_PushEvent(&event);
            return true;
        };
    }
    static Step page_is(int page) {
        return wait_until([page](Launcher& launcher) { return launcher.page() == page; });
    }

    ProjectProfile profile = testing::test_profile();
    TempFolder user;
    TempFolder package;
    // Outside the window, so that no item is hovered before the first click.
    ImVec2 mouse{-1, -1};
    bool mouse_down = false;
    std::vector<int> pages_seen;
    std::function<void(Launcher&, SDL_Renderer*)> after_render;
    std::function<void(Launcher&)> before_events;  // runs right before the frame's events are read
    std::optional<SteamEnvironment> steam_override;
    // By default every download comes back empty, so tests that set nothing else need no network.
    ArtworkDownloader download_override = [](std::string_view, bool) { return std::vector<uint8_t>{}; };
};

TEST_F(LauncherWindow, WalksFromTheRomToAnInstallationAndClosesOnlyAfterItsResult) {
    const fs::path target = user / "Games" / "Carrowdunes";
    bool closed_while_busy = false;
    // The close request arrives while the installation's result is still untaken.
    before_events = [&](Launcher& launcher) {
        // This hook comes right before events are read, so the quit is handled in the same frame
        // that was found busy. The flag sends it only once.
        if (!closed_while_busy && launcher.page() == 2 && launcher.busy()) {
            closed_while_busy = true;
            quit()(launcher, nullptr);
        }
    };
    // The repeated Escapes must change nothing. If one of them asked to quit on page 0, the wait
    // on quit_requested would hold the script there and its later steps would never finish.
    const int code = run({
        page_is(0),
        click("page"),  // Select ROM: the scripted dialog answers, the check runs
        wait_until([](Launcher& l) { return !l.busy() && !l.rom_selection().rom.empty(); }),
        click("primary"),  // Continue
        page_is(1),
        push_key(SDLK_ESCAPE, 0),  // a held Escape goes back once
        push_key(SDLK_ESCAPE, 1),
        push_key(SDLK_ESCAPE, 1),
        page_is(0),
        wait_until([](Launcher& l) { return !l.quit_requested(); }),
        click("primary"),
        page_is(1),
        click("page"),  // Browse…
        wait_until([&](Launcher& l) { return l.config().install_dir == target; }),
        click("primary"),  // Install
        wait_until([&](Launcher&) { return closed_while_busy; }),
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(closed_while_busy);
    // Ending on page 3 rather than 2 shows that the close request was held back until the
    // installation had delivered its result.
    EXPECT_EQ(pages_seen.back(), 3);
    EXPECT_TRUE(is_installed(target, profile));
    const LauncherConfig saved = read_launcher_config(user / "local" / "Carrowdunes" / "launcher.conf");
    EXPECT_EQ(saved.install_dir, target);
    for (int page : {0, 1, 2, 3}) {
        EXPECT_NE(std::find(pages_seen.begin(), pages_seen.end(), page), pages_seen.end()) << page;
    }
}

// Answers with whatever folder the fixture puts in root, so the launcher looks at the temporary
// Steam folder.
class FixedSteamRegistry : public SteamRegistry {
public:
    std::string root;
    std::optional<std::string> steam_path() const override { return root; }
};

// The launcher's own folder as a complete installation (it opens on page 3) and a Steam folder
// with one account and Steam not running.
class LauncherSteamWindow : public LauncherWindow {
protected:
    void SetUp() override {
        LauncherWindow::SetUp();
        testkit::write_file(package / profile.game_executable, testing::executable_bytes());
        fs::create_directories((package / profile.rom_cache).parent_path());
        testkit::write_file(package / profile.rom_cache, testkit::make_synthetic_rom());
        testing::write_text(steam_root / "config" / "loginusers.vdf",
                            "\"users\" { \"76561197960265729\" { \"PersonaName\" \"Ann\" } }");
        // The folder name is the account number, the low part of the 64-bit id in loginusers.vdf:
        // 76561197960265729 minus 76561197960265728 is 1. The two have to match for the account to
        // be paired with its folder.
        fs::create_directories(steam_root / "userdata" / "1");
        testing::set_environment("HOME", path_to_utf8(user.path()));
        registry.root = steam_root.path().string();
        SteamEnvironment steam;
        // A plain pointer to a fixture member, which therefore has to live until run() has
        // returned.
        steam.registry = &registry;
        steam.snapshot = [] { return std::vector<ProcessInfo>{}; };
        // Reports success without starting anything.
        steam.start = [](const fs::path&, bool) { return true; };
        steam_override = steam;
    }
    // Runs one check in the frame loop.
    static Step check(std::function<void(Launcher&)> body) {
        // The step finishes even if an expectation in the body fails, so the script still reaches
        // its quit and the failure is reported once.
        return [body](Launcher& launcher, SDL_Renderer*) {
            body(launcher);
            return true;
        };
    }
    // Lets a few frames pass.
    static Step frames(int count) {
        // The counter is the lambda's own copy: frames(3) answers false twice and true on the
        // third call.
        return [count](Launcher&, SDL_Renderer*) mutable { return --count <= 0; };
    }

    testing::ScopedEnvironment saved_home{"HOME"};
    testkit::TempFolder steam_root;
    FixedSteamRegistry registry;
};

TEST_F(LauncherSteamWindow, AddsToSteamThroughTheAccountAndArtworkPages) {
    // Pictures from a local HTTPS server through the real transport: the first cover's thumbnail
    // is missing, everything else is a small picture.
    std::map<std::string, testing::Response> routes;
    for (std::size_t j = 0; j < artwork_catalogue().size(); ++j) {
        if (j != 0) {
            routes[artwork_catalogue()[j].thumbnail_path] = {"HTTP/1.1 200 OK\r\n", testing::png_image(30, 40)};
        }
        routes[artwork_catalogue()[j].image_path] = {"HTTP/1.1 200 OK\r\n", testing::png_image(60, 40)};
    }
    const testing::Certificate certificate("IP:127.0.0.1");
    certificate.write_pem(user / "authority.pem");
    const testing::TestHttpsServer server(certificate, routes);
    const auto transport = make_https_transport(HttpsEndpoint{"127.0.0.1", server.port(), path_to_utf8(user / "authority.pem")});
    // Atomic because the launcher may call the downloader from threads other than the window's.
    std::atomic<int> full_downloads{0};
    download_override = [&](std::string_view path, bool thumbnail) {
        if (!thumbnail) {
            ++full_downloads;
        }
        return download_artwork(path, thumbnail, *transport);
    };
    int downloads_after_first_visit = -1;
    after_render = [&](Launcher& launcher, SDL_Renderer* renderer) {
        // Taken once, when loading is over. Thumbnail 1 is tested because number 0 is deliberately
        // missing; the file's existence keeps later frames from taking another.
        if (launcher.page() == 5 && !launcher.thumbnails_loading() && launcher.thumbnail_loaded(1) &&
            !fs::exists("launcher-page5.bmp")) {
            int w = 0;
            int h = 0;
            SDL_GetRendererOutputSize(renderer, &w, &h);
            SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
            SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, shot->pixels, shot->pitch);
            SDL_SaveBMP(shot, "launcher-page5.bmp");
            SDL_FreeSurface(shot);
        }
    };
    // A picture left by an earlier run would suppress the new one and satisfy the script's wait at
    // once.
    fs::remove("launcher-page5.bmp");
    const int code = run({
        page_is(3),
        click("steam"),
        page_is(4),
        wait_until([](Launcher& l) { return l.accounts().size() == 1; }),
        click("primary"),  // Continue
        page_is(5),
        wait_until([](Launcher& l) { return !l.thumbnails_loading(); }),
        wait_until([&](Launcher& l) {
            // Noted after loading has ended, so the second visit to page 5 can be shown to start
            // no further download.
            downloads_after_first_visit = l.downloads_started();
            return true;
        }),
        click("choose-file"),  // the scripted dialog answers with the ROM: not a picture
        wait_until([](Launcher& l) { return l.error().code == 16 && l.catalogue_choice(0) == 1; }),
        click("back"),
        page_is(4),
        click("primary"),
        page_is(5),
        check([&](Launcher& l) { EXPECT_EQ(l.downloads_started(), downloads_after_first_visit); }),  // none again
        wait_until([](Launcher&) { return fs::exists("launcher-page5.bmp"); }),
        wait_until([](Launcher& l) {
            // The first cover failed: the default is the first loaded one.
            return l.catalogue_choice(0) == 1 && l.catalogue_choice(2) == 9 && l.catalogue_choice(4) == 12;
        }),
        click("primary"),  // Add
        page_is(7),
        click("primary"),  // Done
        page_is(3),
        quit(),
    });
    EXPECT_EQ(code, 0);
    // Attempts are counted, so the missing first thumbnail is among the 13.
    EXPECT_EQ(downloads_after_first_visit, 13);
    EXPECT_EQ(full_downloads.load(), 5);  // one full picture per category
    // Each download makes one connection: 13 thumbnails and 5 full pictures make 18.
    EXPECT_EQ(server.connections(), 13 + 5);
    const fs::path config = fs::canonical(steam_root.path()) / "userdata" / "1" / "config";
    EXPECT_TRUE(fs::exists(config / "shortcuts.vdf"));
    EXPECT_TRUE(fs::exists("launcher-page5.bmp"));
    // The script never waits for page 6, which lies between "Add" and page 7; only the recorded
    // pages prove that it was shown.
    for (int page : {3, 4, 5, 6, 7}) {
        EXPECT_NE(std::find(pages_seen.begin(), pages_seen.end(), page), pages_seen.end()) << page;
    }
}

TEST_F(LauncherSteamWindow, PickerKeepsChoicesWhileThumbnailsArriveAndAddWaitsForThem) {
    // Each thumbnail arrives when the script releases it (or after 20 s, so that no thread is left
    // waiting when the script fails). The logo's is wider than the picker takes.
    const auto catalogue = artwork_catalogue();
    // One flag per thumbnail, set by the script and read by the waiting downloads, hence atomic.
    // An entry beyond the array's size would not be held back at all.
    std::array<std::atomic<bool>, 13> released{};
    download_override = [&](std::string_view path, bool thumbnail) {
        // Full pictures are answered at once; only thumbnails are held.
        if (!thumbnail) {
            return testing::png_image(60, 40);
        }
        std::size_t j = 0;
        // Turns the path back into its catalogue index; an unknown path leaves j at the
        // catalogue's size.
        while (j < catalogue.size() && path != catalogue[j].thumbnail_path) {
            ++j;
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (j < released.size() && !released[j] && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return j == 11 ? testing::png_image(4097, 10) : testing::png_image(30, 40);
    };
    const auto release = [&](std::vector<int> entries) {
        // The list is captured by value because the step runs long after release() has returned,
        // while the flags are shared by reference.
        return check([&released, entries](Launcher&) {
            for (int j : entries) {
                released[static_cast<std::size_t>(j)] = true;
            }
        });
    };
    const int code = run({
        page_is(3),
        click("steam"),
        page_is(4),
        wait_until([](Launcher& l) { return l.accounts().size() == 1; }),
        click("primary"),
        page_is(5),
        // "Add" does nothing while thumbnails load.
        click("primary"),
        frames(5),
        check([](Launcher& l) {
            // A click is applied one frame after its step ends. Without the pause before this
            // check, it would pass before the launcher had even seen the press.
            EXPECT_EQ(l.page(), 5);
            EXPECT_TRUE(l.thumbnails_loading());
        }),
        // The player keeps the current cover before any cover has arrived.
        click("keep"),
        // The second hero arrives first: no default while the first is on its way.
        release({10}),
        wait_until([](Launcher& l) { return l.thumbnail_loaded(10); }),
        frames(3),
        check([](Launcher& l) { EXPECT_EQ(l.catalogue_choice(2), -1); }),
        release({9}),
        wait_until([](Launcher& l) { return l.catalogue_choice(2) == 9; }),
        release({0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12}),
        wait_until([](Launcher& l) { return !l.thumbnails_loading(); }),
        frames(3),
        check([](Launcher& l) {
            EXPECT_EQ(l.catalogue_choice(0), -1);  // the decision outlived the arriving covers
            EXPECT_TRUE(l.thumbnail_loaded(0));
            EXPECT_EQ(l.catalogue_choice(1), 7);
            EXPECT_FALSE(l.thumbnail_loaded(11));  // 4,097 pixels wide
            // With entry 11 refused, this category has nothing to fall back on, so it stays at -1,
            // the value for no choice.
            EXPECT_EQ(l.catalogue_choice(3), -1);
            EXPECT_EQ(l.catalogue_choice(4), 12);
        }),
        click("primary"),  // Add
        page_is(7),
        click("primary"),
        page_is(3),
        quit(),
    });
    EXPECT_EQ(code, 0);
    const fs::path grid = fs::canonical(steam_root.path()) / "userdata" / "1" / "config" / "grid";
    std::vector<std::string> published;
    for (const auto& entry : fs::directory_iterator(grid)) {
        published.push_back(path_to_utf8(entry.path().filename()));
    }
    // No cover ("p") and no logo: only the wide cover, the hero and the icon.
    EXPECT_EQ(published.size(), 3u);
    // Of the five categories, the cover was kept and the logo failed. The names tell which
    // pictures were written: "p." marks the cover and "_logo" the logo.
    for (const std::string& name : published) {
        EXPECT_EQ(name.find("p."), std::string::npos) << name;
        EXPECT_EQ(name.find("_logo"), std::string::npos) << name;
    }
}

// The colour of one pixel of the frame just drawn.
SDL_Color pixel(SDL_Renderer* renderer, int x, int y) {
    SDL_Rect one{x, y, 1, 1};
    Uint32 value = 0;
    // RGBA32 means red, green, blue, alpha in memory order on any machine, which is also the
    // layout of SDL_Color, so the four bytes can be copied straight over. The pitch is 4 because
    // the row is one pixel long.
    SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_RGBA32, &value, 4);
    SDL_Color colour;
    std::memcpy(&colour, &value, 4);
    return colour;
}

// Allows a difference of 2 per channel, so 219 matches 217 to 221. Alpha is not compared.
bool is(SDL_Color colour, int r, int g, int b) {
    return std::abs(colour.r - r) <= 2 && std::abs(colour.g - g) <= 2 && std::abs(colour.b - b) <= 2;
}

TEST_F(LauncherWindow, LayoutFollowsTheWindowSize) {
    int frames_at_size = 0;
    bool small_checked = false;
    bool large_checked = false;
    bool resized = false;
    after_render = [&](Launcher&, SDL_Renderer* renderer) {
        // The first resize is requested from here because the window is reached through the
        // renderer. It is sent once and takes effect in some later frame.
        if (!resized) {
            resized = true;
            SDL_SetWindowSize(SDL_RenderGetWindow(renderer), 820, 560);
        }
        int w = 0;
        int h = 0;
        SDL_GetRendererOutputSize(renderer, &w, &h);
        // The frame counter goes up only when the size matches, since the tests before it stop the
        // evaluation. The pixels are read from the third such frame, because the first ones after
        // a resize may still show the earlier layout.
        if (w == 820 && h == 560 && ++frames_at_size > 2 && !small_checked) {
            small_checked = true;
            // The hero bar starts at y 224 (0.4 × 560), 42 pixels wide from the margin + 16.
            const int x = static_cast<int>(0.045 * 820) + 16 + 5;
            // Here x is 57: 0.045 × 820 is 36.9, cut to 36, plus 16 and 5 to land inside the bar.
            // Rows 224 and 227 are filled while 223 and 228 show the background, so the bar is
            // four pixels high.
            EXPECT_TRUE(is(pixel(renderer, x, 224), 219, 184, 255));
            EXPECT_TRUE(is(pixel(renderer, x, 227), 219, 184, 255));
            EXPECT_TRUE(is(pixel(renderer, x, 223), 22, 22, 28));
            EXPECT_TRUE(is(pixel(renderer, x, 228), 22, 22, 28));
            SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
            SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, shot->pixels, shot->pitch);
            SDL_SaveBMP(shot, "launcher-page0-820x560.bmp");
            SDL_FreeSurface(shot);
            frames_at_size = 0;
            SDL_SetWindowSize(SDL_RenderGetWindow(renderer), 1000, 650);
        } else if (w == 1000 && h == 650 && small_checked && ++frames_at_size > 2 && !large_checked) {
            large_checked = true;
            // The margin is capped at 42: the separators span 42 .. 958 on row 74; the hero at 260.
            EXPECT_TRUE(is(pixel(renderer, 42, 74), 55, 53, 63));
            // Without the cap the margin would be 0.045 × 1000 = 45. The right end is 1000 - 42 =
            // 958, which is excluded, so 957 is the last coloured pixel.
            EXPECT_TRUE(is(pixel(renderer, 41, 74), 22, 22, 28));
            EXPECT_TRUE(is(pixel(renderer, 957, 74), 55, 53, 63));
            EXPECT_TRUE(is(pixel(renderer, 958, 74), 22, 22, 28));
            // Row 260 is 0.4 × 650, the same proportion as at the smaller size.
            EXPECT_TRUE(is(pixel(renderer, 42 + 16 + 5, 260), 219, 184, 255));
        }
    };
    const int code = run({wait_until([&](Launcher&) { return large_checked; }), quit()});
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(small_checked);
    EXPECT_TRUE(large_checked);
}

// Runs the built program for a while, then asks it to close as a desktop would (SIGTERM).
struct ProgramRun {
    // Stays -1 when the program did not end by an ordinary exit, for example when a signal killed
    // it.
    int exit_code = -1;
    std::string out;
};

// Polls the child every 50 ms and returns as soon as it ends; only one that outlives the given
// time gets the signal. The output goes to a file, which is read after the child has been
// collected and is therefore complete.
ProgramRun run_program_briefly(const std::vector<std::string>& args, int milliseconds, const fs::path& output) {
    std::vector<std::string> all{LAUNCHER_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The argument pointers lead into the strings of all, which must not change from here until
    // the child is started.
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected; error messages still go where the test's own go.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    EXPECT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    int status = 0;
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.out = testing::read_text(output);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, &status, 0);
    // A program that handles the signal and closes by itself gives its own code; one that the
    // signal kills gives -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = testing::read_text(output);
    return run;
}

TEST_F(LauncherWindow, VersionAloneAnswersAndOtherArgumentsAreRefused) {
    // The 5000 ms are an upper limit: a program that prints its version and exits returns well
    // before that.
    const ProgramRun version = run_program_briefly({"--version"}, 5000, user / "out1");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "Carrowdunes 1.2.1\n");
    // Each row pairs the arguments with the one the message must name. With "--version extra" that
    // is the second, and "--VERSION" shows that case matters.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--version", "extra"}, "extra"}, {{"--VERSION"}, "--VERSION"}, {{"game.z64"}, "game.z64"}};
    for (const auto& [args, named] : refused) {
        const testkit::ChildResult run = testkit::run_program(LAUNCHER_PROGRAM, args);
        ASSERT_TRUE(run.exited) << named;
        EXPECT_EQ(run.exit_code, kLauncherUsageExit) << named;
        EXPECT_EQ(run.out, "") << named;
        EXPECT_EQ(run.err, "Carrowdunes launcher: unknown argument: " + named + "\n" + kLauncherUsage + "\n");
    }
}

TEST(LauncherWithoutDisplay, EndsAtOnceWithAMessage) {
    // No X or Wayland display: SDL would settle for its offscreen driver; asked for it or for the
    // dummy driver by name, the launcher refuses them just the same.
    for (const char* driver : {"", "offscreen", "dummy"}) {
        // Started before the program is, so the ten-second limit includes the launch itself.
        const auto start = std::chrono::steady_clock::now();
        const testkit::ChildResult run = testkit::run_program(
            LAUNCHER_PROGRAM, {}, {"DISPLAY=", "WAYLAND_DISPLAY=", std::string("SDL_VIDEODRIVER=") + driver});
        ASSERT_TRUE(run.exited) << driver;
        EXPECT_EQ(run.exit_code, 1) << driver;
        EXPECT_NE(run.err.find("Carrowdunes launcher: no display"), std::string::npos) << run.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << driver;
    }
}

TEST_F(LauncherWindow, DrawsInItsOwnFontAtThreeSizes) {
    // The package fixture's Inter.ttf is a text file, which the launcher refuses as a font.
    fs::copy_file(LAUNCHER_FONT, package / "launcher-assets" / "Inter.ttf", fs::copy_options::overwrite_existing);
    const fs::path screenshot = fs::path(LAUNCHER_SCREENSHOT_DIR) / "launcher-page0-inter.png";
    // Removed first, so that the file's existence at the end proves that this run wrote it.
    fs::remove(screenshot);
    int frames_drawn = 0;
    after_render = [&](Launcher&, SDL_Renderer* renderer) {
        // The checks run on the third frame alone, neither before nor after it.
        if (++frames_drawn != 3) {
            return;
        }
        const ImGuiIO& io = ImGui::GetIO();
        // On failure this leaves only the hook, which is enough to keep the loop below from
        // indexing fonts that do not exist; the script still reaches its quit.
        ASSERT_EQ(io.Fonts->Fonts.Size, 3);
        const float sizes[] = {16, 29, 46};
        for (int i = 0; i < 3; ++i) {
            const ImFont* font = io.Fonts->Fonts[i];
            EXPECT_EQ(font->FontSize, sizes[i]);
            // The characters beyond ASCII are the ellipsis, the right single quotation mark and
            // the white circle. The lookup without fallback returns null for a missing glyph,
            // where the ordinary one would hide the gap behind a substitute.
            for (const ImWchar c : {ImWchar('A'), ImWchar(0x2026), ImWchar(0x2019), ImWchar(0x25CB)}) {
                EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << sizes[i] << " U+" << std::hex << int(c);
            }
        }
        EXPECT_EQ(io.FontDefault, io.Fonts->Fonts[0]);
        int w = 0;
        int h = 0;
        SDL_GetRendererOutputSize(renderer, &w, &h);
        // Rows are packed without padding at four bytes a pixel, so w * 4 is the pitch for both
        // the read and the PNG writer. At 1000 × 650 that makes 2,600,000 bytes.
        std::vector<uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, pixels.data(), w * 4);
        EXPECT_NE(stbi_write_png(screenshot.c_str(), w, h, 4, pixels.data(), w * 4), 0);
    };
    EXPECT_EQ(run({wait_until([&](Launcher&) { return frames_drawn >= 3; }), quit()}), 0);
    EXPECT_TRUE(fs::exists(screenshot));
}

TEST_F(LauncherWindow, WithoutTheFontFileTheBuiltInFontServes) {
    fs::remove(package / "launcher-assets" / "Inter.ttf");
    bool checked = false;
    after_render = [&](Launcher&, SDL_Renderer*) {
        // Set before the expectation, so the script goes on to its quit whether or not the check
        // holds.
        checked = true;
        EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1);  // the interface library's own
    };
    EXPECT_EQ(run({wait_until([&](Launcher&) { return checked; }), quit()}), 0);
}

// Runs last: the failed frame leaves its interface context behind.
TEST_F(LauncherWindow, TaskFailureEndsWithExitSeventyAndAFatalLine) {
    ::testing::internal::CaptureStderr();
    // The exception leaves the step inside a hook and has to be caught by launcher_main, which
    // turns it into the exit code. The lambda spells out its bool result because it has no return
    // statement to deduce it from.
    const int code = run({[](Launcher&, SDL_Renderer*) -> bool { throw TaskFailure("disk on fire"); }}, false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 70);
    EXPECT_NE(err.find("Carrowdunes launcher: disk on fire\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace vantorelium::launcher

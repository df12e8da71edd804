// The built game executable started end to end under a virtual display: the start-up events in
// their order, the diagnostics file of the run, and the stop at the first game function whose
// translation is still pending. Then the start-up failures of the data folder's services, which
// must end with 74 and lose nothing already saved, and the window-mode switch on the virtual
// display.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/rom_cache.h"
#include "common/tests/rom_fixtures.h"
#include "frontend/save_container.h"
#include "frontend/shared_state.h"
#include "frontend/window_mode.h"
#include "runtime/events.h"
#include "runtime/testing/child_process.h"

#include <SDL.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace vantorelium {
namespace {

namespace fs = std::filesystem;
using testkit::make_synthetic_rom;
using testkit::read_file;
using testkit::run_program;
using testkit::split_lines;
using testkit::TempFolder;
using testkit::write_file;

const char kTestGame[] = VANTORELIUM_SYNTHETIC_GAME;
// The game boots through its translated entry and runs until its first function whose
// translation is still pending: that stop is a fatal_untranslated line naming a pending function.
// With the random data of the synthetic image the sound driver's set-up stops first: the audio
// interface refuses the output rate, or a song copy or song image that cannot fit is refused.
const char kUntranslatedPrefix[] = "{\"event\":\"fatal_untranslated\",\"target\":\"0x";

bool ends_on_pending_function(const std::string& err) {
    const auto at = err.find(kUntranslatedPrefix);
    if (at == std::string::npos) {
        return false;
    }
    const std::string target = err.substr(at + sizeof kUntranslatedPrefix - 3, 10);
    std::ifstream pending(VANTORELIUM_PENDING_FUNCTIONS);
    std::string line;
    while (std::getline(pending, line)) {
        if (line == target) {
            return true;
        }
    }
    return false;
}

bool ends_in_sound_setup(const std::string& err) {
    for (const char* stop : {"\"symbol\":\"osAiSetFrequency\"", "\"symbol\":\"func_8008012C\"",
                             "\"symbol\":\"func_8007AC44\"", "\"symbol\":\"func_80079E68\""}) {
        if (err.find(std::string("{\"event\":\"fatal_unsupported\",") + stop) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool ends_where_translation_stops(const std::string& err) {
    return ends_on_pending_function(err) || ends_in_sound_setup(err);
}

std::string event_name(const std::string& line) {
    const std::string prefix = "{\"event\":\"";
    if (line.rfind(prefix, 0) != 0) {
        return "";
    }
    return line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
}

std::vector<std::string> event_names(const std::string& text) {
    std::vector<std::string> names;
    for (const std::string& line : split_lines(text)) {
        names.push_back(event_name(line));
    }
    return names;
}

class GameStartup : public ::testing::Test {
protected:
    void SetUp() override { write_file(rom_path(), make_synthetic_rom()); }
    fs::path rom_path() const { return folder / "game.z64"; }
    fs::path data() const { return folder / "data"; }

    // With the virtual display (the whole test program runs under xvfb-run) and the software
    // Vulkan device. The renderer's own folder goes in the test's folder, never the user's.
    std::vector<std::string> display_env(const fs::path& data_folder, const std::string& run) const {
        return {"VANTORELIUM_DATA_DIR=" + data_folder.string(), "VANTORELIUM_RUN_ID=" + run, "SDL_AUDIODRIVER=dummy",
                "SDL_VIDEODRIVER=x11", "XDG_DATA_HOME=" + share().string(), "VK_ICD_FILENAMES=" + std::string(kSoftwareDriver),
                "VK_DRIVER_FILES=" + std::string(kSoftwareDriver)};
    }
    // Without any display, so that no error box can wait for a click.
    std::vector<std::string> headless_env(const fs::path& data_folder, const std::string& run) const {
        return {"VANTORELIUM_DATA_DIR=" + data_folder.string(), "VANTORELIUM_RUN_ID=" + run, "SDL_AUDIODRIVER=dummy",
                "SDL_VIDEODRIVER=dummy", "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=" + share().string()};
    }
    fs::path share() const { return folder / "share"; }
    static constexpr char kSoftwareDriver[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

    TempFolder folder;
};

TEST_F(GameStartup, RunsToTheGameEntryWithItsEventsInOrder) {
    const auto started = std::chrono::steady_clock::now();
    const auto first = run_program(kTestGame, {"--windowed", rom_path().string()}, display_env(data(), "startup-1"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_TRUE(first.exited) << first.err;
    EXPECT_EQ(first.exit_code, 71) << first.err;
    EXPECT_EQ(event_names(first.out),
              (std::vector<std::string>{"rom_validated", "diagnostic_start", "diagnostic_file_ready",
                                        "graphics_surface_dimensions", "native_windows_started",
                                        // the renderer's device lines (not event lines), then its events
                                        "", "", "", "dravix_effective_filters", "dravix_device_ready"}))
        << first.out;
    const auto lines = split_lines(first.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].find("{\"event\":\"diagnostic_start\",\"build_id\":\""), 0u);
    EXPECT_NE(lines[1].find("\"run_id\":\"startup-1\"}"), std::string::npos);
    EXPECT_TRUE(ends_where_translation_stops(first.err)) << first.err;

    // The run left its diagnostics file, the cached ROM and the default options.
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(data() / "diagnostics")) {
        logs.push_back(entry.path());
    }
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].filename().string().ends_with("-startup-1.jsonl")) << logs[0];
    std::ifstream log(logs[0]);
    std::string first_line;
    std::getline(log, first_line);
    EXPECT_NE(first_line.find("session_started"), std::string::npos) << first_line;
    std::string second_line;
    std::getline(log, second_line);
    EXPECT_EQ(second_line.find("{\"event\":\"gpu_ready\",\"gpu\":\"llvmpipe"), 0u) << second_line;
    EXPECT_TRUE(fs::is_directory(share() / "vantorelium-m1"));
    EXPECT_TRUE(fs::exists(data() / kRomCacheRelativePath));
    EXPECT_TRUE(fs::exists(data() / "settings.dat"));

    // The second start takes the cache and runs to the same stop, with its own diagnostics file.
    const auto second = run_program(kTestGame, {}, display_env(data(), "startup-2"));
    EXPECT_EQ(second.exit_code, 71) << second.err;
    EXPECT_TRUE(ends_where_translation_stops(second.err)) << second.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(data() / "diagnostics"), fs::directory_iterator()), 2);
}

TEST_F(GameStartup, ServiceFailuresEndWith74AndKeepWhatWasSaved) {
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& data);
        const char* detail;  // part of the runtime error text
        std::vector<std::string> extra_env;
    };
    const std::vector<Case> cases = {
        {"diagnostics folder is a file",
         [](const fs::path& d) { write_file(d / "diagnostics", {'x'}); }, "", {}},
        {"damaged EEPROM save",
         [](const fs::path& d) { write_file(d / "vantorelium-us-rev0.eep", std::vector<uint8_t>(524, 0xAB)); },
         "EEPROM save and backup are invalid", {}},
        {"damaged options",
         [](const fs::path& d) { write_file(d / "settings.dat", std::vector<uint8_t>(100, 0x11)); }, "", {}},
        {"options cannot be created",
         [](const fs::path& d) { fs::create_directories(d / "settings.dat.tmp"); }, "", {}},
        // Named pipes must never be waited on: they are files that cannot be read.
        {"EEPROM save is a named pipe",
         [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "vantorelium-us-rev0.eep").c_str(), 0600), 0); },
         "EEPROM save and backup are invalid", {}},
        {"options file is a named pipe",
         [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "settings.dat").c_str(), 0600), 0); }, "", {}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const fs::path d = folder / ("data" + std::to_string(index++));
        fs::create_directories(d);
        c.prepare(d);
        std::vector<fs::path> before;
        std::vector<std::vector<uint8_t>> contents;
        for (const auto& entry : fs::directory_iterator(d)) {
            if (entry.is_regular_file()) {
                before.push_back(entry.path());
                contents.push_back(read_file(entry.path()));
            }
        }
        auto env = headless_env(d, "fail");
        env.insert(env.end(), c.extra_env.begin(), c.extra_env.end());
        const auto result = run_program(kTestGame, {rom_path().string()}, env);
        ASSERT_TRUE(result.exited) << c.name;
        EXPECT_EQ(result.exit_code, 74) << c.name << "\n" << result.err;
        EXPECT_EQ(result.err.find("{\"event\":\"runtime_error\",\"detail\":"), 0u) << c.name << "\n" << result.err;
        EXPECT_NE(result.err.find(c.detail), std::string::npos) << c.name << "\n" << result.err;
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(read_file(before[i]), contents[i]) << c.name << ": " << before[i];
        }
    }
}

// A language file that is a named pipe falls back to English and the run goes on; a data folder
// whose name is not UTF-8 still gives event lines that a strict JSON parser accepts.
TEST_F(GameStartup, SpecialFilesAndForeignPathBytesNeitherHangNorBreakTheEventLines) {
    const fs::path piped = folder / "piped";
    fs::create_directories(piped);
    ASSERT_EQ(::mkfifo((piped / "language.txt").c_str(), 0600), 0);
    const auto run = run_program(kTestGame, {rom_path().string()}, display_env(piped, "pipe"));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 71) << run.err;
    EXPECT_TRUE(ends_where_translation_stops(run.err)) << run.err;

    const fs::path foreign = folder / std::string("data-\xFF\xFE");
    fs::create_directories(foreign);
    write_file(foreign / "settings.dat", std::vector<uint8_t>(100, 0x11));
    const auto failed = run_program(kTestGame, {rom_path().string()}, headless_env(foreign, "foreign"));
    ASSERT_TRUE(failed.exited);
    EXPECT_EQ(failed.exit_code, 74) << failed.err;
    bool named_the_folder = false;
    for (const std::string& line : split_lines(failed.out + failed.err)) {
        if (line.empty() || line[0] != '{') {
            continue;  // a message-box helper's own complaints about the missing display
        }
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(line)) << line;
        named_the_folder = named_the_folder || line.find("data-\xC3\xBF\xC3\xBE") != std::string::npos;
    }
    EXPECT_TRUE(named_the_folder) << failed.err;
}

// The window-mode switch on a real (virtual) display: below 2160p fullscreen is the desktop kind,
// and leaving it restores the window; the runtime's configuration follows both switches.
TEST(WindowMode, SwitchesToDesktopFullscreenAndBack) {
    const auto result = testkit::run_in_child([] {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "%s\n", SDL_GetError());
            std::_Exit(5);
        }
        game_window = SDL_CreateWindow("Vantorelium", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                                       SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_VULKAN);
        if (game_window == nullptr) {
            std::fprintf(stderr, "%s\n", SDL_GetError());
            std::_Exit(6);
        }
        active_settings = Settings{};
        active_settings.graphics.resolution = 3;  // 1080p
        remember_window_rect();
        const bool entered = set_fullscreen(true);
        std::printf("entered %d mode %d config %d\n", entered ? 1 : 0, active_settings.graphics.window_mode,
                    current_graphics_config().window_mode);
        const bool left = set_fullscreen(false);
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(game_window, &w, &h);
        std::printf("left %d mode %d config %d size %dx%d\n", left ? 1 : 0, active_settings.graphics.window_mode,
                    current_graphics_config().window_mode, w, h);
        std::fflush(stdout);
        std::_Exit(0);
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto lines = split_lines(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    EXPECT_NE(lines[0].find("\"requested_internal_height\":1080,\"aspect\":\"16:9\",\"window_mode\":\"fullscreen\","
                            "\"fullscreen_kind\":\"desktop\""),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1], "entered 1 mode 1 config 1");
    EXPECT_NE(lines[2].find("\"window_mode\":\"windowed\",\"fullscreen_kind\":\"none\""), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "left 1 mode 0 config 0 size 640x480");
}

}  // namespace
}  // namespace vantorelium

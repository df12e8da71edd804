// The save file when the game is killed (SIGKILL) while it writes its EEPROM: the game writes its
// save image eight bytes a retrace, and the next run must find a save it accepts, never the start
// of a new image over the rest of the old one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "common/tests/rom_fixtures.h"
#include "frontend/tests/game_run.h"
#include "runtime/testing/child_process.h"

namespace {

namespace fs = std::filesystem;
using vantorelium::scenario::GameRunOptions;
using vantorelium::scenario::GameSession;
using vantorelium::scenario::holds_valid_save;
using vantorelium::scenario::read_text;
using vantorelium::testkit::TempFolder;

const char kGame[] = VANTORELIUM_CARTRIDGE_FIXTURE_GAME;
const char kImage[] = VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE;
const char kSaveName[] = "vantorelium-us-rev0.eep";

using Clock = std::chrono::steady_clock;

GameRunOptions session_options() {
    GameRunOptions options;
    options.limit = std::chrono::seconds(300);
    return options;
}

// The first boot on a blank EEPROM ends its logos with the save check, which finds no save and
// writes a fresh image, 64 blocks one retrace apart (about a second). The run is killed the moment
// a save file shows up in its data folder; the next boot must accept that file as it stands and
// so write nothing (a refused save would be replaced by a fresh one, the old file becoming the
// backup).
TEST(SaveKillScenario, AKillDuringTheFreshSaveLeavesASaveTheNextBootAccepts) {
    TempFolder folder;
    const fs::path save = folder.path() / "data" / kSaveName;
    // The console's 240 lines (a player's setting): the software device draws a ninth of the
    // pixels of the default 720, and nothing here looks at the pictures.
    std::string error;
    ASSERT_TRUE(vantorelium::scenario::write_settings_with_resolution(folder.path() / "data", 1, error)) << error;
    size_t save_frames = 0;
    double save_seconds = 0;
    {
        GameSession game(kGame, kImage, folder.path(), session_options());
        ASSERT_TRUE(game.wait_for_frames(1)) << game.result().report();
        const Clock::time_point first_frame = Clock::now();
        ASSERT_TRUE(vantorelium::scenario::wait_for_file(save, std::chrono::seconds(240)))
            << "no save written\n" << game.result().report();
        game.kill_now();
        save_frames = game.frames();
        save_seconds = std::chrono::duration<double>(Clock::now() - first_frame).count();
        ASSERT_TRUE(WIFSIGNALED(game.result().status)) << game.result().report();
    }
    const std::string written = read_text(save);
    ASSERT_TRUE(holds_valid_save(written)) << "the killed run left " << written.size() << " bytes, not a whole save";

    // The next boot runs past its save check (as many frames as the first took to its save, and
    // as long again, plus a margin) and leaves the file alone.
    GameSession next(kGame, kImage, folder.path(), session_options());
    ASSERT_TRUE(next.wait_for_frames(1)) << next.result().report();
    const Clock::time_point first_frame = Clock::now();
    ASSERT_TRUE(next.wait_for_frames(save_frames + 90)) << next.result().report();
    std::this_thread::sleep_until(first_frame + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(save_seconds + 1.5)));
    next.kill_now();
    EXPECT_EQ(read_text(save), written) << "the next boot replaced the save";
    EXPECT_FALSE(fs::exists(fs::path(save).concat(".bak"))) << "the next boot wrote a fresh save";
}

}  // namespace

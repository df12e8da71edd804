// The built game executable, run as a child process: command line, ROM acquisition in each byte
// order and from a ZIP, the cache, and the failure exits. The test build accepts the tests'
// synthetic image; the shipped build must refuse it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/rom_cache.h"
#include "common/rom_image.h"
#include "common/tests/rom_fixtures.h"
#include "frontend/command_line.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/build_config.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;
using testkit::build_zip;
using testkit::make_synthetic_rom;
using testkit::read_file;
using testkit::run_program;
using testkit::TempFolder;
using testkit::to_byte_order;
using testkit::write_file;

const char kTestGame[] = VANTORELIUM_SYNTHETIC_GAME;
const char kShippedGame[] = VANTORELIUM_SHIPPED_GAME;

const std::vector<uint8_t>& rom() {
    static const std::vector<uint8_t> image = make_synthetic_rom();
    return image;
}

std::string validated_line(const std::string& run) {
    return "{\"event\":\"rom_validated\",\"rom_id\":\"vantorelium-us-rev0\",\"run_id\":\"" + run + "\",\"sha256\":\"" +
           sha256_hex(rom()) + "\"}\n";
}

// Without a display, start-up gets as far as the window, which needs a Vulkan-capable video
// driver: the ROM step and the data-folder services have run by then.
std::string started_lines(const std::string& run) {
    return validated_line(run) + "{\"event\":\"diagnostic_start\",\"build_id\":\"" + build::kBuildId +
           "\",\"map_id\":\"" + build::kMapId + "\",\"run_id\":\"" + run + "\"}\n" +
           "{\"event\":\"diagnostic_file_ready\",\"run_id\":\"" + run + "\"}\n";
}
const char kNoWindowLine[] = "{\"event\":\"runtime_error\",\"detail\":\"Vulkan support is either not configured";

void expect_stopped_at_window(const testkit::ChildResult& result, const std::string& run, const std::string& err_before,
                              const std::string& what) {
    EXPECT_EQ(result.exit_code, 70) << what;
    EXPECT_EQ(result.out, started_lines(run)) << what;
    EXPECT_EQ(result.err.rfind(err_before + kNoWindowLine, 0), 0u) << what << "\n" << result.err;
}

class GameExecutable : public ::testing::Test {
protected:
    // No display: the selector and every message box count as cancelled or failed.
    std::vector<std::string> environment(const std::string& run = "exe-test") const {
        return {"VANTORELIUM_DATA_DIR=" + (folder / "data").string(), "VANTORELIUM_RUN_ID=" + run, "DISPLAY=",
                "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy"};
    }
    fs::path cache() const { return folder / "data" / kRomCacheRelativePath; }

    TempFolder folder;
};

TEST_F(GameExecutable, HelpAndCommandLineErrors) {
    for (const char* game : {kShippedGame, kTestGame}) {
        const auto help = run_program(game, {"--help", "ignored.z64"}, environment());
        ASSERT_TRUE(help.exited);
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.out, usage_text());
        EXPECT_EQ(help.err, "");

        const auto bad = run_program(game, {"--help", "--bogus"}, environment());
        ASSERT_TRUE(bad.exited);
        EXPECT_EQ(bad.exit_code, 64);
        EXPECT_EQ(bad.out, "");
        EXPECT_EQ(bad.err, "Error: unknown option: --bogus\n\n" + std::string(usage_text()));

        const auto msaa = run_program(game, {"--msaa", "16"}, environment());
        EXPECT_EQ(msaa.exit_code, 64);
        EXPECT_EQ(msaa.err, "Error: MSAA must be off, 2x, 4x, or 8x\n\n" + std::string(usage_text()));
    }
    EXPECT_FALSE(fs::exists(folder / "data"));  // nothing was read or written
}

TEST_F(GameExecutable, ValidatesEachByteOrderAndAZipAndWritesTheCache) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } inputs[] = {
        {"game.z64", rom()},
        {"game.v64", to_byte_order(rom(), RomByteOrder::v64)},
        {"game.n64", to_byte_order(rom(), RomByteOrder::n64)},
        {"game.zip", build_zip({{"readme.txt", {'x'}}, {"Game (USA).N64", to_byte_order(rom(), RomByteOrder::n64), 8}})},
    };
    for (const auto& input : inputs) {
        fs::remove_all(folder / "data");
        write_file(folder / input.name, input.bytes);
        const auto result = run_program(kTestGame, {"--windowed", (folder / input.name).string()}, environment());
        ASSERT_TRUE(result.exited) << input.name;
        expect_stopped_at_window(result, "exe-test", "", input.name);
        ASSERT_TRUE(fs::exists(cache())) << input.name;
        EXPECT_TRUE(read_file(cache()) == rom()) << input.name;
    }

    // The next start without arguments takes the cache, silently.
    const auto cached = run_program(kTestGame, {}, environment("second.run"));
    expect_stopped_at_window(cached, "second.run", "", "cached");

    // A run id that breaks the rule is reported as such.
    const auto invalid_id = run_program(kTestGame, {}, environment("two words"));
    EXPECT_EQ(invalid_id.out, started_lines("invalid-run-id"));
}

TEST_F(GameExecutable, BadRomsEndWith65AndTheirReason) {
    write_file(folder / "short.z64", {0x80, 0x37, 0x12, 0x40, 0, 0});
    write_file(folder / "two.zip", build_zip({{"a.z64", rom()}, {"b.z64", rom()}}));
    const struct {
        fs::path path;
        const char* reason;
        const char* hint;
    } cases[] = {
        {folder / "short.z64", "truncated_rom", "Choose a local NQZE rev0 ROM in z64, v64, n64 or ZIP format."},
        {folder / "two.zip", "ambiguous_archive", "Choose a ZIP containing exactly one z64, v64 or n64 ROM."},
        {folder / "missing.z64", "io_error",
         "Check that the ROM path exists and is readable; pass it as the first argument."},
    };
    for (const auto& c : cases) {
        const auto result = run_program(kTestGame, {c.path.string()}, environment());
        ASSERT_TRUE(result.exited) << c.reason;
        EXPECT_EQ(result.exit_code, 65) << c.reason;
        EXPECT_EQ(result.out, "") << c.reason;
        // The rejection's box cannot be shown without a display, which ends start-up.
        EXPECT_EQ(result.err, "{\"event\":\"rom_selection_rejected\",\"reason\":\"" + std::string(c.reason) +
                                  "\"}\n{\"event\":\"fatal_rom_validation\",\"phase\":\"startup\",\"reason\":\"" +
                                  c.reason + "\",\"hint\":\"" + c.hint + "\"}\n")
            << c.reason;
    }
    EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(GameExecutable, ShippedBuildRefusesTheSyntheticImage) {
    write_file(folder / "game.z64", rom());
    const auto result = run_program(kShippedGame, {(folder / "game.z64").string()}, environment());
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 65);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("{\"event\":\"rom_selection_rejected\",\"reason\":\"unknown_revision_or_modified\"}\n", 0),
              0u)
        << result.err;
    EXPECT_FALSE(fs::exists(cache()));
}

// No ROM anywhere: the chooser decides. The player's cancel ends quietly with 0; a chooser that
// cannot be shown (no display, no dialog program, one that fails) ends through the ROM failure
// report with the hint to pass the path, 65. A fake zenity on the search path plays the dialog.
TEST_F(GameExecutable, NoRomAnywhereLeavesItToTheChooser) {
    const std::string unavailable =
        "{\"event\":\"fatal_rom_validation\",\"phase\":\"startup\",\"reason\":\"rom_selector_unavailable\",\"hint\":"
        "\"No file chooser could be opened; pass the ROM's path as the first argument.\"}\n";
    const fs::path bin = folder / "bin";
    fs::create_directories(bin);
    const auto with_dialog = [&](const char* body) {
        if (body != nullptr) {
            std::ofstream(bin / "zenity") << "#!/bin/sh\n" << body << "\n";
            fs::permissions(bin / "zenity", fs::perms::owner_all);
        } else {
            fs::remove(bin / "zenity");
        }
        auto env = environment();
        env.push_back("DISPLAY=:9999");  // no such display: only read to decide whether to run the dialog
        env.push_back("PATH=" + bin.string());
        return env;
    };
    struct Case {
        const char* name;
        std::vector<std::string> env;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no display", environment(), 65, unavailable},
        {"no dialog program", with_dialog(nullptr), 65, unavailable},
        {"the dialog program fails", with_dialog("exit 255"), 65, unavailable},
    };
    for (const Case& c : cases) {
        const auto result = run_program(kTestGame, {}, c.env);
        ASSERT_TRUE(result.exited) << c.name;
        EXPECT_EQ(result.exit_code, c.status) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_FALSE(fs::exists(cache())) << c.name;
    }
    const auto cancelled = run_program(kTestGame, {}, with_dialog("exit 1"));
    ASSERT_TRUE(cancelled.exited);
    EXPECT_EQ(cancelled.exit_code, 0);
    EXPECT_EQ(cancelled.out, "");
    EXPECT_EQ(cancelled.err, "");
    EXPECT_FALSE(fs::exists(cache()));

    // An invalid cache is reported, then the (cancelled) selector follows.
    fs::create_directories(cache().parent_path());
    write_file(cache(), make_synthetic_rom(5));
    const auto invalid = run_program(kTestGame, {}, with_dialog("exit 1"));
    EXPECT_EQ(invalid.exit_code, 0);
    EXPECT_EQ(invalid.err, "{\"event\":\"rom_cache_invalid\"}\n");
    EXPECT_TRUE(read_file(cache()) == make_synthetic_rom(5));
}

TEST_F(GameExecutable, FindsARomBesideTheExecutable) {
    const fs::path package = folder / "package";
    fs::create_directories(package);
    fs::copy_file(kTestGame, package / "vantorelium");
    fs::permissions(package / "vantorelium", fs::perms::owner_all);
    write_file(package / "Vantorelium (USA).v64", to_byte_order(rom(), RomByteOrder::v64));
    fs::create_directories(cache().parent_path());
    write_file(cache(), std::vector<uint8_t>(100, 0));  // invalid: wrong size

    const auto result = run_program((package / "vantorelium").string(), {}, environment());
    ASSERT_TRUE(result.exited);
    expect_stopped_at_window(result, "exe-test",
                             "{\"event\":\"rom_cache_invalid\"}\n{\"event\":\"rom_discovered_in_package_root\"}\n",
                             "package root");
    EXPECT_TRUE(read_file(cache()) == rom());
}

TEST_F(GameExecutable, UnwritableCacheEndsWith65) {
    write_file(folder / "game.z64", rom());
    write_file(folder / "data", {0});  // the data folder is a file
    const auto result = run_program(kTestGame, {(folder / "game.z64").string()}, environment());
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 65);
    EXPECT_EQ(result.out, "");
    // The cause first (the cache file and the system's reason), then the report with its hint.
    const std::string cache_file = (folder / "data" / kRomCacheRelativePath).string();
    EXPECT_EQ(result.err,
              "{\"event\":\"rom_failure_detail\",\"reason\":\"rom_cache_unwritable\",\"detail\":\"" +
                  std::make_error_code(std::errc::not_a_directory).message() + " (" + cache_file + ")\"}\n"
              "{\"event\":\"fatal_rom_validation\",\"phase\":\"startup\",\"reason\":\"rom_cache_unwritable\",\"hint\":"
              "\"Cannot write to the game's data folder. Move the complete game folder to a writable location and "
              "try again.\"}\n");
}

}  // namespace
}  // namespace vantorelium

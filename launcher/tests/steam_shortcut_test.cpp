/*
 * Runs add_to_steam from start to finish on temporary folders and checks the bytes of
 * shortcuts.vdf, the artwork beside it and the result codes. The fixture stands in for the system:
 * the process list, the start command and the clock all work on its own members, so a start
 * command changes what the next snapshot reports. Expected entries are built with the same
 * make_shortcut_entry and shortcut_app_id that the launcher offers. A refusal is checked on both
 * sides, by its code and by what it leaves on disk.
 */
#include "launcher/steam_shortcut.h"

#include "launcher/publish.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/tests/rom_fixtures.h"
#include "common/utf8.h"
#include "launcher/tests/launcher_fixtures.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testing::write_text;
using testkit::TempFolder;

class FixedRegistry : public SteamRegistry {
public:
    std::optional<std::string> value;
    std::optional<std::string> steam_path() const override { return value; }
};

std::vector<uint8_t> header() { return {0x00, 's', 'h', 'o', 'r', 't', 'c', 'u', 't', 's', 0x00}; }

class AddingToSteam : public ::testing::Test {
protected:
    void SetUp() override {
        testing::make_package_root(install.path(), profile, testing::GameForm::unpacked);
        fs::create_directories((install / profile.rom_cache).parent_path());
        // The ROM cache completes the package; without it the install folder would not count as
        // installed.
        testkit::write_file(install / profile.rom_cache, testkit::make_synthetic_rom());
        root = fs::canonical(steam.path());
        write_text(root / "config" / "loginusers.vdf",
                   "\"users\" { \"76561197960265729\" { \"PersonaName\" \"Ann\" } }");
        fs::create_directories(root / "userdata" / "1");
        registry.value = path_to_utf8(root);
        environment.registry = &registry;
        // Reads processes anew on each call, so a change made by a test or by the start command
        // shows in the next snapshot.
        environment.snapshot = [this] { return processes; };
        // A shutdown empties the process list at once. A normal start brings the client back
        // unless the test turned that off, and still reports success, so only the snapshot shows
        // that Steam stayed away. The order of the calls is kept in starts.
        environment.start = [this](const fs::path&, bool shutdown) {
            starts.push_back(shutdown);
            if (shutdown) {
                processes.clear();
            } else if (steam_comes_back) {
                processes = {steam_client()};
            }
            return true;
        };
        environment.clock = WaitClock{[this] { return now; }, [this](std::chrono::milliseconds d) { now += d; }};
        // The order matters: the quoted exe is built from the canonical folder, and the id is
        // computed from that exact text and the name. Another spelling of the path would give
        // another id.
        canon = fs::canonical(install.path());
        exe = "\"" + path_to_utf8(canon / profile.game_executable) + "\"";
        id = shortcut_app_id(exe, "Carrowdunes");
    }
    ProcessInfo steam_client() const { return ProcessInfo{50, 1, "steam", root / "ubuntu12_32" / "steam"}; }
    Result add(const ArtworkChoice& choice = {}) {
        return add_to_steam(SteamAccount{root, "1", "Ann"}, install.path(), choice, profile, environment);
    }
    fs::path config() const { return root / "userdata" / "1" / "config"; }
    std::vector<uint8_t> shortcuts() const { return testkit::read_file(config() / "shortcuts.vdf"); }
    std::string icon_path() const { return path_to_utf8(config() / "grid" / (std::to_string(id) + "_icon.png")); }

    testing::ScopedEnvironment environment_variables{"ProgramFiles(x86)", "ProgramFiles", "HOME", "XDG_DATA_HOME"};
    ProjectProfile profile = testing::test_profile();
    TempFolder install;
    TempFolder steam;
    fs::path root;
    fs::path canon;
    std::string exe;
    uint32_t id = 0;
    FixedRegistry registry;
    SteamEnvironment environment;
    std::vector<ProcessInfo> processes;
    std::vector<bool> starts;
    bool steam_comes_back = true;
    std::chrono::steady_clock::time_point now{};
};

TEST_F(AddingToSteam, WithoutAFileTheSkeletonGetsEntryZeroAndThePackageIcon) {
    ASSERT_EQ(add(), Result{});
    // The whole file is compared, so the header, the quoted paths, the entry and the two end bytes
    // must all match exactly.
    std::vector<uint8_t> expected = header();
    const std::vector<uint8_t> entry =
        make_shortcut_entry(0, id, "Carrowdunes", exe, "\"" + path_to_utf8(canon) + "\"", icon_path());
    expected.insert(expected.end(), entry.begin(), entry.end());
    expected.insert(expected.end(), {0x08, 0x08});
    EXPECT_EQ(shortcuts(), expected);
    EXPECT_EQ(testkit::read_file(icon_path()), testkit::read_file(install / profile.icon));
    EXPECT_TRUE(starts.empty());  // Steam was not running
    // The lock may exist only while the files are being changed, or the next run would be refused.
    EXPECT_FALSE(fs::exists(config() / kSteamLockName));
}

TEST_F(AddingToSteam, NewEntryTakesTheFirstFreeIndexAfterTheLastEntry) {
    std::vector<uint8_t> file = header();
    // The entries lie in the order 0, 3, 1, so the free index 2 is neither the number of entries
    // nor one more than the highest. The new entry takes 2 and still goes to the end of the file.
    for (uint64_t index : {0u, 3u, 1u}) {
        const auto entry = make_shortcut_entry(index, 100 + static_cast<uint32_t>(index), "Other", "\"/o\"", "\"/\"", "");
        file.insert(file.end(), entry.begin(), entry.end());
    }
    file.insert(file.end(), {0x08, 0x08});
    fs::create_directories(config());
    testkit::write_file(config() / "shortcuts.vdf", file);
    ASSERT_EQ(add(), Result{});
    std::vector<ShortcutEntry> entries;
    std::size_t map_end = 0;
    ASSERT_TRUE(read_shortcuts(shortcuts(), entries, map_end));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.back().index, 2u);
    EXPECT_EQ(entries.back().exe, exe);
    // The old bytes stay as they were.
    const std::vector<uint8_t> now = shortcuts();
    // The last two bytes are left out because the end marks now come after the new entry.
    EXPECT_TRUE(std::equal(file.begin(), file.end() - 2, now.begin()));
    // The replaced file is kept in the backups.
    ASSERT_TRUE(fs::is_directory(config() / kBackupVaultName));
}

TEST_F(AddingToSteam, ExistingEntryIsUpdatedNotDuplicatedAndKeepsItsIcon) {
    // The game's entry, unquoted, with its own icon; the user picks no icon.
    std::vector<uint8_t> file = header();
    // The entry is recognised by its executable, even without quotes and under another name and
    // id. Adding a second one would give the user the game twice.
    const auto entry = make_shortcut_entry(0, 0x1234, "Renamed", path_to_utf8(canon / profile.game_executable),
                                           "\"/x\"", "/my/icon.png");
    file.insert(file.end(), entry.begin(), entry.end());
    file.insert(file.end(), {0x08, 0x08});
    fs::create_directories(config());
    testkit::write_file(config() / "shortcuts.vdf", file);
    ArtworkChoice choice;
    choice.images[0] = testing::jpeg_image(8, 12);
    // Artwork is named by the entry's id with the top bit set, so 0x1234 becomes 0x80001234. The
    // new JPEG cover has another extension and would not overwrite this PNG, which therefore has
    // to be removed.
    write_text(config() / "grid" / (std::to_string(0x80001234u) + "p.png"), "older cover");
    ASSERT_EQ(add(choice), Result{});
    EXPECT_EQ(shortcuts(), file);  // nothing to change in the entry
    const fs::path grid = config() / "grid";
    EXPECT_TRUE(fs::exists(grid / (std::to_string(0x80001234u) + "p.jpg")));
    EXPECT_FALSE(fs::exists(grid / (std::to_string(0x80001234u) + "p.png")));
    // The entry already names an icon and none was picked, so the package icon is not copied
    // either.
    EXPECT_FALSE(fs::exists(grid / (std::to_string(0x80001234u) + "_icon.png")));

    // Picking an icon replaces the value in place.
    choice = {};
    const fs::path picked = install / "picked.png";
    testkit::write_file(picked, testing::png_image(2, 2));
    // Slot 4 is the icon. Here it is given as a file on disk, while images holds pictures as
    // bytes.
    choice.files[4] = picked;
    ASSERT_EQ(add(choice), Result{});
    std::vector<ShortcutEntry> entries;
    std::size_t map_end = 0;
    ASSERT_TRUE(read_shortcuts(shortcuts(), entries, map_end));
    ASSERT_EQ(entries.size(), 1u);
    const std::string new_icon = path_to_utf8(grid / (std::to_string(0x80001234u) + "_icon.png"));
    EXPECT_EQ(entries[0].icon, new_icon);
    // Only the icon value changes; the name the user gave the entry survives the edit.
    EXPECT_EQ(entries[0].app_name, "Renamed");
    const auto old_icon_at = std::search(file.begin(), file.end(), std::begin("/my/icon.png"), std::end("/my/icon.png") - 1);
    EXPECT_EQ(entries[0].icon_value_begin, static_cast<std::size_t>(old_icon_at - file.begin()));  // in place
}

TEST_F(AddingToSteam, RefusalsLeaveSteamsFilesAlone) {
    // Another shortcut already has the id.
    std::vector<uint8_t> file = header();
    // The id is the one the game would get, but the executable is another, so this is not the
    // game's own entry and must not be updated as if it were.
    const auto clash = make_shortcut_entry(0, id, "Else", "\"/else\"", "\"/\"", "");
    file.insert(file.end(), clash.begin(), clash.end());
    file.insert(file.end(), {0x08, 0x08});
    fs::create_directories(config());
    testkit::write_file(config() / "shortcuts.vdf", file);
    EXPECT_EQ(add(), (Result{15, path_to_utf8(config() / "shortcuts.vdf")}));
    EXPECT_EQ(shortcuts(), file);

    // A damaged file is never replaced.
    testkit::write_file(config() / "shortcuts.vdf", {0x00, 'x'});
    EXPECT_EQ(add().code, 15);
    EXPECT_EQ(shortcuts(), (std::vector<uint8_t>{0x00, 'x'}));

    // A stale lock refuses and names itself.
    fs::remove(config() / "shortcuts.vdf");
    fs::create_directories(config() / kSteamLockName);
    EXPECT_EQ(add(), (Result{18, path_to_utf8(config() / kSteamLockName)}));
    EXPECT_FALSE(fs::exists(config() / "shortcuts.vdf"));
    fs::remove(config() / kSteamLockName);

    // A refused downloaded picture has an empty detail.
    ArtworkChoice bad;
    // These bytes begin a GIF, which is not accepted as a picture.
    bad.images[4] = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_EQ(add(bad), (Result{16, ""}));

    // The game running.
    processes = {ProcessInfo{60, 1, path_to_utf8(profile.game_executable.filename()), {}}};
    EXPECT_EQ(add().code, 13);
    processes.clear();
    EXPECT_FALSE(fs::exists(config() / "shortcuts.vdf"));
}

#ifndef _WIN32  // Windows allows no double quote in a file name.
TEST_F(AddingToSteam, QuoteInTheInstallPathIsRefused) {
    TempFolder other;
    // The path is written between double quotes in the entry, and a quote inside it would end the
    // value early. The full package is copied, so the path is the only thing wrong with it.
    const fs::path quoted = other / "with\"quote";
    fs::create_directories(quoted);
    fs::copy(install.path(), quoted, fs::copy_options::recursive);
    EXPECT_EQ(add_to_steam(SteamAccount{root, "1", "Ann"}, quoted, {}, profile, environment),
              (Result{12, path_to_utf8(fs::canonical(quoted))}));
}
#endif

TEST_F(AddingToSteam, RunningSteamIsClosedAndReopened) {
    processes = {steam_client()};
    ASSERT_EQ(add(), Result{});
    // One shutdown, then one normal start, and nothing else.
    EXPECT_EQ(starts, (std::vector<bool>{true, false}));
    EXPECT_FALSE(shortcuts().empty());

    // Steam does not come back: the shortcut is saved anyway.
    fs::remove_all(config());
    starts.clear();
    steam_comes_back = false;
    processes = {steam_client()};
    // The start command reports success but no client appears, so the wait runs out on the fake
    // clock. Code 19 comes after the file has been written.
    EXPECT_EQ(add(), (Result{19, path_to_utf8(root)}));
    EXPECT_TRUE(fs::exists(config() / "shortcuts.vdf"));

    // A web helper without its client: no shutdown is tried.
    starts.clear();
    // With no client there is nothing to send a shutdown to, yet the helper still keeps Steam from
    // counting as closed, so the run is refused without a start command.
    processes = {ProcessInfo{70, 1, "steamwebhelper", root / "ubuntu12_64" / "steamwebhelper"}};
    EXPECT_EQ(add(), (Result{14, path_to_utf8(config())}));
    EXPECT_TRUE(starts.empty());
}

}  // namespace
}  // namespace vantorelium::launcher

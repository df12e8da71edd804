// A kill at any moment of an installation or a publishing leaves every target with its old or its
// new content, and old content that was replaced is still on disk.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/tests/rom_fixtures.h"
#include "common/utf8.h"
#include "launcher/install.h"
#include "launcher/publish.h"
#include "launcher/steam_shortcut.h"
#include "launcher/tests/launcher_fixtures.h"
#include "runtime/testing/child_process.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;
using testkit::TempFolder;

// Operations that kill the process right before or right after the n-th move or removal.
FileOperations killing_operations(int kill_at, bool after) {
    auto counted = std::make_shared<int>(0);
    const FileOperations& real = default_file_operations();
    auto wrap = [=](auto&& operation) {
        const bool last = ++*counted == kill_at;
        if (last && !after) {
            ::raise(SIGKILL);
        }
        const bool done = operation();
        if (last && after) {
            ::raise(SIGKILL);
        }
        return done;
    };
    return FileOperations{
        [=](const fs::path& from, const fs::path& to) { return wrap([&] { return real.move(from, to); }); },
        [=](const fs::path& path) { return wrap([&] { return real.remove_file(path); }); }};
}

TEST(KilledInstallation, TargetIsEmptyOrComplete) {
    const ProjectProfile profile = testing::test_profile();
    TempFolder source;
    testing::make_package_root(source.path(), profile, testing::GameForm::package);
    const RomSelection rom = testing::good_rom_selection();
    // Kill after each progress phase, then before and after the final rename.
    for (int point = 0; point < 5; ++point) {
        TempFolder work;
        const fs::path target = work / "game";
        fs::create_directories(target);
        const auto result = testkit::run_in_child([&] {
            const ProgressCallback kill_at_phase = [point](const InstallProgress& p) {
                if (point < 3 && p.phase == point && (p.phase != 0 || p.done == p.total)) {
                    ::raise(SIGKILL);
                }
            };
            install_game(source.path(), target, rom, "en", kill_at_phase, profile,
                         killing_operations(1, point == 4));
        });
        ASSERT_FALSE(result.exited) << point;
        ASSERT_TRUE(fs::is_directory(target)) << point;
        if (point < 4) {
            EXPECT_TRUE(fs::is_empty(target)) << point;
        } else {
            EXPECT_TRUE(is_installed(target, profile));
            continue;
        }
        // The killed installation's staging folder is there; the next installation of the same
        // target removes it and touches nothing else beside the target: a folder of that name
        // without the marker, another target's staging folder, the player's own files.
        const std::vector<std::string> left = testing::entries_with_prefix(work.path(), kInstallPrefix);
        ASSERT_EQ(left.size(), 1u) << point;
        const auto other = testkit::run_in_child([&] {
            install_game(source.path(), work / "other", rom, "en",
                         [](const InstallProgress& p) { p.phase == 1 ? (void)::raise(SIGKILL) : (void)0; }, profile);
        });
        ASSERT_FALSE(other.exited);
        const std::string unmarked = std::string(kInstallPrefix) + "unmarked";
        write_text(work / unmarked / "kept.txt", "kept");
        write_text(work / "notes.txt", "notes");
        const auto beside_target = [&] {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(work.path())) {
                if (entry.path().filename() != "game") {
                    names.push_back(entry.path().filename().string());
                }
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        std::vector<std::string> kept = beside_target();
        kept.erase(std::find(kept.begin(), kept.end(), left.front()));
        ASSERT_EQ(kept.size(), 3u) << point;  // unmarked, notes.txt and the other target's
        ASSERT_EQ(install_game(source.path(), target, rom, "en", nullptr, profile), Result{}) << point;
        EXPECT_TRUE(is_installed(target, profile));
        EXPECT_FALSE(fs::exists(target / kStagingMarkerName));
        EXPECT_EQ(beside_target(), kept) << point;
        EXPECT_EQ(read_text(work / unmarked / "kept.txt"), "kept");
    }
}

// A disk that fills up while the ROM cache is written: the player is told about the space (code
// 7, the target), not about the game file. A small memory file system of its own, in a mount
// namespace of the child, stands in for the full disk.
TEST(FullDisk, RomCacheWithoutSpaceNamesTheSpace) {
    const ProjectProfile profile = testing::test_profile();
    TempFolder source;
    TempFolder work;
    testing::make_package_root(source.path(), profile, testing::GameForm::package);
    fs::create_directories(work / "disk");
    const fs::path target = work / "disk" / "Carrowdunes";
    constexpr int kNoNamespace = 77;
    const auto result = testkit::run_in_child([&] {
        const auto write_map = [](const char* file, const std::string& text) {
            std::ofstream out(file);
            out << text;
            return static_cast<bool>(out.flush());
        };
        if (::unshare(CLONE_NEWNS) != 0) {
            const std::string uid = std::to_string(::getuid());
            const std::string gid = std::to_string(::getgid());
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_map("/proc/self/setgroups", "deny") ||
                !write_map("/proc/self/uid_map", uid + " " + uid + " 1") ||
                !write_map("/proc/self/gid_map", gid + " " + gid + " 1")) {
                std::_Exit(kNoNamespace);
            }
        }
        // Nothing mounted here reaches the rest of the system.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", (work / "disk").c_str(), "tmpfs", 0, "size=4m") != 0) {
            std::_Exit(kNoNamespace);
        }
        const Result installed = install_game(source.path(), target, testing::good_rom_selection(), "en", nullptr, profile);
        std::printf("%d %s\n", installed.code, installed.detail.c_str());
        std::fflush(stdout);
        std::_Exit(installed == Result{7, target.string()} && testing::entries_with_prefix(target.parent_path(), kInstallPrefix).empty() ? 0 : 1);
    });
    ASSERT_TRUE(result.exited);
    if (result.exit_code == kNoNamespace) {
        GTEST_SKIP() << "no mount namespace for a small file system";
    }
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(fs::is_empty(work / "disk"));
}

TEST(KilledPublishing, EveryTargetOldOrNewAndNoOldContentLost) {
    for (int point = 1; point <= 6; ++point) {
        TempFolder root;
        TempFolder sources;
        const char* names[] = {"a.txt", "sub/b.txt", "c.txt"};
        std::vector<PublishItem> items;
        for (const char* name : names) {
            write_text(root / name, std::string("old ") + name);
            write_text(sources / fs::path(name).filename(), std::string("new ") + name);
            items.push_back({name, sources / fs::path(name).filename()});
        }
        const auto result = testkit::run_in_child([&] {
            publish_files(root.path(), items, 18, true, nullptr, killing_operations((point + 1) / 2, point % 2 == 0));
        });
        ASSERT_FALSE(result.exited) << point;
        for (const char* name : names) {
            const std::string now = read_text(root / name);
            ASSERT_TRUE(now == std::string("old ") + name || now == std::string("new ") + name) << point << name;
            if (now[0] == 'n') {
                // The replaced content is in the kept backups.
                bool found = false;
                for (const auto& vault : fs::directory_iterator(root / kBackupVaultName)) {
                    found = found || read_text(vault.path() / name) == std::string("old ") + name;
                }
                EXPECT_TRUE(found) << point << name;
            }
        }
    }
}

class FixedRegistry : public SteamRegistry {
public:
    std::string root;
    std::optional<std::string> steam_path() const override { return root; }
};

// Killed at a range of moments after Steam's last-moment check, adding the shortcut leaves
// shortcuts.vdf and the cover picture old or new, and whatever was replaced is in the backups.
TEST(KilledSteamShortcut, ShortcutFileOldOrNewAndNoOldByteLost) {
    testing::ScopedEnvironment environment_variables{"ProgramFiles(x86)", "ProgramFiles", "HOME", "XDG_DATA_HOME",
                                                     "TMPDIR"};
    // A killed child cannot remove its work folder: it is made inside a folder of this test's own.
    TempFolder temporary;
    testing::set_environment("TMPDIR", path_to_utf8(temporary.path()));
    const ProjectProfile profile = testing::test_profile();
    TempFolder install;
    testing::make_package_root(install.path(), profile, testing::GameForm::unpacked);
    fs::create_directories((install / profile.rom_cache).parent_path());
    testkit::write_file(install / profile.rom_cache, testkit::make_synthetic_rom());
    std::vector<uint8_t> old_file{0x00, 's', 'h', 'o', 'r', 't', 'c', 'u', 't', 's', 0x00};
    const std::vector<uint8_t> other = make_shortcut_entry(0, 77, "Other", "\"/o\"", "\"/\"", "");
    old_file.insert(old_file.end(), other.begin(), other.end());
    old_file.insert(old_file.end(), {0x08, 0x08});
    ArtworkChoice choice;
    choice.images[0] = testing::png_image(6, 9);
    const uint32_t id = shortcut_app_id("\"" + path_to_utf8(fs::canonical(install.path()) / profile.game_executable) +
                                            "\"", profile.product_name);
    const std::string cover = std::to_string(id) + "p.png";

    // Kill points: a delay after the check, or the first sight of the backups, of the new cover, of
    // the new shortcut file (the publisher swaps the pictures first and the shortcut file last).
    enum class Sight { none, backups, cover, shortcuts };
    const std::pair<int, Sight> points[] = {{0, Sight::none},        {300, Sight::none},    {3000, Sight::none},
                                            {0, Sight::backups},     {0, Sight::cover},     {0, Sight::shortcuts}};
    for (const auto& [delay_us, sight] : points) {
        const std::string label = std::to_string(delay_us) + " us, sight " + std::to_string(static_cast<int>(sight));
        TempFolder steam;
        const fs::path root = fs::canonical(steam.path());
        write_text(root / "config" / "loginusers.vdf", "\"users\" { \"76561197960265729\" { } }");
        const fs::path config = root / "userdata" / "1" / "config";
        fs::create_directories(config / "grid");
        testkit::write_file(config / "shortcuts.vdf", old_file);
        write_text(config / "grid" / cover, "old cover");
        FixedRegistry registry;
        registry.root = path_to_utf8(root);
        const auto seen = [config, cover, sight, size = old_file.size()] {
            std::error_code error;
            switch (sight) {
                case Sight::backups: return fs::exists(config / kBackupVaultName, error);
                case Sight::cover: return fs::file_size(config / "grid" / cover, error) != 9;
                case Sight::shortcuts: return fs::file_size(config / "shortcuts.vdf", error) != size;
                default: return true;
            }
        };
        const auto result = testkit::run_in_child([&] {
            SteamEnvironment environment;
            environment.registry = &registry;
            int snapshots = 0;
            // The third look at the processes is the publisher's check right before the backups.
            environment.snapshot = [&snapshots, delay_us, seen] {
                if (++snapshots == 3) {
                    std::thread([delay_us, seen] {
                        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
                        while (!seen()) {
                        }
                        ::raise(SIGKILL);
                    }).detach();
                }
                return std::vector<ProcessInfo>{};
            };
            add_to_steam(SteamAccount{root, "1", ""}, install.path(), choice, profile, environment);
            std::this_thread::sleep_for(std::chrono::seconds(5));  // the kill comes before this ends
        });
        ASSERT_FALSE(result.exited) << label;

        const std::vector<uint8_t> now = testkit::read_file(config / "shortcuts.vdf");
        std::vector<ShortcutEntry> entries;
        std::size_t map_end = 0;
        ASSERT_TRUE(read_shortcuts(now, entries, map_end)) << label;
        ASSERT_TRUE(now == old_file || entries.size() == 2) << label;
        const std::string cover_now = read_text(config / "grid" / cover);
        ASSERT_TRUE(cover_now == "old cover" || cover_now.rfind("\x89PNG", 0) == 0) << label;
        // Replaced content survives in the kept backups.
        const auto in_backups = [&](const fs::path& relative, const std::vector<uint8_t>& bytes) {
            std::error_code error;
            for (const auto& vault : fs::directory_iterator(config / kBackupVaultName, error)) {
                if (fs::exists(vault.path() / relative) && testkit::read_file(vault.path() / relative) == bytes) {
                    return true;
                }
            }
            return false;
        };
        if (now != old_file) {
            EXPECT_TRUE(in_backups("shortcuts.vdf", old_file)) << label;
        }
        if (cover_now != "old cover") {
            EXPECT_TRUE(in_backups(fs::path("grid") / cover, {'o', 'l', 'd', ' ', 'c', 'o', 'v', 'e', 'r'})) << label;
        }
    }
}

}  // namespace
}  // namespace vantorelium::launcher

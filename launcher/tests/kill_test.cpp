// A kill at any moment of an installation or a publishing leaves every target with its old or its
// new content, and old content that was replaced is still on disk.
#include <gtest/gtest.h>

#include <signal.h>

#include "common/tests/rom_fixtures.h"
#include "launcher/install.h"
#include "launcher/publish.h"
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
        }
    }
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

}  // namespace
}  // namespace vantorelium::launcher

/*
 * Checks how publish_files applies a list of replacements, creations and deletions under one root,
 * and what it leaves behind when a step fails. The Publishing fixture gives each test fresh
 * folders with three old files and their new versions; the tests then compare the returned Result,
 * the file contents and the leftover staging and backup folders. failing_operations makes moves or
 * removals fail by their number, which places a failure exactly in the commit or in the rollback.
 * The 8 or 18 passed in comes back as the code of a failed result.
 */
#include "launcher/publish.h"

#include <gtest/gtest.h>

#include "common/tests/rom_fixtures.h"
#include "launcher/tests/launcher_fixtures.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testing::entries_with_prefix;
using testing::read_text;
using testing::write_text;
using testkit::TempFolder;

// Default operations that fail the listed calls (counted from 1 over moves and removals).
FileOperations failing_operations(std::vector<int> failing, int& calls) {
    // Capturing by copy puts the operations themselves, not this reference, into both lambdas.
    // Only the counter is shared by reference, so the caller's variable must outlive the returned
    // object.
    const FileOperations& real = default_file_operations();
    return FileOperations{
        [=, &calls](const fs::path& from, const fs::path& to) {
            // The call is counted first, and a listed one returns false without touching the disk.
            // With {2}, call 1 moves, call 2 fails and call 3 moves again.
            return std::find(failing.begin(), failing.end(), ++calls) == failing.end() && real.move(from, to);
        },
        [=, &calls](const fs::path& path) {
            return std::find(failing.begin(), failing.end(), ++calls) == failing.end() && real.remove_file(path);
        }};
}

class Publishing : public ::testing::Test {
protected:
    void SetUp() override {
        write_text(root / "a.txt", "old a");
        write_text(root / "sub" / "b.txt", "old b");
        write_text(root / "c.txt", "old c");
        write_text(sources / "a.txt", "new a");
        write_text(sources / "b.txt", "new b");
        write_text(sources / "c.txt", "new c");
    }
    std::vector<PublishItem> three_replacements() const {
        // The order matters: the tests that fail call 2 expect it to be the commit of sub/b.txt,
        // after a.txt and before c.txt.
        return {{"a.txt", sources / "a.txt"}, {"sub/b.txt", sources / "b.txt"}, {"c.txt", sources / "c.txt"}};
    }
    TempFolder root;
    TempFolder sources;
};

TEST_F(Publishing, ReplacesCreatesAndDeletesThenLeavesNoStaging) {
    write_text(root / "gone.txt", "delete me");
    // One call mixes four cases: an existing file, a target whose parent folders do not exist yet,
    // a deletion, and a deletion of something already absent, which counts as success.
    const Result result = publish_files(root.path(),
                                        {{"a.txt", sources / "a.txt"},
                                         {"new/dir/d.txt", sources / "b.txt"},
                                         {"gone.txt", std::nullopt},
                                         {"never-there.txt", std::nullopt}},
                                        8, false, nullptr);
    EXPECT_EQ(result, Result{});
    EXPECT_EQ(read_text(root / "a.txt"), "new a");
    EXPECT_EQ(read_text(root / "new" / "dir" / "d.txt"), "new b");
    EXPECT_FALSE(fs::exists(root / "gone.txt"));
    EXPECT_TRUE(entries_with_prefix(root.path(), kPublishPrefix).empty());
    EXPECT_FALSE(fs::exists(root / kBackupVaultName));
}

TEST_F(Publishing, NothingToChangeCallsNoCheckAndMakesNoBackup) {
    // Another file name with the same bytes as the target: the content decides whether there is a
    // change.
    write_text(sources / "same.txt", "old a");
    // The callback sets this flag and returns true, so a call would be noticed without stopping
    // the publishing.
    bool checked = false;
    const Result result = publish_files(root.path(), {{"a.txt", sources / "same.txt"}, {"absent", std::nullopt}}, 18,
                                        true, [&] { return checked = true; });
    EXPECT_EQ(result, Result{});
    EXPECT_FALSE(checked);
    EXPECT_FALSE(fs::exists(root / kBackupVaultName));
    EXPECT_TRUE(entries_with_prefix(root.path(), kPublishPrefix).empty());
}

TEST_F(Publishing, FolderTargetOrLinkedParentFailsBeforeAnyChange) {
    fs::create_directories(root / "folder");
    fs::create_directories(root / "outside");
    // The link leads to a folder that is itself inside the root, and a target below it is still
    // refused.
    fs::create_directory_symlink(root / "outside", root / "linked");
    // Each bad target comes second, after a valid a.txt. That a.txt keeps its old text shows that
    // a bad later item stops the earlier one too.
    for (const char* target : {"folder", "linked/x.txt", "../escape.txt"}) {
        const Result result =
            publish_files(root.path(), {{"a.txt", sources / "a.txt"}, {target, sources / "b.txt"}}, 8, false, nullptr);
        EXPECT_EQ(result.code, 8) << target;
        EXPECT_EQ(result.detail, (root / target).string()) << target;
        EXPECT_EQ(read_text(root / "a.txt"), "old a") << target;
    }
    EXPECT_FALSE(fs::exists(root / "outside" / "x.txt"));
    EXPECT_TRUE(entries_with_prefix(root.path(), kPublishPrefix).empty());
}

TEST_F(Publishing, VetoStopsBeforeAnythingChanges) {
    const Result result = publish_files(root.path(), three_replacements(), 18, true, [] { return false; });
    // A veto reports a fixed text as its detail, where the other failures name a path.
    EXPECT_EQ(result, (Result{18, kPreCommitVetoDetail}));
    EXPECT_EQ(read_text(root / "a.txt"), "old a");
    EXPECT_FALSE(fs::exists(root / kBackupVaultName));
    EXPECT_TRUE(entries_with_prefix(root.path(), kPublishPrefix).empty());
}

TEST_F(Publishing, SecondOfThreeFailingRestoresTheFirstAndLeavesTheThird) {
    int calls = 0;
    // Call 1 commits a.txt, call 2 fails on sub/b.txt and call 3 puts a.txt back; c.txt is not
    // attempted.
    const Result result =
        publish_files(root.path(), three_replacements(), 8, false, nullptr, failing_operations({2}, calls));
    EXPECT_EQ(result, (Result{8, (root / "sub" / "b.txt").string()}));
    EXPECT_EQ(read_text(root / "a.txt"), "old a");
    EXPECT_EQ(read_text(root / "sub" / "b.txt"), "old b");
    EXPECT_EQ(read_text(root / "c.txt"), "old c");
    EXPECT_EQ(calls, 3);  // two commits tried, one rollback
    EXPECT_TRUE(entries_with_prefix(root.path(), kPublishPrefix).empty());
}

TEST_F(Publishing, FailedRollbackKeepsAndNamesTheBackup) {
    int calls = 0;
    // Call 2 fails the commit of sub/b.txt and call 3 fails the move that would restore a.txt, so
    // the old a.txt survives only in the backup.
    const Result result =
        publish_files(root.path(), three_replacements(), 8, false, nullptr, failing_operations({2, 3}, calls));
    EXPECT_EQ(result.code, 8);
    // The detail is the target whose commit failed, the separator, then the backup folder. The
    // file that could not be restored is not named in front.
    const std::string prefix = (root / "sub" / "b.txt").string() + kBackupSeparator;
    // This has to be an ASSERT: the substr below would cut at the wrong place, or throw, if the
    // prefix were missing.
    ASSERT_EQ(result.detail.rfind(prefix, 0), 0u) << result.detail;
    const fs::path backup = result.detail.substr(prefix.size());
    EXPECT_EQ(read_text(backup / "a.txt"), "old a");
    EXPECT_EQ(read_text(root / "a.txt"), "new a");  // the rollback of a failed
    EXPECT_EQ(entries_with_prefix(root.path(), kPublishPrefix).size(), 1u);
}

TEST_F(Publishing, KeptBackupsGoToTheVaultOnlyWhenSomethingExisted) {
    // Keeping backups is requested here, but a newly created file has no old content, so no vault
    // appears.
    ASSERT_EQ(publish_files(root.path(), {{"fresh.txt", sources / "a.txt"}}, 18, true, nullptr), Result{});
    EXPECT_FALSE(fs::exists(root / kBackupVaultName));

    ASSERT_EQ(publish_files(root.path(), three_replacements(), 18, true, [] { return true; }), Result{});
    std::vector<fs::path> vaults;
    for (const auto& entry : fs::directory_iterator(root / kBackupVaultName)) {
        vaults.push_back(entry.path());
    }
    // One publishing makes one folder in the vault, and the backups in it keep their relative
    // paths. The ASSERT also guards the vaults[0] accesses below.
    ASSERT_EQ(vaults.size(), 1u);
    EXPECT_EQ(read_text(vaults[0] / "a.txt"), "old a");
    EXPECT_EQ(read_text(vaults[0] / "sub" / "b.txt"), "old b");
    EXPECT_EQ(read_text(root / "c.txt"), "new c");
}

}  // namespace
}  // namespace vantorelium::launcher

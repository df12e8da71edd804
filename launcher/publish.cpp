/*
 * Applies a list of file replacements and deletions under one root as a single transaction.
 * publish_files first turns the items into steps, copying new files and backups into a staging
 * folder, and only then touches the targets, in list order. If a swap fails, the finished steps
 * are undone from the backups in reverse order. The staging folder belongs to a scoped guard,
 * which is released only when the undo fails too, so that the backups remain.
 */
#include "launcher/publish.h"

#include "common/durable_file.h"
#include "common/utf8.h"

namespace vantorelium::launcher {

namespace fs = std::filesystem;

namespace {

// One pending change. The field existed decides how it is undone: a file that was there is moved
// back from backup, one that was not is removed.
struct PublishStep {
    fs::path relative;
    fs::path target;
    fs::path new_file;  // empty for a deletion
    fs::path backup;
    bool existed = false;
};

// Follows links, so a link to a regular file passes while a folder or a dangling link does not.
bool regular_file_following_links(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && status.type() == fs::file_type::regular;
}

bool create_parent(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    return !error;
}

// Copies a tree and commits it; false on the first error.
bool copy_tree_durably(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive, error);
    return !error && sync_tree(to);
}

}  // namespace

Result publish_files(const fs::path& root, const std::vector<PublishItem>& items, int failure_code,
                     bool keep_backups, const std::function<bool()>& pre_commit_check,
                     const FileOperations& operations) {
    ScopedDirectory staging(make_unique_directory(root, kPublishPrefix));
    if (staging.path().empty()) {
        return make_path_result(failure_code, root);
    }
    const fs::path new_tree = staging.path() / "new";
    const fs::path backup_tree = staging.path() / "backup";

    std::vector<PublishStep> steps;
    for (const PublishItem& item : items) {
        // The path is joined before the check only so that the failure detail can name it; nothing
        // is read or written until the check has passed.
        const fs::path target = join_relative(root, item.target);
        if (!is_safe_path_under(root, item.target)) {
            return make_path_result(failure_code, target);
        }
        std::error_code error;
        const bool existed = exists_no_follow(target, error);
        if (error) {
            return make_path_result(failure_code, target);
        }
        if (existed && !regular_file_following_links(target)) {
            return make_path_result(failure_code, target);
        }
        // Skips items that are already in the wanted state: a source identical to its target, or a
        // deletion whose target is absent. Publishing the same set twice therefore ends with no
        // steps and succeeds without a write.
        if (item.source ? (existed && files_identical(*item.source, target)) : !existed) {
            continue;
        }
        PublishStep step{item.target, target, {}, join_relative(backup_tree, item.target), existed};
        if (existed && (!create_parent(step.backup) || !copy_new_file_durably(target, step.backup))) {
            return make_path_result(failure_code, target);
        }
        if (item.source) {
            step.new_file = join_relative(new_tree, item.target);
            // The copy is compared with its source again, so a source that changed or a copy that
            // went wrong is caught while the targets are still untouched.
            if (!create_parent(step.new_file) || !copy_new_file_durably(*item.source, step.new_file) ||
                !files_identical(*item.source, step.new_file)) {
                return make_path_result(failure_code, target);
            }
        }
        steps.push_back(std::move(step));
    }
    if (steps.empty()) {
        return {};
    }
    // Every prepared file and backup is on disk before the first swap.
    if (!sync_tree(staging.path())) {
        return make_path_result(failure_code, root);
    }
    // Asked after the slow copying, close to the first swap, so that the answer is as fresh as
    // possible.
    if (pre_commit_check && !pre_commit_check()) {
        return Result{failure_code, kPreCommitVetoDetail};
    }
    std::error_code error;
    // The backup tree exists only if some step replaces or deletes an existing file; with new
    // files alone there is nothing to keep.
    if (keep_backups && fs::is_directory(backup_tree, error)) {
        const fs::path vault = root / kBackupVaultName;
        if (!is_safe_path_under(root, kBackupVaultName)) {
            return make_path_result(failure_code, vault);
        }
        fs::create_directories(vault, error);
        if (error || !copy_tree_durably(backup_tree, vault / random_name_suffix())) {
            return make_path_result(failure_code, vault);
        }
        sync_directory(root, error);
    }

    // Counts finished steps and is also the index of the failing one: if it stops at 2, steps 0
    // and 1 are done and steps[2] is reported.
    std::size_t committed = 0;
    for (; committed < steps.size(); ++committed) {
        const PublishStep& step = steps[committed];
        // Checked again because the folders may have changed since the step was prepared.
        if (!is_safe_path_under(root, step.relative) || !create_parent(step.target)) {
            break;
        }
        const bool done = step.new_file.empty() ? operations.remove_file(step.target)
                                                : operations.move(step.new_file, step.target);
        if (!done) {
            break;
        }
    }
    if (committed == steps.size()) {
        return {};
    }
    bool rolled_back = true;
    // Runs from committed - 1 down to 0, and not at all when the first step failed. A failed undo
    // does not end the loop, so the remaining files still get their chance.
    for (std::size_t i = committed; i-- > 0;) {
        const PublishStep& step = steps[i];
        const bool undone = step.existed ? operations.move(step.backup, step.target)
                                         : operations.remove_file(step.target);
        rolled_back = rolled_back && undone;
    }
    Result failure = make_path_result(failure_code, steps[committed].target);
    if (!rolled_back) {
        failure.detail += kBackupSeparator + path_to_utf8(backup_tree);
        // The detail now points into the staging folder, so the guard must not remove it.
        staging.release();
    }
    return failure;
}

}  // namespace vantorelium::launcher

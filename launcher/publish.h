// Changing several files of a folder another program reads as one transaction: every new file
// and a backup of every file it replaces are prepared (and committed to disk) in a staging folder
// inside the root, then swapped in one pass; a failed swap undoes the earlier ones from the
// backups, and when even that fails the backups stay on disk and the detail names them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "launcher/file_utils.h"
#include "launcher/result.h"

namespace vantorelium::launcher {

inline constexpr char kBackupVaultName[] = "vantorelium-backups";
inline constexpr char kPreCommitVetoDetail[] = "Steam or a game started before the write";
inline constexpr char kBackupSeparator[] = " | Backup: ";

struct PublishItem {
    std::filesystem::path target;                // relative to the root
    std::optional<std::filesystem::path> source;  // absent: the target is deleted
};

// With `keep_backups`, a copy of every replaced file also goes to
// "<root>/vantorelium-backups/<suffix>" before the first swap. `pre_commit_check` returning
// false stops before anything changes.
Result publish_files(const std::filesystem::path& root, const std::vector<PublishItem>& items, int failure_code,
                     bool keep_backups, const std::function<bool()>& pre_commit_check,
                     const FileOperations& operations = default_file_operations());

}  // namespace vantorelium::launcher

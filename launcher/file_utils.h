// The file rules every launcher write follows: unique staging folders beside a target and a guard
// that removes them, checks that a relative path stays inside its root (no "..", no roots, no
// links on the way), and whole-file reads and writes with exact sizes. Paths use the Windows
// lexical rules on every platform: '\' and '/' both separate, drive and UNC roots are refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantorelium::launcher {

inline constexpr char kInstallPrefix[] = ".vantorelium-install-";
inline constexpr char kRollbackPrefix[] = ".vantorelium-rollback-";
inline constexpr char kPublishPrefix[] = ".vantorelium-publish-";
inline constexpr char kWritePrefix[] = ".vantorelium-write-";

// Removes its folder (and everything below) when it ends, unless the path was emptied first.
class ScopedDirectory {
public:
    ScopedDirectory() = default;
    explicit ScopedDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    ~ScopedDirectory();
    ScopedDirectory(const ScopedDirectory&) = delete;
    ScopedDirectory& operator=(const ScopedDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Leaves the folder on disk.
    void release() { path_.clear(); }

private:
    std::filesystem::path path_;
};

// "<monotonic ns>-<random u32>".
std::string random_name_suffix();

// Creates the parent chain, then exactly one folder named prefix + suffix in it. Empty on any
// failure, including a name that already exists.
std::filesystem::path make_unique_directory(const std::filesystem::path& parent, std::string_view prefix);

// Removes the folder with its contents, ignoring errors, and empties `path`.
void discard_directory(std::filesystem::path& path);

// The elements of a relative path split at both separators (consecutive separators collapse; a
// trailing separator gives a final empty element).
std::vector<std::string> relative_path_elements(std::string_view relative);

// `root` joined with every element of the relative path.
std::filesystem::path join_relative(const std::filesystem::path& root, const std::filesystem::path& relative);

bool is_safe_relative_path(const std::filesystem::path& path);

// The relative path is safe and no existing element below `root` is a symbolic link (or, on
// Windows, a junction).
bool is_safe_path_under(const std::filesystem::path& root, const std::filesystem::path& relative);

// The same existing file, or the same text after lexical normalisation (case ignored on Windows).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

bool is_nonempty_regular_file(const std::filesystem::path& path);

// The path itself exists (a dangling link counts). Errors other than "not found" stay in `error`.
bool exists_no_follow(const std::filesystem::path& path, std::error_code& error);

// The whole file when it is at most `limit` bytes and did not change size while it was read.
std::optional<std::vector<uint8_t>> read_file_limited(const std::filesystem::path& path, uint64_t limit);

// Creates or truncates the file and writes the bytes. Neither atomic nor synced: it fills work
// folders whose files the publisher copies durably, or a caller syncs before renaming.
bool write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Same size and same bytes; any read failure gives false.
bool files_identical(const std::filesystem::path& a, const std::filesystem::path& b);

// Both files carry the same permission bits (read, write and run for owner, group and others).
// Always true on Windows, whose files have none of these bits.
bool same_permissions(const std::filesystem::path& a, const std::filesystem::path& b);

// Gives `to` the permission bits of `from`, as same_permissions compares them. Windows: true.
bool copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to);

// The first four bytes can be read and the first two are 'M' 'Z'.
bool has_mz_header(const std::filesystem::path& path);
// The first four bytes are 0x7F 'E' 'L' 'F'.
bool has_elf_header(const std::filesystem::path& path);

// Commits a file's content to stable storage.
bool sync_file(const std::filesystem::path& path);

// Copies a file that must not exist yet and commits the copy.
bool copy_new_file_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// The moves and removals that publish prepared files; tests replace them to fail on purpose.
struct FileOperations {
    // Moves `from` over `to`, replacing a file, committed to stable storage.
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> move;
    // Removes one file; false when nothing was removed.
    std::function<bool(const std::filesystem::path& path)> remove_file;
};
const FileOperations& default_file_operations();

// Syncs every file and folder of a tree (folders deepest first), so a rename of the tree's
// root publishes committed content. False on the first failure.
bool sync_tree(const std::filesystem::path& root);

}  // namespace vantorelium::launcher

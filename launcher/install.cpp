/*
 * Installs the game from a source folder into a target, or, when both are the same folder, adds
 * just the language file and the rom cache. New files are built and checked in a staging folder
 * and only then put in place, so a failure before that step leaves the target's game files alone.
 * Copied and extracted bytes are counted by CopyProgress while EarlySync commits files on a second
 * thread, which has to finish before the tree is synced and renamed. A marker in the staging
 * folder lets a later run recognise and remove what an interrupted one left.
 */
#include "launcher/install.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/durable_file.h"
#include "common/rom_cache.h"
#include "common/utf8.h"
#include "launcher/launcher_platform.h"
#include "launcher/publish.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantorelium::launcher {

namespace fs = std::filesystem;

// Reports at most once per kProgressInterval, except that reaching the total reports at once: with
// a total of 100, the step from 90 to 100 is shown even if 90 was reported a moment ago.
void CopyProgress::advance(uint64_t bytes) {
    done += bytes;
    if (!progress) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report >= kProgressInterval || done == total) {
        progress(InstallProgress{0, done, total});
        last_report = now;
    }
}

// The size is kept in the package even when the package is then refused, and is the largest 64-bit
// value when it cannot be read.
bool open_game_package(GamePackage& package, const fs::path& path, const fs::path& game_executable) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error) {
        package.file_size = ~uint64_t{0};
        return false;
    }
    package.file_size = size;
    if (size == 0 || size > kPackageLimit) {
        return false;
    }
    package.archive = ZipArchive::open(path);
    if (!package.archive || package.archive->entry_count() != 1) {
        return false;
    }
    const std::optional<ZipEntryInfo> entry = package.archive->entry(0);
    if (!entry) {
        return false;
    }
    package.entry = *entry;
    // The single entry must carry exactly the executable's name, both size bounds are inclusive,
    // and one attribute bit inside kUnixFileTypeBits is enough to refuse it.
    return entry->name == path_to_utf8(game_executable) && !entry->directory && !entry->encrypted &&
           entry->method_supported && (entry->external_attributes & kUnixFileTypeBits) == 0 &&
           entry->size >= kPackageEntryMinimum && entry->size <= kPackageLimit;
}

bool copy_file_with_progress(const fs::path& from, const fs::path& to, CopyProgress& progress) {
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (error) {
        return false;
    }
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) {
        return false;
    }
    // A file of 150000 bytes gives reads of 65536, 65536 and 18928. The last one ends short and
    // puts the stream in a failed state, yet gcount still tells how much to write.
    std::vector<char> block(65536);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize n = in.gcount();
        if (n <= 0) {
            break;
        }
        out.write(block.data(), n);
        if (!out) {
            return false;
        }
        progress.advance(static_cast<uint64_t>(n));
    }
    // Closing writes out what the stream still buffers, so its state is judged afterwards. The eof
    // test tells a finished read from one that broke off with an error.
    out.close();
    return in.eof() && out.good() && copy_permissions(from, to);
}

namespace {

// Commits finished files (and the growing game executable) to storage on a thread of its own
// while the installation goes on, so that the sync before the rename finds little left to wait for.
// The whole staging tree is still synced before it takes the target's place. A failed sync here
// must fail the installation: the system reports a lost write to one sync only, so the later sync
// of the tree may not see it again. Holds paths only, a few at a time.
class EarlySync {
public:
    EarlySync() : worker_([this] { run(); }) {}
    EarlySync(const EarlySync&) = delete;
    EarlySync& operator=(const EarlySync&) = delete;
    ~EarlySync() { finish(); }

    // Drops what is still queued and waits for the sync under way. False when a sync failed.
    bool finish() {
        {
            // Set under the lock, so the worker cannot miss the flag between testing its condition
            // and going to sleep. Dropped paths lose nothing, because the whole tree is synced
            // before the rename.
            const std::lock_guard lock(mutex_);
            stop_ = true;
            queue_.clear();
        }
        wake_.notify_one();
        if (worker_.joinable()) {
            worker_.join();
        }
        // Read without the lock, as the join ended the only thread that writes it. A second call,
        // such as the destructor's, finds nothing to join and gives the same answer.
        return !failed_;
    }

    void add(const fs::path& path) {
        {
            const std::lock_guard lock(mutex_);
            // One sync commits everything flushed before it, so a path still waiting at the end is
            // not queued twice. Once the worker has taken it, it is queued anew, since that sync
            // may miss the latest bytes.
            if (!queue_.empty() && queue_.back() == path) {
                return;
            }
            queue_.push_back(path);
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) {
                return;
            }
            // Taken out before the lock is released, because add may change the queue during the
            // sync. If the lock were held, the copying thread would wait in add for the disk.
            const fs::path path = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            const bool synced = sync_file(path);
            lock.lock();
            failed_ = failed_ || !synced;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<fs::path> queue_;
    bool stop_ = false;
    bool failed_ = false;
    std::thread worker_;  // last: starts once the members above exist
};

// Receives the package entry in order and counts it. The entry's CRC-32 is checked by the archive
// reader itself: its extraction fails when the bytes it handed over do not match.
struct ExtractSink {
    std::ofstream& out;
    const fs::path& path;
    uint64_t expected;
    CopyProgress& progress;
    EarlySync& early_sync;
    uint64_t written = 0;
    uint64_t unsynced = 0;

    static constexpr uint64_t kSyncStep = 8u << 20;

    bool write(uint64_t offset, std::span<const uint8_t> bytes) {
        // Blocks must arrive without gaps or repeats. The offset is tested first, so the
        // subtraction cannot wrap: with 100 bytes expected and 60 written, a block of 40 at offset
        // 60 fits and one of 41 is refused.
        if (offset != written || offset > expected || bytes.size() > expected - offset) {
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            return false;
        }
        written += bytes.size();
        unsynced += bytes.size();
        // A sync reaches only bytes that have left the stream's buffer, hence the flush first.
        // Queuing the path after each 8 MiB or more commits a large executable in parts while it
        // grows.
        if (unsynced >= kSyncStep) {
            if (!out.flush()) {
                return false;
            }
            early_sync.add(path);
            unsynced = 0;
        }
        progress.advance(bytes.size());
        return true;
    }
};

bool is_empty_folder_no_follow(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || status.type() != fs::file_type::directory) {
        return false;
    }
#ifdef _WIN32
    // Refuses junctions and other reparse points. A failed query returns a value with all bits
    // set, so it is refused too.
    if ((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
#endif
    const bool empty = fs::is_empty(path, error);
    return !error && empty;
}

constexpr char kStagingMarkerTitle[] = "vantorelium install staging";

// is_abandoned_staging compares this text literally, so the two must change together.
std::string staging_marker_text(const fs::path& target) {
    return std::string(kStagingMarkerTitle) + "\ntarget=" + path_to_utf8(target) +
           "\nprocess=" + std::to_string(current_process_id()) + "\n";
}

bool write_staging_marker(const fs::path& staging, const fs::path& target) {
    const std::string text = staging_marker_text(target);
    return write_whole_file(staging / kStagingMarkerName,
                            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Whether the folder is a staging folder that an installation of `target` left: its marker
// names that target and a process that no longer runs.
bool is_abandoned_staging(const fs::path& folder, const fs::path& target) {
    std::error_code error;
    const fs::path marker = folder / kStagingMarkerName;
    if (fs::symlink_status(marker, error).type() != fs::file_type::regular || error) {
        return false;
    }
    const auto bytes = read_file_limited(marker, 65536);
    if (!bytes) {
        return false;
    }
    const std::string text(bytes->begin(), bytes->end());
    const std::string expected_start = std::string(kStagingMarkerTitle) + "\ntarget=" + path_to_utf8(target) + "\nprocess=";
    // A folder made for another target fails here and is left alone. The expected start ends with
    // '=' and the text must end with a newline, so the pointers below cannot cross.
    if (text.rfind(expected_start, 0) != 0 || text.back() != '\n') {
        return false;
    }
    const char* first = text.data() + expected_start.size();
    const char* last = text.data() + text.size() - 1;
    unsigned long process = 0;
    // For a last line of process=4312 the range holds the four digits, and parsing must stop
    // exactly at the newline. No digits, extra characters or an overflowing number mean the folder
    // is not removed.
    const auto [end, parse_error] = std::from_chars(first, last, process);
    if (first == last || parse_error != std::errc() || end != last) {
        return false;
    }
    // An id that is in use, even by an unrelated program given the same number, keeps the folder;
    // a later installation can still remove it.
    return process != current_process_id() && !process_is_running(process);
}

// Removes the staging folders in `parent` that an interrupted installation of `target` left.
void remove_abandoned_staging(const fs::path& parent, const fs::path& target) {
    std::error_code error;
    // Gathered first and removed after the walk, so the folder does not change under the iterator.
    // A parent that does not exist yet sets the error, and the loop ends before its first pass.
    std::vector<fs::path> abandoned;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        const std::string name = path_to_utf8(it->path().filename());
        if (name.rfind(kInstallPrefix, 0) != 0) {
            continue;
        }
        std::error_code status_error;
        if (fs::symlink_status(it->path(), status_error).type() == fs::file_type::directory && !status_error &&
            is_abandoned_staging(it->path(), target)) {
            abandoned.push_back(it->path());
        }
    }
    for (fs::path& folder : abandoned) {
        discard_directory(folder);
    }
}

// Whether a write of `needed` bytes below `folder` failed for lack of space there.
bool out_of_space(const fs::path& folder, uint64_t needed) {
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    // A failed query does not count as a full disk, so the caller then reports the error of the
    // write itself.
    return !error && space.available < needed;
}

void report(const ProgressCallback& progress, InstallProgress value) {
    if (progress) {
        progress(value);
    }
}

}  // namespace

Result install_game(const fs::path& source, const fs::path& target, const RomSelection& rom,
                    std::string_view language, const ProgressCallback& progress, const ProjectProfile& profile,
                    const FileOperations& operations) {
    if (!rom.result.ok()) {
        return rom.result;
    }
    if (!rom_matches_profile(rom.rom, profile)) {
        return Result{3, ""};
    }
    if (!is_safe_relative_path(profile.game_executable) || !required_files_present(source, profile)) {
        return make_path_result(6, source);
    }
    if (!is_safe_relative_path(profile.rom_cache) || target.empty()) {
        return make_path_result(4, target);
    }
    std::error_code error;
    const fs::path canon = fs::canonical(source, error);
    if (error) {
        return make_path_result(6, source);
    }
    if (!is_safe_path_under(canon, profile.package_archive)) {
        return make_path_result(6, canon);
    }
    const fs::path package_path = join_relative(canon, profile.package_archive);
    const bool has_package = exists_no_follow(package_path, error);
    if (error) {
        return make_path_result(6, package_path);
    }
    GamePackage package;
    // A package takes precedence over a loose executable: when it is invalid the installation ends
    // instead of falling back.
    if (has_package) {
        if (!open_game_package(package, package_path, profile.game_executable)) {
            return make_path_result(6, package_path);
        }
    } else if (!has_executable_header(join_relative(canon, profile.game_executable))) {
        return make_path_result(6, join_relative(canon, profile.game_executable));
    }

    fs::path t = fs::absolute(target, error);
    if (error) {
        return make_path_result(4, target);
    }
    // Normalised as text, since the target need not exist yet. A bare root is refused, having no
    // parent to stage beside it. A trailing separator is dropped: /games/new/ has an empty
    // filename, so its parent path /games/new is taken.
    t = t.lexically_normal();
    if (t == t.root_path()) {
        return make_path_result(4, target);
    }
    if (t.filename().empty()) {
        t = t.parent_path();
    }
    // Compares the folders themselves and not their spelling, so a link to the source is
    // recognised. A target that does not exist sets the error and counts as a separate folder.
    const bool in_place = fs::equivalent(canon, t, error) && !error;
    if (in_place && has_package) {
        return make_path_result(4, t);
    }
    if (in_place) {
        t = canon;
    } else {
        const bool exists = exists_no_follow(t, error);
        if (error) {
            return make_path_result(4, t);
        }
        if (exists) {
            const fs::file_status status = fs::symlink_status(t, error);
            if (error || status.type() != fs::file_type::directory) {
                return make_path_result(4, t);
            }
            if (!is_empty_folder_no_follow(t)) {
                return make_path_result(5, t);
            }
        }
    }

    // Staging beside the target lets the final move be a rename within one parent folder. In
    // place, the work folder sits inside the installation and holds only the new files.
    const fs::path staging_parent = in_place ? canon : t.parent_path();
    remove_abandoned_staging(staging_parent, t);
    ScopedDirectory staging(make_unique_directory(staging_parent, kInstallPrefix));
    if (staging.path().empty() || !write_staging_marker(staging.path(), t)) {
        return make_path_result(7, t);
    }

    std::vector<fs::path> copy_list;
    // Declared after the staging folder, so it has stopped before the folder is removed.
    std::optional<EarlySync> early_sync;
    if (!in_place) {
        early_sync.emplace();
        for (const fs::path& entry : profile.required_files) {
            copy_list.push_back(entry);
        }
        if (!has_package) {
            copy_list.push_back(profile.game_executable);
        }
        for (const fs::path& entry : profile.optional_files) {
            // Missing or empty optional files are skipped without an error. The package is left
            // out because its content is extracted instead.
            if (entry.compare(profile.package_archive) != 0 && is_safe_relative_path(entry) &&
                is_nonempty_regular_file(join_relative(canon, entry))) {
                copy_list.push_back(entry);
            }
        }
        // unique drops only neighbouring duplicates, so the list is sorted first. A file listed as
        // both required and optional would otherwise be copied and counted twice.
        std::sort(copy_list.begin(), copy_list.end());
        copy_list.erase(std::unique(copy_list.begin(), copy_list.end()), copy_list.end());

        CopyProgress copy{0, 0, std::chrono::steady_clock::now(), progress};
        // The total is fixed before copying starts, because advance compares against it. Files of
        // 3000 and 5000 bytes with a package entry of 40000 give 48000.
        for (const fs::path& entry : copy_list) {
            const uintmax_t size = fs::file_size(join_relative(canon, entry), error);
            if (error) {
                return make_path_result(7, join_relative(canon, entry));
            }
            copy.total += size;
        }
        if (has_package) {
            copy.total += package.entry.size;
        }
        report(progress, InstallProgress{0, 0, copy.total});
        copy.last_report = std::chrono::steady_clock::now();
        for (const fs::path& entry : copy_list) {
            const fs::path to = join_relative(staging.path(), entry);
            if (!copy_file_with_progress(join_relative(canon, entry), to, copy)) {
                return make_path_result(7, entry);
            }
            early_sync->add(to);
        }
        if (has_package) {
            const fs::path out_path = join_relative(staging.path(), profile.game_executable);
            fs::create_directories(out_path.parent_path(), error);
            bool extracted = false;
            if (!error) {
                std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
                if (out) {
                    ExtractSink sink{out, out_path, package.entry.size, copy, *early_sync};
                    extracted = package.archive->extract(
                        0, [&sink](uint64_t offset, std::span<const uint8_t> bytes) { return sink.write(offset, bytes); });
                    // Closed before the test, because buffered bytes may fail only now. The sink
                    // refuses surplus bytes but cannot notice missing ones, so the length is
                    // compared as well.
                    out.close();
                    extracted = extracted && out.good() && sink.written == package.entry.size;
                }
            }
            if (!extracted || !has_executable_header(out_path)) {
                return make_path_result(8, package_path);
            }
#ifndef _WIN32
            // The stream created the file without run permission, and the game could not be
            // started without it.
            fs::permissions(out_path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add, error);
#endif
        }
    }
    // The first number is the phase: 0 copying, 1 checking and preparing the language and cache
    // files, 2 putting them in place, 3 done. An in-place run begins at 1.
    report(progress, InstallProgress{1, 0, 0});

    const fs::path verified = in_place ? canon : staging.path();
    if (!installed_files_present(verified, profile)) {
        return make_path_result(8, verified);
    }
    // Reading both files again also catches a source that changed after it was copied. An
    // executable extracted from the package has no counterpart here and rests on the checksum,
    // length and header tests. In place the list is empty.
    for (const fs::path& entry : copy_list) {
        const fs::path from = join_relative(canon, entry);
        const fs::path copy = join_relative(staging.path(), entry);
        if (!files_identical(from, copy) || !same_permissions(from, copy)) {
            return make_path_result(8, entry);
        }
    }
    if (!write_language_file(staging.path(), language).ok()) {
        return make_path_result(8, staging.path() / "data" / "language.txt");
    }
    std::string cache_error;
    const fs::path staged_cache = join_relative(staging.path(), profile.rom_cache);
    if (!store_rom_cache({staged_cache}, rom.rom, cache_error)) {
        // A full disk is the player's to mend, not the game file: the message that names the
        // available space.
        if (out_of_space(staging.path(), rom.rom.size())) {
            return make_path_result(7, t);
        }
        return Result{8, cache_error};
    }
    // The same test that play_game applies, so a cache it would refuse is not put in place.
    if (!cache_ready(staging.path(), profile)) {
        return make_path_result(8, staged_cache);
    }
    report(progress, InstallProgress{2, 0, 0});

    if (in_place) {
        // Only these two files are handed over; the game's own files stay where they are. The
        // staging guard is not released on this path and removes the work folder on return.
        const Result published = publish_files(
            canon,
            {PublishItem{"data/language.txt", staging.path() / "data" / "language.txt"},
             PublishItem{profile.rom_cache, staged_cache}},
            8, false, nullptr, operations);
        if (!published.ok()) {
            return published;
        }
    } else {
        // Everything in the staging tree is on disk before the tree takes the target's place.
        if (!early_sync->finish() || !sync_tree(staging.path())) {
            return make_path_result(7, t);
        }
        // Looked at again, because the target may have been created or filled during the long
        // copy.
        const bool exists = exists_no_follow(t, error);
        if (error) {
            return make_path_result(7, t);
        }
        if (!exists) {
            if (!operations.move(staging.path(), t)) {
                return make_path_result(7, t);
            }
        } else {
            if (!is_empty_folder_no_follow(t)) {
                return make_path_result(5, t);
            }
#ifdef _WIN32
            // Windows cannot rename over a folder: the empty target waits aside until the
            // staging folder has taken its place.
            ScopedDirectory rollback(make_unique_directory(t.parent_path(), kRollbackPrefix));
            if (rollback.path().empty()) {
                return make_path_result(7, t);
            }
            const fs::path aside = rollback.path() / "original";
            if (!operations.move(t, aside)) {
                return make_path_result(7, t);
            }
            // Tested again after the move, since a file may have been added just before it. Code 5
            // stands for that case and 7 for a failed move; both try to move the original back.
            const bool aside_ok = is_empty_folder_no_follow(aside);
            if (!aside_ok || !operations.move(staging.path(), t)) {
                const int code = aside_ok ? 7 : 5;
                if (operations.move(aside, t)) {
                    return make_path_result(code, t);
                }
                // The original could not be put back, so the guard must not delete the folder that
                // now holds it. The result names both places.
                rollback.release();
                return Result{code, path_to_utf8(t) + kBackupSeparator + path_to_utf8(aside)};
            }
#else
            // rename(2) replaces an empty folder in one step, so the target is never missing.
            if (!operations.move(staging.path(), t)) {
                // If the target is no longer an empty folder, something was put there after the
                // test above; otherwise the move itself failed.
                return make_path_result(is_empty_folder_no_follow(t) ? 7 : 5, t);
            }
#endif
        }
        // The staged tree is now the target, so the guard must no longer act on the old path. The
        // marker has moved along with the tree.
        staging.release();
        // The marker served the staging folder only. Should this removal not happen, a small text
        // file stays in the installation, which nothing reads.
        std::error_code marker_error;
        if (fs::remove(t / kStagingMarkerName, marker_error)) {
            sync_directory(t, marker_error);
        }
    }
    report(progress, InstallProgress{3, 0, 0});
    return {};
}

}  // namespace vantorelium::launcher

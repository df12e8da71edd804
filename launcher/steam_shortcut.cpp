/*
 * Adds the installed game, with its artwork, to the shortcuts of one Steam account. The input is
 * checked and the pictures are staged while Steam may still be open; then a running client is shut
 * down, the shortcut file is edited in memory and published with the pictures, and the client is
 * started again. The edit changes only the bytes it has to, so other shortcuts stay as they were.
 * Because Steam can be started at any moment, its state is read anew before the write and again
 * through a callback given to the publishing step.
 */
#include "launcher/steam_shortcut.h"

#include <algorithm>
#include <set>

#include "common/utf8.h"
#include "launcher/file_utils.h"
#include "launcher/publish.h"
#include "launcher/rom_check.h"

namespace vantorelium::launcher {

namespace fs = std::filesystem;

namespace {

// Held while this call created the lock folder; removed when it ends.
class SteamLock {
public:
    // Creating a directory either makes it or finds it there, in one step, so two launchers cannot
    // both get the lock. An existing folder is reported as not created, without an error.
    explicit SteamLock(fs::path path) : path_(std::move(path)) {
        std::error_code error;
        held_ = fs::create_directory(path_, error) && !error;
    }
    ~SteamLock() {
        // A call that failed to get the lock must not delete the folder of the one that holds it.
        if (held_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    // A copy would remove the folder a second time, perhaps after another run had taken it.
    SteamLock(const SteamLock&) = delete;
    SteamLock& operator=(const SteamLock&) = delete;
    bool held() const { return held_; }

private:
    fs::path path_;
    bool held_ = false;
};

// Holds references to the account, the staged pictures and the choice, so it must not outlive the
// call it is built for.
struct ShortcutWrite {
    const SteamAccount& account;
    fs::path game_executable;
    fs::path config_folder;
    std::string quoted_exe;
    std::string quoted_start_dir;
    std::string product_name;
    const std::vector<StagedArtwork>& staged;
    const ArtworkChoice& choice;
    fs::path work_folder;
};

// Edits shortcuts.vdf as raw bytes at the offsets the reader reported and hands all changed files
// to one publish call. The lock is a local object, so each return after it is taken releases it,
// and it is still held while publish_files runs.
Result write_steam_shortcut(const ShortcutWrite& w, const SteamEnvironment& environment) {
    const SteamProcessState state = steam_process_state(w.account.steam_root, w.game_executable, environment.snapshot);
    // Asked first because clear() is also false for a running game, which would then be reported
    // as 14 instead of 13.
    if (state.game_running && state.snapshot_ok) {
        return make_path_result(13, w.game_executable);
    }
    if (!state.clear()) {
        return make_path_result(14, w.config_folder);
    }
    std::error_code error;
    fs::create_directories(w.config_folder, error);
    if (error) {
        return make_path_result(18, w.config_folder);
    }
    const fs::path lock_path = w.config_folder / kSteamLockName;
    SteamLock lock(lock_path);
    if (!lock.held()) {
        // A lock left by a crashed run stays until removed by hand: name it.
        return make_path_result(18, lock_path);
    }
    const fs::path shortcut_file = w.config_folder / "shortcuts.vdf";
    std::vector<uint8_t> bytes = empty_shortcuts_file();
    // A failed check must not pass for a missing file: the empty default would then replace
    // shortcuts that exist.
    const bool exists = exists_no_follow(shortcut_file, error);
    if (error) {
        return make_path_result(15, shortcut_file);
    }
    if (exists) {
        std::optional<std::vector<uint8_t>> read = read_file_limited(shortcut_file, kLoginUsersLimit);
        if (!read) {
            return make_path_result(15, shortcut_file);
        }
        bytes = std::move(*read);
    }
    std::vector<ShortcutEntry> entries;
    std::size_t map_end = 0;
    if (!read_shortcuts(bytes, entries, map_end)) {
        return make_path_result(15, shortcut_file);
    }
    // Points into entries, which must not change from here on.
    const ShortcutEntry* found = find_shortcut_for_exe(entries, w.game_executable);
    // An existing entry keeps its id, so its pictures keep their names; only a new entry gets one
    // computed from the quoted path and the product name.
    const uint32_t id = found != nullptr ? effective_app_id(*found) : shortcut_app_id(w.quoted_exe, w.product_name);
    for (const ShortcutEntry& entry : entries) {
        // Pictures are named by id, so two entries with the same id would share them. The write is
        // refused instead.
        if (&entry != found && effective_app_id(entry) == id) {
            return make_path_result(15, shortcut_file);
        }
    }

    // Grid names come from the id and fixed suffixes only.
    std::vector<PublishItem> items;
    std::optional<std::string> icon_value;
    // Category 4 is the icon, given as a file or as an image.
    const bool icon_chosen = !w.choice.files[4].empty() || !w.choice.images[4].empty();
    for (const StagedArtwork& picture : w.staged) {
        // The fallback icon does not replace an icon the entry already has; only one chosen for
        // this call does.
        if (picture.category == 4 && found != nullptr && !found->icon.empty() && !icon_chosen) {
            continue;
        }
        const std::string stem = std::to_string(id) + picture.suffix;
        items.push_back(PublishItem{"grid/" + stem + picture.extension, picture.file});
        // The same stem is also listed under the other two extensions without a source file, so a
        // new .png comes with items for .jpg and .jpeg.
        for (const char* other : {".png", ".jpg", ".jpeg"}) {
            if (picture.extension != other) {
                items.push_back(PublishItem{"grid/" + stem + other, std::nullopt});
            }
        }
        if (picture.category == 4) {
            // The entry has to name the published place in "grid", since the staged file lies in a
            // temporary work folder.
            icon_value = path_to_utf8(w.config_folder / "grid" / (stem + picture.extension));
        }
    }

    if (found == nullptr) {
        std::set<uint64_t> used;
        for (const ShortcutEntry& entry : entries) {
            used.insert(entry.index);
        }
        // Takes the lowest free index: with 0, 1 and 3 in use the new entry becomes 2.
        uint64_t index = 0;
        while (used.count(index) != 0) {
            ++index;
        }
        const std::vector<uint8_t> entry = make_shortcut_entry(index, id, w.product_name, w.quoted_exe,
                                                               w.quoted_start_dir, icon_value.value_or(""));
        // Inserting at the end of the map leaves the bytes of the earlier entries where they are.
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(map_end), entry.begin(), entry.end());
    } else if (icon_value && *icon_value != found->icon) {
        // Offset 0 stands for an entry without an icon field, which gets a whole field at its end.
        // Otherwise only the characters of the value are exchanged. Replacing 10 bytes by 14 moves
        // all that follows by 4, so the offsets in entries are stale after this edit.
        if (found->icon_value_begin != 0) {
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(found->icon_value_begin),
                        bytes.begin() + static_cast<std::ptrdiff_t>(found->icon_value_end));
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(found->icon_value_begin), icon_value->begin(),
                         icon_value->end());
        } else {
            std::vector<uint8_t> field;
            append_vdf_string_field(field, "icon", *icon_value);
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(found->end), field.begin(), field.end());
        }
    }
    const fs::path staged_file = w.work_folder / "shortcuts.vdf";
    if (!write_whole_file(staged_file, bytes)) {
        return make_path_result(18, shortcut_file);
    }
    items.push_back(PublishItem{"shortcuts.vdf", staged_file});
    // Takes a new snapshot on each call. A started client, a game or a failed snapshot all make it
    // false.
    const auto still_closed = [&] {
        return steam_process_state(w.account.steam_root, w.game_executable, environment.snapshot).clear();
    };
    return publish_files(w.config_folder, items, 18, true, still_closed);
}

}  // namespace

// Returns the first match, or null. The pointer refers into the given vector and is valid only
// while that is unchanged.
const ShortcutEntry* find_shortcut_for_exe(const std::vector<ShortcutEntry>& entries, const fs::path& game_executable) {
    for (const ShortcutEntry& entry : entries) {
        std::string_view exe = entry.exe;
        // Removes one pair of surrounding quotes. The size test keeps a lone quote from matching
        // as both ends, where size minus 2 would wrap.
        if (exe.size() > 1 && exe.front() == '"' && exe.back() == '"') {
            exe = exe.substr(1, exe.size() - 2);
        }
        if (!exe.empty() && same_path(path_from_utf8(exe), game_executable)) {
            return &entry;
        }
    }
    return nullptr;
}

// Checks run from cheap to disruptive: everything that can fail without touching Steam comes
// before the shutdown. Once the client has been closed, the outcome of the write is kept in a
// variable and not returned at once, so that Steam is reopened after a failure too.
Result add_to_steam(const SteamAccount& chosen, const fs::path& install_dir, const ArtworkChoice& choice,
                    const ProjectProfile& profile, const SteamEnvironment& environment) {
    if (!is_installed(install_dir, profile)) {
        return make_path_result(10, install_dir);
    }
    // The list is read again because the account may have vanished since it was chosen. Id and
    // root must both match, as one account can appear under two Steam folders; the display name is
    // ignored.
    const std::vector<SteamAccount> accounts = list_steam_accounts(*environment.registry);
    const auto account = std::find_if(accounts.begin(), accounts.end(), [&](const SteamAccount& a) {
        return a.account_id == chosen.account_id && same_path(a.steam_root, chosen.steam_root);
    });
    if (account == accounts.end()) {
        return make_path_result(12, chosen.steam_root);
    }
    // The account id passed its digit and range checks when the list was read.
    const fs::path config_relative = fs::path("userdata") / account->account_id / "config";
    const fs::path config_folder = account->steam_root / config_relative;
    if (!is_safe_path_under(account->steam_root, config_relative / "shortcuts.vdf") ||
        !is_safe_path_under(account->steam_root, config_relative / "grid")) {
        return make_path_result(12, config_folder);
    }
    std::error_code error;
    // The canonical folder gives one spelling of the executable's path, both for the stored text
    // and for finding an earlier entry.
    const fs::path canon = fs::canonical(install_dir, error);
    if (error) {
        return make_path_result(10, install_dir);
    }
    const fs::path game_executable = join_relative(canon, profile.game_executable);
    const std::string exe_text = path_to_utf8(game_executable);
    const std::string folder_text = path_to_utf8(canon);
    // The paths are later wrapped in quotes without escaping, so a quote inside one would end the
    // text early.
    if (exe_text.find('"') != std::string::npos || folder_text.find('"') != std::string::npos) {
        return make_path_result(12, canon);
    }
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) {
        return make_path_result(16, install_dir);
    }
    // The staged pictures and the new shortcut file lie in this folder, so it has to last until
    // the write is done.
    ScopedDirectory work(make_unique_directory(temporary, kSteamWorkPrefix));
    if (temporary.empty() || work.path().empty()) {
        return make_path_result(16, temporary);
    }
    fs::path fallback_icon;
    if (is_safe_relative_path(profile.icon) && is_nonempty_regular_file(join_relative(canon, profile.icon))) {
        fallback_icon = join_relative(canon, profile.icon);
    }
    std::vector<StagedArtwork> staged;
    // A picture that cannot be staged ends the call here, while Steam is still running
    // undisturbed.
    const Result staging = stage_artwork(choice, fallback_icon, work.path(), staged);
    if (!staging.ok()) {
        return staging;
    }
    const SteamProcessState state = steam_process_state(account->steam_root, game_executable, environment.snapshot);
    if (!state.snapshot_ok || state.other_client_running) {
        return make_path_result(12, config_folder);
    }
    if (state.game_running) {
        return make_path_result(13, game_executable);
    }
    // The shutdown below is only requested for a running client, so a helper left on its own would
    // still fail the later clear() check.
    if (state.web_helper_running && !state.client_running) {
        return make_path_result(14, config_folder);
    }
    const auto current_state = [&] {
        return steam_process_state(account->steam_root, game_executable, environment.snapshot);
    };
    const bool was_running = state.client_running;
    // The wait begins only if the shutdown request could be started. When either fails, nothing
    // has been written.
    if (was_running && (!environment.start(account->steam_root, true) ||
                        !wait_for_steam(current_state, false, environment.clock))) {
        return make_path_result(14, config_folder);
    }
    Result result = write_steam_shortcut(
        ShortcutWrite{*account, game_executable, config_folder, "\"" + exe_text + "\"", "\"" + folder_text + "\"",
                      profile.product_name, staged, choice, work.path()},
        environment);
    // By now the lock is released, as the write has returned. Steam is reopened only if it was
    // running before.
    if (was_running && (!environment.start(account->steam_root, false) ||
                        !wait_for_steam(current_state, true, environment.clock))) {
        // A failed reopening becomes the result only after a successful write. Otherwise the first
        // error keeps its code and the reopening is added to its detail.
        if (result.ok()) {
            result = make_path_result(19, account->steam_root);
        } else {
            result.detail += kSteamReopenFailed;
        }
    }
    return result;
}

}  // namespace vantorelium::launcher
